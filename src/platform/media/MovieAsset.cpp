/*
 * Inspects a movie file through FFmpeg, opening it anew for each load so that no state but the
 * path outlives a call. loadTracks describes the audio and video streams, then reads packets to
 * the end to fill in counts and times. loadDuration is built on that result, while loadIsPlayable
 * goes its own way and decodes packets until one frame comes out. A failure to open is returned as
 * an error, but a movie that cannot be decoded is a plain false.
 */
#include "platform/media/MovieAsset.h"

#include "platform/media/FfmpegSupport.h"

#include <algorithm>
#include <map>
#include <memory>
#include <string_view>
#include <utility>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qf {
namespace {

// Video packets tried before a movie whose frames do not decode is called unplayable; covers
// a decoder that needs a few packets before its first picture.
constexpr int kPlayabilityPacketLimit = 120;

using ffmpeg::InputPtr;
using ffmpeg::openMovie;
using ffmpeg::timeOf;

bool isAudioOrVideo(const AVStream* stream) {
  return stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO || stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO;
}

}  // namespace

std::optional<std::string> MovieAsset::Track::description() const {
  // The first item with the description key wins; a track without one gives nullopt, not an empty
  // text.
  for (const MetadataItem& item : metadata)
    if (item.key == MetadataItem::descriptionKey) return item.value;
  return std::nullopt;
}

std::expected<std::vector<MovieAsset::Track>, MediaError> MovieAsset::loadTracks() const {
  auto opened = openMovie(path_);
  if (!opened) return std::unexpected(opened.error());
  AVFormatContext* format = opened->get();
  // Skipped streams make stream and track numbers differ: with a data stream at 0 and video at 1,
  // stream 1 maps to track 0.
  std::map<int, std::size_t> trackOfStream;
  std::vector<Track> tracks;
  for (unsigned index = 0; index < format->nb_streams; ++index) {
    const AVStream* stream = format->streams[index];
    if (!isAudioOrVideo(stream)) continue;
    const AVCodecParameters* parameters = stream->codecpar;
    Track track;
    track.mediaType = parameters->codec_type == AVMEDIA_TYPE_VIDEO ? MediaType::video : MediaType::audio;
    track.codecName = avcodec_get_name(parameters->codec_id);
    track.width = parameters->width;
    track.height = parameters->height;
    track.sampleRate = parameters->sample_rate;
    track.channelCount = parameters->ch_layout.nb_channels;
    if (track.mediaType == MediaType::video) {
      track.colorTags = ffmpeg::colorTagsOf(parameters);
      // 3×3 row-major, 16.16 fixed point for the first two columns.
      if (const auto* matrix = reinterpret_cast<const std::int32_t*>(
              av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, nullptr))) {
        // 65536 stands for 1.0, so a stored quarter turn of 0, 65536, -65536, 0 becomes a=0, b=1,
        // c=-1, d=0. The third column, indices 2, 5 and 8, is left out.
        constexpr double fixed = 65536.0;
        track.preferredTransform = {matrix[0] / fixed, matrix[1] / fixed, matrix[3] / fixed,
                                    matrix[4] / fixed, matrix[6] / fixed, matrix[7] / fixed};
      }
    }
    // The writer keeps a track's description in its handler name.
    if (const AVDictionaryEntry* handler = av_dict_get(stream->metadata, "handler_name", nullptr, 0))
      track.metadata.push_back(MetadataItem{std::string(MetadataItem::descriptionKey), handler->value, "und"});
    trackOfStream[static_cast<int>(index)] = tracks.size();
    tracks.push_back(std::move(track));
  }
  // Count what is really in the file: an index entry whose data is missing yields no packet.
  AVPacket* packet = av_packet_alloc();
  if (!packet) return std::unexpected(MediaError::fromErrno(ENOMEM));
  // The loop ends alike at the end of the file and on a read error, so a cut-off file still
  // returns what was read up to there.
  while (av_read_frame(format, packet) >= 0) {
    auto found = trackOfStream.find(packet->stream_index);
    // Corrupt packets add neither to the count nor to the times.
    if (found != trackOfStream.end() && !(packet->flags & AV_PKT_FLAG_CORRUPT)) {
      Track& track = tracks[found->second];
      const AVRational base = format->streams[packet->stream_index]->time_base;
      // Decode time stands in when a packet has no presentation time. With neither, the packet is
      // still counted but leaves the track's times alone.
      std::int64_t pts = packet->pts != AV_NOPTS_VALUE ? packet->pts : packet->dts;
      MediaTime start = timeOf(pts, base);
      // The no-timestamp marker is passed on unchanged, because adding a duration would turn it
      // into an ordinary-looking number. A negative duration counts as 0.
      MediaTime end = timeOf(pts == AV_NOPTS_VALUE ? pts : pts + std::max<std::int64_t>(packet->duration, 0), base);
      if (start.isValid()) {
        // Encoder priming before zero is not part of the movie.
        start = max(start, MediaTime::zero());
        // Packets come in decode order, which can differ from display order, so both ends need a
        // min or max rather than the first and last packet seen.
        track.startTime = track.startTime.isValid() ? min(track.startTime, start) : start;
        track.endTime = track.endTime.isValid() ? max(track.endTime, end) : end;
      }
      ++track.sampleCount;
    }
    // The packet is reused, so its data must be released on each turn, including for skipped
    // streams.
    av_packet_unref(packet);
  }
  av_packet_free(&packet);
  return tracks;
}

std::expected<MediaTime, MediaError> MovieAsset::loadDuration() const {
  auto tracks = loadTracks();
  if (!tracks) return std::unexpected(tracks.error());
  // Starts invalid so that the first valid end is taken as it is. Ends of 10.0 s and 10.02 s give
  // 10.02 s.
  MediaTime duration;
  for (const Track& track : *tracks)
    if (track.endTime.isValid()) duration = duration.isValid() ? max(duration, track.endTime) : track.endTime;
  // Without this, a file with no timed sample would report success with an invalid duration.
  if (!duration.isValid()) return std::unexpected(MediaError::make(MediaError::Code::noMediaData));
  return duration;
}

std::expected<bool, MediaError> MovieAsset::loadIsPlayable() const {
  auto opened = openMovie(path_);
  if (!opened) return std::unexpected(opened.error());
  AVFormatContext* format = opened->get();
  // Audio is tried only when no video stream is found; a negative index means no match.
  int streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (streamIndex < 0) streamIndex = av_find_best_stream(format, AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (streamIndex < 0) return false;
  const AVCodecParameters* parameters = format->streams[streamIndex]->codecpar;
  const AVCodec* codec = avcodec_find_decoder(parameters->codec_id);
  if (!codec) return false;
  AVCodecContext* context = avcodec_alloc_context3(codec);
  AVPacket* packet = av_packet_alloc();
  AVFrame* frame = av_frame_alloc();
  bool decoded = false;
  // The three allocations are tested together, so a failure of one skips decoding and still
  // reaches the frees below, which accept null.
  if (context && packet && frame && avcodec_parameters_to_context(context, parameters) >= 0 &&
      avcodec_open2(context, codec, nullptr) >= 0) {
    int tried = 0;
    while (!decoded && tried < kPlayabilityPacketLimit && av_read_frame(format, packet) >= 0) {
      if (packet->stream_index == streamIndex) {
        // Only packets of the chosen stream count toward the limit, so interleaved audio does not
        // use it up.
        ++tried;
        // A decoder that needs more input makes the receive call fail, which just leads to the
        // next packet. A rejected packet is passed over in the same way.
        if (avcodec_send_packet(context, packet) >= 0) decoded = avcodec_receive_frame(context, frame) >= 0;
      }
      av_packet_unref(packet);
    }
    // A null packet starts draining, which brings out a frame the decoder was still holding, as in
    // a movie of very few frames.
    if (!decoded && avcodec_send_packet(context, nullptr) >= 0) decoded = avcodec_receive_frame(context, frame) >= 0;
  }
  av_frame_free(&frame);
  av_packet_free(&packet);
  avcodec_free_context(&context);
  return decoded;
}

}  // namespace qf

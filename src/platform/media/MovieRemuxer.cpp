/*
 * Builds a movie from the compressed video of one file and the compressed audio of another,
 * without decoding. The output gets video as stream 0 and audio as stream 1, described by the
 * inputs' codec parameters. The header has to be written before any packet is copied, because it
 * settles the output time bases that the copying converts to. Then copyPackets runs twice, for the
 * whole video and then for the audio up to the requested duration, and the trailer completes the
 * file. An early return closes the output but leaves it on disk.
 */
#include "platform/media/MovieRemuxer.h"

#include "platform/media/FfmpegSupport.h"

#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

namespace qf {
namespace {

// Closes the file before freeing the context, since avformat_free_context does not close `pb`.
// After a successful remux `pb` is already null and only the context is freed.
struct OutputCloser {
  void operator()(AVFormatContext* context) const {
    if (context->pb) avio_closep(&context->pb);
    avformat_free_context(context);
  }
};
using Output = std::unique_ptr<AVFormatContext, OutputCloser>;

// Copies one stream's packets, rebased to start at zero, while `keep` says so.
template <typename Keep>
std::expected<void, MediaError> copyPackets(AVFormatContext* input, int streamIndex, AVFormatContext* output,
                                            int outputIndex, Keep keep) {
  ffmpeg::PacketPtr owned(av_packet_alloc());
  AVPacket* packet = owned.get();
  if (!packet) return std::unexpected(MediaError::fromErrno(ENOMEM));
  std::int64_t origin = AV_NOPTS_VALUE;
  const AVRational from = input->streams[streamIndex]->time_base;
  // Read here, after the header, because the muxer may have replaced the time base the stream was
  // given.
  const AVRational to = output->streams[outputIndex]->time_base;
  int status = 0;
  while ((status = av_read_frame(input, packet)) >= 0) {
    if (packet->stream_index != streamIndex) {
      // av_read_frame hands over a reference with each packet, which must be dropped before the
      // packet is reused or its data leaks.
      av_packet_unref(packet);
      continue;
    }
    // The first packet's dts, or its pts when it has none, becomes zero. The same origin is taken
    // from both stamps, so their distance survives: with origin 512, dts 1024 and pts 2048 become
    // 512 and 1536.
    if (origin == AV_NOPTS_VALUE) origin = packet->dts != AV_NOPTS_VALUE ? packet->dts : packet->pts;
    if (packet->pts != AV_NOPTS_VALUE) packet->pts -= origin;
    if (packet->dts != AV_NOPTS_VALUE) packet->dts -= origin;
    // Asked after the rebase but before the rescale, so `keep` sees times from zero in the input's
    // time base.
    if (!keep(*packet, from)) {
      av_packet_unref(packet);
      continue;
    }
    av_packet_rescale_ts(packet, from, to);
    packet->stream_index = outputIndex;
    // The byte position belonged to the input file; -1 marks it unknown.
    packet->pos = -1;
    // Takes over the packet's reference and leaves it blank, even on failure, so no unref follows.
    status = av_interleaved_write_frame(output, packet);
    if (status < 0) break;
  }
  // Failed reads and failed writes both arrive here; AVERROR_EOF is just the normal end of the
  // input.
  if (status < 0 && status != AVERROR_EOF)
    return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "copy"));
  return {};
}

}  // namespace

std::expected<void, MediaError> remuxVideoWithAudio(const std::filesystem::path& videoPath,
                                                    const std::filesystem::path& audioPath,
                                                    const std::filesystem::path& outputPath,
                                                    MovieWriter::FileType fileType, MediaTime audioDuration) {
  auto video = ffmpeg::openMovie(videoPath);
  if (!video) return std::unexpected(video.error());
  const int videoIndex = av_find_best_stream(video->get(), AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
  if (videoIndex < 0) return std::unexpected(MediaError::make(MediaError::Code::cannotOpen, "video track"));
  auto audio = ffmpeg::openMovie(audioPath);
  if (!audio) return std::unexpected(audio.error());
  const int audioIndex = av_find_best_stream(audio->get(), AVMEDIA_TYPE_AUDIO, -1, -1, nullptr, 0);
  if (audioIndex < 0) return std::unexpected(MediaError::make(MediaError::Code::cannotOpen, "audio track"));

  const char* muxer = fileType == MovieWriter::FileType::mpeg4 ? "mp4" : "mov";
  AVFormatContext* context = nullptr;
  int status = avformat_alloc_output_context2(&context, nullptr, muxer, outputPath.c_str());
  if (status < 0 || !context) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, muxer));
  Output output(context);
  // The order fixes the output indexes: video 0 and audio 1, as passed to copyPackets below.
  for (auto [input, index] : {std::pair{video->get(), videoIndex}, std::pair{audio->get(), audioIndex}}) {
    AVStream* stream = avformat_new_stream(context, nullptr);
    if (!stream) return std::unexpected(MediaError::fromErrno(ENOMEM));
    status = avcodec_parameters_copy(stream->codecpar, input->streams[index]->codecpar);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "parameters"));
    // The tag comes from the input's container and may not suit this one; zero lets the muxer
    // choose its own.
    stream->codecpar->codec_tag = 0;
    stream->time_base = input->streams[index]->time_base;
    av_dict_copy(&stream->metadata, input->streams[index]->metadata, 0);
  }
  status = avio_open(&context->pb, outputPath.c_str(), AVIO_FLAG_WRITE);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "open"));
  AVDictionary* options = nullptr;
  av_dict_set(&options, "movflags", "+faststart", 0);
  status = avformat_write_header(context, &options);
  // Freed before the status check, because avformat_write_header leaves unused entries in the
  // dictionary on either outcome.
  av_dict_free(&options);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "header"));

  auto copied = copyPackets(video->get(), videoIndex, context, 0, [](const AVPacket&, AVRational) { return true; });
  if (!copied) return copied;
  copied = copyPackets(audio->get(), audioIndex, context, 1, [&](const AVPacket& packet, AVRational base) {
    // Without a numeric duration, all audio is kept; so is a packet without a pts, whose end
    // cannot be computed.
    if (!audioDuration.isNumeric() || packet.pts == AV_NOPTS_VALUE) return true;
    const MediaTime end(packet.pts + packet.duration, base.den);
    // `end` is only right when a tick is 1/den seconds, so other bases are not cut. At 1/48000
    // with 1024-tick packets and a limit of 1 s, packet 46 ends at 47104 and stays, while packet
    // 47 would end at 48128 and is dropped.
    return base.num == 1 ? end <= audioDuration : true;
  });
  if (!copied) return copied;
  status = av_write_trailer(context);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "trailer"));
  // Closed here and not left to OutputCloser, so that an error while flushing the last bytes
  // reaches the caller.
  status = avio_closep(&context->pb);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::muxerFailed, "close"));
  return {};
}

}  // namespace qf

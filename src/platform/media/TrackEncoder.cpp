/*
 * Encodes a movie's video and audio tracks with libavcodec and hands each finished packet to a
 * sink, stamped on its stream's time base. Both encoders follow the same path: open configures the
 * codec and copies its parameters to the stream, encode converts the input and sends it, and
 * receivePackets pulls out whatever is ready. Video places its key frames on a time grid, while
 * audio runs through a resampler and a FIFO that cuts it into codec-sized frames and fills gaps
 * with silence. Flush comes last, since the codec accepts no input after it.
 */
#include "platform/media/TrackEncoder.h"

#include "platform/media/FfmpegSupport.h"
#include "platform/media/PixelConversion.h"

#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/audio_fifo.h>
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qf::detail {
namespace {

using ffmpeg::avFormatOf;
using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;

// Linear lookup from a colour tag to its libav constant. An empty optional compares unequal to
// every text, so a missing tag and an unknown one both give `unspecified`.
template <typename T, std::size_t N>
T tagValue(const std::optional<std::string>& tag, const std::pair<std::string_view, T> (&table)[N], T unspecified) {
  for (const auto& [text, value] : table)
    if (tag == text) return value;
  return unspecified;
}

AVColorPrimaries primariesOf(const std::optional<std::string>& tag) {
  static constexpr std::pair<std::string_view, AVColorPrimaries> table[] = {
      {ColorTag::primariesP3D65, AVCOL_PRI_SMPTE432},
      {ColorTag::primariesBT709, AVCOL_PRI_BT709},
      {ColorTag::primariesBT2020, AVCOL_PRI_BT2020}};
  return tagValue(tag, table, AVCOL_PRI_UNSPECIFIED);
}

AVColorTransferCharacteristic transferOf(const std::optional<std::string>& tag) {
  static constexpr std::pair<std::string_view, AVColorTransferCharacteristic> table[] = {
      {ColorTag::transferSRGB, AVCOL_TRC_IEC61966_2_1},
      {ColorTag::transferBT709, AVCOL_TRC_BT709},
      {ColorTag::transferHLG, AVCOL_TRC_ARIB_STD_B67},
      {ColorTag::transferPQ, AVCOL_TRC_SMPTE2084}};
  return tagValue(tag, table, AVCOL_TRC_UNSPECIFIED);
}

// The result also steers conversion in encode: it picks the matrix that turns RGB into YUV, so the
// pixels agree with the tag written to the stream.
AVColorSpace matrixOf(const std::optional<std::string>& tag) {
  static constexpr std::pair<std::string_view, AVColorSpace> table[] = {
      {ColorTag::matrixBT709, AVCOL_SPC_BT709},
      {ColorTag::matrixBT601, AVCOL_SPC_SMPTE170M},
      {ColorTag::matrixBT2020, AVCOL_SPC_BT2020_NCL}};
  return tagValue(tag, table, AVCOL_SPC_UNSPECIFIED);
}


// `nominalDuration` (on the encoder's time base) is given to packets the encoder left without one:
// the muxer takes a sample's duration from the next one's time, but the last frame's from its own,
// and without it a movie would end one frame early.
std::expected<void, MediaError> receivePackets(AVCodecContext* context, AVStream* stream, AVPacket* packet,
                                               const PacketSink& sink, std::int64_t nominalDuration = 0) {
  for (;;) {
    int status = avcodec_receive_packet(context, packet);
    // Neither status is a failure: EAGAIN means the encoder wants more input first, EOF that it
    // has been flushed and is empty. Reading until one of them shows up is what lets the next
    // avcodec_send_frame be accepted.
    if (status == AVERROR(EAGAIN) || status == AVERROR_EOF) return {};
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "receive"));
    if (packet->duration <= 0) packet->duration = nominalDuration;
    // The muxer may replace the stream's time base when it writes its header, so the target is
    // read from the stream for each packet rather than assumed equal to the encoder's.
    av_packet_rescale_ts(packet, context->time_base, stream->time_base);
    packet->stream_index = stream->index;
    auto written = sink(packet);
    // Released before the sink's result is looked at, so the shared packet holds no data on the
    // error path either.
    av_packet_unref(packet);
    if (!written) return written;
  }
}

}  // namespace

// ---------------------------------------------------------------------------------------------
// Video

struct VideoTrackEncoder::Impl {
  CodecContextPtr context;
  AVStream* stream = nullptr;
  PacketPtr packet;
  FramePtr converted;  // reused target of conversions; made writable again before each use
  // Built on first need and kept until the source's format or size changes; the three fields below
  // record what it was built for. Its target is the encoder's fixed size and format.
  SwsContext* scaler = nullptr;
  PixelFormat scalerSource = PixelFormat::bgra;
  int scalerWidth = 0;
  int scalerHeight = 0;
  // Time given to the previous frame, in ticks; encode keeps each new one above it.
  std::int64_t lastPts = AV_NOPTS_VALUE;
  std::int64_t keyInterval = 0;  // ticks between the grid points that start a key frame
  std::int64_t nextKey = AV_NOPTS_VALUE;  // the next grid point; none before the first frame
  // NV12 pictures converted from BGRA; a few, since the encoder may still hold the last ones.
  std::unique_ptr<PixelBufferPool> conversionPool;

  // The scaler is a raw pointer with no owner of its own; sws_freeContext accepts null, so an
  // encoder that never converted needs no check.
  ~Impl() { sws_freeContext(scaler); }
};

// Defined here because destroying the unique_ptr needs the complete Impl, which the header only
// declares.
VideoTrackEncoder::~VideoTrackEncoder() = default;

std::expected<std::unique_ptr<VideoTrackEncoder>, MediaError> VideoTrackEncoder::open(const VideoSettings& settings,
                                                                                    PixelFormat sourceFormat,
                                                                                    AVStream* stream,
                                                                                    bool globalHeader,
                                                                                    bool realTime) {
  // Width and height must be even because 4:2:0 chroma has half the luma resolution both ways:
  // 1920x1080 passes, 1921x1080 is refused. The frame rate is used as a divisor below, so zero has
  // to stop here.
  if (settings.width <= 0 || settings.height <= 0 || settings.width % 2 || settings.height % 2 ||
      settings.frameRate <= 0 || settings.averageBitRate <= 0)
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "video settings"));
  const char* name = settings.codec == VideoCodec::hevc ? "libx265" : "libx264";
  const AVCodec* codec = avcodec_find_encoder_by_name(name);
  if (!codec) return std::unexpected(MediaError::make(MediaError::Code::encoderUnavailable, name));

  std::unique_ptr<VideoTrackEncoder> encoder(new VideoTrackEncoder());
  encoder->impl_ = std::make_unique<Impl>();
  Impl& impl = *encoder->impl_;
  impl.context.reset(avcodec_alloc_context3(codec));
  impl.packet.reset(av_packet_alloc());
  if (!impl.context || !impl.packet) return std::unexpected(MediaError::fromErrno(ENOMEM));
  AVCodecContext* context = impl.context.get();
  context->width = settings.width;
  context->height = settings.height;
  context->time_base = AVRational{1, kTimescale};
  context->framerate = AVRational{settings.frameRate, 1};
  // Without a set interval, a key frame comes once a second: as many frames as the rate.
  const int keyFrames = settings.maxKeyFrameInterval > 0 ? settings.maxKeyFrameInterval : settings.frameRate;
  // Turns a count of frames into ticks: 60 frames at 30 fps give 60 * 90000 / 30 = 180000, two
  // seconds. The floor of 1 keeps encode from dividing by zero when the rounding gives 0.
  impl.keyInterval = std::max<std::int64_t>(1, av_rescale(keyFrames, kTimescale, settings.frameRate));
  // The encoder's own count-based key frames lie beyond the time-placed ones: a frame dropped or
  // repeated would otherwise move them off the time grid, next to a placed one.
  context->gop_size = keyFrames * 8;
  context->bit_rate = settings.averageBitRate;
  // x265 takes planar 4:2:0 only; x264 takes NV12 as captured, so most frames need no conversion.
  bool planar = settings.codec == VideoCodec::hevc || sourceFormat == PixelFormat::i420;
  context->pix_fmt = planar ? AV_PIX_FMT_YUV420P : AV_PIX_FMT_NV12;
  // Only full-range NV12 input makes a full-range stream. BGRA holds full-range values but is
  // squeezed to limited range during conversion.
  context->color_range = sourceFormat == PixelFormat::nv12FullRange ? AVCOL_RANGE_JPEG : AVCOL_RANGE_MPEG;
  context->color_primaries = primariesOf(settings.colorProperties.colorPrimaries);
  context->color_trc = transferOf(settings.colorProperties.transferFunction);
  context->colorspace = matrixOf(settings.colorProperties.yCbCrMatrix);
  context->thread_count = 0;
  // Frames are written in the order they come: reordering (B-frames) would delay the first
  // frame's time past the session's start in a fragmented movie, whose header cannot carry the
  // edit that hides it, and costs a live capture latency and time.
  context->max_b_frames = 0;
  // Puts the codec's parameter sets in the context's extradata instead of in the packets, for
  // containers that keep them in their header. It has to be set before avcodec_open2, which
  // produces them.
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;

  AVDictionary* options = nullptr;
  av_dict_set(&options, "preset", settings.preset.c_str(), 0);
  // A placed key frame starts a closed group of pictures; scene cuts place none of their own.
  av_dict_set(&options, "forced-idr", "1", 0);
  if (settings.codec == VideoCodec::hevc) av_dict_set(&options, "x265-params", "log-level=error:scenecut=0", 0);
  else if (!realTime) av_dict_set(&options, "x264-params", "scenecut=0", 0);
  else {
    // The encoder's delay is its look-ahead plus one frame per frame thread; kept to about a
    // quarter second of look-ahead and none for threads, whatever the rate (at 15 fps the
    // defaults held 1.5 s of frames).
    const int lookahead = std::clamp(settings.frameRate / 4, 1, 10);
    const std::string params = "scenecut=0:sliced-threads=1:sync-lookahead=0:rc-lookahead=" + std::to_string(lookahead);
    av_dict_set(&options, "x264-params", params.c_str(), 0);
  }
  int status = avcodec_open2(context, codec, &options);
  // avcodec_open2 leaves the options it did not recognise in the dictionary, so it is freed
  // whether opening worked or not.
  av_dict_free(&options);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, name));

  impl.stream = stream;
  // Must follow avcodec_open2, because the extradata copied to the stream exists only once the
  // codec is open.
  status = avcodec_parameters_from_context(stream->codecpar, context);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "parameters"));
  stream->time_base = context->time_base;
  stream->avg_frame_rate = context->framerate;
  return encoder;
}

// Brings a picture to the encoder's format by one of three routes: BGRA of the right size is
// converted to NV12 and passed back in, a picture that already matches is wrapped without a copy,
// and the rest goes through the scaler. It then settles the time and key frame, sends the frame
// and drains. Times are expected in increasing order.
std::expected<void, MediaError> VideoTrackEncoder::encode(const PixelBuffer& buffer, MediaTime sessionOffset,
                                                          const PacketSink& sink) {
  Impl& impl = *impl_;
  AVCodecContext* context = impl.context.get();
  // The direct BGRA conversion is used only for a BT.709 or untagged stream at unchanged size.
  // Other matrices and sizes need the scaler, which can be told which coefficients to use.
  if (buffer.format() == PixelFormat::bgra && context->pix_fmt == AV_PIX_FMT_NV12 &&
      (context->colorspace == AVCOL_SPC_BT709 || context->colorspace == AVCOL_SPC_UNSPECIFIED) &&
      buffer.width() == context->width && buffer.height() == context->height) {
    if (!impl.conversionPool)
      impl.conversionPool = std::make_unique<PixelBufferPool>(PixelBufferPool::Attributes{
          .width = context->width, .height = context->height, .format = PixelFormat::nv12});
    PixelBuffer converted = impl.conversionPool->createPixelBuffer();
    if (!converted || !convertBgraToNv12(buffer, converted))
      return std::unexpected(MediaError::fromErrno(ENOMEM, "conversion buffer"));
    // Recursion goes one level deep: the new buffer is NV12, so it cannot enter this branch again.
    return encode(converted, sessionOffset, sink);
  }
  FramePtr wrapped;
  AVFrame* frame = nullptr;
  bool sameFormat = avFormatOf(buffer.format()) == context->pix_fmt;
  // Range is compared apart from the pixel format, since both kinds of NV12 can share one libav
  // format while their sample values differ. Wrapping a mismatch would show wrong contrast.
  bool sameRange = (buffer.format() == PixelFormat::nv12FullRange) == (context->color_range == AVCOL_RANGE_JPEG);
  if (sameFormat && sameRange && buffer.width() == context->width && buffer.height() == context->height) {
    // The encoder reads the captured planes directly; it holds a reference until it has taken them.
    wrapped.reset(av_frame_alloc());
    if (!wrapped) return std::unexpected(MediaError::fromErrno(ENOMEM));
    // A heap copy of the buffer object travels with the frame and is deleted by the callback when
    // the last reference goes, which may be well after this call returns, as the encoder queues
    // frames for look-ahead.
    auto* holder = new PixelBuffer(buffer);
    // With buf[0] set, avcodec_send_frame takes a reference to the picture instead of copying it.
    // The read-only flag keeps libav from treating the captured memory as its own to write.
    wrapped->buf[0] = av_buffer_create(
        const_cast<std::uint8_t*>(buffer.planeData(0)),
        static_cast<std::size_t>(buffer.bytesPerRow(0)) * buffer.height(),
        [](void* opaque, std::uint8_t*) { delete static_cast<PixelBuffer*>(opaque); }, holder,
        AV_BUFFER_FLAG_READONLY);
    if (!wrapped->buf[0]) {
      // The callback belongs to the buffer that was not created, so it will not run and the holder
      // must be deleted by hand.
      delete holder;
      return std::unexpected(MediaError::fromErrno(ENOMEM));
    }
    for (int plane = 0; plane < buffer.planeCount(); ++plane) {
      wrapped->data[plane] = const_cast<std::uint8_t*>(buffer.planeData(plane));
      wrapped->linesize[plane] = buffer.bytesPerRow(plane);
    }
    wrapped->format = context->pix_fmt;
    wrapped->width = buffer.width();
    wrapped->height = buffer.height();
    frame = wrapped.get();
  } else {
    // A change of source format or size in the middle of a recording rebuilds the scaler. The
    // picture is stretched to the encoder's size without keeping its proportions: 1280x720 into
    // 1440x1080 fills the whole frame.
    if (!impl.scaler || impl.scalerSource != buffer.format() || impl.scalerWidth != buffer.width() ||
        impl.scalerHeight != buffer.height()) {
      sws_freeContext(impl.scaler);
      impl.scaler = sws_getContext(buffer.width(), buffer.height(), avFormatOf(buffer.format()), context->width,
                                   context->height, context->pix_fmt, SWS_BILINEAR, nullptr, nullptr, nullptr);
      if (!impl.scaler) return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "conversion"));
      // RGB becomes YUV with the matrix the stream is tagged with (BT.709 when untagged).
      int matrix = context->colorspace == AVCOL_SPC_SMPTE170M  ? SWS_CS_ITU601
                   : context->colorspace == AVCOL_SPC_BT2020_NCL ? SWS_CS_BT2020
                                                                 : SWS_CS_ITU709;
      const int* coefficients = sws_getCoefficients(matrix);
      int sourceFull = buffer.format() == PixelFormat::bgra || buffer.format() == PixelFormat::nv12FullRange;
      int targetFull = context->color_range == AVCOL_RANGE_JPEG;
      // The last three values are brightness, contrast and saturation, the latter two in 16.16
      // fixed point: 0 and 1 << 16 leave the picture unchanged. The ranges matter more: BGRA white
      // at 255 becomes luma 235 in a limited-range stream.
      sws_setColorspaceDetails(impl.scaler, coefficients, sourceFull, coefficients, targetFull, 0, 1 << 16, 1 << 16);
      impl.scalerSource = buffer.format();
      impl.scalerWidth = buffer.width();
      impl.scalerHeight = buffer.height();
    }
    if (!impl.converted) {
      impl.converted.reset(av_frame_alloc());
      if (!impl.converted) return std::unexpected(MediaError::fromErrno(ENOMEM));
      impl.converted->format = context->pix_fmt;
      impl.converted->width = context->width;
      impl.converted->height = context->height;
      if (int status = av_frame_get_buffer(impl.converted.get(), 64); status < 0)
        return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "frame"));
    }
    // The encoder may still hold a reference to the last picture in its look-ahead. In that case
    // the frame gets a fresh buffer here; otherwise the scaler would draw over a picture not yet
    // encoded.
    if (int status = av_frame_make_writable(impl.converted.get()); status < 0)
      return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "frame"));
    const std::uint8_t* sourcePlanes[4] = {buffer.planeData(0), buffer.planeData(1), buffer.planeData(2), nullptr};
    int sourceStrides[4] = {buffer.bytesPerRow(0), buffer.bytesPerRow(1), buffer.bytesPerRow(2), 0};
    sws_scale(impl.scaler, sourcePlanes, sourceStrides, 0, buffer.height(), impl.converted->data,
              impl.converted->linesize);
    frame = impl.converted.get();
  }
  frame->color_range = context->color_range;
  frame->color_primaries = context->color_primaries;
  frame->color_trc = context->color_trc;
  frame->colorspace = context->colorspace;
  // The converted frame is reused, so a key-frame mark from an earlier picture would otherwise
  // stick and make every later one a key frame.
  frame->pict_type = AV_PICTURE_TYPE_NONE;
  std::int64_t pts = sessionOffset.convertScale(kTimescale).value();
  // Two frames within one tick still get increasing times.
  if (impl.lastPts != AV_NOPTS_VALUE && pts <= impl.lastPts) pts = impl.lastPts + 1;
  // The adjusted time is stored, so a run of equal stamps keeps climbing: three frames at 3000
  // become 3000, 3001 and 3002.
  impl.lastPts = pts;
  frame->pts = pts;
  // The first frame is a key frame at whatever time it arrives, as nothing can be decoded before
  // one. The "forced-idr" option set in open makes the mark below a clean starting point.
  if (impl.nextKey == AV_NOPTS_VALUE || pts >= impl.nextKey) {
    frame->pict_type = AV_PICTURE_TYPE_I;
    // The next grid point after this frame, wherever between grid points it fell.
    impl.nextKey = (pts >= 0 ? pts / impl.keyInterval + 1 : 1) * impl.keyInterval;
  }
  int status = avcodec_send_frame(context, frame);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "send"));
  return drain(sink);
}

// Can only shorten the interval, so repeated calls keep the smallest. An invalid, zero or negative
// one is ignored. A key frame already scheduled keeps its time, so the new spacing counts from the
// one after; call it before the first frame for a uniform grid.
void VideoTrackEncoder::forceKeyFrames(MediaTime interval) {
  if (!interval.isNumeric() || interval <= MediaTime::zero()) return;
  const std::int64_t ticks = interval.convertScale(kTimescale).value();
  if (ticks > 0) impl_->keyInterval = std::min(impl_->keyInterval, ticks);
}

// A null frame tells the encoder to release the pictures it holds back. EOF means it was flushed
// before, so a second flush is harmless, while an encode after this fails at sending.
std::expected<void, MediaError> VideoTrackEncoder::flush(const PacketSink& sink) {
  int status = avcodec_send_frame(impl_->context.get(), nullptr);
  if (status < 0 && status != AVERROR_EOF)
    return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "flush"));
  return drain(sink);
}

// The duration handed on is one frame in ticks, 90000 / 30 = 3000 at 30 fps.
std::expected<void, MediaError> VideoTrackEncoder::drain(const PacketSink& sink) {
  AVCodecContext* context = impl_->context.get();
  return receivePackets(context, impl_->stream, impl_->packet.get(), sink, kTimescale / context->framerate.num);
}

// ---------------------------------------------------------------------------------------------
// Audio

struct AudioTrackEncoder::Impl {
  CodecContextPtr context;
  AVStream* stream = nullptr;
  PacketPtr packet;
  AVAudioFifo* fifo = nullptr;
  SwrContext* resampler = nullptr;
  // Format the resampler was built for; it means something only while hasResampler is true.
  AudioFormat resamplerSource;
  bool hasResampler = false;
  std::int64_t nextPosition = 0;  // samples placed on the track so far
  // Starts at zero and runs over the samples taken out of the FIFO. It trails nextPosition by the
  // samples still queued and those dropped for the priming.
  std::int64_t encodedPosition = 0;  // samples handed to the encoder so far
  // The encoder's own delay (priming): its packets run this far behind their input. A fragmented
  // movie cannot carry the edit that hides it, so the track starts at zero with the priming and
  // the same count of samples at the start of the track is left out: what plays at a time is what
  // was captured at that time, and no track begins before zero.
  int primingToSkip = 0;

  // Queues samples for the encoder, leaving out what the priming stands in for.
  bool queue(void* const* planes, int count, int channels) {
    const int skipped = std::min(primingToSkip, count);
    primingToSkip -= skipped;
    if (skipped == count) return true;
    std::vector<void*> rest(static_cast<std::size_t>(channels));
    for (int channel = 0; channel < channels; ++channel) rest[channel] = static_cast<float*>(planes[channel]) + skipped;
    return av_audio_fifo_write(fifo, rest.data(), count - skipped) == count - skipped;
  }
  std::vector<std::vector<float>> scratch;  // converted samples, one vector per channel

  ~Impl() {
    if (fifo) av_audio_fifo_free(fifo);
    swr_free(&resampler);
  }
};

AudioTrackEncoder::~AudioTrackEncoder() = default;

std::expected<std::unique_ptr<AudioTrackEncoder>, MediaError> AudioTrackEncoder::open(const AudioSettings& settings,
                                                                                    AVStream* stream,
                                                                                    bool globalHeader) {
  // Writing the lower bound as a negated comparison also refuses NaN, which fails every
  // comparison. The floor test refuses fractional rates such as 44100.5, as the codec's rate is an
  // integer and the time base is one over it.
  if (settings.channelCount < 1 || settings.channelCount > 8 || !(settings.sampleRate >= 8000) ||
      settings.sampleRate > 192000 || settings.sampleRate != std::floor(settings.sampleRate) || settings.bitRate <= 0)
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "audio settings"));
  const AVCodec* codec = avcodec_find_encoder(AV_CODEC_ID_AAC);
  if (!codec) return std::unexpected(MediaError::make(MediaError::Code::encoderUnavailable, "aac"));
  std::unique_ptr<AudioTrackEncoder> encoder(new AudioTrackEncoder());
  encoder->impl_ = std::make_unique<Impl>();
  Impl& impl = *encoder->impl_;
  impl.context.reset(avcodec_alloc_context3(codec));
  impl.packet.reset(av_packet_alloc());
  if (!impl.context || !impl.packet) return std::unexpected(MediaError::fromErrno(ENOMEM));
  AVCodecContext* context = impl.context.get();
  context->sample_fmt = AV_SAMPLE_FMT_FLTP;
  context->sample_rate = static_cast<int>(settings.sampleRate);
  av_channel_layout_default(&context->ch_layout, settings.channelCount);
  context->bit_rate = settings.bitRate;
  // One tick is one sample, so positions on the track serve directly as timestamps.
  context->time_base = AVRational{1, context->sample_rate};
  if (globalHeader) context->flags |= AV_CODEC_FLAG_GLOBAL_HEADER;
  int status = avcodec_open2(context, codec, nullptr);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "aac"));
  impl.stream = stream;
  status = avcodec_parameters_from_context(stream->codecpar, context);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "parameters"));
  stream->time_base = context->time_base;
  // Room for four codec frames is only a starting size: av_audio_fifo_write enlarges the FIFO when
  // a longer buffer arrives.
  impl.fifo = av_audio_fifo_alloc(AV_SAMPLE_FMT_FLTP, settings.channelCount, context->frame_size * 4);
  if (!impl.fifo) return std::unexpected(MediaError::fromErrno(ENOMEM));
  impl.scratch.resize(static_cast<std::size_t>(settings.channelCount));
  // Known only after the codec is open. It is the same count that encodeFullFrames adds to its
  // timestamps, and the two must stay equal for sound to play at its captured time.
  impl.primingToSkip = context->initial_padding;
  return encoder;
}

// Converts the buffer to the encoder's rate and layout, compares its time with the end of the
// track, then pads, trims or simply appends. Complete codec frames are encoded at once; the
// remainder waits in the FIFO for the next call or for flush.
std::expected<void, MediaError> AudioTrackEncoder::encode(const AudioBuffer& buffer, MediaTime sessionOffset,
                                                          const PacketSink& sink) {
  Impl& impl = *impl_;
  AVCodecContext* context = impl.context.get();
  const AudioFormat& format = buffer.format();
  // Input already in the encoder's format goes through the resampler too, so what follows deals
  // with planar float alone.
  if (!impl.hasResampler || impl.resamplerSource != format) {
    swr_free(&impl.resampler);
    AVChannelLayout sourceLayout;
    av_channel_layout_default(&sourceLayout, format.channelCount);
    AVSampleFormat sourceFormat =
        format.sampleFormat == AudioSampleFormat::int16
            ? (format.isInterleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P)
            : (format.isInterleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP);
    int status = swr_alloc_set_opts2(&impl.resampler, &context->ch_layout, AV_SAMPLE_FMT_FLTP, context->sample_rate,
                                     &sourceLayout, sourceFormat, static_cast<int>(std::lround(format.sampleRate)), 0,
                                     nullptr);
    av_channel_layout_uninit(&sourceLayout);
    if (status < 0 || swr_init(impl.resampler) < 0) {
      impl.hasResampler = false;
      return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, format.description()));
    }
    impl.resamplerSource = format;
    impl.hasResampler = true;
  }

  const int channels = context->ch_layout.nb_channels;
  // An upper bound that includes samples held from earlier calls; swr_convert reports the real
  // number. The extra element below keeps data() pointing at storage even for a bound of 0.
  int capacity = swr_get_out_samples(impl.resampler, static_cast<int>(buffer.frameCount()));
  if (capacity < 0) return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "resampler"));
  std::vector<std::uint8_t*> outputs(static_cast<std::size_t>(channels));
  for (int channel = 0; channel < channels; ++channel) {
    impl.scratch[channel].resize(static_cast<std::size_t>(capacity) + 1);
    outputs[channel] = reinterpret_cast<std::uint8_t*>(impl.scratch[channel].data());
  }
  std::vector<const std::uint8_t*> inputs(static_cast<std::size_t>(buffer.planeCount()));
  for (int plane = 0; plane < buffer.planeCount(); ++plane)
    inputs[plane] = reinterpret_cast<const std::uint8_t*>(buffer.planeData(plane));
  int converted = swr_convert(impl.resampler, outputs.data(), capacity, inputs.data(),
                              static_cast<int>(buffer.frameCount()));
  if (converted < 0) return std::unexpected(MediaError::fromAv(converted, MediaError::Code::encoderFailed, "resample"));

  // Place the samples where their time says, absorbing the jitter of live stamps.
  const double rate = context->sample_rate;
  // Time becomes a sample index on the track: 1.5 s at 48000 Hz is 72000. Offsets within the
  // tolerance of the track's end are ignored and the samples follow on directly, since correcting
  // each small one would put clicks in the sound.
  const std::int64_t start = std::llround(sessionOffset.seconds() * rate);
  const std::int64_t tolerance = std::llround(MovieWriterInput::kAudioTimingToleranceSeconds * rate);
  std::int64_t skip = 0;
  if (start > impl.nextPosition + tolerance) {
    // Once past the tolerance, the whole gap is filled: a track ending at 48000 and a buffer
    // starting at 72000 get 24000 samples of silence.
    std::int64_t gap = start - impl.nextPosition;
    std::vector<float> silence(static_cast<std::size_t>(std::min<std::int64_t>(gap, 48000)), 0.0f);
    // All channels point at the same silent samples, which works because the FIFO only reads from
    // them.
    std::vector<void*> silencePlanes(static_cast<std::size_t>(channels), silence.data());
    while (gap > 0) {
      int chunk = static_cast<int>(std::min<std::int64_t>(gap, static_cast<std::int64_t>(silence.size())));
      if (!impl.queue(silencePlanes.data(), chunk, channels)) return std::unexpected(MediaError::fromErrno(ENOMEM));
      gap -= chunk;
      impl.nextPosition += chunk;
      // Encoding after each chunk keeps the FIFO small through a long pause: 100000 missing
      // samples go in as 48000, 48000 and 4000.
      if (auto encoded = encodeFullFrames(sink, false); !encoded) return encoded;
    }
  } else if (start < impl.nextPosition - tolerance) {
    // The buffer overlaps what is already on the track, so its beginning is cut: starting at 45000
    // with the track at 48000 drops 3000 samples. One that lies wholly in the past is dropped
    // entirely. A first buffer from before the session's start is trimmed the same way, as the
    // track begins at 0.
    skip = std::min<std::int64_t>(impl.nextPosition - start, converted);
  }
  if (converted > skip) {
    std::vector<void*> planes(static_cast<std::size_t>(channels));
    for (int channel = 0; channel < channels; ++channel) planes[channel] = impl.scratch[channel].data() + skip;
    int count = static_cast<int>(converted - skip);
    if (!impl.queue(planes.data(), count, channels)) return std::unexpected(MediaError::fromErrno(ENOMEM));
    // Advances by the full count even when queue left some out for the priming, because those
    // samples still take up their time on the track.
    impl.nextPosition += count;
  }
  return encodeFullFrames(sink, false);
}

// Cuts the FIFO into codec frames. With 2500 samples queued and a frame size of 1024, two frames
// go out and 452 stay behind, unless includePartial sends them as a short frame. The encoder
// accepts a short frame only as the last one, so only flush asks for it.
std::expected<void, MediaError> AudioTrackEncoder::encodeFullFrames(const PacketSink& sink, bool includePartial) {
  Impl& impl = *impl_;
  AVCodecContext* context = impl.context.get();
  const int frameSize = context->frame_size > 0 ? context->frame_size : 1024;
  while (av_audio_fifo_size(impl.fifo) >= frameSize || (includePartial && av_audio_fifo_size(impl.fifo) > 0)) {
    // A new frame each time round, as the encoder may keep a reference to the one before.
    FramePtr frame(av_frame_alloc());
    if (!frame) return std::unexpected(MediaError::fromErrno(ENOMEM));
    frame->nb_samples = std::min(frameSize, av_audio_fifo_size(impl.fifo));
    frame->format = context->sample_fmt;
    frame->sample_rate = context->sample_rate;
    av_channel_layout_copy(&frame->ch_layout, &context->ch_layout);
    if (int status = av_frame_get_buffer(frame.get(), 0); status < 0)
      return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "frame"));
    // The frame's data array has eight pointers, which matches the limit of eight channels checked
    // in open.
    av_audio_fifo_read(impl.fifo, reinterpret_cast<void**>(frame->data), frame->nb_samples);
    // The encoder stamps its packets earlier than their input by its padding. With 1024, the first
    // frame is sent at 1024 and its packet comes out at 0, so the track does not begin at a
    // negative time.
    frame->pts = impl.encodedPosition + context->initial_padding;
    impl.encodedPosition += frame->nb_samples;
    int status = avcodec_send_frame(context, frame.get());
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "send"));
    if (auto drained = drain(sink); !drained) return drained;
  }
  return {};
}

// The order matters: the resampler's tail is queued first, then the last short frame is encoded,
// and only then is the encoder told that the input has ended.
std::expected<void, MediaError> AudioTrackEncoder::flush(const PacketSink& sink) {
  Impl& impl = *impl_;
  if (impl.hasResampler) {
    // A rate conversion holds back a few samples; they belong to the end of the track.
    const int channels = impl.context->ch_layout.nb_channels;
    int pending = swr_get_out_samples(impl.resampler, 0);
    if (pending > 0) {
      std::vector<std::uint8_t*> outputs(static_cast<std::size_t>(channels));
      for (int channel = 0; channel < channels; ++channel) {
        impl.scratch[channel].resize(static_cast<std::size_t>(pending));
        outputs[channel] = reinterpret_cast<std::uint8_t*>(impl.scratch[channel].data());
      }
      // Null input makes the resampler give up what it holds, without waiting for more samples.
      int drained = swr_convert(impl.resampler, outputs.data(), pending, nullptr, 0);
      if (drained > 0) {
        if (!impl.queue(reinterpret_cast<void* const*>(outputs.data()), drained, channels))
          return std::unexpected(MediaError::fromErrno(ENOMEM));
        impl.nextPosition += drained;
      }
    }
  }
  if (auto encoded = encodeFullFrames(sink, true); !encoded) return encoded;
  int status = avcodec_send_frame(impl_->context.get(), nullptr);
  if (status < 0 && status != AVERROR_EOF)
    return std::unexpected(MediaError::fromAv(status, MediaError::Code::encoderFailed, "flush"));
  return drain(sink);
}

std::expected<void, MediaError> AudioTrackEncoder::drain(const PacketSink& sink) {
  return receivePackets(impl_->context.get(), impl_->stream, impl_->packet.get(), sink);
}

// The track's end on the timeline rather than what has reached the sink: samples still in the FIFO
// and those left out for the priming count too, while trimmed overlaps do not.
std::int64_t AudioTrackEncoder::writtenSampleCount() const { return impl_->nextPosition; }

}  // namespace qf::detail

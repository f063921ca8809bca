/*
 * Reads a movie through FFmpeg and hands out video frames and audio blocks in the caller's format,
 * on a timeline that starts at zero. A request pulls data through one chain: the decoder is asked
 * for a frame, packets are read from the file when it needs input, and the result is scaled,
 * shared or resampled. Both streams share one demuxer, so packets met for the other stream are
 * queued until it is asked for. A seek repositions the file, empties that chain and leaves a
 * target behind, and the next reads drop what lies before it. The reading state has no lock; only
 * the recycled chroma blocks do, because frames may be released on another thread.
 */
#include "platform/media/MovieReader.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <deque>
#include <mutex>
#ifdef __SSE2__
#include <emmintrin.h>
#endif

#include "platform/media/FfmpegSupport.h"

extern "C" {
#include <libavutil/channel_layout.h>
#include <libavutil/opt.h>
#include <libswresample/swresample.h>
#include <libswscale/swscale.h>
}

namespace qf {
namespace {

// The stream's display matrix (16.16 fixed point, as the movie's track header stores it).
TrackTransform displayTransformOf(const AVStream* stream) {
  const std::uint8_t* data = nullptr;
  std::size_t size = 0;
#if LIBAVFORMAT_VERSION_INT >= AV_VERSION_INT(60, 15, 100)
  if (const AVPacketSideData* side = av_packet_side_data_get(stream->codecpar->coded_side_data,
                                                             stream->codecpar->nb_coded_side_data,
                                                             AV_PKT_DATA_DISPLAYMATRIX)) {
    data = side->data;
    size = side->size;
  }
#else
  data = av_stream_get_side_data(stream, AV_PKT_DATA_DISPLAYMATRIX, &size);
#endif
  // A missing or short matrix gives the default transform.
  if (!data || size < 9 * sizeof(std::int32_t)) return {};
  // Copied out because the side data is plain bytes with no promise of alignment for 32-bit reads.
  std::int32_t m[9];
  std::memcpy(m, data, sizeof m);
  // 65536 becomes 1.0 and -65536 becomes -1.0. Entries 2, 5 and 8 are the projective column, which
  // an affine transform has no place for, so they are left out below.
  const auto fixed = [](std::int32_t v) { return v / 65536.0; };
  return {fixed(m[0]), fixed(m[1]), fixed(m[3]), fixed(m[4]), fixed(m[6]), fixed(m[7])};
}

using ffmpeg::CodecContextPtr;
using ffmpeg::FramePtr;
using ffmpeg::PacketPtr;
using ffmpeg::timeOf;


struct ScalerDeleter {
  void operator()(SwsContext* context) const { sws_freeContext(context); }
};
// swr_free wants the address of the pointer so that it can null it; here that is only the
// parameter's own copy.
struct ResamplerDeleter {
  void operator()(SwrContext* context) const { swr_free(&context); }
};

// One decoded stream: its packets waiting to be decoded (the demuxer reads both streams in file
// order, so one stream's packets wait here while the other is read) and its decoder.
struct StreamDecoder {
  int streamIndex = -1;
  AVRational timeBase{0, 1};
  CodecContextPtr context;
  std::deque<PacketPtr> packets;
  // Set once the null packet that starts draining has been sent, so that it is sent a single time
  // per run.
  bool flushSent = false;
  bool finished = false;

  // Needed after a seek: queued packets and the frames inside the decoder belong to the old
  // position. Flushing also lets a decoder that was drained at the end of the file accept packets
  // again.
  void reset() {
    packets.clear();
    flushSent = false;
    finished = false;
    if (context) avcodec_flush_buffers(context.get());
  }
};

std::expected<CodecContextPtr, MediaError> openDecoder(const AVStream* stream) {
  const AVCodec* codec = avcodec_find_decoder(stream->codecpar->codec_id);
  if (!codec) return std::unexpected(MediaError::make(MediaError::Code::cannotOpen, "no decoder"));
  CodecContextPtr context(avcodec_alloc_context3(codec));
  if (!context) return std::unexpected(MediaError::fromErrno(ENOMEM));
  if (int status = avcodec_parameters_to_context(context.get(), stream->codecpar); status < 0)
    return std::unexpected(MediaError::fromAv(status, MediaError::Code::cannotOpen, "decoder parameters"));
  // Tells the decoder the unit of the packet timestamps, which the frame times are later computed
  // from.
  context->pkt_timebase = stream->time_base;
  context->thread_count = 0;  // the decoder picks
  if (int status = avcodec_open2(context.get(), codec, nullptr); status < 0)
    return std::unexpected(MediaError::fromAv(status, MediaError::Code::cannotOpen, "decoder"));
  return context;
}

// Anything other than int16 is treated as float.
AVSampleFormat avSampleFormatOf(const AudioFormat& format) {
  if (format.sampleFormat == AudioSampleFormat::int16) return format.isInterleaved ? AV_SAMPLE_FMT_S16 : AV_SAMPLE_FMT_S16P;
  return format.isInterleaved ? AV_SAMPLE_FMT_FLT : AV_SAMPLE_FMT_FLTP;
}

// Used twice by convert: to choose the scaler's coefficients and to decide whether a picture
// counts as BT.709. Untagged pictures take the default, so they count as BT.709 in both places.
int scalerMatrixOf(AVColorSpace space) {
  switch (space) {
    case AVCOL_SPC_SMPTE170M:
    case AVCOL_SPC_BT470BG: return SWS_CS_ITU601;
    case AVCOL_SPC_BT2020_NCL:
    case AVCOL_SPC_BT2020_CL: return SWS_CS_BT2020;
    default: return SWS_CS_ITU709;  // what an untagged HD movie means
  }
}

// Chroma planes for frames that keep the decoder's luma: blocks of one size handed out and taken
// back on whichever thread drops a frame, so a steady read reuses them.
struct ChromaBlocks {
  explicit ChromaBlocks(std::size_t size) : size(size) {}
  // Fixed for the life of the object. A picture of another size gets a new ChromaBlocks, so a
  // recycled block always fits.
  const std::size_t size;
  std::mutex mutex;
  std::vector<std::unique_ptr<std::uint8_t[]>> free;

  std::unique_ptr<std::uint8_t[]> take() {
    std::lock_guard lock(mutex);
    // Left uninitialised because sharingLuma writes every byte of the block before wrapping it.
    if (free.empty()) return std::make_unique_for_overwrite<std::uint8_t[]>(size);
    auto block = std::move(free.back());
    free.pop_back();
    return block;
  }
  void give(std::unique_ptr<std::uint8_t[]> block) {
    std::lock_guard lock(mutex);
    // At most 32 idle blocks are kept; beyond that the block is freed when the parameter goes out
    // of scope.
    if (free.size() < 32) free.push_back(std::move(block));
  }
};

// `count` samples of two chroma planes interleaved into NV12's pairs.
void interleaveChroma(const std::uint8_t* u, const std::uint8_t* v, std::uint8_t* uv, int count) {
  int i = 0;
#ifdef __SSE2__
  // Each round turns 16 U and 16 V samples into 32 bytes: the low halves fill the first 16, the
  // high halves the next. With a count of 20 one round runs and the loop below does the last 4.
  // Loads and stores are the unaligned kind, as rows may start at any address.
  for (; i + 16 <= count; i += 16) {
    const __m128i a = _mm_loadu_si128(reinterpret_cast<const __m128i*>(u + i));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i*>(v + i));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i), _mm_unpacklo_epi8(a, b));
    _mm_storeu_si128(reinterpret_cast<__m128i*>(uv + 2 * i + 16), _mm_unpackhi_epi8(a, b));
  }
#endif
  // Does the remainder after the vector loop, or the whole row where SSE2 is not available.
  for (; i < count; ++i) {
    uv[2 * i] = u[i];
    uv[2 * i + 1] = v[i];
  }
}

}  // namespace

// Everything a reader owns, kept behind one pointer so that moving a reader moves just that
// pointer. `open` fills it in; afterwards the next-frame calls and `seek` change it.
struct MovieReader::State {
  Options options;
  ffmpeg::InputPtr format;
  // Subtracted from file times by streamTime and added back by seek. It is zero or positive,
  // because open ignores a negative start.
  MediaTime startOffset = MediaTime::zero();
  bool demuxerFinished = false;

  std::optional<VideoTrackInfo> videoInfo;
  std::optional<AudioTrackInfo> audioInfo;
  AudioFormat audioFormat;

  StreamDecoder video;
  StreamDecoder audio;

  // Video: one decoded frame ahead, so each frame's duration is known from the next one.
  FramePtr pendingVideo;
  // Valid only between a seek and the first frame returned after it.
  MediaTime seekTarget = MediaTime::invalid();
  // Duration used when the following frame cannot supply one; open replaces it if the stream
  // states a frame rate.
  MediaTime nominalFrameDuration = MediaTime(1, 30);
  std::unique_ptr<SwsContext, ScalerDeleter> scaler;
  // This and the next three fields record what the scaler was built for; convert builds a new one
  // when any of them differs.
  AVPixelFormat scalerSourceFormat = AV_PIX_FMT_NONE;
  int scalerSourceWidth = 0;
  int scalerSourceHeight = 0;
  PixelFormat scalerTarget = PixelFormat::bgra;
  std::unique_ptr<PixelBufferPool> pool;
  // Shared with the release callbacks of frames already handed out, so a frame may outlive the
  // reader and still return its block.
  std::shared_ptr<ChromaBlocks> chromaBlocks;

  // Audio: the resampler, the time of the next output sample, and samples to drop after a seek.
  std::unique_ptr<SwrContext, ResamplerDeleter> resampler;
  // Start of the next output block, counted in samples from the first one. Invalid means it must
  // be taken from the file again, as at the start and after a seek.
  MediaTime nextAudioTime = MediaTime::invalid();
  MediaTime audioSeekTarget = MediaTime::invalid();
  bool resamplerDrained = false;

  MediaTime streamTime(std::int64_t value, AVRational base) const {
    MediaTime time = timeOf(value, base);
    return time.isValid() ? time - startOffset : time;
  }

  // Reads packets until `wanted` has one queued; false at the end of the file.
  std::expected<bool, MediaError> fill(StreamDecoder& wanted) {
    // Packets of streams that are not being read match neither branch and are freed at the end of
    // the round. The other stream's packets pile up without a limit: reading only video while
    // audio is also open keeps all the audio met on the way.
    while (wanted.packets.empty()) {
      if (demuxerFinished) return false;
      PacketPtr packet(av_packet_alloc());
      if (!packet) return std::unexpected(MediaError::fromErrno(ENOMEM));
      int status = av_read_frame(format.get(), packet.get());
      if (status == AVERROR_EOF) {
        // Remembered so that the file is not read again past its end; a seek clears it.
        demuxerFinished = true;
        return false;
      }
      if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "read"));
      if (packet->stream_index == video.streamIndex && video.context) video.packets.push_back(std::move(packet));
      else if (packet->stream_index == audio.streamIndex && audio.context) audio.packets.push_back(std::move(packet));
    }
    return true;
  }

  // The next decoded frame of a stream; null at its end.
  std::expected<FramePtr, MediaError> decode(StreamDecoder& stream) {
    FramePtr frame(av_frame_alloc());
    if (!frame) return std::unexpected(MediaError::fromErrno(ENOMEM));
    while (!stream.finished) {
      // Output is asked for before any input is sent, since one packet can yield several frames
      // and the decoder may still hold some. EAGAIN means that it needs another packet first.
      int status = avcodec_receive_frame(stream.context.get(), frame.get());
      if (status >= 0) return frame;
      if (status == AVERROR_EOF) {
        stream.finished = true;
        break;
      }
      if (status != AVERROR(EAGAIN))
        return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "decode"));
      auto filled = fill(stream);
      if (!filled) return std::unexpected(filled.error());
      if (*filled) {
        PacketPtr packet = std::move(stream.packets.front());
        stream.packets.pop_front();
        status = avcodec_send_packet(stream.context.get(), packet.get());
        // A damaged packet is skipped; the decoder resumes at the next one it can use.
        if (status < 0 && status != AVERROR(EAGAIN) && status != AVERROR_INVALIDDATA)
          return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "decode"));
      } else if (!stream.flushSent) {
        stream.flushSent = true;
        // A null packet switches the decoder to draining: the frames it held back for reordering
        // come out of the next receive calls, followed by AVERROR_EOF.
        avcodec_send_packet(stream.context.get(), nullptr);
      } else {
        // Drained and still asking for input: the stream is ended here, otherwise this loop would
        // never finish.
        stream.finished = true;
      }
    }
    return FramePtr();
  }

  MediaTime frameTime(const AVFrame* frame) const {
    // The decoder's best estimate comes first, as it can fill in for missing or unusable stamps;
    // the plain pts is the fallback.
    std::int64_t pts = frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
    return streamTime(pts, video.timeBase);
  }

  // Settles the output size and pixel format, takes the path without a luma copy if the picture
  // allows it, and otherwise scales into a pooled buffer.
  std::expected<PixelBuffer, MediaError> convert(const AVFrame* frame) {
    const int width = options.videoWidth > 0 ? options.videoWidth : frame->width;
    const int height = options.videoHeight > 0 ? options.videoHeight : frame->height;
    const auto sourceFormat = static_cast<AVPixelFormat>(frame->format);
    PixelFormat target = options.videoPixelFormat;
    // With this option YUV output is kept for BT.709 pictures alone. A BT.601 picture becomes BGRA
    // instead, and a full-range BT.709 picture asked for as nv12 becomes nv12FullRange, so its
    // levels are not squeezed.
    if (options.yuvOnlyForBT709 && target != PixelFormat::bgra) {
      if (scalerMatrixOf(frame->colorspace) != SWS_CS_ITU709) target = PixelFormat::bgra;
      else if (target == PixelFormat::nv12 && (frame->color_range == AVCOL_RANGE_JPEG || sourceFormat == AV_PIX_FMT_YUVJ420P))
        target = PixelFormat::nv12FullRange;
    }
    const bool sourceFull = frame->color_range == AVCOL_RANGE_JPEG || sourceFormat == AV_PIX_FMT_BGRA ||
                            sourceFormat == AV_PIX_FMT_RGBA || sourceFormat == AV_PIX_FMT_YUVJ420P;
    const bool targetFull = target == PixelFormat::bgra || target == PixelFormat::nv12FullRange;
    // Sharing needs a planar 4:2:0 source with the range and size of the output, since nothing is
    // converted. Even sides give whole chroma pairs, positive line sizes rule out pictures stored
    // bottom-up, and buf[0] shows that the frame is reference counted and can be kept without
    // copying.
    if ((sourceFormat == AV_PIX_FMT_YUV420P || sourceFormat == AV_PIX_FMT_YUVJ420P) &&
        (target == PixelFormat::nv12 || target == PixelFormat::nv12FullRange) && sourceFull == targetFull && width == frame->width &&
        height == frame->height && width % 2 == 0 && height % 2 == 0 && frame->linesize[0] > 0 && frame->linesize[1] > 0 &&
        frame->linesize[2] > 0 && frame->buf[0])
      return sharingLuma(frame, target);
    // Pictures come from a pool: a steady read reuses the ones its consumer let go instead of
    // clearing fresh memory for every frame (sws_scale writes every pixel).
    const PixelBufferPool::Attributes attributes{width, height, target, 0};
    // Any change of size or format starts a new pool, because a pool makes buffers of one kind.
    if (!pool || pool->attributes() != attributes) pool = std::make_unique<PixelBufferPool>(attributes);
    PixelBuffer buffer = pool->createPixelBuffer();
    if (!buffer) return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "output size"));
    if (!scaler || scalerSourceFormat != sourceFormat || scalerSourceWidth != frame->width ||
        scalerSourceHeight != frame->height || scalerTarget != target) {
      // Between YUV layouts of one size nothing is filtered: the planes are copied and interleaved.
      const bool resized = width != frame->width || height != frame->height;
      const int flags = target == PixelFormat::bgra || resized ? SWS_BICUBIC | SWS_ACCURATE_RND : SWS_POINT;
      scaler.reset(sws_getContext(frame->width, frame->height, sourceFormat, width, height, ffmpeg::avFormatOf(target), flags,
                                  nullptr, nullptr, nullptr));
      if (!scaler) return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "conversion"));
      const int* coefficients = sws_getCoefficients(scalerMatrixOf(frame->colorspace));
      // Both sides use the same matrix and differ at most in range. The last three values are
      // neutral: no brightness shift, contrast and saturation of 1.0 in 16.16 fixed point.
      sws_setColorspaceDetails(scaler.get(), coefficients, sourceFull, coefficients, targetFull, 0, 1 << 16, 1 << 16);
      scalerSourceFormat = sourceFormat;
      scalerSourceWidth = frame->width;
      scalerSourceHeight = frame->height;
      scalerTarget = target;
    }
    // The scaler takes four plane slots; those the format does not use stay null.
    std::uint8_t* planes[4] = {};
    int strides[4] = {};
    for (int plane = 0; plane < buffer.planeCount(); ++plane) {
      planes[plane] = buffer.mutablePlaneData(plane);
      strides[plane] = buffer.bytesPerRow(plane);
    }
    sws_scale(scaler.get(), frame->data, frame->linesize, 0, frame->height, planes, strides);
    buffer.setColorAttachments(videoInfo->colorTags);
    return buffer;
  }

  // A decoded 4:2:0 picture of the output size and range as NV12 without copying its luma: the
  // buffer keeps the decoder's plane, read-only as the decoder may still predict from it, and only
  // the chroma is interleaved.
  std::expected<PixelBuffer, MediaError> sharingLuma(const AVFrame* frame, PixelFormat target) {
    // A 1920 × 1080 picture has 960 pairs in 540 rows, which makes 960 × 2 × 540 = 1,036,800 bytes
    // of chroma.
    const int pairs = frame->width / 2, rows = frame->height / 2;
    const std::size_t size = static_cast<std::size_t>(pairs) * 2 * rows;
    if (!chromaBlocks || chromaBlocks->size != size) chromaBlocks = std::make_shared<ChromaBlocks>(size);
    // The clone adds references to the decoder's buffers instead of copying pixels. It keeps the
    // luma alive and unrecycled until the release callback frees it.
    AVFrame* kept = av_frame_clone(frame);
    if (!kept) return std::unexpected(MediaError::fromErrno(ENOMEM));
    // Taken after the clone has succeeded, so the early return above has no block to give back.
    auto block = chromaBlocks->take();
    for (int y = 0; y < rows; ++y)
      interleaveChroma(frame->data[1] + static_cast<std::ptrdiff_t>(y) * frame->linesize[1],
                       frame->data[2] + static_cast<std::ptrdiff_t>(y) * frame->linesize[2], block.get() + static_cast<std::ptrdiff_t>(y) * pairs * 2,
                       pairs);
    // Filled before the callback below takes over the block, while `block` still points to it.
    const PixelBuffer::ExternalPlane planes[] = {{kept->data[0], kept->linesize[0]}, {block.get(), pairs * 2}};
    // The release runs exactly once, also when the wrap fails.
    PixelBuffer buffer = PixelBuffer::wrap(
        frame->width, frame->height, target, planes,
        [kept, chroma = block.release(), blocks = chromaBlocks] {
          // av_frame_free nulls the pointer it is given, and the captured one is const, so it
          // works on a local copy.
          AVFrame* frame = kept;
          av_frame_free(&frame);
          blocks->give(std::unique_ptr<std::uint8_t[]>(chroma));
        },
        PixelBuffer::Access::readOnly);
    if (!buffer) return std::unexpected(MediaError::make(MediaError::Code::invalidBuffer, "output size"));
    buffer.setColorAttachments(videoInfo->colorTags);
    return buffer;
  }

  // Keeps one frame in hand: the current frame is returned with the time up to the next one as its
  // duration, and the next one waits in pendingVideo. The first call after opening or seeking
  // therefore decodes at least two frames, unless the stream ends sooner.
  std::expected<std::optional<VideoFrame>, MediaError> nextVideoFrame() {
    for (;;) {
      FramePtr current = std::move(pendingVideo);
      if (!current) {
        auto decoded = decode(video);
        if (!decoded) return std::unexpected(decoded.error());
        if (!*decoded) return std::nullopt;
        current = std::move(*decoded);
      }
      auto next = decode(video);
      if (!next) return std::unexpected(next.error());
      pendingVideo = std::move(*next);
      const MediaTime time = frameTime(current.get());
      // Stands for the last frame, which has no successor, and for timestamps that are missing or
      // do not increase.
      MediaTime duration = nominalFrameDuration;
      if (pendingVideo) {
        const MediaTime nextTime = frameTime(pendingVideo.get());
        if (nextTime.isValid() && time.isValid() && nextTime > time) duration = nextTime - time;
        // After a seek, frames before the one showing the target are dropped.
        if (seekTarget.isValid() && nextTime.isValid() && nextTime <= seekTarget) continue;
      }
      // With 30 frames a second and a target of 6/5 s, frame 35 is dropped because frame 36 starts
      // at 36/30, exactly the target; frame 36 is kept because 37/30 lies past it. A target beyond
      // the end yields the last frame, as nothing follows it. Clearing the target lets later
      // frames through unchecked.
      seekTarget = MediaTime::invalid();
      // Conversion comes after the dropping, so frames skipped on the way to a seek target cost
      // decoding only.
      auto pixels = convert(current.get());
      if (!pixels) return std::unexpected(pixels.error());
      return VideoFrame{std::move(*pixels), time, duration};
    }
  }

  // The input side is described by a decoded frame, so this cannot run before the first one
  // arrives.
  std::expected<void, MediaError> configureResampler(const AVFrame* frame) {
    SwrContext* context = nullptr;
    AVChannelLayout outputLayout;
    av_channel_layout_default(&outputLayout, audioFormat.channelCount);
    int status = swr_alloc_set_opts2(&context, &outputLayout, avSampleFormatOf(audioFormat),
                                     static_cast<int>(audioFormat.sampleRate),
                                     const_cast<AVChannelLayout*>(&frame->ch_layout),
                                     static_cast<AVSampleFormat>(frame->format), frame->sample_rate, 0, nullptr);
    // The context has its own copy of the layout by now, so the local one is released whether or
    // not the call worked.
    av_channel_layout_uninit(&outputLayout);
    if (status < 0 || !context)
      return std::unexpected(MediaError::fromAv(status < 0 ? status : AVERROR(ENOMEM), MediaError::Code::unknown,
                                                "resampler"));
    resampler.reset(context);
    if (status = swr_init(context); status < 0)
      return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "resampler"));
    return {};
  }

  // Converts `frame` (null drains the resampler) into a block in the output format.
  std::expected<AudioBuffer, MediaError> resample(const AVFrame* frame) {
    const int inputFrames = frame ? frame->nb_samples : 0;
    // An upper bound that includes samples still held inside the resampler, so the buffer can take
    // all the output; the real count is known only after converting.
    const int capacity = swr_get_out_samples(resampler.get(), inputFrames);
    if (capacity <= 0) return AudioBuffer();
    AudioBuffer buffer = AudioBuffer::create(audioFormat, capacity, nextAudioTime);
    std::uint8_t* planes[32] = {};
    for (int plane = 0; plane < buffer.planeCount(); ++plane)
      planes[plane] = reinterpret_cast<std::uint8_t*>(buffer.mutablePlaneData(plane));
    const int converted = swr_convert(resampler.get(), planes, capacity,
                                      frame ? const_cast<const std::uint8_t**>(frame->extended_data) : nullptr,
                                      inputFrames);
    if (converted < 0) return std::unexpected(MediaError::fromAv(converted, MediaError::Code::unknown, "resample"));
    // Cuts the unused tail off. An empty buffer tells nextAudioBuffer that the resampler kept the
    // input and gave nothing back yet.
    return converted == 0 ? AudioBuffer() : buffer.slice(0, converted);
  }

  // Decodes and resamples until a block is ready, drains the resampler once when the stream ends,
  // and trims the start after a seek.
  std::expected<std::optional<AudioBuffer>, MediaError> nextAudioBuffer() {
    const auto rate = static_cast<std::int32_t>(audioFormat.sampleRate);
    for (;;) {
      AudioBuffer block;
      // Once drained there is nothing left to pull: `block` stays empty and the call ends with
      // nullopt, however often it is repeated.
      if (!resamplerDrained) {
        auto decoded = decode(audio);
        if (!decoded) return std::unexpected(decoded.error());
        FramePtr frame = std::move(*decoded);
        if (frame) {
          if (!resampler) {
            if (auto configured = configureResampler(frame.get()); !configured)
              return std::unexpected(configured.error());
          }
          if (!nextAudioTime.isValid()) {
            // The first block's time comes from the file; later blocks follow on by sample count,
            // so rounding of the file's timestamps never opens a gap between blocks.
            const std::int64_t pts =
                frame->best_effort_timestamp != AV_NOPTS_VALUE ? frame->best_effort_timestamp : frame->pts;
            MediaTime first = streamTime(pts, audio.timeBase);
            // In units of one output sample, so that adding sample counts stays exact. A first
            // frame without a timestamp starts at zero.
            nextAudioTime = first.isValid() ? first.convertScale(rate) : MediaTime::zero();
          }
        } else {
          resamplerDrained = true;
          // No audio frame came out since opening or the last seek, so there is nothing to drain.
          if (!resampler) return std::nullopt;
        }
        auto converted = resample(frame.get());
        if (!converted) return std::unexpected(converted.error());
        block = std::move(*converted);
      }
      if (!block.isValid()) {
        if (resamplerDrained) return std::nullopt;
        continue;
      }
      // Advanced before any trimming or dropping, so blocks skipped after a seek still count and
      // the next one gets its right time.
      nextAudioTime = block.endTime();
      if (audioSeekTarget.isValid()) {
        // Blocks that end at or before the target are dropped whole. For a 1024-sample block at
        // 48000 Hz starting at 0 and a target of 0.01 s, the skip is 480 samples and 544 remain. A
        // block that starts after the target is returned uncut.
        if (block.endTime() <= audioSeekTarget) continue;
        const MediaTime skipped = audioSeekTarget - block.presentationTime();
        const auto skip = skipped > MediaTime::zero()
                              ? static_cast<std::int64_t>(std::llround(skipped.seconds() * audioFormat.sampleRate))
                              : 0;
        audioSeekTarget = MediaTime::invalid();
        if (skip > 0) {
          block = block.slice(skip, block.frameCount() - skip);
          // Rounding can make the skip cover the whole block; the next block then comes out uncut,
          // as the target is already cleared.
          if (!block.isValid()) continue;
        }
      }
      return block;
    }
  }

  // Both streams move together, since they share the file position. The reader's own state is
  // reset only after the file seek has succeeded, so a failure leaves the queues and targets as
  // they were.
  std::expected<void, MediaError> seek(MediaTime time) {
    if (!time.isNumeric()) return std::unexpected(MediaError::make(MediaError::Code::invalidTimestamp, "seek"));
    // Video leads when it is read, because its decoding has to restart from a key frame; audio
    // found before the target is trimmed later.
    const StreamDecoder& anchor = video.context ? video : audio;
    const AVRational base = anchor.timeBase;
    const MediaTime fileTime = time + startOffset;
    // Converts seconds to the stream's ticks: 0.5 s in a 1/90000 time base is 45000. Rounding down
    // keeps the request from landing after the wanted time.
    const auto target = static_cast<std::int64_t>(
        std::floor(fileTime.seconds() * base.den / base.num));
    // BACKWARD asks for a position at or before the target. The frames between there and the
    // target still have to be decoded, and the next-frame calls then drop them.
    int status = av_seek_frame(format.get(), anchor.streamIndex, target, AVSEEK_FLAG_BACKWARD);
    if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::unknown, "seek"));
    demuxerFinished = false;
    video.reset();
    audio.reset();
    pendingVideo.reset();
    seekTarget = time;
    if (resampler) {
      // Samples held inside belong to the old position; the next audio frame builds a fresh
      // resampler.
      resampler.reset();
    }
    resamplerDrained = false;
    nextAudioTime = MediaTime::invalid();
    audioSeekTarget = audio.context ? time : MediaTime::invalid();
    return {};
  }
};

// The constructor, moves and destructor are defined here because they need State to be complete.
MovieReader::MovieReader(std::unique_ptr<State> state) : state_(std::move(state)) {}
MovieReader::MovieReader(MovieReader&&) noexcept = default;
MovieReader& MovieReader::operator=(MovieReader&&) noexcept = default;
MovieReader::~MovieReader() = default;

// Opens the file, then sets up each requested track with its decoder and description. Any failure
// returns early and frees what was built so far, because all of it is owned by `state`.
std::expected<MovieReader, MediaError> MovieReader::open(const std::filesystem::path& path, Options options) {
  auto opened = ffmpeg::openMovie(path);
  if (!opened) return std::unexpected(opened.error());
  auto state = std::make_unique<State>();
  state->options = options;
  state->format = std::move(*opened);
  AVFormatContext* format = state->format.get();
  // A file whose timeline starts late (a transport stream) is read from zero; priming before zero stays.
  if (format->start_time != AV_NOPTS_VALUE && format->start_time > 0)
    state->startOffset = MediaTime(format->start_time, AV_TIME_BASE);

  // The end comes from the stream's own duration, or else from the container's. If neither is
  // known, `end` is left as it was.
  auto rangeOf = [&](const AVStream* stream, MediaTime& start, MediaTime& end) {
    start = stream->start_time != AV_NOPTS_VALUE ? state->streamTime(stream->start_time, stream->time_base)
                                                 : MediaTime::zero();
    if (stream->duration != AV_NOPTS_VALUE) end = start + timeOf(stream->duration, stream->time_base);
    else if (format->duration != AV_NOPTS_VALUE) end = MediaTime(format->duration, AV_TIME_BASE);
  };

  if (options.readsVideo) {
    int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) return std::unexpected(MediaError::make(MediaError::Code::cannotOpen, "no video track"));
    const AVStream* stream = format->streams[index];
    // Width and height must be given together, so 640 by 0 is refused. 4:2:0 output also needs
    // both even: the OR of the two has its lowest bit set as soon as either is odd, as with 641 by
    // 480.
    if ((options.videoWidth > 0) != (options.videoHeight > 0) ||
        (isFourTwoZero(options.videoPixelFormat) && ((options.videoWidth | options.videoHeight) & 1)))
      return std::unexpected(MediaError::make(MediaError::Code::invalidState, "output size"));
    auto decoder = openDecoder(stream);
    if (!decoder) return std::unexpected(decoder.error());
    state->video.streamIndex = index;
    state->video.timeBase = stream->time_base;
    state->video.context = std::move(*decoder);
    VideoTrackInfo info;
    info.codecName = avcodec_get_name(stream->codecpar->codec_id);
    info.width = stream->codecpar->width;
    info.height = stream->codecpar->height;
    if (stream->avg_frame_rate.num > 0 && stream->avg_frame_rate.den > 0) {
      info.nominalFrameRate = av_q2d(stream->avg_frame_rate);
      // The frame duration is the inverted rate, kept as an exact fraction: 30000/1001 frames a
      // second gives 1001/30000 s.
      state->nominalFrameDuration = MediaTime(stream->avg_frame_rate.den, stream->avg_frame_rate.num);
    }
    rangeOf(stream, info.startTime, info.endTime);
    info.colorTags = ffmpeg::colorTagsOf(stream->codecpar);
    info.preferredTransform = displayTransformOf(stream);
    state->videoInfo = std::move(info);
  }

  if (options.readsAudio) {
    int index = -1;
    // audioTrackIndex counts audio streams only. In a file with video, audio, audio, index 1 picks
    // stream 2.
    for (unsigned i = 0, seen = 0; i < format->nb_streams; ++i) {
      if (format->streams[i]->codecpar->codec_type != AVMEDIA_TYPE_AUDIO) continue;
      if (static_cast<int>(seen++) == options.audioTrackIndex) {
        index = static_cast<int>(i);
        break;
      }
    }
    if (index < 0) return std::unexpected(MediaError::make(MediaError::Code::cannotOpen, "no audio track"));
    const AVStream* stream = format->streams[index];
    auto decoder = openDecoder(stream);
    if (!decoder) return std::unexpected(decoder.error());
    state->audio.streamIndex = index;
    state->audio.timeBase = stream->time_base;
    state->audio.context = std::move(*decoder);
    AudioTrackInfo info;
    info.codecName = avcodec_get_name(stream->codecpar->codec_id);
    info.sampleRate = stream->codecpar->sample_rate;
    info.channelCount = stream->codecpar->ch_layout.nb_channels;
    rangeOf(stream, info.startTime, info.endTime);
    if (const AVDictionaryEntry* handler = av_dict_get(stream->metadata, "handler_name", nullptr, 0))
      info.role = handler->value;
    // Zero or negative options keep the file's own rate and channel count. A requested rate is
    // rounded to whole hertz, as the resampler and the sample clock work with integers.
    state->audioFormat = AudioFormat{
        .sampleRate = options.audioSampleRate > 0 ? std::round(options.audioSampleRate) : info.sampleRate,
        .channelCount = options.audioChannelCount > 0 ? options.audioChannelCount : info.channelCount,
        .sampleFormat = options.audioSampleFormat,
        .isInterleaved = true};
    // The upper limit matters because nextAudioBuffer and configureResampler narrow the rate to a
    // 32-bit integer.
    if (!state->audioFormat.isValid() || state->audioFormat.sampleRate > INT32_MAX)
      return std::unexpected(MediaError::make(MediaError::Code::cannotOpen, "audio format"));
    state->audioInfo = std::move(info);
  }
  if (!options.readsVideo && !options.readsAudio)
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, "nothing to read"));
  return MovieReader(std::move(state));
}

std::expected<MovieReader, MediaError> MovieReader::open(const std::filesystem::path& path) {
  return open(path, Options{});
}

// Empty if the track was not requested in the options. Like the calls below, it needs a reader
// that has not been moved from.
const std::optional<MovieReader::VideoTrackInfo>& MovieReader::videoTrack() const { return state_->videoInfo; }
const std::optional<MovieReader::AudioTrackInfo>& MovieReader::audioTrack() const { return state_->audioInfo; }
const AudioFormat& MovieReader::audioFormat() const { return state_->audioFormat; }

std::expected<void, MediaError> MovieReader::seek(MediaTime time) { return state_->seek(time); }

std::expected<std::optional<MovieReader::VideoFrame>, MediaError> MovieReader::nextVideoFrame() {
  // The decoder context exists only if open was asked to read this track, so asking for a track
  // left out is an error and not an end of stream.
  if (!state_->video.context) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "no video"));
  return state_->nextVideoFrame();
}

std::expected<std::optional<AudioBuffer>, MediaError> MovieReader::nextAudioBuffer() {
  if (!state_->audio.context) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "no audio"));
  return state_->nextAudioBuffer();
}

}  // namespace qf

#pragma once
// Small pieces the FFmpeg-backed media classes share: owning handles and the translation of the
// file's colour tags into our tag texts. Internal to platform/media.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

namespace qf::ffmpeg {

struct InputCloser {
  void operator()(AVFormatContext* format) const { avformat_close_input(&format); }
};
struct CodecContextDeleter {
  void operator()(AVCodecContext* context) const { avcodec_free_context(&context); }
};
struct FrameDeleter {
  void operator()(AVFrame* frame) const { av_frame_free(&frame); }
};
struct PacketDeleter {
  void operator()(AVPacket* packet) const { av_packet_free(&packet); }
};
using InputPtr = std::unique_ptr<AVFormatContext, InputCloser>;
using CodecContextPtr = std::unique_ptr<AVCodecContext, CodecContextDeleter>;
using FramePtr = std::unique_ptr<AVFrame, FrameDeleter>;
using PacketPtr = std::unique_ptr<AVPacket, PacketDeleter>;

// Opens a movie and reads its stream information; cannotOpen (or the POSIX error) when it fails.
std::expected<InputPtr, MediaError> openMovie(const std::filesystem::path& path);
// A stream timestamp as a media time; invalid for AV_NOPTS_VALUE.
MediaTime timeOf(std::int64_t value, AVRational base);
// The stream's colour tags as the ColorTag texts (FFmpeg's own name for a value those do not
// cover); unspecified tags are absent.
ColorAttachments colorTagsOf(const AVCodecParameters* parameters);
AVPixelFormat avFormatOf(PixelFormat format);

}  // namespace qf::ffmpeg

/*
 * Opens movie files through FFmpeg and translates its timestamps, colour tags and pixel formats to
 * and from the program's own types. The functions share no state: openMovie hands its caller an
 * owning handle, and the others convert values passed to them. Failures to open become MediaError
 * values, while a missing timestamp or tag gives an invalid time or an absent tag.
 */
#include "platform/media/FfmpegSupport.h"

#include <optional>
#include <string>
#include <string_view>
#include <utility>

extern "C" {
#include <libavutil/pixdesc.h>
}

namespace qf::ffmpeg {
namespace {

template <typename T, std::size_t N>
std::optional<std::string> colorTag(T value, T unspecified, const std::pair<T, std::string_view> (&table)[N],
                                    const char* (*avName)(T)) {
  if (value == unspecified) return std::nullopt;
  for (const auto& [known, text] : table)
    if (known == value) return std::string(text);
  // A value outside the table keeps FFmpeg's name, so AVCOL_SPC_BT470BG comes out as "bt470bg".
  // The name is null for a value FFmpeg does not know, and a string must not be built from that.
  const char* name = avName(value);
  return name ? std::optional<std::string>(name) : std::nullopt;
}

}  // namespace

std::expected<InputPtr, MediaError> openMovie(const std::filesystem::path& path) {
  AVFormatContext* raw = nullptr;
  int status = avformat_open_input(&raw, path.c_str(), nullptr, nullptr);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::cannotOpen, "open"));
  // A failed open leaves nothing to close. From here the handle owns the context, so the error
  // return below closes the file too.
  InputPtr format(raw);
  status = avformat_find_stream_info(format.get(), nullptr);
  if (status < 0) return std::unexpected(MediaError::fromAv(status, MediaError::Code::cannotOpen, "stream info"));
  return format;
}

MediaTime timeOf(std::int64_t value, AVRational base) {
  if (value == AV_NOPTS_VALUE) return MediaTime::invalid();
  // With a base of 1001/30000, value 2 becomes 2/30000 times 1001, which is 2002/30000 s, with no
  // rounding through seconds.
  return MediaTime(value, base.den) * base.num;
}

ColorAttachments colorTagsOf(const AVCodecParameters* parameters) {
  static constexpr std::pair<AVColorPrimaries, std::string_view> primaries[] = {
      {AVCOL_PRI_SMPTE432, ColorTag::primariesP3D65},
      {AVCOL_PRI_BT709, ColorTag::primariesBT709},
      {AVCOL_PRI_BT2020, ColorTag::primariesBT2020}};
  static constexpr std::pair<AVColorTransferCharacteristic, std::string_view> transfers[] = {
      {AVCOL_TRC_IEC61966_2_1, ColorTag::transferSRGB},
      {AVCOL_TRC_BT709, ColorTag::transferBT709},
      {AVCOL_TRC_ARIB_STD_B67, ColorTag::transferHLG},
      {AVCOL_TRC_SMPTE2084, ColorTag::transferPQ}};
  static constexpr std::pair<AVColorSpace, std::string_view> matrices[] = {
      {AVCOL_SPC_BT709, ColorTag::matrixBT709},
      {AVCOL_SPC_SMPTE170M, ColorTag::matrixBT601},
      {AVCOL_SPC_BT2020_NCL, ColorTag::matrixBT2020}};
  ColorAttachments tags;
  tags.colorPrimaries = colorTag(parameters->color_primaries, AVCOL_PRI_UNSPECIFIED, primaries, av_color_primaries_name);
  tags.transferFunction = colorTag(parameters->color_trc, AVCOL_TRC_UNSPECIFIED, transfers, av_color_transfer_name);
  tags.yCbCrMatrix = colorTag(parameters->color_space, AVCOL_SPC_UNSPECIFIED, matrices, av_color_space_name);
  return tags;
}

AVPixelFormat avFormatOf(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra: return AV_PIX_FMT_BGRA;
    case PixelFormat::nv12:
    // Both ranges share one FFmpeg layout, so the result no longer tells full range from video
    // range; a caller that needs the range must carry it separately.
    case PixelFormat::nv12FullRange: return AV_PIX_FMT_NV12;
    case PixelFormat::i420: return AV_PIX_FMT_YUV420P;
  }
  return AV_PIX_FMT_NONE;
}

}  // namespace qf::ffmpeg

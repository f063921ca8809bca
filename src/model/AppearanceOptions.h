#pragma once
// The small enumerations of the canvas look that editor, project files and export share: the
// inspector's categories, the background kind, the watermark anchor and the canvas aspect ratio.
// Their texts (and the aspect option's integer) are what settings snapshots store.
#include "model/EnumText.h"

#include <optional>
#include <vector>

namespace qf {

enum class EffectCategory { videoSettings, layouts, zoomEffects, cursorEffects, keyboard, branding, camera, audio, privacyBlur, ai, segmentSettings };
enum class VideoBackgroundType { wallpaper, gradient, color };
enum class WatermarkPosition { topLeft, topCenter, topRight, centerLeft, center, centerRight, bottomLeft, bottomCenter, bottomRight };
// Stored as its integer raw value (1 to 8), not as text.
enum class AspectRatioOption { auto_ = 1, widescreen_16_9, square_1_1, vertical_9_16, classic_4_3, portrait_4_5, portrait_2_3, landscape_3_2 };

template <>
struct EnumText<EffectCategory> {
  using E = EffectCategory;
  static constexpr std::array cases{
      std::pair{E::videoSettings, std::string_view("Video Settings")}, std::pair{E::layouts, std::string_view("Layouts")},
      std::pair{E::zoomEffects, std::string_view("Zoom & Pan")},       std::pair{E::cursorEffects, std::string_view("Cursor Settings")},
      std::pair{E::keyboard, std::string_view("Keyboard")},            std::pair{E::branding, std::string_view("Branding & Overlays")},
      std::pair{E::camera, std::string_view("Camera")},                std::pair{E::audio, std::string_view("Audio")},
      std::pair{E::privacyBlur, std::string_view("Privacy & Blur")},   std::pair{E::ai, std::string_view("AI")},
      std::pair{E::segmentSettings, std::string_view("Segment")},
  };
};
template <>
struct EnumText<VideoBackgroundType> {
  using E = VideoBackgroundType;
  static constexpr std::array cases{std::pair{E::wallpaper, std::string_view("Wallpaper")}, std::pair{E::gradient, std::string_view("Gradient")},
                                    std::pair{E::color, std::string_view("Color")}};
};
template <>
struct EnumText<WatermarkPosition> {
  using E = WatermarkPosition;
  static constexpr std::array cases{
      std::pair{E::topLeft, std::string_view("Top Left")},         std::pair{E::topCenter, std::string_view("Top Center")},
      std::pair{E::topRight, std::string_view("Top Right")},       std::pair{E::centerLeft, std::string_view("Center Left")},
      std::pair{E::center, std::string_view("Center")},            std::pair{E::centerRight, std::string_view("Center Right")},
      std::pair{E::bottomLeft, std::string_view("Bottom Left")},   std::pair{E::bottomCenter, std::string_view("Bottom Center")},
      std::pair{E::bottomRight, std::string_view("Bottom Right")},
  };
};

std::string_view iconName(EffectCategory category);
// Every category but the segment settings, which the sidebar does not offer.
std::vector<EffectCategory> sidebarCategories();

inline std::string_view displayName(VideoBackgroundType type) { return toString(type); }
std::string_view iconName(VideoBackgroundType type);

std::optional<AspectRatioOption> aspectRatioOptionFromRawValue(std::int64_t rawValue);
inline int rawValue(AspectRatioOption option) { return static_cast<int>(option); }
std::vector<AspectRatioOption> allAspectRatioOptions();
std::string_view displayName(AspectRatioOption option);
std::string_view ratioLabel(AspectRatioOption option);
std::string_view descriptionText(AspectRatioOption option);
std::optional<double> ratio(AspectRatioOption option);  // none for `auto_`

}  // namespace qf

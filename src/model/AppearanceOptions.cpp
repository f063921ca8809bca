/*
 * Maps the appearance enumerations to their icons, names, descriptions and ratios, and lists the
 * choices to offer. The aspect ratio functions share one table, texts(), from which each picks a
 * member. Icon names and texts are string literals, so the returned views stay valid after the
 * call.
 */
#include "model/AppearanceOptions.h"

namespace qf {

std::string_view iconName(EffectCategory category) {
  using E = EffectCategory;
  switch (category) {
    case E::videoSettings: return "film";
    case E::layouts: return "rectangle.3.group";
    case E::zoomEffects: return "viewfinder";
    case E::cursorEffects: return "cursorarrow.and.square.on.square.dashed";
    case E::keyboard: return "keyboard";
    case E::branding: return "photo.on.rectangle.angled";
    case E::camera: return "camera.fill";
    case E::audio: return "speaker.wave.2.fill";
    case E::privacyBlur: return "eye.slash";
    case E::ai: return "sparkles";
    case E::segmentSettings: return "scissors";
  }
  // Reached only by a value outside the enumeration; with no default branch above, compilers can
  // warn about an unhandled category.
  return {};
}

std::vector<EffectCategory> sidebarCategories() {
  std::vector<EffectCategory> result;
  // Keeps the order of the EnumText table, so reordering that table reorders the sidebar.
  for (auto category : allCases<EffectCategory>())
    if (category != EffectCategory::segmentSettings) result.push_back(category);
  return result;
}

std::string_view iconName(VideoBackgroundType type) {
  switch (type) {
    case VideoBackgroundType::wallpaper: return "photo.on.rectangle.angled";
    case VideoBackgroundType::gradient: return "slider.horizontal.below.rectangle";
    case VideoBackgroundType::color: return "paintpalette";
  }
  return {};
}

std::optional<AspectRatioOption> aspectRatioOptionFromRawValue(std::int64_t rawValue) {
  // Checked before the cast, so 0 and 9 give no option. A ninth option needs this limit and the
  // loop in allAspectRatioOptions raised together.
  if (rawValue < 1 || rawValue > 8) return std::nullopt;
  return static_cast<AspectRatioOption>(rawValue);
}

std::vector<AspectRatioOption> allAspectRatioOptions() {
  std::vector<AspectRatioOption> result;
  for (int raw = 1; raw <= 8; ++raw) result.push_back(static_cast<AspectRatioOption>(raw));
  return result;
}

namespace {

// The ratio is width over height, and is empty when the canvas follows the video.
struct AspectTexts {
  std::string_view name, label, description;
  std::optional<double> ratio;
};

AspectTexts texts(AspectRatioOption option) {
  using E = AspectRatioOption;
  switch (option) {
    case E::auto_: return {"Auto", "", "Uses the video's original aspect ratio (default)", std::nullopt};
    // Both operands are floating point; the integer division 16 / 9 would give 1.
    case E::widescreen_16_9: return {"Widescreen", "(16:9)", "Ideal for screen recordings, tutorials and YouTube uploads", 16.0 / 9.0};
    case E::square_1_1: return {"Square", "(1:1)", "Optimized for Instagram feed grid and cross-platform social sharing", 1.0};
    case E::vertical_9_16: return {"Vertical", "(9:16)", "Perfect for Instagram Stories, Reels and TikTok", 9.0 / 16.0};
    case E::classic_4_3: return {"Classic", "(4:3)", "Suited for legacy content and standard presentations", 4.0 / 3.0};
    case E::portrait_4_5: return {"Portrait", "(4:5)", "Great for mobile feeds on Instagram & Facebook", 4.0 / 5.0};
    case E::portrait_2_3: return {"Portrait 2:3", "(2:3)", "Portrait canvas with a little more width", 2.0 / 3.0};
    case E::landscape_3_2: return {"Landscape 3:2", "(3:2)", "Landscape canvas with a little more height", 3.0 / 2.0};
  }
  return {};
}

}  // namespace

// Returning a view from the temporary record is sound because it points at a literal, not into the
// record.
std::string_view displayName(AspectRatioOption option) { return texts(option).name; }
std::string_view ratioLabel(AspectRatioOption option) { return texts(option).label; }
std::string_view descriptionText(AspectRatioOption option) { return texts(option).description; }
std::optional<double> ratio(AspectRatioOption option) { return texts(option).ratio; }

}  // namespace qf

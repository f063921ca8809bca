/*
 * Picks the pointer image and hotspot for a set of cursor settings, or nothing when no pointer can
 * be drawn. resolve turns unsupported settings away first, then asks the cursor pack or the source
 * that belongs to the style. Where it reports an empty result, the outcome text separates expected
 * cases from artwork that is unavailable, and a report goes out once per style and outcome while
 * the process runs.
 */
#include "looks/CursorImage.h"
#include "looks/CursorPackArtwork.h"
#include "looks/CursorStyles.h"
#include "looks/CustomCursorImport.h"
#include "model/CursorClickEffectsSettings.h"
#include "platform/system/Log.h"

#include <mutex>
#include <set>

namespace qf {
namespace {

// Hotspots are fractions of the image size, so this is the middle whatever the bitmap measures.
constexpr Point centre{0.5, 0.5};

}  // namespace

// The order decides when several reasons apply: a hidden cursor with an unknown pack variant is
// reported as hidden, not as forward compatible.
std::string ResolvedCursorAppearance::previewDecisionOutcome(const CursorClickEffectsSettings& settings) {
  if (settings.cursorStyle == CursorStyle::hidden) return "expected-hidden";
  if (settings.cursorStyle == CursorStyle::custom && !settings.customCursorAsset) return "expected-missing-custom-image";
  if (settings.unsupportedCursorStyleRawValue || settings.unsupportedPackVariantRawValue || settings.unsupportedTouchDotLookRawValue)
    return "expected-forward-compatible";
  return "unavailable-preview";
}

void ResolvedCursorAppearance::reportPreviewDecision(CursorStyle style, const std::string& outcome) {
  static std::mutex lock;
  static std::set<std::string> reported;
  const std::string styleName(toString(style));
  {
    // The lock covers only the shared set. Logging and the telemetry callbacks run after it is
    // released, so a slow callback does not hold up other threads here.
    std::lock_guard guard(lock);
    // insert reports false for a pair already in the set, which drops repeats when the same
    // settings are resolved again and again.
    if (!reported.insert(styleName + ":" + outcome).second) return;
  }
  static const Logger log("com.quillframe", "CursorArtwork");
  log.info("[CURSOR_PREVIEW_ARTWORK_DECISION]", {{"style", styleName}, {"outcome", outcome}});
  const auto& telemetry = LooksTelemetry::shared();
  std::map<std::string, std::string> properties{{"style", styleName}, {"outcome", outcome}};
  if (telemetry.captureEvent) telemetry.captureEvent("cursor_preview_artwork_decision", properties);
  if (telemetry.addBreadcrumb) telemetry.addBreadcrumb("cursor_preview", "artwork_decision", properties);
  // Only unavailable artwork counts as an error; the expected outcomes stop at the log, event and
  // breadcrumb.
  if (outcome == "unavailable-preview" && telemetry.captureError)
    telemetry.captureError(CursorArtworkResourceError{"none", styleName, "preview", outcome});
}

Point ResolvedCursorAppearance::hotspotFor(CursorStyle style, InferredCursorType cursorType) {
  if (style == CursorStyle::system) return hotspotUnitPoint(cursorType);
  if (isPackStyle(style)) {
    // No variant is passed in, so the dark artwork supplies the hotspot for the pack. A shape it
    // lacks falls through to the centre.
    if (auto found = CursorPackArtwork::appearance(style, CursorPackVariant::dark, cursorType)) return found->hotspot;
  }
  return centre;
}

std::optional<ResolvedCursorAppearance> ResolvedCursorAppearance::resolve(const CursorClickEffectsSettings& settings,
                                                                          InferredCursorType cursorType, const SystemImage& systemImage) {
  const CursorStyle style = settings.cursorStyle;
  if (!settings.isSupported()) {
    reportPreviewDecision(style, previewDecisionOutcome(settings));
    return std::nullopt;
  }
  auto unavailable = [&] {
    reportPreviewDecision(style, "unavailable-preview");
    return std::nullopt;
  };
  // Packs return before the switch, and the hotspot comes with the artwork of the variant in
  // effect.
  if (isPackStyle(style)) return CursorPackArtwork::appearance(style, settings.effectivePackVariant(), cursorType);
  switch (style) {
    case CursorStyle::system: {
      // The callback may be empty as well as return nothing; both end as unavailable.
      auto image = systemImage ? systemImage() : std::nullopt;
      if (!image) return unavailable();
      return ResolvedCursorAppearance{*image, hotspotFor(style, cursorType)};
    }
    case CursorStyle::touchDot: {
      const auto& table = touchDotImages();
      auto found = table.find(settings.touchDotLook);
      if (found == table.end()) return unavailable();
      return ResolvedCursorAppearance{found->second, centre};
    }
    case CursorStyle::laser: {
      const auto& dot = laserDotImage();
      if (dot.bitmap.isNull()) return unavailable();
      return ResolvedCursorAppearance{dot, centre};
    }
    case CursorStyle::custom: {
      if (!settings.customCursorAsset) {
        reportPreviewDecision(style, "expected-missing-custom-image");
        return std::nullopt;
      }
      auto image = CustomCursorImport::preparedImage(*settings.customCursorAsset);
      if (!image) return std::nullopt;
      // The user's image carries its own hotspot, so the centre is not assumed here.
      return ResolvedCursorAppearance{*image, {settings.customCursorAsset->hotspotX, settings.customCursorAsset->hotspotY}};
    }
    // Reached by the hidden style, since the pack styles have already returned.
    default:
      reportPreviewDecision(style, "expected-hidden");
      return std::nullopt;
  }
}

}  // namespace qf

#pragma once
// What each cursor style shows: its picker texts, the pack it draws from per variant, the seasonal
// styles of this build, the styles the picker lists, and the drawn touch-dot images.
#include "looks/CursorImage.h"
#include "model/CursorStyle.h"

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qf {

std::string_view displayName(CursorStyle style);
std::string_view detailText(CursorStyle style);
bool usesPixelArtScaling(CursorStyle style);
bool isPackStyle(CursorStyle style);

namespace CursorPackArtwork {
// The pack folder a style draws from for a variant; none for styles without packs.
std::optional<std::string> packIdentifier(CursorStyle style, CursorPackVariant variant);
// The artwork a pack style shows for a pointer kind (unknown uses the arrow).
std::optional<ResolvedCursorAppearance> appearance(CursorStyle style, CursorPackVariant variant, InferredCursorType cursorType);
}  // namespace CursorPackArtwork

// The seasonal styles a build setting enables: an array of style names, of which only the seasonal
// styles count; anything else enables nothing.
std::set<CursorStyle> seasonalStyles(const std::optional<Json>& setting);
// This build's setting.
std::set<CursorStyle> seasonalStyles();
std::vector<CursorStyle> pickerStyles(CursorStyle current, const std::set<CursorStyle>& seasonal);

// The touch-dot images, drawn once per process.
const std::map<TouchDotLook, PreparedCursorImage>& touchDotImages();

}  // namespace qf

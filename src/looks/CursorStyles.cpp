/*
 * Maps a cursor style to its picker texts, its scaling choice and the artwork pack it draws from,
 * decides which styles the picker offers, and draws the touch-dot images. packIdentifier is the
 * single place that ties a style and variant to a pack; isPackStyle and appearance both ask it, so
 * a change there reaches both. JSON settings become a set of styles in seasonalStyles, and
 * pickerStyles takes such a set as an argument. The only state is two function-local statics, the
 * build setting and the touch-dot table, each built on first use.
 */
#include "looks/CursorStyles.h"

#include "looks/CursorPackArtwork.h"
#include "platform/system/Log.h"

#include <QPainter>
#include <QPainterPath>

namespace qf {

std::string_view displayName(CursorStyle style) {
  switch (style) {
    case CursorStyle::system: return "System";
    case CursorStyle::pixelClassic: return "Pixel";
    case CursorStyle::jackOLantern: return "Jack-o'-lantern";
    case CursorStyle::peppermint: return "Peppermint";
    case CursorStyle::breeze: return "Breeze";
    case CursorStyle::windows: return "Windows";
    case CursorStyle::modern: return "Rounded";
    case CursorStyle::outline: return "Bold";
    case CursorStyle::retro: return "Classic \u201995";
    case CursorStyle::touchDot: return "Touch Dot";
    case CursorStyle::laser: return "Laser";
    case CursorStyle::custom: return "Custom";
    case CursorStyle::hidden: return "Hidden";
  }
  // Reached only for a value outside the listed cases. Leaving out a default label lets the
  // compiler warn when a new style has no text here.
  return {};
}

std::string_view detailText(CursorStyle style) {
  switch (style) {
    case CursorStyle::system: return "Use the pointer shapes recorded from the screen.";
    case CursorStyle::pixelClassic: return "Tobrin pixel cursors in light and dark.";
    case CursorStyle::jackOLantern: return "Jack-O-Cursors by Velmaris.";
    case CursorStyle::peppermint: return "Pepperminty cursors by quenzel.";
    case CursorStyle::breeze: return "Orvane Breeze cursor pack.";
    case CursorStyle::windows: return "Windows-style cursor pack.";
    case CursorStyle::modern: return "Sorela Modern cursor pack.";
    case CursorStyle::outline: return "Pallow Outline cursor pack.";
    case CursorStyle::retro: return "Tarrick95 cursor pack.";
    case CursorStyle::touchDot: return "Replace the pointer with a touch dot.";
    case CursorStyle::laser: return "A centered laser dot for presentations.";
    case CursorStyle::custom: return "Use a saved PNG cursor with an adjustable pointing tip.";
    case CursorStyle::hidden: return "Hide the pointer while keeping enabled click ripples.";
  }
  return {};
}

bool usesPixelArtScaling(CursorStyle style) {
  return style == CursorStyle::pixelClassic || style == CursorStyle::jackOLantern || style == CursorStyle::peppermint ||
         style == CursorStyle::retro;
}

// Whether a pack exists depends on the style alone, so asking with any one variant gives the
// answer for them all.
bool isPackStyle(CursorStyle style) { return CursorPackArtwork::packIdentifier(style, CursorPackVariant::dark).has_value(); }

namespace CursorPackArtwork {

// The variant selects a pack only where the style has several; jackOLantern, peppermint and
// outline ignore it. A two-pack style must still answer for amber: pixelClassic, windows and retro
// test for dark, so amber gets their light pack, while breeze tests for light, so amber gets
// breezeDark.
std::optional<std::string> packIdentifier(CursorStyle style, CursorPackVariant variant) {
  const bool dark = variant == CursorPackVariant::dark;
  switch (style) {
    case CursorStyle::pixelClassic: return dark ? "pixelClassicDark" : "pixelClassicLight";
    case CursorStyle::jackOLantern: return "halloweenJackO";
    case CursorStyle::peppermint: return "christmasPeppermint";
    case CursorStyle::breeze: return variant == CursorPackVariant::light ? "breezeLight" : "breezeDark";
    case CursorStyle::windows: return dark ? "windowsDark" : "windowsLight";
    case CursorStyle::modern:
      return variant == CursorPackVariant::dark ? "sorelaClassic" : variant == CursorPackVariant::light ? "sorelaIce" : "sorelaAmber";
    case CursorStyle::outline: return "pallowOutline";
    case CursorStyle::retro: return dark ? "tarrickBlack" : "tarrickWhite";
    // Styles without a pack end here. A new pack style that is not given its own case also lands
    // here without a compiler warning and is then treated as having no pack.
    default: return std::nullopt;
  }
}

std::optional<ResolvedCursorAppearance> appearance(CursorStyle style, CursorPackVariant variant, InferredCursorType cursorType) {
  auto pack = packIdentifier(style, variant);
  if (!pack) return std::nullopt;
  return entry(*pack, cursorType);
}

}  // namespace CursorPackArtwork

std::set<CursorStyle> seasonalStyles(const std::optional<Json>& setting) {
  std::set<CursorStyle> result;
  if (!setting || !setting->is_array()) return result;
  // One item that is not a string discards the whole setting, not just that item. This pass must
  // come first, because get<std::string>() in the next loop throws on other JSON types.
  for (const auto& item : *setting)
    if (!item.is_string()) return {};
  // An unknown name yields an empty optional, which equals neither style, so it is skipped and
  // never dereferenced. For example, "peppermint", "retro" and "nothing" leave just peppermint.
  for (const auto& item : *setting)
    if (auto style = fromString<CursorStyle>(item.get<std::string>()); style == CursorStyle::jackOLantern || style == CursorStyle::peppermint)
      result.insert(*style);
  return result;
}

std::set<CursorStyle> seasonalStyles() {
  // The build's "CursorSeasonalStyles" setting: no seasonal style is on in this build.
  static const Json setting = Json::array();
  return seasonalStyles(setting);
}

// Nine styles are listed in picker order, then the seasonal ones. A seasonal style that is
// switched off is still appended when it is the current one, so the selection stays visible:
// jackOLantern with an empty set gives ten entries. custom and hidden are not added, even when
// current.
std::vector<CursorStyle> pickerStyles(CursorStyle current, const std::set<CursorStyle>& seasonal) {
  std::vector<CursorStyle> styles{CursorStyle::system,  CursorStyle::windows,      CursorStyle::modern,
                                  CursorStyle::retro,   CursorStyle::outline,      CursorStyle::pixelClassic,
                                  CursorStyle::breeze,  CursorStyle::touchDot,     CursorStyle::laser};
  for (auto style : {CursorStyle::jackOLantern, CursorStyle::peppermint})
    if (seasonal.contains(style) || current == style) styles.push_back(style);
  return styles;
}

const std::map<TouchDotLook, PreparedCursorImage>& touchDotImages() {
  // The lambda runs once, when the static is initialised, and C++ makes concurrent first callers
  // wait for it. Later calls return a reference to the same table.
  static const std::map<TouchDotLook, PreparedCursorImage> table = [] {
    std::map<TouchDotLook, PreparedCursorImage> images;
    const Logger log("com.quillframe", "CursorArtwork");
    auto rgba = [](double r, double g, double b, double a) {
      return QColor::fromRgbF(static_cast<float>(r), static_cast<float>(g), static_cast<float>(b), static_cast<float>(a));
    };
    struct Ring {
      QColor color;
      double width;
      QRectF rect;
    };
    // Shapes are given in a 36 by 36 unit space. This circle has its centre at 18 and radius 17,
    // leaving one unit of margin for the outline.
    const QRectF fillCircle(1, 1, 34, 34);
    const QColor darkRing = rgba(0.1, 0.1, 0.1, 1);
    // A stroke is centred on its ellipse, so half its width falls outside. The highContrast ring,
    // 2 wide at radius 17, covers 16 to 18 and just reaches the edge of the canvas. Halo strokes
    // the same ellipse twice: the dark ring covers 14.5 to 17.5 and the light one, drawn later,
    // 15.25 to 16.75, which leaves a dark rim on both sides.
    const std::vector<std::tuple<TouchDotLook, QColor, std::vector<Ring>>> designs{
        {TouchDotLook::halo, rgba(1, 1, 1, 0.2), {{rgba(0, 0, 0, 0.55), 3, QRectF(2, 2, 32, 32)}, {rgba(1, 1, 1, 0.95), 1.5, QRectF(2, 2, 32, 32)}}},
        {TouchDotLook::amber, rgba(1.0, 0.69, 0.16, 0.95), {{darkRing, 1, fillCircle}}},
        {TouchDotLook::white, rgba(1, 1, 1, 0.95), {{darkRing, 1, fillCircle}}},
        {TouchDotLook::blue, rgba(0.2, 0.55, 1.0, 0.95), {{darkRing, 1, fillCircle}}},
        {TouchDotLook::highContrast, rgba(0, 0, 0, 1), {{rgba(1, 1, 1, 1), 2, fillCircle}}},
    };
    for (const auto& [look, fill, rings] : designs) {
      QImage bitmap(512, 512, QImage::Format_RGBA8888_Premultiplied);
      // A bitmap that could not be allocated is logged and its look left out of the table, so a
      // lookup can come up empty for that look.
      if (bitmap.isNull()) {
        log.error("[CURSOR_STYLE_ARTWORK]", {{"failed_to_create_dot_context_for", toString(look)}});
        continue;
      }
      // QImage memory starts uninitialised, so it is cleared before anything is blended onto it.
      bitmap.fill(Qt::transparent);
      QPainter painter(&bitmap);
      painter.setRenderHint(QPainter::Antialiasing);
      // Maps the 36-unit space onto 512 pixels, about 14.2 pixels per unit. Pen widths scale too,
      // so a 3-unit ring is about 43 pixels wide.
      painter.scale(512.0 / 36.0, 512.0 / 36.0);
      painter.setPen(Qt::NoPen);
      painter.setBrush(fill);
      painter.drawEllipse(fillCircle);
      // Without this the rings would be filled again with the brush and paint over the dot.
      painter.setBrush(Qt::NoBrush);
      for (const auto& ring : rings) {
        painter.setPen(QPen(ring.color, ring.width));
        painter.drawEllipse(ring.rect);
      }
      // Painting ends before the bitmap is copied into the table, so the painter no longer holds
      // the image.
      painter.end();
      images[look] = PreparedCursorImage{bitmap, {36, 36}, false};
    }
    return images;
  }();
  return table;
}

}  // namespace qf

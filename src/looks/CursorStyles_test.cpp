/*
 * Tests the cursor style tables, the touch-dot images, the custom PNG import and the resolving of
 * settings into an appearance. The import tests build their PNG bytes in memory with png and
 * animated, so they need no image files. The resolving test writes the built-in packs to a
 * temporary folder, points the shared artwork lookup at it and hooks the shared telemetry, then
 * puts both back at the end. Its steps depend on their order, because the expected events are
 * compared as one ordered list.
 */
#include "looks/CursorPackArtwork.h"
#include "looks/CursorPackPainter.h"
#include "looks/CursorStyles.h"
#include "looks/CustomCursorImport.h"
#include "model/CursorClickEffectsSettings.h"
#include "support/TempDir.h"

#include <QBuffer>
#include <QImage>

#include <gtest/gtest.h>

namespace qf {
namespace {

// Encodes a uniformly coloured, partly transparent image of the given size, so a test can choose
// the dimensions that the import reads from the header.
std::vector<unsigned char> png(int width, int height) {
  QImage image(width, height, QImage::Format_ARGB32);
  image.fill(QColor(10, 20, 30, 200));
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return {bytes.begin(), bytes.end()};
}

// Inserts an animation control chunk declaring `frames` frames after the header (CRC is not checked
// by the import, which refuses the file from the chunk alone).
std::vector<unsigned char> animated(std::vector<unsigned char> data, std::uint32_t frames) {
  // Laid out as a PNG chunk of 20 bytes: a body length of 8, the type, the frame count in
  // big-endian order, a zero play count and a zero CRC.
  std::vector<unsigned char> chunk{0, 0, 0, 8, 'a', 'c', 'T', 'L',
                                   static_cast<unsigned char>(frames >> 24), static_cast<unsigned char>(frames >> 16),
                                   static_cast<unsigned char>(frames >> 8), static_cast<unsigned char>(frames), 0, 0, 0, 0, 0, 0, 0, 0};
  // Offset 33 is just past the 8-byte signature and the 25-byte header chunk (length 4, type 4,
  // body 13, CRC 4). The import demands the header first, so an earlier position would make it
  // refuse the file for another reason.
  data.insert(data.begin() + 8 + 25, chunk.begin(), chunk.end());
  return data;
}

TEST(CursorStyles, NamesPacksAndPickerList) {
  EXPECT_EQ(displayName(CursorStyle::retro), "Classic \u201995");
  EXPECT_EQ(displayName(CursorStyle::jackOLantern), "Jack-o'-lantern");
  EXPECT_EQ(detailText(CursorStyle::hidden), "Hide the pointer while keeping enabled click ripples.");
  // The recorded pointer is this system's own.
  EXPECT_EQ(displayName(CursorStyle::system), "System");
  EXPECT_EQ(detailText(CursorStyle::system), "Use the pointer shapes recorded from the screen.");
  // The picker text is not the name that is parsed: "Custom" is refused, while lower-case names
  // such as "peppermint" are accepted below.
  EXPECT_FALSE(fromString<CursorStyle>("Custom"));
  EXPECT_TRUE(usesPixelArtScaling(CursorStyle::retro));
  EXPECT_FALSE(usesPixelArtScaling(CursorStyle::breeze));
  // Amber falls back differently by style: windows goes to its light pack, breeze to its dark one,
  // and modern has an amber pack of its own.
  EXPECT_EQ(CursorPackArtwork::packIdentifier(CursorStyle::windows, CursorPackVariant::amber), "windowsLight");
  EXPECT_EQ(CursorPackArtwork::packIdentifier(CursorStyle::breeze, CursorPackVariant::amber), "breezeDark");
  EXPECT_EQ(CursorPackArtwork::packIdentifier(CursorStyle::modern, CursorPackVariant::amber), "sorelaAmber");
  EXPECT_FALSE(CursorPackArtwork::packIdentifier(CursorStyle::laser, CursorPackVariant::dark));
  // Every pack a style can name is one we draw.
  const auto& builtIn = CursorPackPainter::builtInPackIdentifiers();
  // Walks all pairs of style and variant, so a pack identifier added to the styles without a
  // matching painter entry fails here and prints its name.
  for (auto style : allCases<CursorStyle>())
    for (auto variant : allCases<CursorPackVariant>())
      if (auto id = CursorPackArtwork::packIdentifier(style, variant))
        EXPECT_NE(std::find(builtIn.begin(), builtIn.end(), *id), builtIn.end()) << *id;

  // retro is a known style but not seasonal, and "nothing" is not a style, so both drop out
  // without spoiling the valid entry.
  EXPECT_EQ(seasonalStyles(Json::array({"peppermint", "retro", "nothing"})), std::set{CursorStyle::peppermint});
  EXPECT_TRUE(seasonalStyles(Json("peppermint")).empty());
  auto picker = pickerStyles(CursorStyle::jackOLantern, {});
  // Nine fixed styles plus the current seasonal one, which is listed although the seasonal set is
  // empty.
  ASSERT_EQ(picker.size(), 10u);
  EXPECT_EQ(picker.front(), CursorStyle::system);
  EXPECT_EQ(picker.back(), CursorStyle::jackOLantern);
  EXPECT_EQ(pickerStyles(CursorStyle::system, {CursorStyle::peppermint}).back(), CursorStyle::peppermint);
}

TEST(CursorStyles, TouchDotsAreDrawnForEveryLook) {
  const auto& dots = touchDotImages();
  ASSERT_EQ(dots.size(), 5u);
  for (const auto& [look, image] : dots) {
    EXPECT_EQ(image.bitmap.size(), QSize(512, 512));
    EXPECT_EQ(image.size, (Size{36, 36}));
  }
  // The centre pixel lies well inside the fill and away from the ring, so it shows the plain fill
  // colour. That fill is opaque, so premultiplied storage does not alter it.
  EXPECT_EQ(dots.at(TouchDotLook::highContrast).bitmap.pixelColor(256, 256), QColor(0, 0, 0, 255));
  // Equal addresses show that a second call returns the same table instead of drawing it again.
  EXPECT_EQ(&dots, &touchDotImages());
}

TEST(CustomCursorImport, ChecksInOrder) {
  using Case = CustomCursorImportError::Case;
  // Gives the refusal kind, or nothing when the import succeeds. The default hotspot is valid, so
  // cases that leave it out test only the data.
  auto fail = [](std::vector<unsigned char> data, double x = 0.5, double y = 0.5) {
    auto made = CustomCursorImport::make(std::move(data), "Pointer", x, y);
    return made ? std::optional<Case>() : std::optional(made.error().kind);
  };
  // One byte over 2 MiB (2,097,152). The zeros are not a PNG either, so getting tooLarge proves
  // that the byte count is checked first.
  EXPECT_EQ(fail(std::vector<unsigned char>(2'097'153, 0)), Case::tooLarge);
  // These two bytes are not a PNG, so getting invalidHotspot shows that the hotspot is checked
  // before the data is parsed.
  EXPECT_EQ(fail({'n', 'o'}, 1.0001, 0.5), Case::invalidHotspot);
  EXPECT_EQ(fail({'n', 'o'}, -0.1, 0.5), Case::invalidHotspot);
  // NaN compares false with both 0 and 1, so range tests alone would let it through.
  EXPECT_EQ(fail({'n', 'o'}, std::nan(""), 0.5), Case::invalidHotspot);
  EXPECT_EQ(fail({'n', 'o'}), Case::invalidPNG);
  EXPECT_EQ(fail(animated(png(8, 8), 3)), Case::invalidPNG);
  // Only the width is over the limit, by one pixel; a single side is enough for a refusal.
  EXPECT_EQ(fail(png(1025, 10)), Case::tooLarge);
  EXPECT_EQ(CustomCursorImportError{Case::invalidPNG}.errorDescription(), "This file is not a valid single-image PNG.");
  EXPECT_EQ(CustomCursorImportError{Case::tooLarge}.errorDescription(),
            "Choose a PNG under 2 MB and no larger than 1024 \u00d7 1024 pixels.");

  // Takes the limits themselves: the largest side, and hotspot values of exactly 0 and 1.
  auto full = CustomCursorImport::make(png(1024, 1024), "Big", 0, 1);
  ASSERT_TRUE(full);
  EXPECT_EQ(full->preparedImage.size, (Size{36, 36}));
  // The longer side becomes 36 and the other keeps the proportion: 36 / 100 * 50 = 18. The
  // 130-character name is cut to 120.
  auto wide = CustomCursorImport::make(png(100, 50), std::string(130, 'n'), 0.1, 0.2);
  ASSERT_TRUE(wide);
  EXPECT_EQ(wide->preparedImage.size, (Size{36, 18}));
  EXPECT_EQ(wide->asset.name.size(), 120u);
  auto padded = png(10, 10);
  padded.resize(2'097'152, 0);  // trailing bytes after the image end are tolerated
  EXPECT_TRUE(CustomCursorImport::make(padded, "Exact", 0.5, 0.5));
}

TEST(ResolvedCursorAppearance, ResolvesEveryStyleAndReportsOnce) {
  test::TempDir dir;
  // The packs must be on disk before the lookup is pointed at their folder, since the modern style
  // further down draws from them.
  ASSERT_TRUE(CursorPackPainter::writeBuiltInPacks(dir.path()));
  CursorPackArtwork::setResourceFolder(dir.path());
  std::vector<std::string> events;
  std::vector<CursorArtworkResourceError> errors;
  // Each event is flattened to "name style outcome" so that the whole sequence can be compared as
  // strings at the end.
  LooksTelemetry::shared().captureEvent = [&](const std::string& e, const auto& p) {
    events.push_back(e + " " + p.at("style") + " " + p.at("outcome"));
  };
  LooksTelemetry::shared().captureError = [&](const CursorArtworkResourceError& e) { errors.push_back(e); };
  auto noSystemImage = [] { return std::optional<PreparedCursorImage>(); };

  CursorClickEffectsSettings settings;
  settings.cursorStyle = CursorStyle::hidden;
  // Resolves the same hidden style three times, as successive frames would; the list below expects
  // a single event for it.
  for (int frame = 0; frame < 3; ++frame) EXPECT_FALSE(ResolvedCursorAppearance::resolve(settings, InferredCursorType::arrow, noSystemImage));
  settings.cursorStyle = CursorStyle::custom;
  EXPECT_FALSE(ResolvedCursorAppearance::resolve(settings, InferredCursorType::arrow, noSystemImage));
  settings.customCursorAsset = CustomCursorImport::make(png(16, 16), "Mine", 0.1, 0.2)->asset;
  // The hotspot comes from the asset, so asking for an iBeam does not change it.
  auto custom = ResolvedCursorAppearance::resolve(settings, InferredCursorType::iBeam, noSystemImage);
  ASSERT_TRUE(custom);
  EXPECT_EQ(custom->hotspot, (Point{0.1, 0.2}));

  settings.cursorStyle = CursorStyle::system;
  EXPECT_FALSE(ResolvedCursorAppearance::resolve(settings, InferredCursorType::arrow, noSystemImage));
  // The style is still system here, but the unsupported raw value leads to a different outcome in
  // the event list.
  settings.unsupportedCursorStyleRawValue = "sparkles";
  EXPECT_FALSE(ResolvedCursorAppearance::resolve(settings, InferredCursorType::arrow, noSystemImage));
  settings.unsupportedCursorStyleRawValue.reset();

  // Both dots point from their centre whatever the pointer kind, and they resolve although no
  // system image is available.
  for (auto style : {CursorStyle::touchDot, CursorStyle::laser}) {
    settings.cursorStyle = style;
    auto dot = ResolvedCursorAppearance::resolve(settings, InferredCursorType::iBeam, noSystemImage);
    ASSERT_TRUE(dot);
    EXPECT_EQ(dot->hotspot, (Point{0.5, 0.5}));
  }
  settings.cursorStyle = CursorStyle::modern;
  settings.packVariant = CursorPackVariant::amber;
  auto amber = ResolvedCursorAppearance::resolve(settings, InferredCursorType::unknown, noSystemImage);
  ASSERT_TRUE(amber);
  auto darkArrow = CursorPackArtwork::appearance(CursorStyle::modern, CursorPackVariant::dark, InferredCursorType::arrow);
  // QImage cache keys differ for images that do not share pixel data, so the amber result is not
  // simply the dark arrow.
  EXPECT_NE(amber->image.bitmap.cacheKey(), darkArrow->image.bitmap.cacheKey());
  EXPECT_EQ(ResolvedCursorAppearance::hotspotFor(CursorStyle::modern, InferredCursorType::arrow), darkArrow->hotspot);

  // Ten resolve calls lead to four events: repeats of hidden are merged, and the calls that found
  // artwork add none.
  EXPECT_EQ(events, (std::vector<std::string>{"cursor_preview_artwork_decision hidden expected-hidden",
                                              "cursor_preview_artwork_decision custom expected-missing-custom-image",
                                              "cursor_preview_artwork_decision system unavailable-preview",
                                              "cursor_preview_artwork_decision system expected-forward-compatible"}));
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_EQ(errors[0].pack, "none");
  EXPECT_EQ(errors[0].role, "preview");
  // The hooks hold references to local variables of this test, so they must be gone before it
  // returns.
  LooksTelemetry::shared() = {};
  CursorPackArtwork::setResourceFolder(std::nullopt);
}

}  // namespace
}  // namespace qf

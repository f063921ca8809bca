/*
 * Pins the stored form of the camera settings and the enumeration tables behind it. The defaults
 * serve as the base document, which the cases then damage or change one key at a time, so a
 * failure points at a single key.
 */
#include "model/CameraSettings.h"

#include <gtest/gtest.h>

#include <cmath>

using namespace qf;

TEST(CameraSettings, DefaultsWriteAllSevenKeys) {
  const Json json = CameraSettings::defaults();
  EXPECT_EQ(json, Json::parse(R"j({"isEnabled": true, "alignment": "bottomLeft", "paddingPercent": 0.02, "sizePercent": 0.25,
                                  "roundnessPercent": 0.22, "isFlippedHorizontally": false, "aspectRatio": "Square (1:1)"})j"));
  EXPECT_EQ(decodeJson<CameraSettings>(json), CameraSettings::defaults());
}

TEST(CameraSettings, EveryKeyIsRequiredAndTextsAreExact) {
  const Json base = CameraSettings::defaults();
  // Walks the keys of the written defaults, so a newly written key is checked here without editing
  // the loop.
  for (auto it = base.begin(); it != base.end(); ++it) {
    Json json = base;
    json.erase(it.key());
    EXPECT_FALSE(decodeJson<CameraSettings>(json)) << it.key();
  }
  struct Case {
    const char* key;
    Json value;
  };
  // Enumerator names, shortened texts and other spellings are all refused, and the number 1 does
  // not pass for true.
  const Case bad[] = {{"aspectRatio", "square"}, {"aspectRatio", "1:1"}, {"alignment", "TopLeft"}, {"alignment", "bottom-left"}, {"isEnabled", 1}};
  for (const auto& c : bad) {
    Json json = base;
    json[c.key] = c.value;
    EXPECT_FALSE(decodeJson<CameraSettings>(json)) << c.key << " " << c.value;
  }
  // Sizes beyond 0 to 1 must survive both reading and writing unclamped.
  for (double size : {1.5, -0.1}) {
    Json json = base;
    json["sizePercent"] = size;
    auto decoded = decodeJson<CameraSettings>(json);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->sizePercent, size);
    EXPECT_EQ(Json(*decoded)["sizePercent"], size);
  }
  auto other = CameraSettings::defaults();
  // The nearest double above 0.22 already counts as different, so equality has no tolerance.
  other.roundnessPercent = std::nextafter(0.22, 1.0);
  EXPECT_NE(other, CameraSettings::defaults());
}

TEST(CameraSettings, EnumerationOrdersAndFigures) {
  const auto positions = allCases<AlignmentPosition>();
  EXPECT_EQ(positions.front(), AlignmentPosition::topLeft);
  // Index 4 is the middle of the nine positions, which holds only while the table runs row by row.
  EXPECT_EQ(positions[4], AlignmentPosition::center);
  EXPECT_EQ(positions.back(), AlignmentPosition::bottomRight);
  EXPECT_EQ(iconName(AlignmentPosition::center), "plus");
  EXPECT_EQ(allCases<CameraAspectRatio>().front(), CameraAspectRatio::landscape);
  EXPECT_EQ(allCases<CameraAspectRatio>().back(), CameraAspectRatio::portrait);
  // 9/16 is exact in binary, so a plain equality check works.
  EXPECT_EQ(ratio(CameraAspectRatio::portrait), 0.5625);
  EXPECT_EQ(fromString<CameraPosition>("Bottom Right"), CameraPosition::bottomRight);
  EXPECT_FALSE(fromString<CameraPosition>("bottomRight"));
}

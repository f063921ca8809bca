/*
 * Pins the JSON form of zoom regions and clicks, the numbers that are refused, and the equality
 * and hash of regions. Most region tests start from one small valid object, change a single key
 * and look at whether decoding still succeeds, so a failure points at that key. Where the error
 * matters, its coding path is checked too, because it tells which key of a project was at fault.
 */
#include "model/ZoomRegion.h"

#include <gtest/gtest.h>

#include <limits>
#include <tuple>

using namespace qf;

namespace {
// Holds the required keys and no optional ones. Each call returns a new object, so a test can
// alter its own freely.
Json regionJson() {
  return Json::parse(R"({"id": "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE", "startTime": 10, "duration": 5, "zoomLevel": 1.7,
                         "type": "auto", "followStyle": "balanced"})");
}
}  // namespace

TEST(ZoomRegion, OptionalKeysStayAbsentThroughARoundTrip) {
  auto region = decodeJson<ZoomRegion>(regionJson());
  ASSERT_TRUE(region);
  EXPECT_FALSE(region->origin);
  EXPECT_FALSE(region->normalizedTargetRect);
  EXPECT_EQ(region->displayName(), "Auto Zoom");
  // The conversion goes through to_json, which must not add keys for the two empty optionals.
  const Json written = *region;
  EXPECT_FALSE(written.contains("origin"));
  EXPECT_FALSE(written.contains("normalizedTargetRect"));

  Json full = regionJson();
  full["origin"] = "manual";
  full["type"] = "custom";
  full["followStyle"] = "tight";
  // A rectangle is stored as two pairs, the origin first and then the size.
  full["normalizedTargetRect"] = Json::parse("[[0.1,0.2],[0.3,0.4]]");
  auto withAll = decodeJson<ZoomRegion>(full);
  ASSERT_TRUE(withAll);
  EXPECT_EQ(withAll->origin, ZoomOrigin::manual);
  EXPECT_EQ(withAll->displayName(), "Manual Zoom");
  EXPECT_EQ(decodeJson<ZoomRegion>(Json(*withAll)), withAll);

  // An explicit null reads the same as a missing key, so the result equals the region decoded at
  // the top.
  Json nulls = regionJson();
  nulls["origin"] = nullptr;
  nulls["normalizedTargetRect"] = nullptr;
  EXPECT_EQ(decodeJson<ZoomRegion>(nulls), region);
}

TEST(ZoomRegion, RequiredKeysAndRawTextsAreStrict) {
  struct Case {
    const char* key;
    Json value;  // null erases the key
  };
  // Texts of enumerations are matched exactly, including case: "auto" reads, but "Auto" and "AUTO"
  // do not. An optional key may be missing, yet a bad value in it still fails the whole region.
  const Case cases[] = {
      {"followStyle", nullptr}, {"id", nullptr},       {"zoomLevel", "2"},        {"type", "Auto"},
      {"type", "AUTO"},         {"origin", "Manual"},  {"followStyle", "medium"}, {"normalizedTargetRect", Json::array({1, 2})},
  };
  for (const auto& c : cases) {
    Json json = regionJson();
    if (c.value.is_null()) json.erase(c.key);
    else json[c.key] = c.value;
    EXPECT_FALSE(decodeJson<ZoomRegion>(json)) << c.key << " " << c.value;
  }
}

TEST(ZoomRegion, TimesThatAreNotFiniteAreRefused) {
  // Each number is finite by itself, and only the sum overflows, to plus or minus infinity. The
  // numbers are kept as text so that they pass through the parser as in a real file.
  for (auto [start, duration, path] : {std::tuple{"1.79e308", "1.79e308", "duration"}, std::tuple{"-1.79e308", "-1.79e308", "duration"}}) {
    const std::string text = std::string(R"({"id":"A1B2C3D4-E5F6-47A8-9012-3456789ABCDE","zoomLevel":1.7,"type":"auto",
        "followStyle":"balanced","startTime":)") + start + R"(,"duration":)" + duration + "}";
    auto decoded = decodeJson<ZoomRegion>(*parseJson(text));
    ASSERT_FALSE(decoded) << start << " " << duration;
    EXPECT_EQ(decoded.error().codingPath, path);
  }
  for (const char* key : {"startTime", "duration"}) {
    Json json = regionJson();
    // JSON text has no way to write infinity, so the value is set on the parsed object directly.
    // Here the key that holds it is the one named.
    json[key] = std::numeric_limits<double>::infinity();
    auto decoded = decodeJson<ZoomRegion>(json);
    ASSERT_FALSE(decoded) << key;
    EXPECT_EQ(decoded.error().codingPath, key);
  }
}

TEST(ZoomRegion, EnumerationsWriteTheirTexts) {
  Json json;
  json["type"] = ZoomType::auto_;
  json["styles"] = std::vector<FollowStyle>{FollowStyle::tight, FollowStyle::loose};
  EXPECT_EQ(json, Json::parse(R"({"type": "auto", "styles": ["tight", "loose"]})"));
}

TEST(ZoomRegion, EndTimeAndEquality) {
  auto region = *decodeJson<ZoomRegion>(regionJson());
  // The start stays at 10, so an end of 12 leaves 12 - 10 = 2, and the end of 8 below gives -2.
  region.setEndTime(12);
  EXPECT_EQ(region.startTime, 10);
  EXPECT_EQ(region.duration, 2);
  region.setEndTime(8);
  EXPECT_EQ(region.duration, -2);

  // Both copies keep the same id, so only the fields changed below can make them differ.
  auto a = region;
  auto b = region;
  // A negative size reaches back from the origin: from 0.2 by -0.1 covers 0.1 to 0.2, the same
  // area as the rectangle given to b.
  a.normalizedTargetRect = Rect{0.2, 0.2, -0.1, -0.1};
  b.normalizedTargetRect = Rect{0.1, 0.1, 0.1, 0.1};
  EXPECT_EQ(a, b);
  EXPECT_EQ(std::hash<ZoomRegion>{}(a), std::hash<ZoomRegion>{}(b));
  b.normalizedTargetRect.reset();
  EXPECT_NE(a, b);
  a.normalizedTargetRect.reset();
  a.origin = ZoomOrigin::automatic;
  EXPECT_NE(a, b);  // an absent origin is not the automatic one
  EXPECT_NE(std::hash<ZoomRegion>{}(a), std::hash<ZoomRegion>{}(b));
}

TEST(ClickEvent, OptionalPlacesInTheCapture) {
  auto bare = decodeJson<ClickEvent>(Json::parse(R"({"timestamp": 1.5, "location": [10, 20]})"));
  ASSERT_TRUE(bare);
  EXPECT_FALSE(bare->locationInCapture);
  EXPECT_FALSE(bare->isInsideCaptureRegion);
  EXPECT_EQ(Json(*bare), Json::parse(R"({"timestamp": 1.5, "location": [10.0, 20.0]})"));

  // The false is chosen on purpose: it has to come back as a known false, not as an absent value.
  const ClickEvent full{2, {1, 2}, Point{3, 4}, false};
  EXPECT_EQ(decodeJson<ClickEvent>(Json(full)), full);
  EXPECT_FALSE(decodeJson<ClickEvent>(Json::parse(R"({"timestamp": 1.5})")));
}

// Numbers a received project may carry that no code using them can handle are refused where
// they are read, naming the key.
TEST(ZoomRegion, NumbersOutsideWhatTheRendererHandlesAreRefused) {
  struct Case {
    const char* key;
    Json value;
    const char* path;
  };
  // Zoom levels fail on both sides of their range, and 101 lies just past the limit of 100 that
  // still reads below. The rectangles show that origin and size are both checked, the size also
  // when it is negative.
  const Case cases[] = {
      {"zoomLevel", 1e300, "zoomLevel"},
      {"zoomLevel", 101, "zoomLevel"},
      {"zoomLevel", -2, "zoomLevel"},
      {"duration", -0.5, "duration"},
      {"normalizedTargetRect", Json::parse("[[1e9,0],[0.5,0.5]]"), "normalizedTargetRect"},
      {"normalizedTargetRect", Json::parse("[[0,0],[-1e9,0.5]]"), "normalizedTargetRect"},
  };
  for (const auto& c : cases) {
    Json json = regionJson();
    json[c.key] = c.value;
    auto decoded = decodeJson<ZoomRegion>(json);
    ASSERT_FALSE(decoded) << c.key << " " << c.value;
    EXPECT_EQ(decoded.error().codingPath, c.path) << c.key << " " << c.value;
  }
  // The edges of the ranges still read.
  for (const auto& [key, value] : std::vector<std::pair<std::string, Json>>{
           {"zoomLevel", 100}, {"zoomLevel", 1}, {"duration", 0}, {"normalizedTargetRect", Json::parse("[[-0.2,0],[1.2,1]]")}}) {
    // A target from -0.2 with a width of 1.2 starts outside the frame and still reads, as the
    // limit only keeps out values far from it.
    Json json = regionJson();
    json[key] = value;
    EXPECT_TRUE(decodeJson<ZoomRegion>(json)) << key << " " << value;
  }
}

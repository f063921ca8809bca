/*
 * Checks reading, judging, cleaning and writing of cursor data packages. The cases start from one
 * of two JSON records, `minimal` or `version2`, change one detail, and decode the result through
 * `read` or directly when a failure is expected. The last two cases also go through the text form,
 * since that is where non-finite numbers are refused.
 */
#include "model/CursorDataPackage.h"

#include <gtest/gtest.h>

#include <limits>

using namespace qf;

namespace {

// Only the required keys, with no schema version, so it reads as an old file.
Json minimal() { return Json::parse(R"({"originalCaptureWidth_points": 1440, "originalCaptureHeight_points": 900, "events": []})"); }

// A complete version 2 record whose pointer events count as exact. It has no timeline metadata;
// the cases that need some add it themselves.
Json version2() {
  Json json = minimal();
  json["schemaVersion"] = 2;
  json["events"] = Json::parse(R"([{"timestamp": 0.5, "x": 10, "y": 20, "inferredType": "arrow", "isInsideCaptureRegion": true}])");
  json["clickTimestamps"] = Json::parse("[0.5]");
  json["pointerEvents"] = Json::parse(R"([{"sequence": 1, "timestamp": 0.5, "phase": "down", "buttonNumber": 0, "clickCount": 1,
                                           "locationInCapture": [10, 20], "isInsideCaptureRegion": true, "isCaptureExcluded": false}])");
  json["pointerCaptureStatus"] = "available";
  json["keyEvents"] = Json::parse(R"([{"timestamp": 0.7, "eventType": "reset", "keyCode": 0, "modifierFlags": 0, "isRepeat": false}])");
  json["pointerHealth"] = Json::parse(R"({"schemaVersion": 1, "downCount": 1})");
  return json;
}

// A failed decode is reported with its message, and the test goes on with an empty package.
CursorDataPackage read(const Json& json) {
  auto package = decodeJson<CursorDataPackage>(json);
  EXPECT_TRUE(package) << (package ? "" : package.error().message());
  return package ? *package : CursorDataPackage{};
}

}  // namespace

TEST(CursorDataPackage, MinimalFileReadsAsVersionOne) {
  auto package = read(minimal());
  EXPECT_EQ(package.schemaVersion, 1);
  EXPECT_FALSE(package.visibleContentRectInCapture || package.clickTimestamps || package.recordingMode || package.pointerEvents ||
               package.pointerCaptureStatus || package.timelineMetadata || package.keyEvents || package.pointerHealth);
  EXPECT_TRUE(package.typedExtensionWasDecodable);
  EXPECT_EQ(package.pointerEventCapability(), PointerEventCapability::unavailable);

  // The empty list is enough to change the answer from unavailable to timing only.
  Json withClicks = minimal();
  withClicks["insideClickTimestamps"] = Json::array();
  EXPECT_EQ(read(withClicks).pointerEventCapability(), PointerEventCapability::timingOnly);
}

TEST(CursorDataPackage, CapabilityOfVersionTwoFiles) {
  struct Case {
    const char* what;
    // The rows are lambdas without captures, which convert to this plain function pointer.
    void (*change)(Json&);
    PointerEventCapability expected;
  };
  // The exact rows show what does not matter: missing metadata, an empty event list, and broken
  // keys or health figures. Each unavailable row breaks one condition. The status text is
  // case-sensitive, so "Available" reads as damaged.
  const Case cases[] = {
      {"valid, no metadata", [](Json&) {}, PointerEventCapability::exact},
      {"metadata version 1", [](Json& j) { j["timelineMetadata"] = {{"normalizationVersion", 1}, {"totalPauseOffsetSeconds", 0}}; },
       PointerEventCapability::exact},
      {"metadata version 2", [](Json& j) { j["timelineMetadata"] = {{"normalizationVersion", 2}, {"totalPauseOffsetSeconds", 0}}; },
       PointerEventCapability::unavailable},
      {"tap unavailable", [](Json& j) { j["pointerCaptureStatus"] = "eventTapUnavailable"; }, PointerEventCapability::unavailable},
      {"no status", [](Json& j) { j.erase("pointerCaptureStatus"); }, PointerEventCapability::unavailable},
      {"unknown status", [](Json& j) { j["pointerCaptureStatus"] = "Available"; }, PointerEventCapability::unavailable},
      {"empty events list", [](Json& j) { j["pointerEvents"] = Json::array(); }, PointerEventCapability::exact},
      {"no pointer events", [](Json& j) { j.erase("pointerEvents"); }, PointerEventCapability::unavailable},
      {"schema 3", [](Json& j) { j["schemaVersion"] = 3; }, PointerEventCapability::unavailable},
      {"broken keys", [](Json& j) { j["keyEvents"] = "nope"; }, PointerEventCapability::exact},
      {"broken health", [](Json& j) { j["pointerHealth"] = 5; }, PointerEventCapability::exact},
  };
  for (const auto& c : cases) {
    // Each row gets a fresh record, so one change cannot leak into the next.
    Json json = version2();
    c.change(json);
    EXPECT_EQ(read(json).pointerEventCapability(), c.expected) << c.what;
  }
}

TEST(CursorDataPackage, DamagedPartsAreLostAloneWhileFatalOnesFailTheFile) {
  Json badPhase = version2();
  // A single unreadable phase costs the whole pointer event list and clears the flag, while
  // samples, clicks, keys and health stay.
  badPhase["pointerEvents"][0]["phase"] = "press";
  auto damaged = read(badPhase);
  EXPECT_FALSE(damaged.pointerEvents);
  EXPECT_FALSE(damaged.typedExtensionWasDecodable);
  EXPECT_EQ(damaged.events.size(), 1u);
  EXPECT_TRUE(damaged.clickTimestamps && damaged.keyEvents && damaged.pointerHealth);

  Json badKeys = version2();
  // A key code of 70000 is refused and the key list is lost, but the typed extension flag must
  // stay true.
  badKeys["keyEvents"][0]["keyCode"] = 70000;
  auto keysLost = read(badKeys);
  EXPECT_FALSE(keysLost.keyEvents);
  EXPECT_TRUE(keysLost.typedExtensionWasDecodable);

  struct Fatal {
    const char* what;
    void (*change)(Json&);
  };
  // Required parts must be present and readable. The rectangle, click list and recording mode may
  // be absent, but a present value of the wrong shape still fails the file.
  const Fatal fatal[] = {
      {"sample without inferredType", [](Json& j) { j["events"][0].erase("inferredType"); }},
      {"no width", [](Json& j) { j.erase("originalCaptureWidth_points"); }},
      {"no events", [](Json& j) { j.erase("events"); }},
      {"fractional schema", [](Json& j) { j["schemaVersion"] = 1.5; }},
      {"bad rectangle", [](Json& j) { j["visibleContentRectInCapture"] = Json::array({1, 2}); }},
      {"bad click list", [](Json& j) { j["clickTimestamps"] = Json::array({"x"}); }},
      {"bad mode", [](Json& j) { j["recordingMode"] = 3; }},
  };
  for (const auto& c : fatal) {
    Json json = version2();
    c.change(json);
    EXPECT_FALSE(decodeJson<CursorDataPackage>(json)) << c.what;
  }
}

TEST(CursorDataPackage, SamplesKeepUnknownShapesAndMissingFlags) {
  Json json = minimal();
  // Neither sample has an inside flag, so the position decides: (0, 0) is inside and (-1, 5) is
  // outside.
  json["events"] = Json::parse(R"([{"timestamp": 1, "x": 0, "y": 0, "inferredType": "spinningWheel"},
                                   {"timestamp": 2, "x": -1, "y": 5, "inferredType": "iBeam"}])");
  auto package = read(json);
  ASSERT_EQ(package.events.size(), 2u);
  EXPECT_EQ(package.events[0].cursorType(), InferredCursorType::unknown);
  EXPECT_TRUE(package.events[0].isInsideCapture());
  EXPECT_FALSE(package.events[1].isInsideCapture());
  // The unknown shape name survives, and no flag keys are added for the samples that had none. The
  // input's integers equal the written doubles because JSON numbers compare by value.
  EXPECT_EQ(Json(package)["events"], json["events"]);
}

TEST(CursorDataPackage, WrittenPackageReadsBackWhole) {
  auto package = read(version2());
  package.visibleContentRectInCapture = Rect{0, 20, 1440, 860};
  package.recordingMode = "window";
  package.timelineMetadata = CursorTimelineMetadata{1, 1234.5, 2.25};
  const Json written = package;
  // The flag describes one reading of a file and not its content. The equality below still holds
  // because it is true on both sides.
  EXPECT_FALSE(written.contains("typedExtensionWasDecodable"));
  EXPECT_EQ(read(written), package);
  // Going through text as well catches values that survive in memory but not in printed form.
  auto text = toPrettyJson(written);
  ASSERT_TRUE(text);
  EXPECT_EQ(read(*parseJson(*text)), package);
}

TEST(CursorDataPackage, NonFiniteNumbersAreCleanedInsteadOfMakingTheFileUnwritable) {
  const double inf = std::numeric_limits<double>::infinity();
  const double nan = std::numeric_limits<double>::quiet_NaN();
  // One good record stays in each list beside the bad ones added next, so the checks can tell
  // selective removal from clearing the list.
  auto package = read(version2());
  package.events.push_back(CursorDataPoint(nan, 1, 2, InferredCursorType::arrow));
  package.events.push_back(CursorDataPoint(0.9, inf, 2, InferredCursorType::arrow));
  package.clickTimestamps->push_back(nan);
  package.pointerEvents->push_back({2, inf, RecordedPointerEventPhase::up, 0, 1, {1, 1}, true, false, std::nullopt});
  package.keyEvents->push_back(KeyboardEvent::reset(nan));
  package.timelineMetadata = CursorTimelineMetadata{1, inf, 0};
  (*package.pointerHealth)["handlerLagMilliseconds"] = {{"p50", nan}, {"max", 3.0}};
  package.visibleContentRectInCapture = Rect{0, 0, nan, 10};
  // Confirms that the package really is unwritable before cleaning; otherwise the rest would prove
  // nothing.
  EXPECT_FALSE(toPrettyJson(Json(package)));

  const auto cleanup = package.clean();
  // Two samples, one click time, one pointer event and one key event go. The 3 other values are
  // the content rectangle, the media origin and the `p50` health figure.
  EXPECT_EQ(cleanup, (CursorDataCleanup{2, 1, 1, 1, 3}));
  auto text = toPrettyJson(Json(package));
  ASSERT_TRUE(text);
  auto back = read(*parseJson(*text));
  EXPECT_EQ(back.events.size(), 1u);
  EXPECT_EQ(back.pointerEvents->size(), 1u);
  EXPECT_FALSE(back.timelineMetadata->mediaOriginHostTimeSeconds);
  // Only the bad member leaves the nested object; its neighbour `max` stays.
  EXPECT_EQ((*back.pointerHealth)["handlerLagMilliseconds"], Json::parse(R"({"max": 3.0})"));
  // Losing the media origin does not lower the capability, because the metadata and its version
  // are still there.
  EXPECT_EQ(back.pointerEventCapability(), PointerEventCapability::exact);
}

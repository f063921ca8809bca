/*
 * Pins the JSON form of recorded pointer and key events and the names and artwork data of cursor
 * types. The event cases decode a literal record, check its fields and encode it again, then alter
 * one key at a time to see the decoder refuse it. The cursor cases compare exact names, hotspots
 * and shared descriptors.
 */
#include "model/InferredCursorType.h"
#include "model/KeyboardEvent.h"
#include "model/RecordedPointerEvent.h"

#include <gtest/gtest.h>

using namespace qf;

TEST(RecordedPointerEvent, OptionalKeysAndStrictPhases) {
  // Holds just the required keys. The two optional ones are left out to check what they default
  // to.
  const Json bare = Json::parse(R"({"sequence": 7, "timestamp": 1.25, "phase": "down", "buttonNumber": 0, "clickCount": 2,
                                    "locationInCapture": [10, 20], "isInsideCaptureRegion": true})");
  auto event = decodeJson<RecordedPointerEvent>(bare);
  ASSERT_TRUE(event);
  EXPECT_FALSE(event->isCaptureExcluded);
  EXPECT_FALSE(event->cancellationReason);
  // Writing must leave the optional keys out again when they hold their defaults, or the round
  // trip would grow the record.
  EXPECT_EQ(Json(*event), bare);

  // Phase names match exactly, so a difference in case alone is refused.
  for (const char* phase : {"Down", "DOWN", "press", ""}) {
    Json json = bare;
    json["phase"] = phase;
    EXPECT_FALSE(decodeJson<RecordedPointerEvent>(json)) << phase;
  }
  // Each pass starts from a fresh copy with one key removed, which proves every key in the list is
  // required by itself.
  for (const char* key : {"sequence", "timestamp", "phase", "buttonNumber", "clickCount", "locationInCapture", "isInsideCaptureRegion"}) {
    Json json = bare;
    json.erase(key);
    EXPECT_FALSE(decodeJson<RecordedPointerEvent>(json)) << key;
  }
}

TEST(RecordedPointerEvent, WholeSixtyFourBitRangesAndReasonsSurvive) {
  // Both extremes lie beyond 2^53, where a double can no longer hold every integer. A detour
  // through floating point would round the sequence 2^64 - 2 up to 2^64, and the comparison would
  // fail.
  const RecordedPointerEvent event{std::numeric_limits<std::uint64_t>::max() - 1, 3.5, RecordedPointerEventPhase::up,
                                   std::numeric_limits<std::int64_t>::min() + 3, 1, {1, 2}, false, true,
                                   RecordedPointerEventCancellationReason::captureEndedUnexpectedly};
  auto text = toCompactJson(Json(event));
  ASSERT_TRUE(text);
  auto back = decodeJson<RecordedPointerEvent>(*parseJson(*text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, event);  // a release read with a reason keeps it
  EXPECT_EQ(Json(event)["cancellationReason"], "captureEndedUnexpectedly");
}

TEST(KeyboardEvent, KeyCodeRangeAndOptionalTexts) {
  // The key code and the flags sit at the top of their 16-bit and 64-bit ranges, the largest
  // values that must still be read.
  const Json json = Json::parse(R"({"timestamp": 2, "eventType": "down", "keyCode": 65535, "modifierFlags": 18446744073709551615,
                                    "isRepeat": false, "characters": ""})");
  auto event = decodeJson<KeyboardEvent>(json);
  ASSERT_TRUE(event);
  EXPECT_EQ(event->keyCode, 65535);
  EXPECT_EQ(event->modifierFlags, std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(event->characters, "");
  EXPECT_FALSE(event->charactersIgnoringModifiers);
  EXPECT_EQ(Json(*event), json);

  Json tooLarge = json;
  // One past the 16-bit range. Without a range check it would wrap to 0, which is a valid key
  // code.
  tooLarge["keyCode"] = 65536;
  EXPECT_FALSE(decodeJson<KeyboardEvent>(tooLarge));
  Json badType = json;
  badType["eventType"] = "keyDown";
  EXPECT_FALSE(decodeJson<KeyboardEvent>(badType));

  const auto reset = KeyboardEvent::reset(4.5);
  EXPECT_EQ(decodeJson<KeyboardEvent>(Json(reset)), reset);
  // A reset carries zeros for the key and flags, and its absent texts are left out rather than
  // written as null.
  EXPECT_EQ(Json(reset), Json::parse(R"({"timestamp": 4.5, "eventType": "reset", "keyCode": 0, "modifierFlags": 0, "isRepeat": false})"));

  auto other = *event;
  // An absent text and a present one must make events unequal, so equality has to cover this field
  // too.
  other.charactersIgnoringModifiers = "a";
  EXPECT_NE(other, *event);
}

TEST(InferredCursorType, RawNamesAreExactAndDescriptorsMatchTheArtwork) {
  // The count, the first case and the last case together catch a type that is added, dropped or
  // moved to either end.
  EXPECT_EQ(allCases<InferredCursorType>().size(), 17u);
  EXPECT_EQ(allCases<InferredCursorType>().front(), InferredCursorType::unknown);
  EXPECT_EQ(allCases<InferredCursorType>().back(), InferredCursorType::zoomOut);
  for (const char* text : {"Arrow", "ARROW", "ibeam", "resize-ns"}) EXPECT_FALSE(fromString<InferredCursorType>(text)) << text;
  EXPECT_EQ(fromString<InferredCursorType>("iBeam"), InferredCursorType::iBeam);
  EXPECT_EQ(decodeJson<InferredCursorType>(Json("resizeNS")), InferredCursorType::resizeNS);
  EXPECT_FALSE(decodeJson<InferredCursorType>(Json("resize-ns")));
  EXPECT_EQ(displayName(InferredCursorType::resizeNESW), "Diagonal Resize \u2197");

  struct Case {
    InferredCursorType type;
    double imageSide;
    Point hotspot;
  };
  // Hotspots scale with the image side. For `help`, 3.5 of 28 is the fraction 0.125, the same as 4
  // of 32 for `unknown`.
  const Case cases[] = {{InferredCursorType::unknown, 32, {4, 4}},
                        {InferredCursorType::handOpen, 64, {9, 1}},
                        {InferredCursorType::zoomIn, 512, {125, 125}},
                        {InferredCursorType::help, 28, {5, 3.5}}};
  for (const auto& c : cases) EXPECT_EQ(assetDescriptor(c.type).hotspotModel.hotspotPoint(c.imageSide, c.imageSide), c.hotspot);

  EXPECT_FALSE(assetDescriptor(InferredCursorType::unknown).filename);
  EXPECT_EQ(assetDescriptor(InferredCursorType::arrow), assetDescriptor(InferredCursorType::waiting));
  // The two closed-hand types share a hotspot but not the whole descriptor, so one cannot stand in
  // for the other.
  EXPECT_EQ(hotspotUnitPoint(InferredCursorType::handClosed), hotspotUnitPoint(InferredCursorType::pan));
  EXPECT_NE(assetDescriptor(InferredCursorType::handClosed), assetDescriptor(InferredCursorType::pan));
  EXPECT_NE(assetDescriptor(InferredCursorType::unknown), (CursorAssetDescriptor{"", {{0.125, 0.125}}}));
}

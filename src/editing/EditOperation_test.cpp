/*
 * Checks the JSON form of operations, records and checkpoints, along with the log texts. Most
 * tests encode a value, parse the text and decode it again, then compare with the exact equality
 * of the types; others compare the text letter by letter, which pins down key order and left-out
 * keys. Refusals are tested with hand-written lines or with values changed in memory. The ids and
 * small helpers at the top are shared by the tests and hold no changing state.
 */
#include "editing/EditOperation.h"
#include "layouts/LayoutTestSupport.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace qf {
namespace {

// The three ids differ from the first character on, so swapped ids show up in comparisons and in
// shortened log texts. The parse results are dereferenced unchecked, so the literals must stay
// well formed.
const Uuid kA = *Uuid::fromString("AAAAAAAA-0000-4000-8000-000000000001");
const Uuid kB = *Uuid::fromString("BBBBBBBB-0000-4000-8000-000000000002");
const Uuid kC = *Uuid::fromString("CCCCCCCC-0000-4000-8000-000000000003");

// Regions made here differ only in id and start, which is enough for the equality checks to notice
// previous and updated regions trading places.
ZoomRegion region(Uuid id, double start) { return ZoomRegion{id, start, 2, 2, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt}; }

// For well-formed JSON only, as the result is dereferenced unchecked. The refusals tested below
// therefore come from the decoders, not from the parser.
Json parse(std::string_view text) { return *parseJson(text); }

SettingsSnapshot withoutCursor() {
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  settings.showCursor = false;
  return settings;
}

TEST(EditOperation, WritesOneCaseKeyHoldingPayloadUnderZeroInFieldOrder) {
  // The left part runs from 0 to 2.5 and the right from 2.5 to 10, so the two meet at the split
  // time.
  EditOperation split(SegmentSplitPayload{kA, 2.5, kB, kC, VideoSegment{kB, 0, 2.5, true, 1}, VideoSegment{kC, 2.5, 10, true, 1}});
  auto text = split.encodeCompact();
  ASSERT_TRUE(text);
  // Sorted keys would begin with "leftSegment", so this beginning proves that the payload keeps
  // its field order.
  EXPECT_TRUE(text->starts_with(R"({"segmentSplit":{"_0":{"originalSegmentId":"AAAAAAAA-0000-4000-8000-000000000001","splitSourceTime":2.5,"leftSegmentId":)"))
      << *text;
  // None of the values contains a space or a line break, so finding one would mean that the output
  // is not compact.
  EXPECT_EQ(text->find(' '), std::string::npos);
  EXPECT_EQ(text->find('\n'), std::string::npos);
  auto back = EditOperation::decode(parse(*text));
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, split);

  EXPECT_EQ(*EditOperation(SegmentDeletePayload{kA}).encodeCompact(), R"({"segmentDelete":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001"}}})");
  // Empty lists are written as [] and not left out. The two flags differ, so exchanging them would
  // change the text.
  EXPECT_EQ(*EditOperation(ZoomStateReplacePayload{{}, {}, true, false}).encodeCompact(),
            R"({"zoomStateReplace":{"_0":{"previousRegions":[],"updatedRegions":[],"previousEffectsEnabled":true,"updatedEffectsEnabled":false}}})");
}

TEST(EditOperation, EveryCaseReadsBackEqual) {
  const LayoutDocumentState layout = test::document({}, {test::variant("Wide")});
  // segmentSplit is not in the list because the test above already reads it back. The checks after
  // the loop pick entries by position (2 is the speed change, 8 the applied look, 9 the layout
  // change), so new entries belong at the end.
  const std::vector<EditOperation> operations = {
      EditOperation(SegmentDeletePayload{kA}),
      EditOperation(SegmentRestorePayload{kA}),
      EditOperation(SegmentSpeedPayload{kA, 1.0f, 1.1f}),
      EditOperation(ZoomCreatePayload{region(kB, 1)}),
      EditOperation(ZoomDeletePayload{kB, region(kB, 1)}),
      EditOperation(ZoomUpdatePayload{kB, region(kB, 1), region(kB, 3)}),
      EditOperation(ZoomStateReplacePayload{{region(kB, 1)}, {region(kC, 4), region(kA, 5)}, false, true}),
      EditOperation(withoutCursor()),
      EditOperation(LookApplyPayload{SettingsSnapshot{}, true, SavedLook::builtInDefault(), std::nullopt, std::nullopt}),
      EditOperation(LayoutStateReplacePayload{std::nullopt, layout}),
  };
  for (const auto& operation : operations) {
    auto text = operation.encodeCompact();
    // Stops before the dereference below when encoding fails, and names the case in the message.
    ASSERT_TRUE(text) << operation.caseName();
    auto back = EditOperation::decode(parse(*text));
    ASSERT_TRUE(back) << *text << " " << back.error().message();
    EXPECT_EQ(*back, operation) << *text;
  }
  // 1.1 is held as the nearest 32-bit float and comes back as exactly that float.
  auto speed = EditOperation::decode(parse(*operations[2].encodeCompact()));
  EXPECT_EQ(speed->as<SegmentSpeedPayload>()->newSpeed, 1.1f);
  // Absent layout states leave their keys out.
  EXPECT_EQ(operations[8].encodeCompact()->find("LayoutState"), std::string::npos);
  EXPECT_EQ(operations[9].encodeCompact()->find("previousState"), std::string::npos);
}

TEST(EditOperation, DecodingFollowsTheCaseRules) {
  struct Case {
    const char* json;
    bool decodes;
    DecodingError::Kind kind;
  };
  using K = DecodingError::Kind;
  // The first five rows hold no known case name or two of them; names must match in case and
  // spelling. The next four have a good case name but a missing "_0", a bad id or a missing
  // required key. The last row has unknown keys at three levels and is still accepted; its kind is
  // never looked at. It is used again below as cases[9], so its position matters.
  const Case cases[] = {
      {R"({})", false, K::typeMismatch},
      {R"({"other":{"_0":{}}})", false, K::typeMismatch},
      {R"({"SegmentDelete":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001"}}})", false, K::typeMismatch},
      {R"({"segment_delete":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001"}}})", false, K::typeMismatch},
      {R"({"zoomCreate":{"_0":{}},"zoomDelete":{"_0":{}}})", false, K::typeMismatch},
      {R"({"segmentDelete":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001"}})", false, K::keyNotFound},
      {R"({"segmentDelete":{"_0":{"segmentId":"not a uuid"}}})", false, K::dataCorrupted},
      {R"({"layoutStateReplace":{"_0":{}}})", false, K::keyNotFound},
      {R"({"zoomStateReplace":{"_0":{"previousRegions":[],"updatedRegions":[],"previousEffectsEnabled":true}}})", false, K::keyNotFound},
      {R"({"segmentDelete":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001","x":1},"_1":2},"extra":3})", true, K::typeMismatch},
  };
  for (const auto& c : cases) {
    auto decoded = EditOperation::decode(parse(c.json));
    EXPECT_EQ(decoded.has_value(), c.decodes) << c.json;
    if (!decoded) {
      EXPECT_EQ(decoded.error().kind, c.kind) << c.json << " " << decoded.error().message();
      if (c.kind == K::typeMismatch) {
        // The kind alone does not say what mismatched; the text ties the refusal to the count of
        // case names.
        EXPECT_EQ(decoded.error().debugDescription, "Invalid number of keys found, expected one.");
      }
    }
  }
  // Null layout states read as absent ones.
  const std::string look = Json(SavedLook::builtInDefault()).dump();
  // The look is spliced in as its own JSON, so the line holds a complete look and the two nulls
  // are what is being tested. An empty settings object is enough for the decode to succeed.
  auto nulls = EditOperation::decode(parse(R"({"lookApply":{"_0":{"settings":{},"zoomEffectsEnabled":true,"appliedLook":)" + look +
                                            R"(,"previousLayoutState":null,"updatedLayoutState":null}}})"));
  ASSERT_TRUE(nulls) << nulls.error().message();
  EXPECT_FALSE(nulls->as<LookApplyPayload>()->previousLayoutState);
  EXPECT_FALSE(nulls->as<LookApplyPayload>()->updatedLayoutState);
  // Extra keys are dropped, not written again.
  auto extra = EditOperation::decode(parse(cases[9].json));
  EXPECT_EQ(*extra->encodeCompact(), R"({"segmentDelete":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001"}}})");
}

TEST(EditOperation, SettingsUpdateReadsTheCropFromThePackageKey) {
  SourceCropSettings square = SourceCropSettings::defaults();
  square.setAspectLock(CropAspectLock::square);
  const Json crop = *square.encode();
  // Wraps the given settings in a settingsUpdate operation and returns the decoded snapshot. It
  // uses EXPECT_TRUE because ASSERT_TRUE cannot be used in a lambda that returns a value; after a
  // failure a default snapshot is returned so that the test can go on.
  auto settingsOf = [](const Json& settings) {
    auto decoded = EditOperation::decode(Json{{"settingsUpdate", {{"_0", settings}}}});
    EXPECT_TRUE(decoded) << settings.dump();
    return decoded ? *decoded->as<SettingsSnapshot>() : SettingsSnapshot{};
  };
  const SettingsSnapshot stored = settingsOf(Json{{"sourceCrop", crop}});
  EXPECT_EQ(stored.sourceCropSettings, square);
  // The crop raises the required schema version to 5; the misnamed key below leaves it at 1, which
  // confirms that no crop was taken from it.
  EXPECT_EQ(stored.requiredSchemaVersion(), 5);
  // A key no project file holds carries no crop.
  const SettingsSnapshot misnamed = settingsOf(Json{{"sourceCropSettings", crop}});
  EXPECT_FALSE(misnamed.sourceCropSettings.hasCrop());
  EXPECT_EQ(misnamed.requiredSchemaVersion(), 1);
  // Written back under the same key.
  EXPECT_NE(EditOperation(stored).encodeCompact()->find(R"("sourceCrop":{)"), std::string::npos);
}

TEST(EditOperation, EqualityHasNoToleranceAndTellsCasesApart) {
  // Both payloads hold just the same id, so only the case can tell them apart.
  EXPECT_NE(EditOperation(SegmentDeletePayload{kA}), EditOperation(SegmentRestorePayload{kA}));
  const double t = 2.5;
  EditOperation a(SegmentSplitPayload{kA, t, kB, kC, {}, {}});
  // nextafter gives the closest double above 2.5, about 4.4e-16 away. Any tolerance in the
  // comparison would make the two equal.
  EditOperation b(SegmentSplitPayload{kA, std::nextafter(t, 3.0), kB, kC, {}, {}});
  EXPECT_NE(a, b);
  // Floating-point comparison treats 0.0 and -0.0 as equal although their bits differ; comparing
  // bytes would break this.
  EXPECT_EQ(EditOperation(SegmentSpeedPayload{kA, 0.0f, 1}), EditOperation(SegmentSpeedPayload{kA, -0.0f, 1}));
}

TEST(EditOperation, NonFiniteNumbersRefuseTheLine) {
  // NaN and infinity have no form in JSON, so the encoder has to return an error instead of a
  // line.
  EXPECT_FALSE(EditOperation(SegmentSpeedPayload{kA, 1, std::nanf("")}).encodeCompact());
  EXPECT_FALSE(EditOperation(SegmentSplitPayload{kA, INFINITY, kB, kC, {}, {}}).encodeCompact());
}

// Undo and redo apply what a history line holds, so a line may hold only what an edit could make.
TEST(EditOperation, SpeedsAndTimesAnEditCouldNotMakeRefuseTheLine) {
  // The lines are complete apart from their speeds, and the accepted line after the loop has the
  // same shape, so the speed values alone cause the refusals.
  for (const char* text : {
           R"({"segmentSpeedChange":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001","previousSpeed":1,"newSpeed":1e-45}}})",
           R"({"segmentSpeedChange":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001","previousSpeed":0,"newSpeed":2}}})",
           R"({"segmentSpeedChange":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001","previousSpeed":1,"newSpeed":-3}}})",
       }) {
    EXPECT_FALSE(EditOperation::decode(parse(text))) << text;
  }
  EXPECT_TRUE(EditOperation::decode(parse(
      R"({"segmentSpeedChange":{"_0":{"segmentId":"AAAAAAAA-0000-4000-8000-000000000001","previousSpeed":1,"newSpeed":2}}})")));

  // Each end is finite, so the operation can be written. The length is 1.79e308 + 1.79e308 =
  // 3.58e308, beyond the largest double of about 1.80e308, so it overflows to infinity and reading
  // refuses the segment.
  EditOperation split(SegmentSplitPayload{kA, 2.5, kB, kC, VideoSegment{kB, -1.79e308, 1.79e308, true, 1}, VideoSegment{kC, 2.5, 10, true, 1}});
  Json json = parse(*split.encodeCompact());
  EXPECT_FALSE(EditOperation::decode(parse(*split.encodeCompact()))) << "a segment of infinite length";
  // With the ends set to 0 and 2.5 the same operation decodes, which shows that the length was the
  // only obstacle.
  json["segmentSplit"]["_0"]["leftSegment"]["sourceStartTime"] = 0;
  json["segmentSplit"]["_0"]["leftSegment"]["sourceEndTime"] = 2.5;
  EXPECT_TRUE(EditOperation::decode(json));
  // Set in the Json value directly, since JSON text cannot spell an infinity. Everything else is
  // valid by now, so the refusal comes from the split time.
  json["segmentSplit"]["_0"]["splitSourceTime"] = std::numeric_limits<double>::infinity();
  EXPECT_FALSE(EditOperation::decode(json));
}

TEST(OperationRecord, WritesIdTimestampOperationAndNeedsAllThree) {
  OperationRecord record{kA, *parseIsoDate("2026-03-01T10:20:30Z"), EditOperation(SegmentDeletePayload{kB})};
  auto text = record.encodeCompact();
  ASSERT_TRUE(text);
  EXPECT_EQ(*text,
            R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","timestamp":"2026-03-01T10:20:30Z","operation":{"segmentDelete":{"_0":{"segmentId":"BBBBBBBB-0000-4000-8000-000000000002"}}}})");
  auto back = OperationRecord::decode(parse(*text));
  ASSERT_TRUE(back);
  // Compared field by field because OperationRecord has no equality operator.
  EXPECT_EQ(back->id, kA);
  EXPECT_EQ(back->timestamp, record.timestamp);

  // In turn: no timestamp, a timestamp with a fraction of a second, and an id that is not a UUID.
  const char* failing[] = {
      R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","operation":{"segmentDelete":{"_0":{"segmentId":"BBBBBBBB-0000-4000-8000-000000000002"}}}})",
      R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","timestamp":"2026-03-01T10:20:30.5Z","operation":{"segmentDelete":{"_0":{"segmentId":"BBBBBBBB-0000-4000-8000-000000000002"}}}})",
      R"({"id":"nope","timestamp":"2026-03-01T10:20:30Z","operation":{"segmentDelete":{"_0":{"segmentId":"BBBBBBBB-0000-4000-8000-000000000002"}}}})",
  };
  for (const char* line : failing) EXPECT_FALSE(OperationRecord::decode(parse(line))) << line;
}

TEST(CursorCheckpoint, WritesKeysInOrderAndLeavesOutAnAbsentDocument) {
  CursorCheckpoint checkpoint{1, 2, {kA, kB}, std::nullopt};
  // Sorted keys would put "cursor" first, so the exact text also checks the order. The absent
  // document leaves no key behind, not even a null.
  EXPECT_EQ(*checkpoint.encodeCompact(),
            R"({"historyCursorVersion":1,"cursor":2,"operationIDs":["AAAAAAAA-0000-4000-8000-000000000001","BBBBBBBB-0000-4000-8000-000000000002"]})");
  EXPECT_EQ(*CursorCheckpoint::decode(parse(*checkpoint.encodeCompact())), checkpoint);
  // The struct's default version does not stand in for a missing key.
  EXPECT_FALSE(CursorCheckpoint::decode(parse(R"({"cursor":0,"operationIDs":[]})")));
}

TEST(EditOperation, LogDescriptions) {
  EXPECT_EQ(EditOperation(SegmentSplitPayload{kA, 2.5, kB, kC, {}, {}}).logDescription(), "segmentSplit at 2.50s");
  EXPECT_EQ(EditOperation(SegmentDeletePayload{kA}).logDescription(), "segmentDelete AAAAAAAA");
  // Covers both ways of printing a speed: the whole number 1 gains ".0", and 1.5 is left as it is.
  EXPECT_EQ(EditOperation(SegmentSpeedPayload{kA, 1, 1.5f}).logDescription(), "segmentSpeedChange 1.0x \u2192 1.5x");
  EXPECT_EQ(EditOperation(ZoomStateReplacePayload{{region(kA, 0)}, {}, true, false}).logDescription(),
            "zoomStateReplace regions 1 \u2192 0, enabled on \u2192 off");
}

}  // namespace
}  // namespace qf

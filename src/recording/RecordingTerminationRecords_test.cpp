/*
 * Checks the stop records through their public functions: markers, steps and receipts go through
 * compact JSON and back, the step trail is filled past its limit, and the helpers that turn error
 * domains, writer statuses and tail-append results into recorded facts are called directly. Two
 * builders supply the data, one giving a marker as it stands before a stop and one giving a single
 * step, and each test changes only the fields it cares about. Whole records are compared with
 * their defaulted equality, so a field lost or altered on the way fails a test even if it is not
 * named there. In the trail test the order of the appends matters, because each expectation rests
 * on the steps already in the marker.
 */
#include "recording/RecordingTerminationRecords.h"

#include <gtest/gtest.h>

#include <limits>

namespace qf {
namespace {

using Outcome = RecordingTerminationSubstageOutcome;
using Stage = RecordingTerminationSubstage;

// Sets none of the fields that belong to a stop, so they stay empty optionals. The start date has
// a quarter-second fraction, which a double holds exactly, so equality after a round trip needs no
// tolerance.
RecordingTerminationMarker armedMarker() {
  RecordingTerminationMarker marker;
  marker.recordingSessionID = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";
  marker.attemptNumber = 2;
  marker.recordingMode = UnexpectedStreamStopMode::display;
  marker.recordingRoute = RecordingAudioRoute::screenStream;
  marker.microphoneRequested = true;
  marker.appVersion = "1.4.0";
  marker.buildNumber = "812";
  marker.implementationID = RecordingTerminationImplementationID::stopTailAsyncV1;
  marker.startedAt = 787'000'000.25;
  marker.operatingSystem = RecordingTerminationOSContext{6, 1, 0};
  return marker;
}

// Leaves every optional field empty and uses one fixed date, so two steps differ only in stage,
// outcome and elapsed time unless a test sets more.
RecordingTerminationSubstageRecord step(Stage stage, Outcome outcome, std::uint64_t elapsed) {
  RecordingTerminationSubstageRecord record;
  record.stage = stage;
  record.outcome = outcome;
  record.recordedAt = 787'000'010;
  record.elapsedMilliseconds = elapsed;
  return record;
}

TEST(RecordingTerminationMarker, ArmedMarkerRoundTripsWithoutItsStopKeys) {
  auto marker = armedMarker();
  auto json = encodeTerminationRecord(marker);
  // A key written with a null value would still count as contained, so this demands that unset
  // optionals are left out altogether.
  for (const char* key : {"operationGeneration", "substageRecords", "substageRecordsTruncated", "latestSubstageRecord",
                          "firstFailureSubstageRecord"})
    EXPECT_FALSE(json.contains(key)) << key;
  EXPECT_EQ(json["phase"], "capturing");
  EXPECT_EQ(json["implementationID"], "stop_tail_async_v1");
  // The decoder's optional is compared with a plain marker, so an unreadable record counts as
  // unequal and fails here without being dereferenced.
  EXPECT_EQ(decodeTerminationMarker(*parseJson(*toCompactJson(json))), marker);

  // One appended step fills the trail and the latest step, so the receipt's round trip also covers
  // the nested records that the armed marker lacks.
  marker.appendSubstage(step(Stage::stopEntered, Outcome::entered, 5));
  marker.operationGeneration = 3;
  auto receipt = RecordingTerminationReceipt{1, marker, RecordingTerminationTerminalOutcome::failed, 787'000'020.5};
  EXPECT_EQ(decodeTerminationReceipt(*parseJson(*toCompactJson(encodeTerminationRecord(receipt)))), receipt);
}

TEST(RecordingTerminationMarker, DecodingIsStrictExceptForTheRoute) {
  const Json base = encodeTerminationRecord(armedMarker());
  // Each edit makes one change to a valid marker, so a rejected case can be blamed on that change
  // alone. The edits are plain function pointers, which is enough because the lambdas capture
  // nothing.
  struct Case {
    const char* name;
    void (*edit)(Json&);
    bool readable;
  } cases[] = {
      {"no implementation or system", [](Json& j) { j.erase("implementationID"), j.erase("operatingSystem"); }, true},
      {"unknown route", [](Json& j) { j["recordingRoute"] = "carrier_pigeon"; }, true},
      {"extra key", [](Json& j) { j["futureKey"] = 7; }, true},
      {"null optional", [](Json& j) { j["operationGeneration"] = nullptr; }, true},
      {"unknown phase", [](Json& j) { j["phase"] = "paused"; }, false},
      {"unknown mode", [](Json& j) { j["recordingMode"] = "region"; }, false},
      {"ISO date", [](Json& j) { j["startedAt"] = "2025-12-01T10:00:00Z"; }, false},
      {"missing required", [](Json& j) { j.erase("buildNumber"); }, false},
      {"null required", [](Json& j) { j["cameraRequested"] = nullptr; }, false},
      {"wrong type", [](Json& j) { j["attemptNumber"] = "2"; }, false},
      {"fractional integer", [](Json& j) { j["attemptNumber"] = 2.5; }, false},
      {"negative generation", [](Json& j) { j["operationGeneration"] = -1; }, false},
      {"bad substage", [](Json& j) { j["substageRecords"] = Json::array({Json{{"stage", "stop_entered"}}}); }, false},
  };
  for (const auto& c : cases) {
    // A fresh copy for each case keeps one edit from leaking into the next.
    Json json = base;
    c.edit(json);
    EXPECT_EQ(decodeTerminationMarker(json).has_value(), c.readable) << c.name;
  }
  // The table only shows that an unknown route is readable; this pins the value it falls back to.
  Json unknownRoute = base;
  unknownRoute["recordingRoute"] = "carrier_pigeon";
  EXPECT_EQ(decodeTerminationMarker(unknownRoute)->recordingRoute, RecordingAudioRoute::unknown);
  // An integer zero has to be accepted as a date and must not be taken for a missing one.
  Json epoch = base;
  epoch["startedAt"] = 0;
  EXPECT_EQ(decodeTerminationMarker(epoch)->startedAt, 0.0);  // 2001-01-01T00:00:00Z

  // Just the four required keys are given, and the date is a whole number, so this covers both the
  // smallest readable step and an integer in a floating-point field.
  auto minimal = decodeTerminationSubstageRecord(
      Json{{"stage", "terminal_outcome"}, {"outcome", "failed"}, {"recordedAt", 1}, {"elapsedMilliseconds", 9}});
  ASSERT_TRUE(minimal);
  auto expected = step(Stage::terminalOutcome, Outcome::failed, 9);
  expected.recordedAt = 1;
  EXPECT_EQ(*minimal, expected);  // every optional field absent
}

TEST(RecordingTerminationMarker, TrailKeepsItsInvariants) {
  auto marker = armedMarker();
  marker.appendSubstage(step(Stage::stopEntered, Outcome::entered, 100));
  // The elapsed time of 40 follows 100 and is therefore raised to 100, and the planned count of -3
  // becomes 0.
  auto late = step(Stage::recoveryDrainReturned, Outcome::notNeeded, 40);  // clock came out smaller
  late.plannedSampleCount = -3;
  marker.appendSubstage(late);
  EXPECT_EQ(marker.latestSubstageRecord->elapsedMilliseconds, 100u);
  EXPECT_EQ(marker.latestSubstageRecord->plannedSampleCount, 0);
  EXPECT_FALSE(marker.firstFailureSubstageRecord);  // not_needed never counts as a failure

  // The later timed-out step must not replace this one as the first failure.
  auto failed = step(Stage::outputRemovalReturned, Outcome::failed, 120);
  marker.appendSubstage(failed);
  marker.appendSubstage(step(Stage::tailAppendReturned, Outcome::timedOut, 130));
  EXPECT_EQ(marker.firstFailureSubstageRecord, failed);

  // Four steps are already in the trail, so these 20 bring it to exactly 24, the last size at
  // which nothing is dropped. The flag check tests whether the optional is empty: a stored false
  // would fail it too.
  for (std::uint64_t i = 0; i < 20; ++i) marker.appendSubstage(step(Stage::tailAppendEntered, Outcome::entered, 200 + i));
  ASSERT_EQ(marker.substageRecords->size(), 24u);
  EXPECT_FALSE(marker.substageRecordsTruncated);

  auto twentyFifth = step(Stage::terminalOutcome, Outcome::completed, 900);
  // Appending to a full trail drops the stop-entered step, which leaves the recovery-drain step in
  // front and the count at 24.
  marker.appendSubstage(twentyFifth);
  EXPECT_EQ(marker.substageRecords->size(), 24u);
  EXPECT_EQ(marker.substageRecordsTruncated, true);
  EXPECT_EQ(marker.substageRecords->front().stage, Stage::recoveryDrainReturned);  // the oldest went
  EXPECT_EQ(marker.latestSubstageRecord, twentyFifth);
  EXPECT_EQ(marker.substageRecords->back(), twentyFifth);
  EXPECT_EQ(marker.firstFailureSubstageRecord, failed);
}

TEST(RecordingTerminationVocabulary, ErrorCategoriesAndStepFacts) {
  using C = RecordingTerminationErrorCategory;
  // An empty domain gives no category, while a non-empty one that is not recognised gives the
  // catch-all category. The lower-case spelling lands there as well, which shows that matching
  // depends on case.
  struct Case {
    std::optional<std::string> domain;
    std::optional<C> category;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"AVFoundationErrorDomain", C::media},
      {"QuillframeMediaErrorDomain", C::media},
      {"avfoundationerrordomain", C::other},
      {"NSCocoaErrorDomain", C::cocoa},
      {"NSPOSIXErrorDomain", C::posix},
      {"POSIX", C::posix},
      {"NSOSStatusErrorDomain", C::osStatus},
      {"QuillframeScreenCaptureErrorDomain", C::other},
  };
  for (const auto& c : cases) EXPECT_EQ(recordingTerminationErrorCategory(c.domain), c.category) << c.domain.value_or("-");

  // Status 3 is the failed state, and the video-frame flag only picks the reason: no frames here,
  // a writer failure when frames were written. Status 2 counts as completed even without a frame.
  auto noFrames = writerFinishSubstageFacts(3, false);
  EXPECT_EQ(noFrames.outcome, Outcome::failed);
  EXPECT_EQ(noFrames.failureReason, RecordingTerminationFailureReason::noVideoFrames);
  EXPECT_EQ(noFrames.writerState, RecordingTerminationWriterState::failed);
  EXPECT_EQ(writerFinishSubstageFacts(3, true).failureReason, RecordingTerminationFailureReason::writerFailed);
  EXPECT_EQ(writerFinishSubstageFacts(2, false).outcome, Outcome::completed);
  EXPECT_EQ(substageOutcome(RecordingTerminationTerminalOutcome::invalidated), Outcome::invalidated);

  // The values after the outcome are 8 planned, 3 appended, -1 failed, 2 waits and 0.0429 seconds.
  // The -1 is stored as 0, and 42.9 milliseconds are cut to 42, not rounded to 43.
  auto lost = tailAppendReturnedRecord({RecordingTerminationAudioSource::systemAudio, StopTailAppendOutcome::invalidated,
                                        8, 3, -1, 2, 0.0429});
  EXPECT_EQ(lost.outcome, Outcome::invalidated);
  EXPECT_EQ(lost.failureReason, RecordingTerminationFailureReason::ownershipInvalidated);
  EXPECT_EQ(lost.failedSampleCount, 0);
  EXPECT_EQ(lost.appendedMilliseconds, 42u);
  // This duration in milliseconds does not fit in 64 bits, and C++ leaves such a conversion
  // undefined, so it has to be bounded first. The test asks only for a non-zero result;
  // not-a-number, checked next, must give 0.
  auto endless = tailAppendReturnedRecord({RecordingTerminationAudioSource::microphone, StopTailAppendOutcome::completed,
                                           1, 1, 0, 0, 1e300});
  EXPECT_GT(*endless.appendedMilliseconds, 0u);
  EXPECT_EQ(tailAppendReturnedRecord({RecordingTerminationAudioSource::microphone, StopTailAppendOutcome::completed, 1,
                                      1, 0, 0, std::numeric_limits<double>::quiet_NaN()})
                .appendedMilliseconds,
            0u);
  // An invalidated step counts as a failure. The trail is empty, so the step's elapsed time of 0
  // is not raised and it compares equal to the original.
  auto marker = armedMarker();
  marker.appendSubstage(lost);
  EXPECT_EQ(marker.firstFailureSubstageRecord, lost);

  // A planned count of 0 is a known value and is written, while the counts that were never
  // measured are left out.
  auto nothing = tailAppendNotNeededRecord(RecordingTerminationAudioSource::microphone, 0);
  auto json = encodeTerminationRecord(nothing);
  EXPECT_EQ(json["outcome"], "not_needed");
  EXPECT_EQ(json["plannedSampleCount"], 0);
  for (const char* key : {"appendedSampleCount", "failedSampleCount", "waitCount", "appendedMilliseconds"})
    EXPECT_FALSE(json.contains(key)) << key;
}

}  // namespace
}  // namespace qf

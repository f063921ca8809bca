// The audio health snapshot's lane verdicts and stored form, and the once-per-recording rule of
// the audio reporters.
#include "recording/RecordingAudioHealthBuilder.h"
#include "recording/RecordingAudioTelemetry.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Classification = RecordingAudioHealthSnapshot::StallClassification;

// Sets nothing but the recording time, so a test starts from default evidence and changes just the
// fields it is about.
RecordingAudioHealthBuilder::Evidence evidenceAt(double recordingSeconds) {
  RecordingAudioHealthBuilder::Evidence evidence;
  evidence.callbackContext.activeRecordingSecondsAtSnapshot = recordingSeconds;
  return evidence;
}

// Runs a table of microphone states through the builder and checks the verdict both in the
// snapshot and in its JSON. Several rows meet more than one rule at once, and their expected value
// fixes which rule wins, so a change in the order of the rules shows up here.
TEST(RecordingAudioHealthSnapshot, TheMicrophoneVerdictFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    bool requested;
    RecordingAudioRoute route;
    bool streamStopped;
    // nullopt leaves the verdict to the evidence; a value is a classification passed in with the
    // request.
    std::optional<Classification> handedOver;
    std::int64_t received, appended;
    bool accepted;
    double endGap;
    bool dropout;
    Classification expected;
  };
  // The first row has the stream stopped as well, yet expects notRequested, so not being asked for
  // comes first. In the fourth row 120 buffers arrived and none was appended, which outranks the
  // stall handed over with it; with 10 of 10 appended the same stall stands. An end gap of 2.0 s
  // is still healthy, 2.5 s is not.
  const Case cases[] = {
      {"not asked for", false, RecordingAudioRoute::noMicrophone, true, std::nullopt, 0, 0, true, 0, false, Classification::notRequested},
      {"stream stopped", true, RecordingAudioRoute::screenStream, true, std::nullopt, 10, 10, true, 0, false, Classification::globalStreamStopped},
      {"sidecar", true, RecordingAudioRoute::fallbackMicrophoneSidecar, false, std::nullopt, 0, 0, true, 0, false, Classification::insufficientEvidence},
      {"received, none appended, stall handed over", true, RecordingAudioRoute::screenStream, false, Classification::callbackStalled, 120, 0, true, 0, false, Classification::writerPathFailure},
      {"input refused", true, RecordingAudioRoute::screenStream, false, std::nullopt, 5, 5, false, 0, false, Classification::writerPathFailure},
      {"stall handed over", true, RecordingAudioRoute::screenStream, false, Classification::callbackStalled, 10, 10, true, 0, false, Classification::callbackStalled},
      {"nothing received", true, RecordingAudioRoute::screenStream, false, std::nullopt, 0, 0, true, 0, false, Classification::callbackNeverStarted},
      {"dropout", true, RecordingAudioRoute::screenStream, false, std::nullopt, 10, 10, true, 0, true, Classification::signalDropout},
      {"end gap of exactly 2 s", true, RecordingAudioRoute::screenStream, false, std::nullopt, 10, 10, true, 2.0, false, Classification::healthy},
      {"end gap of 2.5 s", true, RecordingAudioRoute::screenStream, false, std::nullopt, 10, 10, true, 2.5, false, Classification::timelineGap},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RecordingAudioHealthBuilder::Request request;
    request.recordingSessionID = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    request.microphoneRequested = c.requested;
    request.recordingRoute = c.route;
    request.globalStreamStoppedUnexpectedly = c.streamStopped;
    request.microphoneClassificationOverride = c.handedOver;
    auto evidence = evidenceAt(12.0);
    evidence.microphoneDiagnostics.requested = c.requested;
    evidence.microphoneDiagnostics.writerInputAccepted = c.accepted;
    evidence.microphoneDiagnostics.receivedBufferCount = c.received;
    evidence.microphoneDiagnostics.appendedBufferCount = c.appended;
    evidence.microphoneDiagnostics.endGapSeconds = c.endGap;
    evidence.microphoneMonitor.sawSignalDropout = c.dropout;
    const auto snapshot = RecordingAudioHealthBuilder::make(request, evidence);
    // Has to be an ASSERT, as the lines below dereference the snapshot. A failure here ends the
    // whole test, including the rows still to come.
    ASSERT_TRUE(snapshot);
    EXPECT_EQ(snapshot->microphone.classification, c.expected);
    // System audio not asked for stays out of every verdict.
    EXPECT_EQ(snapshot->systemAudio.classification, Classification::notRequested);
    const Json json = snapshot->toJson();
    EXPECT_EQ(json["schemaVersion"], 2);
    EXPECT_EQ(json["microphone"]["classification"], std::string(toString(c.expected)));
    const bool stallVerdict = c.expected == Classification::callbackNeverStarted || c.expected == Classification::callbackStalled;
    // The stored threshold is expected for the two stall verdicts and must be absent for the other
    // rows.
    EXPECT_EQ(json["microphone"].contains("stallThresholdSeconds"), stallVerdict);
  }
}

TEST(RecordingAudioHealthSnapshot, NoSnapshotWithoutASessionOrARecordingTime) {
  RecordingAudioHealthBuilder::Request request;
  // The time is valid here, so the missing session identifier alone causes the refusal.
  EXPECT_FALSE(RecordingAudioHealthBuilder::make(request, evidenceAt(1.0)));
  request.recordingSessionID = "6f9619ff-8b86-d011-b42d-00c04fc964ff";
  // Evidence left at its defaults carries no usable recording time and is refused like the
  // negative time after it.
  EXPECT_FALSE(RecordingAudioHealthBuilder::make(request, RecordingAudioHealthBuilder::Evidence{}));
  EXPECT_FALSE(RecordingAudioHealthBuilder::make(request, evidenceAt(-1.0)));
  // Zero counts as a recording time, so a snapshot taken right at the start is made.
  EXPECT_TRUE(RecordingAudioHealthBuilder::make(request, evidenceAt(0.0)));
  EXPECT_TRUE(RecordingAudioHealthSnapshot::sessionIDsMatch("6F9619FF-8B86-D011-B42D-00C04FC964FF", request.recordingSessionID));
  // Two missing identifiers do not match, so recordings without a session are not taken for the
  // same one.
  EXPECT_FALSE(RecordingAudioHealthSnapshot::sessionIDsMatch(std::nullopt, std::nullopt));
}

// Reports without a session identifier are sent once per recording, not once per process; a
// session's second report is dropped; an attempt still running uses nothing up.
TEST(RecordingAudioReporters, EachRecordingIsReportedOnce) {
  // Filled by reference from the reporter's callback, so it is declared first and outlives the
  // reporter.
  std::vector<RecordingAudioTelemetryPayload> sent;
  MicrophoneCallbackRecoveryReporter reporter(
      "microphone_callback_recovery_completed", [&](const RecordingAudioTelemetryPayload& p) { sent.push_back(p); }, {});
  MicrophoneRecoverySummary summary;
  summary.outcome = MicrophoneRecoverySummary::Outcome::attempting;
  EXPECT_FALSE(reporter.report({std::nullopt, summary, true}, "generation-1"));
  summary.outcome = MicrophoneRecoverySummary::Outcome::timedOut;
  // The same generation is accepted now, which shows that the refused attempt above did not use it
  // up.
  EXPECT_TRUE(reporter.report({std::nullopt, summary, true}, "generation-1"));
  EXPECT_FALSE(reporter.report({std::nullopt, summary, true}, "generation-1"));
  EXPECT_TRUE(reporter.report({std::nullopt, summary, true}, "generation-2"));
  EXPECT_TRUE(reporter.report({"6F9619FF-8B86-D011-B42D-00C04FC964FF", summary, true}, "generation-3"));
  // Another generation and another letter case, yet refused: when a session identifier is present
  // it decides, and case does not matter.
  EXPECT_FALSE(reporter.report({"6f9619ff-8b86-d011-b42d-00c04fc964ff", summary, true}, "generation-4"));
  // generation-1, generation-2 and the session's first report; the three refused calls sent
  // nothing.
  ASSERT_EQ(sent.size(), 3u);
  EXPECT_EQ(sent[2].properties.at("recording_session_id"), TelemetryValue("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  EXPECT_EQ(sent[0].properties.at("recovery_outcome"), TelemetryValue("timed_out"));
  EXPECT_EQ(sent[0].properties.at("recovery_strategy"), TelemetryValue("screen_capture_kit_configuration_toggle"));
  // The 65th recording forgets the oldest, which may then be reported again.
  for (int i = 0; i < 64; ++i) reporter.report({std::nullopt, summary, true}, "many-" + std::to_string(i));
  // Refused as a repeat earlier, generation-1 is accepted again once 64 newer names have followed.
  EXPECT_TRUE(reporter.report({std::nullopt, summary, true}, "generation-1"));
}

TEST(RecordingAudioReporters, BucketsAndDecodeCoverage) {
  // A bucket includes its lower bound: 2.0 belongs to 2_to_5s and 1.999 still to lt_2s.
  EXPECT_EQ(recordingAudioCallbackAgeBucket(true, 2.0), "2_to_5s");
  EXPECT_EQ(recordingAudioCallbackAgeBucket(true, 1.999), "lt_2s");
  // Without a received callback the age of 1.0 is ignored.
  EXPECT_EQ(recordingAudioCallbackAgeBucket(false, 1.0), "never_received");
  EXPECT_EQ(recordingAudioSecondsBucket(0.0), "none");
  EXPECT_EQ(recordingAudioSecondsBucket(std::nullopt), "unknown");
  struct Case { std::int64_t received, decoded, undecodable; const char* expected; };
  // 12 received against 10 decoded leaves 2 unaccounted for, hence partial. 8 decoded plus 5
  // undecodable make 13, more than the 10 received, hence inconsistent.
  for (const Case& c : {Case{10, 10, 0, "complete"}, Case{12, 10, 0, "partial"}, Case{3, 0, 3, "unavailable"},
                        Case{10, 8, 5, "inconsistent"}}) {
    MicrophoneCallbackStallObservation o;
    o.monitorSummaryAvailable = true;
    o.monitorReceivedBufferCount = c.received;
    o.monitorDecodedBufferCount = c.decoded;
    o.monitorUndecodableBufferCount = c.undecodable;
    EXPECT_EQ(recordingAudioDecodeCoverage(o), c.expected);
  }
}

}  // namespace
}  // namespace qf

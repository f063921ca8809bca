// The recording audio health snapshot's stored form read back: every snapshot the recorder can
// write reads back equal, a malformed one is refused with the failing key named, and what newer
// writers may add (keys, enumeration texts) still reads.
#include "model/RecordingAudioHealthSnapshot.h"

#include "platform/screen/ScreenCaptureError.h"

#include <gtest/gtest.h>

#include <cctype>
#include <functional>

namespace qf {
namespace {

using Snapshot = RecordingAudioHealthSnapshot;
using Classification = Snapshot::StallClassification;
using Recovery = MicrophoneRecoverySummary;
using Event = AudioDeviceEventSummary;

// The round trip expects this text back with its letter case unchanged, because snapshot equality
// compares the string exactly.
constexpr const char* kSession = "6F9619FF-8B86-D011-B42D-00C04FC964FF";

// A lane whose numbers agree: 480 buffers received, 2 dropped before the video start and 478
// appended. The samples use it for system audio as well as for the microphone. The stall fields
// stay empty here; everything() fills them for the microphone.
Snapshot::SourceSummary healthyMicrophone() {
  Snapshot::SourceSummary s;
  s.requested = true;
  s.classification = Classification::healthy;
  // Designated initializers must follow declaration order, so reordering the fields of
  // CallbackSummary is caught when this compiles, unlike in the positional list below.
  s.callbacks = {.receivedCount = 480, .firstCallbackSeconds = 0.02, .lastCallbackSeconds = 11.98,
                 .ageAtSnapshotSeconds = 0.02, .largestGapSeconds = 0.043, .gapOverThresholdCount = 0};
  s.writerInputAccepted = true;
  s.receivedBufferCount = 480;
  s.appendedBufferCount = 478;
  s.droppedBeforeVideoStartCount = 2;
  // Filled by position: three buffer counts, format changes, silent buckets, total buckets,
  // longest silent streak, dropout flag and first dropout time. The zeros and the false are
  // present values; just the last field is empty.
  s.liveSignalMonitor = Snapshot::LiveSignalMonitorSummary{480, 480, 0, 0, 0, 2, 0.0, false, std::nullopt};
  // Fields not named keep their defaults, so appendedInfillBufferCount and appendedInfillSeconds
  // stay empty while their tail counterparts hold 3 and 0.3. Writing must leave out the first two
  // and keep the others.
  s.continuityGuard = Snapshot::ContinuityGuardSummary{.plannedInfillBufferCount = 1,
                                                       .plannedInfillSeconds = 0.1,
                                                       .plannedTailInfillBufferCount = 3,
                                                       .appendedTailInfillBufferCount = 3,
                                                       .plannedTailInfillSeconds = 0.3,
                                                       .appendedTailInfillSeconds = 0.3};
  return s;
}

// Every optional field of every record present.
Snapshot everything() {
  // Each call builds a fresh value, so a test can alter its own without affecting another.
  Snapshot s;
  s.recordingSessionID = kSession;
  s.recordingMode = Snapshot::RecordingMode::window;
  s.recordingRoute = RecordingAudioRoute::screenStreamWithFallbackSidecar;
  s.cameraRequested = true;
  s.recordingDurationSeconds = 12.5;
  s.snapshotTimeSeconds = 12.5;
  s.writerCompleted = true;
  // The age fits the snapshot time: 12.5 less 12.48 is 0.02. largestGapSeconds is not named and
  // stays empty.
  s.screenCallbacks = {.receivedCount = 750, .firstCallbackSeconds = 0.0, .lastCallbackSeconds = 12.48, .ageAtSnapshotSeconds = 0.02};
  s.microphone = healthyMicrophone();
  s.microphone.classification = Classification::callbackStalled;
  s.microphone.stallDetectedAtSeconds = 7.25;
  s.microphone.stallThresholdSeconds = 3.0;
  // The arrow on an empty optional is undefined behaviour, so healthyMicrophone() must go on
  // filling both the monitor and the guard.
  s.microphone.liveSignalMonitor->firstDropoutAtRecordingSeconds = 6.5;
  s.microphone.liveSignalMonitor->sawSignalDropout = true;
  s.microphone.continuityGuard->appendedInfillBufferCount = 1;
  s.microphone.continuityGuard->appendedInfillSeconds = 0.1;
  s.microphone.continuityGuard->formatChangeCount = 1;
  s.microphone.continuityGuard->convertedBufferCount = 40;
  s.microphone.continuityGuard->droppedIncompatibleBufferCount = 2;
  s.microphone.continuityGuard->unrepairedMicroGapSeconds = 0.004;
  // Together with the 2 set by healthyMicrophone() for droppedBeforeVideoStartCount, the drop
  // counts are 1, 2, 3, 2 and 4, which add up to 12. The failure counts 5 and 6 are not zero
  // either, so including them by mistake would give 23 and fail the test of the total.
  s.microphone.droppedBeforeWriterStartCount = 1;
  s.microphone.droppedMissingWriterInputCount = 2;
  s.microphone.droppedInputNotReadyCount = 3;
  s.microphone.droppedWaitingForResumeVideoCount = 4;
  s.microphone.timingAdjustmentFailureCount = 5;
  s.microphone.appendFailureCount = 6;
  s.systemAudio = healthyMicrophone();
  // The two lanes differ, so a decode that mixed them up would break the equality check.
  s.systemAudio.callbacks.gapOverThresholdCount = 1;
  // Far above the two events listed below, so taking the size of the list for the total would fail
  // the round trip.
  s.totalDeviceEventCount = 40;
  // The first event is given nine values by position, while the second stops after its transport
  // class and leaves the rest at their defaults. The malformed cases spoil positions 0 and 1, so
  // the list needs at least two events.
  s.deviceEvents = {Event{7, Event::Kind::disconnected, Event::MediaClass::audio, Event::TransportClass::external, 3.4, true, 0.1, 0.02, 0.5},
                    Event{8, Event::Kind::connected, Event::MediaClass::video, Event::TransportClass::virtualDevice}};
  Recovery r;
  r.attemptNumber = 2;
  r.outcome = Recovery::Outcome::timedOut;
  r.attemptedAtRecordingSeconds = 7.5;
  r.completedAtRecordingSeconds = 12.5;
  // Present but zero: a writer that tested the number instead of the optional would drop it, and
  // the value would not read back equal. The false values below guard the flags in the same way.
  r.callbackResumeLatencySeconds = 0.0;
  r.disableConfigurationSucceeded = true;
  r.enableConfigurationSucceeded = false;
  r.disableConfigurationErrorDomainCategory = Recovery::ErrorDomainCategory::posix;
  // Error codes may be negative, so they have to stay signed through the JSON text.
  r.disableConfigurationErrorCode = -1;
  r.enableConfigurationErrorDomainCategory = Recovery::ErrorDomainCategory::captureStream;
  r.enableConfigurationErrorCode = -3912;
  r.failureStage = Recovery::FailureStage::verificationTimeout;
  r.screenCallbacksContinuedDuringAttempt = true;
  r.systemAudioCallbacksContinuedDuringAttempt = false;
  r.lateDisableCleanupOutcome = Recovery::LateCleanupOutcome::skippedOwnershipInvalidated;
  r.lateDisableCleanupErrorDomainCategory = Recovery::ErrorDomainCategory::quillframeRecovery;
  r.lateDisableCleanupErrorCode = 4;
  r.latePhysicalUpdateStage = Recovery::LatePhysicalUpdateStage::enable;
  r.latePhysicalUpdateOutcome = Recovery::LatePhysicalUpdateOutcome::failed;
  r.latePhysicalUpdateErrorDomainCategory = Recovery::ErrorDomainCategory::mach;
  r.latePhysicalUpdateErrorCode = 268435459;
  s.microphoneRecovery = r;
  return s;
}

// Sends each sample through two forms, the Json from toJson and the same after dump and parse, and
// expects an equal value and equal JSON from both. A field lost on the way shows up only where a
// sample sets it to something other than its default, which is why the full sample matters.
TEST(RecordingAudioHealthSnapshotCoding, EverySnapshotReadsBackEqual) {
  struct Case {
    const char* name;
    // Holding a function lets everything and the lambdas share one table.
    std::function<Snapshot()> make;
  };
  const Case cases[] = {
      {"a value with nothing set", [] { return Snapshot{}; }},
      {"every field present", everything},
      {"microphone off, no events, no recovery",
       [] {
         Snapshot s;
         s.recordingSessionID = kSession;
         s.recordingMode = Snapshot::RecordingMode::fullDisplay;
         s.recordingRoute = RecordingAudioRoute::noMicrophone;
         s.recordingDurationSeconds = s.snapshotTimeSeconds = 3.0;
         // Has to be set by hand, since a default lane carries the verdict unknown. The rest of
         // the lane keeps its defaults, with requested false.
         s.microphone.classification = Classification::notRequested;
         s.systemAudio = healthyMicrophone();
         return s;
       }},
      {"an older record: bare monitor, no guard, no times",
       [] {
         Snapshot s = everything();
         // decode must hand back the version it read and not put kSchemaVersion in its place.
         s.schemaVersion = 1;
         s.recordingDurationSeconds.reset();
         s.snapshotTimeSeconds.reset();
         // Ten buffers split into 9 decoded and 1 undecodable; the remaining fields are optional
         // and stay empty.
         s.microphone.liveSignalMonitor = Snapshot::LiveSignalMonitorSummary{10, 9, 1};
         s.microphone.continuityGuard.reset();
         s.systemAudio.liveSignalMonitor.reset();
         // The strategy is not named and keeps its default, streamReconnectToggle.
         s.microphoneRecovery = Recovery{.attemptNumber = 1, .outcome = Recovery::Outcome::attempting};
         return s;
       }},
      {"unknown cases of every enumeration",
       [] {
         Snapshot s = everything();
         // The tables hold a pair for unknown, so it is written as a text and reads back as the
         // same case. For the optional fields below, that must not turn into an empty value.
         s.recordingMode = Snapshot::RecordingMode::unknown;
         s.recordingRoute = RecordingAudioRoute::unknown;
         s.microphone.classification = Classification::unknown;
         s.deviceEvents = {Event{1, Event::Kind::unknown, Event::MediaClass::unknown, Event::TransportClass::unknown}};
         s.microphoneRecovery->strategy = Recovery::Strategy::unknown;
         s.microphoneRecovery->outcome = Recovery::Outcome::unknown;
         s.microphoneRecovery->failureStage = Recovery::FailureStage::unknown;
         s.microphoneRecovery->lateDisableCleanupOutcome = Recovery::LateCleanupOutcome::unknown;
         s.microphoneRecovery->latePhysicalUpdateStage = Recovery::LatePhysicalUpdateStage::unknown;
         s.microphoneRecovery->latePhysicalUpdateOutcome = Recovery::LatePhysicalUpdateOutcome::unknown;
         s.microphoneRecovery->disableConfigurationErrorDomainCategory = Recovery::ErrorDomainCategory::unknown;
         return s;
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const Snapshot written = c.make();
    const Json json = written.toJson();
    // Through text too, as the manifest stores it: integers stay integers, doubles keep their value.
    const auto text = parseJson(json.dump(2));
    // Stops before a failed parse is dereferenced.
    ASSERT_TRUE(text);
    // Checked apart from the comparisons below because the JSON library treats 2 and 2.0 as equal,
    // so they would not notice an integer that had become a floating-point number.
    EXPECT_TRUE((*text)["schemaVersion"].is_number_integer());
    EXPECT_TRUE((*text)["microphone"]["appendFailureCount"].is_number_integer());
    for (const Json& form : {json, *text}) {
      const auto read = Snapshot::decode(form);
      // A failed read ends the whole test here, so later samples do not run; the EXPECT lines let
      // the loop go on.
      ASSERT_TRUE(read) << read.error().message();
      EXPECT_EQ(*read, written);
      EXPECT_EQ(read->toJson(), json);
    }
    // Goes through the free to_json function, which must give the same result as the member
    // toJson.
    const Json viaAdl = written;
    EXPECT_EQ(viaAdl, json);
  }
}

// Each case spoils one place in a good snapshot and expects decoding to stop right there, with
// path parts joined by slashes and list positions counted from 0. The literal key names also pin
// down the stored format: a key misspelt alike in writing and reading would still survive a round
// trip.
TEST(RecordingAudioHealthSnapshotCoding, MalformedSnapshotsAreRefusedNamingTheKey) {
  using Kind = DecodingError::Kind;
  struct Case {
    const char* path;  // the key the error must name
    Kind kind;
    // Changes the JSON in place. The good sample already holds the nodes that the cases reach
    // through, so indexing finds them instead of creating new ones.
    std::function<void(Json&)> spoil;
  };
  // A required key that is missing or null is keyNotFound, a value of another JSON type is
  // typeMismatch, and 2.5 where an integer is needed is dataCorrupted. Nothing is converted
  // between types: 0 and 1 do not pass as booleans, and true does not pass as a time. Optional
  // keys appear only with typeMismatch, because leaving them out is allowed.
  const Case cases[] = {
      {"schemaVersion", Kind::keyNotFound, [](Json& j) { j.erase("schemaVersion"); }},
      {"schemaVersion", Kind::typeMismatch, [](Json& j) { j["schemaVersion"] = "2"; }},
      {"schemaVersion", Kind::dataCorrupted, [](Json& j) { j["schemaVersion"] = 2.5; }},
      {"recordingSessionID", Kind::keyNotFound, [](Json& j) { j["recordingSessionID"] = nullptr; }},
      {"recordingMode", Kind::typeMismatch, [](Json& j) { j["recordingMode"] = 3; }},
      {"recordingRoute", Kind::keyNotFound, [](Json& j) { j.erase("recordingRoute"); }},
      {"cameraRequested", Kind::typeMismatch, [](Json& j) { j["cameraRequested"] = "yes"; }},
      {"writerCompleted", Kind::keyNotFound, [](Json& j) { j.erase("writerCompleted"); }},
      {"globalStreamStoppedUnexpectedly", Kind::typeMismatch, [](Json& j) { j["globalStreamStoppedUnexpectedly"] = 0; }},
      {"recordingDurationSeconds", Kind::typeMismatch, [](Json& j) { j["recordingDurationSeconds"] = "12.5"; }},
      {"screenCallbacks", Kind::typeMismatch, [](Json& j) { j["screenCallbacks"] = Json::array(); }},
      {"screenCallbacks/receivedCount", Kind::keyNotFound, [](Json& j) { j["screenCallbacks"].erase("receivedCount"); }},
      {"screenCallbacks/firstCallbackSeconds", Kind::typeMismatch, [](Json& j) { j["screenCallbacks"]["firstCallbackSeconds"] = true; }},
      {"microphone/appendFailureCount", Kind::keyNotFound, [](Json& j) { j["microphone"].erase("appendFailureCount"); }},
      {"microphone/classification", Kind::typeMismatch, [](Json& j) { j["microphone"]["classification"] = 7; }},
      {"microphone/callbacks/gapOverThresholdCount", Kind::keyNotFound, [](Json& j) { j["microphone"]["callbacks"].erase("gapOverThresholdCount"); }},
      {"systemAudio/writerInputAccepted", Kind::typeMismatch, [](Json& j) { j["systemAudio"]["writerInputAccepted"] = "true"; }},
      {"systemAudio/requested", Kind::keyNotFound, [](Json& j) { j["systemAudio"].erase("requested"); }},
      {"microphone/liveSignalMonitor/decodedBufferCount", Kind::keyNotFound,
       [](Json& j) { j["microphone"]["liveSignalMonitor"].erase("decodedBufferCount"); }},
      {"microphone/liveSignalMonitor/sawSignalDropout", Kind::typeMismatch,
       [](Json& j) { j["microphone"]["liveSignalMonitor"]["sawSignalDropout"] = 1; }},
      {"microphone/continuityGuard/unrepairedMicroGapSeconds", Kind::typeMismatch,
       [](Json& j) { j["microphone"]["continuityGuard"]["unrepairedMicroGapSeconds"] = "0"; }},
      {"systemAudio/continuityGuard/plannedTailInfillBufferCount", Kind::keyNotFound,
       [](Json& j) { j["systemAudio"]["continuityGuard"].erase("plannedTailInfillBufferCount"); }},
      {"totalDeviceEventCount", Kind::keyNotFound, [](Json& j) { j.erase("totalDeviceEventCount"); }},
      {"deviceEvents", Kind::keyNotFound, [](Json& j) { j.erase("deviceEvents"); }},
      {"deviceEvents", Kind::typeMismatch, [](Json& j) { j["deviceEvents"] = Json::object(); }},
      {"deviceEvents/1/mediaClass", Kind::typeMismatch, [](Json& j) { j["deviceEvents"][1]["mediaClass"] = 1; }},
      {"deviceEvents/0/sequence", Kind::keyNotFound, [](Json& j) { j["deviceEvents"][0].erase("sequence"); }},
      {"microphoneRecovery/outcome", Kind::keyNotFound, [](Json& j) { j["microphoneRecovery"].erase("outcome"); }},
      {"microphoneRecovery/strategy", Kind::typeMismatch, [](Json& j) { j["microphoneRecovery"]["strategy"] = true; }},
      {"microphoneRecovery/attemptNumber", Kind::typeMismatch, [](Json& j) { j["microphoneRecovery"]["attemptNumber"] = "1"; }},
      {"microphoneRecovery/failureStage", Kind::typeMismatch, [](Json& j) { j["microphoneRecovery"]["failureStage"] = 3; }},
      {"microphoneRecovery/latePhysicalUpdateErrorCode", Kind::typeMismatch,
       [](Json& j) { j["microphoneRecovery"]["latePhysicalUpdateErrorCode"] = "-1"; }},
      {"microphoneRecovery", Kind::typeMismatch, [](Json& j) { j["microphoneRecovery"] = "none"; }},
  };
  const Json good = everything().toJson();
  // Shows first that the unspoiled sample reads, so each refusal below comes from the case's own
  // change.
  ASSERT_TRUE(Snapshot::decode(good));
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // A new copy for each case, so an earlier change does not carry over.
    Json spoiled = good;
    c.spoil(spoiled);
    const auto read = Snapshot::decode(spoiled);
    ASSERT_FALSE(read);
    // The whole path must match: reporting just microphone for a key missing inside its callbacks
    // would fail.
    EXPECT_EQ(read.error().codingPath, c.path);
    EXPECT_EQ(read.error().kind, c.kind);
    EXPECT_NE(read.error().message().find(c.path), std::string::npos) << read.error().message();
  }
  // At the root, null is a type mismatch, whereas null under a required key counts as a missing
  // key. No path is checked here, since no key is involved.
  for (const Json& notAnObject : {Json::array(), Json("snapshot"), Json(nullptr)}) {
    const auto read = Snapshot::decode(notAnObject);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind, Kind::typeMismatch);
  }
}

// Each case edits the full sample's JSON, reads it and checks the effect on the value. The result
// is then written again to see what survives. The cases cover absent, null and extra keys as well
// as unrecognised texts.
TEST(RecordingAudioHealthSnapshotCoding, WhatNewerWritersAddStillReads) {
  struct Case {
    const char* name;
    std::function<void(Json&)> change;
    std::function<void(const Snapshot&)> check;
  };
  const Case cases[] = {
      {"no microphoneRecovery", [](Json& j) { j.erase("microphoneRecovery"); },
       [](const Snapshot& s) { EXPECT_FALSE(s.microphoneRecovery); }},
      {"microphoneRecovery null", [](Json& j) { j["microphoneRecovery"] = nullptr; },
       [](const Snapshot& s) { EXPECT_FALSE(s.microphoneRecovery); }},
      {"an unknown verdict", [](Json& j) { j["microphone"]["classification"] = "frozen_solid"; },
       [](const Snapshot& s) { EXPECT_EQ(s.microphone.classification, Classification::unknown); }},
      {"an unknown route and mode",
       [](Json& j) {
         // An unrecognised text is tolerated, but a value that is not text is still refused, as
         // the malformed cases show for recordingMode.
         j["recordingRoute"] = "bluetooth_sidecar";
         j["recordingMode"] = "region";
       },
       [](const Snapshot& s) {
         EXPECT_EQ(s.recordingRoute, RecordingAudioRoute::unknown);
         EXPECT_EQ(s.recordingMode, Snapshot::RecordingMode::unknown);
       }},
      {"an unknown device kind and transport",
       [](Json& j) {
         j["deviceEvents"][0]["kind"] = "replugged";
         j["deviceEvents"][0]["transportClass"] = "satellite";
       },
       [](const Snapshot& s) {
         // An event with an unrecognised kind is kept, not skipped, so position 0 still refers to
         // the same event.
         EXPECT_EQ(s.deviceEvents[0].kind, Event::Kind::unknown);
         EXPECT_EQ(s.deviceEvents[0].transportClass, Event::TransportClass::unknown);
       }},
      {"an unknown outcome, no failure stage",
       [](Json& j) {
         // Puts the two results side by side: a text that is not understood becomes unknown, while
         // null leaves the optional empty.
         j["microphoneRecovery"]["outcome"] = "gave_up_politely";
         j["microphoneRecovery"]["failureStage"] = nullptr;
       },
       [](const Snapshot& s) {
         EXPECT_EQ(s.microphoneRecovery->outcome, Recovery::Outcome::unknown);
         EXPECT_FALSE(s.microphoneRecovery->failureStage);
       }},
      {"lanes without monitor and guard",
       [](Json& j) {
         // Removes a different part from each lane, so both optional records are covered as
         // missing.
         j["microphone"].erase("liveSignalMonitor");
         j["systemAudio"].erase("continuityGuard");
       },
       [](const Snapshot& s) {
         EXPECT_FALSE(s.microphone.liveSignalMonitor);
         EXPECT_FALSE(s.systemAudio.continuityGuard);
       }},
      {"a monitor with only its three counts",
       [](Json& j) { j["microphone"]["liveSignalMonitor"] = {{"receivedBufferCount", 5}, {"decodedBufferCount", 4}, {"undecodableBufferCount", 1}}; },
       [](const Snapshot& s) { EXPECT_EQ(s.microphone.liveSignalMonitor, (Snapshot::LiveSignalMonitorSummary{5, 4, 1})); }},
      {"keys this version does not know",
       [](Json& j) {
         // Extra keys at three depths: top level, inside a lane and inside the recovery. The check
         // asks for equality with the full sample, so they must not disturb any other field.
         j["futureLane"] = {{"requested", true}};
         j["microphone"]["futureCount"] = 3;
         j["microphoneRecovery"]["futureStage"] = "x";
       },
       [](const Snapshot& s) { EXPECT_EQ(s, everything()); }},
      {"an older schema version and no device events",
       [](Json& j) {
         j["schemaVersion"] = 1;
         // An empty list is accepted, whereas a missing deviceEvents key is refused. The total
         // count is still 40 here, and decoding does not hold that against the empty list.
         j["deviceEvents"] = Json::array();
       },
       [](const Snapshot& s) {
         EXPECT_EQ(s.schemaVersion, 1);
         EXPECT_TRUE(s.deviceEvents.empty());
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Json json = everything().toJson();
    c.change(json);
    const auto read = Snapshot::decode(json);
    ASSERT_TRUE(read) << read.error().message();
    c.check(*read);
    // Written back, unknown texts are "unknown" and absent values stay absent.
    const Json back = read->toJson();
    // An empty recovery must leave its key out altogether; contains would also be true for a key
    // holding null.
    EXPECT_EQ(back.contains("microphoneRecovery"), read->microphoneRecovery.has_value());
    // Unrecognised keys are not carried along, so reading and rewriting a record drops what a
    // newer writer added.
    EXPECT_FALSE(back.contains("futureLane"));
    // Needs the condition because just one case changes the verdict; in the others it remains
    // callbackStalled.
    if (read->microphone.classification == Classification::unknown) EXPECT_EQ(back["microphone"]["classification"], "unknown");
  }
}

// Decodes a recovery on its own, without a snapshot around it. Three keys go in and the same three
// come out, so the empty optionals must not appear even as null.
TEST(RecordingAudioHealthSnapshotCoding, ARecoverySummaryWithOnlyItsRequiredKeysWritesOnlyThose) {
  const Json minimal{{"attemptNumber", 3}, {"strategy", "screen_capture_kit_configuration_toggle"}, {"outcome", "aborted"}};
  const auto read = Recovery::decode(minimal);
  ASSERT_TRUE(read);
  // The extra parentheses keep the macro from splitting its arguments at the comma inside the
  // braces. The strategy is not named because its default is the case that the stored text stands
  // for.
  EXPECT_EQ(*read, (Recovery{.attemptNumber = 3, .outcome = Recovery::Outcome::aborted}));
  EXPECT_EQ(read->toJson(), minimal);
}

TEST(RecordingAudioHealthSnapshotValue, EqualityDerivedCountsAndLateCleanup) {
  Snapshot a = everything();
  Snapshot b = a;
  // A difference of 0.1 second is enough, since times are compared without tolerance.
  b.snapshotTimeSeconds = 12.6;
  EXPECT_NE(a, b);
  b = a;
  // The sample held 0.0 here, so this shows that an empty latency and a zero one are not equal.
  b.microphoneRecovery->callbackResumeLatencySeconds.reset();
  EXPECT_NE(a, b);

  struct Case {
    const char* name;
    std::vector<Event> events;
    std::int64_t typed, microphone, unknown;
  };
  // The flagged video device counts as a microphone because of its sixth value, true; the nullopt
  // before it only fills the fifth position. In the last list all three events are typed, but just
  // the audio and muxed ones count for the microphone, which gives 3, 2 and 0.
  const Case cases[] = {
      {"no events", {}, 0, 0, 0},
      {"a video device that is the selected microphone",
       {Event{1, Event::Kind::connected, Event::MediaClass::video, Event::TransportClass::builtIn, std::nullopt, true}}, 1, 1, 0},
      {"a device of unknown class", {Event{1, Event::Kind::connected, Event::MediaClass::unknown}}, 0, 0, 1},
      {"audio, muxed, video",
       {Event{1, Event::Kind::connected, Event::MediaClass::audio}, Event{2, Event::Kind::disconnected, Event::MediaClass::muxed},
        Event{3, Event::Kind::connected, Event::MediaClass::video}},
       3, 2, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Snapshot s;
    s.deviceEvents = c.events;
    s.totalDeviceEventCount = 99;  // the counts are over the retained events only
    EXPECT_EQ(s.retainedTypedDeviceEventCount(), c.typed);
    EXPECT_EQ(s.retainedMicrophoneDeviceEventCount(), c.microphone);
    EXPECT_EQ(s.retainedUnknownDeviceEventCount(), c.unknown);
  }
  // The terms follow the order of declaration and make 12. The second 2 is the drop before the
  // video start, set in healthyMicrophone().
  EXPECT_EQ(everything().microphone.totalDroppedBufferCount(), 1 + 2 + 3 + 2 + 4);

  // An attempt number of 0 is raised to 1 in the copy, even when the three arguments are empty.
  Recovery zero{.attemptNumber = 0};
  EXPECT_EQ(zero.withLateDisableCleanup(std::nullopt, std::nullopt, std::nullopt).attemptNumber, 1);
  // Starts from a recovery that already holds cleanup data, the outcome
  // skippedOwnershipInvalidated with a quillframeRecovery error, so the calls below have to
  // replace something.
  Recovery three = *everything().microphoneRecovery;
  three.attemptNumber = 3;
  const Recovery failed = three.withLateDisableCleanup(Recovery::LateCleanupOutcome::failed, Recovery::ErrorDomainCategory::cocoa, 4);
  EXPECT_EQ(failed.attemptNumber, 3);
  // Differs from three in the cleanup fields alone, so equality also shows that the rest, such as
  // the late physical update, was copied unchanged.
  Recovery expected = three;
  expected.lateDisableCleanupOutcome = Recovery::LateCleanupOutcome::failed;
  expected.lateDisableCleanupErrorDomainCategory = Recovery::ErrorDomainCategory::cocoa;
  expected.lateDisableCleanupErrorCode = 4;
  EXPECT_EQ(failed, expected);
  // Empty arguments must erase the earlier category and code; keeping them would attach an old
  // error to a cleanup that is still pending.
  const Json cleared = three.withLateDisableCleanup(Recovery::LateCleanupOutcome::pending, std::nullopt, std::nullopt).toJson();
  EXPECT_EQ(cleared["lateDisableCleanupOutcome"], "pending");
  EXPECT_FALSE(cleared.contains("lateDisableCleanupErrorDomainCategory"));
  EXPECT_FALSE(cleared.contains("lateDisableCleanupErrorCode"));
}

// The capture domain in capitals and the same domain cut short by six characters both land in
// other, which rules out matching that ignores case or accepts a beginning. An absent or empty
// domain gives no category at all, not other.
TEST(RecordingAudioHealthSnapshotValue, ErrorDomainsAreCategorisedByWholeString) {
  using C = Recovery::ErrorDomainCategory;
  // Taken from the error type itself, so categorize has to recognise the domain that
  // ScreenCaptureError really carries.
  const std::string captureDomain(ScreenCaptureError::domain);
  std::string otherCase = captureDomain;
  // The inner cast is needed because toupper is undefined for negative values other than EOF, and
  // a plain char may be negative.
  for (char& ch : otherCase) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
  // The shortened entry needs a domain of at least six characters: the subtraction is unsigned, so
  // with a shorter one it would wrap round and substr would return the whole text.
  const std::pair<std::optional<std::string>, std::optional<C>> cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {captureDomain, C::captureStream},
      {otherCase, C::other},
      {captureDomain.substr(0, captureDomain.size() - 6), C::other},
      {"com.quillframe.microphone-recovery", C::quillframeRecovery},
      {"org.freedesktop.PulseAudio", C::other},
  };
  for (const auto& [domain, category] : cases) {
    // The substitute text is just a label for failure messages; the absent domain itself goes to
    // categorize below.
    SCOPED_TRACE(domain.value_or("<none>"));
    EXPECT_EQ(Recovery::categorize(domain), category);
  }
  // Pins the stored text, which differs from the enumerator's own spelling.
  EXPECT_EQ(toString(C::quillframeRecovery), "quillframe_recovery");
}

}  // namespace
}  // namespace qf

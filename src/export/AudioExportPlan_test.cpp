/*
 * Checks the audio export rules through their public functions: role planning, the start gate,
 * prompt texts, telemetry properties, temporary files and the role helpers. The gate tests go
 * through `run`, which replaces the callbacks with recorders, so they can compare the exact
 * sequence of questions and final calls. The other tests pass plain values and compare results.
 * Only the temporary file test touches the disk, where it creates one file and removes it through
 * the lease. The tests share no state, so their order does not matter.
 */
#include "export/AudioExportPlan.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

using namespace qf;
using Role = AudioTrackRole;
using Gate = AudioExportStartGate;

namespace {

// The health record is always for session "A1B2" and always asks for system audio. The `session`
// argument sets only the current id, so passing another text makes the two disagree.
AudioExportRolePlan::RecordingEvidence evidence(std::string session, std::int64_t schema, bool microphone) {
  return {session, AudioExportRolePlan::AudioHealthSnapshot{schema, "A1B2", microphone, true}};
}

// Keeps the callback texts in call order, so a test can see a question that was asked needlessly
// as well as a wrong ending.
struct GateRun {
  std::vector<std::string> calls;
  Gate::Outcome outcome;
};

// Takes the request by value, so tests can reuse one case with other answers. The callbacks
// capture `result` by reference, which holds because `evaluate` calls them before it returns.
GateRun run(Gate::Request request, bool answerVideoOnly, bool answerPartial) {
  GateRun result;
  request.confirmVideoOnly = [&](Gate::Reason reason) {
    result.calls.push_back("videoOnly:" + std::string(toString(reason)));
    return answerVideoOnly;
  };
  request.confirmDegradedAudio = [&](const AudioRoleSet& missing, bool) {
    result.calls.push_back("partial:" + std::to_string(missing.size()));
    return answerPartial;
  };
  request.cancel = [&](Gate::Reason reason) { result.calls.push_back("cancel:" + std::string(toString(reason))); };
  request.start = [&](Gate::StartDecision decision) {
    result.calls.push_back(std::string("start:") + (decision.includeAudio ? "audio" : "none"));
  };
  result.outcome = Gate::evaluate(request);
  return result;
}

}  // namespace

TEST(AudioExportRolePlan, ExpectedRolesComeFromSettingsMediaAndEvidence) {
  using Plan = AudioExportRolePlan;
  // Bitrate 0 beats enabled sources and present media: the whole result equals the default.
  EXPECT_EQ(Plan::plan(0, true, true, {Role::system}, true, false, {}, 100, 100), Plan::Result{});
  // System audio is in the media but has gain 0; the microphone has gain 100 but appears in
  // neither media nor evidence. Neither is expected.
  EXPECT_EQ(Plan::plan(192000, true, true, {Role::system}, false, false, {}, 0, 100).expectedRoles, AudioRoleSet{});
  // The main file has only system audio, while matching evidence says the microphone was
  // requested. It therefore becomes expected but not exportable, which is the gap the start gate
  // later asks about.
  const auto planned = Plan::plan(192000, true, true, {Role::system}, false, false, evidence("A1B2", 2, true), 100, 100);
  EXPECT_EQ(planned.expectedRoles, (AudioRoleSet{Role::system, Role::microphone}));
  EXPECT_EQ(planned.exportableRoles, (AudioRoleSet{Role::system}));
  EXPECT_TRUE(planned.hasAudioIntent);
  // Evidence that must not count: an unsupported schema 3, the placeholder id, and an id with a
  // trailing space. Each leaves only the system role that the media itself shows.
  for (const auto& weak : {evidence("A1B2", 3, true), evidence("unknown", 2, true), evidence("A1B2 ", 2, true)})
    EXPECT_EQ(Plan::plan(192000, true, true, {Role::system}, false, false, weak, 100, 100).expectedRoles, AudioRoleSet{Role::system});

  const auto snapshot = Plan::AudioHealthSnapshot::fromJson(
      Json::parse(R"({"schemaVersion": 2, "recordingSessionID": "A1B2", "microphone": {"requested": true}, "systemAudio": {"requested": false}})"));
  // An assertion that stops the test, since the next lines dereference the optional.
  ASSERT_TRUE(snapshot);
  EXPECT_TRUE(snapshot->microphoneRequested);
  // A recorded `false` is a valid answer and must not make the whole snapshot none.
  EXPECT_FALSE(snapshot->systemAudioRequested);
}

TEST(AudioExportStartGate, EachPathStartsOrCancelsExactlyOnce) {
  // The base case for the requests below: two roles expected, only system prepared, no cuts. The
  // kept set is {system} and the missing set {microphone}, hence "partial:1".
  Gate::Request missingMic{.audioIntended = true, .audioPrepared = true, .hasCuts = false, .segmentedAudioPrepared = false,
                           .reason = Gate::Reason::noAudioTracksAvailable,
                           .expectedRoles = {Role::system, Role::microphone}, .preparedRoles = {Role::system},
                           .canNameMissingRoles = true};
  auto accepted = run(missingMic, true, true);
  EXPECT_EQ(accepted.calls, (std::vector<std::string>{"partial:1", "start:audio"}));
  EXPECT_EQ(accepted.outcome.kind, Gate::Outcome::Kind::startedWithPartialAudio);
  EXPECT_EQ(accepted.outcome.missingRoles, AudioRoleSet{Role::microphone});
  // The video-only answer is yes here, yet that question does not appear in the calls: a declined
  // partial export goes straight to cancel.
  auto declined = run(missingMic, true, false);
  EXPECT_EQ(declined.calls, (std::vector<std::string>{"partial:1", "cancel:requested_audio_role_missing"}));

  // With cuts, no segmented audio and nothing prepared, the kept set is empty while two roles are
  // expected. The gate therefore replaces the request's `noAudioTracksAvailable` with the missing
  // role reason, in both the question and the cancel.
  Gate::Request cutWithoutSegments = missingMic;
  cutWithoutSegments.hasCuts = true;
  cutWithoutSegments.preparedRoles = {};
  EXPECT_EQ(run(cutWithoutSegments, false, false).calls,
            (std::vector<std::string>{"videoOnly:requested_audio_role_missing", "cancel:requested_audio_role_missing"}));
  // Unprepared audio is decided before roles are compared, so the prepared system role does not
  // lead to a partial question and the caller's own reason is passed on unchanged.
  Gate::Request notPrepared = missingMic;
  notPrepared.audioPrepared = false;
  notPrepared.reason = Gate::Reason::premixedAudioTrackUnreadable;
  EXPECT_EQ(run(notPrepared, true, true).calls,
            (std::vector<std::string>{"videoOnly:premixed_audio_track_unreadable", "start:none"}));
  // Without audio intent the export starts silently: no question, although the defaults also say
  // that no audio was prepared.
  Gate::Request none{.audioIntended = false};
  EXPECT_EQ(run(none, true, true).calls, (std::vector<std::string>{"start:none"}));
  // Prepared audio with no expected roles starts with sound and asks nothing, as no role can be
  // said to be missing.
  Gate::Request noRoles{.audioIntended = true, .audioPrepared = true};
  EXPECT_EQ(run(noRoles, true, true).calls, (std::vector<std::string>{"start:audio"}));
  EXPECT_EQ(audioExportStartGateReason("segment_audio_track_missing"), Gate::Reason::segmentAudioTrackMissing);
  EXPECT_EQ(audioExportStartGateReason("other"), std::nullopt);
}

TEST(AudioExportTelemetry, PromptCopyAndProperties) {
  EXPECT_EQ(AudioExportPartialPromptCopy::make({Role::microphone}, true).title, "Microphone Audio Couldn't Be Included");
  EXPECT_EQ(AudioExportPartialPromptCopy::make({Role::system}, true).proceedButtonTitle, "Export with Microphone Only");
  // One missing role is not enough for the specific text; without permission to name it, the
  // general one is used.
  EXPECT_EQ(AudioExportPartialPromptCopy::make({Role::microphone}, false).title, "Some Audio Couldn't Be Included");

  const AudioExportTelemetry::Correlation correlation{"attempt", std::nullopt, std::nullopt};
  // Both sources are on, but bitrate 0 means the settings request no audio. The absent ids must
  // still show up as "unknown".
  const auto probe = AudioExportTelemetry::SourceProbe::make(0, true, true, {}, {}, true, correlation, 3).properties();
  EXPECT_EQ(probe.at("audio_requested_by_settings"), TelemetryValue(false));
  EXPECT_EQ(probe.at("has_audio_intent"), TelemetryValue(false));
  EXPECT_EQ(probe.at("recording_session_id"), TelemetryValue("unknown"));
  EXPECT_EQ(probe.at("project_id"), TelemetryValue("unknown"));
  const auto expected = AudioExportTelemetry::SourceProbe::make(192000, true, true, {Role::system, Role::microphone},
                                                                {Role::system}, true, correlation, 1)
                            .properties();
  // The array is compared in order, so this also pins microphone before system, the reverse of how
  // the roles were passed in.
  EXPECT_EQ(expected.at("expected_audio_roles"), TelemetryValue(TelemetryArray{"microphone", "system"}));

  // The values follow the field order: system missing, microphone prepared, names reliable, prompt
  // accepted. The expected choice thus names the missing role, not the kept one.
  AudioExportTelemetry::PartialPrompt prompt{{Role::system}, {Role::microphone}, true, true, correlation};
  EXPECT_EQ(prompt.properties().at("choice"), TelemetryValue("export_without_system_audio"));
  prompt.accepted = false;
  EXPECT_EQ(prompt.properties().at("choice"), TelemetryValue("cancel"));
}

TEST(AudioExportTemporaryFiles, LeaseAndPrivateFolder) {
  // The kept path is not among the tracked ones, so all three come back, "/t/keep.m4a" included:
  // only the second argument protects a file, not its name.
  auto [urls, handOver] = AudioExportTemporaryFileLease::urlsToRemove({"/t/b.m4a", "/t/a.m4a", "/t/keep.m4a"}, "/t/other.m4a", true);
  EXPECT_TRUE(handOver);
  EXPECT_EQ(urls, (std::vector<std::filesystem::path>{"/t/a.m4a", "/t/b.m4a", "/t/keep.m4a"}));
  // Without a handover even an untouched list stays empty; the flag is checked before any path is
  // compared.
  EXPECT_TRUE(AudioExportTemporaryFileLease::urlsToRemove({"/t/a.m4a"}, "/t/a.m4a", false).first.empty());

  const auto url = AudioExportTemporaryFileLease::makeTemporaryAudioURL("mixed-");
  EXPECT_TRUE(url.filename().string().starts_with("mixed-"));
  EXPECT_EQ(url.extension(), ".m4a");
  // The `struct` keyword is needed because `stat` is also the name of the function called below.
  struct stat folder {};
  ASSERT_EQ(::stat(url.parent_path().c_str(), &folder), 0);
  // The mask drops the file type bits that `st_mode` also carries and leaves the permissions:
  // access for the owner alone.
  EXPECT_EQ(folder.st_mode & 0777, 0700u);
  EXPECT_EQ(folder.st_uid, ::getuid());
  EXPECT_NE(url.parent_path(), std::filesystem::temp_directory_path());

  { std::ofstream(url) << "audio"; }
  // A transferred lease must leave the file in place. The second lease, on the same path, still
  // owns it and removes it, which also cleans up after the test.
  AudioExportTemporaryFileLease{url, true}.release();
  EXPECT_TRUE(std::filesystem::exists(url));
  AudioExportTemporaryFileLease{url, false}.release();
  EXPECT_FALSE(std::filesystem::exists(url));
}

TEST(RequestedAudioRoles, TheFirstSourceTracksKnownRoleWhenTheCompositionHasAudio) {
  // Track 3 is listed but unknown, and track 9 in the cases is not listed at all; both must give
  // no role.
  const std::map<std::int32_t, Role> roles{{1, Role::microphone}, {2, Role::system}, {3, Role::unknown}};
  struct Case {
    bool compositionHasAudio;
    std::vector<std::int32_t> sourceTracks;
    AudioRoleSet expected;
  };
  // {1, 2} and {2, 1} show that position decides, not the id. {3, 2} shows that a known second
  // track does not stand in for an unknown first one.
  const std::vector<Case> cases{{true, {1, 2}, {Role::microphone}}, {true, {2, 1}, {Role::system}}, {true, {3, 2}, {}},
                                {true, {9}, {}},                    {true, {}, {}},                  {false, {1, 2}, {}}};
  for (const auto& c : cases)
    EXPECT_EQ(requestedAudioRoles(c.compositionHasAudio, c.sourceTracks, roles), c.expected)
        << c.compositionHasAudio << " " << (c.sourceTracks.empty() ? -1 : c.sourceTracks.front());
  EXPECT_TRUE(requestedAudioRoles(true, {1}, {}).empty());
}

TEST(KnownAudioRoles, DropsUnknownAndKeepsTheOrder) {
  EXPECT_TRUE(knownAudioRoles({}).empty());
  EXPECT_EQ(knownAudioRoles({Role::microphone, Role::unknown, Role::system}), (std::vector<Role>{Role::microphone, Role::system}));
}

TEST(AudioExportFallbackProbe, TheFallbackOnTopOfThePreparationsAudioProperties) {
  // The earlier `stage` is there to be overwritten, while the attempt id must survive.
  const TelemetryProperties audio{{"export_attempt_id", "a-1"}, {"stage", "earlier"}};
  AudioExportTelemetry::FallbackProbe probe{.stage = "two_pass_audio_mux",
                                            .method = "main_asset_extraction_failed",
                                            .errorDomain = "AudioMixdown",
                                            .errorCode = 7,
                                            .hasCameraOverlay = true,
                                            .hasTimingEdits = false,
                                            .micAudioEnabled = true,
                                            .micSidecarExists = true,
                                            .micSidecarTrackCount = 1};
  auto properties = probe.properties(audio);
  EXPECT_EQ(properties.at("export_attempt_id"), TelemetryValue("a-1"));
  EXPECT_EQ(properties.at("stage"), TelemetryValue("two_pass_audio_mux"));
  EXPECT_EQ(properties.at("method"), TelemetryValue("main_asset_extraction_failed"));
  EXPECT_EQ(properties.at("fallback_reason"), TelemetryValue("main_asset_extraction_failed"));
  EXPECT_EQ(properties.at("final_audio_source"), TelemetryValue("main_asset_extraction_failed"));
  EXPECT_EQ(properties.at("has_camera_overlay"), TelemetryValue(true));
  EXPECT_EQ(properties.at("has_timing_edits"), TelemetryValue(false));
  EXPECT_EQ(properties.at("sidecar_mic_would_be_omitted"), TelemetryValue(true));
  EXPECT_EQ(properties.at("sidecar_present_but_not_muxed"), TelemetryValue(true));
  EXPECT_EQ(properties.at("error_domain"), TelemetryValue("AudioMixdown"));
  EXPECT_EQ(properties.at("error_code"), TelemetryValue(7));

  // The sidecar is left out only when the microphone is wanted and the file has audio.
  for (auto [enabled, exists, tracks] : {std::tuple{false, true, 1}, std::tuple{true, false, 0}, std::tuple{true, true, 0}}) {
    // Each case breaks one condition or more: the microphone not wanted, no sidecar file, or a
    // file with zero tracks. The last differs from the full probe above only in its track count.
    probe.micAudioEnabled = enabled;
    probe.micSidecarExists = exists;
    probe.micSidecarTrackCount = tracks;
    EXPECT_EQ(probe.properties({}).at("sidecar_mic_would_be_omitted"), TelemetryValue(false));
  }
  probe.errorDomain.reset();
  probe.errorCode.reset();
  // Starting from empty properties, an error key could come only from the probe, so its absence
  // shows that unset errors are left out rather than sent empty.
  properties = probe.properties({});
  EXPECT_FALSE(properties.contains("error_domain"));
  EXPECT_FALSE(properties.contains("error_code"));
}

/*
 * Works out which audio roles an export should carry, decides whether it may start, and words the
 * prompt and telemetry about the result. `plan` turns settings, track roles and recording evidence
 * into an expected set and an exportable set. `evaluate` takes an expected set and a prepared set
 * and reaches its decision through the request's callbacks, asking before it starts with less
 * audio than expected. The telemetry records turn such role sets into properties, and the prompt's
 * `choice` text doubles as a telemetry value. Nothing here keeps state between calls: results
 * depend on the arguments, apart from new temporary names and the file that a lease removes.
 */
#include "export/AudioExportPlan.h"

#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"

#include <algorithm>

namespace qf {

using Role = AudioTrackRole;

// Takes the record whole or not at all: one absent or wrongly typed field gives none, so no
// default can pass for a recorded answer. The schema version is only read here; `evidencedRoles`
// decides which versions count.
std::optional<AudioExportRolePlan::AudioHealthSnapshot> AudioExportRolePlan::AudioHealthSnapshot::fromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  // Presence and type are checked before the value is read, because `[]` on a const object needs
  // an existing key and `get<bool>` throws on another type.
  auto requested = [&](const char* source) -> std::optional<bool> {
    auto it = json.find(source);
    if (it == json.end() || !it->is_object() || !it->contains("requested") || !(*it)["requested"].is_boolean()) return std::nullopt;
    return (*it)["requested"].get<bool>();
  };
  auto version = json.find("schemaVersion");
  auto session = json.find("recordingSessionID");
  auto microphone = requested("microphone");
  auto system = requested("systemAudio");
  // `!microphone` and `!system` ask whether a value was found, not what it is: a recorded `false`
  // passes and ends up in the snapshot.
  if (version == json.end() || !version->is_number_integer() || session == json.end() || !session->is_string() || !microphone ||
      !system)
    return std::nullopt;
  return AudioHealthSnapshot{version->get<std::int64_t>(), session->get<std::string>(), *microphone, *system};
}

// Gives the roles the recording asked for, but only when the health record demonstrably belongs to
// the current session. Each doubt yields the empty set, which makes `plan` fall back on the
// media's own roles.
AudioRoleSet AudioExportRolePlan::RecordingEvidence::evidencedRoles() const {
  if (!currentRecordingSessionID) return {};
  const std::string& id = *currentRecordingSessionID;
  const auto first = id.find_first_not_of(" \t\r\n\v\f");
  // Refuses an id that is empty, blank or padded with whitespace, without trimming it. For "A1B2 "
  // the last non-blank index is 3 while size - 1 is 4, so it is rejected. "unknown" is refused
  // because `Correlation::properties` writes that text for an absent id.
  if (first == std::string::npos || first != 0 || id.find_last_not_of(" \t\r\n\v\f") != id.size() - 1 || id == "unknown")
    return {};
  if (!audioHealth || audioHealth->recordingSessionID != id) return {};
  if (audioHealth->schemaVersion != 1 && audioHealth->schemaVersion != 2) return {};
  AudioRoleSet roles;
  if (audioHealth->systemAudioRequested) roles.insert(Role::system);
  if (audioHealth->microphoneRequested) roles.insert(Role::microphone);
  return roles;
}

// Applies one filter to two sets. `available` holds what the media has; `evidenced` adds what the
// recording asked for, so the expected roles always include the exportable ones. A role found only
// in the expected set is audio the user should have but the media lacks.
AudioExportRolePlan::Result AudioExportRolePlan::plan(std::int64_t bitrate, bool systemEnabled, bool micEnabled,
                                                      const std::vector<AudioTrackRole>& mainRoles, bool sidecarHasAudio,
                                                      bool roleNamesInferred, const RecordingEvidence& evidence,
                                                      double systemGain, double micGain) {
  // With no audio bitrate the whole result stays at its defaults, so `roleNamesReliable` is false
  // here even when the names were not inferred.
  if (bitrate < 1) return {};
  AudioRoleSet available;
  for (Role role : mainRoles)
    if (role != Role::unknown) available.insert(role);
  // Audio in the sidecar counts as the microphone, whatever roles the main tracks have.
  if (sidecarHasAudio) available.insert(Role::microphone);
  AudioRoleSet evidenced = available;
  for (Role role : evidence.evidencedRoles()) evidenced.insert(role);
  // A role needs its switch on, a gain above zero and a place in the given set. A source muted to
  // gain 0 is therefore not expected, and its absence is not reported as a loss.
  auto expect = [&](const AudioRoleSet& among) {
    AudioRoleSet roles;
    if (systemEnabled && systemGain > 0 && among.contains(Role::system)) roles.insert(Role::system);
    if (micEnabled && micGain > 0 && among.contains(Role::microphone)) roles.insert(Role::microphone);
    return roles;
  };
  Result result{.expectedRoles = expect(evidenced), .exportableRoles = expect(available), .roleNamesReliable = !roleNamesInferred};
  result.hasAudioIntent = !result.expectedRoles.empty();
  return result;
}

std::string_view toString(AudioExportStartGate::Reason reason) {
  using R = AudioExportStartGate::Reason;
  switch (reason) {
    case R::premixedAudioTrackUnreadable: return "premixed_audio_track_unreadable";
    case R::segmentAudioTrackMissing: return "segment_audio_track_missing";
    case R::noAudioTracksAvailable: return "no_audio_tracks_available";
    case R::requestedAudioRoleMissing: return "requested_audio_role_missing";
  }
  // Reached only by a value outside the enumerators; the switch has no default, so compilers can
  // warn when a new reason lacks a text.
  return {};
}

// Searches by way of `toString`, so the two directions cannot disagree on a text. A new reason
// must also join this list, or its text will not be read back. The match is exact.
std::optional<AudioExportStartGate::Reason> audioExportStartGateReason(std::string_view text) {
  using R = AudioExportStartGate::Reason;
  for (R reason : {R::premixedAudioTrackUnreadable, R::segmentAudioTrackMissing, R::noAudioTracksAvailable, R::requestedAudioRoleMissing})
    if (toString(reason) == text) return reason;
  return std::nullopt;
}

// The order of checks matters: intent first, then whether audio was prepared, then cuts, then the
// roles one by one. Each path ends in one return that makes at most one `start` or `cancel` call,
// and an unset callback is skipped.
AudioExportStartGate::Outcome AudioExportStartGate::evaluate(const Request& request) {
  using Kind = Outcome::Kind;
  // The shared ending when no usable audio is left. An unset question counts as a refusal, so an
  // export never loses all its expected audio without a yes.
  auto videoOnly = [&](Reason reason) {
    if (request.confirmVideoOnly && request.confirmVideoOnly(reason)) {
      if (request.start) request.start({false, false});
      return Outcome{Kind::startedVideoOnly, {}, reason};
    }
    if (request.cancel) request.cancel(reason);
    return Outcome{Kind::cancelled, {}, reason};
  };
  auto withAudio = [&] {
    if (request.start) request.start({true, true});
    return Outcome{Kind::startedWithAudio, {}, std::nullopt};
  };
  if (!request.audioIntended) {
    if (request.start) request.start({false, false});
    return {Kind::audioNotIntended, {}, std::nullopt};
  }
  if (!request.audioPrepared) return videoOnly(request.reason);
  // Only roles both expected and prepared count; an extra prepared role cannot make up for a
  // missing one. Expected {system, microphone} with prepared {system} keeps {system}. The set
  // algorithms need sorted ranges, which `std::set` supplies.
  AudioRoleSet kept;
  std::set_intersection(request.expectedRoles.begin(), request.expectedRoles.end(), request.preparedRoles.begin(),
                        request.preparedRoles.end(), std::inserter(kept, kept.end()));
  // An export with cuts needs segmented audio, so prepared roles alone do not let it start with
  // sound. The caller's reason stands unless roles were expected and none was kept, when the
  // missing role is the more exact reason.
  if (request.hasCuts && !request.segmentedAudioPrepared) {
    if (request.expectedRoles.empty() || !kept.empty()) return videoOnly(request.reason);
    return videoOnly(Reason::requestedAudioRoleMissing);
  }
  // With no expected roles there is nothing to compare, so the prepared audio is accepted without
  // a question. With some expected and none kept, only a video-only export can be offered.
  if (kept.empty()) return request.expectedRoles.empty() ? withAudio() : videoOnly(Reason::requestedAudioRoleMissing);
  AudioRoleSet missing;
  std::set_difference(request.expectedRoles.begin(), request.expectedRoles.end(), kept.begin(), kept.end(),
                      std::inserter(missing, missing.end()));
  // From here at least one role was kept. Expected {system, microphone} with kept {system} leaves
  // {microphone} missing, which leads to the partial question.
  if (missing.empty()) return withAudio();
  if (request.confirmDegradedAudio && request.confirmDegradedAudio(missing, request.canNameMissingRoles)) {
    if (request.start) request.start({true, true});
    return {Kind::startedWithPartialAudio, missing, std::nullopt};
  }
  // Refusing partial audio cancels at once; the video-only question does not follow.
  if (request.cancel) request.cancel(Reason::requestedAudioRoleMissing);
  return {Kind::cancelled, {}, Reason::requestedAudioRoleMissing};
}

// Names a role only when naming is allowed and exactly that one is missing. Two missing roles, an
// empty set or unreliable names get the general text, which claims nothing about which source was
// lost.
AudioExportPartialPromptCopy AudioExportPartialPromptCopy::make(const AudioRoleSet& missing, bool canName) {
  if (canName && missing == AudioRoleSet{Role::microphone})
    return {"Microphone Audio Couldn't Be Included",
            "Quillframe prepared the system audio, but couldn't prepare the microphone audio selected for this export. Your "
            "original recording is saved and unchanged. You can export with system audio only, or cancel and try again.",
            "Export with System Audio", "export_without_microphone"};
  if (canName && missing == AudioRoleSet{Role::system})
    return {"System Audio Couldn't Be Included",
            "Quillframe prepared the microphone audio, but couldn't prepare the system audio selected for this export. Your "
            "original recording is saved and unchanged. You can export with microphone audio only, or cancel and try again.",
            "Export with Microphone Only", "export_without_system_audio"};
  return {"Some Audio Couldn't Be Included",
          "Quillframe could prepare only part of the audio selected for this export. Your original recording is saved and "
          "unchanged. You can export with the available audio, or cancel and try again.",
          "Export with Partial Audio", "export_with_partial_audio"};
}

namespace AudioExportTelemetry {

// An absent id is sent as "unknown" rather than left out, so the three keys are present in each
// record built on this one.
TelemetryProperties Correlation::properties() const {
  return {{"export_attempt_id", exportAttemptID},
          {"recording_session_id", recordingSessionID.value_or("unknown")},
          {"project_id", projectID.value_or("unknown")}};
}

// The order is spelled out by the two tests, so it does not depend on how the enum orders the set.
TelemetryArray sortedRoleNames(const AudioRoleSet& roles) {
  TelemetryArray names;
  if (roles.contains(Role::microphone)) names.emplace_back("microphone");
  if (roles.contains(Role::system)) names.emplace_back("system");
  return names;
}

// `requested` looks at bitrate and switches alone, not at gains or media. Names count as reliable
// only if there are expected roles to name, so an empty set gives false even when `reliable` is
// true.
SourceProbe SourceProbe::make(std::int64_t bitrate, bool systemEnabled, bool micEnabled, const AudioRoleSet& expected,
                              const AudioRoleSet& exportable, bool reliable, Correlation correlation, std::int64_t attemptNumber) {
  const bool requested = bitrate >= 1 && (systemEnabled || micEnabled);
  return {requested, requested, !exportable.empty(), expected, !expected.empty() && reliable, std::move(correlation), attemptNumber};
}

TelemetryProperties SourceProbe::properties() const {
  TelemetryProperties properties = correlation.properties();
  properties["attempt_number"] = attemptNumber;
  properties["audio_requested_by_settings"] = audioRequestedBySettings;
  properties["has_audio_intent"] = audioRequestedBySettings;
  properties["has_exportable_audio_intent"] = hasExportableAudioIntent;
  properties["expected_audio_roles"] = sortedRoleNames(expectedRoles);
  properties["role_names_reliable"] = roleNamesReliable;
  return properties;
}

TelemetryProperties PartialPrompt::properties() const {
  TelemetryProperties properties = correlation.properties();
  properties["reason"] = "requested_audio_role_missing";
  properties["degradation_kind"] = "partial_role";
  // An accepted prompt records the `choice` of the same copy that these roles select, so the
  // telemetry follows the wording.
  properties["choice"] = accepted ? AudioExportPartialPromptCopy::make(missingRoles, roleNamesReliable).choice : "cancel";
  properties["missing_roles"] = sortedRoleNames(missingRoles);
  properties["prepared_roles"] = sortedRoleNames(preparedRoles);
  properties["role_names_reliable"] = roleNamesReliable;
  properties["can_name_missing_roles"] = roleNamesReliable;
  properties["prepared_roles_are_inferred"] = !roleNamesReliable;
  return properties;
}

}  // namespace AudioExportTelemetry

std::pair<std::vector<std::filesystem::path>, bool> AudioExportTemporaryFileLease::urlsToRemove(
    const std::set<std::filesystem::path>& tracked, const std::filesystem::path& kept, bool handOver) {
  if (!handOver) return {{}, false};
  std::vector<std::filesystem::path> urls;
  for (const auto& url : tracked)
    if (url != kept) urls.push_back(url);
  // The set is already ordered, but by path elements, which can differ from text order: "/t/a/b"
  // precedes "/t/a.m4a" as a path and follows it as text, since '.' sorts before '/'.
  std::sort(urls.begin(), urls.end(), [](const auto& a, const auto& b) { return a.string() < b.string(); });
  return {urls, true};
}

// The struct has no destructor that does this, so the owner must call it. The error code overload
// keeps a failed removal from throwing, and a file already gone is no error.
void AudioExportTemporaryFileLease::release() const {
  if (ownershipTransferred) return;
  std::error_code ignored;
  std::filesystem::remove(url, ignored);
}

}  // namespace qf

namespace qf {

// Only composes a name; the random UUID keeps exports with the same prefix apart, and the caller
// creates the file.
std::filesystem::path AudioExportTemporaryFileLease::makeTemporaryAudioURL(std::string_view prefix) {
  return Folders::privateTemporary() / (std::string(prefix) + Uuid::random().toString() + ".m4a");
}

// Works on its own copy of the preparation's properties and overwrites equal keys, so this
// fallback's `stage` replaces an earlier one. Error keys are written only when set; absent ones
// leave what `p` already had.
TelemetryProperties AudioExportTelemetry::FallbackProbe::properties(TelemetryProperties p) const {
  const bool omitted = wouldOmitSidecarMicrophone();
  p["stage"] = stage;
  p["method"] = method;
  p["has_camera_overlay"] = hasCameraOverlay;
  p["has_timing_edits"] = hasTimingEdits;
  p["sidecar_mic_would_be_omitted"] = omitted;
  p["sidecar_present_but_not_muxed"] = omitted;
  p["fallback_reason"] = method;
  p["final_audio_source"] = method;
  if (errorDomain) p["error_domain"] = *errorDomain;
  if (errorCode) p["error_code"] = *errorCode;
  return p;
}

AudioRoleSet requestedAudioRoles(bool compositionHasAudioTrack, const std::vector<std::int32_t>& sourceAudioTrackIDs,
                                 const std::map<std::int32_t, AudioTrackRole>& roleByTrackID) {
  // The empty check must come before `front()`, which is undefined on an empty vector. Later
  // tracks are not consulted when the first has no known role.
  if (!compositionHasAudioTrack || sourceAudioTrackIDs.empty()) return {};
  const auto found = roleByTrackID.find(sourceAudioTrackIDs.front());
  if (found == roleByTrackID.end() || found->second == AudioTrackRole::unknown) return {};
  return {found->second};
}

std::vector<AudioTrackRole> knownAudioRoles(const std::vector<AudioTrackRole>& roles) {
  std::vector<AudioTrackRole> known;
  for (const auto role : roles)
    if (role != AudioTrackRole::unknown) known.push_back(role);
  return known;
}

}  // namespace qf

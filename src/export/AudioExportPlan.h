#pragma once
// The audio an export is expected to carry and the decision to start it: the role plan (which of
// system and microphone audio the user expects, from the settings, the media and the recording's
// own evidence), the start gate (start with audio, without it, or only after the user agrees),
// the partial-audio prompt's texts, the telemetry records around them and the lease on the
// export's temporary audio files.
#include "capture/AudioTrackMapping.h"

#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace qf {

using AudioRoleSet = std::set<AudioTrackRole>;

struct AudioExportRolePlan {
  // What the recording says it captured: its audio health record (kept in the project manifest).
  struct AudioHealthSnapshot {
    std::int64_t schemaVersion = 0;
    std::string recordingSessionID;
    bool microphoneRequested = false;
    bool systemAudioRequested = false;
    // From the manifest's record; none when it does not have these fields.
    static std::optional<AudioHealthSnapshot> fromJson(const Json& json);
  };
  struct RecordingEvidence {
    std::optional<std::string> currentRecordingSessionID;
    std::optional<AudioHealthSnapshot> audioHealth;
    AudioRoleSet evidencedRoles() const;
  };
  struct Result {
    bool hasAudioIntent = false;
    AudioRoleSet expectedRoles;
    AudioRoleSet exportableRoles;
    bool roleNamesReliable = false;
    bool operator==(const Result&) const = default;
  };

  static Result plan(std::int64_t targetAudioBitrate, bool systemAudioEnabled, bool micAudioEnabled,
                     const std::vector<AudioTrackRole>& mainAssetRoles, bool sidecarHasAudio, bool roleNamesInferred,
                     const RecordingEvidence& evidence, double systemGainPercent, double micGainPercent);
};

struct AudioExportStartGate {
  enum class Reason { premixedAudioTrackUnreadable, segmentAudioTrackMissing, noAudioTracksAvailable, requestedAudioRoleMissing };
  struct StartDecision {
    bool includeAudio = false;
    bool audioExpected = false;
    bool operator==(const StartDecision&) const = default;
  };
  struct Request {
    bool audioIntended = false;
    bool audioPrepared = false;
    bool hasCuts = false;
    bool segmentedAudioPrepared = false;
    Reason reason = Reason::noAudioTracksAvailable;
    AudioRoleSet expectedRoles;
    AudioRoleSet preparedRoles;
    bool canNameMissingRoles = false;
    // The two questions may show a modal alert; each answers whether to go on.
    std::function<bool(Reason)> confirmVideoOnly;
    std::function<bool(const AudioRoleSet& missing, bool canNameMissingRoles)> confirmDegradedAudio;
    std::function<void(Reason)> cancel;
    std::function<void(StartDecision)> start;
  };
  struct Outcome {
    enum class Kind { startedWithAudio, audioNotIntended, startedWithPartialAudio, startedVideoOnly, cancelled };
    Kind kind = Kind::startedWithAudio;
    AudioRoleSet missingRoles;  // startedWithPartialAudio
    std::optional<Reason> reason;  // startedVideoOnly, cancelled
    bool operator==(const Outcome&) const = default;
  };

  // Calls exactly one of `start` and `cancel`, once. Main thread (its questions run there).
  static Outcome evaluate(const Request& request);
};

std::string_view toString(AudioExportStartGate::Reason reason);
std::optional<AudioExportStartGate::Reason> audioExportStartGateReason(std::string_view text);

struct AudioExportPartialPromptCopy {
  std::string title;
  std::string message;
  std::string proceedButtonTitle;
  std::string choice;
  static AudioExportPartialPromptCopy make(const AudioRoleSet& missing, bool canNameMissingRoles);
};

namespace AudioExportTelemetry {

struct Correlation {
  std::string exportAttemptID;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> projectID;
  TelemetryProperties properties() const;
  bool operator==(const Correlation&) const = default;
};

struct SourceProbe {
  bool shouldCapture = false;
  bool audioRequestedBySettings = false;
  bool hasExportableAudioIntent = false;
  AudioRoleSet expectedRoles;
  bool roleNamesReliable = false;
  Correlation correlation;
  std::int64_t attemptNumber = 0;

  static SourceProbe make(std::int64_t targetAudioBitrate, bool systemAudioEnabled, bool micAudioEnabled,
                          const AudioRoleSet& expectedRoles, const AudioRoleSet& exportableRoles, bool roleNamesReliable,
                          Correlation correlation, std::int64_t attemptNumber);
  TelemetryProperties properties() const;
};

struct PartialPrompt {
  AudioRoleSet missingRoles;
  AudioRoleSet preparedRoles;
  bool roleNamesReliable = false;
  bool accepted = false;
  Correlation correlation;
  TelemetryProperties properties() const;
};

// "microphone" before "system"; never "unknown".
TelemetryArray sortedRoleNames(const AudioRoleSet& roles);

// One fallback of an export's audio preparation: what was chosen or failed, on top of the
// preparation's audio properties. The sidecar microphone would be left out when the user wants
// the microphone and the sidecar file has audio.
struct FallbackProbe {
  std::string stage;
  std::string method;
  std::optional<std::string> errorDomain;
  std::optional<std::int64_t> errorCode;
  bool hasCameraOverlay = false;
  bool hasTimingEdits = false;
  bool micAudioEnabled = false;
  bool micSidecarExists = false;
  std::int64_t micSidecarTrackCount = 0;

  bool wouldOmitSidecarMicrophone() const { return micAudioEnabled && micSidecarExists && micSidecarTrackCount > 0; }
  TelemetryProperties properties(TelemetryProperties audioProperties) const;
};

}  // namespace AudioExportTelemetry

// The one role the written audio is expected to carry: the role of the first source audio track
// when the composition has audio and that role is known; else none.
AudioRoleSet requestedAudioRoles(bool compositionHasAudioTrack, const std::vector<std::int32_t>& sourceAudioTrackIDs,
                                 const std::map<std::int32_t, AudioTrackRole>& roleByTrackID);
// The roles of a list without `unknown`, in order.
std::vector<AudioTrackRole> knownAudioRoles(const std::vector<AudioTrackRole>& roles);

struct AudioExportTemporaryFileLease {
  std::filesystem::path url;
  bool ownershipTransferred = false;

  // With `handOver` false: nothing and false. Otherwise every tracked file but `kept`, sorted by
  // path, and true.
  static std::pair<std::vector<std::filesystem::path>, bool> urlsToRemove(const std::set<std::filesystem::path>& tracked,
                                                                          const std::filesystem::path& kept, bool handOver);
  // Removes the file unless another owner took it over.
  void release() const;
  // A new file name for an export's temporary audio ("mixed-", "audio-passthrough-",
  // "audio-segmented-"), in this user's private temporary folder (0700), never a shared one.
  static std::filesystem::path makeTemporaryAudioURL(std::string_view prefix);
};

}  // namespace qf

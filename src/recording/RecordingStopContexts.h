#pragma once
// What the recording controller remembers of one recording attempt between the asynchronous steps
// of its start and stop, so a late step works on its own attempt's files and objects and never on
// a newer attempt's: the package and media files the attempt owns, the running fallback
// microphone, and the snapshot a stop takes when it begins. Main thread; immutable values.
#include "looks/SavedLook.h"
#include "platform/audio/AudioCaptureStream.h"
#include "platform/media/MovieWriter.h"
#include "platform/system/Files.h"
#include "platform/system/Uuid.h"
#include "project/ProjectStore.h"
#include "recording/RecordingStopOwnership.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

// Lexically normal, with no trailing separator, so "a/b/", "a/./b" and "a/b" compare equal.
std::filesystem::path standardizedFileURL(const std::filesystem::path& url);

struct RecordingPackageCleanupContext {
  ProjectStore::Paths paths;
  std::filesystem::path screenURL;
  std::optional<std::filesystem::path> cameraURL;
  std::optional<std::filesystem::path> microphoneURL;
  std::filesystem::path cursorDataURL;

  // The movie is this attempt's screen file; an absent URL is owned by nobody.
  bool ownsScreenFile(const std::optional<std::filesystem::path>& url) const;
};

// True when the context describes the package of `paths`: same project, same standardised package
// URL, same ownership identity (both absent equal, one absent differs). False without a context.
bool isSameRecordingPackageContext(const ProjectStore::Paths& paths,
                                   const std::optional<RecordingPackageCleanupContext>& context);

struct FallbackMicrophoneAttemptIdentity {
  Uuid token;
  std::int64_t attemptNumber = 0;
  std::string recordingSessionID;
  Uuid projectId;
  std::filesystem::path packageURL;
  std::optional<FileIdentity> packageOwnershipIdentity;
  std::filesystem::path outputURL;

  bool operator==(const FallbackMicrophoneAttemptIdentity&) const = default;
};

// The running separate microphone recording: the microphone's capture stream and the writer of
// its audio file, held and compared by identity.
struct FallbackMicrophoneRuntimeAttempt {
  FallbackMicrophoneAttemptIdentity identity;
  RecordingPackageCleanupContext recordingPackageContext;
  std::shared_ptr<AudioCaptureStream> session;
  std::shared_ptr<MovieWriter> recorder;
};

struct RecordingStopViewModelCompletionContext {
  RecordingStopOwnership::Token token;
  std::optional<RecordingPackageCleanupContext> recordingPackageContext;
  std::shared_ptr<MovieWriter> cameraWriter;     // the camera movie's writer
  std::shared_ptr<MovieWriterInput> cameraInput;  // its video input
  bool cameraWasUsed = false;
  bool microphoneRequested = false;
  std::int64_t attemptNumber = 0;
  SavedLook look;  // the look the recording was made with
  bool streamCapturedMicrophone = false;
  std::optional<FallbackMicrophoneAttemptIdentity> fallbackMicrophoneAttempt;
};

// What the controller holds when a stop begins; read in one main-thread step.
struct RecordingStopCompletionSources {
  std::optional<RecordingPackageCleanupContext> activeRecordingPackageContext;
  std::shared_ptr<MovieWriter> cameraWriter;
  std::shared_ptr<MovieWriterInput> cameraInput;
  bool cameraWasUsed = false;
  bool includeMicrophone = false;
  std::int64_t currentRecordingAttemptNumber = 0;
  SavedLook look;
  // The engine's stream configuration carries the microphone; absent when the engine is gone.
  std::function<std::optional<bool>()> streamCapturesMicrophone;
  // Binds the running fallback microphone and asks it to finish; absent result when none runs.
  std::function<std::optional<FallbackMicrophoneAttemptIdentity>()> finalizeFallbackMicrophoneForStop;
};

// Takes the snapshot, then checks the token: nothing when it is no longer current.
std::optional<RecordingStopViewModelCompletionContext> makeRecordingStopCompletionContext(
    const RecordingStopOwnership& ownership, const RecordingStopOwnership::Token& token,
    const RecordingStopCompletionSources& sources);

}  // namespace qf

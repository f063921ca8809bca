#pragma once
// Records the microphone of a recording into a sidecar M4A file (AAC) beside the screen capture,
// and drives that recorder through pause, resume and stop. It keeps a lifecycle intent (the state
// the user wants and the one action under way), so that commands and the recorder's asynchronous
// acknowledgements reconcile instead of racing: a resume pressed while a pause is still under way
// is carried out once the pause is acknowledged.
//
//   auto session = manager.startSession(microphone, delegate, package / "media" / "microphone.m4a");
//   manager.handleLifecycleCommand(FallbackMicrophoneTransportCommand::pause, session->recorder.get());
//   // from the delegate (main thread): manager.acknowledgeLifecycle(…::paused, recorder);
//
// Main thread only. The recorder delivers its delegate's handlers on the main thread.
#include "capture/DeviceManager.h"
#include "capture/FallbackMicrophoneAttempt.h"
#include "platform/media/MediaError.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class AudioFileOutput;

// What the manager needs of a recorder.
class FallbackMicrophoneTransport {
public:
  virtual ~FallbackMicrophoneTransport() = default;
  virtual bool isRecording() const = 0;
  virtual bool isRecordingPaused() const = 0;
  virtual void pauseRecording() = 0;
  virtual void resumeRecording() = 0;
  // Finishes the file; the finished file is reported to the delegate later.
  virtual void stopRecording() = 0;
};

enum class FallbackMicrophoneTransportState { absent, stopped, recording, paused };
enum class FallbackMicrophoneTransportCommand { pause, resume, stop };
enum class FallbackMicrophoneTransportAcknowledgement { paused, resumed, finished };
enum class FallbackMicrophoneTransportAction { none, pauseRecording, resumeRecording, stopRecording };
std::string_view toString(FallbackMicrophoneTransportState value);
std::string_view toString(FallbackMicrophoneTransportCommand value);
std::string_view toString(FallbackMicrophoneTransportAcknowledgement value);
std::string_view toString(FallbackMicrophoneTransportAction value);

struct FallbackMicrophoneLifecycleIntent {
  std::optional<FallbackMicrophoneTransportState> desiredState;
  FallbackMicrophoneTransportAction inFlightAction = FallbackMicrophoneTransportAction::none;

  FallbackMicrophoneTransportAction apply(FallbackMicrophoneTransportCommand command,
                                          FallbackMicrophoneTransportState observed);
  FallbackMicrophoneTransportAction acknowledge(FallbackMicrophoneTransportAcknowledgement acknowledgement);
  bool operator==(const FallbackMicrophoneLifecycleIntent&) const = default;
};

// The handlers of a sidecar recorder, on the main thread.
struct MicrophoneRecordingDelegate {
  std::function<void(FallbackMicrophoneTransport* recorder)> didPause;
  std::function<void(FallbackMicrophoneTransport* recorder)> didResume;
  std::function<void(FallbackMicrophoneTransport* recorder, const std::filesystem::path& path,
                     const std::optional<FallbackMicrophoneFinishError>& error)>
      didFinish;
};

// The recorder of one sidecar file: a PulseAudio record stream of the microphone into AAC.
class MicrophoneSidecarRecorder : public FallbackMicrophoneTransport, public std::enable_shared_from_this<MicrophoneSidecarRecorder> {
public:
  ~MicrophoneSidecarRecorder() override;
  bool isRecording() const override;
  bool isRecordingPaused() const override;
  void pauseRecording() override;
  void resumeRecording() override;
  void stopRecording() override;
  AudioFileOutput& output() { return *output_; }

private:
  friend class MicrophoneSessionManager;
  explicit MicrophoneSidecarRecorder(std::unique_ptr<AudioFileOutput> output);
  std::unique_ptr<AudioFileOutput> output_;
};

struct MicrophoneSessionError {
  static constexpr std::string_view domain = "MicrophoneError";
  enum class Code { cannotAddInput = 1, cannotAddOutput = 2, cannotCreateDirectory = 3, cannotStartRecording = 4 };
  Code code = Code::cannotAddInput;
  std::string detail;
  std::string localizedDescription() const;
};

class MicrophoneSessionManager {
public:
  struct Session {
    std::shared_ptr<MicrophoneSidecarRecorder> recorder;
    std::filesystem::path outputURL;
  };

  // Opens the microphone, creates the file's folder and starts recording into `outputURL` (a file
  // named after the time in the temporary folder when none is given); binds the recorder.
  std::expected<Session, MicrophoneSessionError> startSession(const CaptureDeviceInfo& microphone,
                                                              MicrophoneRecordingDelegate delegate,
                                                              std::optional<std::filesystem::path> outputURL);
  FallbackMicrophoneTransportAction handleLifecycleCommand(FallbackMicrophoneTransportCommand command,
                                                           FallbackMicrophoneTransport* recorder);
  FallbackMicrophoneTransportAction acknowledgeLifecycle(FallbackMicrophoneTransportAcknowledgement acknowledgement,
                                                         FallbackMicrophoneTransport* recorder);
  // Binds a recorder as if a session had started with it.
  void bind(const std::shared_ptr<FallbackMicrophoneTransport>& recorder);

  const FallbackMicrophoneLifecycleIntent& lifecycleIntent() const { return lifecycleIntent_; }
  std::shared_ptr<FallbackMicrophoneTransport> activeTransport() const { return activeTransport_.lock(); }

  // "microphone-<ISO 8601 time>.m4a" with ":" → "-" and "+" → "Z_".
  static std::string temporaryFileName(std::string_view iso8601Time);

private:
  std::weak_ptr<FallbackMicrophoneTransport> activeTransport_;
  FallbackMicrophoneLifecycleIntent lifecycleIntent_;
};

}  // namespace qf

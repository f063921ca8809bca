#pragma once
// Where a recording stands: the phase of the whole recording flow, which the controls, the
// teleprompter panel and the logs watch, and the state of the camera pipeline. Main thread.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qf {

class RecordingFlowPhase {
public:
  enum class Case { idle, preparing, recording, paused, finishing, failed };

  // The failure reasons a phase carries.
  static constexpr std::string_view kProjectCreationFailed = "project creation failed";
  static constexpr std::string_view kRecordingStartFailed = "recording start failed";
  static constexpr std::string_view kRecordingFinalizeFailed = "recording finalize failed";

  static RecordingFlowPhase idle() { return RecordingFlowPhase(Case::idle, {}); }
  static RecordingFlowPhase preparing() { return RecordingFlowPhase(Case::preparing, {}); }
  static RecordingFlowPhase recording() { return RecordingFlowPhase(Case::recording, {}); }
  static RecordingFlowPhase paused() { return RecordingFlowPhase(Case::paused, {}); }
  static RecordingFlowPhase finishing() { return RecordingFlowPhase(Case::finishing, {}); }
  static RecordingFlowPhase failed(std::string reason) { return RecordingFlowPhase(Case::failed, std::move(reason)); }

  RecordingFlowPhase() = default;
  Case kind() const { return case_; }
  const std::string& failureReason() const { return reason_; }
  // "idle" … "finishing", and "failed(<reason>)" with nothing added.
  std::string label() const;
  // A start or stop is in progress: the control window ignores stop, pause and discard.
  bool isTransitioning() const { return case_ == Case::preparing || case_ == Case::finishing; }

  bool operator==(const RecordingFlowPhase&) const = default;

private:
  RecordingFlowPhase(Case c, std::string reason) : case_(c), reason_(std::move(reason)) {}
  Case case_ = Case::idle;
  std::string reason_;
};

// The published phase and its one writer. Setting the phase it already has changes and logs
// nothing; any other phase is stored, handed to `onChange` and logged as
// "[REC_FLOW][STATE] old -> new reason=…".
class RecordingFlowPhaseState {
public:
  explicit RecordingFlowPhaseState(std::function<void(const RecordingFlowPhase&)> onChange = {})
      : onChange_(std::move(onChange)) {}

  const RecordingFlowPhase& phase() const { return phase_; }
  // True when the phase changed.
  bool transition(RecordingFlowPhase next, std::string_view reason);
  // The pause toggle: only while recording and only when the paused state really changes.
  bool setPaused(bool isRecording, bool isPaused);

private:
  RecordingFlowPhase phase_;
  std::function<void(const RecordingFlowPhase&)> onChange_;
};

// A running camera session, held and compared by identity. No camera layer opens devices yet, so
// the handle names only the device it runs on.
struct CameraSessionHandle {
  std::string deviceID;
};

// The camera pipeline's state.
struct CameraState {
  enum class Case { idle, initializing, ready, failed };

  Case kind = Case::idle;
  std::shared_ptr<const CameraSessionHandle> session;  // `ready` only
  std::string sessionDescription;  // `ready` only
  std::string errorDescription;    // `failed` only

  static CameraState idle() { return {}; }
  static CameraState initializing() { return {Case::initializing, nullptr, {}, {}}; }
  static CameraState ready(std::shared_ptr<const CameraSessionHandle> session, std::string description) {
    return {Case::ready, std::move(session), std::move(description), {}};
  }
  static CameraState failed(std::string errorDescription) { return {Case::failed, nullptr, {}, std::move(errorDescription)}; }

  // The case name, with the session's or error's description in parentheses for ready and failed.
  std::string text() const;
  // The state after `interruptedSession` was interrupted: failed only when it is the ready one.
  CameraState afterInterruption(const std::shared_ptr<const CameraSessionHandle>& interruptedSession) const;

  bool operator==(const CameraState&) const = default;
};

}  // namespace qf

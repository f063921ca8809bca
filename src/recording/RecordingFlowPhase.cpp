/*
 * Moves the recording phase through a single transition function, which stores the new phase,
 * tells the listener and then logs the change. The pause toggle goes through it too, while the
 * camera state is a plain value whose interruption handling returns a new state.
 */
#include "recording/RecordingFlowPhase.h"

#include "platform/system/Log.h"
#include "platform/system/AppLog.h"

namespace qf {

std::string RecordingFlowPhase::label() const {
  switch (case_) {
    case Case::idle: return "idle";
    case Case::preparing: return "preparing";
    case Case::recording: return "recording";
    case Case::paused: return "paused";
    case Case::finishing: return "finishing";
    case Case::failed: return "failed(" + reason_ + ")";
  }
  return "idle";
}

bool RecordingFlowPhaseState::transition(RecordingFlowPhase next, std::string_view reason) {
  // Equality includes the failure reason, so failing again with a different reason still counts as
  // a change.
  if (next == phase_) return false;
  auto old = std::exchange(phase_, std::move(next));
  if (onChange_) onChange_(phase_);
  appDelegateLog().info("[REC_FLOW][STATE] " + old.label() + " -> " + phase_.label(), {{"reason", reason}});
  return true;
}

bool RecordingFlowPhaseState::setPaused(bool isRecording, bool isPaused) {
  if (!isRecording) return false;
  // Only recording can become paused, so a toggle while preparing or finishing returns false and
  // leaves the phase alone.
  if (isPaused && phase_.kind() == RecordingFlowPhase::Case::recording)
    return transition(RecordingFlowPhase::paused(), "pause toggled on");
  if (!isPaused && phase_.kind() == RecordingFlowPhase::Case::paused)
    return transition(RecordingFlowPhase::recording(), "pause toggled off");
  return false;
}

std::string CameraState::text() const {
  switch (kind) {
    case Case::idle: return "idle";
    case Case::initializing: return "initializing";
    case Case::ready: return "ready(" + sessionDescription + ")";
    case Case::failed: return "failed(" + errorDescription + ")";
  }
  return "idle";
}

CameraState CameraState::afterInterruption(const std::shared_ptr<const CameraSessionHandle>& interruptedSession) const {
  // Sessions are compared by pointer, so a late interruption of a replaced session leaves the
  // current one ready, even on the same device.
  if (kind != Case::ready || !interruptedSession || session != interruptedSession) return *this;
  appDelegateLog().info("[CAMERA] Camera session interrupted - may be in use by another app");
  return failed("The camera session was interrupted.");
}

}  // namespace qf

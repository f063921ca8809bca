/*
 * Decides when a silent or stopped microphone is worth telling the user about, and keeps a short
 * record of the sessions concerned. arm prepares a recording, after which noSignalWarningChanged
 * and microphoneAudioStopped take in events. Both read the recording afresh through the host and
 * compare session identifiers, so a late event for an earlier session has no effect. What has
 * already been reported is also kept by session identifier, which holds repeats back without a
 * reset between recordings.
 */
#include "recording/MicrophoneSignalNotices.h"

#include "recording/RecordingAlertPresenter.h"
#include "recording/RecordingViewModelInternal.h"

#include <fmt/format.h>

#include <algorithm>

namespace qf {

using namespace recording_controller;

namespace {
// Enough sessions for the final report of the last recordings, without growing for good.
constexpr std::size_t kRememberedSessions = 8;

// Adding a ninth identifier drops the oldest, after which lookups for that session answer false.
void remember(std::deque<std::string>& sessions, const std::string& sessionID) {
  sessions.push_back(sessionID);
  if (sessions.size() > kRememberedSessions) sessions.pop_front();
}
}  // namespace

MicrophoneSignalNotices::MicrophoneSignalNotices(const RecordingTelemetryHooks& hooks, RecordingAlertPresenter& alerts,
                                                 Host host)
    : hooks_(hooks), alerts_(alerts), host_(std::move(host)) {}

void MicrophoneSignalNotices::arm(const std::optional<std::string>& deviceName, const std::optional<std::string>& sessionID,
                                  bool killed) {
  enabledForRecording_ = !killed;
  deviceName_ = deviceName;
  // This hides a notice left over from the previous recording. The reported and stall sessions
  // need no reset, since they are matched by identifier.
  warningSessionID_.reset();
  if (sessionID && enabledForRecording_ && host_.recording().includeMicrophone) remember(enabledSessionIDs_, *sessionID);
  host_.changed();
}

// Visibility is worked out at each call and not stored, so the notice goes away once a stop begins
// or the engine changes session, even if no clearing event arrives.
bool MicrophoneSignalNotices::showsNoSignalWarning() const {
  const Recording recording = host_.recording();
  if (!enabledForRecording_ || !recording.isRecording || recording.isStopInProgress || !recording.includeMicrophone)
    return false;
  if (!warningSessionID_ || !recording.engineSessionID) return false;
  return *warningSessionID_ == *recording.engineSessionID;
}

std::string MicrophoneSignalNotices::noSignalWarningText() const {
  if (!deviceName_ || deviceName_->empty()) return "No microphone signal yet";
  return "No signal from " + *deviceName_ + " yet";
}

void MicrophoneSignalNotices::noSignalWarningChanged(const std::optional<std::string>& sessionID, bool applies) {
  const Recording recording = host_.recording();
  if (!sessionID || !recording.engineSessionID || recording.engineSessionID != sessionID) return;
  // Visibility is compared before and after the update, so a second report with the same outcome
  // neither logs nor calls changed() again.
  const bool wasShowing = showsNoSignalWarning();
  const bool allowed = applies && enabledForRecording_ && recording.isRecording && !recording.isStopInProgress &&
                       recording.includeMicrophone;
  warningSessionID_ = allowed ? sessionID : std::nullopt;
  const bool showing = showsNoSignalWarning();
  if (showing != wasShowing) {
    audioLog().notice(fmt::format("[MIC_WARNING] session={} state={} paused={} recordingSeconds={:.1f}", *sessionID,
                                  showing ? "shown" : "cleared", yesNo(recording.isPaused), recording.elapsedSeconds));
    host_.changed();
  }
  if (!applies || !showing) return;
  // A notice that clears and returns in the same session is shown again, but its event and
  // announcement are not repeated.
  if (reportedSessionID_ == sessionID) return;
  reportedSessionID_ = sessionID;
  remember(shownSessionIDs_, *sessionID);
  hooks_.captureAnalyticsEvent("microphone_no_signal_warning_shown",
                               {{"recording_session_id", *sessionID}, {"evidence", "decoded_initial_digital_zero_15_seconds"}});
  const std::string announcement = noSignalWarningText() +
                                   ". Your video is still recording. If you meant to record your voice, check the "
                                   "microphone and its input level.";
  appLog().info("[ACCESSIBILITY] announcement", {{"text", announcement}});
  host_.announce(QString::fromStdString(announcement));
}

void MicrophoneSignalNotices::microphoneAudioStopped(const std::string& sessionID, const std::string& reason) {
  const Recording recording = host_.recording();
  // This path compares with the controller's session, whereas the no-signal path compares with the
  // engine's.
  if (!recording.isRecording || recording.sessionID != sessionID || stallWarningSessionID_ == sessionID) return;
  // Stored before the alert is presented, so a further stop event for this session returns above
  // and opens no second alert.
  stallWarningSessionID_ = sessionID;
  audioLog().error("[MIC_WARNING] Microphone audio stopped while recording", {{"session", sessionID}, {"reason", reason}});
  hooks_.captureAnalyticsEvent("microphone_stopped_warning_shown",
                               {{"recording_session_id", sessionID}, {"recovery_reason", reason}});
  std::weak_ptr<bool> alive = alive_;
  alerts_.present({"Microphone Audio Stopped",
                   "Quillframe stopped receiving audio from the microphone. The video is still recording. Stop now to "
                   "save what was recorded, or continue recording video without microphone audio.",
                   {"Stop & Save", "Continue Video"}, RecordingAlert::Style::warning, "recording.alert.microphoneStopped"},
                  host_.alertParent(), [this, alive, sessionID](int position) {
                    // The weak pointer is tested before anything reached through this, because the
                    // object may be gone by the time of the answer. Position 0 is the first
                    // button, Stop & Save; other answers leave the recording running.
                    if (!alive.lock() || position != 0) return;
                    // The recording may have ended, or another begun, while the alert stood open,
                    // so its state is read again before stopping.
                    const Recording now = host_.recording();
                    if (now.sessionID == sessionID && now.isRecording) host_.stopRecording();
                  });
}

bool MicrophoneSignalNotices::wasShownFor(const std::string& sessionID) const {
  return std::ranges::find(shownSessionIDs_, sessionID) != shownSessionIDs_.end();
}

bool MicrophoneSignalNotices::wasEnabledFor(const std::string& sessionID) const {
  return std::ranges::find(enabledSessionIDs_, sessionID) != enabledSessionIDs_.end();
}

}  // namespace qf

#pragma once
// What the user is told while a recording runs and its microphone delivers nothing: the
// non-modal "no signal yet" notice of the recording control window (shown while the capture
// engine says so for the running session, reported once per session and spoken to assistive
// technology), and the alert when the microphone's audio stops mid-recording (once per session,
// offering to stop and save). Remembers, for the last sessions, whether the notice was enabled and
// shown, for the final audio report. Main thread.
#include "recording/RecordingTelemetryHooks.h"

#include <QString>

#include <deque>
#include <functional>
#include <optional>
#include <string>

class QWidget;

namespace qf {

class RecordingAlertPresenter;

class MicrophoneSignalNotices {
public:
  // The recording as the notices need to see it, read when they decide.
  struct Recording {
    bool isRecording = false;
    bool isStopInProgress = false;
    bool isPaused = false;
    bool includeMicrophone = false;
    double elapsedSeconds = 0;
    std::optional<std::string> sessionID;        // the controller's running session
    std::optional<std::string> engineSessionID;  // the capture engine's session
  };
  struct Host {
    std::function<Recording()> recording;
    // The notice's visibility or text may have changed.
    std::function<void()> changed;
    std::function<void(const QString&)> announce;
    std::function<QWidget*()> alertParent;
    std::function<void()> stopRecording;
  };

  MicrophoneSignalNotices(const RecordingTelemetryHooks& hooks, RecordingAlertPresenter& alerts, Host host);

  // A recording starts with `deviceName`; `killed` turns the notice off for it.
  void arm(const std::optional<std::string>& deviceName, const std::optional<std::string>& sessionID, bool killed);
  bool showsNoSignalWarning() const;
  std::string noSignalWarningText() const;
  const std::optional<std::string>& deviceName() const { return deviceName_; }
  // The engine's word on the session's signal.
  void noSignalWarningChanged(const std::optional<std::string>& sessionID, bool applies);
  void microphoneAudioStopped(const std::string& sessionID, const std::string& reason);

  bool wasShownFor(const std::string& sessionID) const;
  bool wasEnabledFor(const std::string& sessionID) const;

private:
  const RecordingTelemetryHooks& hooks_;
  RecordingAlertPresenter& alerts_;
  Host host_;
  bool enabledForRecording_ = true;
  std::optional<std::string> deviceName_;
  std::optional<std::string> warningSessionID_;
  std::optional<std::string> reportedSessionID_;
  std::deque<std::string> shownSessionIDs_;
  std::deque<std::string> enabledSessionIDs_;
  std::optional<std::string> stallWarningSessionID_;
  // Answers of alerts that outlive this object are dropped.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

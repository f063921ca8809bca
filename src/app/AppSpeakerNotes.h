#pragma once
// The speaker notes as the application puts them together: one notes store for the process
// (created on first use, so the draft is read once), the panel controller over it and the
// application's screen recorder (made when the notes are first shown), the recorder's question
// when the notes cannot be kept out of a capture, the recording flow's phases, desktop switches,
// and the quit flush. Main thread.
#include "app/DesktopSwitchWatcher.h"
#include "recording/RecordingFlowPhase.h"

#include <memory>
#include <optional>
#include <string>

namespace qf {

class ScreenRecorder;
class TeleprompterPanelController;
class TeleprompterStore;
class UserDefaults;

class AppSpeakerNotes {
public:
  AppSpeakerNotes(std::shared_ptr<ScreenRecorder> recorder, UserDefaults& defaults);
  ~AppSpeakerNotes();

  TeleprompterStore& store();
  // None until the notes were first shown.
  TeleprompterPanelController* controller() const { return controller_.get(); }

  void show();
  void toggle();
  // The control bar's and the editor's "hide, then save now".
  void hide();
  // The script, for the control bar's Notes button (reads the draft on first use).
  std::string text();
  void recordingPhaseChanged(const RecordingFlowPhase& phase);
  // False when the script in memory is not safely on disk.
  bool flushForQuit();
  void tearDown();

private:
  TeleprompterPanelController& ensureController();

  std::weak_ptr<ScreenRecorder> recorder_;
  UserDefaults& defaults_;
  std::unique_ptr<TeleprompterStore> store_;
  std::unique_ptr<TeleprompterPanelController> controller_;
  RecordingFlowPhase phase_;
  DesktopSwitchWatcher desktopSwitches_;
};

}  // namespace qf

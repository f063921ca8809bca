#pragma once
// The application's quit: a quit request (menu, a second start's "quit", session end) is answered
// as "now", "cancel" or "later"; a running recording is first stopped and finalised into its
// package, unsaved project changes first go through a project transition. SIGTERM asks no one.
// Once the answer is to quit, the host cleans up and the event loop ends. Main thread.
#include <QObject>

#include <functional>
#include <optional>

namespace qf {

class AppAlerts;
class RecordingControllerSurface;

class AppTermination : public QObject {
public:
  enum class Reply { cancel, now, later };

  struct Host {
    std::function<RecordingControllerSurface*()> recordingController;
    std::function<bool()> hasUnsavedChanges;
    // Saves the speaker notes' draft; false when it could not be saved. Empty: nothing to save.
    std::function<bool()> flushSpeakerNotes;
    // Brings the speaker notes back, so the user can copy the script they could not save.
    std::function<void()> showSpeakerNotes;
    // Starts the project transition that ends in `reply(true)`; false when it could not start.
    std::function<bool()> beginTerminateTransition;
    // Runs just before the event loop ends.
    std::function<void()> willTerminate;
  };

  AppTermination(AppAlerts& alerts, Host host);

  Reply shouldTerminate();
  // The late answer to a request answered "later" (a held one when it arrives early).
  void reply(bool shouldTerminate);
  void requestQuit();
  void terminateFromSignal();
  bool isTerminating() const { return terminating_; }

private:
  void finishQuit();

  AppAlerts& alerts_;
  Host host_;
  // A reply that arrives while `shouldTerminate` is still asking is held until it has answered
  // "later", so nothing quits before the user's answer is in.
  bool requestOpen_ = false;
  bool answeredLater_ = false;
  std::optional<bool> heldReply_;
  bool terminating_ = false;
};

}  // namespace qf

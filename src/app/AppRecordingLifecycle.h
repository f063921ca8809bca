#pragma once
// The application's launch and quit steps for a recording's crash-safe evidence. At launch the
// liveness monitor learns its kill switch and, outside a test host only, a recording the previous
// run left unfinished is settled and then its unfinished export attempts are reported, timed as
// the phase "reconcile_previous_launch". At quit a
// recording that still runs is marked as ended by a graceful quit, so the next launch tells a quit
// apart from a crash. Main thread.
#include "app/LaunchTiming.h"
#include "recording/RecordingTerminationLifecycle.h"

#include <QMetaObject>

#include <functional>
#include <optional>

namespace qf {

class AppRecordingLifecycle {
public:
  // What the steps read of the process; the live value asks the process's own clients.
  struct Services {
    std::function<bool()> isOutsideTestHost;
    std::function<bool()> crashedLastRun;          // the crash reporter's word on the previous run
    std::function<bool()> isLivenessMonitorKilled;  // asked whenever a recording starts
    // Reports the export attempts the previous run left unfinished, given the crash reporter's
    // word (absent when it does not run).
    std::function<void(std::optional<bool> crashedLastRun)> reconcileExportAttempts;

    static Services live();
  };

  AppRecordingLifecycle(RecordingTerminationLifecycle& hooks, Services services);
  // The shared hooks with the live services.
  static AppRecordingLifecycle& shared();

  // Once per launch, before the recorder and its controller exist.
  void didFinishLaunching(LaunchTiming& timing, LaunchTransaction* transaction);
  // The application's will-terminate step.
  void willTerminate();
  // Runs `willTerminate` when the Qt application is about to quit.
  QMetaObject::Connection observeApplicationQuit();

private:
  RecordingTerminationLifecycle& hooks_;
  Services services_;
};

}  // namespace qf

#pragma once
// The application's launch and quit steps for a recording's crash-safe evidence. At launch the
// liveness monitor learns its kill switch and, outside a test host only, a recording the previous
// run left unfinished is settled and then its unfinished export attempts are reported, timed as
// the phase "reconcile_previous_launch"; that recording's package is then recovered on a thread of
// its own (its movie read, its pointer data cut to it) and, when it holds a playable movie, handed
// to the launch's caller on the main thread to be listed among the recent projects. At quit a
// recording that still runs is marked as ended by a graceful quit, so the next launch tells a quit
// apart from a crash. Main thread.
#include "app/LaunchTiming.h"
#include "recording/InterruptedRecordingRecovery.h"
#include "recording/RecordingTerminationLifecycle.h"

#include <QMetaObject>

#include <filesystem>
#include <functional>
#include <future>
#include <optional>
#include <thread>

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
    // Removes what a killed run left half-made: Save As copies and the export writer's files.
    std::function<void()> removeInterruptedWork;

    static Services live();
  };

  // Receives, on the main thread, the package of a recovered recording.
  using RecoveredProjectHandler = std::function<void(const std::filesystem::path& packageURL)>;

  AppRecordingLifecycle(RecordingTerminationLifecycle& hooks, Services services);
  // Waits for a recovery still running.
  ~AppRecordingLifecycle();
  AppRecordingLifecycle(const AppRecordingLifecycle&) = delete;
  AppRecordingLifecycle& operator=(const AppRecordingLifecycle&) = delete;
  // The shared hooks with the live services.
  static AppRecordingLifecycle& shared();

  // Once per launch, before the recorder and its controller exist.
  void didFinishLaunching(LaunchTiming& timing, LaunchTransaction* transaction,
                          RecoveredProjectHandler recoveredProject = {});
  // The recovery this launch started, if any; wait() on it in tests.
  std::optional<std::shared_future<InterruptedPackageRecovery>> recovery() const { return recovery_; }
  // The application's will-terminate step.
  void willTerminate();
  // Runs `willTerminate` when the Qt application is about to quit.
  QMetaObject::Connection observeApplicationQuit();

private:
  void startRecovery(const UnfinishedPreviousRecording& previous, RecoveredProjectHandler recoveredProject);

  RecordingTerminationLifecycle& hooks_;
  Services services_;
  std::optional<std::shared_future<InterruptedPackageRecovery>> recovery_;
  std::jthread recoveryThread_;
};

}  // namespace qf

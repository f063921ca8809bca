/*
 * Settles at launch what an earlier run left behind and marks a graceful end at quit. The launch
 * step runs in order on the calling thread: kill switch, unfinished recording, export attempts,
 * leftover files. Only the recovery of a recording's movie moves to a separate thread, whose
 * result is kept as a shared future and reported to the handler through the main thread. The
 * process-wide questions come in as functions, so a caller can replace them.
 */
#include "app/AppRecordingLifecycle.h"

#include "app/RemoteKillSwitch.h"
#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportTemporaryFiles.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/Log.h"
#include "platform/system/MainThread.h"
#include "project/StagedPackage.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryEnvironment.h"

#include <QCoreApplication>

#include <chrono>
#include <memory>

namespace qf {

AppRecordingLifecycle::Services AppRecordingLifecycle::Services::live() {
  Services services;
  // These functions ask when called, not when Services is built.
  services.isOutsideTestHost = [] { return qf::isOutsideTestHost(processEnvironment()); };
  services.crashedLastRun = [] { return CrashReporting::shared().crashedLastRun(); };
  services.isLivenessMonitorKilled = [] { return isKilledInStandardDefaults(RemoteKillSwitch::recordingLivenessMonitor); };
  services.reconcileExportAttempts = [](std::optional<bool> crashedLastRun) {
    // One reading of the clock, in seconds since the Unix epoch, serves both the reconciliation
    // and the launch facts, so they agree on the time of this launch.
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ExportAttemptDiagnostics::shared().reconcileUnfinishedAttempts(now, crashedLastRun,
                                                                   PreviousLaunchSystemContext::makeLaunchFactsProvider(now));
  };
  services.removeInterruptedWork = [] {
    const int copies = StagedPackage::removeLeftovers(StagedPackage::defaultRecordFolder());
    const int exports = removeExportLeftovers(std::filesystem::temp_directory_path());
    // Silent when nothing was removed; two copies and no export files give one notice.
    if (copies + exports > 0)
      Logger("com.quillframe", "App").notice("[LAUNCH] Removed unfinished work of an earlier run", {{"copies", copies}, {"exportFiles", exports}});
  };
  return services;
}

AppRecordingLifecycle::AppRecordingLifecycle(RecordingTerminationLifecycle& hooks, Services services)
    : hooks_(hooks), services_(std::move(services)) {}

// The thread is the last member, so it is joined before the others are destroyed. The task ignores
// the stop request, so this can wait for the rest of a recovery.
AppRecordingLifecycle::~AppRecordingLifecycle() = default;  // the thread joins

AppRecordingLifecycle& AppRecordingLifecycle::shared() {
  // Built on the first call and destroyed at process exit, where a running recovery is waited for.
  static AppRecordingLifecycle lifecycle(RecordingTerminationLifecycle::shared(), Services::live());
  return lifecycle;
}

void AppRecordingLifecycle::didFinishLaunching(LaunchTiming& timing, LaunchTransaction* transaction,
                                               RecoveredProjectHandler recoveredProject) {
  // The function itself is handed over, not its present answer, and this happens before the test
  // host check, so it applies there too.
  hooks_.livenessMonitor().setKillSwitch(services_.isLivenessMonitorKilled);
  // Under a test host the step is skipped whole: no phase, no file touched.
  if (!services_.isOutsideTestHost()) return;
  auto phase = timing.beginPhase(LaunchTiming::Phase::reconcilePreviousLaunch, transaction);
  const auto previous = hooks_.reconcilePreviousLaunch(services_.crashedLastRun());
  // With crash reporting off, the word on the last run is passed as unknown instead of as "no
  // crash". This service and the next may be left empty; isOutsideTestHost and crashedLastRun may
  // not, as calling an empty std::function throws.
  if (services_.reconcileExportAttempts)
    services_.reconcileExportAttempts(CrashReporting::shared().isEnabled() ? std::optional(services_.crashedLastRun()) : std::nullopt);
  if (services_.removeInterruptedWork) services_.removeInterruptedWork();
  // Ended before the recovery starts, so the phase does not include it.
  phase->end();
  // A previous recording without a screen movie is settled but not recovered; startRecovery
  // dereferences the URL and relies on this test.
  if (previous && previous->screenMediaURL) startRecovery(*previous, std::move(recoveredProject));
}

void AppRecordingLifecycle::startRecovery(const UnfinishedPreviousRecording& previous,
                                          RecoveredProjectHandler recoveredProject) {
  // Waiting here keeps two recoveries from overlapping, at the price of blocking the caller until
  // the first is done.
  if (recoveryThread_.joinable()) recoveryThread_.join();  // a second launch step in one process
  // Reading the movie takes as long as the movie is long: never on the main thread.
  auto task = std::make_shared<std::packaged_task<InterruptedPackageRecovery()>>(
      [session = previous.sessionID, movie = *previous.screenMediaURL, recoveredProject = std::move(recoveredProject)] {
        // Works on its own copies of the session and movie path, since the caller's record may be
        // gone by now.
        auto result = recoverInterruptedRecordingPackage(session, movie);
        // The handler is posted, not called, so a ready recovery() does not mean that it has run.
        if (result.outcome == InterruptedPackageRecovery::Outcome::recovered && recoveredProject)
          postToMainThread([recoveredProject, package = *result.packageURL] { recoveredProject(package); });
        return result;
      });
  // Taken before the thread starts, so recovery() is set once this method returns. An exception in
  // the task is kept in this future instead of ending the process.
  recovery_ = task->get_future().share();
  recoveryThread_ = startJoinableThread("launch-recovery", [task](std::stop_token) { (*task)(); });
}

void AppRecordingLifecycle::willTerminate() { hooks_.markTerminatingGracefully(); }

QMetaObject::Connection AppRecordingLifecycle::observeApplicationQuit() {
  // The lambda captures this object, so it must live until the application quits or the returned
  // connection is cut. The application object must already exist.
  return QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                          QCoreApplication::instance(), [this] { willTerminate(); });
}

}  // namespace qf

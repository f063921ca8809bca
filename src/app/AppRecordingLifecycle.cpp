#include "app/AppRecordingLifecycle.h"

#include "app/RemoteKillSwitch.h"
#include "export/ExportAttemptDiagnostics.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryEnvironment.h"

#include <QCoreApplication>

#include <chrono>

namespace qf {

AppRecordingLifecycle::Services AppRecordingLifecycle::Services::live() {
  Services services;
  services.isOutsideTestHost = [] { return qf::isOutsideTestHost(processEnvironment()); };
  services.crashedLastRun = [] { return CrashReporting::shared().crashedLastRun(); };
  services.isLivenessMonitorKilled = [] { return isKilledInStandardDefaults(RemoteKillSwitch::recordingLivenessMonitor); };
  services.reconcileExportAttempts = [](std::optional<bool> crashedLastRun) {
    const double now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
    ExportAttemptDiagnostics::shared().reconcileUnfinishedAttempts(now, crashedLastRun,
                                                                   PreviousLaunchSystemContext::makeLaunchFactsProvider(now));
  };
  return services;
}

AppRecordingLifecycle::AppRecordingLifecycle(RecordingTerminationLifecycle& hooks, Services services)
    : hooks_(hooks), services_(std::move(services)) {}

AppRecordingLifecycle& AppRecordingLifecycle::shared() {
  static AppRecordingLifecycle lifecycle(RecordingTerminationLifecycle::shared(), Services::live());
  return lifecycle;
}

void AppRecordingLifecycle::didFinishLaunching(LaunchTiming& timing, LaunchTransaction* transaction) {
  hooks_.livenessMonitor().setKillSwitch(services_.isLivenessMonitorKilled);
  // Under a test host the step is skipped whole: no phase, no file touched.
  if (!services_.isOutsideTestHost()) return;
  auto phase = timing.beginPhase(LaunchTiming::Phase::reconcilePreviousLaunch, transaction);
  hooks_.reconcilePreviousLaunch(services_.crashedLastRun());
  if (services_.reconcileExportAttempts)
    services_.reconcileExportAttempts(CrashReporting::shared().isEnabled() ? std::optional(services_.crashedLastRun()) : std::nullopt);
  phase->end();
}

void AppRecordingLifecycle::willTerminate() { hooks_.markTerminatingGracefully(); }

QMetaObject::Connection AppRecordingLifecycle::observeApplicationQuit() {
  return QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                          QCoreApplication::instance(), [this] { willTerminate(); });
}

}  // namespace qf

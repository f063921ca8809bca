#include "app/AppRecordingLifecycle.h"

#include "app/RemoteKillSwitch.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/TelemetryEnvironment.h"

#include <QCoreApplication>

namespace qf {

AppRecordingLifecycle::Services AppRecordingLifecycle::Services::live() {
  Services services;
  services.isOutsideTestHost = [] { return qf::isOutsideTestHost(processEnvironment()); };
  services.crashedLastRun = [] { return CrashReporting::shared().crashedLastRun(); };
  services.isLivenessMonitorKilled = [] { return isKilledInStandardDefaults(RemoteKillSwitch::recordingLivenessMonitor); };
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
  phase->end();
}

void AppRecordingLifecycle::willTerminate() { hooks_.markTerminatingGracefully(); }

QMetaObject::Connection AppRecordingLifecycle::observeApplicationQuit() {
  return QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                          QCoreApplication::instance(), [this] { willTerminate(); });
}

}  // namespace qf

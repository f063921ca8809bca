// A tiny program the relaunch tests start: each run appends its process id and arguments to
// runs.jsonl in $QF_PROBE_DIR; the first run relaunches itself, the second verifies the relaunch.
#include "app/AppLog.h"
#include "app/AppRelaunch.h"

#include <QCoreApplication>

#include <cstdlib>
#include <fstream>
#include <unistd.h>

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  const char* folder = std::getenv("QF_PROBE_DIR");
  if (!folder) return 2;
  const std::filesystem::path dir(folder);
  const bool firstRun = !std::filesystem::exists(dir / "runs.jsonl");
  {
    std::ofstream runs(dir / "runs.jsonl", std::ios::app);
    runs << qf::Json{{"pid", getpid()}, {"arguments", qf::currentArguments()}}.dump() << "\n";
  }
  qf::UserDefaults defaults(dir / "defaults.ini");
  auto events = std::make_shared<std::ofstream>(dir / "events.jsonl", std::ios::app);
  qf::AppReporting reporting;
  reporting.capture = [events](const std::string& name, const qf::Json& properties) {
    *events << qf::Json{{"event", name}, {"properties", properties}}.dump() << "\n" << std::flush;
  };
  if (!firstRun) {
    qf::verifyRelaunchOutcome(defaults, qf::secondsSince1970(), reporting, qf::currentBundleVersion());
    defaults.sync();
    return 0;
  }
  qf::RelaunchEnvironment environment;
  environment.showFailureAlert = [] { QCoreApplication::exit(3); };
  QMetaObject::invokeMethod(&app, [&] {
    qf::relaunchApplication({.reason = "probe"}, defaults, reporting, environment);
  }, Qt::QueuedConnection);
  const int status = app.exec();
  defaults.sync();
  return status;
}

/*
 * Carries a restart across two processes and reports how it went. relaunchApplication reads the
 * executable, the arguments and the update flag while this process still runs, hands them to a
 * detached shell helper, and only then hooks the quit and asks for it. The quit handler stores a
 * record in the user defaults, which is the only state passed to the next run. There
 * verifyRelaunchOutcome takes the record out, lets evaluatePendingRelaunch judge it by its age,
 * and sends the resulting event.
 */
#include "app/AppRelaunch.h"

#include "app/AppLog.h"
#include "telemetry/ModalHangMonitor.h"
#include "telemetry/PrivacyFilters.h"

#include <QCoreApplication>
#include <QMessageBox>
#include <QProcess>
#include <QTimer>

#include <atomic>
#include <chrono>
#include <cmath>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <unistd.h>

namespace qf {

namespace {

std::atomic<bool> gUpdateScheduledForQuit{false};

// Seconds the helper waits for this process to end (200 probes of 0.1 s), and how long the
// application keeps its will-terminate observer when the quit does not happen.
constexpr int kHelperWaitProbes = 200;
constexpr int kObserverFallbackMilliseconds = 20'000;
constexpr std::int64_t kObservedWithinSeconds = 180;

void showRelaunchFailedAlert() {
  QMessageBox alert(QMessageBox::Warning, "Quillframe couldn't restart itself",
                    "Quillframe couldn't restart itself", QMessageBox::Ok);
  alert.setInformativeText("Quillframe is still running. Quit it and open it again from your Applications folder.");
  // Lives until the function returns, so it spans exec(), which blocks in a nested event loop
  // until the alert is dismissed.
  ModalHangScope modal("alert");
  alert.exec();
}

}  // namespace

// The script polls with `kill -0`, which tests for the process without signalling it. After 200
// sleeps of 0.1 s, about 20 seconds, it gives up and starts nothing, so a quit that was held up
// does not bring up a second copy. `shift 3` drops the fixed parameters, leaving "$@" as exactly
// the application's arguments; the quotes keep spaces and empty arguments intact.
const std::string& relaunchScript() {
  static const std::string script =
      "i=0\n"
      "while kill -0 \"$1\" 2>/dev/null; do\n"
      "  i=$((i+1))\n"
      "  if [ \"$i\" -gt " + std::to_string(kHelperWaitProbes) + " ]; then exit 0; fi\n"
      "  sleep 0.1\n"
      "done\n"
      "if [ \"$3\" = \"1\" ]; then sleep 2; fi\n"
      "exe=$2\n"
      "shift 3\n"
      "if [ -x \"$exe\" ]; then\n"
      "  \"$exe\" \"$@\" </dev/null >/dev/null 2>&1 &\n"
      "fi\n"
      "exit 0\n";
  return script;
}

void setUpdateScheduledForQuit(bool scheduled) { gUpdateScheduledForQuit = scheduled; }
bool updateScheduledForQuit() { return gUpdateScheduledForQuit; }

std::string currentExecutablePath() {
  // An AppImage runs from a temporary mount that is gone after the quit: start the image itself.
  if (const char* image = std::getenv("APPIMAGE"); image && *image) return image;
  // With the error code overload a link that can't be read gives an empty path instead of an
  // exception.
  std::error_code ec;
  std::string path = std::filesystem::read_symlink("/proc/self/exe", ec).string();
  // An executable replaced while running (a package update) reads "<path> (deleted)"; the new
  // file at the same path is the one to start.
  constexpr std::string_view deleted = " (deleted)";
  if (path.ends_with(deleted)) path.resize(path.size() - deleted.size());
  return path;
}

// The kernel separates the arguments with NUL bytes, so splitting on NUL keeps spaces, newlines
// and empty arguments. The first entry is the program name and is dropped: "app\0--open\0a b\0"
// gives {"--open", "a b"}.
std::vector<std::string> currentArguments() {
  std::vector<std::string> arguments;
  std::ifstream in("/proc/self/cmdline", std::ios::binary);
  std::string argument;
  bool first = true;
  while (std::getline(in, argument, '\0')) {
    if (!first) arguments.push_back(argument);
    first = false;
  }
  return arguments;
}

void TerminationRegistration::store(QMetaObject::Connection connection) {
  std::lock_guard guard(lock_);
  storedToken_ = connection;
}

// The swap under the lock empties the stored token, so of two callers just one gets the connection
// and the other returns false. The disconnect runs after the lock is released, so no Qt call is
// made while holding it.
bool TerminationRegistration::unregister() {
  std::optional<QMetaObject::Connection> token;
  {
    std::lock_guard guard(lock_);
    token.swap(storedToken_);
  }
  if (!token) return false;
  QObject::disconnect(*token);
  return true;
}

double secondsSince1970() {
  using namespace std::chrono;
  return duration<double>(system_clock::now().time_since_epoch()).count();
}

void relaunchApplication(const RelaunchRequest& request, UserDefaults& defaults, const AppReporting& reporting,
                         const RelaunchEnvironment& environment) {
  const Logger& log = appLog(AppLogCategory::appDelegate);
  const std::string executable = request.executablePath.value_or(currentExecutablePath());
  const std::vector<std::string> arguments = request.arguments.value_or(currentArguments());
  // Read once, so the event and the helper's third parameter agree even if the flag changes
  // meanwhile.
  const bool updateScheduled = updateScheduledForQuit();
  reporting.sendEvent("app_relaunch_requested", {{"reason", request.reason}, {"update_scheduled_for_quit", updateScheduled}});

  QStringList helperArguments = {"-c", QString::fromStdString(relaunchScript()), "quillframe-relaunch",
                                 QString::number(environment.processID ? environment.processID : getpid()),
                                 QString::fromStdString(executable), updateScheduled ? "1" : "0"};
  for (const auto& argument : arguments) helperArguments << QString::fromStdString(argument);
  QProcess helper;
  helper.setProgram(QString::fromStdString(environment.shell));
  helper.setArguments(helperArguments);
  helper.setStandardInputFile(QProcess::nullDevice());
  helper.setStandardOutputFile(QProcess::nullDevice());
  helper.setStandardErrorFile(QProcess::nullDevice());
  qint64 helperPID = 0;
  // Detached, because the helper has to outlive this process. On failure the function returns
  // before anything is hooked or asked to quit, so the application carries on and no pending
  // record is written.
  if (!helper.startDetached(&helperPID)) {
    log.error("[RELAUNCH] helper failed to start",
              {{"error", redactSensitiveTextStrict(helper.errorString().toStdString())}});
    reporting.sendEvent("app_relaunch_failed", {{"reason", request.reason},
                                                {"stage", "helper_start"},
                                                {"error_domain", "QProcess"},
                                                {"error_code", static_cast<int>(helper.error())}});
    if (environment.showFailureAlert) environment.showFailureAlert();
    else showRelaunchFailedAlert();
    return;
  }
  std::error_code ec;
  log.info("[RELAUNCH] helper_started",
           {{"pid", static_cast<long long>(helperPID)}, {"bundle_exists", std::filesystem::exists(executable, ec) ? "yes" : "no"}});

  // Shared by the quit handler and the fallback timer, whichever runs last.
  auto registration = std::make_shared<TerminationRegistration>();
  const std::string reason = request.reason;
  const auto onWillTerminate = request.onWillTerminate;
  // The handler runs after this function has returned, so it holds copies of the reason and
  // callback but only a pointer to the defaults: they must outlive the quit or the fallback.
  UserDefaults* store = &defaults;
  registration->store(QObject::connect(QCoreApplication::instance(), &QCoreApplication::aboutToQuit,
                                       QCoreApplication::instance(), [registration, reason, onWillTerminate, store] {
                                         recordPendingRelaunch(reason, *store, secondsSince1970(), currentBundleVersion());
                                         // Written out now, since the process is about to end and
                                         // the next launch depends on the record.
                                         store->sync();
                                         if (onWillTerminate) onWillTerminate();
                                         registration->unregister();
                                       }));
  // If the quit is cancelled, this removes the observer after 20 seconds, so that a later ordinary
  // quit isn't recorded as a relaunch.
  QTimer::singleShot(kObserverFallbackMilliseconds, QCoreApplication::instance(),
                     [registration] { registration->unregister(); });

  log.info("[RELAUNCH] quitting", {{"reason", request.reason}});
  // The default quit is queued, so the caller's current work finishes before the event loop
  // handles it.
  if (environment.terminate) environment.terminate();
  else QMetaObject::invokeMethod(QCoreApplication::instance(), &QCoreApplication::quit, Qt::QueuedConnection);
}

void recordPendingRelaunch(const std::string& reason, UserDefaults& defaults, double requestedAt,
                           const std::optional<std::string>& currentBuild) {
  const Json record = {{"reason", reason}, {"build", currentBuild.value_or("")}, {"requested_at", requestedAt}};
  defaults.setString(kPendingRelaunchKey, record.dump());
}

// Returns nothing for a record without a string reason and a finite request time. Otherwise the
// age is rounded to whole seconds: requested at 1000, a launch at 1180.4 gives 180 and counts as
// relaunched, while 1181 gives 181 and does not.
std::optional<RelaunchOutcome> evaluatePendingRelaunch(const Json& record, const std::optional<std::string>& currentBuild,
                                                       double now) {
  if (!record.is_object()) return std::nullopt;
  const auto reason = record.find("reason");
  const auto requestedAt = record.find("requested_at");
  if (reason == record.end() || !reason->is_string()) return std::nullopt;
  if (requestedAt == record.end() || !requestedAt->is_number() || !std::isfinite(requestedAt->get<double>()))
    return std::nullopt;

  RelaunchOutcome outcome;
  outcome.reason = reason->get<std::string>();
  const double rounded = std::round(now - requestedAt->get<double>());
  // Checked before the cast below, as converting a double outside the range of int64 is undefined;
  // 9.2e18 lies just under its maximum.
  const bool representable = std::isfinite(rounded) && rounded >= -9.2e18 && rounded <= 9.2e18;
  // A negative age means the clock was set back between the runs; it is reported as not observed
  // with zero seconds.
  if (!representable || rounded < 0) {
    outcome.eventName = "app_relaunch_not_observed";
    outcome.secondsSinceRequest = 0;
  } else {
    outcome.secondsSinceRequest = static_cast<std::int64_t>(rounded);
    outcome.eventName =
        outcome.secondsSinceRequest <= kObservedWithinSeconds ? "app_relaunched" : "app_relaunch_not_observed";
  }
  std::optional<std::string> recordedBuild;
  if (const auto build = record.find("build"); build != record.end() && build->is_string())
    recordedBuild = build->get<std::string>();
  outcome.buildChanged = recordedBuild != currentBuild;
  return outcome;
}

void verifyRelaunchOutcome(UserDefaults& defaults, double now, const AppReporting& reporting,
                           const std::optional<std::string>& currentBuild) {
  const auto stored = defaults.stringValue(kPendingRelaunchKey);
  if (!stored) return;
  // Removed before it is judged, so a malformed record is dropped too and no record is reported by
  // two launches.
  defaults.remove(kPendingRelaunchKey);
  // Text that doesn't parse becomes a discarded value, which is not an object, so the evaluation
  // returns nothing and no event is sent.
  const Json record = parseJson(*stored).value_or(Json(Json::value_t::discarded));
  const auto outcome = evaluatePendingRelaunch(record, currentBuild, now);
  if (!outcome) return;
  appLog(AppLogCategory::appDelegate)
      .info("[RELAUNCH]", {{"event", outcome->eventName}, {"reason", outcome->reason}, {"seconds", outcome->secondsSinceRequest}});
  reporting.sendEvent(outcome->eventName, {{"reason", outcome->reason},
                                           {"seconds_since_request", outcome->secondsSinceRequest},
                                           {"build_changed", outcome->buildChanged}});
}

}  // namespace qf

#pragma once
// Quitting and opening the application again by itself. A small /bin/sh helper, started in its own
// process, waits until this process has ended and starts the same executable with the same
// arguments; every value reaches it as a separate argument, none is spliced into the script. When
// the application really terminates, a pending record is written, and the next launch reports
// whether the relaunch was observed within three minutes.
#include "app/AppReporting.h"
#include "platform/system/UserDefaults.h"

#include <QMetaObject>

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <sys/types.h>
#include <vector>

namespace qf {

// The helper's script; positional parameters: $0 "quillframe-relaunch", $1 the process to wait for,
// $2 the executable, $3 "1" when an update is scheduled for the quit, then the arguments.
const std::string& relaunchScript();

// Process-wide: set when the updater will install an update as the application quits.
void setUpdateScheduledForQuit(bool scheduled);
bool updateScheduledForQuit();

// What a relaunch starts: $APPIMAGE when set (the image, not its temporary mount), else the
// running executable; the arguments this process was started with.
std::string currentExecutablePath();
std::vector<std::string> currentArguments();

struct RelaunchRequest {
  std::string reason;
  std::optional<std::string> executablePath;   // default: currentExecutablePath()
  std::optional<std::vector<std::string>> arguments;  // default: currentArguments()
  std::function<void()> onWillTerminate;
};

// The parts of the process a relaunch touches; tests replace them.
struct RelaunchEnvironment {
  std::string shell = "/bin/sh";
  pid_t processID = 0;                       // 0: this process
  std::function<void()> terminate;           // default: quit the application's event loop
  std::function<void()> showFailureAlert;    // default: the "couldn't restart itself" alert
};

// Holds the will-terminate observer so that the notification or the 20-second fallback,
// whichever comes first, removes it exactly once.
class TerminationRegistration {
public:
  void store(QMetaObject::Connection connection);
  // Disconnects the stored observer; true only for the call that found it.
  bool unregister();

private:
  std::mutex lock_;
  std::optional<QMetaObject::Connection> storedToken_;
};

// Main thread. Starts the helper and asks the application to terminate; when the helper cannot
// start, reports it, shows the alert and keeps running.
void relaunchApplication(const RelaunchRequest& request, UserDefaults& defaults, const AppReporting& reporting,
                         const RelaunchEnvironment& environment = {});

inline constexpr std::string_view kPendingRelaunchKey = "appRelaunch_pending_v1";

// `requestedAt` in seconds since 1970.
void recordPendingRelaunch(const std::string& reason, UserDefaults& defaults, double requestedAt,
                           const std::optional<std::string>& currentBuild);

struct RelaunchOutcome {
  std::string eventName;  // "app_relaunched" or "app_relaunch_not_observed"
  std::string reason;
  std::int64_t secondsSinceRequest = 0;
  bool buildChanged = false;
  bool operator==(const RelaunchOutcome&) const = default;
};

std::optional<RelaunchOutcome> evaluatePendingRelaunch(const Json& record, const std::optional<std::string>& currentBuild,
                                                       double now);

// Reads, removes and reports the pending record of the previous launch.
void verifyRelaunchOutcome(UserDefaults& defaults, double now, const AppReporting& reporting,
                           const std::optional<std::string>& currentBuild);

// Seconds since 1970 now.
double secondsSince1970();

}  // namespace qf

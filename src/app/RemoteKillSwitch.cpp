/*
 * Decides which behaviours are switched off, by combining remote flags with local overrides held
 * in the user defaults. A mirroring pass writes each remote flag under its switch's own key, then
 * resolves the switch through `isKilled`, so the published set is the effective one and not the
 * raw flags. That set goes to the log, the super properties and the crash tag before a queued
 * signal is posted. The names given by `toString` form the defaults keys and the summaries, so
 * renaming one leaves values stored under the old name unread.
 */
#include "app/RemoteKillSwitch.h"

#include "app/AppLog.h"

#include <QCoreApplication>
#include <QMetaObject>
#include <QString>

#include <algorithm>

namespace qf {

namespace {

constexpr std::string_view kSummaryKey = "kill_switches_active";

// Takes the list by value and sorts that copy, so the text does not depend on the order in which
// the entries were gathered.
std::string joined(std::vector<std::string> texts) {
  if (texts.empty()) return "none";
  std::sort(texts.begin(), texts.end());
  std::string out;
  for (const auto& text : texts) {
    if (!out.empty()) out += ',';
    out += text;
  }
  return out;
}

std::vector<RemoteKillSwitch> activeSwitches(const UserDefaults& defaults) {
  std::vector<RemoteKillSwitch> active;
  for (RemoteKillSwitch killSwitch : allRemoteKillSwitches())
    if (isKilled(defaults, killSwitch)) active.push_back(killSwitch);
  return active;
}

// The defaults' boolean reading: a number is true when it is not zero, "YES" and "true" (any case)
// are true, everything else is false.
bool storedBool(const UserDefaults& defaults, const std::string& key) {
  const auto text = defaults.stringValue(key);
  if (!text) return false;
  const QString value = QString::fromStdString(*text).trimmed();
  bool isNumber = false;
  // Numbers are tried before words: "2" and "0.5" read as true and "0" as false, while "yes" fails
  // to parse and reaches the word comparison below.
  const double number = value.toDouble(&isNumber);
  if (isNumber) return number != 0;
  return value.compare("yes", Qt::CaseInsensitive) == 0 || value.compare("true", Qt::CaseInsensitive) == 0;
}

}  // namespace

// There is no default case, so a compiler that checks enum switches can point out an enumerator
// without a name. The empty text is reached only for a value outside the enumerators.
std::string_view toString(RemoteKillSwitch killSwitch) {
  switch (killSwitch) {
    case RemoteKillSwitch::screenFrameStartupRecovery: return "screen-frame-startup-recovery";
    case RemoteKillSwitch::recordingMovieFragmentation: return "recording-movie-fragmentation";
    case RemoteKillSwitch::nativeExceptionObserver: return "native-exception-observer";
    case RemoteKillSwitch::recordingLivenessMonitor: return "recording-liveness-monitor";
    case RemoteKillSwitch::multichannelMicrophoneMono: return "multichannel-microphone-mono";
    case RemoteKillSwitch::cameraRestoreAfterExport: return "camera-restore-after-export";
    case RemoteKillSwitch::exportShadowSilhouette: return "export-shadow-silhouette";
    case RemoteKillSwitch::microphoneSelection: return "microphone-selection";
    case RemoteKillSwitch::microphoneNoSignalWarning: return "microphone-no-signal-warning";
    case RemoteKillSwitch::captureColorP3Tags: return "capture-color-p3-tags";
    case RemoteKillSwitch::updatePromptDeferral: return "update-prompt-deferral";
    case RemoteKillSwitch::failedStartCaptureCleanup: return "failed-start-capture-cleanup";
    case RemoteKillSwitch::previewRenderer: return "preview-renderer";
  }
  return "";
}

// Searches by exact, case-sensitive comparison against `toString`, which keeps the names in one
// place. "Preview-Renderer" finds nothing.
std::optional<RemoteKillSwitch> remoteKillSwitchFromString(std::string_view text) {
  for (RemoteKillSwitch killSwitch : allRemoteKillSwitches())
    if (toString(killSwitch) == text) return killSwitch;
  return std::nullopt;
}

// The list is built on first use, and C++ makes that initialisation thread-safe. The loop needs
// enumerators numbered from zero without gaps and `previewRenderer` last; one added after it would
// be left out of mirroring, lookup and diagnostics.
const std::vector<RemoteKillSwitch>& allRemoteKillSwitches() {
  static const std::vector<RemoteKillSwitch> all = [] {
    std::vector<RemoteKillSwitch> made;
    for (int i = 0; i <= static_cast<int>(RemoteKillSwitch::previewRenderer); ++i)
      made.push_back(static_cast<RemoteKillSwitch>(i));
    return made;
  }();
  return all;
}

std::string remoteFlagKey(RemoteKillSwitch killSwitch) {
  if (killSwitch == RemoteKillSwitch::previewRenderer) return "use-old-preview-v1";
  return "kill-" + std::string(toString(killSwitch));
}

std::string killSwitchKey(RemoteKillSwitch killSwitch) { return "QFKillSwitch." + std::string(toString(killSwitch)); }

std::string killSwitchOverrideKey(RemoteKillSwitch killSwitch) {
  return "QFKillSwitchOverride." + std::string(toString(killSwitch));
}

// The presence of an override decides, not its value: a stored false beats a mirrored true, and a
// text such as "garbage" still counts as an override and reads as false.
bool isKilled(const UserDefaults& defaults, RemoteKillSwitch killSwitch) {
  const std::string overrideKey = killSwitchOverrideKey(killSwitch);
  if (defaults.contains(overrideKey)) return storedBool(defaults, overrideKey);
  return storedBool(defaults, killSwitchKey(killSwitch));
}

bool isKilledInStandardDefaults(RemoteKillSwitch killSwitch) { return isKilled(UserDefaults::standard(), killSwitch); }

std::string activeSummary(std::vector<RemoteKillSwitch> switches) {
  std::vector<std::string> texts;
  for (RemoteKillSwitch killSwitch : switches) texts.emplace_back(toString(killSwitch));
  return joined(std::move(texts));
}

std::map<std::string, std::string> killSwitchDiagnosticsSnapshot(const UserDefaults& defaults) {
  std::vector<std::string> overrides;
  for (RemoteKillSwitch killSwitch : allRemoteKillSwitches()) {
    const std::string key = killSwitchOverrideKey(killSwitch);
    if (!defaults.contains(key)) continue;
    // The words describe the behaviour, not the switch: an override of true gives "disabled".
    // Overrides are listed even when they agree with the mirrored value.
    overrides.push_back(std::string(toString(killSwitch)) + "=" +
                        (storedBool(defaults, key) ? "disabled" : "enabled"));
  }
  return {{"killSwitchesActive", activeSummary(activeSwitches(defaults))},
          {"killSwitchOverrides", joined(std::move(overrides))}};
}

void registerActiveSwitches(const UserDefaults& defaults, const AppReporting& reporting) {
  reporting.crashTag(std::string(kSummaryKey), activeSummary(activeSwitches(defaults)));
}

void mirrorRemoteValues(UserDefaults& defaults, const AppReporting& reporting) {
  const Logger& log = appLog(AppLogCategory::appDelegate);
  std::vector<RemoteKillSwitch> active;
  for (RemoteKillSwitch killSwitch : allRemoteKillSwitches()) {
    const bool remote = reporting.featureFlag(remoteFlagKey(killSwitch));
    // False is written too, so a flag that is no longer enabled clears an earlier true. This must
    // come before `isKilled`, which reads the value back from the defaults.
    defaults.setBool(killSwitchKey(killSwitch), remote);
    const bool killed = isKilled(defaults, killSwitch);
    // A local override is a deliberate choice on this machine (often to keep a safety behaviour
    // on); the remote value never undoes it, and the disagreement is left in the log.
    if (killed != remote)
      log.notice("[KILL_SWITCH] override_wins", {{"switch", toString(killSwitch)},
                                                  {"remote", remote ? "disabled" : "enabled"},
                                                  {"override", killed ? "disabled" : "enabled"}});
    if (killed) active.push_back(killSwitch);
  }
  const std::string summary = activeSummary(active);
  if (!active.empty()) log.error("[KILL_SWITCH]", {{"disabled", summary}});
  reporting.superProperties(Json{{std::string(kSummaryKey), summary}});
  reporting.crashTag(std::string(kSummaryKey), summary);
  // Queued even when the caller is already on the notifier's thread, so receivers run from the
  // event loop, when the new values are already in the defaults.
  QMetaObject::invokeMethod(&KillSwitchNotifier::shared(), &KillSwitchNotifier::didMirror, Qt::QueuedConnection);
}

KillSwitchNotifier& KillSwitchNotifier::shared() {
  static KillSwitchNotifier* notifier = [] {
    // Never deleted, so no destructor runs at exit. Qt lets an object be moved only from the
    // thread it belongs to, which holds here because the move follows creation on the same thread.
    auto* made = new KillSwitchNotifier;
    // Lives on the main thread so its queued signal reaches observers there.
    if (QCoreApplication::instance()) made->moveToThread(QCoreApplication::instance()->thread());
    return made;
  }();
  return *notifier;
}

}  // namespace qf

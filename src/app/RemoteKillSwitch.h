#pragma once
// Single behaviours that can be switched off without a new build. Each switch is a boolean in the
// user defaults: the mirrored remote flag ("QFKillSwitch.<raw>") or, when one is stored, the local
// override ("QFKillSwitchOverride.<raw>"), which always wins. A switch that is on (killed) turns
// its behaviour off; with nothing stored every behaviour runs. Owners ask `isKilled` whenever they
// decide, so nothing is cached here.
#include "app/AppReporting.h"
#include "platform/system/UserDefaults.h"

#include <QObject>

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class RemoteKillSwitch {
  screenFrameStartupRecovery,
  recordingMovieFragmentation,
  nativeExceptionObserver,
  recordingLivenessMonitor,
  multichannelMicrophoneMono,
  cameraRestoreAfterExport,
  exportShadowSilhouette,
  microphoneSelection,
  microphoneNoSignalWarning,
  captureColorP3Tags,
  updatePromptDeferral,
  failedStartCaptureCleanup,
  previewRenderer,
};

std::string_view toString(RemoteKillSwitch killSwitch);  // "screen-frame-startup-recovery", …
std::optional<RemoteKillSwitch> remoteKillSwitchFromString(std::string_view text);
const std::vector<RemoteKillSwitch>& allRemoteKillSwitches();  // declaration order
// The remote flag that drives the switch: "kill-<raw>", or "use-old-preview-v1" for the preview renderer.
std::string remoteFlagKey(RemoteKillSwitch killSwitch);
std::string killSwitchKey(RemoteKillSwitch killSwitch);          // "QFKillSwitch.<raw>"
std::string killSwitchOverrideKey(RemoteKillSwitch killSwitch);  // "QFKillSwitchOverride.<raw>"

// The override when one is stored, else the mirrored value, else false. Any thread.
bool isKilled(const UserDefaults& defaults, RemoteKillSwitch killSwitch);
bool isKilledInStandardDefaults(RemoteKillSwitch killSwitch);

// Raw values sorted ascending and joined by ","; "none" for no switch.
std::string activeSummary(std::vector<RemoteKillSwitch> switches);

// "killSwitchesActive" and "killSwitchOverrides" for the diagnostics bundle.
std::map<std::string, std::string> killSwitchDiagnosticsSnapshot(const UserDefaults& defaults);

// Tags crash reports with the switches active now (before any flag delivery). Called once when
// analytics starts; the analytics layer then calls `mirrorRemoteValues` after every delivery.
void registerActiveSwitches(const UserDefaults& defaults, const AppReporting& reporting);

// Copies every remote flag into the defaults, logs and publishes the active set, and posts
// `KillSwitchNotifier::didMirror` on the main thread. Any thread.
void mirrorRemoteValues(UserDefaults& defaults, const AppReporting& reporting);

// Posts "QFKillSwitchDidMirror": the live preview re-decides its renderer when it arrives.
class KillSwitchNotifier : public QObject {
  Q_OBJECT
public:
  static KillSwitchNotifier& shared();
  static constexpr std::string_view kDidMirrorNotification = "QFKillSwitchDidMirror";
signals:
  void didMirror();
};

}  // namespace qf

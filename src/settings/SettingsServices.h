#pragma once
// What the settings window reads of, and asks of, the application. The tabs keep only view state:
// every preference comes from `SettingsPreferences`, every status and action from
// `SettingsServices`. The application implements both over its settings store, its permission
// coordinator and its support seams, so this layer needs nothing above it. Main thread;
// `changed()` is sent after any value changed.
#include "model/PermissionStatus.h"
#include "model/SettingsTab.h"

#include <QObject>

#include <optional>
#include <string>

namespace qf {

class SettingsPreferences : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  virtual std::string lastSelectedTabRaw() const = 0;
  virtual void setLastSelectedTabRaw(const std::string& value) = 0;
  virtual double settingsWindowWidth() const = 0;
  virtual void setSettingsWindowWidth(double value) = 0;
  virtual double settingsWindowHeight() const = 0;
  virtual void setSettingsWindowHeight(double value) = 0;
  virtual bool developerModeEnabled() const = 0;
  virtual void setDeveloperModeEnabled(bool value) = 0;
  virtual std::string preferredFrameRateModeRaw() const = 0;
  virtual void setPreferredFrameRateModeRaw(const std::string& value) = 0;
  virtual std::string cursorDetailLevelRawValue() const = 0;
  virtual void setCursorDetailLevelRawValue(const std::string& value) = 0;
  virtual bool showCameraOnLaunch() const = 0;
  virtual void setShowCameraOnLaunch(bool value) = 0;
  virtual bool timelineHoverPreviewEnabled() const = 0;
  virtual void setTimelineHoverPreviewEnabled(bool value) = 0;
  virtual bool showCameraPreviewDuringRecording() const = 0;
  virtual void setShowCameraPreviewDuringRecording(bool value) = 0;
  virtual void restoreDefaults(SettingsTab tab) = 0;
  virtual void restoreAllDefaults() = 0;

signals:
  void changed();
};

// The four permissions the Permissions tab lists, in display order.
enum class PermissionType { screenRecording, accessibility, microphone, camera };

class SettingsServices : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  virtual PermissionStatus permissionStatus(PermissionType type) const = 0;
  // Reads every permission afresh; `changed()` follows once the answers are in.
  virtual void checkAllPermissions() = 0;
  virtual void requestPermission(PermissionType type) = 0;
  // Shows what to do on this desktop about a permission, by its display name.
  virtual void showPermissionHelp(const std::string& name) = 0;

  virtual void presentIssueReport() = 0;
  virtual void exportDiagnostics() = 0;

  // The build's version values: the short version ("0.1.0") and the build number, each none
  // when the build carries none.
  virtual std::optional<std::string> shortVersion() const = 0;
  virtual std::optional<std::string> buildVersion() const = 0;
  // The distribution's name and the kernel's major.minor: "Debian GNU/Linux 12 (bookworm) 6.1".
  virtual std::string systemDescription() const = 0;

signals:
  void changed();
};

}  // namespace qf

#pragma once
// The one store of the user's preferences: each preference is a value in the user defaults under a
// fixed key with its default in code, read and written straight through, so the settings window,
// the recorder and the editor always see the same value. `changed()` announces a write.
#include "model/CursorClickEffectsSettings.h"
#include "model/FrameRateMode.h"
#include "model/SettingsTab.h"
#include "platform/system/UserDefaults.h"

#include <QObject>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// Moves the older "preferredExportFPS" (30 or 60) to "preferredFrameRateMode" once.
void migrateFrameRatePreference(UserDefaults& defaults);

class SettingsManager : public QObject {
  Q_OBJECT
public:
  explicit SettingsManager(UserDefaults& defaults);
  // The store over the standard user defaults, made once on first use (any thread).
  static SettingsManager& shared();

  std::string cursorDetailLevelRawValue() const;
  void setCursorDetailLevelRawValue(std::string_view value);
  // The stored level; `enhanced` for a text that names none.
  CursorDetailLevel cursorDetailLevel() const;
  bool showCameraOnLaunch() const;
  void setShowCameraOnLaunch(bool value);
  bool showCameraPreviewDuringRecording() const;
  void setShowCameraPreviewDuringRecording(bool value);
  bool useYUV420fCapture() const;
  void setUseYUV420fCapture(bool value);
  bool timelineHoverPreviewEnabled() const;
  void setTimelineHoverPreviewEnabled(bool value);
  bool verboseLogging() const;
  void setVerboseLogging(bool value);
  bool developerModeEnabled() const;
  void setDeveloperModeEnabled(bool value);
  bool useWriterExportEngine() const;
  void setUseWriterExportEngine(bool value);
  bool keyboardOverlayFeatureEnabled() const;
  void setKeyboardOverlayFeatureEnabled(bool value);
  std::string lastSelectedTabRaw() const;
  void setLastSelectedTabRaw(std::string_view value);
  double settingsWindowWidth() const;
  void setSettingsWindowWidth(double value);
  double settingsWindowHeight() const;
  void setSettingsWindowHeight(double value);
  std::string preferredFrameRateModeRaw() const;
  void setPreferredFrameRateModeRaw(std::string_view value);
  bool showTipsOnFirstLaunch() const;
  void setShowTipsOnFirstLaunch(bool value);

  // `automatic` for any text that names no mode.
  FrameRateMode preferredFrameRateMode() const;
  void setPreferredFrameRateMode(FrameRateMode mode);

  // Resets the preferences the tab shows; the capture format, logging, developer and feature
  // switches, the last tab and the window size are never reset.
  void restoreDefaults(SettingsTab tab);
  void restoreAllDefaults();

signals:
  void changed();

private:
  bool boolSetting(std::string_view key, bool fallback) const;
  void setBoolSetting(std::string_view key, bool value);
  std::string textSetting(std::string_view key, std::string_view fallback) const;
  void setTextSetting(std::string_view key, std::string_view value);
  double doubleSetting(std::string_view key, double fallback) const;
  void setDoubleSetting(std::string_view key, double value);

  UserDefaults& defaults_;
};

}  // namespace qf

/*
 * Forwards each property to a settings store held by reference and keeps no copy of its own. A
 * value written here or elsewhere in the application is therefore what the next read returns.
 * Changes in the store come back through the base class's signal, which the constructor connects.
 */
#pragma once
// The settings window's preferences, read and written straight through the settings store.
#include "app/SettingsManager.h"
#include "settings/SettingsServices.h"

namespace qf {

class AppSettingsPreferences final : public SettingsPreferences {
public:
  // The store must outlive this object, which neither owns nor guards it; `parent` governs the
  // lifetime of the adapter alone.
  explicit AppSettingsPreferences(SettingsManager& settings, QObject* parent = nullptr);

  std::string lastSelectedTabRaw() const override { return settings_.lastSelectedTabRaw(); }
  void setLastSelectedTabRaw(const std::string& value) override { settings_.setLastSelectedTabRaw(value); }
  // Sizes pass through unclamped, so any limit has to be applied by the caller or by the store.
  double settingsWindowWidth() const override { return settings_.settingsWindowWidth(); }
  void setSettingsWindowWidth(double value) override { settings_.setSettingsWindowWidth(value); }
  double settingsWindowHeight() const override { return settings_.settingsWindowHeight(); }
  void setSettingsWindowHeight(double value) override { settings_.setSettingsWindowHeight(value); }
  bool developerModeEnabled() const override { return settings_.developerModeEnabled(); }
  void setDeveloperModeEnabled(bool value) override { settings_.setDeveloperModeEnabled(value); }
  // Raw strings are neither checked nor mapped to an enum here, in either direction.
  std::string preferredFrameRateModeRaw() const override { return settings_.preferredFrameRateModeRaw(); }
  void setPreferredFrameRateModeRaw(const std::string& value) override { settings_.setPreferredFrameRateModeRaw(value); }
  std::string cursorDetailLevelRawValue() const override { return settings_.cursorDetailLevelRawValue(); }
  void setCursorDetailLevelRawValue(const std::string& value) override { settings_.setCursorDetailLevelRawValue(value); }
  bool showCameraOnLaunch() const override { return settings_.showCameraOnLaunch(); }
  void setShowCameraOnLaunch(bool value) override { settings_.setShowCameraOnLaunch(value); }
  bool timelineHoverPreviewEnabled() const override { return settings_.timelineHoverPreviewEnabled(); }
  void setTimelineHoverPreviewEnabled(bool value) override { settings_.setTimelineHoverPreviewEnabled(value); }
  bool showCameraPreviewDuringRecording() const override { return settings_.showCameraPreviewDuringRecording(); }
  void setShowCameraPreviewDuringRecording(bool value) override { settings_.setShowCameraPreviewDuringRecording(value); }
  // Nothing needs resetting in this object, as the getters read the store again on their next
  // call.
  void restoreDefaults(SettingsTab tab) override { settings_.restoreDefaults(tab); }
  void restoreAllDefaults() override { settings_.restoreAllDefaults(); }

private:
  SettingsManager& settings_;
};

}  // namespace qf

/*
 * Stores the choices and tells the owner about them through one callback. A setter stores the new
 * value before it calls back, so a listener reading the getters sees the new state. The switches
 * stay silent when set to the value they already have, whereas the look and the camera settings
 * announce every call. The callback is called without a check, so it must not be empty.
 */
#include "recording/RecordingInputChoices.h"

#include "recording/RecordingViewModelInternal.h"

#include <fmt/format.h>

#include <utility>

namespace qf {

using namespace recording_controller;

namespace {
// Compares for itself, so the restore methods can call it without looking at the old value.
void logChange(std::string_view name, bool oldValue, bool newValue) {
  if (oldValue == newValue) return;
  appLog().info(fmt::format("[RECORDING_PREF] {} changed: {} -> {}", name, onOff(oldValue), onOff(newValue)));
}
}  // namespace

RecordingInputChoices::RecordingInputChoices(std::function<void()> changed) : changed_(std::move(changed)) {}

void RecordingInputChoices::setIncludeScreen(bool value) {
  if (std::exchange(includeScreen_, value) != value) changed_();
}

void RecordingInputChoices::setIncludeSystemAudio(bool value) {
  const bool old = std::exchange(includeSystemAudio_, value);
  if (old == value) return;
  // Written out here because its arrow is a different character from logChange's "->"; a log
  // search has to allow for both.
  appLog().info(fmt::format("[RECORDING_PREF] includeSystemAudio changed: {} → {}", onOff(old), onOff(value)));
  changed_();
}

void RecordingInputChoices::setIncludeMicrophone(bool value) {
  const bool old = std::exchange(includeMicrophone_, value);
  logChange("includeMicrophone", old, value);
  if (old != value) changed_();
}

void RecordingInputChoices::setIncludeCamera(bool value) {
  const bool old = std::exchange(includeCamera_, value);
  logChange("includeCamera", old, value);
  if (old != value) changed_();
}

// Calling changed_ here would announce a value that is merely loaded; going from off to on still
// leaves a log line.
void RecordingInputChoices::restoreIncludeCamera(bool value) {
  logChange("includeCamera", std::exchange(includeCamera_, value), value);
}

void RecordingInputChoices::restoreIncludeMicrophone(bool value) {
  logChange("includeMicrophone", std::exchange(includeMicrophone_, value), value);
}

void RecordingInputChoices::setRecordKeystrokes(bool value) {
  if (std::exchange(recordKeystrokes_, value) != value) changed_();
}

void RecordingInputChoices::setCaptureTypingSensitive(bool value) {
  if (std::exchange(captureTypingSensitive_, value) != value) changed_();
}

void RecordingInputChoices::setNextRecordingLookID(std::optional<Uuid> id) {
  // No comparison with the old value: setting the same look twice calls back twice.
  // clearNextRecordingLookID, in contrast, doesn't call back.
  nextRecordingLookID_ = std::move(id);
  changed_();
}

void RecordingInputChoices::setCameraSettings(CameraSettings settings) {
  cameraSettings_ = std::move(settings);
  changed_();
}

}  // namespace qf

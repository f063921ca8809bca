#pragma once
// What the next recording takes in, as the control bar sets it: the screen, system audio, the
// microphone, the camera, keystrokes (and whether typing in sensitive fields is kept), the look
// and the camera's settings. Changes in the microphone, camera and system-audio choices are
// logged; every change is announced through `changed`. Main thread.
#include "model/CameraSettings.h"
#include "platform/system/Uuid.h"

#include <functional>
#include <optional>
#include <string_view>

namespace qf {

class RecordingInputChoices {
public:
  explicit RecordingInputChoices(std::function<void()> changed);

  bool includeScreen() const { return includeScreen_; }
  bool includeSystemAudio() const { return includeSystemAudio_; }
  bool includeMicrophone() const { return includeMicrophone_; }
  bool includeCamera() const { return includeCamera_; }
  bool recordKeystrokes() const { return recordKeystrokes_; }
  bool captureTypingSensitive() const { return captureTypingSensitive_; }
  const std::optional<Uuid>& nextRecordingLookID() const { return nextRecordingLookID_; }
  const CameraSettings& cameraSettings() const { return cameraSettings_; }

  void setIncludeScreen(bool value);
  void setIncludeSystemAudio(bool value);
  void setIncludeMicrophone(bool value);
  void setIncludeCamera(bool value);
  // A camera or microphone switch restored from the stored preference: logged, not announced
  // (the views read it as they appear).
  void restoreIncludeCamera(bool value);
  void restoreIncludeMicrophone(bool value);
  void setRecordKeystrokes(bool value);
  void setCaptureTypingSensitive(bool value);
  void setNextRecordingLookID(std::optional<Uuid> id);
  // The look is taken by the recording that starts; the next one uses the default again.
  void clearNextRecordingLookID() { nextRecordingLookID_.reset(); }
  void setCameraSettings(CameraSettings settings);

private:
  std::function<void()> changed_;
  bool includeScreen_ = true;
  bool includeSystemAudio_ = true;
  bool includeMicrophone_ = true;
  bool recordKeystrokes_ = false;
  bool captureTypingSensitive_ = false;
  bool includeCamera_ = false;
  std::optional<Uuid> nextRecordingLookID_;
  CameraSettings cameraSettings_;
};

}  // namespace qf

#pragma once
// What the session offers the recorder, read afresh at every permission check. X11 asks for no
// screen-recording, accessibility or input-monitoring permission: each is in effect when the
// display offers what the feature is built on (MIT-SHM and Composite for frames and windows,
// XFixes for cursor images and names, XInput2 for raw pointer and key events). The microphone is
// in effect when a PulseAudio server answers, the camera when a video device can be opened.
// Each answer can take a while (a server that is slow to answer is waited for): the questions are
// asked off the main thread, one probe at a time.
#include "platform/screen/DisplayCapabilities.h"

#include <optional>
#include <string>

namespace qf {

// A capture device's authorisation, as the permission coordinator maps it.
enum class DeviceAuthorization { notDetermined, restricted, denied, authorized };

class PermissionProbe {
public:
  virtual ~PermissionProbe() = default;
  virtual bool screenCaptureAvailable() = 0;
  virtual DeviceAuthorization microphoneAuthorization() = 0;
  virtual DeviceAuthorization cameraAuthorization() = 0;
  virtual bool accessibilityAvailable() = 0;
  virtual bool inputEventsAvailable() = 0;
  // Some other process's titled, normal window is readable: the sign that capture works.
  virtual bool otherApplicationWindowTitleVisible() = 0;
};

// Where the session probe looks.
struct PermissionSources {
  std::string displayName;                 // empty: $DISPLAY
  std::optional<std::string> pulseServer;  // none: the default server
  std::string videoDeviceFolder = "/dev";
};

class SessionPermissionProbe final : public PermissionProbe {
public:
  using Sources = PermissionSources;
  SessionPermissionProbe() : SessionPermissionProbe(Sources{}) {}
  explicit SessionPermissionProbe(Sources sources);

  bool screenCaptureAvailable() override;
  DeviceAuthorization microphoneAuthorization() override;
  // No video device at all reads notDetermined: there is nothing to decide about until one appears.
  DeviceAuthorization cameraAuthorization() override;
  bool accessibilityAvailable() override;
  bool inputEventsAvailable() override;
  bool otherApplicationWindowTitleVisible() override;

private:
  DisplayCapabilities displayFacts();
  Sources sources_;
  // One check asks three questions of the display; they share one connection's answers.
  std::optional<std::pair<double, DisplayCapabilities>> recentFacts_;
};

}  // namespace qf

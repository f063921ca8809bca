#pragma once
// The single source of the cameras and microphones the recorder offers, and of which of them a
// recording opens. It keeps the device lists, applies the camera rule and the microphone rules,
// follows the system's default input, keeps the user's choices across unplugging and relaunching
// and describes the microphone choice for telemetry.
//
// Microphones are the PulseAudio sources that are not the monitor of an output; cameras are V4L2
// capture nodes. One manager lives for the life of the process, created by the application at
// start-up on the main thread:
//
//   DeviceManager devices(UserDefaults::standard(), defaultSystemInputDeviceUID, selectionFixEnabled);
//   connect(&devices, &DeviceManager::devicesChanged, bar, &ControlBar::reload);
//   devices.selectMicrophone(devices.availableMicrophones()[1]);
//
// Main thread only. Device events and default-input changes arrive on the sound server's thread
// and are handed to the main thread, so the lists and selections change only there: a reader on
// the main thread never sees them change under it.
#include "capture/AudioDeviceEventLogger.h"
#include "capture/CameraPreferencePolicy.h"
#include "capture/MicrophoneSelectionRefreshPolicy.h"
#include "platform/camera/CameraDevices.h"
#include "platform/media/AudioBuffer.h"
#include "platform/system/UserDefaults.h"
#include "telemetry/TelemetryValue.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// A camera or microphone as the manager lists it. Two devices are the same device when their
// unique identifiers are equal.
struct CaptureDeviceInfo {
  std::string uniqueID;
  std::string localizedName;
  bool hasVideo = false;  // a camera; else a microphone
  // What kind of device backs it: "pulseaudio_source", "v4l2_camera", or a stand-in's own name.
  std::string deviceType;
  std::string bus;  // as the system names it ("usb", "pci", "bluetooth", "virtual", …); empty when unknown
  std::optional<AudioFormat> activeAudioFormat;  // a microphone's native format
  std::filesystem::path devicePath;              // a camera's node
  bool operator==(const CaptureDeviceInfo&) const = default;
};

class DeviceManager : public QObject {
  Q_OBJECT
public:
  // Where the lists come from; a missing function is a discovery that could not be made (its
  // list stays empty).
  struct Discovery {
    std::function<std::vector<CaptureDeviceInfo>()> cameras;
    std::function<std::vector<CaptureDeviceInfo>()> microphones;
    // V4L2 cameras and PulseAudio microphones.
    static Discovery system();
    // The video capture nodes of a device folder, as cameras.
    static std::function<std::vector<CaptureDeviceInfo>()> cameraNodes(
        std::filesystem::path folder = "/dev", CameraDevices::Describer describe = CameraDevices::describe);
  };
  using SystemDefaultInputLookup = std::function<std::optional<std::string>()>;
  // Whether a recording runs; nothing when no recording controller exists.
  using RecordingStateLookup = std::function<std::optional<bool>()>;

  // `selectionFixEnabled` true: explicit-preference mode (the choice is stored, the system default
  // is followed); false: session-preference mode (the choice lives as long as the process).
  DeviceManager(UserDefaults& preferences, SystemDefaultInputLookup systemDefaultInputUID, bool selectionFixEnabled,
                Discovery discovery = Discovery::system(),
                CaptureDeviceNotificationCenter& center = CaptureDeviceNotificationCenter::shared(),
                QObject* parent = nullptr);
  ~DeviceManager() override;

  const std::vector<CaptureDeviceInfo>& availableCameras() const { return availableCameras_; }
  const std::vector<CaptureDeviceInfo>& availableMicrophones() const { return availableMicrophones_; }
  const std::optional<CaptureDeviceInfo>& selectedCamera() const { return selectedCamera_; }
  const std::optional<CaptureDeviceInfo>& selectedMicrophone() const { return selectedMicrophone_; }
  const std::optional<CaptureDeviceInfo>& systemDefaultMicrophone() const { return systemDefaultMicrophone_; }
  bool systemDefaultMicrophoneIsSystemDefault() const { return systemDefaultMicrophoneIsSystemDefault_; }
  bool hasExplicitMicrophonePreference() const { return hasExplicitMicrophonePreference_; }
  // The microphone the user picked (explicit-preference mode), connected or not.
  const std::optional<std::string>& explicitMicrophoneUniqueID() const { return explicitMicrophoneUniqueID_; }
  const std::optional<std::string>& preferredCameraUniqueID() const { return preferredCameraUniqueID_; }
  const std::string& microphoneSelectionReason() const { return microphoneSelectionReason_; }
  const std::string& microphoneSelectionOrigin() const { return microphoneSelectionOrigin_; }
  bool selectionFixEnabled() const { return selectionFixEnabled_; }
  // Whether the default input is followed live (explicit-preference mode, with a server).
  bool isFollowingDefaultInput() const { return defaultInputListener_ != nullptr; }

  void setRecordingStateLookup(RecordingStateLookup lookup) { recordingState_ = std::move(lookup); }

  // Re-reads both lists and re-resolves both selections.
  void refreshDevices();
  void selectCamera(const std::optional<CaptureDeviceInfo>& camera);
  // The last-used camera handed back at launch; selected when present, no camera opened.
  void restorePreferredCamera(const std::string& uniqueID);
  // The user's explicit microphone choice, stored in explicit-preference mode.
  void selectMicrophone(const std::optional<CaptureDeviceInfo>& microphone);
  // Clears the explicit choice so the system default is followed (explicit-preference mode only).
  void useSystemDefaultMicrophone();
  // The twelve "mic_selection…" properties of the recording-start telemetry.
  TelemetryProperties microphoneSelectionTelemetry() const;

  // A device came or went (main thread; the manager's own observer hands them over).
  void deviceWasConnected(const std::optional<CaptureDevice>& device);
  void deviceWasDisconnected(const std::optional<CaptureDevice>& device);

  // The name of a device's transport from its bus: "usb", "pci", "bluetooth", "virtual", …;
  // "unknown" for none, "other" for a bus not listed.
  static std::string_view transportName(std::string_view bus);

signals:
  // The lists or a selection changed.
  void devicesChanged();

private:
  void startDiscovery();
  void installDefaultInputListener();
  void handleDefaultInputChange();
  std::optional<CaptureDeviceInfo> microphoneWithID(const std::optional<std::string>& id) const;

  UserDefaults& preferences_;
  SystemDefaultInputLookup systemDefaultInputUID_;
  bool selectionFixEnabled_;
  Discovery discovery_;
  CaptureDeviceNotificationCenter& center_;
  RecordingStateLookup recordingState_;

  std::vector<CaptureDeviceInfo> availableCameras_;
  std::vector<CaptureDeviceInfo> availableMicrophones_;
  std::optional<CaptureDeviceInfo> selectedCamera_;
  std::optional<CaptureDeviceInfo> selectedMicrophone_;
  std::optional<CaptureDeviceInfo> systemDefaultMicrophone_;
  bool systemDefaultMicrophoneIsSystemDefault_ = false;
  std::optional<std::string> preferredCameraUniqueID_;
  // The default camera stands in for a last-used camera that was not present at its restore.
  bool cameraFallbackActive_ = false;
  std::optional<std::string> sessionPreferredMicrophoneUniqueID_;
  std::optional<std::string> explicitMicrophoneUniqueID_;
  std::unique_ptr<AudioDeviceWatcher> defaultInputListener_;
  std::optional<std::uint64_t> observerID_;
  std::string microphoneSelectionReason_ = "unresolved";
  std::string microphoneSelectionOrigin_ = "unresolved";
  bool hasExplicitMicrophonePreference_ = false;
};

// The unique identifier of the server's default input, when it can be read.
std::optional<std::string> defaultSystemInputDeviceUID();

}  // namespace qf

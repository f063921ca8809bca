/*
 * Keeps the lists of cameras and microphones and decides which device of each kind is selected as
 * devices come and go, the default input changes or the user picks one. `refreshDevices` is the
 * centre: it reads both lists through `Discovery`, lets the policies resolve the selections,
 * stores and logs the outcome and emits `devicesChanged`. Device and default-input notifications
 * reach it through queued calls. Preferences are held apart from the selections, so a device that
 * vanishes can be taken again later. `selectionFixEnabled_` chooses between a saved microphone
 * choice resolved together with the system default and a preference held only in memory.
 */
#include "capture/DeviceManager.h"

#include "capture/AudioLog.h"
#include "platform/audio/AudioDevices.h"
#include "platform/camera/CameraDevices.h"

#include <QMetaObject>
#include <QPointer>

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

// Read and written only when `selectionFixEnabled_` is set; otherwise the microphone preference is
// not saved.
constexpr std::string_view kPreferredMicrophoneKey = "preferredMicrophoneUniqueID";

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

// Makes an empty ID equal to a missing one, so callers need a single check.
std::optional<std::string> nonEmpty(std::optional<std::string> id) {
  return id && !id->empty() ? id : std::nullopt;
}

// Keeps the order of `devices`, so the policies see the IDs in the order they were enumerated.
std::vector<std::string> identifiers(const std::vector<CaptureDeviceInfo>& devices) {
  std::vector<std::string> ids;
  ids.reserve(devices.size());
  for (const auto& device : devices) ids.push_back(device.uniqueID);
  return ids;
}

// Returns a copy, so the result stays valid when a refresh replaces the list. If two devices share
// an ID the first one wins; a missing or empty ID finds nothing.
std::optional<CaptureDeviceInfo> deviceWithID(const std::vector<CaptureDeviceInfo>& devices,
                                              const std::optional<std::string>& id) {
  if (!id || id->empty()) return std::nullopt;
  auto found = std::find_if(devices.begin(), devices.end(), [&](const auto& d) { return d.uniqueID == *id; });
  return found == devices.end() ? std::nullopt : std::optional(*found);
}

// A device with an empty ID gives nullopt, so it cannot become a preference or count as a previous
// selection.
std::optional<std::string> idOf(const std::optional<CaptureDeviceInfo>& device) {
  return device && !device->uniqueID.empty() ? std::optional(device->uniqueID) : std::nullopt;
}

// The active format's rate, channels and format identifier, or 0, 0 and "nil" without one.
std::vector<LogField> formatFields(const std::optional<CaptureDeviceInfo>& device) {
  if (device && device->activeAudioFormat)
    return {{"sampleRate", static_cast<long long>(std::llround(device->activeAudioFormat->sampleRate))},
            {"channels", device->activeAudioFormat->channelCount},
            {"format", AudioFormat::formatId}};
  return {{"sampleRate", 0}, {"channels", 0}, {"format", "nil"}};
}

// Translates the policy's reason into the origin reported in logs and telemetry. The last two
// reasons say nothing new about how the microphone was chosen, so they keep `current`: an origin
// of "explicit" stays "explicit" when a refresh merely preserves the preference.
std::string originFor(MicrophoneSelectionRefreshPolicy::Reason reason, const std::string& current) {
  using Reason = MicrophoneSelectionRefreshPolicy::Reason;
  switch (reason) {
    case Reason::adoptedSystemDefault: return "system_default";
    case Reason::adoptedInitialDefault: return "enumeration_fallback";
    case Reason::explicitPreference: return "explicit";
    case Reason::explicitUnavailableUsedSystemDefault:
    case Reason::explicitUnavailableUsedEnumerationFallback: return "saved_unavailable_used_default";
    case Reason::noAvailableDevice: return "none_available";
    case Reason::preservedPreference:
    case Reason::preferredDeviceUnavailable: return current;
  }
  return current;
}

}  // namespace

// Returns a function that owns copies of the folder and the describer and lists the cameras anew
// on each call, so a refresh sees the devices present at that moment.
std::function<std::vector<CaptureDeviceInfo>()> DeviceManager::Discovery::cameraNodes(std::filesystem::path folder,
                                                                                    CameraDevices::Describer describe) {
  return [folder = std::move(folder), describe = std::move(describe)] {
    std::vector<CaptureDeviceInfo> cameras;
    for (const auto& camera : CameraDevices::list(folder, describe))
      cameras.push_back({.uniqueID = camera.uniqueID, .localizedName = camera.localizedName, .hasVideo = true,
                         .deviceType = "v4l2_camera", .bus = camera.bus, .devicePath = camera.devicePath});
    return cameras;
  };
}

DeviceManager::Discovery DeviceManager::Discovery::system() {
  Discovery discovery;
  discovery.cameras = cameraNodes();
  discovery.microphones = [] {
    std::vector<CaptureDeviceInfo> microphones;
    auto sources = AudioDevices::sources();
    // A failed query looks the same to the caller as a machine without microphones: an empty list.
    if (!sources) return microphones;
    // Monitor sources carry what an output plays rather than a microphone's signal, so they are
    // left out.
    for (const auto& source : *sources)
      if (!source.isMonitor)
        microphones.push_back({.uniqueID = source.uniqueID, .localizedName = source.localizedName,
                               .deviceType = "pulseaudio_source", .bus = source.bus,
                               .activeAudioFormat = source.nativeFormat});
    return microphones;
  };
  return discovery;
}

DeviceManager::DeviceManager(UserDefaults& preferences, SystemDefaultInputLookup systemDefaultInputUID,
                             bool selectionFixEnabled, Discovery discovery, CaptureDeviceNotificationCenter& center,
                             QObject* parent)
    : QObject(parent),
      preferences_(preferences),
      systemDefaultInputUID_(std::move(systemDefaultInputUID)),
      selectionFixEnabled_(selectionFixEnabled),
      discovery_(std::move(discovery)),
      center_(center) {
  // Loaded before the first refresh, because that refresh already resolves the microphone against
  // this preference.
  if (selectionFixEnabled_) {
    if (auto stored = nonEmpty(preferences_.stringValue(kPreferredMicrophoneKey))) {
      explicitMicrophoneUniqueID_ = stored;
      hasExplicitMicrophonePreference_ = true;
    }
  }
  // The watchers are started before the lists are first read. A device that arrives during the
  // read then still posts an event, which is handled later and refreshes again.
  startDiscovery();
  if (selectionFixEnabled_) installDefaultInputListener();
  refreshDevices();
}

DeviceManager::~DeviceManager() {
  if (observerID_) center_.removeObserver(*observerID_);
  defaultInputListener_.reset();  // no default-input change is reported after this
}

void DeviceManager::startDiscovery() {
  center_.startWatchingAudioDevices();
  center_.startWatchingCameras();
  QPointer<DeviceManager> self(this);
  // Posted on the server's thread; handled on the main thread, where the lists live.
  observerID_ = center_.addObserver([self](AudioDeviceEventSummary::Kind kind, const std::optional<CaptureDevice>& device) {
    if (!self) return;
    // The kind and the device are captured by value because the handler runs from the event loop,
    // after the notifying call has returned. A kind other than connected or disconnected has no
    // effect.
    QMetaObject::invokeMethod(
        self.data(),
        [self, kind, device] {
          if (!self) return;
          if (kind == AudioDeviceEventSummary::Kind::connected) self->deviceWasConnected(device);
          else if (kind == AudioDeviceEventSummary::Kind::disconnected) self->deviceWasDisconnected(device);
        },
        Qt::QueuedConnection);
  });
}

void DeviceManager::installDefaultInputListener() {
  QPointer<DeviceManager> self(this);
  // The string passed in is ignored, as `refreshDevices` asks for the current default itself.
  auto listener = AudioDeviceWatcher::start({}, [self](const std::string&) {
    if (!self) return;
    QMetaObject::invokeMethod(
        self.data(), [self] { if (self) self->handleDefaultInputChange(); }, Qt::QueuedConnection);
  });
  // Not fatal: the manager goes on without the listener, and a new default is then noticed at the
  // next refresh that something else causes.
  if (!listener) {
    deviceLog().error("[MIC_DEVICE] default input listener failed",
                {{"status", static_cast<int>(listener.error().code)}, {"error", listener.error().message()}});
    return;
  }
  defaultInputListener_ = std::move(*listener);
}

// Refreshes on each change of the default, but writes the notice only if the selected microphone's
// ID is different afterwards. The IDs are compared rather than the devices, so a new format or
// name alone is not reported.
void DeviceManager::handleDefaultInputChange() {
  const auto previous = idOf(selectedMicrophone_);
  refreshDevices();
  const auto current = idOf(selectedMicrophone_);
  if (previous == current) return;
  // Stays "unknown" when no `recordingState_` callback is set or when it gives no answer, which
  // keeps that case apart from "NO".
  std::string recording = "unknown";
  if (recordingState_)
    if (auto active = recordingState_()) recording = yesNo(*active);
  audioLog().notice("[MIC_DEFAULT_INPUT_CHANGED]", {{"recording_active", recording},
                                                    {"origin", microphoneSelectionOrigin_},
                                                    {"reason", microphoneSelectionReason_},
                                                    {"selectedPresent", yesNo(selectedMicrophone_.has_value())}});
}

std::optional<CaptureDeviceInfo> DeviceManager::microphoneWithID(const std::optional<std::string>& id) const {
  return deviceWithID(availableMicrophones_, id);
}

// Rebuilds both lists and both selections from scratch. It is called for hot-plug events,
// default-input changes and the switch to the system default, and can be repeated at any time,
// since what must survive lives in the preference fields.
void DeviceManager::refreshDevices() {
  // Taken before anything is overwritten: the policies need the previous IDs and the log needs the
  // previous name.
  const auto previousCameraID = idOf(selectedCamera_);
  const auto previousMicrophoneID = idOf(selectedMicrophone_);
  const std::string previousMicrophoneName = selectedMicrophone_ ? selectedMicrophone_->localizedName : "None";

  availableCameras_ = discovery_.cameras ? discovery_.cameras() : std::vector<CaptureDeviceInfo>{};
  availableMicrophones_ = discovery_.microphones ? discovery_.microphones() : std::vector<CaptureDeviceInfo>{};
  deviceLog().info("Found devices", {{"cameras", availableCameras_.size()}, {"microphones", availableMicrophones_.size()}});

  // Yields a preference and a selection separately. The preference is stored back for the next
  // refresh, while the selection may be empty or another device when the preferred camera is away.
  const auto camera = CameraPreferencePolicy::resolve(identifiers(availableCameras_), previousCameraID,
                                                      preferredCameraUniqueID_);
  preferredCameraUniqueID_ = camera.preferenceID;
  selectedCamera_ = deviceWithID(availableCameras_, camera.selectedID);
  if (camera.reason != CameraPreferencePolicy::DiscoveryReason::preferredDeviceUnavailable) cameraFallbackActive_ = false;
  else if (cameraFallbackActive_ && !availableCameras_.empty())
    selectedCamera_ = deviceWithID(availableCameras_, previousCameraID).value_or(availableCameras_.front());
  deviceLog().info("[CAMERA_DEVICE] refresh", {{"count", availableCameras_.size()},
                                         {"previousIDPresent", yesNo(previousCameraID.has_value())},
                                         {"preferredIDPresent", yesNo(preferredCameraUniqueID_.has_value())},
                                         {"selectedIDPresent", yesNo(selectedCamera_.has_value())},
                                         {"outcome", CameraPreferencePolicy::toString(camera.reason)}});

  for (std::size_t index = 0; index < availableMicrophones_.size(); ++index) {
    const auto& microphone = availableMicrophones_[index];
    std::vector<LogField> fields{{"index", index}, privateField("name", microphone.localizedName),
                                 {"idPresent", yesNo(!microphone.uniqueID.empty())},
                                 {"type", microphone.deviceType}};
    for (auto& field : formatFields(microphone)) fields.push_back(std::move(field));
    deviceLog().log(LogLevel::info, "[MIC_DEVICE] discovered", fields);
  }

  const auto ids = identifiers(availableMicrophones_);
  MicrophoneSelectionRefreshPolicy::Resolution microphone;
  // Without the fix, the previous selection and the in-memory preference decide, and the system
  // default is neither looked up nor kept.
  if (!selectionFixEnabled_) {
    microphone = MicrophoneSelectionRefreshPolicy::resolveSessionPreference(ids, previousMicrophoneID,
                                                                           sessionPreferredMicrophoneUniqueID_);
    sessionPreferredMicrophoneUniqueID_ = microphone.preferenceID;
    systemDefaultMicrophone_.reset();
    systemDefaultMicrophoneIsSystemDefault_ = false;
  } else {
    const auto uid = systemDefaultInputUID_ ? systemDefaultInputUID_() : std::nullopt;
    microphone = MicrophoneSelectionRefreshPolicy::resolve(ids, explicitMicrophoneUniqueID_, uid);
    // Resolved a second time without the explicit choice, to learn which device the system default
    // setting would give now, even while another microphone is selected.
    const auto systemDefault = MicrophoneSelectionRefreshPolicy::resolve(ids, std::nullopt, uid);
    systemDefaultMicrophone_ = microphoneWithID(systemDefault.selectedID);
    // False means the device came from another rule, such as the enumeration fallback, and is not
    // the default the system reported.
    systemDefaultMicrophoneIsSystemDefault_ =
        systemDefault.reason == MicrophoneSelectionRefreshPolicy::Reason::adoptedSystemDefault;
  }
  microphoneSelectionReason_ = std::string(MicrophoneSelectionRefreshPolicy::toString(microphone.reason));
  // The old origin is passed in because some reasons leave it unchanged.
  microphoneSelectionOrigin_ = originFor(microphone.reason, microphoneSelectionOrigin_);
  selectedMicrophone_ = microphoneWithID(microphone.selectedID);
  // Only for the log line: shows the preference of whichever scheme is in force.
  const auto& preference = selectionFixEnabled_ ? explicitMicrophoneUniqueID_ : sessionPreferredMicrophoneUniqueID_;
  deviceLog().info("[MIC_DEVICE] refresh selection",
             {{"count", availableMicrophones_.size()}, privateField("previous", previousMicrophoneName),
              {"previousIDPresent", yesNo(previousMicrophoneID.has_value())},
              {"preferredIDPresent", yesNo(preference.has_value())},
              privateField("selected", selectedMicrophone_ ? selectedMicrophone_->localizedName : "None"),
              {"outcome", MicrophoneSelectionRefreshPolicy::toString(microphone.reason)}});
  // Emitted once both selections are settled, so a directly connected receiver sees a consistent
  // state. It is sent even if nothing changed.
  emit devicesChanged();
}

// An explicit pick ends the fallback and becomes the preference for later refreshes. The device is
// taken as given, without checking it against `availableCameras_`.
void DeviceManager::selectCamera(const std::optional<CaptureDeviceInfo>& camera) {
  cameraFallbackActive_ = false;
  preferredCameraUniqueID_ = idOf(camera);
  // A camera with an empty ID could not be found again, so it is treated as no camera.
  selectedCamera_ = preferredCameraUniqueID_ ? camera : std::nullopt;
  deviceLog().info("Selected camera", {{"camera", camera ? camera->localizedName : "None"}});
  emit devicesChanged();
}

void DeviceManager::restorePreferredCamera(const std::string& uniqueID) {
  preferredCameraUniqueID_ = nonEmpty(uniqueID);
  selectedCamera_ = deviceWithID(availableCameras_, preferredCameraUniqueID_);
  cameraFallbackActive_ = false;
  if (!selectedCamera_ && preferredCameraUniqueID_ && !availableCameras_.empty()) {
    // A stale last-used camera (unplugged, or another machine's) must not leave the recorder
    // without a camera while one is present: the default (first) camera stands in until the
    // last-used one returns, which is then taken again.
    selectedCamera_ = availableCameras_.front();
    cameraFallbackActive_ = true;
    deviceLog().notice("[CAMERA_DEVICE] last-used camera unavailable; using the default camera",
                 {{"available", availableCameras_.size()}});
  }
  deviceLog().info("[CAMERA_DEVICE] restored preference", {{"idPresent", yesNo(preferredCameraUniqueID_.has_value())},
                                                      {"rebound", yesNo(selectedCamera_.has_value())}});
  emit devicesChanged();
}

// Applies the choice directly, without a refresh, and so sets the reason and origin itself.
// Nullopt means the user chose no microphone.
void DeviceManager::selectMicrophone(const std::optional<CaptureDeviceInfo>& microphone) {
  // Read first, since the next line overwrites the selection it describes.
  const std::string oldName = selectedMicrophone_ ? selectedMicrophone_->localizedName : "None";
  selectedMicrophone_ = microphone;
  hasExplicitMicrophonePreference_ = microphone.has_value();
  microphoneSelectionReason_ = microphone ? "explicit_selection" : "explicit_none";
  microphoneSelectionOrigin_ = microphone ? "explicit" : "none";
  // The two schemes store the choice in different fields, and only this branch writes it to the
  // preferences. Choosing none, or a device with an empty ID, removes the saved key.
  if (selectionFixEnabled_) {
    explicitMicrophoneUniqueID_ = idOf(microphone);
    if (explicitMicrophoneUniqueID_) preferences_.setString(kPreferredMicrophoneKey, *explicitMicrophoneUniqueID_);
    else preferences_.remove(kPreferredMicrophoneKey);
    preferences_.sync();
  } else {
    sessionPreferredMicrophoneUniqueID_ = idOf(microphone);
  }
  std::vector<LogField> fields{privateField("from", oldName),
                               privateField("to", microphone ? microphone->localizedName : "None"),
                               {"idPresent", yesNo(microphone.has_value())}};
  for (auto& field : formatFields(microphone)) fields.push_back(std::move(field));
  deviceLog().log(LogLevel::info, "[MIC_DEVICE] Selected microphone changed", fields);
  emit devicesChanged();
}

// Does nothing, and emits nothing, when the fix is off. Otherwise the explicit ID must be cleared
// before the refresh, which would resolve to it again; the refresh then sets the selection, reason
// and origin and emits `devicesChanged`.
void DeviceManager::useSystemDefaultMicrophone() {
  if (!selectionFixEnabled_) return;
  explicitMicrophoneUniqueID_.reset();
  hasExplicitMicrophonePreference_ = false;
  preferences_.remove(kPreferredMicrophoneKey);
  preferences_.sync();
  deviceLog().info("[MIC_DEVICE] Selected microphone changed to System Default");
  refreshDevices();
}

// Describes the selection by flags, counts and categories; device names and IDs are not included.
// The default is looked up afresh instead of taken from `systemDefaultMicrophone_`, which is empty
// when the fix is off.
TelemetryProperties DeviceManager::microphoneSelectionTelemetry() const {
  const auto uid = nonEmpty(systemDefaultInputUID_ ? systemDefaultInputUID_() : std::nullopt);
  // The default must also be in the list. If it points at a monitor source, which the system
  // discovery filters out, it counts as unavailable.
  const bool defaultAvailable = uid && microphoneWithID(uid).has_value();
  std::int64_t virtualCount = 0;
  for (const auto& microphone : availableMicrophones_) {
    // Counted by transport name, so a bus of "combine", which maps to "aggregate", is included and
    // "usb" is not.
    const auto transport = transportName(microphone.bus);
    if (transport == "virtual" || transport == "aggregate") ++virtualCount;
  }
  // Without a selected microphone the transport is "none" and the channel count 0. A selected one
  // without an active format also reports 0 channels, so that number alone does not mean nothing
  // is selected.
  return {
      {"mic_selection_schema_version", TelemetryValue(2)},
      {"mic_selection_fix_enabled", TelemetryValue(selectionFixEnabled_)},
      {"mic_selection_reason", TelemetryValue(microphoneSelectionReason_)},
      {"mic_selection_origin", TelemetryValue(microphoneSelectionOrigin_)},
      {"mic_selection_has_explicit_preference", TelemetryValue(hasExplicitMicrophonePreference_)},
      {"mic_system_default_available", TelemetryValue(defaultAvailable)},
      {"mic_selected_matches_system_default",
       TelemetryValue(selectedMicrophone_ && uid && selectedMicrophone_->uniqueID == *uid)},
      {"mic_selection_available", TelemetryValue(selectedMicrophone_.has_value())},
      {"mic_device_transport",
       TelemetryValue(selectedMicrophone_ ? std::string(transportName(selectedMicrophone_->bus)) : std::string("none"))},
      {"mic_source_channels",
       TelemetryValue(selectedMicrophone_ && selectedMicrophone_->activeAudioFormat
                          ? selectedMicrophone_->activeAudioFormat->channelCount
                          : 0)},
      {"mic_available_count", TelemetryValue(static_cast<std::int64_t>(availableMicrophones_.size()))},
      {"mic_virtual_available_count", TelemetryValue(virtualCount)},
  };
}

// The device is used only for the log; the refresh reads the complete lists again. An event
// without a device is ignored.
void DeviceManager::deviceWasConnected(const std::optional<CaptureDevice>& device) {
  if (!device) return;
  deviceLog().info("Device connected", {privateField("device", device->uniqueID),
                                  {"type", device->hasVideo ? "Camera" : "Microphone"}});
  refreshDevices();
}

void DeviceManager::deviceWasDisconnected(const std::optional<CaptureDevice>& device) {
  if (!device) return;
  deviceLog().info("Device disconnected", {privateField("device", device->uniqueID),
                                     {"type", device->hasVideo ? "Camera" : "Microphone"}});
  // Cleared before the refresh so that the lost camera is not passed to the policy as the previous
  // selection. `preferredCameraUniqueID_` is left alone, which lets the camera be taken again when
  // it returns.
  if (selectedCamera_ && selectedCamera_->uniqueID == device->uniqueID) {
    selectedCamera_.reset();
    deviceLog().info("Selected camera was disconnected; keeping its session preference for reconnect");
  }
  // Same order as for the camera; neither the explicit nor the session preference is touched.
  if (selectedMicrophone_ && selectedMicrophone_->uniqueID == device->uniqueID) {
    selectedMicrophone_.reset();
    deviceLog().info("Selected microphone was disconnected; keeping its session preference for reconnect");
  }
  // Needed even if the lost device was not selected, because the lists still contain it.
  refreshDevices();
}

// Returns views of string literals, so the result outlives `bus`. The comparison is exact and
// case-sensitive: "usb" gives "usb", while "USB" gives "other". An empty bus gives "unknown",
// which separates a missing value from one the table does not list.
std::string_view DeviceManager::transportName(std::string_view bus) {
  struct Entry {
    std::string_view bus;
    std::string_view name;
  };
  // The buses the sound server and the camera drivers name, with the transport each stands for.
  static constexpr Entry entries[] = {
      {"platform", "built_in"}, {"isa", "built_in"},         {"usb", "usb"},
      {"bluetooth", "bluetooth"}, {"virtual", "virtual"},    {"pci", "pci"},
      {"firewire", "firewire"}, {"ieee1394", "firewire"},    {"thunderbolt", "thunderbolt"},
      {"hdmi", "hdmi"},         {"displayport", "displayport"}, {"network", "airplay"},
      {"aggregate", "aggregate"}, {"combine", "aggregate"},
  };
  if (bus.empty()) return "unknown";
  for (const auto& entry : entries)
    if (entry.bus == bus) return entry.name;
  return "other";
}

// A failed query and an empty ID both become nullopt, so callers cannot tell an error from a
// system without a default input.
std::optional<std::string> defaultSystemInputDeviceUID() {
  auto id = AudioDevices::defaultSourceID();
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

}  // namespace qf

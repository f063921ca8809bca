#pragma once
// A process-wide observer of capture devices coming and going. Each event is numbered, logged
// under "[AUDIO_LIVE][DEVICE]" with where the current recording stood at that moment, counted per
// recording, and kept in a list of the newest 32, from which a recording's audio health record
// takes its device events.
//
// Device events are posted to a `CaptureDeviceNotificationCenter` by whatever watches the
// devices; the logger observes the shared center once `startObserving` ran. A recording
// registers a provider of its context and reads its own events back by its token:
//
//   auto& logger = AudioDeviceEventLogger::shared();
//   logger.startObserving();                                    // at a recording's start
//   const auto boundary = logger.eventCount();
//   const Uuid token = logger.registerEventContextProvider(
//       [state](double uptime, const auto& device) { return state->eventContext(device ? device->uniqueID : ..., uptime); });
//   ...
//   auto [count, events] = logger.typedEventCounts(boundary, token);
//   logger.unregisterEventContextProvider(token);
//
// Thread-safe. The logger holds its lock while it asks the provider, and the provider takes the
// context state's lock: always in that order.
#include "model/AudioDeviceEventSummary.h"
#include "platform/audio/AudioDeviceWatcher.h"
#include "platform/camera/CameraDeviceWatcher.h"
#include "platform/system/Uuid.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qf {

// A capture device as a device notification describes it.
struct CaptureDevice {
  std::string uniqueID;
  bool hasAudio = false;
  bool hasVideo = false;
  bool isMuxed = false;  // one device carrying both media as one stream
  // The bus it is attached through, as the system names it ("usb", "pci", "bluetooth", …);
  // "virtual" for a device no hardware backs.
  std::string bus;
};

// Delivers device connects and disconnects to its observers, synchronously on the posting thread
// and one post at a time, so an observer removed is never called again once `removeObserver`
// returned. Observers must not add or remove observers.
class CaptureDeviceNotificationCenter {
public:
  using Observer = std::function<void(AudioDeviceEventSummary::Kind, const std::optional<CaptureDevice>&)>;

  static CaptureDeviceNotificationCenter& shared();
  std::uint64_t addObserver(Observer observer);
  void removeObserver(std::uint64_t id);
  // `device` is absent when the notification carried no capture device.
  void post(AudioDeviceEventSummary::Kind kind, const std::optional<CaptureDevice>& device);
  // Posts the audio inputs that come and go on the sound server from now on, until the center is
  // destroyed. True once watching; a failed start (no server) may be tried again later.
  bool startWatchingAudioDevices();
  // Posts the cameras plugged in and out from now on (video capture nodes appearing in and
  // leaving the device folder), until the center is destroyed. The first call's options hold;
  // true once watching.
  bool startWatchingCameras(CameraDeviceWatcher::Options options = {});
  ~CaptureDeviceNotificationCenter();

private:
  std::mutex watcherMutex_;
  std::unique_ptr<AudioDeviceWatcher> watcher_;
  std::unique_ptr<CameraDeviceWatcher> cameraWatcher_;
  std::mutex mutex_;
  std::uint64_t nextID_ = 1;
  std::map<std::uint64_t, Observer> observers_;
};

class AudioDeviceEventLogger {
public:
  // What a recording reports about itself at the moment of a device event.
  struct EventContext {
    std::optional<double> recordingStartUptimeSec;
    std::optional<double> recordingRelativeTimeSec;
    std::optional<bool> selectedMicrophoneMatch;
    std::optional<double> lastMicrophoneCallbackUptimeSec;
    std::optional<double> lastScreenCallbackUptimeSec;
    std::optional<double> lastSystemAudioCallbackUptimeSec;
    std::optional<double> microphoneCallbackAgeSec;
    std::optional<double> screenCallbackAgeSec;
    std::optional<double> systemAudioCallbackAgeSec;
  };
  using ContextProvider = std::function<EventContext(double uptimeSeconds, const std::optional<CaptureDevice>& device)>;
  using UptimeProvider = std::function<double()>;

  static constexpr std::size_t kDefaultRetainedEventLimit = 32;

  // With `watchesAudioDevices`, starting to observe also makes the center watch the sound
  // server's inputs.
  explicit AudioDeviceEventLogger(CaptureDeviceNotificationCenter& center,
                                  std::size_t retainedEventLimit = kDefaultRetainedEventLimit,
                                  UptimeProvider uptimeProvider = {}, bool watchesAudioDevices = false);
  // Stops observing.
  ~AudioDeviceEventLogger();
  AudioDeviceEventLogger(const AudioDeviceEventLogger&) = delete;
  AudioDeviceEventLogger& operator=(const AudioDeviceEventLogger&) = delete;

  // Observes the shared center, which watches the sound server, with a limit of 32 and the host clock.
  static AudioDeviceEventLogger& shared();

  // Starts observing the center; later calls do nothing.
  void startObserving();
  // Makes `provider` the current recording's, replacing any other; returns its token.
  Uuid registerEventContextProvider(ContextProvider provider);
  // True, and the provider removed, when `token` is the current one.
  bool unregisterEventContextProvider(const Uuid& token);

  std::int64_t eventCount() const;
  // The events numbered after `afterSequence` that are still kept, oldest first, with their
  // count: of all events without a token (counted from the sequence), or of the events recorded
  // under `token` (counted while it was registered).
  std::pair<std::int64_t, std::vector<AudioDeviceEventSummary>> typedEventCounts(
      std::int64_t afterSequence, const std::optional<Uuid>& token = std::nullopt) const;

  // One device event, as an observed notification delivers it. Any thread.
  void handleDeviceNotification(AudioDeviceEventSummary::Kind kind, const std::optional<CaptureDevice>& device);

  static AudioDeviceEventSummary::MediaClass deviceMediaClass(const std::optional<CaptureDevice>& device);
  // The class of the bus a device is attached through; also what camera reports name.
  static AudioDeviceEventSummary::TransportClass captureDeviceTransportKind(std::string_view bus);

private:
  struct RetainedEvent {
    std::optional<Uuid> providerToken;
    AudioDeviceEventSummary summary;
  };
  AudioDeviceEventSummary recordEvent(double now, AudioDeviceEventSummary::Kind kind,
                                      AudioDeviceEventSummary::MediaClass media,
                                      AudioDeviceEventSummary::TransportClass transport, const EventContext& context,
                                      const std::optional<Uuid>& token);

  CaptureDeviceNotificationCenter& center_;
  const std::size_t retainedEventLimit_;
  UptimeProvider uptimeProvider_;
  const bool watchesAudioDevices_;

  mutable std::mutex mutex_;
  bool observing_ = false;
  std::uint64_t observerID_ = 0;
  std::int64_t eventCount_ = 0;
  std::deque<RetainedEvent> retainedEvents_;
  std::unordered_map<Uuid, std::int64_t> eventCountByProviderToken_;
  ContextProvider eventContextProvider_;
  std::optional<Uuid> eventContextProviderToken_;
};

}  // namespace qf

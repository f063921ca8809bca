/*
 * Turns connects and disconnects of capture devices into numbered, logged summaries that show
 * where the current recording stood. A watcher's event goes through the center's `post` on the
 * posting thread into the logger's `handleDeviceNotification`, which asks the registered provider
 * for its context, and `recordEvent` then numbers, counts and keeps the result. Readers come back
 * later with a sequence boundary and a token and get copies. Observing must have started before a
 * post can reach the logger, and a provider must be registered before events carry anything about
 * a recording.
 */
#include "capture/AudioDeviceEventLogger.h"

#include "capture/AudioLog.h"
#include "platform/system/Clock.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace qf {

namespace {

using Summary = AudioDeviceEventSummary;

// Ages and times are kept to a tenth of a second, so 12.34 becomes 12.3; a missing value stays
// missing and does not become 0.
std::optional<double> roundedTenth(std::optional<double> value) {
  if (!value) return std::nullopt;
  return roundedHalfAwayFromZero(*value, 1);
}

// A context value when it is usable, else the time since `since` when that is not in the future.
std::optional<double> usable(std::optional<double> fromContext, std::optional<double> since, double now) {
  // Zero is usable; a negative, infinite or NaN value falls through to the uptime. With a context
  // value of -1, `since` 50 and `now` 60 the result is 10; with `since` 61 there is none, so no
  // negative age is reported.
  if (fromContext && std::isfinite(*fromContext) && *fromContext >= 0) return fromContext;
  if (since && *since <= now) return now - *since;
  return std::nullopt;
}

std::string seconds(std::optional<double> value) {
  if (!value) return "unknown";
  char text[32];
  std::snprintf(text, sizeof text, "%.1fs", *value);
  return text;
}

}  // namespace

// Built on first use; C++ makes the initialization of a function's static thread-safe.
CaptureDeviceNotificationCenter& CaptureDeviceNotificationCenter::shared() {
  static CaptureDeviceNotificationCenter center;
  return center;
}

std::uint64_t CaptureDeviceNotificationCenter::addObserver(Observer observer) {
  std::lock_guard lock(mutex_);
  // Numbering starts at 1, which leaves 0 free for the logger's destructor to mean that nothing is
  // registered.
  const std::uint64_t id = nextID_++;
  observers_.emplace(id, std::move(observer));
  return id;
}

void CaptureDeviceNotificationCenter::removeObserver(std::uint64_t id) {
  std::lock_guard lock(mutex_);
  observers_.erase(id);
}

void CaptureDeviceNotificationCenter::post(Summary::Kind kind, const std::optional<CaptureDevice>& device) {
  // The lock stays held through the callbacks, which is what makes `removeObserver` wait for a
  // running post. It is not recursive, so an observer that adds or removes observers from inside
  // its callback would block on itself. The map is ordered by id, so observers are called in the
  // order they were added.
  std::lock_guard lock(mutex_);
  for (auto& [id, observer] : observers_) observer(kind, device);
}

bool CaptureDeviceNotificationCenter::startWatchingAudioDevices() {
  // Starting is serialized by a mutex of its own. `post` takes the other one, so an event that
  // arrives while the start is still running does not have to wait for it.
  std::lock_guard lock(watcherMutex_);
  if (watcher_) return true;
  auto watcher = AudioDeviceWatcher::start([this](const AudioDeviceWatcher::Event& event) {
    post(event.connected ? Summary::Kind::connected : Summary::Kind::disconnected,
         CaptureDevice{event.uniqueID, true, false, false, event.bus});
  });
  // `watcher_` stays empty after a failure, and that is what lets a later call try again.
  if (!watcher) {
    audioLog().error("[AUDIO_LIVE][DEVICE] cannot watch audio devices", {{"error", watcher.error().message()}});
    return false;
  }
  watcher_ = std::move(*watcher);
  return true;
}

bool CaptureDeviceNotificationCenter::startWatchingCameras(CameraDeviceWatcher::Options options) {
  std::lock_guard lock(watcherMutex_);
  if (cameraWatcher_) return true;
  // The same scheme as for audio, but the device is marked as video without audio, so the logger
  // classes it as video and drops any microphone match. The options are used up by this start;
  // once a watcher runs, those of later calls are ignored.
  auto watcher = CameraDeviceWatcher::start(
      [this](const CameraDeviceWatcher::Event& event) {
        post(event.connected ? Summary::Kind::connected : Summary::Kind::disconnected,
             CaptureDevice{event.device.uniqueID, false, true, false, event.device.bus});
      },
      std::move(options));
  if (!watcher) {
    deviceLog().error("[CAMERA_DEVICE] cannot watch cameras", {{"error", watcher.error()}});
    return false;
  }
  cameraWatcher_ = std::move(*watcher);
  return true;
}

CaptureDeviceNotificationCenter::~CaptureDeviceNotificationCenter() {
  // Members are destroyed in reverse order of declaration, which would take the observers and
  // their mutex away before the watchers. Ending both watchers here keeps their callbacks from
  // posting into members that are already gone.
  std::lock_guard lock(watcherMutex_);
  watcher_.reset();  // no post after this
  cameraWatcher_.reset();
}

// An empty `uptimeProvider` is replaced by the host clock, so the event handler can call it
// without a check. Construction observes nothing yet; that takes `startObserving`.
AudioDeviceEventLogger::AudioDeviceEventLogger(CaptureDeviceNotificationCenter& center, std::size_t retainedEventLimit,
                                               UptimeProvider uptimeProvider, bool watchesAudioDevices)
    : center_(center),
      retainedEventLimit_(retainedEventLimit),
      uptimeProvider_(uptimeProvider ? std::move(uptimeProvider) : UptimeProvider(hostTimeSeconds)),
      watchesAudioDevices_(watchesAudioDevices) {}

AudioDeviceEventLogger::~AudioDeviceEventLogger() {
  std::uint64_t id = 0;
  {
    // The id is copied out and the lock released before the center is called: a post in progress
    // holds the center's lock while it waits for this one, so keeping it here could deadlock.
    std::lock_guard lock(mutex_);
    id = observing_ ? observerID_ : 0;
  }
  if (id) center_.removeObserver(id);
}

AudioDeviceEventLogger& AudioDeviceEventLogger::shared() {
  // Asking for the shared center inside the initializer completes the center first, so it is
  // destroyed after the logger, whose destructor still needs it.
  static AudioDeviceEventLogger logger(CaptureDeviceNotificationCenter::shared(), kDefaultRetainedEventLimit, {}, true);
  return logger;
}

void AudioDeviceEventLogger::startObserving() {
  // Comes before the `observing_` check so that a repeated call can retry a watch that failed
  // earlier; a watch already running returns at once.
  if (watchesAudioDevices_) center_.startWatchingAudioDevices();
  std::lock_guard lock(mutex_);
  if (observing_) return;
  observing_ = true;
  observerID_ = center_.addObserver(
      [this](Summary::Kind kind, const std::optional<CaptureDevice>& device) { handleDeviceNotification(kind, device); });
}

Uuid AudioDeviceEventLogger::registerEventContextProvider(ContextProvider provider) {
  const Uuid token = Uuid::random();
  std::lock_guard lock(mutex_);
  // The replaced provider's tally goes, but its kept events still carry its token and can be
  // listed by it. Provider, token and tally change under one lock, so an event is never recorded
  // with one recording's context and another's token.
  if (eventContextProviderToken_) eventCountByProviderToken_.erase(*eventContextProviderToken_);
  eventContextProvider_ = std::move(provider);
  eventContextProviderToken_ = token;
  eventCountByProviderToken_[token] = 0;
  return token;
}

bool AudioDeviceEventLogger::unregisterEventContextProvider(const Uuid& token) {
  std::lock_guard lock(mutex_);
  // An outdated token changes nothing, so a recording that ends late cannot remove its successor's
  // provider. With no provider registered the optional is empty and differs from any token.
  if (eventContextProviderToken_ != token) return false;
  eventContextProvider_ = nullptr;
  eventContextProviderToken_.reset();
  eventCountByProviderToken_.erase(token);
  return true;
}

std::int64_t AudioDeviceEventLogger::eventCount() const {
  std::lock_guard lock(mutex_);
  return eventCount_;
}

std::pair<std::int64_t, std::vector<Summary>> AudioDeviceEventLogger::typedEventCounts(std::int64_t after,
                                                                                      const std::optional<Uuid>& token) const {
  // `after` filters the list in both cases, but the count just without a token. After 40 events
  // with a limit of 32, `after` = 5 gives a count of 35 and the events 9 to 40. With a token the
  // count is the whole tally since registration, and 0 once that provider is replaced or
  // unregistered.
  std::lock_guard lock(mutex_);
  std::vector<Summary> events;
  for (const RetainedEvent& event : retainedEvents_)
    if (event.summary.sequence > after && (!token || event.providerToken == token)) events.push_back(event.summary);
  if (!token) return {std::max<std::int64_t>(0, eventCount_ - after), std::move(events)};
  const auto found = eventCountByProviderToken_.find(*token);
  return {found == eventCountByProviderToken_.end() ? 0 : found->second, std::move(events)};
}

void AudioDeviceEventLogger::handleDeviceNotification(Summary::Kind kind, const std::optional<CaptureDevice>& device) {
  const double now = uptimeProvider_();
  Summary summary;
  {
    // One lock spans the provider call and the recording, so context, token and sequence belong
    // together. The provider therefore must not call back into this logger. Without a provider the
    // context stays empty and the times come out as missing.
    std::lock_guard lock(mutex_);
    EventContext context;
    if (eventContextProvider_) context = eventContextProvider_(now, device);
    const Summary::MediaClass media = deviceMediaClass(device);
    // Only a microphone can be the selected microphone.
    if (media != Summary::MediaClass::audio && media != Summary::MediaClass::muxed) context.selectedMicrophoneMatch.reset();
    const Summary::TransportClass transport =
        device ? captureDeviceTransportKind(device->bus) : Summary::TransportClass::unknown;
    summary = recordEvent(now, kind, media, transport, context, eventContextProviderToken_);
  }
  // Three states: a missing match is logged as "unknown", not as "no". The log is written from the
  // local copy after the lock is released.
  const std::string_view match =
      !summary.selectedMicrophoneMatch ? "unknown" : (*summary.selectedMicrophoneMatch ? "yes" : "no");
  audioLog().info("[AUDIO_LIVE][DEVICE]", {{"sequence", summary.sequence},
                                           {"kind", toString(summary.kind)},
                                           {"media", toString(summary.mediaClass)},
                                           {"transport", toString(summary.transportClass)},
                                           {"recordingTime", seconds(summary.recordingRelativeTimeSeconds)},
                                           {"selectedMicMatch", match},
                                           {"micCallbackAge", seconds(summary.microphoneCallbackAgeSeconds)},
                                           {"screenCallbackAge", seconds(summary.screenCallbackAgeSeconds)},
                                           {"systemCallbackAge", seconds(summary.systemAudioCallbackAgeSeconds)}});
}

// The caller must hold `mutex_`. The counter is raised before it is used, so the first event is
// number 1, `after` = 0 selects from the beginning, and `eventCount()` equals the newest sequence.
Summary AudioDeviceEventLogger::recordEvent(double now, Summary::Kind kind, Summary::MediaClass media,
                                            Summary::TransportClass transport, const EventContext& context,
                                            const std::optional<Uuid>& token) {
  Summary summary;
  summary.sequence = ++eventCount_;
  if (token) ++eventCountByProviderToken_[*token];
  summary.kind = kind;
  summary.mediaClass = media;
  summary.transportClass = transport;
  summary.recordingRelativeTimeSeconds =
      roundedTenth(usable(context.recordingRelativeTimeSec, context.recordingStartUptimeSec, now));
  summary.microphoneCallbackAgeSeconds =
      roundedTenth(usable(context.microphoneCallbackAgeSec, context.lastMicrophoneCallbackUptimeSec, now));
  summary.screenCallbackAgeSeconds =
      roundedTenth(usable(context.screenCallbackAgeSec, context.lastScreenCallbackUptimeSec, now));
  summary.systemAudioCallbackAgeSeconds =
      roundedTenth(usable(context.systemAudioCallbackAgeSec, context.lastSystemAudioCallbackUptimeSec, now));
  summary.selectedMicrophoneMatch = context.selectedMicrophoneMatch;
  // Appending before trimming drops the oldest: with a limit of 32, event 33 pushes out event 1.
  // The counters are not reduced by this.
  retainedEvents_.push_back({token, summary});
  while (retainedEvents_.size() > retainedEventLimit_) retainedEvents_.pop_front();
  return summary;
}

Summary::MediaClass AudioDeviceEventLogger::deviceMediaClass(const std::optional<CaptureDevice>& device) {
  if (!device) return Summary::MediaClass::unknown;
  // Must come before the single-medium checks, or a device with both audio and video would be
  // classed as audio.
  if (device->isMuxed || (device->hasAudio && device->hasVideo)) return Summary::MediaClass::muxed;
  if (device->hasAudio) return Summary::MediaClass::audio;
  if (device->hasVideo) return Summary::MediaClass::video;
  return Summary::MediaClass::unknown;
}

Summary::TransportClass AudioDeviceEventLogger::captureDeviceTransportKind(std::string_view bus) {
  using T = Summary::TransportClass;
  // Names are compared exactly, case included: "usb" is external, while "USB" and an empty name
  // are unknown.
  static constexpr std::array<std::pair<std::string_view, T>, 12> kBuses{{
      {"pci", T::builtIn},          {"platform", T::builtIn},     {"isa", T::builtIn},
      {"usb", T::external},         {"bluetooth", T::external},   {"firewire", T::external},
      {"thunderbolt", T::external}, {"hdmi", T::external},        {"displayport", T::external},
      {"network", T::continuity},   {"virtual", T::virtualDevice}, {"aggregate", T::aggregate},
  }};
  for (const auto& [name, transport] : kBuses)
    if (name == bus) return transport;
  return T::unknown;
}

}  // namespace qf

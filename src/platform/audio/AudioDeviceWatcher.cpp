/*
 * Follows the sources of a PulseAudio server and turns its subscription events into connect,
 * disconnect and default-source reports. Starting lists the present sources silently, learns the
 * default source if someone wants to hear of it, and then subscribes. Later events arrive on the
 * PulseAudio thread carrying little more than an index, so a new source is looked up on the server
 * and a removed one in the map of known sources. Teardown silences the handlers under the lock
 * before it ends the connection.
 */
#include "platform/audio/AudioDeviceWatcher.h"

#include "platform/audio/PulseContext.h"

#include <map>
#include <mutex>

namespace qf {

namespace {

// Leaves connected at false; the caller sets it according to what happened. The index compare
// works because PulseAudio gives PA_INVALID_INDEX for a source that monitors no sink.
AudioDeviceWatcher::Event describe(const pa_source_info& info) {
  AudioDeviceWatcher::Event event;
  event.uniqueID = info.name ? info.name : "";
  event.isMonitor = info.monitor_of_sink != PA_INVALID_INDEX;
  event.bus = sourceBus(info);
  return event;
}

}  // namespace

struct AudioDeviceWatcher::Impl {
  std::unique_ptr<PulseContext> pulse;
  Handler handler;
  DefaultSourceHandler defaultSourceHandler;
  std::string defaultSource;  // the server's default source, as last seen
  // What is known of each source by its index: a removal only tells the index.
  std::map<std::uint32_t, Event> sources;
  bool stopped = false;

  void sourceInfo(const pa_source_info& info, bool report) {
    Event event = describe(info);
    event.connected = true;
    // An index already in the map keeps its entry and is not reported, so a source found by both
    // the listing and an event is announced at most once.
    const bool isNew = sources.emplace(info.index, event).second;
    if (report && isNew && !stopped && handler) handler(event);
  }

  void serverInfo(const pa_server_info& info, bool report) {
    std::string name = info.default_source_name ? info.default_source_name : "";
    // Server events also come for other changes, such as a new default output; an unchanged name
    // ends here without a report.
    if (name == defaultSource) return;
    defaultSource = std::move(name);
    if (report && !stopped && defaultSourceHandler) defaultSourceHandler(defaultSource);
  }

  // Sends the query and returns without waiting. With report the reply goes to the handler and
  // nobody is woken; without it the name is only remembered, and signal() wakes the wait in
  // start(), even when the reply carries no info.
  pa_operation* queryServer(bool report) {
    pa_server_info_cb_t reported = [](pa_context*, const pa_server_info* info, void* self) {
      if (info) static_cast<Impl*>(self)->serverInfo(*info, true);
    };
    pa_server_info_cb_t learnt = [](pa_context*, const pa_server_info* info, void* self) {
      auto* impl = static_cast<Impl*>(self);
      if (info) impl->serverInfo(*info, false);
      impl->pulse->signal();
    };
    return pa_context_get_server_info(pulse->context(), report ? reported : learnt, this);
  }

  void changed(pa_subscription_event_type_t type, std::uint32_t index) {
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) == PA_SUBSCRIPTION_EVENT_SERVER) {
      // Unref gives up only our reference; the query goes on. Waiting here would block the very
      // thread that delivers the reply.
      if (pa_operation* operation = queryServer(true)) pa_operation_unref(operation);
      return;
    }
    if ((type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) != PA_SUBSCRIPTION_EVENT_SOURCE) return;
    const auto kind = type & PA_SUBSCRIPTION_EVENT_TYPE_MASK;
    if (kind == PA_SUBSCRIPTION_EVENT_REMOVE) {
      // The server can no longer describe a removed source, so the event is rebuilt from the
      // remembered entry, copied before the erase destroys it. An index never learnt is passed
      // over.
      const auto found = sources.find(index);
      if (found == sources.end()) return;
      Event event = found->second;
      sources.erase(found);
      event.connected = false;
      if (!stopped && handler) handler(event);
    } else if (kind == PA_SUBSCRIPTION_EVENT_NEW) {
      pa_operation* operation = pa_context_get_source_info_by_index(
          pulse->context(), index,
          [](pa_context*, const pa_source_info* info, int last, void* self) {
            // If the source is gone before the reply, info is null and last is negative: nothing
            // is recorded or reported.
            if (info && !last) static_cast<Impl*>(self)->sourceInfo(*info, true);
          },
          this);
      if (operation) pa_operation_unref(operation);
    }
  }
};

AudioDeviceWatcher::AudioDeviceWatcher(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

std::expected<std::unique_ptr<AudioDeviceWatcher>, AudioCaptureError> AudioDeviceWatcher::start(
    Handler handler, DefaultSourceHandler onDefaultSourceChange) {
  auto pulse = PulseContext::connect("Quillframe device watcher");
  if (!pulse) return std::unexpected(pulse.error());
  auto impl = std::make_unique<Impl>();
  impl->pulse = std::move(*pulse);
  impl->handler = std::move(handler);
  impl->defaultSourceHandler = std::move(onDefaultSourceChange);
  // Stays valid as the callbacks' user data after impl is moved into the watcher, because the move
  // passes on the pointer and leaves the object where it is.
  Impl* raw = impl.get();
  // Declared after impl, so an early return releases the lock before the context it belongs to is
  // destroyed.
  PulseContext::Lock lock(*raw->pulse);
  pa_context_set_subscribe_callback(
      raw->pulse->context(),
      [](pa_context*, pa_subscription_event_type_t type, std::uint32_t index, void* self) {
        static_cast<Impl*>(self)->changed(type, index);
      },
      raw);
  struct Listing {
    Impl* impl;
  } listing{raw};
  const bool listed = raw->pulse->wait(pa_context_get_source_info_list(
      raw->pulse->context(),
      [](pa_context*, const pa_source_info* info, int last, void* data) {
        auto* l = static_cast<Listing*>(data);
        if (info && !last) l->impl->sourceInfo(*info, false);
        if (last) l->impl->pulse->signal();
      },
      &listing));
  // Without a default-source handler the query is skipped, and the mask below leaves server events
  // out too.
  const bool knowsDefault = !raw->defaultSourceHandler || raw->pulse->wait(raw->queryServer(false));
  const auto mask = static_cast<pa_subscription_mask_t>(
      PA_SUBSCRIPTION_MASK_SOURCE | (raw->defaultSourceHandler ? PA_SUBSCRIPTION_MASK_SERVER : 0));
  // The subscription is requested only when both earlier steps succeeded.
  if (!listed || !knowsDefault || !raw->pulse->wait(pa_context_subscribe(
                     raw->pulse->context(), mask,
                     [](pa_context*, int, void* self) { static_cast<Impl*>(self)->pulse->signal(); }, raw)))
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::serverUnavailable, raw->pulse->lastError()});
  return std::unique_ptr<AudioDeviceWatcher>(new AudioDeviceWatcher(std::move(impl)));
}

AudioDeviceWatcher::~AudioDeviceWatcher() {
  {
    // The inner scope releases the lock before the reset below: PulseAudio's threaded loop must
    // not be stopped with its lock held. A reply still on its way finds stopped set and calls no
    // handler.
    PulseContext::Lock lock(*impl_->pulse);
    impl_->stopped = true;
    pa_context_set_subscribe_callback(impl_->pulse->context(), nullptr, nullptr);
  }
  impl_->pulse.reset();  // stops the loop: nothing of ours runs after this
}

}  // namespace qf

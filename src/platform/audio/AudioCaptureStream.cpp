#include "platform/audio/AudioCaptureStream.h"

#include "platform/audio/AudioDevices.h"
#include "platform/audio/PulseContext.h"
#include "platform/system/Clock.h"
#include "platform/system/Guarded.h"

#include <chrono>
#include <cmath>
#include <cstring>
#include <deque>
#include <span>
#include <utility>

namespace qf {

namespace {

// A stamp near where the previous buffer ended is taken as continuous. A late callback makes the
// stamp late, and a source whose own thread was held up delivers a burst that looks early; beyond
// these bounds the clock is trusted again (drift that built up). Lost samples arrive as holes and
// move time on.
constexpr double kSnapEarlySeconds = 0.100;
constexpr double kSnapLateSeconds = 0.250;

}  // namespace

std::string_view toString(AudioCaptureError::Code code) {
  switch (code) {
    case AudioCaptureError::Code::serverUnavailable: return "server_unavailable";
    case AudioCaptureError::Code::deviceNotFound: return "device_not_found";
    case AudioCaptureError::Code::streamFailed: return "stream_failed";
    case AudioCaptureError::Code::invalidFormat: return "invalid_format";
  }
  return "unknown";
}

std::string AudioCaptureError::message() const {
  switch (code) {
    case Code::serverUnavailable: return "The sound server is not available.";
    case Code::deviceNotFound: return "The audio device was not found.";
    case Code::streamFailed: return "Audio could not be recorded from the device.";
    case Code::invalidFormat: return "The audio device does not support this format.";
  }
  return "Audio capture failed.";
}

struct AudioCaptureStream::Impl {
  std::unique_ptr<PulseContext> pulse;
  pa_stream* stream = nullptr;
  AudioFormat format;
  std::string sourceID;
  std::string sourceDescription;
  BufferHandler onBuffer;
  ErrorHandler onError;
  bool stopping = false;  // under the loop's lock
  // Host time at which the next buffer is expected to begin (NaN before the first).
  double expectedNextSeconds = std::nan("");
  // What a caller waiting for the first buffer reads from the PulseAudio thread.
  struct Delivery {
    bool delivering = false;  // a first buffer went out
    bool failed = false;      // the stream broke; nothing will come
  };
  Guarded<Delivery> delivery;
  bool announcedDelivering = false;  // PulseAudio thread: `delivery` is changed once
  std::deque<std::function<void(bool)>> pendingCorks;  // under the loop's lock

  // Host time at which the oldest unread sample was captured: the server's latency of the stream
  // (the source's own, plus what waits in our buffer) back from now. For a monitor the latency can
  // be negative: the output renders ahead of what it plays, and the samples belong to the time
  // they are played. Without timing yet, what waits in our buffer stands for the latency.
  double oldestUnreadSeconds(double now) {
    pa_usec_t latency = 0;
    int negative = 0;
    if (pa_stream_get_latency(stream, &latency, &negative) == 0)
      return now - (negative ? -1.0 : 1.0) * static_cast<double>(latency) / 1e6;
    const std::size_t backlogBytes = pa_stream_readable_size(stream);
    if (backlogBytes == static_cast<std::size_t>(-1)) return now;
    return now - double(backlogBytes / format.bytesPerFrame()) / format.sampleRate;
  }

  void readAvailable() {
    // Everything readable now is stamped from where it lies behind the latency, not all with
    // the callback's clock: a late callback finds several fragments waiting.
    double cursor = oldestUnreadSeconds(hostTimeSeconds());
    for (;;) {
      if (pa_stream_readable_size(stream) == 0) return;
      const void* data = nullptr;
      std::size_t bytes = 0;
      if (pa_stream_peek(stream, &data, &bytes) < 0 || bytes == 0) return;
      const std::int64_t frames = static_cast<std::int64_t>(bytes) / format.bytesPerFrame();
      const double duration = static_cast<double>(frames) / format.sampleRate;
      double start = cursor;
      cursor += duration;
      if (!std::isnan(expectedNextSeconds) && start > expectedNextSeconds - kSnapEarlySeconds &&
          start < expectedNextSeconds + kSnapLateSeconds)
        start = expectedNextSeconds;
      expectedNextSeconds = start + duration;
      // A hole (the server lost samples) is silence of its length: time moves on without a gap.
      AudioBuffer buffer = data ? AudioBuffer::copyOf(format,
                                                      std::span(static_cast<const std::byte*>(data),
                                                                static_cast<std::size_t>(frames) * format.bytesPerFrame()),
                                                      MediaTime::fromSeconds(start))
                                : AudioBuffer::create(format, frames, MediaTime::fromSeconds(start));
      pa_stream_drop(stream);
      if (!stopping && onBuffer && buffer.isValid()) {
        onBuffer(std::move(buffer));
        if (!announcedDelivering) {
          announcedDelivering = true;
          delivery.write(&Delivery::delivering, true);
        }
      }
    }
  }

  // Detaches the stream and stops the loop thread: no handler runs after this. Not on the loop.
  void shutDown() {
    if (!pulse) return;
    {
      PulseContext::Lock lock(*pulse);
      stopping = true;
      if (stream) {
        pa_stream_set_read_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
    }
    pulse.reset();
  }
  ~Impl() { shutDown(); }

  void stateChanged() {
    pa_stream_state_t state = pa_stream_get_state(stream);
    if ((state == PA_STREAM_FAILED || state == PA_STREAM_TERMINATED) && !stopping &&
        delivery.with([](Delivery& d) { return !std::exchange(d.failed, true); })) {
      if (onError) onError(AudioCaptureError{AudioCaptureError::Code::streamFailed, pulse->lastError()});
    }
    pulse->signal();
  }
};

std::expected<std::unique_ptr<AudioCaptureStream>, AudioCaptureError> AudioCaptureStream::start(Options options,
                                                                                          BufferHandler onBuffer,
                                                                                          ErrorHandler onError) {
  std::string sourceID = options.sourceID;
  if (sourceID.empty()) {
    auto fallback = AudioDevices::defaultSourceID();
    if (!fallback) return std::unexpected(fallback.error());
    sourceID = *fallback;
  }
  auto device = AudioDevices::source(sourceID);
  if (!device) return std::unexpected(device.error());

  auto impl = std::make_unique<Impl>();
  impl->sourceID = sourceID;
  impl->sourceDescription = device->localizedName;
  impl->format.sampleRate = options.sampleRate.value_or(device->nativeFormat.sampleRate);
  impl->format.channelCount = options.channelCount.value_or(device->nativeFormat.channelCount);
  impl->format.sampleFormat = AudioSampleFormat::float32;
  impl->format.isInterleaved = true;
  if (!impl->format.isValid() || impl->format.sampleRate > PA_RATE_MAX || impl->format.channelCount > PA_CHANNELS_MAX)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::invalidFormat, impl->format.description()});
  impl->onBuffer = std::move(onBuffer);
  impl->onError = std::move(onError);

  auto pulse = PulseContext::connect(options.label);
  if (!pulse) return std::unexpected(pulse.error());
  impl->pulse = std::move(*pulse);

  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(std::lround(impl->format.sampleRate)),
                      static_cast<std::uint8_t>(impl->format.channelCount)};
  pa_channel_map map;
  pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  // Declared after `impl`, so every return below unlocks before `impl` shuts the stream down.
  PulseContext::Lock lock(*impl->pulse);
  impl->stream = pa_stream_new(impl->pulse->context(), options.label.c_str(), &spec, &map);
  if (!impl->stream) return std::unexpected(AudioCaptureError{AudioCaptureError::Code::invalidFormat, impl->pulse->lastError()});
  Impl* raw = impl.get();
  pa_stream_set_state_callback(impl->stream, [](pa_stream*, void* self) { static_cast<Impl*>(self)->stateChanged(); }, raw);
  pa_stream_set_read_callback(impl->stream, [](pa_stream*, std::size_t, void* self) { static_cast<Impl*>(self)->readAvailable(); },
                              raw);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  attributes.fragsize = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::max(0.005, options.bufferSeconds) * 1e6), &spec));
  // Timing updates let each buffer be stamped with the source's latency.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_DONT_MOVE |
                                                    PA_STREAM_INTERPOLATE_TIMING | PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_record(impl->stream, sourceID.c_str(), &attributes, flags) < 0)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::streamFailed, impl->pulse->lastError()});
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(impl->stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      impl->stopping = true;  // the start reports this failure; no error callback for it
      return std::unexpected(AudioCaptureError{AudioCaptureError::Code::streamFailed, impl->pulse->lastError()});
    }
    pa_threaded_mainloop_wait(impl->pulse->loop());
  }
  return std::unique_ptr<AudioCaptureStream>(new AudioCaptureStream(std::move(impl)));
}

AudioCaptureStream::AudioCaptureStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

AudioCaptureStream::~AudioCaptureStream() { stop(); }

void AudioCaptureStream::stop() {
  if (impl_) impl_->shutDown();
}

bool AudioCaptureStream::waitUntilDelivering(std::chrono::milliseconds timeout) const {
  bool delivering = false;
  impl_->delivery.waitFor(timeout, [&](const Impl::Delivery& state) {
    delivering = state.delivering;
    return state.delivering || state.failed;
  });
  return delivering;
}

void AudioCaptureStream::setCorked(bool corked, std::function<void(bool)> done) {
  if (!impl_->pulse) {
    if (done) done(false);
    return;
  }
  PulseContext::Lock lock(*impl_->pulse);
  pa_operation* operation = impl_->stream ? pa_stream_cork(
      impl_->stream, corked ? 1 : 0,
      [](pa_stream*, int success, void* self) {
        // The server answers a stream's commands in the order they were sent.
        auto* impl = static_cast<Impl*>(self);
        if (impl->pendingCorks.empty()) return;
        auto completion = std::move(impl->pendingCorks.front());
        impl->pendingCorks.pop_front();
        if (completion && !impl->stopping) completion(success != 0);
      },
      impl_.get()) : nullptr;
  if (!operation) {
    if (done) done(false);
    return;
  }
  impl_->pendingCorks.push_back(std::move(done));
  pa_operation_unref(operation);
}

const AudioFormat& AudioCaptureStream::format() const { return impl_->format; }
const std::string& AudioCaptureStream::sourceID() const { return impl_->sourceID; }
const std::string& AudioCaptureStream::sourceDescription() const { return impl_->sourceDescription; }

}  // namespace qf

/*
 * Plays float samples on a PulseAudio sink by pulling them from a render function when the server
 * asks for more. `start` connects, creates the stream, registers the callbacks and waits until the
 * stream is ready; from then on the main loop's thread runs `writeRequested` with the loop's lock
 * held. Other threads take that same lock before touching the stream, and pausing and flushing
 * wait for the server's answer. The pause flag and the frame counter are atomic, so they can be
 * read without the lock.
 */
#include "platform/audio/AudioPlaybackStream.h"

#include "platform/audio/PulseContext.h"

#include <atomic>
#include <cmath>
#include <cstring>

namespace qf {

struct AudioPlaybackStream::Impl {
  std::unique_ptr<PulseContext> pulse;
  pa_stream* stream = nullptr;
  Renderer render;
  int channelCount = 2;
  std::string sinkID;
  bool stopping = false;  // under the loop's lock
  // The state last asked for, set before the server has carried it out.
  std::atomic<bool> paused{false};
  std::atomic<std::int64_t> renderedFrames{0};

  // Loops because PulseAudio may offer a smaller buffer than was asked for: a request of 12000
  // bytes met with 8000 takes a second round for the other 4000.
  void writeRequested(std::size_t requestedBytes) {
    while (requestedBytes > 0 && !stopping) {
      void* data = nullptr;
      std::size_t bytes = requestedBytes;
      if (pa_stream_begin_write(stream, &data, &bytes) < 0 || !data || bytes == 0) return;
      const std::size_t frameBytes = sizeof(float) * static_cast<std::size_t>(channelCount);
      // Cut to whole frames, or the channels would shift against each other. A stereo frame is 8
      // bytes, so an offer of 1001 becomes 1000.
      bytes -= bytes % frameBytes;
      if (bytes == 0) {
        // A buffer obtained with begin_write has to be either written or cancelled.
        pa_stream_cancel_write(stream);
        return;
      }
      // The memory may hold old data. Zeroing it makes silence of whatever the renderer leaves
      // out, and of everything when there is no renderer.
      std::memset(data, 0, bytes);
      if (render) render(std::span(static_cast<float*>(data), bytes / sizeof(float)));
      if (pa_stream_write(stream, data, bytes, nullptr, 0, PA_SEEK_RELATIVE) < 0) return;
      renderedFrames += static_cast<std::int64_t>(bytes / frameBytes);
      // The subtraction is capped because the count is unsigned and would wrap if more was written
      // than requested.
      requestedBytes -= std::min(requestedBytes, bytes);
    }
  }

  // Wakes `start`, which waits on the loop for the stream to become ready or fail.
  void stateChanged() { pulse->signal(); }

  // Runs a stream operation to its end under the lock; nothing when the stream is gone.
  template <typename Start>
  void runOperation(Start start) {
    PulseContext::Lock lock(*pulse);
    if (!stream || stopping) return;
    // A null operation means the request could not be issued, so there is nothing to wait for. The
    // completion callbacks given by `setPaused` and `flush` signal the loop so that this wait can
    // wake.
    if (pa_operation* operation = start(stream)) pulse->wait(operation);
  }

  // Runs from both destructors; the second call finds `pulse` empty and returns. The callbacks are
  // removed before the disconnect because they carry a pointer to this object. The lock's scope
  // ends before `pulse` is destroyed, since the lock refers to it.
  void shutDown() {
    if (!pulse) return;
    {
      PulseContext::Lock lock(*pulse);
      stopping = true;
      if (stream) {
        pa_stream_set_write_callback(stream, nullptr, nullptr);
        pa_stream_set_state_callback(stream, nullptr, nullptr);
        pa_stream_disconnect(stream);
        pa_stream_unref(stream);
        stream = nullptr;
      }
    }
    pulse.reset();
  }
  ~Impl() { shutDown(); }
};

std::expected<std::unique_ptr<AudioPlaybackStream>, AudioCaptureError> AudioPlaybackStream::start(Options options,
                                                                                            Renderer render) {
  // Written as a negated comparison so that NaN is refused too. The upper limits are checked
  // before the values are narrowed for the sample spec below.
  if (!(options.sampleRate > 0) || options.sampleRate > PA_RATE_MAX || options.channelCount < 1 ||
      static_cast<unsigned>(options.channelCount) > PA_CHANNELS_MAX)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::invalidFormat, "playback format"});
  auto impl = std::make_unique<Impl>();
  impl->render = std::move(render);
  impl->channelCount = options.channelCount;
  auto pulse = PulseContext::connect(options.label);
  if (!pulse) return std::unexpected(pulse.error());
  impl->pulse = std::move(*pulse);

  pa_sample_spec spec{PA_SAMPLE_FLOAT32NE, static_cast<std::uint32_t>(std::lround(options.sampleRate)),
                      static_cast<std::uint8_t>(options.channelCount)};
  pa_channel_map map;
  pa_channel_map_init_auto(&map, spec.channels, PA_CHANNEL_MAP_DEFAULT);
  // Declared after `impl`, so every return below unlocks before `impl` shuts the stream down.
  PulseContext::Lock lock(*impl->pulse);
  impl->stream = pa_stream_new(impl->pulse->context(), options.label.c_str(), &spec, &map);
  if (!impl->stream)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::invalidFormat, impl->pulse->lastError()});
  // Stays valid after the return: moving the `unique_ptr` hands over ownership without moving the
  // object.
  Impl* raw = impl.get();
  pa_stream_set_state_callback(impl->stream, [](pa_stream*, void* self) { static_cast<Impl*>(self)->stateChanged(); },
                               raw);
  pa_stream_set_write_callback(
      impl->stream, [](pa_stream*, std::size_t bytes, void* self) { static_cast<Impl*>(self)->writeRequested(bytes); },
      raw);
  pa_buffer_attr attributes{};
  attributes.maxlength = static_cast<std::uint32_t>(-1);
  // In bytes: 0.05 s at 48000 Hz stereo is 2400 frames of 8 bytes, so 19200. Requests under 5 ms
  // are raised to 5 ms. The fields set to −1 leave the choice to the server.
  attributes.tlength = static_cast<std::uint32_t>(
      pa_usec_to_bytes(static_cast<pa_usec_t>(std::max(0.005, options.targetLatencySeconds) * 1e6), &spec));
  attributes.prebuf = static_cast<std::uint32_t>(-1);
  attributes.minreq = static_cast<std::uint32_t>(-1);
  // The two timing flags keep a running estimate of the position, which `playedSeconds` reads
  // without asking the server each time.
  const auto flags = static_cast<pa_stream_flags_t>(PA_STREAM_ADJUST_LATENCY | PA_STREAM_INTERPOLATE_TIMING |
                                                    PA_STREAM_AUTO_TIMING_UPDATE);
  if (pa_stream_connect_playback(impl->stream, options.sinkID.empty() ? nullptr : options.sinkID.c_str(), &attributes,
                                 flags, nullptr, nullptr) < 0)
    return std::unexpected(AudioCaptureError{AudioCaptureError::Code::streamFailed, impl->pulse->lastError()});
  // The wait releases the loop's lock while it sleeps and may wake for other reasons, so the state
  // is read anew on each round.
  for (;;) {
    pa_stream_state_t state = pa_stream_get_state(impl->stream);
    if (state == PA_STREAM_READY) break;
    if (!PA_STREAM_IS_GOOD(state)) {
      // `deviceNotFound` is kept for a sink the caller named; a missing default output counts as
      // `streamFailed`.
      const bool missingSink = !options.sinkID.empty() && pa_context_errno(impl->pulse->context()) == PA_ERR_NOENTITY;
      return std::unexpected(AudioCaptureError{
          missingSink ? AudioCaptureError::Code::deviceNotFound : AudioCaptureError::Code::streamFailed,
          impl->pulse->lastError()});
    }
    pa_threaded_mainloop_wait(impl->pulse->loop());
  }
  if (const char* device = pa_stream_get_device_name(impl->stream)) impl->sinkID = device;
  return std::unique_ptr<AudioPlaybackStream>(new AudioPlaybackStream(std::move(impl)));
}

AudioPlaybackStream::AudioPlaybackStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
AudioPlaybackStream::~AudioPlaybackStream() { impl_->shutDown(); }

void AudioPlaybackStream::setPaused(bool paused) {
  // Asking for the state already requested returns here without a trip to the server.
  if (impl_->paused.exchange(paused) == paused) return;
  impl_->runOperation([&](pa_stream* stream) {
    return pa_stream_cork(stream, paused ? 1 : 0, [](pa_stream*, int, void* pulse) { static_cast<PulseContext*>(pulse)->signal(); },
                          impl_->pulse.get());
  });
}

bool AudioPlaybackStream::isPaused() const { return impl_->paused; }

void AudioPlaybackStream::flush() {
  impl_->runOperation([&](pa_stream* stream) {
    return pa_stream_flush(stream, [](pa_stream*, int, void* pulse) { static_cast<PulseContext*>(pulse)->signal(); },
                           impl_->pulse.get());
  });
}

std::int64_t AudioPlaybackStream::renderedFrameCount() const { return impl_->renderedFrames; }

// Gives 0 when there is no stream or PulseAudio has no timing for it yet, so 0 does not prove that
// nothing was rendered.
double AudioPlaybackStream::playedSeconds() const {
  PulseContext::Lock lock(*impl_->pulse);
  pa_usec_t time = 0;
  if (!impl_->stream || pa_stream_get_time(impl_->stream, &time) < 0) return 0;
  return static_cast<double>(time) / 1e6;
}

const std::string& AudioPlaybackStream::sinkID() const { return impl_->sinkID; }

}  // namespace qf

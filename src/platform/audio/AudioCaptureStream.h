#pragma once
// One PulseAudio record stream: the samples of a source (a microphone, or the monitor of an
// output for system audio) as `AudioBuffer`s of float samples, each stamped on the host clock with
// the time its first frame was captured. Buffers arrive on the stream's own PulseAudio thread, in
// order, about every `bufferSeconds`; keep the callback short.
//
//   auto monitor = AudioDevices::defaultSinkMonitorID();
//   auto stream = AudioCaptureStream::start({.sourceID = *monitor}, [&](AudioBuffer b) { queue.async(...); },
//                                           [&](AudioCaptureError e) { ... });
#include "platform/audio/AudioCaptureError.h"
#include "platform/media/AudioBuffer.h"

#include <chrono>
#include <expected>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

class AudioCaptureStream {
public:
  struct Options {
    std::string sourceID;  // a source's name; empty means the default source
    // Rate and channels to deliver (the server converts); the source's own when absent.
    std::optional<double> sampleRate;
    std::optional<int> channelCount;
    // How much audio each buffer holds: short enough for live meters, long enough to be cheap.
    double bufferSeconds = 0.02;
    std::string label = "Quillframe capture";  // the stream's name in the server's lists
  };
  using BufferHandler = std::function<void(AudioBuffer)>;
  using ErrorHandler = std::function<void(const AudioCaptureError&)>;

  // Connects, opens the source and starts delivering; fails when the server, the source or the
  // format is refused. `onError` is called at most once, on the PulseAudio thread, when the stream
  // breaks later (the source was removed, the server quit); no buffer follows it.
  static std::expected<std::unique_ptr<AudioCaptureStream>, AudioCaptureError> start(Options options, BufferHandler onBuffer,
                                                                                ErrorHandler onError = {});
  // Stops; no handler runs after it returns. Any thread but the PulseAudio thread.
  ~AudioCaptureStream();
  void stop();

  // Waits until the first buffer has been handed out, for at most `timeout`. An output's monitor
  // renders ahead by its latency, and what it rendered before the stream connected never reaches
  // the stream: buffers begin when the output has rendered with the stream's (short) latency.
  // Something that must begin together with the audio waits here first. Not on the PulseAudio thread.
  bool waitUntilDelivering(std::chrono::milliseconds timeout) const;

  // Corks (pauses) or uncorks the stream on the server: while corked the source delivers nothing
  // and the samples of that time are never captured. `done` runs once on the PulseAudio thread
  // when the server has done it, with false when it refused. Any thread but the PulseAudio thread.
  void setCorked(bool corked, std::function<void(bool succeeded)> done = {});

  // The format of the delivered buffers (float32, interleaved).
  const AudioFormat& format() const;
  // The source's name (resolved when the default was asked for) and description.
  const std::string& sourceID() const;
  const std::string& sourceDescription() const;

private:
  struct Impl;
  explicit AudioCaptureStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf

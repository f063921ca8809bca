#pragma once
// One PulseAudio playback stream: the player's sound out. The server asks for samples on the
// stream's own thread and the stream pulls them from the caller's render function, so the player
// never blocks on the server; what the listener hears now is known from the stream's latency,
// which is what a player's clock follows when there is sound.
//
//   auto out = AudioPlaybackStream::start({.sampleRate = 48000, .channelCount = 2},
//                                         [&](std::span<float> samples) { mixer.render(samples); });
//   (*out)->setPaused(true);                 // corks the stream: silence, the position stands still
//   double heard = (*out)->playedSeconds();  // of the samples rendered, how much has been heard
#include "platform/audio/AudioCaptureError.h"

#include <expected>
#include <functional>
#include <memory>
#include <span>
#include <string>

namespace qf {

class AudioPlaybackStream {
public:
  struct Options {
    std::string sinkID;  // a sink's name; empty means the default output
    double sampleRate = 48000;
    int channelCount = 2;
    // Latency asked of the server: short enough for the picture to follow, long enough that a
    // busy machine does not underrun.
    double targetLatencySeconds = 0.05;
    std::string label = "Quillframe playback";  // the stream's name in the server's lists
  };
  // Fills interleaved float samples (frames × channels); called on the PulseAudio thread, keep it
  // short and never block. What it leaves unwritten is silence.
  using Renderer = std::function<void(std::span<float> samples)>;

  static std::expected<std::unique_ptr<AudioPlaybackStream>, AudioCaptureError> start(Options options, Renderer render);
  // Stops; the renderer is not called after it returns. Not on the PulseAudio thread.
  ~AudioPlaybackStream();

  // Corks or uncorks the stream. Any thread but the PulseAudio thread.
  void setPaused(bool paused);
  bool isPaused() const;
  // Drops what waits in the server (after a seek). Any thread but the PulseAudio thread.
  void flush();

  // Frames rendered so far, and seconds of them already heard (rendered minus what the server
  // still holds); both start at zero and keep counting across pauses and flushes.
  std::int64_t renderedFrameCount() const;
  double playedSeconds() const;
  // The stream's sink (resolved when the default was asked for).
  const std::string& sinkID() const;

private:
  struct Impl;
  explicit AudioPlaybackStream(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf

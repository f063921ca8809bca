#pragma once
// Records one audio input (a PulseAudio source) into an M4A file with AAC, beside whatever else
// is being recorded. Pausing corks the record stream on the server, so the paused time is neither
// captured nor written: the file holds the recorded stretches back to back. A hole in the capture
// itself (the source stalled) stays a hole of silence, so later audio keeps its place in time.
//
//   auto output = AudioFileOutput::open("alsa_input.usb-…");        // the input
//   output->startRecording(dir / "microphone.m4a", {.didFinish = [](auto& path, auto& error) { … }});
//   output->pauseRecording(); … output->resumeRecording();
//   output->stopRecording();                                        // didFinish follows
//
// The delegate's handlers run on the output's own threads (the stream's for pause and resume, the
// writer's for the finish), never on the caller's; keep them short and hop to where the state
// lives. The other methods may be called from any thread but those.
#include "platform/audio/AudioCaptureError.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaError.h"

#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class AudioFileOutput {
public:
  struct Delegate {
    std::function<void()> didPause;
    std::function<void()> didResume;
    // The file is complete (no error) or ended badly (the writer's error; a file may still exist).
    std::function<void(const std::filesystem::path& path, const std::optional<MediaError>& error)> didFinish;
  };

  // The level of one channel over what was captured so far, in dBFS (−160 for nothing).
  struct ChannelLevel {
    double averagePowerDBFS = -160;
    double peakHoldDBFS = -160;
  };

  // Opens the source's record stream, corked until a recording starts. Fails when the server or
  // the source cannot be reached.
  static std::expected<std::unique_ptr<AudioFileOutput>, AudioCaptureError> open(const std::string& sourceID);
  // Stops the stream; a recording still running is cut off without a finish (as after a crash).
  ~AudioFileOutput();
  AudioFileOutput(const AudioFileOutput&) = delete;
  AudioFileOutput& operator=(const AudioFileOutput&) = delete;

  // Creates the file (refused when one exists) and starts writing into it. One recording per output.
  std::expected<void, MediaError> startRecording(const std::filesystem::path& path, Delegate delegate);
  // A file is being written, paused or not.
  bool isRecording() const;
  // The server has corked the stream for a pause that is still in force.
  bool isRecordingPaused() const;
  void pauseRecording();
  void resumeRecording();
  // Finishes the file; `didFinish` follows once, on the writer's thread.
  void stopRecording();

  const AudioFormat& format() const;
  const std::string& sourceDescription() const;
  std::vector<ChannelLevel> channelLevels() const;
  // Waits until the stream delivered audio, for at most `timeoutSeconds`.
  bool waitUntilDelivering(double timeoutSeconds) const;

private:
  struct Impl;
  explicit AudioFileOutput(std::shared_ptr<Impl> impl);
  std::shared_ptr<Impl> impl_;
};

}  // namespace qf

#pragma once
// Repairs one live audio stream on its way into the movie writer, so the written track has no
// holes and one format for the whole recording: gaps longer than the threshold become digital
// silence, buffers in a renegotiated format are converted to the first format seen, and the small
// gaps it leaves alone are summed (with one alarm in the log at a second). At stop it makes the
// silence that carries the stream up to the stop time.
//
// The engine keeps one guard per source ("system", "mic", threshold 0.15 s), resets both at every
// recording start, and on its sample queue appends what `process` returns in place of each buffer:
//
//   for (const AudioBuffer& out : systemGuard.process(buffer)) systemAudioInput->append(out);
//   ...
//   auto tail = systemGuard.fillTail(lastVideoTime);       // stop path, after the last buffer
//   stopTelemetry.merge(systemGuard.telemetryProperties("system_guard_"));
//
// No lock: the owner serialises every call (one sample queue, then the stop path).
#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaTime.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class AudioConverter;

class AudioStreamContinuityGuard {
public:
  struct Snapshot {
    std::int64_t formatChangeCount = 0;
    std::int64_t convertedBufferCount = 0;
    std::int64_t droppedIncompatibleBufferCount = 0;
    std::int64_t infillBufferCount = 0;
    double infillSecondsTotal = 0;
    double tailInfillSeconds = 0;
    double unrepairedMicroGapSeconds = 0;
    bool operator==(const Snapshot&) const = default;
  };

  // The threshold the engine uses for both of its streams.
  static constexpr double kEngineGapThresholdSeconds = 0.15;
  // Silence is made in buffers no longer than this, and for no more than the cap per gap or tail.
  static constexpr double kInfillChunkSeconds = 0.5;
  static constexpr double kMaxInfillSecondsPerGap = 600.0;

  AudioStreamContinuityGuard(std::string label, double gapInfillThresholdSeconds);
  ~AudioStreamContinuityGuard();
  AudioStreamContinuityGuard(const AudioStreamContinuityGuard&) = delete;
  AudioStreamContinuityGuard& operator=(const AudioStreamContinuityGuard&) = delete;

  const std::string& label() const { return label_; }
  double gapInfillThresholdSeconds() const { return gapInfillThresholdSeconds_; }
  // The format every buffer the guard returns is in, once the first usable buffer fixed it.
  std::optional<AudioFormat> establishedFormat() const { return establishedFormat_; }

  // Forgets the format, the converter and every counter: at the start of every recording.
  void reset();
  // The buffers to append in place of `buffer`, in order: any gap silence, then the buffer itself
  // (unchanged, converted, or silence of its length when it cannot be converted). The common case
  // returns the buffer itself, sharing its samples.
  std::vector<AudioBuffer> process(const AudioBuffer& buffer);
  // Silence from where the stream should go on up to `stopTime`, when that gap is above the
  // threshold; empty otherwise.
  std::vector<AudioBuffer> fillTail(MediaTime stopTime);

  // Where the next buffer should begin; invalid until a format is established. The owner sets it
  // back to the start of a buffer the writer refused, so the lost span becomes silence in front of
  // the next buffer instead of shifting the audio against the video.
  MediaTime expectedNextPTS() const { return expectedNextPTS_; }
  void setExpectedNextPTS(MediaTime time) { expectedNextPTS_ = time; }

  Snapshot snapshot() const;
  // The counters under `prefix` + "format_change_count", "converted_buffers", …
  TelemetryProperties telemetryProperties(const std::string& prefix) const;

private:
  void appendSilence(double seconds, MediaTime start, std::vector<AudioBuffer>& output);
  std::optional<AudioBuffer> convertToEstablishedFormat(const AudioBuffer& buffer);

  std::string label_;
  double gapInfillThresholdSeconds_;

  std::optional<AudioFormat> establishedFormat_;
  std::optional<AudioFormat> lastInputFormat_;
  std::unique_ptr<AudioConverter> converter_;
  MediaTime expectedNextPTS_;
  std::int64_t formatChangeCount_ = 0;
  std::int64_t convertedBufferCount_ = 0;
  std::int64_t droppedIncompatibleBufferCount_ = 0;
  std::int64_t unsupportedFormatBufferCount_ = 0;
  std::int64_t infillBufferCount_ = 0;
  double infillSecondsTotal_ = 0;
  double tailInfillSeconds_ = 0;
  double unrepairedMicroGapSeconds_ = 0;
  bool microGapAlarmRaised_ = false;
};

// Whether two stream formats count as the same: rate, channels, sample size and float-ness, and
// for two or more channels the interleaving.
bool audioFormatsMatch(const AudioFormat& reference, const AudioFormat& candidate);

}  // namespace qf

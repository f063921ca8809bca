#pragma once
// Watches the level of one live audio stream while it is recorded, in buckets of 5 s of
// recording time, and tells during and after the recording whether the stream ever carried
// signal, how long it stayed silent, whether it dropped out after having had signal, and how
// much of it could be measured at all. It changes nothing in the audio.
//
// The engine keeps one monitor per source ("system", "mic"), resets both at every recording
// start and hands each buffer over on its sample queue with the buffer's recording time:
//
//   systemMonitor.ingest(buffer, contextState.recordingSeconds(uptime), uptime);
//   ...
//   stopTelemetry.merge(systemMonitor.telemetryProperties("system_live_"));
//
// No lock: the owner serialises every call.
#include "platform/media/AudioBuffer.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

class AudioLiveSignalMonitor {
public:
  struct Snapshot {
    std::int64_t receivedBufferCount = 0;
    std::int64_t decodedBufferCount = 0;
    std::int64_t undecodableBufferCount = 0;
    std::int64_t formatChangeCount = 0;
    std::int64_t silentBucketCount = 0;
    std::int64_t totalBucketCount = 0;
    double maxSilentStreakSeconds = 0;
    bool sawSignalDropout = false;
    std::optional<double> firstDropoutAtRecordingSeconds;
    bool operator==(const Snapshot&) const = default;
  };

  // A bucket holds this much recording time; one at or below the floor is silent, one whose peak
  // is at most the zero peak is digital zero; a silent run this long after signal is a dropout.
  static constexpr double kBucketSeconds = 5.0;
  static constexpr double kSilenceFloorDBFS = -70.0;
  static constexpr double kDigitalZeroPeak = 0.0000001;
  static constexpr double kEscalationSeconds = 15.0;

  explicit AudioLiveSignalMonitor(std::string label);

  const std::string& label() const { return label_; }
  // Clears everything: at the start of every recording.
  void reset();
  // The recording's start uptime, the base of the clock used for buffers without a recording
  // time; a value that is not finite leaves it unset.
  void setRecordingStartUptimeSeconds(std::optional<double> uptimeSeconds);
  // Counts and measures one buffer. `recordingSeconds` places it in its bucket; when absent,
  // negative or not finite, the uptime since the recording's start does.
  void ingest(const AudioBuffer& buffer, std::optional<double> recordingSeconds, double uptimeSeconds);

  Snapshot snapshot() const;
  // The largest sample magnitude measured since the reset, linear (full scale is 1.0).
  double recordingPeakMagnitude() const { return recordingPeakMagnitude_; }
  // True when at least 15 s of audio were measured into three or more buckets and every sample
  // of it was digital zero, with nothing undecodable and never any signal.
  bool isDigitalZeroThroughout() const;
  // The 13 counters and verdicts under `prefix` + "buckets_total", "buckets_silent", …
  TelemetryProperties telemetryProperties(const std::string& prefix) const;

private:
  struct Format {
    double sampleRate;
    int channelCount;
    bool operator==(const Format&) const = default;
  };
  void noteFormat(const AudioBuffer& buffer);
  void closeBucket(double recordingSeconds);

  std::string label_;
  std::optional<double> recordingStartUptimeSeconds_;
  std::optional<double> bucketStartRecordingSeconds_;
  double bucketSumSquares_ = 0;
  std::int64_t bucketSampleCount_ = 0;
  double bucketPeakMagnitude_ = 0;
  double recordingPeakMagnitude_ = 0;
  std::int64_t receivedBufferCount_ = 0;
  std::int64_t decodedBufferCount_ = 0;
  std::int64_t undecodableBufferCount_ = 0;
  std::optional<Format> firstFormat_;
  std::int64_t formatChangeCount_ = 0;
  double decodedDurationSeconds_ = 0;
  bool everHadSignal_ = false;
  double silentStreakSeconds_ = 0;
  double maxSilentStreakSeconds_ = 0;
  std::int64_t silentBucketCount_ = 0;
  std::int64_t digitalZeroBucketCount_ = 0;
  std::int64_t totalBucketCount_ = 0;
  bool sawSignalDropout_ = false;
  double firstDropoutAtRecordingSeconds_ = -1.0;
};

}  // namespace qf

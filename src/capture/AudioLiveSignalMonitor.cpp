/*
 * Adds each buffer's sum of squares and peak to an open bucket and judges that bucket once 5 s of
 * recording time have passed. ingest drives it: it settles the buffer's time, notes the format,
 * measures the samples and then lets closeBucket turn the sums into a level and update the silence
 * and dropout state. The reporting methods read the resulting counters, and bucket counts cover
 * closed buckets, so a shorter tail is not in them. reset must come before
 * setRecordingStartUptimeSeconds, since it clears the start as well.
 */
#include "capture/AudioLiveSignalMonitor.h"

#include "capture/AudioLog.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace qf {

namespace {

// A buffer this large per plane is not a live capture buffer; it is not read.
constexpr std::size_t kMaximumPlaneBytes = 64 * 1024 * 1024;

// sampleCount takes in the samples of all channels, so the level derived from it is one average
// over the channels.
struct Measurement {
  double sumSquares = 0;
  std::int64_t sampleCount = 0;
  double peak = 0;
};

// Adds one plane's samples of type `Sample` (times `scale`, an exact power of two, gives [-1, 1]) to `m`.
template <typename Sample>
void accumulate(const std::byte* data, std::size_t bytes, double scale, Measurement& m) {
  const std::size_t count = bytes / sizeof(Sample);
  // Locals, so the loop keeps them in registers (the samples could alias `m`).
  double sumSquares = m.sumSquares;
  double peak = m.peak;
  for (std::size_t i = 0; i < count; ++i) {
    Sample s;
    // Copied out because the bytes need not be aligned for Sample.
    std::memcpy(&s, data + i * sizeof(Sample), sizeof(Sample));
    const double v = s * scale;
    sumSquares += v * v;
    peak = std::max(peak, std::abs(v));
  }
  m.sumSquares = sumSquares;
  m.peak = peak;
  m.sampleCount += static_cast<std::int64_t>(count);
}

// Reads the samples in place: every plane, every channel alike.
std::optional<Measurement> measure(const AudioBuffer& buffer) {
  // An empty result makes ingest count the buffer as undecodable.
  if (!buffer.isValid() || buffer.frameCount() < 1 || buffer.planeByteCount() > kMaximumPlaneBytes) return std::nullopt;
  Measurement m;
  const bool isFloat = buffer.format().sampleFormat == AudioSampleFormat::float32;
  for (int plane = 0; plane < buffer.planeCount(); ++plane) {
    const std::byte* data = buffer.planeData(plane);
    if (!data) continue;
    if (isFloat) accumulate<float>(data, buffer.planeByteCount(), 1.0, m);
    else accumulate<std::int16_t>(data, buffer.planeByteCount(), 1.0 / 32768.0, m);
  }
  // Reached when the planes were null or held no whole sample; such a buffer must not pass as
  // measured.
  if (m.sampleCount == 0) return std::nullopt;
  return m;
}

}  // namespace

AudioLiveSignalMonitor::AudioLiveSignalMonitor(std::string label) : label_(std::move(label)) {}

void AudioLiveSignalMonitor::reset() {
  // Taken out first, since the assignment below replaces every field, label_ included.
  const std::string label = std::move(label_);
  *this = AudioLiveSignalMonitor(label);
}

void AudioLiveSignalMonitor::setRecordingStartUptimeSeconds(std::optional<double> uptimeSeconds) {
  // A value that is not finite also clears a start set earlier; ingest then takes the next
  // buffer's uptime as the base.
  recordingStartUptimeSeconds_ = uptimeSeconds && std::isfinite(*uptimeSeconds) ? uptimeSeconds : std::nullopt;
}

void AudioLiveSignalMonitor::ingest(const AudioBuffer& buffer, std::optional<double> recordingSeconds,
                                    double uptimeSeconds) {
  ++receivedBufferCount_;
  if (!recordingStartUptimeSeconds_) recordingStartUptimeSeconds_ = uptimeSeconds;
  // With a start of 500, an uptime of 503 gives 3; an uptime before the start gives 0.
  const double fallback = std::max(0.0, uptimeSeconds - *recordingStartUptimeSeconds_);
  const double t =
      recordingSeconds && std::isfinite(*recordingSeconds) && *recordingSeconds >= 0 ? *recordingSeconds : fallback;
  // The first bucket begins at the first buffer's time, which need not be 0.
  if (!bucketStartRecordingSeconds_) bucketStartRecordingSeconds_ = t;

  noteFormat(buffer);
  if (auto m = measure(buffer)) {
    ++decodedBufferCount_;
    const double rate = buffer.format().sampleRate;
    if (std::isfinite(rate) && rate > 0) decodedDurationSeconds_ += double(buffer.frameCount()) / rate;
    bucketSumSquares_ += m->sumSquares;
    bucketSampleCount_ += m->sampleCount;
    bucketPeakMagnitude_ = std::max(bucketPeakMagnitude_, m->peak);
    recordingPeakMagnitude_ = std::max(recordingPeakMagnitude_, m->peak);
  } else {
    ++undecodableBufferCount_;
  }
  // Checked after the buffer was added, so the buffer that reaches the 5 s belongs to the bucket
  // being closed. Unmeasured buffers advance the time too. One call closes at most one bucket,
  // however far t has jumped.
  if (t - *bucketStartRecordingSeconds_ >= kBucketSeconds) closeBucket(t);
}

void AudioLiveSignalMonitor::noteFormat(const AudioBuffer& buffer) {
  if (!buffer.isValid()) return;
  const Format format{buffer.format().sampleRate, buffer.format().channelCount};
  if (!firstFormat_) {
    firstFormat_ = format;
    return;
  }
  if (format == *firstFormat_) return;
  ++formatChangeCount_;
  audioLog().error("[AUDIO_LIVE][FORMAT_CHANGE] mid-recording format change",
                   {{"source", label_},
                    {"count", formatChangeCount_},
                    {"fromRate", firstFormat_->sampleRate},
                    {"fromChannels", firstFormat_->channelCount},
                    {"toRate", format.sampleRate},
                    {"toChannels", format.channelCount}});
  // From here on this holds the latest format, not the first, so going from A to B and back to A
  // counts two changes.
  firstFormat_ = format;
}

void AudioLiveSignalMonitor::closeBucket(double t) {
  const auto startNext = [&] {
    bucketStartRecordingSeconds_ = t;
    bucketSumSquares_ = 0;
    bucketSampleCount_ = 0;
    bucketPeakMagnitude_ = 0;
  };
  // Nothing was measured in this span, so it counts as no bucket and neither extends nor ends a
  // silent streak.
  if (bucketSampleCount_ < 1) return startNext();
  const double meanSquare = bucketSumSquares_ / double(bucketSampleCount_);
  // A mean square of 0.25 gives about −6 dBFS. The logarithm of 0 would be minus infinity, so pure
  // zeros get −160, well under the silence floor.
  const double level = meanSquare > 0 ? 20.0 * std::log10(std::sqrt(meanSquare)) : -160.0;
  ++totalBucketCount_;
  // Goes by the peak, while silence goes by the RMS: a constant 0.00001 is silent at −100 dBFS but
  // not digital zero.
  if (bucketPeakMagnitude_ <= kDigitalZeroPeak) ++digitalZeroBucketCount_;
  const bool silent = level <= kSilenceFloorDBFS;
  bool logBucket = totalBucketCount_ % 6 == 0;
  if (!silent) {
    everHadSignal_ = true;
    silentStreakSeconds_ = 0;
  } else {
    ++silentBucketCount_;
    // Adds the nominal length, not the measured one, so the third silent bucket in a row reaches
    // exactly 15 s.
    silentStreakSeconds_ += kBucketSeconds;
    maxSilentStreakSeconds_ = std::max(maxSilentStreakSeconds_, silentStreakSeconds_);
    // Fires once until the next reset, and silence before the first signal does not count.
    if (everHadSignal_ && !sawSignalDropout_ && silentStreakSeconds_ >= kEscalationSeconds) {
      sawSignalDropout_ = true;
      // Counts back from the bucket's end: closing at 25 s with a 15 s streak puts the dropout at
      // 10 s.
      firstDropoutAtRecordingSeconds_ = t - silentStreakSeconds_;
      audioLog().error("[AUDIO_LIVE][DROPOUT] had signal, then digital silence",
                       {{"source", label_},
                        {"silentSeconds", std::round(silentStreakSeconds_)},
                        {"sinceSeconds", std::round(firstDropoutAtRecordingSeconds_)}});
    }
    logBucket = logBucket || everHadSignal_;
  }
  if (logBucket)
    audioLog().info("[AUDIO_LIVE]", {{"source", label_},
                                     {"t", std::round(t)},
                                     {"rmsDBFS", roundedHalfAwayFromZero(level, 1)},
                                     {"silent", silent ? "YES" : "no"},
                                     {"streakSeconds", std::round(silentStreakSeconds_)}});
  startNext();
}

AudioLiveSignalMonitor::Snapshot AudioLiveSignalMonitor::snapshot() const {
  // The values are positional and must follow the field order of Snapshot. The −1 that marks no
  // dropout becomes an empty optional here, while telemetryProperties reports it as −1.
  return {receivedBufferCount_,
          decodedBufferCount_,
          undecodableBufferCount_,
          formatChangeCount_,
          silentBucketCount_,
          totalBucketCount_,
          maxSilentStreakSeconds_,
          sawSignalDropout_,
          firstDropoutAtRecordingSeconds_ < 0 ? std::nullopt : std::optional(firstDropoutAtRecordingSeconds_)};
}

bool AudioLiveSignalMonitor::isDigitalZeroThroughout() const {
  // The open bucket's peak is checked as well, because digitalZeroBucketCount_ covers closed
  // buckets only.
  return receivedBufferCount_ > 0 && decodedBufferCount_ > 0 && undecodableBufferCount_ == 0 && !everHadSignal_ &&
         totalBucketCount_ >= 3 && decodedDurationSeconds_ >= kEscalationSeconds &&
         digitalZeroBucketCount_ == totalBucketCount_ && bucketPeakMagnitude_ <= kDigitalZeroPeak;
}

TelemetryProperties AudioLiveSignalMonitor::telemetryProperties(const std::string& prefix) const {
  std::string_view coverage = "complete";
  // Tested first, because with no buffers received the decoded count is 0 too.
  if (receivedBufferCount_ == 0) coverage = "no_buffers_received";
  else if (decodedBufferCount_ == 0) coverage = "zero_decoded";
  else if (undecodableBufferCount_ > 0) coverage = "partial";
  return {
      {prefix + "buckets_total", totalBucketCount_},
      {prefix + "buckets_silent", silentBucketCount_},
      {prefix + "digital_zero_buckets", digitalZeroBucketCount_},
      {prefix + "never_had_signal", totalBucketCount_ > 0 && silentBucketCount_ == totalBucketCount_},
      {prefix + "max_silent_streak_seconds", roundedHalfAwayFromZero(maxSilentStreakSeconds_, 1)},
      {prefix + "saw_signal_dropout", sawSignalDropout_},
      {prefix + "first_dropout_at_seconds", roundedHalfAwayFromZero(firstDropoutAtRecordingSeconds_, 1)},
      {prefix + "format_change_count", formatChangeCount_},
      {prefix + "received_buffers", receivedBufferCount_},
      {prefix + "decoded_buffers", decodedBufferCount_},
      {prefix + "undecodable_buffers", undecodableBufferCount_},
      {prefix + "decode_coverage_status", coverage},
      // Samples are read where they lie, so no decode memory is ever allocated.
      {prefix + "decode_buffer_allocations", std::int64_t{0}},
  };
}

}  // namespace qf

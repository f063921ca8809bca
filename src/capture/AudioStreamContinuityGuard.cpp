/*
 * Keeps an audio stream continuous and in one format by filling timestamp gaps with silence and
 * converting buffers whose format has changed. The first usable buffer with a valid format sets
 * the established format, and each later one is compared with it and with the expected time, which
 * is the end of the previous buffer. Buffers must therefore go through process in stream order,
 * with fillTail called after the last one. What was repaired or given up is counted until reset
 * and read through snapshot or telemetryProperties.
 */
#include "capture/AudioStreamContinuityGuard.h"

#include "capture/AudioLog.h"
#include "platform/audio/AudioConverter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

namespace qf {

namespace {

// Gaps this small are timestamp jitter: neither repaired nor counted.
constexpr double kMicroGapFloorSeconds = 0.002;
// The micro-gap sum that raises the drift alarm.
constexpr double kMicroGapAlarmSeconds = 1.0;
// Silence shorter than this is not worth a buffer.
constexpr double kMinimumSilenceSeconds = 0.001;

// The gap and duration arithmetic needs a numeric time and a positive, finite rate. A buffer that
// fails here is passed on untouched and leaves the expected time alone, so the next gap is still
// measured from the last usable buffer.
bool isUsable(const AudioBuffer& buffer) {
  return buffer.isValid() && buffer.presentationTime().isNumeric() && buffer.frameCount() >= 1 &&
         std::isfinite(buffer.format().sampleRate) && buffer.format().sampleRate > 0;
}

}  // namespace

bool audioFormatsMatch(const AudioFormat& reference, const AudioFormat& candidate) {
  if (reference.sampleRate != candidate.sampleRate || reference.channelCount != candidate.channelCount ||
      reference.sampleFormat != candidate.sampleFormat)
    return false;
  // With a single channel, interleaved and planar data have the same layout, so the flag is
  // ignored.
  return reference.channelCount < 2 || reference.isInterleaved == candidate.isInterleaved;
}

AudioStreamContinuityGuard::AudioStreamContinuityGuard(std::string label, double gapInfillThresholdSeconds)
    : label_(std::move(label)), gapInfillThresholdSeconds_(gapInfillThresholdSeconds) {}

// Defined here, where AudioConverter is a complete type, as std::unique_ptr needs in order to
// delete it.
AudioStreamContinuityGuard::~AudioStreamContinuityGuard() = default;

// Returns to the state before the first buffer; the label and threshold remain. The converter has
// to go as well, since it was built for the old established format.
void AudioStreamContinuityGuard::reset() {
  establishedFormat_.reset();
  lastInputFormat_.reset();
  converter_.reset();
  expectedNextPTS_ = MediaTime::invalid();
  formatChangeCount_ = convertedBufferCount_ = droppedIncompatibleBufferCount_ = 0;
  unsupportedFormatBufferCount_ = infillBufferCount_ = 0;
  infillSecondsTotal_ = tailInfillSeconds_ = unrepairedMicroGapSeconds_ = 0;
  microGapAlarmRaised_ = false;
}

std::vector<AudioBuffer> AudioStreamContinuityGuard::process(const AudioBuffer& buffer) {
  if (!isUsable(buffer)) return {buffer};
  const AudioFormat& format = buffer.format();
  const MediaTime pts = buffer.presentationTime();

  // The first buffer has no predecessor, so no gap is looked for. An invalid format leaves the
  // established one unset, and a later valid buffer can still set it.
  if (!establishedFormat_) {
    if (!format.isValid()) {
      // Nothing can be made in a format that is not valid: the stream goes through unrepaired.
      if (unsupportedFormatBufferCount_++ == 0)
        audioLog().info("[AUDIO_GUARD] unsupported format; passing it through without repair",
                        {{"source", label_}, {"channels", format.channelCount}});
      return {buffer};
    }
    establishedFormat_ = format;
    lastInputFormat_ = format;
    expectedNextPTS_ = buffer.endTime();
    return {buffer};
  }

  std::vector<AudioBuffer> output;
  // Silence goes into the output before the buffer, which keeps the result in time order. If 10.0
  // s was expected and 10.5 s arrives, half a second starting at 10.0 is filled, provided the
  // threshold is lower. A negative gap, where buffers overlap, matches neither branch and changes
  // nothing.
  if (expectedNextPTS_.isNumeric()) {
    const double gap = (pts - expectedNextPTS_).seconds();
    if (gap > gapInfillThresholdSeconds_) {
      appendSilence(std::min(gap, kMaxInfillSecondsPerGap), expectedNextPTS_, output);
      if (gap > kMaxInfillSecondsPerGap)
        audioLog().error("[AUDIO_GUARD] gap exceeds infill cap; leaving remainder to telemetry",
                         {{"source", label_}, {"gapSeconds", roundedHalfAwayFromZero(gap, 1)}});
    } else if (gap > kMicroGapFloorSeconds) {
      // These gaps are only summed, not filled: about a hundred of 10 ms reach the alarm, which
      // sounds once until reset.
      unrepairedMicroGapSeconds_ += gap;
      if (unrepairedMicroGapSeconds_ >= kMicroGapAlarmSeconds && !microGapAlarmRaised_) {
        microGapAlarmRaised_ = true;
        audioLog().error("[AUDIO_GUARD] cumulative sub-threshold PTS micro-gaps; timeline is drifting",
                         {{"source", label_}, {"seconds", roundedHalfAwayFromZero(unrepairedMicroGapSeconds_, 2)}});
      }
    }
  }

  // Compared with the previous input, not the established format, so a switch away and back counts
  // as two changes. Changes 1 to 5 are logged, then every 50th, so a stream that keeps switching
  // does not flood the log.
  if (lastInputFormat_ && !audioFormatsMatch(*lastInputFormat_, format)) {
    ++formatChangeCount_;
    if (formatChangeCount_ < 6 || formatChangeCount_ % 50 == 0)
      audioLog().error("[AUDIO_GUARD] format renegotiation; normalizing to established format",
                       {{"source", label_},
                        {"count", formatChangeCount_},
                        {"fromRate", lastInputFormat_->sampleRate},
                        {"fromChannels", lastInputFormat_->channelCount},
                        {"toRate", format.sampleRate},
                        {"toChannels", format.channelCount}});
  }
  lastInputFormat_ = format;

  if (audioFormatsMatch(*establishedFormat_, format)) {
    output.push_back(buffer);
  } else if (auto converted = convertToEstablishedFormat(buffer)) {
    ++convertedBufferCount_;
    output.push_back(std::move(*converted));
  } else {
    // Silence of the same length takes the place of a buffer that could not be converted, so later
    // audio keeps its position. At 44.1 kHz, 4,410 frames become 0.1 s of silence.
    ++droppedIncompatibleBufferCount_;
    appendSilence(double(buffer.frameCount()) / format.sampleRate, pts, output);
  }

  // Measured in the input's own samples, whatever was placed.
  expectedNextPTS_ = buffer.endTime();
  return output;
}

// Extends the stream to the stop time when the last buffer ended too early. Nothing is added if no
// format was established or the gap is within the threshold.
std::vector<AudioBuffer> AudioStreamContinuityGuard::fillTail(MediaTime stopTime) {
  std::vector<AudioBuffer> output;
  if (!establishedFormat_ || !expectedNextPTS_.isNumeric() || !stopTime.isNumeric()) return output;
  const double gap = (stopTime - expectedNextPTS_).seconds();
  if (!(gap > gapInfillThresholdSeconds_)) return output;
  const double fill = std::min(gap, kMaxInfillSecondsPerGap);
  appendSilence(fill, expectedNextPTS_, output);
  // appendSilence adds its silence to infillSecondsTotal_ as well, so the two totals overlap and
  // must not be added together.
  tailInfillSeconds_ += fill;
  // Moving the expected time to the stop keeps a second call with the same stop time from filling
  // the tail twice.
  expectedNextPTS_ = stopTime;
  return output;
}

// Splits the silence into chunks of at most kInfillChunkSeconds, so a long gap does not need one
// huge buffer. A remainder of 1 ms or less is left out.
void AudioStreamContinuityGuard::appendSilence(double seconds, MediaTime start, std::vector<AudioBuffer>& output) {
  if (!establishedFormat_ || !(seconds > kMinimumSilenceSeconds)) return;
  const double rate = establishedFormat_->sampleRate;
  MediaTime current = start;
  double total = 0;
  double remaining = seconds;
  while (remaining > kMinimumSilenceSeconds) {
    const double chunk = std::min(remaining, kInfillChunkSeconds);
    // The epsilon keeps a chunk like 0.2 s (0.19999… after subtraction) from losing a frame.
    const double frames = std::trunc(rate * chunk + 1e-6);
    // Stops at a chunk too short for one frame or too large for a 32-bit frame count; chunks
    // already placed stay in the output.
    if (frames < 1 || frames > double(std::numeric_limits<std::uint32_t>::max())) break;
    // A new buffer is zeroed: digital silence in the established format.
    AudioBuffer silence = AudioBuffer::create(*establishedFormat_, static_cast<std::int64_t>(frames), current);
    if (!silence.isValid()) break;
    output.push_back(std::move(silence));
    ++infillBufferCount_;
    // Time advances by the chunk's seconds, not by its truncated frame count, so lost fractions of
    // a frame do not add up in later start times.
    total += chunk;
    current = current + MediaTime::fromSeconds(chunk, 48000);
    remaining -= chunk;
  }
  if (total > 0) {
    infillSecondsTotal_ += total;
    audioLog().info("[AUDIO_GUARD] filled stall gap with silence",
                    {{"source", label_},
                     {"seconds", roundedHalfAwayFromZero(total, 2)},
                     {"pts", roundedHalfAwayFromZero(start.seconds(), 2)}});
  }
}

// Gives nothing when the format is invalid, the converter cannot be built or no frames come out;
// process then puts silence in the buffer's place.
std::optional<AudioBuffer> AudioStreamContinuityGuard::convertToEstablishedFormat(const AudioBuffer& buffer) {
  if (!buffer.format().isValid()) return std::nullopt;
  // The converter keeps resampler state, so it is kept while the foreign format stays the same.
  if (!converter_ || !(converter_->inputFormat() == buffer.format()))
    converter_ = std::make_unique<AudioConverter>(buffer.format(), *establishedFormat_);
  if (!converter_->isValid()) return std::nullopt;
  AudioBuffer converted = converter_->convert(buffer);
  if (!converted.isValid() || converted.frameCount() == 0) return std::nullopt;
  return converted;
}

// The values are matched to the fields by position, so a change in the order of Snapshot must be
// repeated here. The unsupported-format count is found only in the telemetry.
AudioStreamContinuityGuard::Snapshot AudioStreamContinuityGuard::snapshot() const {
  return {formatChangeCount_, convertedBufferCount_, droppedIncompatibleBufferCount_, infillBufferCount_,
          infillSecondsTotal_, tailInfillSeconds_, unrepairedMicroGapSeconds_};
}

// The prefix keeps the keys of several guards apart in one event. Micro-gaps keep two decimals
// because a sum such as 0.04 s would vanish with one.
TelemetryProperties AudioStreamContinuityGuard::telemetryProperties(const std::string& prefix) const {
  return {
      {prefix + "format_change_count", formatChangeCount_},
      {prefix + "converted_buffers", convertedBufferCount_},
      {prefix + "dropped_incompatible_buffers", droppedIncompatibleBufferCount_},
      {prefix + "unsupported_format_buffers", unsupportedFormatBufferCount_},
      {prefix + "infill_buffers", infillBufferCount_},
      {prefix + "infill_seconds", roundedHalfAwayFromZero(infillSecondsTotal_, 1)},
      {prefix + "tail_infill_seconds", roundedHalfAwayFromZero(tailInfillSeconds_, 1)},
      {prefix + "unrepaired_micro_gap_seconds", roundedHalfAwayFromZero(unrepairedMicroGapSeconds_, 2)},
  };
}

}  // namespace qf

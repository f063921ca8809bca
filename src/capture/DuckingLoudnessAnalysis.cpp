/*
 * Finds where a movie's microphone track is loud enough to count as speech and returns those
 * stretches as segments. A few short windows are metered first to estimate the noise floor, which
 * sets the threshold; then the whole track runs through a detector, and its raw segments are
 * merged and the short ones dropped. Meter and detector cut blocks into hops and smooth the hop
 * RMS in the same way, so floor and threshold share one scale. The detector carries state between
 * hops: feed it in order, then finish it.
 */
#include "capture/DuckingLoudnessAnalysis.h"

#include "capture/AudioTrackSamples.h"
#include "capture/AudioLog.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

namespace qf {

namespace {

// Appends `samples` to `pending` one hop at a time, handing each full hop to `hop`; what is left
// of a hop waits for the next block. At most one hop is ever held.
template <typename Hop>
void forEachHop(std::vector<float>& pending, std::span<const float> samples, Hop&& hop) {
  constexpr std::size_t kHop = DuckingLoudness::kHopSamples;
  std::size_t offset = 0;
  if (!pending.empty()) {
    // Takes no more than the held hop lacks: with 10 samples missing and a block of 25, 10
    // complete it and the other 15 go on below.
    const std::size_t take = std::min(kHop - pending.size(), samples.size());
    pending.insert(pending.end(), samples.begin(), samples.begin() + static_cast<std::ptrdiff_t>(take));
    offset = take;
    // Returning here keeps the partial hop. Going on would reach the final assign with nothing
    // left of the block and wipe what is held.
    if (pending.size() < kHop) return;
    hop(pending.data());
    pending.clear();
  }
  for (; offset + kHop <= samples.size(); offset += kHop) hop(samples.data() + offset);
  pending.assign(samples.begin() + static_cast<std::ptrdiff_t>(offset), samples.end());
}

// Reads exactly kHopSamples values, so the pointer must have a full hop behind it. The result is
// linear, not in decibels.
double hopRMS(const float* samples) {
  double sum = 0;
  for (int i = 0; i < DuckingLoudness::kHopSamples; ++i) sum += static_cast<double>(samples[i]) * samples[i];
  return std::sqrt(sum / DuckingLoudness::kHopSamples);
}

}  // namespace

std::string DuckingAnalysisError::description() const {
  switch (code) {
    case Code::cannotAddReaderOutput: return "Cannot add reader output";
    case Code::readerFailedToStart: return readerError ? readerError->message : "Reader failed to start";
    case Code::cannotReadTracks: return readerError ? readerError->message : "Cannot load the tracks";
  }
  return "Reader failed to start";
}

namespace DuckingLoudness {

void SpeechDetector::feed(std::span<const float> samples) {
  forEachHop(pending_, samples, [this](const float* hop) { processHop(hop); });
}

// Opening and closing each take two hops in a row, so a single loud or quiet hop changes nothing.
// If hops 10 and 11 are loud, the segment starts at hop 10, hops 12 to 40 are held, and quiet hops
// 41 and 42 close it at hopTime(42).
void SpeechDetector::processHop(const float* samples) {
  const std::int64_t i = hop_++;
  if (inSpeech_ && hold_ > 0) {
    // Held hops still advance the hop count, which keeps times right, but leave the envelope
    // frozen at its value from the onset.
    --hold_;
    return;
  }
  envelope_ = (1 - kSmoothing) * envelope_ + kSmoothing * hopRMS(samples);
  const bool loud = envelope_ >= threshold_;
  if (!inSpeech_) {
    if (!loud) onset_ = 0;
    else if (onset_ == 0) onset_ = 1;
    else {
      inSpeech_ = true;
      segmentStart_ = std::max(0.0, hopTime(i - 1));  // the first of the two loud hops
      hold_ = 29;
      onset_ = release_ = 0;
    }
    return;
  }
  if (loud) release_ = 0;
  else if (release_ == 0) release_ = 1;
  else {
    const double end = std::min(hopTime(i), durationLimit_);
    if (segmentStart_ < end) segments_.push_back({segmentStart_, end});
    inSpeech_ = false;
    onset_ = hold_ = release_ = 0;
  }
}

// Call once, after the last feed. The hop count and envelope are not reset, so another track needs
// a new detector.
std::vector<DuckSegment> SpeechDetector::finish(double durationSeconds) {
  durationLimit_ = durationSeconds;
  // Segments closed while feeding were limited by no duration yet; a track cannot outlast it.
  for (auto& segment : segments_) segment.end = std::min(segment.end, durationSeconds);
  // Clipping can leave a segment that starts at or after the duration with no length; those go.
  std::erase_if(segments_, [](const DuckSegment& s) { return !(s.start < s.end); });
  pending_.clear();  // fewer than one hop: dropped
  if (inSpeech_) {
    // Speech still running at the end is closed after the last full hop, without waiting for a
    // release.
    const double end = std::min(hopTime(hop_), durationSeconds);
    if (segmentStart_ < end) segments_.push_back({segmentStart_, end});
    inSpeech_ = false;
  }
  return segments_;
}

void WindowLevelMeter::feed(std::span<const float> samples) {
  forEachHop(pending_, samples, [this](const float* hop) {
    envelope_ = (1 - kSmoothing) * envelope_ + kSmoothing * hopRMS(hop);
    envelopes_.push_back(envelope_);
  });
}

std::optional<double> WindowLevelMeter::levelDB() const {
  if (envelopes_.empty()) return std::nullopt;
  std::vector<double> levels;
  levels.reserve(envelopes_.size());
  // The lower bound keeps digital silence at -180 dB, where log10(0) would give minus infinity.
  for (double value : envelopes_) levels.push_back(20 * std::log10(std::max(value, 0.000000001)));
  std::sort(levels.begin(), levels.end());
  // Picks the level a fifth of the way up the sorted list, so loud hops in part of a window barely
  // move it. Twelve levels give index 2, a single one index 0.
  const auto index = static_cast<std::size_t>(std::max(0.0, std::floor(static_cast<double>(levels.size() - 1) * 0.2)));
  return levels[index];
}

// Longer tracks get more probes, taken from the front of the position list. For 60 seconds there
// are two windows of 2 seconds, centred on 6 and 30, so they start at 5 and 29.
std::vector<ProbeWindow> probeWindows(double d) {
  static constexpr double kPositions[] = {0.1, 0.5, 0.9, 0.3, 0.7};
  const int count = d < 180 ? 2 : d < 600 ? 3 : d < 1800 ? 4 : 5;
  const double w = std::min(std::max(d * 0.01, 2.0), 3.0);
  std::vector<ProbeWindow> windows;
  for (int i = 0; i < count; ++i) {
    const double centre = std::min(std::max(d * kPositions[i], d * 0.05), d * 0.95);
    // The outer bound of zero matters for a track shorter than the window: for 1 second, d - w is
    // -1, and the start becomes 0.
    windows.push_back({std::max(0.0, std::min(d - w, centre - w / 2)), w});
  }
  return windows;
}

// Takes its own copy because it sorts. An even count averages the middle two, so -50 and -40 give
// -45.
std::optional<double> medianLevel(std::vector<double> levels) {
  if (levels.empty()) return std::nullopt;
  std::sort(levels.begin(), levels.end());
  const std::size_t middle = levels.size() / 2;
  return levels.size() % 2 ? levels[middle] : (levels[middle - 1] + levels[middle]) / 2;
}

// Sits 12 dB above the floor within bounds: -45 gives -33, -50 is raised to -36 and -30 is lowered
// to -26.
double threshold(std::optional<double> noiseFloorDB) {
  return noiseFloorDB ? std::min(std::max(*noiseFloorDB + 12.0, -36.0), -26.0) : kDefaultThresholdDB;
}

// Expects segments ordered by start, since each is compared with the last merged one only.
std::vector<DuckSegment> coalesceDuckSegments(const std::vector<DuckSegment>& segments, double maxGapSeconds,
                                              double minLengthSeconds) {
  std::vector<DuckSegment> merged;
  for (const auto& segment : segments) {
    if (!merged.empty() && segment.start - merged.back().end <= maxGapSeconds)
      merged.back().end = std::max(merged.back().end, segment.end);
    else merged.push_back(segment);
  }
  // Length is tested after merging, so short neighbours can survive together: with limits 0.3 and
  // 0.7, 0–0.4 and 0.6–1.0 become 0–1.0, though either alone would be dropped.
  std::erase_if(merged, [&](const DuckSegment& s) { return s.end - s.start < minLengthSeconds; });
  return merged;
}

}  // namespace DuckingLoudness

std::expected<DuckingAnalysisResult, DuckingAnalysisError> analyzeDuckingPreview(
    const std::filesystem::path& movie, const std::map<std::int32_t, AudioTrackRole>& roleByTrackID,
    double durationSeconds) {
  using namespace DuckingLoudness;
  const double d = durationSeconds;
  // An unusable duration, NaN included, gives an empty result and no error, before the movie is
  // opened.
  if (!std::isfinite(d) || d <= 0) return DuckingAnalysisResult{};
  auto tracks = AudioTrackSamples::audioTracks(MovieAsset(movie));
  if (!tracks) return std::unexpected(DuckingAnalysisError{DuckingAnalysisError::Code::cannotReadTracks, tracks.error()});
  const auto microphone = std::find_if(tracks->begin(), tracks->end(), [&](const auto& entry) {
    const auto role = roleByTrackID.find(entry.trackID);
    return role != roleByTrackID.end() && role->second == AudioTrackRole::microphone;
  });
  if (microphone == tracks->end()) {
    audioLog().info("[DUCK_PREVIEW] No microphone track mapped; skipping analysis.");
    return DuckingAnalysisResult{};
  }
  const auto started = std::chrono::steady_clock::now();

  // A failed probe leaves the analysis without a floor; it goes on with the default threshold.
  std::optional<double> floor;
  {
    std::vector<double> levels;
    bool failed = false;
    for (const auto& window : probeWindows(d)) {
      // A new meter for each window keeps the envelope of one from leaking into the next.
      WindowLevelMeter meter;
      auto read = AudioTrackSamples::read(movie, microphone->audioTrackIndex, kSampleRate, 1,
                                          AudioTrackSamples::TimeRange{window.startSeconds, window.durationSeconds},
                                          [&](std::span<const float> block) {
                                            meter.feed(block);
                                            return true;
                                          });
      if (!read) {
        failed = true;
        break;
      }
      if (auto level = meter.levelDB()) levels.push_back(*level);
    }
    // One failed window discards the levels of the others too, so the floor rests on the full set
    // of probes or on none.
    if (!failed) floor = medianLevel(std::move(levels));
  }
  const double thresholdDB = threshold(floor);
  char floorText[32] = "n/a";
  if (floor) std::snprintf(floorText, sizeof floorText, "%.1f", *floor);
  char thresholdText[32];
  std::snprintf(thresholdText, sizeof thresholdText, "%.1f", thresholdDB);
  audioLog().info("[DUCK_PREVIEW] Floor", {{"floorDb", floorText}, {"thrDb", thresholdText}, {"bounds", "-36..-26"}});

  // Converts decibels to the linear amplitude the envelope is compared in: -26 dB is about 0.05.
  SpeechDetector detector(std::pow(10.0, thresholdDB / 20));
  auto read = AudioTrackSamples::read(movie, microphone->audioTrackIndex, kSampleRate, 1, std::nullopt,
                                      [&](std::span<const float> block) {
                                        detector.feed(block);
                                        return true;
                                      });
  if (!read) return std::unexpected(DuckingAnalysisError{DuckingAnalysisError::Code::readerFailedToStart, read.error()});
  const auto raw = detector.finish(d);

  auto segments = coalesceDuckSegments(raw, 0.3, 0.7);
  // The looser limits are tried when speech was found but all of it was too short. A lone 0.5
  // second segment fails the 0.7 minimum and passes 0.4.
  if (segments.empty() && !raw.empty()) {
    auto sensitive = coalesceDuckSegments(raw, 0.2, 0.4);
    if (!sensitive.empty()) {
      audioLog().info("[DUCK_PREVIEW] Low activity: using sensitive coalesce merge≤200ms,min≥400ms");
      segments = std::move(sensitive);
    }
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  char timeText[32];
  std::snprintf(timeText, sizeof timeText, "%.2fs", seconds);
  // The segment count must be logged before the return below moves the list away.
  audioLog().info("[DUCK_PREVIEW] Analysis completed",
             {{"segments", segments.size()}, {"time", timeText}, {"coalesce", "merge≤300ms,min≥700ms"}});
  return DuckingAnalysisResult{std::move(segments), floor, thresholdDB};
}

}  // namespace qf

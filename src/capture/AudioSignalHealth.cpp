/*
 * Turns blocks of samples into a verdict about the signal, going from windows to levels to
 * classes. A sampler is laid out once from the duration, fed buffer by buffer through accumulate,
 * and read through sliceReports, whose result classify judges; aggregate then merges several
 * verdicts into one. The running state lives in the sampler's accumulators, which fold samples
 * into buckets that may span calls. Once a buffer cannot be measured, isComparable stays false and
 * the sampler reports nothing, which classify reads as inconclusive.
 */
#include "capture/AudioSignalHealth.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

// Finds the enumerator by exact, case-sensitive text; a text that is not in the table gives
// nullopt, not a default.
template <typename Enum, std::size_t N>
std::optional<Enum> fromTable(std::string_view text, const std::pair<Enum, std::string_view> (&table)[N]) {
  for (const auto& [value, name] : table)
    if (name == text) return value;
  return std::nullopt;
}

// Falls back to the first row when the value has no row. An enumerator added without a row would
// therefore be written under another one's text, and reading that text back would give the wrong
// value.
template <typename Enum, std::size_t N>
std::string_view toTable(Enum value, const std::pair<Enum, std::string_view> (&table)[N]) {
  for (const auto& [v, name] : table)
    if (v == value) return name;
  return table[0].second;
}

// These tables serve both directions, so each text must be unique within its table: fromTable
// returns the first match.
constexpr std::pair<AudioSignalSource, std::string_view> kSources[] = {
    {AudioSignalSource::screenAsset, "screen_asset"}, {AudioSignalSource::microphoneSidecar, "microphone_sidecar"}};
constexpr std::pair<AudioSignalSlicePosition, std::string_view> kPositions[] = {
    {AudioSignalSlicePosition::beginning, "beginning"},
    {AudioSignalSlicePosition::middle, "middle"},
    {AudioSignalSlicePosition::end, "end"}};
constexpr std::pair<AudioSignalSliceStatus, std::string_view> kStatuses[] = {
    {AudioSignalSliceStatus::decoded, "decoded"},
    {AudioSignalSliceStatus::noSamples, "no_samples"},
    {AudioSignalSliceStatus::readerFailed, "reader_failed"}};
constexpr std::pair<AudioSignalClassification, std::string_view> kClasses[] = {
    {AudioSignalClassification::signalObserved, "signal_observed"},
    {AudioSignalClassification::signalDropoutObserved, "signal_dropout_observed"},
    {AudioSignalClassification::allSampledNearSilent, "all_sampled_near_silent"},
    {AudioSignalClassification::allSampledDigitalZero, "all_sampled_digital_zero"},
    {AudioSignalClassification::analysisInconclusive, "analysis_inconclusive"}};

}  // namespace

std::string_view toString(AudioSignalSource value) { return toTable(value, kSources); }
std::string_view toString(AudioSignalSlicePosition value) { return toTable(value, kPositions); }
std::string_view toString(AudioSignalSliceStatus value) { return toTable(value, kStatuses); }
std::string_view toString(AudioSignalClassification value) { return toTable(value, kClasses); }
std::optional<AudioSignalSource> audioSignalSourceFromString(std::string_view text) { return fromTable(text, kSources); }
std::optional<AudioSignalSlicePosition> audioSignalSlicePositionFromString(std::string_view text) {
  return fromTable(text, kPositions);
}
std::optional<AudioSignalSliceStatus> audioSignalSliceStatusFromString(std::string_view text) {
  return fromTable(text, kStatuses);
}
std::optional<AudioSignalClassification> audioSignalClassificationFromString(std::string_view text) {
  return fromTable(text, kClasses);
}

namespace AudioSignalHealthAnalyzer {

// Clamping before the logarithm keeps zero amplitude finite: 1e-8 gives exactly the −160 floor. A
// NaN passes through std::max, because its comparison is false, and is caught by the isnan test.
double levelDBFS(double amplitude) {
  const double level = 20 * std::log10(std::max(amplitude, 1e-8));
  return std::isnan(level) ? -160.0 : std::max(level, -160.0);
}

// Needs at least one sample in the open bucket, since it divides by the count; both callers check
// that. Near silence is judged by RMS but digital zero by peak, so one stray sample above 1e-7 is
// enough to deny digital zero. A digital-zero bucket is also counted as near silent, because RMS
// cannot exceed the peak.
void SignalAccumulator::closeBucket() {
  const double rms = std::sqrt(bucketSumSquares / static_cast<double>(bucketSampleCount));
  if (levelDBFS(rms) <= kNearSilentDBFS) ++nearSilentBucketCount;
  if (bucketPeak <= kDigitalZeroPeak) ++digitalZeroBucketCount;
  ++bucketCount;
  bucketSampleCount = 0;
  bucketSumSquares = 0;
  bucketPeak = 0;
}

// The open bucket survives between calls, so the way samples are split into buffers does not move
// bucket borders. With a size of 600, calls of 400 and 400 samples close one bucket and leave 200
// open.
void SignalAccumulator::add(std::span<const float> samples) {
  const std::int64_t bucketSize = std::max<std::int64_t>(samplesPerBucket, 1);
  for (float sample : samples) {
    const double x = sample;
    const double magnitude = std::abs(x);
    ++sampleCount;
    sumSquares += x * x;
    peak = std::max(peak, magnitude);
    ++bucketSampleCount;
    bucketSumSquares += x * x;
    bucketPeak = std::max(bucketPeak, magnitude);
    if (bucketSampleCount >= bucketSize) closeBucket();
  }
}

// Counts a partly filled last bucket as a whole one in the ratios. This changes the accumulator:
// samples added afterwards start a new bucket. With no samples the levels and ratios stay empty,
// so "nothing measured" differs from −160 dBFS.
AudioSignalStatistics SignalAccumulator::statistics() {
  if (bucketSampleCount >= 1) closeBucket();
  if (sampleCount < 1) return {};
  AudioSignalStatistics result;
  result.sampleCount = sampleCount;
  result.rmsDBFS = levelDBFS(std::sqrt(sumSquares / static_cast<double>(sampleCount)));
  result.peakDBFS = levelDBFS(peak);
  if (bucketCount >= 1) {
    result.nearSilentBucketRatio = static_cast<double>(nearSilentBucketCount) / static_cast<double>(bucketCount);
    result.digitalZeroBucketRatio = static_cast<double>(digitalZeroBucketCount) / static_cast<double>(bucketCount);
  }
  return result;
}

// For 9 s, w is min(3, 2) = 2 and the windows start at 0, 3.5 and 7. Up to 6 s the three windows
// touch and cover the whole duration; beyond that, gaps lie between them.
std::vector<AudioSignalWindow> sampleWindows(double durationSeconds) {
  const double d = durationSeconds;
  if (!std::isfinite(d) || d < 0.3) return {};
  const double w = std::min(d / 3, 2.0);
  return {{AudioSignalSlicePosition::beginning, 0, w},
          {AudioSignalSlicePosition::middle, std::max((d - w) * 0.5, 0.0), w},
          {AudioSignalSlicePosition::end, std::max(d - w, 0.0), w}};
}

MixedOutputSampler makeMixedOutputSampler(double durationSeconds) {
  MixedOutputSampler sampler;
  for (const auto& window : sampleWindows(durationSeconds)) sampler.entries.push_back({window, SignalAccumulator{}});
  return sampler;
}

// Window times count from zero, so buffers must carry timestamps on that same timeline. An invalid
// buffer or one without a finite time is merely skipped, while an unsuitable format spoils the
// sampler for good.
void accumulate(MixedOutputSampler& sampler, const AudioBuffer& buffer) {
  if (sampler.entries.empty() || !buffer.isValid()) return;
  const AudioFormat& format = buffer.format();
  const int channels = format.channelCount;
  if (format.sampleFormat != AudioSampleFormat::float32 || !format.isInterleaved || channels < 1 ||
      format.bytesPerFrame() != 4 * channels || !std::isfinite(format.sampleRate) || format.sampleRate < 12000) {
    sampler.isComparable = false;
    return;
  }
  const double pts = buffer.presentationTime().seconds();
  if (!std::isfinite(pts)) return;
  const std::int64_t n = buffer.frameCount();
  if (n < 1) return;
  const double rate = format.sampleRate;
  const double end = pts + static_cast<double>(n) / rate;
  const auto* data = reinterpret_cast<const float*>(buffer.planeData(0));
  if (!data) return;
  const std::int64_t totalSamples = static_cast<std::int64_t>(buffer.planeByteCount() / 4);
  // Keeps one frame in every step: 48000 / 12000 gives 4, and 44100 / 12000 = 3.675 rounds to 4,
  // so the real rate is then 11025 Hz. Counting restarts at the first frame each buffer has in the
  // window.
  const std::int64_t step = std::max<std::int64_t>(std::llround(rate / kAnalysisSampleRate), 1);
  std::vector<float> mono;
  for (auto& entry : sampler.entries) {
    const auto& window = entry.window;
    if (!(pts < window.startSeconds + window.durationSeconds && window.startSeconds < end)) continue;
    // Both borders round up and last is exclusive, so a frame on the border of two touching
    // windows goes to the later one. For a 48 kHz buffer starting at 3.0 s and a window starting
    // at 3.5 s, first is 24000.
    const std::int64_t first = std::max<std::int64_t>(static_cast<std::int64_t>(std::ceil(rate * (window.startSeconds - pts))), 0);
    const std::int64_t last = std::min<std::int64_t>(
        n, static_cast<std::int64_t>(std::ceil(rate * (window.startSeconds + window.durationSeconds - pts))));
    if (last <= first) continue;
    mono.clear();
    for (std::int64_t frame = first; frame < last; frame += step) {
      // The plane may hold fewer samples than the frame count promises; stopping here prevents a
      // read past its end.
      if (frame * channels + channels > totalSamples) {
        sampler.isComparable = false;
        break;
      }
      // Averaging instead of summing keeps the mono value within the range of its channels, so the
      // same thresholds apply to any channel count.
      float sum = 0;
      for (int channel = 0; channel < channels; ++channel) sum += data[frame * channels + channel];
      mono.push_back(sum / static_cast<float>(channels));
    }
    entry.accumulator.add(mono);
  }
}

std::vector<AudioSignalSliceReport> sliceReports(const MixedOutputSampler& sampler) {
  if (!sampler.isComparable) return {};
  std::vector<AudioSignalSliceReport> reports;
  for (const auto& entry : sampler.entries) {
    // statistics() closes the open bucket, so it runs on a copy; the sampler stays unchanged and
    // can go on measuring after a report.
    SignalAccumulator copy = entry.accumulator;
    auto stats = copy.statistics();
    const auto status = stats.sampleCount == 0 ? AudioSignalSliceStatus::noSamples : AudioSignalSliceStatus::decoded;
    reports.push_back({entry.window, status, stats, std::nullopt});
  }
  return reports;
}

// Measures one block in a single step; a bucket size below 1 is taken as 1.
AudioSignalStatistics statistics(std::span<const float> samples, std::int64_t samplesPerBucket) {
  SignalAccumulator accumulator;
  accumulator.samplesPerBucket = std::max<std::int64_t>(samplesPerBucket, 1);
  accumulator.add(samples);
  return accumulator.statistics();
}

// Needs exactly three slices, all decoded and with samples; anything else is inconclusive. The
// tests run from the most specific to the most general, so their order decides the result.
AudioSignalClassification classify(const std::vector<AudioSignalSliceReport>& slices) {
  if (slices.empty()) return AudioSignalClassification::analysisInconclusive;
  std::vector<const AudioSignalSliceReport*> usable;
  for (const auto& slice : slices)
    if (slice.status == AudioSignalSliceStatus::decoded && slice.statistics.sampleCount >= 1) usable.push_back(&slice);
  if (slices.size() != 3 || usable.size() != 3) return AudioSignalClassification::analysisInconclusive;
  const auto firstAt = [&](AudioSignalSlicePosition position) -> const AudioSignalSliceReport* {
    for (const auto* slice : usable)
      if (slice->window.position == position) return slice;
    return nullptr;
  };
  const auto* beginning = firstAt(AudioSignalSlicePosition::beginning);
  const auto* end = firstAt(AudioSignalSlicePosition::end);
  // A dropout needs a beginning above −80 dBFS RMS and an end whose peak is at most −140 dBFS; the
  // middle is not consulted. If either position is missing, this test is passed over.
  if (beginning && end && beginning->statistics.rmsDBFS && *beginning->statistics.rmsDBFS > kNearSilentDBFS &&
      end->statistics.peakDBFS && *end->statistics.peakDBFS <= kDigitalZeroDBFS)
    return AudioSignalClassification::signalDropoutObserved;
  // Must come before the near-silence test, which digital zero would also pass: peaks of −150 mean
  // RMS levels no higher than −150.
  if (std::all_of(usable.begin(), usable.end(), [](const auto* s) {
        return s->statistics.peakDBFS && *s->statistics.peakDBFS <= kDigitalZeroDBFS;
      }))
    return AudioSignalClassification::allSampledDigitalZero;
  if (std::all_of(usable.begin(), usable.end(), [](const auto* s) {
        return s->statistics.rmsDBFS && *s->statistics.rmsDBFS <= kNearSilentDBFS;
      }))
    return AudioSignalClassification::allSampledNearSilent;
  // One window above −80 dBFS RMS is enough to get here, for example a loud middle between silent
  // ends.
  return AudioSignalClassification::signalObserved;
}

// A dropout in one verdict outranks a signal in another, and a signal outranks silence. Silence
// mixed with an inconclusive verdict stays inconclusive, since the unmeasured part might have held
// sound.
AudioSignalClassification aggregate(const std::vector<AudioSignalClassification>& classes) {
  using C = AudioSignalClassification;
  // std::all_of is true for an empty list, so without this return no verdicts at all would count
  // as digital zero.
  if (classes.empty()) return C::analysisInconclusive;
  const auto any = [&](C c) { return std::find(classes.begin(), classes.end(), c) != classes.end(); };
  if (any(C::signalDropoutObserved)) return C::signalDropoutObserved;
  if (any(C::signalObserved)) return C::signalObserved;
  if (std::all_of(classes.begin(), classes.end(), [](C c) { return c == C::allSampledDigitalZero; }))
    return C::allSampledDigitalZero;
  if (std::all_of(classes.begin(), classes.end(),
                  [](C c) { return c == C::allSampledNearSilent || c == C::allSampledDigitalZero; }))
    return C::allSampledNearSilent;
  return C::analysisInconclusive;
}

}  // namespace AudioSignalHealthAnalyzer

}  // namespace qf

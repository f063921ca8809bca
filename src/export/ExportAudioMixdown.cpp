/*
 * Prepares export audio as temporary files: a mixdown of a movie's tracks with an optional
 * microphone sidecar, a plain render of a movie's audio, or a cut down to kept segments. Each
 * builds a MediaComposition and hands it to renderAudioFile, which writes 48 kHz stereo and
 * deletes its output on failure. Order matters in the mixdown: roles are resolved first, then the
 * microphone is analysed, its boost feeds the gains, the gains set the track volumes, and the
 * ducking ramps start from the resulting system level. The noise check only writes to the log.
 */
#include "export/ExportAudioMixdown.h"

#include "export/CompositionBuilding.h"
#include "export/ExportLogs.h"
#include "platform/media/CompositionReader.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <future>

namespace qf {

namespace fs = std::filesystem;
using Role = AudioTrackRole;

namespace {

AudioPreparationError fromMedia(const MediaError& error) {
  return {error.domain, static_cast<long long>(error.code), error.message};
}

bool hasRole(const std::vector<MixdownTrackEntry>& entries, Role role) {
  return std::ranges::any_of(entries, [&](const MixdownTrackEntry& entry) { return entry.role == role; });
}

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

}  // namespace

double linearGain(double percent) {
  const double value = percent / 100.0;
  // Negative and NaN settings become silence, so they cannot spread through the gain sums. There
  // is no upper cap: 150 gives 1.5, and mixHeadroom brings the total down later.
  return std::isnan(value) || value < 0 ? 0 : value;
}

MixHeadroom mixHeadroom(double sysLin, double micLin) {
  MixHeadroom headroom;
  headroom.safetyGain = sysLin > 0 && micLin > 0 ? kMixdownSafetyGain : 1.0;
  const double sum = sysLin + micLin;
  // With both gains at zero the product is 0, so the division by the sum is not reached.
  headroom.scale = headroom.safetyGain * sum > 1.0 ? 1.0 / sum : headroom.safetyGain;
  return headroom;
}

// Applies switches and percentages first, then the microphone boost, then headroom. The boost has
// to come before mixHeadroom, or the boosted voice would push the sum past the limit that was just
// computed.
MixdownGains stageMixdownGains(const std::vector<MixdownTrackEntry>& entries, double systemGainPercent, double micGainPercent,
                               bool systemEnabled, bool micEnabled, std::optional<double> micBoostDb) {
  MixdownGains gains;
  // A source that is switched on but has no track counts as zero, so it does not cost the other
  // one headroom.
  gains.sysLin = systemEnabled && hasRole(entries, Role::system) ? linearGain(systemGainPercent) : 0;
  gains.micLin = micEnabled && hasRole(entries, Role::microphone) ? linearGain(micGainPercent) : 0;
  // Decibels to a linear factor: 6 dB is 10^(6/20), about 1.995. A muted microphone stays at 0.
  if (micBoostDb) gains.micLin *= std::pow(10.0, *micBoostDb / 20.0);
  gains.bothActive = gains.sysLin > 0 && gains.micLin > 0;
  const MixHeadroom headroom = mixHeadroom(gains.sysLin, gains.micLin);
  gains.safetyGain = headroom.safetyGain;
  gains.sumEstPre = gains.sysLin + gains.micLin;
  gains.scale = headroom.scale;
  gains.systemLevel = gains.sysLin * gains.scale;
  gains.microphoneLevel = gains.micLin * gains.scale;
  gains.postSumEst = gains.systemLevel + gains.microphoneLevel;
  // Keeps the logarithm and the divisions in the log line finite. A scale of 0.667 reads as about
  // -3.52 dB.
  const double floor = std::max(gains.scale, 1e-9);
  gains.safetyDb = 20 * std::log10(floor);
  exportlog::audio().info(fmt::format(
      "[AUDIO_EXPORT] Headroom: bothActive={} sysLin={:.3f} micLin={:.3f} sumEstPre={:.3f} safetyDb={:.2f} postSumEst={:.3f}",
      gains.bothActive, gains.systemLevel / floor, gains.microphoneLevel / floor, gains.sumEstPre, gains.safetyDb,
      gains.postSumEst));
  return gains;
}

// Writes one parameter set for each entry, matched by composition track ID. Entries of unknown
// role keep the default volume, and if there are several system tracks the last one becomes the
// ducking target.
MixdownAudioMix buildMixdownAudioMix(const std::vector<MixdownTrackEntry>& entries, const MixdownGains& gains) {
  MixdownAudioMix result;
  for (const MixdownTrackEntry& entry : entries) {
    AudioMixInputParameters parameters{.trackID = entry.compositionTrackID};
    if (entry.role == Role::system) parameters.volume = static_cast<float>(gains.systemLevel);
    if (entry.role == Role::microphone) parameters.volume = static_cast<float>(gains.microphoneLevel);
    if (entry.role == Role::system) result.duckingTargetTrackID = entry.compositionTrackID;
    result.mix.inputParameters.push_back(parameters);
  }
  return result;
}

// Joins speech separated by at most 0.6 s, so the level does not bounce back in short pauses.
// Segments must arrive sorted by start. For example 1–2 and 2.5–3 become 1–3, while 1–2 and 2.7–3
// stay apart.
std::vector<SpeechSegment> mergeSpeechSegments(const std::vector<SpeechSegment>& segments) {
  std::vector<SpeechSegment> merged;
  for (const SpeechSegment& segment : segments) {
    if (merged.empty() || segment.start > merged.back().end + 0.6)
      merged.push_back(segment);
    else
      merged.back().end = std::max(merged.back().end, segment.end);
  }
  return merged;
}

// Turns speech into volume ramps on the system track. With speech from 1 to 2 s in a 10 s mix, the
// level falls over 1–1.3, stays down until 2 and is back up at 2.8. The result counts attacks and
// releases but not the held stretches, so this example returns 2.
int applyDuckingRamps(AudioMixInputParameters& target, const std::vector<SpeechSegment>& merged, float normalLevel,
                      double mixSeconds) {
  constexpr double attack = 0.3, hold = 0.6, release = 0.8;
  // The depth is relative to the level the track already has in the mix, not to full scale.
  const float ducked = static_cast<float>(normalLevel * static_cast<float>(kDuckedLevelFactor));
  auto time = [](double seconds) { return MediaTime::fromSeconds(seconds, 48000); };
  auto ramp = [&](double from, double to, float startVolume, float endVolume) {
    // Drops empty and reversed ranges, such as the hold after an attack that the end of the mix
    // cut off. Written in this form, the test rejects NaN too.
    if (!(to > from)) return;
    target.volumeRamps.push_back({{time(from), time(to) - time(from)}, startVolume, endVolume});
  };
  // The spans the level is down: from each attack to the end of its release. A segment that starts
  // before the previous release is over joins it, so one dip never interrupts another.
  struct Dip {
    double attackStart;
    double releaseStart;
  };
  std::vector<Dip> dips;
  for (const SpeechSegment& segment : merged) {
    // Speech is clipped to the mix, and whatever lies wholly outside it is dropped two lines on.
    const double start = segment.start > 0 ? segment.start : 0;
    const double end = std::min(segment.end, mixSeconds);
    if (!(end > start)) continue;
    // Even a short word keeps the level down for attack plus hold: speech from 1 to 1.2 s starts
    // its release at 1.9, not at 1.2.
    const double releaseStart = std::max(start + attack + hold, end);
    // Merging by pause length is not enough here, because a release takes longer than that pause.
    // If the last dip starts its release at 2, speech at 2.7 falls inside it and extends the dip,
    // while speech at 2.8 opens a new one.
    if (!dips.empty() && start < dips.back().releaseStart + release) {
      dips.back().releaseStart = std::max(dips.back().releaseStart, releaseStart);
      continue;
    }
    dips.push_back({start, releaseStart});
  }
  int count = 0;
  for (const Dip& dip : dips) {
    // A ramp cut by the end of the mix stops at the level it has reached there.
    const double attackEnd = std::min(dip.attackStart + attack, mixSeconds);
    // A linear share of the way down: with the attack at 1 s and the mix ending at 1.15 s, the
    // ramp stops halfway between normal and ducked.
    const float attackReached =
        static_cast<float>(normalLevel + (ducked - normalLevel) * ((attackEnd - dip.attackStart) / attack));
    ramp(dip.attackStart, attackEnd, normalLevel, attackReached);
    ++count;
    // The mix ends before the level may rise, so it stays down to the last moment and no release
    // is counted.
    if (dip.releaseStart >= mixSeconds) {
      ramp(attackEnd, mixSeconds, ducked, ducked);
      continue;
    }
    ramp(attackEnd, dip.releaseStart, ducked, ducked);  // held down while the speech lasts
    // The release is shortened in the same way as the attack and ends at the level reached by
    // then, so the slope stays that of a full 0.8 s release.
    const double releaseEnd = std::min(dip.releaseStart + release, mixSeconds);
    ramp(dip.releaseStart, releaseEnd, ducked,
         static_cast<float>(ducked + (normalLevel - ducked) * ((releaseEnd - dip.releaseStart) / release)));
    ++count;
  }
  return count;
}

// ---- Speech envelope ----

DuckingEnvelope::DuckingEnvelope(double sampleRate)
    : window_(std::max<std::size_t>(static_cast<std::size_t>(sampleRate * 0.02), 1)),
      hop_(std::max<std::size_t>(static_cast<std::size_t>(sampleRate * 0.01), 1)) {
  // At 48 kHz the window is 960 samples and the hop 480; the minimum of 1 keeps the append loop
  // moving at tiny rates. The reserved size is the same limit append fills up to, so the buffer
  // need not grow.
  pending_.reserve(window_ * 4);
}

// Accepts blocks of any size. Samples that do not yet fill a window wait in pending_ for the next
// call, so the result does not depend on how the reader splits the audio.
void DuckingEnvelope::append(const float* samples, std::size_t count) {
  // A linear level equal to -30 dB relative to full scale.
  constexpr double threshold = 0.03162277660168379;
  // The peak is taken from the raw samples, not the smoothed envelope, because finish uses it to
  // judge how much boost the signal can take.
  for (std::size_t i = 0; i < count; ++i) peak_ = std::max(peak_, std::fabs(samples[i]));
  std::size_t offset = 0;
  while (offset < count) {
    // Room is always left here: the loop below stops with less than one window pending, and the
    // buffer holds four.
    const std::size_t take = std::min(count - offset, window_ * 4 - pending_.size());
    pending_.insert(pending_.end(), samples + offset, samples + offset + take);
    offset += take;
    std::size_t consumed = 0;
    // Windows overlap by about half, since each step moves on by one hop rather than by one
    // window.
    while (pending_.size() - consumed >= window_) {
      double sum = 0;
      const float* window = pending_.data() + consumed;
      for (std::size_t k = 0; k < window_; ++k) sum += static_cast<double>(window[k]) * window[k];
      // Smoothing delays the crossing, so a brief click does not count as speech at once. A steady
      // level of 0.1 gives 0.015, 0.0278 and 0.0386, passing the threshold at the third window.
      envelope_ = envelope_ * 0.85 + std::sqrt(sum / static_cast<double>(window_)) * 0.15;
      // Time of the window's centre: the first 20 ms window is stamped 0.01 s and the third 0.03
      // s. The factor 0.01 has to match the hop set in the constructor.
      const double t = static_cast<double>(index_) * 0.01 + 0.01;
      if (envelope_ >= threshold) {
        if (!inSpeech_) {
          start_ = t;
          inSpeech_ = true;
        }
      } else if (inSpeech_) {
        raw_.push_back({start_, t});
        inSpeech_ = false;
      }
      // Counts windows across the whole stream, not per call, because the timestamps are derived
      // from it.
      ++index_;
      consumed += hop_;
    }
    // Keeps the unread tail, including the overlap the next window needs.
    pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(consumed));
  }
}

// Call once, after the last append: it closes speech still open at the given duration, then cleans
// up the raw segments and chooses the boost.
DuckingAnalysis DuckingEnvelope::finish(double durationSeconds) {
  if (inSpeech_) raw_.push_back({start_, durationSeconds});
  inSpeech_ = false;
  std::vector<SpeechSegment> joined;
  for (const SpeechSegment& segment : raw_) {
    // Bridges gaps under 0.12 s, so 1.00–1.50 and 1.60–2.00 become 1.00–2.00.
    if (!joined.empty() && segment.start - joined.back().end < 0.12)
      joined.back().end = segment.end;
    else
      joined.push_back(segment);
  }
  DuckingAnalysis analysis;
  // Length is tested after joining. Two bursts of 0.2 s with 0.1 s between them survive as one
  // segment of 0.5 s, though each alone would be dropped.
  for (const SpeechSegment& segment : joined)
    if (segment.end - segment.start >= 0.25) analysis.speechSegments.push_back(segment);
  // Silence would send the logarithm to minus infinity; with this floor it reads as -180 dB.
  const float peak = peak_ > 1e-9f ? peak_ : 1e-9f;
  const double peakDb = 20 * std::log10(static_cast<double>(peak));
  // The closer the peak is to full scale, the smaller the boost. A peak of 0.9 (-0.9 dB) gets
  // none, 0.8 (-1.9 dB) gets 3 dB and 0.5 (-6 dB) gets 6 dB.
  if (peakDb > -1) {
    analysis.micBoostDb = 0;
    analysis.reducedDueToPeak = true;
  } else if (peakDb > -3) {
    analysis.micBoostDb = 3;
    analysis.reducedDueToPeak = true;
  } else {
    analysis.micBoostDb = 6;
    analysis.reducedDueToPeak = false;
  }
  exportlog::audio().info(fmt::format("[DUCK] Analysis: segments={}, window=20ms, ADR=300/600/800ms, depth=\u22129dB",
                                      analysis.speechSegments.size()));
  return analysis;
}

std::expected<DuckingAnalysis, AudioPreparationError> analyzeDucking(const fs::path& asset, int audioTrackIndex,
                                                                     double durationSeconds, double sampleRate) {
  // Asks for mono float samples at the same rate the envelope is built with. The window sizes
  // depend on that rate, and a single channel lets the loop read plane 0 as the complete signal.
  auto reader = MovieReader::open(asset, {.readsVideo = false, .readsAudio = true, .audioTrackIndex = audioTrackIndex,
                                          .audioSampleRate = sampleRate, .audioChannelCount = 1,
                                          .audioSampleFormat = AudioSampleFormat::float32});
  if (!reader) return std::unexpected(fromMedia(reader.error()));
  DuckingEnvelope envelope(sampleRate);
  while (true) {
    auto buffer = reader->nextAudioBuffer();
    // A read that stops early leaves the analysis of what was read.
    if (!buffer || !*buffer) break;
    envelope.append(reinterpret_cast<const float*>((*buffer)->planeData(0)), static_cast<std::size_t>((*buffer)->frameCount()));
  }
  return envelope.finish(durationSeconds);
}

// ---- Noise quick check ----

std::optional<double> median(std::vector<double> values) {
  // No values means no median, which noiseQuickCheck prints as "n/a". The vector is taken by
  // value, so sorting leaves the caller's order alone.
  if (values.empty()) return std::nullopt;
  std::sort(values.begin(), values.end());
  const std::size_t middle = values.size() / 2;
  return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return -120;
  std::sort(values.begin(), values.end());
  auto index = static_cast<long long>(p * static_cast<double>(values.size() - 1));
  index = std::clamp<long long>(index, 0, static_cast<long long>(values.size()) - 1);
  return values[static_cast<std::size_t>(index)];
}

// Spreads a few short slices over the clip, so the check costs little on long recordings. For 100
// s it plans two slices of 2 s, centred at 10 and 30 s and starting at 9 and 29; for 1000 s it
// plans four of 3 s. A zero, negative or non-finite duration gives an empty plan.
NoiseSlicePlan noiseSlicePlan(double d) {
  NoiseSlicePlan plan;
  if (!std::isfinite(d) || !(d > 0)) return plan;
  const int count = d < 180 ? 2 : d < 600 ? 3 : d < 1800 ? 4 : 5;
  plan.length = std::min(std::max(d * 0.01, 2.0), 3.0);
  const double positions[] = {0.1, 0.3, 0.5, 0.7, 0.9};
  for (int i = 0; i < count; ++i) {
    const double centre = std::min(std::max(d * positions[i], d * 0.05), d * 0.95);
    // Keeps a slice inside the clip. If the clip is shorter than the slice, the start is held at 0
    // and reading simply ends early.
    plan.starts.push_back(std::max(std::min(centre - plan.length / 2, d - plan.length), 0.0));
  }
  return plan;
}

// Reads one slice as mono at 24 kHz, records a smoothed level for each 25 ms frame and takes two
// percentiles of those levels. A file that cannot be opened or a failed seek gives no measurement.
std::optional<NoiseSliceMeasurement> measureNoiseSlice(const fs::path& asset, int audioTrackIndex, double startSeconds,
                                                        double lengthSeconds) {
  auto reader = MovieReader::open(asset, {.readsVideo = false, .readsAudio = true, .audioTrackIndex = audioTrackIndex,
                                          .audioSampleRate = 24000, .audioChannelCount = 1,
                                          .audioSampleFormat = AudioSampleFormat::float32});
  if (!reader) return std::nullopt;
  if (startSeconds > 0 && !reader->seek(MediaTime::fromSeconds(startSeconds, 48000))) return std::nullopt;
  const auto wanted = static_cast<std::size_t>(std::llround(lengthSeconds * 24000));
  // 600 samples at 24 kHz are 25 ms; these frames do not overlap. A 2 s slice gives 48000 / 600 =
  // 80 levels.
  constexpr std::size_t frame = 600;
  std::vector<float> pending;
  std::vector<double> levels;
  double envelope = 0;
  std::size_t read = 0;
  while (read < wanted) {
    auto buffer = reader->nextAudioBuffer();
    if (!buffer || !*buffer) break;
    const auto* samples = reinterpret_cast<const float*>((*buffer)->planeData(0));
    // Cuts the last buffer so that no sample past the slice enters the statistics.
    const std::size_t count = std::min<std::size_t>(static_cast<std::size_t>((*buffer)->frameCount()), wanted - read);
    pending.insert(pending.end(), samples, samples + count);
    read += count;
    std::size_t consumed = 0;
    for (; pending.size() - consumed >= frame; consumed += frame) {
      double sum = 0;
      for (std::size_t k = 0; k < frame; ++k) sum += static_cast<double>(pending[consumed + k]) * pending[consumed + k];
      envelope = envelope * 0.85 + std::sqrt(sum / frame) * 0.15;
      // The floor limits digital silence to -180 dB, so the sorted levels stay finite.
      levels.push_back(20 * std::log10(envelope > 1e-9 ? envelope : 1e-9));
    }
    pending.erase(pending.begin(), pending.begin() + static_cast<std::ptrdiff_t>(consumed));
  }
  // Fewer samples than one frame produce no level, hence no measurement.
  if (levels.empty()) return std::nullopt;
  // Quiet frames stand for the background and loud ones for the voice: a 20th percentile of -60 dB
  // and an 85th of -25 dB give a ratio of 35 dB.
  const double floor = percentile(levels, 0.2);
  const double speech = percentile(levels, 0.85);
  NoiseSliceMeasurement measurement{.floorDb = floor, .durationSeconds = lengthSeconds};
  if (std::isfinite(floor) && std::isfinite(speech)) measurement.snrDb = speech - floor;
  return measurement;
}

// Either value can raise the level, and a missing one has no say. A floor of -42 dB with a ratio
// of 20 dB is MED, and -50 dB with 5 dB is HIGH. HIGH is tested first because its limits lie
// inside those of MED. With both values missing the answer is LOW.
std::string noiseLevel(std::optional<double> floorMedian, std::optional<double> snrMedian) {
  if ((snrMedian && *snrMedian < 6) || (floorMedian && *floorMedian > -40)) return "HIGH";
  if ((floorMedian && *floorMedian > -45) || (snrMedian && *snrMedian < 10)) return "MED";
  return "LOW";
}

// Diagnostic only: nothing is returned, and the gains do not depend on it. Slices that fail are
// skipped, so the log can show more planned slices than the analysed seconds account for.
void noiseQuickCheck(const fs::path& asset, int audioTrackIndex, double durationSeconds) {
  const NoiseSlicePlan plan = noiseSlicePlan(durationSeconds);
  if (plan.starts.empty()) return;
  std::vector<double> floors, snrs;
  double analysed = 0;
  for (double start : plan.starts) {
    auto measurement = measureNoiseSlice(asset, audioTrackIndex, start, plan.length);
    if (!measurement) continue;
    floors.push_back(measurement->floorDb);
    if (measurement->snrDb) snrs.push_back(*measurement->snrDb);
    analysed += measurement->durationSeconds;
  }
  const auto floorMedian = median(floors);
  const auto snrMedian = median(snrs);
  auto text = [](std::optional<double> value) { return value ? fmt::format("{:.1f}", *value) : std::string("n/a"); };
  exportlog::audio().info(fmt::format("[NOISE] QuickCheck: slices={} analyzedSec={:.1f} floorDbMed={} snrDbMed={} level={}",
                                      plan.starts.size(), analysed, text(floorMedian), text(snrMedian),
                                      noiseLevel(floorMedian, snrMedian)));
}

// ---- Rendering audio files ----

std::expected<void, AudioPreparationError> renderAudioFile(const MediaComposition& composition, const std::optional<AudioMix>& mix,
                                                           double durationSeconds, const fs::path& url, std::int64_t bitrate,
                                                           const std::function<bool()>& isCancelled) {
  // Failures leave through here, so no partly written file stays at the URL. The error of the
  // removal itself is ignored in favour of the one that caused it.
  auto fail = [&](AudioPreparationError error) -> std::expected<void, AudioPreparationError> {
    std::error_code ignored;
    fs::remove(url, ignored);
    return std::unexpected(std::move(error));
  };
  constexpr double rate = 48000;
  auto reader = CompositionReader::create(composition);
  if (!reader) return fail(fromMedia(reader.error()));
  if (!(*reader)->setAudioOutput({.sampleRate = rate, .channelCount = 2, .audioMix = mix}) || !(*reader)->startReading())
    return fail({"AudioMixdown", 1, "Failed to create audio exporter"});
  auto writer = MovieWriter::create(url);
  if (!writer) return fail(fromMedia(writer.error()));
  auto input = MovieWriterInput::makeAudio({.channelCount = 2, .sampleRate = rate, .bitRate = bitrate > 0 ? bitrate : 192'000});
  // The source is a file, not a live capture, so the writer may set the pace; the loop waits
  // whenever the input is not ready.
  input->setExpectsMediaDataInRealTime(false);
  if (!(*writer)->add(input) || !(*writer)->startWriting() || !(*writer)->startSession(MediaTime::zero()))
    return fail({"AudioMixdown", 1, "Failed to create audio exporter"});
  // Length is counted in whole frames rather than seconds, so nothing drifts over many blocks:
  // 10.5 s is 504000 frames.
  const auto limit = static_cast<std::int64_t>(std::llround(durationSeconds * rate));
  std::int64_t written = 0;
  bool cancelled = false;
  int blocks = 0;
  while (written < limit) {
    // About once per second of audio: asking may mean a trip to the main thread.
    if (isCancelled && blocks++ % 32 == 0 && isCancelled()) {
      cancelled = true;
      break;
    }
    auto buffer = (*reader)->copyNextAudioBuffer();
    // A missing buffer means either the end or a read error; the reader's status is checked after
    // the loop to tell the two apart.
    if (!buffer) break;
    AudioBuffer block = *buffer;
    // Trims the last block so that the file ends on the frame limit.
    if (written + block.frameCount() > limit) block = block.slice(0, limit - written);
    while (!input->isReadyForMoreMediaData()) input->waitUntilReadyForMoreMediaData(std::chrono::milliseconds(50));
    if (auto appended = input->append(block); !appended) {
      (*writer)->cancelWriting();
      return fail(fromMedia(appended.error()));
    }
    written += block.frameCount();
  }
  if (cancelled) {
    (*reader)->cancelReading();
    (*writer)->cancelWriting();
    return fail({"AudioMixdown", 2, "Audio mixdown export failed with status 5"});
  }
  // Has to come before finishing, or a read that broke off would be completed as a shorter file.
  if ((*reader)->status() == CompositionReader::Status::failed) {
    (*writer)->cancelWriting();
    return fail(fromMedia(*(*reader)->error()));
  }
  // Finishing is asynchronous, so this thread waits for the callback. The callback refers to the
  // local promise, which is why the function must not return before it has run.
  std::promise<void> finished;
  auto done = finished.get_future();
  if (!(*writer)->finishWriting([&] { finished.set_value(); })) {
    (*writer)->cancelWriting();
    return fail({"AudioMixdown", 2, "Audio mixdown export failed with status 4"});
  }
  done.wait();
  // The callback carries no result; whether the file is complete shows only in the writer's
  // status.
  if ((*writer)->status() != MovieWriter::Status::completed)
    return fail((*writer)->error() ? fromMedia(*(*writer)->error())
                                   : AudioPreparationError{"AudioMixdown", 2, "Audio mixdown export failed with status 4"});
  return {};
}

namespace {

// Keeps the order of the audio tracks, so a position in the result can serve as the audio-only
// source track index used by the composition.
std::expected<std::vector<MovieAsset::Track>, AudioPreparationError> audioTracksOf(const fs::path& asset) {
  auto tracks = MovieAsset(asset).loadTracks();
  if (!tracks) return std::unexpected(fromMedia(tracks.error()));
  std::vector<MovieAsset::Track> audio;
  for (auto& track : *tracks)
    if (track.mediaType == MediaType::audio) audio.push_back(std::move(track));
  return audio;
}

// Gives pairs of track ID and role joined by commas, in ascending ID order because the map is
// sorted.
std::string roleMapText(const std::map<std::int32_t, Role>& roles) {
  std::string text;
  for (const auto& [id, role] : roles) {
    if (!text.empty()) text += ",";
    text += std::to_string(id) + ":" + std::string(toString(role));
  }
  return text;
}

}  // namespace

// Mixes the movie's audio tracks, and the sidecar when needed, into one temporary file. On success
// the caller gets its URL along with the roles found; on failure the lease is released.
std::expected<MixdownResult, AudioPreparationError> exportMixedAudioToTempFile(const MixdownRequest& request) {
  const double D = request.durationSeconds;
  AudioExportTemporaryFileLease lease{AudioExportTemporaryFileLease::makeTemporaryAudioURL("mixed-"), false};
  std::error_code ignored;
  fs::remove(lease.url, ignored);
  // From here on errors must go through this lambda rather than return directly, or the temporary
  // file's lease would not be released.
  auto fail = [&](AudioPreparationError error) -> std::expected<MixdownResult, AudioPreparationError> {
    lease.release();
    return std::unexpected(std::move(error));
  };

  auto mainTracks = MovieAsset(request.mainAsset).loadTracks();
  if (!mainTracks) return fail(fromMedia(mainTracks.error()));
  const auto resolution = AudioTrackMapping::resolve(MovieAsset(request.mainAsset));
  int mainAudioCount = 0;
  for (const auto& track : *mainTracks) mainAudioCount += track.mediaType == MediaType::audio;
  exportlog::audio().info(fmt::format("[AUDIO_EXPORT] Mixdown source tracks mainTracks={} micSidecarURLSet={}", mainAudioCount,
                                      yesNo(request.microphoneFallbackURL.has_value())));

  MediaComposition composition;
  std::vector<MixdownTrackEntry> entries;
  int audioIndex = 0;
  for (std::size_t position = 0; position < mainTracks->size(); ++position) {
    const auto& track = (*mainTracks)[position];
    if (track.mediaType != MediaType::audio) continue;
    // Three numberings run side by side. In a movie with a video track followed by two audio
    // tracks, the second audio track has source ID 3, audio index 1 and composition ID 2. Roles
    // are looked up by source ID, samples are read by audio index, and volumes are set by
    // composition ID.
    const auto sourceID = static_cast<std::int32_t>(position + 1);
    // Clips the track to the export's duration, so a longer track cannot stretch the composition.
    const MediaTime length = std::min(track.endTime - track.startTime, compositionTime(D));
    // The track is added even when it has no length, so composition IDs keep counting up without
    // gaps and each entry has its track.
    CompositionTrack composed{.trackID = static_cast<std::int32_t>(composition.tracks.size() + 1), .mediaType = MediaType::audio};
    if (length > MediaTime::zero())
      composed.segments.push_back({.sourcePath = request.mainAsset, .sourceTrackIndex = audioIndex,
                                   .sourceRange = {MediaTime::zero(), length}, .targetRange = {MediaTime::zero(), length}});
    composition.tracks.push_back(composed);
    auto role = resolution.roleByTrackID.find(sourceID);
    // A track the resolver has no role for is still mixed, as unknown, and is left out of the
    // prepared roles at the end.
    entries.push_back({composed.trackID, request.mainAsset, audioIndex, sourceID,
                       role == resolution.roleByTrackID.end() ? Role::unknown : role->second});
    ++audioIndex;
  }

  // The sidecar is the microphone recorded beside the stream when the stream could not carry it.
  // When the movie holds a microphone track already, the two are the same voice: mixing both
  // would double it (and comb-filter it where they are a few milliseconds apart).
  const bool sidecarURLSet = request.microphoneFallbackURL.has_value();
  const bool sidecarExists = sidecarURLSet && fs::exists(*request.microphoneFallbackURL);
  const bool mainHasMicrophone = hasRole(entries, Role::microphone);
  bool sidecarInserted = false;
  std::int32_t sidecarTrackID = 0;
  // Entries must be complete for the movie by now, since their roles decide whether the sidecar is
  // needed.
  if (sidecarExists && !mainHasMicrophone) {
    auto sidecarTracks = MovieAsset(*request.microphoneFallbackURL).loadTracks();
    if (!sidecarTracks) return fail(fromMedia(sidecarTracks.error()));
    for (std::size_t position = 0; position < sidecarTracks->size(); ++position) {
      // Skips to the first audio track; the break at the end of the body means later ones are not
      // added.
      if ((*sidecarTracks)[position].mediaType != MediaType::audio) continue;
      auto duration = MovieAsset(*request.microphoneFallbackURL).loadDuration();
      if (!duration) return fail(fromMedia(duration.error()));
      const MediaTime length = std::min(*duration, compositionTime(D));
      CompositionTrack composed{.trackID = static_cast<std::int32_t>(composition.tracks.size() + 1), .mediaType = MediaType::audio};
      composed.segments.push_back({.sourcePath = *request.microphoneFallbackURL, .sourceTrackIndex = 0,
                                   .sourceRange = {MediaTime::zero(), length}, .targetRange = {MediaTime::zero(), length}});
      composition.tracks.push_back(composed);
      sidecarTrackID = static_cast<std::int32_t>(position + 1);
      entries.push_back({composed.trackID, *request.microphoneFallbackURL, 0, sidecarTrackID, Role::microphone});
      sidecarInserted = true;
      exportlog::audio().info(fmt::format("[AUDIO_EXPORT] Mixdown added fallback microphone sidecar duration={:.3f} trackID={}",
                                          std::isfinite(length.seconds()) ? length.seconds() : -1.0, sidecarTrackID));
      break;
    }
  } else if (sidecarExists) {
    exportlog::audio().info("[AUDIO_EXPORT] Mixdown skipped microphone sidecar: the movie carries the microphone");
  }

  const bool roleMapHasMicrophone =
      std::ranges::any_of(resolution.roleByTrackID, [](const auto& item) { return item.second == Role::microphone; });
  // Names where the voice comes from: an inserted sidecar first, then a microphone in the movie's
  // role map, otherwise "none".
  const std::string effectiveMic = sidecarInserted ? "sidecar" : roleMapHasMicrophone ? "main_asset" : "none";
  const std::string source = sidecarURLSet ? "main_plus_sidecar" : "main_only";
  exportlog::audio().info(fmt::format("[AUDIO_EXPORT] Mixdown role probe source={} roles={} ambiguous={} sidecarMicAdded={}", source,
                                      roleMapText(resolution.roleByTrackID), yesNo(resolution.isAmbiguous), yesNo(sidecarInserted)));
  // One property set serves the crash context, the breadcrumb and the analytics event, so the
  // three describe the same source decision.
  TelemetryProperties properties{
      {"export_attempt_id", request.exportAttemptID},
      {"recording_session_id", request.recordingSessionID.value_or("unknown")},
      {"project_id", request.projectID.value_or("unknown")},
      {"attempt_number", request.attemptNumber},
      {"main_asset_audio_track_count", static_cast<std::int64_t>(mainAudioCount)},
      {"main_asset_role_ambiguous", resolution.isAmbiguous},
      {"mic_sidecar_url_set", sidecarURLSet},
      {"mic_sidecar_exists", sidecarExists},
      {"mic_sidecar_audio_track_loaded", sidecarInserted},
      {"mic_sidecar_inserted", sidecarInserted},
      {"has_mic_track_after_source_resolution", hasRole(entries, Role::microphone)},
      {"effective_mic_source", effectiveMic},
      {"settings_mic_enabled", request.micEnabled},
      {"settings_system_enabled", request.systemEnabled},
  };
  exportlog::audio().info(fmt::format(
      "[AUDIO_EXPORT] Mixdown source resolved mainTracks={} ambiguous={} micSidecarURLSet={} micSidecarExists={} "
      "micSidecarLoaded={} micSidecarInserted={} effectiveMicSource={}",
      mainAudioCount, yesNo(resolution.isAmbiguous), yesNo(sidecarURLSet), yesNo(sidecarExists), yesNo(sidecarInserted),
      yesNo(sidecarInserted), effectiveMic));
  if (CrashReporting::shared().isEnabled())
    CrashReporting::shared().configureScope(
        [&](CrashScope& scope) { CrashReporting::setContext(scope, properties, "audio_export_mixdown_source"); });
  CrashReporting::shared().addBreadcrumb("export.audio", "Mixdown audio sources resolved", properties);
  ProductAnalytics::shared().capture("audio_export_mixdown_source_resolved", properties);

  // Speech analysis of the first microphone track (the movie's own when it has one).
  const auto microphone = std::ranges::find_if(entries, [](const auto& entry) { return entry.role == Role::microphone; });
  std::optional<DuckingAnalysis> analysis;
  // The analysis runs before the gains are staged because its boost is one of their inputs.
  // Without auto-ducking there is no analysis and therefore no boost.
  if (request.autoDuckEnabled && microphone != entries.end()) {
    noiseQuickCheck(microphone->sourcePath, microphone->sourceTrackIndex, D);
    const auto started = std::chrono::steady_clock::now();
    // A failed analysis does not fail the export. It leaves analysis empty, so no boost is
    // applied, and the ducking step below tries once more.
    if (auto analysed = analyzeDucking(microphone->sourcePath, microphone->sourceTrackIndex, D, 48000)) {
      const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
      exportlog::audio().info(fmt::format("[DUCK] Export analysis time: {:.2f}s for {:.1f} min clip (segments={})", seconds, D / 60,
                                          analysed->speechSegments.size()));
      analysis = *analysed;
    }
  }

  const MixdownGains gains = stageMixdownGains(entries, request.systemGainPercent, request.micGainPercent, request.systemEnabled,
                                               request.micEnabled, analysis ? std::optional(analysis->micBoostDb) : std::nullopt);
  MixdownAudioMix built = buildMixdownAudioMix(entries, gains);
  // Ducking follows the voice that is heard: a muted or silenced microphone dips nothing.
  const bool microphoneHeard = gains.micLin > 0;
  // Ducking needs a system track to lower and a voice to lower it for. The gain tested is the one
  // after switches and percentages, so a microphone set to 0 percent counts as muted.
  if (request.autoDuckEnabled && built.duckingTargetTrackID && microphoneHeard) {
    std::vector<SpeechSegment> segments;
    if (analysis)
      segments = analysis->speechSegments;
    else if (microphone != entries.end())
      if (auto retried = analyzeDucking(microphone->sourcePath, microphone->sourceTrackIndex, D, 48000))
        segments = retried->speechSegments;
    // Looks the target up by ID, so the ramps are written into the very parameters that are
    // rendered.
    auto target = std::ranges::find_if(built.mix.inputParameters,
                                       [&](const auto& parameters) { return parameters.trackID == *built.duckingTargetTrackID; });
    if (target != built.mix.inputParameters.end()) {
      const auto merged = mergeSpeechSegments(segments);
      // Starts from the system level after headroom, not from the user's percentage, so each full
      // release returns to the volume the track has outside the dips.
      const int set = applyDuckingRamps(*target, merged, static_cast<float>(gains.systemLevel), D);
      // The first number is two ramps for each unmerged segment, an estimate for comparison; the
      // second is the count actually set.
      exportlog::audio().info(fmt::format("[DUCK] Ramps(before)={} \u2192 Ramps(after merge)={}", segments.size() * 2, set));
      if (analysis)
        exportlog::audio().info(fmt::format("[DUCK] MicBoost applied={:.1f}dB (reduced due to peak? {})", analysis->micBoostDb,
                                            analysis->reducedDueToPeak));
    }
  } else if (request.autoDuckEnabled && built.duckingTargetTrackID) {
    exportlog::audio().info("[DUCK] Skipped: microphone muted");
  }

  // A movie without audio tracks and without an inserted sidecar has nothing to render.
  if (composition.tracks.empty()) return fail({"AudioMixdown", 2, "Audio mixdown export failed with status 4"});
  if (auto rendered = renderAudioFile(composition, built.mix, D, lease.url, request.audioBitrate, request.isCancelled); !rendered)
    return fail(rendered.error());

  MixdownResult result{.url = lease.url};
  result.trackRoles = resolution.roleByTrackID;
  if (sidecarInserted) result.trackRoles[sidecarTrackID] = Role::microphone;
  // Collects the distinct roles that went into the mix. A role counts even if its gain is zero,
  // since membership depends on the entry alone.
  for (const auto& entry : entries)
    if (entry.role != Role::unknown) result.preparedRoles.insert(entry.role);
  return result;
}

// Renders the movie's audio tracks together into one stereo file through renderAudioFile, with no
// mix parameters, so neither gains nor ducking apply. A recording without audio is an error here,
// not an empty result.
std::expected<PassthroughAudio, AudioPreparationError> extractPassthroughAudio(const fs::path& asset, double durationSeconds,
                                                                               std::int64_t bitrate) {
  auto tracks = audioTracksOf(asset);
  if (!tracks) return std::unexpected(tracks.error());
  if (tracks->empty()) return std::unexpected(AudioPreparationError{"AudioPassthrough", 1, "The recording has no audio track."});
  const auto resolution = AudioTrackMapping::resolve(MovieAsset(asset));
  MediaComposition composition;
  // The list holds audio tracks only, so the index can be used directly as the source track index,
  // and index + 1 as the composition ID.
  for (int index = 0; index < static_cast<int>(tracks->size()); ++index) {
    const auto& track = (*tracks)[static_cast<std::size_t>(index)];
    const MediaTime length = std::min(track.endTime - track.startTime, compositionTime(durationSeconds));
    CompositionTrack composed{.trackID = index + 1, .mediaType = MediaType::audio};
    composed.segments.push_back({.sourcePath = asset, .sourceTrackIndex = index, .sourceRange = {MediaTime::zero(), length},
                                 .targetRange = {MediaTime::zero(), length}});
    composition.tracks.push_back(composed);
  }
  PassthroughAudio result{.url = AudioExportTemporaryFileLease::makeTemporaryAudioURL("audio-passthrough-")};
  // No cancel callback is passed, so this render runs to its end or to an error.
  if (auto rendered = renderAudioFile(composition, std::nullopt, durationSeconds, result.url, bitrate); !rendered)
    return std::unexpected(rendered.error());
  for (const auto& [id, role] : resolution.roleByTrackID)
    if (role != Role::unknown) result.roles.insert(role);
  return result;
}

// Cuts an audio file down to the kept segments, using its first audio track only. It takes a file
// as input, so it can follow one of the steps that produce one.
std::expected<fs::path, AudioPreparationError> exportSegmentedAudio(const fs::path& audio, const std::vector<VideoSegment>& segments,
                                                                    std::int64_t bitrate) {
  auto tracks = audioTracksOf(audio);
  if (!tracks) return std::unexpected(tracks.error());
  if (tracks->empty()) return std::unexpected(AudioPreparationError{"AudioSegmentation", 1, "The audio file has no audio track."});
  auto duration = MovieAsset(audio).loadDuration();
  if (!duration) return std::unexpected(fromMedia(duration.error()));
  MediaComposition composition;
  CompositionTrack track{.trackID = 1, .mediaType = MediaType::audio};
  // Both the inserted segments and the mix below are built from this clamped list; using the
  // unclamped one for either would let volumes and audio fall out of step.
  const auto kept = clampSegmentsToDuration(segments, duration->seconds());
  if (auto inserted = insertScaledSegment(kept, audio, 0, track); !inserted)
    return std::unexpected(AudioPreparationError{inserted.error().domain, inserted.error().code, inserted.error().message});
  // If nothing is left after clamping, this reports an error instead of writing a file without
  // sound.
  if (track.segments.empty()) return std::unexpected(AudioPreparationError{"AudioSegmentation", 2, "No kept audio in the segments."});
  composition.tracks.push_back(track);
  AudioMix mix{{makeSegmentAudioMix(kept, track.trackID)}};
  const fs::path url = AudioExportTemporaryFileLease::makeTemporaryAudioURL("audio-segmented-");
  // The length comes from the finished composition, because the kept segments decide it and not
  // the source file's duration.
  if (auto rendered = renderAudioFile(composition, mix, composition.duration().seconds(), url, bitrate); !rendered)
    return std::unexpected(rendered.error());
  return url;
}

}  // namespace qf

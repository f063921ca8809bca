/*
 * Turns one media file into a report on how much of its audio could be decoded and what was heard,
 * then into telemetry properties. Both public entry points lead to run(), which finds the audio
 * tracks, measures where each lies in the file and passes the sample windows one by one to
 * readSlice(). A media error becomes a status and a category in the report. Classifications are
 * not stored: the report's methods work them out from the slices on each call, and the telemetry
 * is built from those.
 */
#include "capture/AudioAssetSignalAnalysis.h"

#include "capture/AudioTrackSamples.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <map>

namespace qf {

namespace {

using Clock = std::chrono::steady_clock;

// The steady clock does not follow changes to the system time, so a run cannot get a negative
// duration. The cast cuts off fractions: 12.9 ms is reported as 12.
std::int64_t elapsedMilliseconds(Clock::time_point started) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - started).count();
}

// Has to run before std::max(value, 0.0), which returns NaN when its first argument is NaN.
// Afterwards every sum and ratio built on the value stays finite.
double finiteOrZero(double value) { return std::isfinite(value) ? value : 0.0; }

// The window is kept although nothing was measured, so a failed slice still counts towards the
// total in analysisStatus().
AudioSignalSliceReport failedSlice(const AudioSignalWindow& window, std::string category) {
  return {window, AudioSignalSliceStatus::readerFailed, AudioSignalStatistics{}, std::move(category)};
}

std::vector<AudioSignalTrackReport> withRole(const std::vector<AudioSignalTrackReport>& tracks, AudioTrackRole role) {
  std::vector<AudioSignalTrackReport> selected;
  for (const auto& track : tracks)
    if (track.role == role) selected.push_back(track);
  return selected;
}

// Each track is classified by itself first and the classes are combined afterwards. The
// channel-preserving slices are filled for microphone tracks only, so that mode is meant for a
// list already narrowed to microphones.
AudioSignalClassification aggregateOf(const std::vector<AudioSignalTrackReport>& tracks, bool channelPreserving) {
  std::vector<AudioSignalClassification> classes;
  for (const auto& track : tracks)
    classes.push_back(AudioSignalHealthAnalyzer::classify(channelPreserving ? track.channelPreservingSlices : track.slices));
  return AudioSignalHealthAnalyzer::aggregate(classes);
}

struct RoleFacts {
  AudioTrackRole role = AudioTrackRole::unknown;
  std::string evidence = "unknown";
};

AudioSignalHealthReport run(const std::filesystem::path& path, bool sidecar,
                            const AudioSignalHealthAnalyzer::CancellationCheck& isCancelled) {
  namespace A = AudioSignalHealthAnalyzer;
  const auto started = Clock::now();
  // Calling an empty std::function throws, and the default argument of the entry points is an
  // empty one, so it is tested first.
  const auto cancelled = [&] { return isCancelled && isCancelled(); };
  AudioSignalHealthReport report;
  const MovieAsset asset(path);

  // Keyed by the file's track ID, not by list position. It stays empty for a sidecar, whose role
  // is fixed below.
  std::map<std::int32_t, RoleFacts> roles;
  if (!sidecar) {
    const auto resolution = AudioTrackMapping::resolve(asset);
    report.mappingAmbiguous = resolution.isAmbiguous;
    for (const auto& mapping : resolution.mappings) roles[mapping.trackID] = {mapping.role, mapping.evidence};
  }

  // Drops the count and any tracks so that a failed report carries no partial results. The
  // mapping's ambiguity flag, set earlier, survives.
  const auto fail = [&](const MediaError& error) {
    report.analysisStatus = "failed";
    report.analysisDurationMilliseconds = elapsedMilliseconds(started);
    report.screenAudioTrackCount = 0;
    report.tracks.clear();
    report.errorCategory = A::errorCategory(error);
    return report;
  };
  auto duration = asset.loadDuration();
  if (!duration) return fail(duration.error());
  const double assetSeconds = std::max(finiteOrZero(duration->seconds()), 0.0);
  auto tracks = AudioTrackSamples::audioTracks(asset);
  if (!tracks) return fail(tracks.error());
  // Set before the loop, so cancelling later does not change it. For a sidecar it stays 0 even
  // when tracks are found.
  if (!sidecar) report.screenAudioTrackCount = static_cast<std::int64_t>(tracks->size());
  // A readable file without audio is a result of its own, not a failure: errorCategory stays
  // empty.
  if (tracks->empty()) {
    report.analysisStatus = "no_audio_tracks";
    report.analysisDurationMilliseconds = elapsedMilliseconds(started);
    return report;
  }

  // Windows come from the length of the whole file, so every track is sampled at the same
  // positions whatever its own length.
  const auto windows = A::sampleWindows(assetSeconds);
  for (std::size_t index = 0; index < tracks->size(); ++index) {
    // Cancelling keeps the tracks already finished and leaves out the rest.
    if (cancelled()) break;
    const auto& entry = (*tracks)[index];
    AudioSignalTrackReport track;
    track.source = sidecar ? AudioSignalSource::microphoneSidecar : AudioSignalSource::screenAsset;
    track.trackIndex = static_cast<std::int64_t>(index);
    track.trackID = entry.trackID;
    if (sidecar) {
      track.role = AudioTrackRole::microphone;
      track.roleEvidence = "sidecar_contract";
    } else if (auto found = roles.find(entry.trackID); found != roles.end()) {
      track.role = found->second.role;
      track.roleEvidence = found->second.evidence;
    } else {
      track.roleEvidence = "unknown";
    }
    const double start = std::max(finiteOrZero(entry.track.startTime.seconds()), 0.0);
    const double length = std::max(finiteOrZero((entry.track.endTime - entry.track.startTime).seconds()), 0.0);
    track.durationSeconds = length;
    // In a 10 s file, a track from 2 to 9 s has a start gap of 2, an end gap of 1 and a coverage
    // of 0.7. One from 8 to 12 s is cut at the file's end: coverage 0.2, end gap 0.
    track.startGapSeconds = std::min(start, assetSeconds);
    track.endGapSeconds = std::max(assetSeconds - (length + start), 0.0);
    track.coverageRatio =
        assetSeconds > 0 ? std::min((std::min(start + length, assetSeconds) - std::min(start, assetSeconds)) / assetSeconds, 1.0)
                         : 0.0;
    track.sourceSampleRate = entry.track.sampleRate > 0 ? entry.track.sampleRate : 0;
    track.sourceChannels = entry.track.channelCount > 0 ? entry.track.channelCount : 0;
    // Rate and channel count are known together or not at all. A microphone track that lacks
    // either one therefore takes the unknown_channel_count path below.
    if (track.sourceSampleRate == 0 || track.sourceChannels == 0) track.sourceSampleRate = 0, track.sourceChannels = 0;

    for (const auto& window : windows) {
      if (cancelled()) break;
      track.slices.push_back(A::readSlice(path, entry.audioTrackIndex, window.position, 1, window.startSeconds,
                                          window.durationSeconds, isCancelled));
      if (track.role != AudioTrackRole::microphone) continue;
      // A failed slice is added instead of none, so both slice lists keep one entry per window in
      // the same order.
      if (track.sourceChannels == 0) track.channelPreservingSlices.push_back(failedSlice(window, "unknown_channel_count"));
      else
        track.channelPreservingSlices.push_back(A::readSlice(path, entry.audioTrackIndex, window.position,
                                                             track.sourceChannels, window.startSeconds,
                                                             window.durationSeconds, isCancelled));
    }
    // Also reached after a cancelled window loop, so a track stopped midway is reported with the
    // slices it has.
    report.tracks.push_back(std::move(track));
  }
  report.analysisStatus = A::analysisStatus(report.tracks);
  report.analysisDurationMilliseconds = elapsedMilliseconds(started);
  return report;
}

}  // namespace

namespace AudioSignalHealthAnalyzer {

std::string errorCategory(const std::optional<MediaError>& error) {
  if (!error) return "unknown";
  return error->domain + ":" + std::to_string(error->code);
}

AudioSignalSliceReport readSlice(const std::filesystem::path& movie, int audioTrackIndex, AudioSignalSlicePosition position,
                                 std::int64_t channelCount, double startSeconds, double durationSeconds,
                                 const CancellationCheck& isCancelled) {
  const AudioSignalWindow window{position, startSeconds, durationSeconds};
  // Bounds the count before it is narrowed to int: 0 becomes 1 and 40 becomes 32.
  const auto channels = static_cast<int>(std::clamp<std::int64_t>(channelCount, 1, 32));
  SignalAccumulator accumulator;
  // The accumulator counts single samples, not frames, so a bucket must grow with the channels to
  // span the same time. At 600 frames per bucket, stereo needs 1200 samples.
  accumulator.samplesPerBucket = kFramesPerBucket * channels;
  auto read = AudioTrackSamples::read(movie, audioTrackIndex, kAnalysisSampleRate, channels,
                                      AudioTrackSamples::TimeRange{startSeconds, durationSeconds},
                                      [&](std::span<const float> samples) {
                                        if (isCancelled && isCancelled()) return false;
                                        accumulator.add(samples);
                                        return true;
                                      });
  if (!read) return failedSlice(window, errorCategory(read.error()));
  // Whatever was accumulated before the cancellation is dropped, so a partly read window never
  // passes for a decoded one.
  if (read->cancelled) return failedSlice(window, "cancelled");
  auto statistics = accumulator.statistics();
  // A read that succeeds but delivers nothing is not an error, yet it does not count as decoded
  // either.
  const auto status = statistics.sampleCount >= 1 ? AudioSignalSliceStatus::decoded : AudioSignalSliceStatus::noSamples;
  return {window, status, statistics, std::nullopt};
}

// Looks at the mono slices only. With two tracks of three windows, 6 decoded give "completed", 5
// give "partial" and 0 give "inconclusive".
std::string analysisStatus(const std::vector<AudioSignalTrackReport>& tracks) {
  if (tracks.empty()) return "no_audio_tracks";
  std::size_t total = 0, decoded = 0;
  for (const auto& track : tracks)
    for (const auto& slice : track.slices) {
      ++total;
      if (slice.status == AudioSignalSliceStatus::decoded) ++decoded;
    }
  // Must come before the next comparison: with no windows at all, 0 == 0 would read as
  // "completed".
  if (total == 0) return "inconclusive";
  if (decoded == total) return "completed";
  if (decoded > 0) return "partial";
  return "inconclusive";
}

AudioSignalHealthReport analyzeScreenAsset(const std::filesystem::path& movie, const CancellationCheck& isCancelled) {
  return run(movie, false, isCancelled);
}

AudioSignalHealthReport analyzeMicrophoneSidecar(const std::filesystem::path& file, const CancellationCheck& isCancelled) {
  return run(file, true, isCancelled);
}

}  // namespace AudioSignalHealthAnalyzer

std::vector<AudioSignalTrackReport> AudioSignalHealthReport::microphoneTracks() const { return withRole(tracks, AudioTrackRole::microphone); }
std::vector<AudioSignalTrackReport> AudioSignalHealthReport::systemTracks() const { return withRole(tracks, AudioTrackRole::system); }
AudioSignalClassification AudioSignalHealthReport::overallClassification() const { return aggregateOf(tracks, false); }
AudioSignalClassification AudioSignalHealthReport::microphoneClassification() const { return aggregateOf(microphoneTracks(), false); }
AudioSignalClassification AudioSignalHealthReport::systemClassification() const { return aggregateOf(systemTracks(), false); }
AudioSignalClassification AudioSignalHealthReport::microphoneChannelClassification() const {
  return aggregateOf(microphoneTracks(), true);
}

TelemetryProperties micChannelSignalTelemetryProperties(const AudioSignalHealthReport& report) {
  const auto microphones = report.microphoneTracks();
  // Counts the second decode, made with the microphone's own channels, and not the mono one.
  std::int64_t decoded = 0;
  for (const auto& track : microphones)
    for (const auto& slice : track.channelPreservingSlices)
      if (slice.status == AudioSignalSliceStatus::decoded) ++decoded;
  // The expected count is three per microphone track even if the file was too short for any
  // window, so such a track reports 0 of 3.
  return {
      {"mic_channel_signal_schema_version", TelemetryValue(2)},
      {"mic_channel_signal_class_v2", TelemetryValue(std::string(toString(report.microphoneChannelClassification())))},
      {"mic_channel_analysis_scope_v2", TelemetryValue("beginning_middle_end_bounded")},
      {"mic_channel_decoded_windows_v2", TelemetryValue(decoded)},
      {"mic_channel_expected_windows_v2", TelemetryValue(static_cast<std::int64_t>(3 * microphones.size()))},
  };
}

}  // namespace qf

/*
 * Turns sampled slices of the source audio and of the delivered file into one comparison value,
 * and turns that value plus the file's own report into a health status with reason strings.
 * compareSourceReportWithOutput unwraps a single-track source report and hands its slices to
 * compareSourceOutputSignal; the result is the comparison argument of sampledExportAudioHealth.
 * Nothing is stored between calls. Missing or mismatched evidence ends as inconclusive or unknown,
 * so a loss or an anomaly needs positive evidence.
 */
#include "export/ExportAudioSignal.h"

#include <algorithm>
#include <cmath>

namespace qf {

std::string_view toString(SourceOutputSignalComparison value) {
  switch (value) {
    case SourceOutputSignalComparison::expectedSilence: return "expected_silence";
    case SourceOutputSignalComparison::sampledSourceSilent: return "sampled_source_silent";
    case SourceOutputSignalComparison::sampledSourceSignalPreserved: return "sampled_source_signal_preserved";
    case SourceOutputSignalComparison::sampledSourceSignalLost: return "sampled_source_signal_lost";
    case SourceOutputSignalComparison::inconclusive: return "inconclusive";
  }
  return "inconclusive";
}

namespace {
// Two slice lists can be compared only if both hold exactly beginning, middle and end in that
// order, with starts and durations within 1 ms. A start of 10.000 s against 10.002 s fails,
// because the classifications would then describe different moments.
bool comparableSlices(const std::vector<AudioSignalSliceReport>& a, const std::vector<AudioSignalSliceReport>& b) {
  if (a.size() != 3 || b.size() != 3) return false;
  const AudioSignalSlicePosition order[] = {AudioSignalSlicePosition::beginning, AudioSignalSlicePosition::middle,
                                            AudioSignalSlicePosition::end};
  for (std::size_t i = 0; i < 3; ++i) {
    if (a[i].window.position != order[i] || b[i].window.position != order[i]) return false;
    if (std::abs(a[i].window.startSeconds - b[i].window.startSeconds) > 0.001 ||
        std::abs(a[i].window.durationSeconds - b[i].window.durationSeconds) > 0.001)
      return false;
  }
  return true;
}
}  // namespace

SourceOutputSignalComparison compareSourceOutputSignal(bool audioExpected,
                                                       const std::vector<AudioSignalSliceReport>& sourceSlices,
                                                       const AudioSignalHealthReport& exported, bool allowsSignalLost) {
  using R = SourceOutputSignalComparison;
  using C = AudioSignalClassification;
  if (!audioExpected) return R::expectedSilence;
  // Exactly one track is required, which also makes the front() call below valid.
  if (exported.analysisStatus != "completed" || exported.screenAudioTrackCount != 1 || exported.tracks.size() != 1)
    return R::inconclusive;
  const auto& exportSlices = exported.tracks.front().slices;
  if (!comparableSlices(sourceSlices, exportSlices)) return R::inconclusive;
  const C source = AudioSignalHealthAnalyzer::classify(sourceSlices);
  const C output = AudioSignalHealthAnalyzer::classify(exportSlices);
  if (source == C::analysisInconclusive || output == C::analysisInconclusive) return R::inconclusive;
  auto silent = [](C c) { return c == C::allSampledNearSilent || c == C::allSampledDigitalZero; };
  // A silent source can confirm only a silent output. If the output carries sound the source
  // slices did not have, the two do not describe the same audio and nothing is concluded.
  if (silent(source)) return silent(output) ? R::sampledSourceSilent : R::inconclusive;
  if (output == C::signalObserved || output == C::signalDropoutObserved) return R::sampledSourceSignalPreserved;
  // A near-silent output is too weak a sign to call a loss, so it stops here; a digital-zero
  // output goes on to the test of the source level.
  if (output == C::allSampledNearSilent) return R::inconclusive;
  // One decoded slice is enough, but it must pass both limits strictly: RMS -58 with peak -52 does
  // not count, RMS -58 with peak -45 does. A slice lacking either statistic fails before the value
  // is read.
  const bool clearSource = std::ranges::any_of(sourceSlices, [](const auto& slice) {
    return slice.status == AudioSignalSliceStatus::decoded && slice.statistics.rmsDBFS && *slice.statistics.rmsDBFS > -60 &&
           slice.statistics.peakDBFS && *slice.statistics.peakDBFS > -50;
  });
  // Loss is reported only if the caller allows it. compareSourceReportWithOutput always does.
  return allowsSignalLost && clearSource ? R::sampledSourceSignalLost : R::inconclusive;
}

SourceOutputSignalComparison compareSourceReportWithOutput(bool audioExpected, const AudioSignalHealthReport& source,
                                                           const AudioSignalHealthReport& exported) {
  if (!audioExpected) return SourceOutputSignalComparison::expectedSilence;
  // The track count check guards the front() call that follows.
  if (source.analysisStatus != "completed" || source.tracks.size() != 1) return SourceOutputSignalComparison::inconclusive;
  return compareSourceOutputSignal(true, source.tracks.front().slices, exported, true);
}

ExportAudioHealth sampledExportAudioHealth(bool audioExpected, const std::optional<AudioSignalHealthReport>& report,
                                           SourceOutputSignalComparison comparison) {
  using S = ExportAudioHealth::Status;
  using C = AudioSignalClassification;
  const ExportAudioHealth unavailable{S::unknown, {"expected_audio_analysis_unavailable"}};
  if (!audioExpected) return {S::notApplicable, {}};
  if (!report || report->analysisStatus == "failed") return unavailable;
  // A count of zero proves a missing track only when the analysis reached an end; under another
  // status the zero may just mean that nothing was learned.
  if (report->screenAudioTrackCount == 0) {
    if (report->analysisStatus == "completed" || report->analysisStatus == "no_audio_tracks")
      return {S::anomalous, {"expected_audio_track_missing"}};
    return unavailable;
  }
  std::vector<std::string> coverage;
  // The limits are strict, so a 2.0 s gap or a ratio of 0.95 still passes, while a ratio of 0.94
  // does not. Leaving after the first bad track keeps the reason from being repeated.
  for (const auto& track : report->tracks)
    if (track.endGapSeconds > 2.0 || track.coverageRatio < 0.95) {
      coverage.push_back("export_audio_incomplete_coverage");
      break;
    }
  // Handled before the plain coverage result so that a file with both problems reports both
  // reasons, coverage first.
  if (comparison == SourceOutputSignalComparison::sampledSourceSignalLost) {
    coverage.push_back("source_signal_lost_in_export");
    return {S::anomalous, coverage};
  }
  if (!coverage.empty()) return {S::anomalous, coverage};
  if (comparison == SourceOutputSignalComparison::sampledSourceSilent)
    return {S::unknown, {"sampled_source_and_export_silent"}};
  if (comparison == SourceOutputSignalComparison::sampledSourceSignalPreserved) return {S::verified, {}};
  // From here the comparison has settled nothing, so the delivered file is judged on its own
  // classification. Silence or dropout alone gives unknown rather than anomalous, since the source
  // may have sounded the same.
  switch (report->overallClassification()) {
    case C::allSampledDigitalZero: return {S::unknown, {"sampled_export_digital_zero"}};
    case C::allSampledNearSilent: return {S::unknown, {"sampled_export_near_silent"}};
    case C::signalDropoutObserved: return {S::unknown, {"sampled_export_signal_dropout"}};
    default: break;
  }
  // none_of is true for an empty list, but the track count is nonzero here, so the size check
  // below still rejects a report without tracks.
  const bool allTracksConclusive = std::ranges::none_of(report->tracks, [](const auto& track) {
    return AudioSignalHealthAnalyzer::classify(track.slices) == C::analysisInconclusive;
  });
  if (report->analysisStatus == "completed" && static_cast<int>(report->tracks.size()) == report->screenAudioTrackCount &&
      allTracksConclusive && report->overallClassification() == C::signalObserved)
    return {S::verified, {}};
  return unavailable;
}

}  // namespace qf

/*
 * Flattens a finished analysis into one property map, then sends the results out through the log,
 * the event sink, the breadcrumb sink and, for some verdicts, the silence sink. The map is built
 * in layers, and a later write replaces an earlier one under the same key, so the order of the
 * merges matters. The summary log line reads the peak verdict back from the finished map. The
 * silence decision comes last and is sent with the complete properties.
 */
#include "recording/RecordingAudioSignalReport.h"

#include "capture/AudioLog.h"
#include "recording/MicrophonePeakComparison.h"

#include <algorithm>
#include <set>

namespace qf {

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

std::string classText(AudioSignalClassification value) { return std::string(toString(value)); }

// A track without slices is inconclusive by decision here, so this helper calls the classifier
// only with at least one slice.
std::string trackClass(const AudioSignalTrackReport& track) {
  return track.slices.empty() ? classText(AudioSignalClassification::analysisInconclusive)
                              : classText(AudioSignalHealthAnalyzer::classify(track.slices));
}

// A missing key and a value that is not text both give the fallback, so a log line can be built
// without checking what the merges supplied.
std::string textOf(const TelemetryProperties& properties, std::string_view key, std::string fallback) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.string() ? *found->second.string() : fallback;
}

}  // namespace

FinalAudioSignalReport reportFinalAudioSignal(const FinalAudioSignalInput& input, const FinalAudioSignalSinks& sinks) {
  const auto& report = input.report;
  const auto& diagnostics = input.diagnostics;
  const std::string session = diagnostics.recordingSessionID.value_or("unknown");
  const auto microphoneTracks = report.microphoneTracks();
  const auto systemTracks = report.systemTracks();
  // True when the microphone was to be recorded into the screen movie. It differs from
  // input.microphoneRequested, which can be true while the sound goes to a sidecar; the route
  // below needs both.
  const bool unified = diagnostics.microphoneAudio.requested;
  const std::string microphoneClass =
      unified ? classText(report.microphoneClassification()) : std::string("reported_by_sidecar_event");

  // The set removes duplicates and sorts, so the text does not depend on track order: two tracks
  // with "metadata" give it once, and no track gives an empty string, sent as "none".
  std::set<std::string> evidence;
  for (const auto& track : microphoneTracks) evidence.insert(track.roleEvidence);
  std::string evidenceText;
  for (const auto& text : evidence) evidenceText += (evidenceText.empty() ? "" : ",") + text;

  // Unified is tested first for the route, so it reads "embedded_unified" even if
  // input.microphoneRequested is false. The system and overall classes come from the movie on each
  // route, while the microphone class does so only when unified.
  TelemetryProperties p{
      {"recording_session_id", TelemetryValue(session)},
      {"audio_signal_schema_version", TelemetryValue(std::int64_t{1})},
      {"analysis_status", TelemetryValue(report.analysisStatus)},
      {"analysis_error_category", TelemetryValue(report.errorCategory.value_or("none"))},
      {"analysis_duration_ms", TelemetryValue(report.analysisDurationMilliseconds)},
      {"screen_audio_track_count", TelemetryValue(report.screenAudioTrackCount)},
      {"mapping_ambiguous", TelemetryValue(report.mappingAmbiguous)},
      {"mic_requested", TelemetryValue(input.microphoneRequested)},
      {"unified_mic_expected", TelemetryValue(unified)},
      {"analyzed_audio_source", TelemetryValue("screen_asset")},
      {"recording_audio_route", TelemetryValue(unified                     ? "embedded_unified"
                                               : input.microphoneRequested ? "screen_asset_with_fallback_sidecar"
                                                                           : "no_microphone")},
      {"screen_mapped_mic_track_count", TelemetryValue(static_cast<std::int64_t>(microphoneTracks.size()))},
      {"mapped_system_track_count", TelemetryValue(static_cast<std::int64_t>(systemTracks.size()))},
      {"mic_mapping_evidence", TelemetryValue(evidenceText.empty() ? std::string("none") : evidenceText)},
      {"any_raw_signal_class", TelemetryValue(classText(report.overallClassification()))},
      {"mic_signal_class", TelemetryValue(microphoneClass)},
      {"system_signal_class", TelemetryValue(classText(report.systemClassification()))},
      {"mic_writer_input_accepted", TelemetryValue(diagnostics.microphoneAudio.writerInputAccepted)},
      {"mic_received_buffers", TelemetryValue(diagnostics.microphoneAudio.receivedBufferCount)},
      {"mic_appended_buffers", TelemetryValue(diagnostics.microphoneAudio.appendedBufferCount)},
      {"mic_capture_issue_reason", TelemetryValue(diagnostics.microphoneAudio.missingCaptureReason())},
  };
  for (auto& [key, value] : micChannelSignalTelemetryProperties(report)) p[key] = value;
  p["mic_no_signal_warning_shown"] = TelemetryValue(input.noSignalWarningShown);
  p["mic_no_signal_warning_enabled"] = TelemetryValue(input.noSignalWarningEnabled);
  // Has to come after the channel merge above, which would otherwise replace this text with a
  // class taken from the movie.
  if (!unified) p["mic_channel_signal_class_v2"] = TelemetryValue("reported_by_sidecar_event");

  // The live peak against the file's: only one microphone track can be compared.
  MicrophonePeakComparison::Input comparison;
  if (diagnostics.microphoneLiveEvidence)
    comparison.live = MicrophonePeakComparison::LiveEvidence::fromJson(*diagnostics.microphoneLiveEvidence);
  // With no track or with several there is no single file peak to hold against the live one, so
  // both file values stay unset. The two peaks come from separate slice lists of the same track.
  if (microphoneTracks.size() == 1) {
    comparison.fileMonoPeakDBFS = MicrophonePeakComparison::filePeakDBFS(microphoneTracks[0].slices);
    comparison.fileChannelPeakDBFS = MicrophonePeakComparison::filePeakDBFS(microphoneTracks[0].channelPreservingSlices);
  }
  for (auto& [key, value] : MicrophonePeakComparison::telemetryProperties(comparison, unified)) p[key] = value;

  // These keys carry no track index, so they are written for exactly one track; with two, the
  // second would overwrite the first. The shape key is set only in the other branch, so its
  // absence means one track.
  if (microphoneTracks.size() == 1) {
    const auto& track = microphoneTracks[0];
    p["mic_track_duration_seconds"] = TelemetryValue(track.durationSeconds);
    p["mic_track_start_gap_seconds"] = TelemetryValue(track.startGapSeconds);
    p["mic_track_end_gap_seconds"] = TelemetryValue(track.endGapSeconds);
    p["mic_track_coverage_ratio"] = TelemetryValue(track.coverageRatio);
    p["mic_track_source_sample_rate"] = TelemetryValue(track.sourceSampleRate);
    p["mic_track_source_channels"] = TelemetryValue(track.sourceChannels);
    for (const auto& slice : track.slices) {
      // The window's position becomes part of the key: a slice at "beginning" fills
      // mic_beginning_status, mic_beginning_rms_dbfs and so on. Two slices with the same position
      // would share keys, and the later one would win.
      const std::string prefix = "mic_" + std::string(toString(slice.window.position));
      const auto& s = slice.statistics;
      p[prefix + "_status"] = TelemetryValue(std::string(toString(slice.status)));
      p[prefix + "_sample_count"] = TelemetryValue(s.sampleCount);
      // A level or ratio can be absent; -999 and -1 keep the key present and numeric, and the
      // slice log lines below use the same pair.
      p[prefix + "_rms_dbfs"] = TelemetryValue(s.rmsDBFS.value_or(-999.0));
      p[prefix + "_peak_dbfs"] = TelemetryValue(s.peakDBFS.value_or(-999.0));
      p[prefix + "_near_silent_ratio"] = TelemetryValue(s.nearSilentBucketRatio.value_or(-1.0));
      p[prefix + "_digital_zero_ratio"] = TelemetryValue(s.digitalZeroBucketRatio.value_or(-1.0));
    }
  } else {
    p["mic_track_evidence_shape"] = TelemetryValue(microphoneTracks.empty() ? "none" : "multiple");
  }

  const bool failed = report.analysisStatus == "failed";
  audioLog().log(failed ? LogLevel::error : LogLevel::info, "[AUDIO_SIGNAL_FINAL]",
                 {{"schema", 1},
                  {"session", session},
                  {"status", report.analysisStatus},
                  {"elapsedMs", report.analysisDurationMilliseconds},
                  {"tracks", report.screenAudioTrackCount},
                  {"mappedMic", microphoneTracks.size()},
                  {"mappedSystem", systemTracks.size()},
                  {"ambiguous", yesNo(report.mappingAmbiguous)},
                  {"anyClass", classText(report.overallClassification())},
                  {"micClass", microphoneClass},
                  {"systemClass", classText(report.systemClassification())},
                  {"error", report.errorCategory.value_or("none")}});
  // The peak class is read back from the merged map, so this has to stay below the comparison
  // merge or it would log "nil".
  if (!failed)
    audioLog().notice("[AUDIO_SIGNAL_FINAL] summary",
                      {{"session", session},
                       {"micClass", textOf(p, "mic_signal_class", "nil")},
                       {"peakComparison", textOf(p, "mic_peak_comparison_class_v1", "nil")},
                       {"warningShown", yesNo(input.noSignalWarningShown)},
                       {"warningEnabled", yesNo(input.noSignalWarningEnabled)}});
  // Covers each track in the report, not just those mapped to a microphone; the track index ties
  // slice lines to their track's line.
  for (const auto& track : report.tracks) {
    audioLog().info("[AUDIO_SIGNAL_TRACK]", {{"session", session},
                                             {"source", toString(track.source)},
                                             {"trackIndex", track.trackIndex},
                                             {"trackID", track.trackID},
                                             {"role", toString(track.role)},
                                             {"evidence", track.roleEvidence},
                                             {"channels", track.sourceChannels},
                                             {"sampleRate", track.sourceSampleRate},
                                             {"duration", track.durationSeconds},
                                             {"startGap", track.startGapSeconds},
                                             {"endGap", track.endGapSeconds},
                                             {"coverage", track.coverageRatio},
                                             {"class", trackClass(track)}});
    for (const auto& slice : track.slices) {
      const auto& s = slice.statistics;
      // Only a reader failure is logged as an error; other statuses stay at info level, with
      // "none" where the slice has no error category.
      audioLog().log(slice.status == AudioSignalSliceStatus::readerFailed ? LogLevel::error : LogLevel::info,
                     "[AUDIO_SIGNAL_SLICE]",
                     {{"session", session},
                      {"trackIndex", track.trackIndex},
                      {"role", toString(track.role)},
                      {"position", toString(slice.window.position)},
                      {"start", slice.window.startSeconds},
                      {"duration", slice.window.durationSeconds},
                      {"status", toString(slice.status)},
                      {"samples", s.sampleCount},
                      {"rmsDb", s.rmsDBFS.value_or(-999.0)},
                      {"peakDb", s.peakDBFS.value_or(-999.0)},
                      {"nearSilentRatio", s.nearSilentBucketRatio.value_or(-1.0)},
                      {"digitalZeroRatio", s.digitalZeroBucketRatio.value_or(-1.0)},
                      {"error", slice.errorCategory.value_or("none")}});
    }
  }

  // Calling an empty std::function throws, so the test lets a caller leave out one sink and still
  // use the others.
  if (sinks.captureAnalyticsEvent) sinks.captureAnalyticsEvent("recording_audio_signal_diagnosed", p);
  if (sinks.addBreadcrumb) sinks.addBreadcrumb("recording.audio_signal", "Finalized raw audio signal sampled", p);

  // Only a microphone recorded inside the movie and found by its tag can be blamed; a dropout wins.
  FinalAudioSignalReport result{p, std::nullopt};
  // With a sidecar, a silent track in the movie is not held against the microphone, so no silence
  // report is made.
  if (input.microphoneRequested && unified) {
    bool dropout = false, digitalZero = false;
    for (const auto& track : microphoneTracks) {
      // Tracks mapped on other evidence still count in the properties above but cannot trigger a
      // report.
      if (track.roleEvidence != "metadata") continue;
      const auto verdict = AudioSignalHealthAnalyzer::classify(track.slices);
      // Both flags are gathered over the tracks before one is chosen, so track order has no
      // effect: digital zero on the first track and a dropout on the second gives the dropout.
      dropout = dropout || verdict == AudioSignalClassification::signalDropoutObserved;
      digitalZero = digitalZero || verdict == AudioSignalClassification::allSampledDigitalZero;
    }
    if (dropout) result.silenceReport = "sampled_microphone_signal_dropout";
    else if (digitalZero) result.silenceReport = "sampled_microphone_digital_zero";
    if (result.silenceReport && sinks.captureRecordingAudioSilence) sinks.captureRecordingAudioSilence(*result.silenceReport, p);
  }
  return result;
}

}  // namespace qf

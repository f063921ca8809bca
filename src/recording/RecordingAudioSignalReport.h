#pragma once
// The final word on a finished recording's audio: the analysis of the movie's audio tracks, the
// recording's end-of-recording counters and the live microphone evidence become one telemetry
// event ("recording_audio_signal_diagnosed") with a breadcrumb, log lines for every analysed track
// and window, and a crash-reporter event when the microphone recorded inside the screen movie is
// found digitally silent or dropping out in the file. It only reports; nothing is changed.
//
//   auto report = AudioSignalHealthAnalyzer::analyzeScreenAsset(movie);    // off the main thread
//   reportFinalAudioSignal({report, diagnostics, microphoneRequested, shown, enabled}, sinks);
#include "capture/AudioAssetSignalAnalysis.h"
#include "model/RecordingDiagnostics.h"
#include "telemetry/TelemetryValue.h"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct FinalAudioSignalInput {
  const AudioSignalHealthReport& report;
  const RecordingDiagnostics& diagnostics;
  bool microphoneRequested = false;
  // Whether the no-microphone-signal warning was shown, and enabled, for this recording.
  bool noSignalWarningShown = false;
  bool noSignalWarningEnabled = false;
};

struct FinalAudioSignalSinks {
  std::function<void(std::string_view event, const TelemetryProperties&)> captureAnalyticsEvent;
  std::function<void(std::string_view category, std::string_view message, const TelemetryProperties&)> addBreadcrumb;
  std::function<void(std::string_view reason, const TelemetryProperties&)> captureRecordingAudioSilence;
};

struct FinalAudioSignalReport {
  TelemetryProperties properties;
  // "sampled_microphone_signal_dropout" or "sampled_microphone_digital_zero" when one was sent.
  std::optional<std::string> silenceReport;
};

FinalAudioSignalReport reportFinalAudioSignal(const FinalAudioSignalInput& input, const FinalAudioSignalSinks& sinks);

}  // namespace qf

#pragma once
// What one recording attempt of the screen capture engine knows about itself: its target, files
// and identity, the inputs it asked for, the stream outputs it added, its capture geometry and the
// results it hands back. The engine makes a new one from the start request at every start and
// replaces the old one whole, so nothing of an earlier attempt survives into the next:
//
//   attempt_ = RecordingAttemptState{.currentRecordingTargetInternal = request.target, ...};
//
// Threads. Written on the main thread. The sample path reads a few values (the capture geometry
// for the latched-rectangle report, the colour-tag choice, the microphone's own channel count):
// they are set before the stream exists, while sample admission is closed, and only the
// display-crop rebuild changes the geometry again, before any frame arrived. What the sample path
// shares with the main thread while recording (the stop and pause flags, the stream
// configuration's audio choices, the counts the watchdog reads) is atomic and stays in the engine
// beside this value.
#include "model/AppStateTarget.h"
#include "model/Geometry.h"
#include "model/RecordingAudioRoute.h"
#include "model/WindowInfo.h"
#include "model/ZoomRegion.h"
#include "platform/screen/ContentFilter.h"
#include "platform/screen/StreamConfiguration.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct RecordingAttemptState {
  // Target, files and identity.
  std::optional<AppStateTarget> currentRecordingTargetInternal;
  std::optional<std::string> recordingModeAtCaptureStart;  // the target's kind name
  std::optional<std::string> cursorRCATraceID;              // the request's base file name
  std::optional<std::string> currentRecordingSessionID;
  double cursorRCARecordingStartUptimeSec = 0;
  std::optional<std::filesystem::path> outputURL;
  std::optional<std::filesystem::path> videoOutputURLInternal;

  // Requested inputs. The diagnostic requests follow the includes unless the request says otherwise.
  bool captureIncludeSystemAudio = false;
  bool captureIncludeMicrophone = false;
  bool captureDiagnosticMicrophoneRequested = false;
  bool captureDiagnosticCameraRequested = false;
  RecordingAudioRoute captureRecordingAudioRoute = RecordingAudioRoute::unknown;
  bool captureMicrophoneWriterInputAccepted = false;
  std::optional<int> microphoneProfileSourceChannelCount;  // the microphone's own channels, when known

  // Stream and outputs; only added outputs are removed. The recorded configuration outlives the
  // stream's stop, which clears the active one before finalisation.
  std::optional<StreamConfiguration> activeStreamConfiguration;
  std::optional<StreamConfiguration> recordedStreamConfiguration;
  std::optional<ContentFilter> activeContentFilter;
  bool didAddScreenStreamOutput = false;
  bool didAddSystemAudioStreamOutput = false;
  bool didAddMicrophoneStreamOutput = false;

  // Capture geometry (global points, origin top-left of the root, y down).
  std::optional<Rect> sourceRect;
  Rect captureContentFrame;
  Rect captureDisplayFrame;
  std::vector<Rect> captureCandidateDisplayFrames;
  double captureBackingScale = 1.0;  // X displays have one pixel per point
  WindowCaptureKind currentWindowCaptureKind = WindowCaptureKind::single;
  std::optional<WindowCaptureKind> requestedWindowCaptureKind;
  std::optional<std::string> captureTargetApplicationID;
  Size telemetryRequestedSizeForCurrentCapture;
  Size telemetryResolvedSizeForCurrentCapture;
  std::optional<std::uint32_t> telemetryDisplayIDForCurrentCapture;
  bool telemetryWasClampedForCurrentCapture = false;
  bool telemetryScalesToFitForCurrentCapture = false;
  TelemetryProperties pointerCoordinateSpaceProperties;  // set before the stream starts

  // Colour: whether frames get the requested colour tags (off while the kill switch is on), and
  // the colour facts attached to telemetry and crash reports.
  bool captureColorTagsFramesAsRequested = true;
  TelemetryProperties captureColorContext;

  // Pause and resume.
  std::optional<double> lastAudioLivenessResumeUptimeSeconds;

  // Results handed back after the stop; kept until the next start.
  std::vector<ZoomRegion> generatedZoomRegions;
  std::optional<std::filesystem::path> cursorDataFileURL;
};

}  // namespace qf

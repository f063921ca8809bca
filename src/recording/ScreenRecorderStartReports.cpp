// The start's side steps: keeping the speaker notes out of the capture, the microphone route and
// selection reports, the capture's colour context, the capture geometry report, and the colour
// report of a finished recording.
#include "recording/ScreenRecorder.h"

#include "capture/ColorTelemetry.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderLogText.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderStartMicrophoneProfile.h"

#include <QGuiApplication>
#include <QScreen>

namespace qf {

using namespace screen_recorder;

namespace {

QRectF toQRect(const Rect& rect) { return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()); }
QSizeF toQSize(const Size& size) { return QSizeF(size.width, size.height); }

// Keeps the session property present in a report even when the attempt has no ID, with the text
// "unknown" in its place.
std::string sessionOrUnknown(const std::optional<std::string>& sessionID) { return sessionID.value_or("unknown"); }

// There is no default label, so a compiler can warn about an enumerator the switch lacks; i420,
// and a value outside the enumeration, end at "other".
std::string_view pixelFormatName(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra: return "bgra";
    case PixelFormat::nv12: return "420v";
    case PixelFormat::nv12FullRange: return "420f";
    case PixelFormat::i420: break;
  }
  return "other";
}

}  // namespace

void ScreenRecorder::setHighlightWindowIDs(std::vector<std::uint32_t> ids) {
  std::string list;
  for (std::uint32_t id : ids) list += (list.empty() ? "" : ",") + std::to_string(id);
  engineLog().debug("[AREA_CAPTURE_GEOM] highlightWindowIDs", {{"ids", "[" + list + "]"}});
  highlightWindowIDs_ = std::move(ids);
}

// Installs the hooks and builds a new geometry reporter around copies of them. The reporter does
// not look at startTelemetryHooks_ later, so changing that member alone would leave geometry
// reports going to the old hooks.
void ScreenRecorder::setStartTelemetryHooks(RecordingTelemetryHooks hooks) {
  startTelemetryHooks_ = std::move(hooks);
  CaptureGeometryReporter::Sinks sinks;
  sinks.captureAnalyticsEvent = startTelemetryHooks_.captureAnalyticsEvent;
  // The geometry sink takes only properties, so the lambda supplies the context name; it holds its
  // own copy of the hook and does not refer back to the recorder.
  sinks.setCaptureGeometryContext = [context = startTelemetryHooks_.setRecordingDiagnosticContext](
                                        const TelemetryProperties& properties) { context("capture_geometry", properties); };
  sinks.addBreadcrumb = startTelemetryHooks_.addRecordingDiagnosticBreadcrumb;
  captureGeometryReporter_ = CaptureGeometryReporter(std::move(sinks));
}

// An empty result means the start may go on; an outcome is the failure reported for
// `failureStage`.
std::optional<RecordingStartOutcome> ScreenRecorder::resolveOwnWindowExclusion(bool ownApplicationFound,
                                                                               const std::set<std::uint32_t>& notesWindowIDs,
                                                                               std::string_view failureStage) {
  // The user decides whether to record with the notes hidden; nobody to ask counts as a refusal.
  const bool confirmed = confirmRecordingWithoutNotes_ && confirmRecordingWithoutNotes_();
  // Logged before the choice takes effect, so both answers leave a line: a notice when the user
  // goes on, an error when the start is about to fail.
  engineLog().log(confirmed ? LogLevel::notice : LogLevel::error, "[CAPTURE_EXCLUSION] notes_exclusion_unresolved",
                  {{"own_application_found", yesNo(ownApplicationFound)},
                   {"notes_count", notesWindowIDs.size()},
                   {"confirmed", yesNo(confirmed)}});
  if (confirmed) return std::nullopt;
  return reportStartFailure(std::string(failureStage));
}

// Builds one property set and sends it three ways, as diagnostic context, breadcrumb and analytics
// event, so the three agree about the same start.
void ScreenRecorder::reportMicrophoneRouteDecision(const StartRequest& request) {
  // Linux records the microphone in the capture stream: the unified route is always there.
  constexpr bool unified = true;
  TelemetryProperties properties{
      {"attempt_number", currentRecordingAttemptNumber_},
      {"recording_session_id", sessionOrUnknown(attempt_.currentRecordingSessionID)},
      {"include_mic", request.includeMicrophone},
      {"include_sys_audio", request.includeSystemAudio},
      {"runtime_supports_unified_mic", unified},
      {"mic_device_id_present", request.microphoneDeviceID.has_value()},
      {"will_request_stream_microphone", request.includeMicrophone && unified},
      {"will_create_mic_writer_input", request.includeMicrophone && unified},
  };
  // The caller's extra properties are merged last and win on a shared key, so an extra
  // "include_mic" would replace the value set above.
  for (auto& [key, value] : telemetryPropertiesFromJson(request.extraTelemetryProperties))
    properties.insert_or_assign(key, std::move(value));
  // A start without a microphone sends nothing; the properties built so far are dropped.
  if (!request.includeMicrophone) return;
  startTelemetryHooks_.setRecordingDiagnosticContext("screen_recorder_mic_route", properties);
  startTelemetryHooks_.addRecordingDiagnosticBreadcrumb("recording.mic_route", "ScreenRecorder microphone runtime decision",
                                                        properties);
  startTelemetryHooks_.captureAnalyticsEvent("screen_recorder_mic_runtime_decision", properties);
}

// Compares the device in the active stream configuration with the one requested and with the
// system default. It reads attempt_.activeStreamConfiguration, so a call made before that is set
// reports nothing.
void ScreenRecorder::reportMicrophoneCaptureSelection(const StartRequest& request,
                                                      const std::optional<std::string>& defaultInputID) {
  if (!request.includeMicrophone || !attempt_.activeStreamConfiguration) return;
  const std::optional<std::string>& configured = attempt_.activeStreamConfiguration->microphoneCaptureDeviceID;
  // Both match properties need an ID on each side: with no requested device, or no known default,
  // the answer is false, even though two empty optionals would compare equal.
  startTelemetryHooks_.captureAnalyticsEvent(
      "mic_capture_selection_started",
      {{"recording_session_id", sessionOrUnknown(attempt_.currentRecordingSessionID)},
       {"mic_selection_schema_version", 1},
       {"mic_configured_id_present", configured.has_value()},
       {"mic_configured_matches_requested", request.microphoneDeviceID && configured == request.microphoneDeviceID},
       {"mic_configured_matches_system_default", configured && defaultInputID && *configured == *defaultInputID},
       {"mic_capture_enabled", attempt_.activeStreamConfiguration->captureMicrophone}});
}

// Describes a rejected audio input with the writer's state at the time of the call. `settings` is
// used for the microphone role only; another role sends the shared properties and no breadcrumb.
void ScreenRecorder::reportAudioWriterInputRejected(std::string_view role, const AudioSettings& settings) {
  // The session or its writer may be absent; the report is still sent, with status -1, error
  // domain "none" and code 0.
  const std::shared_ptr<MovieWriter> writer = writerSession_ ? writerSession_->writer() : nullptr;
  const std::optional<MediaError> error = writer ? writer->error() : std::nullopt;
  TelemetryProperties properties{
      {"attempt_number", currentRecordingAttemptNumber_},
      {"recording_session_id", sessionOrUnknown(attempt_.currentRecordingSessionID)},
      {"input_role", std::string(role)},
      {"writer_status", writer ? static_cast<int>(writer->status()) : -1},
      {"writer_error_present", error.has_value()},
      {"writer_error_domain", error ? error->domain : std::string("none")},
      {"writer_error_code", error ? error->code : 0},
  };
  if (role == "microphone") {
    properties.insert_or_assign("channels", settings.channelCount);
    properties.insert_or_assign("sample_rate", settings.sampleRate);
    properties.insert_or_assign("bitrate", settings.bitRate);
    startTelemetryHooks_.addRecordingDiagnosticBreadcrumb("recording.audio_writer", "Microphone writer input rejected",
                                                          properties);
  }
  startTelemetryHooks_.captureAnalyticsEvent("audio_writer_input_rejected", properties);
}

// Chooses the microphone track's encoding from the device's native format, then records the choice
// in the log and an analytics event. Without a device both format values are empty, which gives
// mono, 48000 Hz and 120000 bits per second.
AudioSettings ScreenRecorder::resolveMicrophoneWriterSettings(const std::optional<AudioDevice>& device) {
  const std::optional<AudioFormat> format = device ? std::optional(device->nativeFormat) : std::nullopt;
  const MicrophoneWriterProfile profile =
      resolveMicrophoneWriterProfile(format ? std::optional(format->sampleRate) : std::nullopt,
                                     format ? std::optional(format->channelCount) : std::nullopt,
                                     settings_.multichannelMicrophoneMonoKilled);
  // This keeps the source's channel count, not the profile's: a four-channel microphone folded to
  // mono is remembered as 4, and no device as empty.
  attempt_.microphoneProfileSourceChannelCount = format ? std::optional(format->channelCount) : std::nullopt;
  const std::string sourceFormat = format ? std::string(AudioFormat::formatId) : "nil";
  engineLog().info("[MIC_FORMAT] writer profile", {privateField("sourceDevice", device ? device->localizedName : "nil"),
                                                   {"sourceSampleRate", format ? format->sampleRate : 0.0},
                                                   {"sourceChannels", format ? format->channelCount : 0},
                                                   {"sourceFormat", sourceFormat},
                                                   {"outputSampleRate", profile.sampleRate},
                                                   {"outputChannels", profile.channels},
                                                   {"outputBitrate", profile.bitRate}});
  // mic_multichannel_downmix follows the source alone: it is true from three channels up, also
  // when the kill switch keeps two output channels.
  startTelemetryHooks_.captureAnalyticsEvent(
      "mic_audio_profile_resolved",
      {{"attempt_number", currentRecordingAttemptNumber_},
       {"recording_session_id", sessionOrUnknown(attempt_.currentRecordingSessionID)},
       {"source_sample_rate", format ? format->sampleRate : 0.0},
       {"source_channels", format ? format->channelCount : 0},
       {"source_format", sourceFormat},
       {"output_sample_rate", profile.sampleRate},
       {"output_channels", profile.channels},
       {"output_bitrate", profile.bitRate},
       {"mic_multichannel_downmix", format && format->channelCount >= 3}});
  return {.channelCount = profile.channels, .sampleRate = profile.sampleRate, .bitRate = profile.bitRate};
}

void ScreenRecorder::fillCaptureColorContext(const StreamConfiguration& configuration) {
  // The screen that shows the capture: the one whose frame holds the centre of what is captured,
  // else the primary one.
  const QScreen* screen = nullptr;
  // QGuiApplication's screens are asked for only when the running application is one. With a plain
  // QCoreApplication, or none, the cast gives null and the colour facts are taken for a null
  // screen.
  if (qobject_cast<QGuiApplication*>(QCoreApplication::instance())) {
    // The centre settles a capture that spans screens: with screens at x 0 to 1920 and from 1920
    // on, a frame from 1800 to 2200 has its centre at 2000 and belongs to the second.
    const QPointF centre = toQRect(attempt_.captureContentFrame).center();
    for (QScreen* candidate : QGuiApplication::screens())
      if (candidate->geometry().toRectF().contains(centre)) {
        screen = candidate;
        break;
      }
    if (!screen) screen = QGuiApplication::primaryScreen();
  }
  // This assignment replaces the whole context, so the two inserts must follow it or their keys
  // would be lost.
  attempt_.captureColorContext = displayColorTelemetryProperties(displayColorFacts(screen));
  attempt_.captureColorContext.insert_or_assign("capture_pixel_format", std::string(pixelFormatName(configuration.pixelFormat)));
  attempt_.captureColorContext.insert_or_assign("capture_color_tagging", attempt_.captureColorTagsFramesAsRequested
                                                                     ? "requested_srgb"
                                                                     : "kill_switch_sck_tags");
}

// Gathers the geometry facts of the current attempt for a report. Phase, stream size and window
// kind are parameters; the rest is read from recorder state, so that state must already describe
// this capture.
CaptureGeometryInput ScreenRecorder::captureGeometryInput(std::string phase, QSizeF streamSize,
                                                          WindowCaptureKind windowCaptureKind) const {
  CaptureGeometryInput input;
  input.phase = std::move(phase);
  input.attemptNumber = currentRecordingAttemptNumber_;
  input.recordingSessionID = attempt_.currentRecordingSessionID;
  input.targetKindName = attempt_.recordingModeAtCaptureStart.value_or("unknown");
  input.requestedSize = toQSize(attempt_.telemetryRequestedSizeForCurrentCapture);
  input.resolvedSize = toQSize(attempt_.telemetryResolvedSizeForCurrentCapture);
  input.streamSize = streamSize;
  input.captureContentFrame = toQRect(attempt_.captureContentFrame);
  // Without a source rectangle the field stays unset, which keeps it distinct from an empty
  // rectangle.
  if (attempt_.sourceRect) input.sourceRect = toQRect(*attempt_.sourceRect);
  input.visibleContentRectInCapture = frameGeometry_.visibleContentRectInCapture();
  input.backingScale = attempt_.captureBackingScale;
  input.windowCaptureKind = windowCaptureKind;
  input.displayID = attempt_.telemetryDisplayIDForCurrentCapture;
  input.wasClamped = attempt_.telemetryWasClampedForCurrentCapture;
  input.scalesToFit = attempt_.telemetryScalesToFitForCurrentCapture;
  input.pointerCoordinateSpace = attempt_.pointerCoordinateSpaceProperties;
  return input;
}

// Starts the frame geometry over for a new capture. The attempt's mode, window kind, frame, source
// rectangle and trace must be set first, since they are copied now and later changes to them do
// not reach it.
void ScreenRecorder::resetFrameGeometry() {
  // Main thread, before the stream exists: the video processing queue owns it from the first frame.
  attempt_.pointerCoordinateSpaceProperties = pointerCapture_->pointerCoordinateSpaceTelemetryProperties();
  ScreenRecorderFrameGeometry::Capture capture;
  capture.targetKindName = attempt_.recordingModeAtCaptureStart;
  capture.windowCaptureKind = attempt_.currentWindowCaptureKind;
  capture.captureContentFrame = toQRect(attempt_.captureContentFrame);
  if (attempt_.sourceRect) capture.sourceRect = toQRect(*attempt_.sourceRect);
  capture.traceID = attempt_.cursorRCATraceID;
  frameGeometry_.reset(std::move(capture));
}

// Writes the startup geometry to the log and sends it through the reporter. The log prints a
// missing source rectangle as a default one, whereas the report leaves it unset.
void ScreenRecorder::reportStartupCaptureGeometry(const StreamConfiguration& configuration) {
  cursorLog().info("[CURSOR_RCA][CAPTURE_GEOMETRY]", {{"trace", attempt_.cursorRCATraceID.value_or("none")},
                                                      {"captureFrame", rectText(toQRect(attempt_.captureContentFrame))},
                                                      {"sourceRect", rectText(toQRect(attempt_.sourceRect.value_or(Rect{})))},
                                                      {"backingScale", fixedDecimals(attempt_.captureBackingScale, 2)},
                                                      {"stream", "(" + std::to_string(configuration.width) + " x " +
                                                                     std::to_string(configuration.height) + ")"}});
  captureGeometryReporter_.report(
      captureGeometryInput("startup", QSizeF(configuration.width, configuration.height), attempt_.currentWindowCaptureKind));
}

// Merges in a fixed order in which later values win: the colour diagnostic, the capture context,
// then the recording's identity. The identity is taken from `health`, not from the recorder's
// current attempt members, so it is that of the recording being reported.
void ScreenRecorder::reportRecordingColor(const RecordingVideoLaneHealth& health) {
  TelemetryProperties properties = screenCaptureColorTelemetryProperties(captureColorDiagnostic_);
  for (const auto& [key, value] : attempt_.captureColorContext) properties.insert_or_assign(key, value);
  properties.insert_or_assign("recording_session_id", sessionOrUnknown(health.recordingSessionID));
  properties.insert_or_assign("attempt_number", health.attemptNumber);
  properties.insert_or_assign("recording_mode", health.recordingMode);
  startTelemetryHooks_.captureAnalyticsEvent("recording_color_resolved", properties);
}

void ScreenRecorder::startStreamStatusTimer() {
  // Stopping comes before the setting is checked, so a timer left from an earlier capture ends
  // even when this one logs nothing.
  streamStatusTimer_.stop();
  if (!settings_.verboseLogging) return;
  // The counters belong to the video processing queue: read after a drain. A capture that has
  // ended has no status; the timer ends with it.
  streamStatusTimer_.start(std::chrono::seconds(1),
                           drainedTimerHooks([](ScreenRecorder& self) { self.logStreamStatusAfterDrain(); }));
}

// Fills one status line's counters from a single copy of the sample state, so the numbers belong
// together. It reads state of the video processing queue and relies on the drain having been done.
void ScreenRecorder::logStreamStatusAfterDrain() const {
  const SampleState s = sampleState();
  StreamStatusCounters counters;
  counters.hasStream = stream_ != nullptr;
  if (writerSession_) counters.writerStatus = static_cast<int>(writerSession_->writer()->status());
  counters.isStopping = isStopping();
  counters.totalReceivedSampleBuffers = s.totalReceivedSampleBuffers;
  counters.receivedVideoSampleBuffers = s.receivedVideoSampleBuffers;
  counters.receivedAudioSampleBuffers = s.receivedAudioSampleBuffers;
  counters.receivedCompleteVideoFrames = s.receivedCompleteVideoFrames;
  counters.appendedCompleteFrameCount = s.appendedCompleteFrameCount;
  counters.appendedIdleFrameCount = s.appendedIdleFrameCount;
  counters.successfullyAppendedVideoFrameCount = s.successfullyAppendedVideoFrameCount;
  counters.droppedCompleteFramesDueToBackpressure = s.droppedCompleteFramesDueToBackpressure;
  counters.idleFrameCount = s.idleFrameCount;
  counters.repeatedIdleFrameCount = s.repeatedIdleFrameCount;
  counters.receivedIncompleteVideoFrames = s.receivedIncompleteVideoFrames;
  counters.writerNotReadyTransitions = s.writerNotReadyTransitions;
  counters.writerNotReadyTotalSeconds = s.writerNotReadyTotalTime;
  // A start time of zero or less counts as not yet known and is left out.
  if (attempt_.cursorRCARecordingStartUptimeSec > 0) counters.recordingStartUptimeSeconds = attempt_.cursorRCARecordingStartUptimeSec;
  logStreamStatus(counters);
}

}  // namespace qf

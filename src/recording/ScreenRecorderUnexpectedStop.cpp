/*
 * Sorts stream-stop callbacks into kinds, and reports at most one unrequested stop per telemetry
 * window. Raw recorder state becomes an observation, whose time stamps are already turned into
 * ages. The observation becomes a payload of coarse buckets, which goes to a local receipt and
 * then to the analytics and crash-report hooks. The class holds the state that spans callbacks:
 * the window with its stream ID, an observation saved at manual stop, the first teardown error and
 * the emitted flag. A window has to be opened for each recording, because opening is what clears
 * that flag. The free functions at the end turn the same stop into log lines.
 */
#include "recording/ScreenRecorderUnexpectedStop.h"

#include "platform/system/Clock.h"
#include "recording/ScreenRecorderLogText.h"
#include "telemetry/TelemetryBuckets.h"
#include "recording/RecordingTerminationMarkerStore.h"
#include "telemetry/TelemetryEnvironment.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace qf {
namespace {

// Seconds since `uptime`, at least 0, when it was stamped.
std::optional<double> ageSince(std::optional<double> uptime, double now) {
  // Zero means not stamped, and the negated comparison also turns away NaN. With now at 100, a
  // stamp of 97.5 gives 2.5, and a stamp of 101 gives 0 instead of a negative age.
  if (!uptime || !(*uptime > 0)) return std::nullopt;
  return std::max(0.0, now - *uptime);
}

// Real ages are at least 0, so -1 can mark a missing stamp in the log without being mistaken for
// one.
double millisecondsSince(std::optional<double> uptime, double now) {
  auto age = ageSince(uptime, now);
  return age ? *age * 1000 : -1;
}

// An absent or negative length is answered here, before the shared length buckets are consulted.
std::string_view durationBucket(std::optional<double> seconds) {
  if (!seconds || *seconds < 0) return "unknown";
  return recordingLengthBucket(*seconds);
}

// Keeps two cases apart that both lack an age: no callback came at all, or callbacks were counted
// but left no usable stamp.
std::string_view callbackAgeBucketFor(bool observed, std::optional<double> seconds) {
  if (!observed) return "never_received";
  if (!seconds) return "unknown";
  return eventRecencyBucket(seconds);  // the same steps once a callback was seen
}

// Lower bounds belong to the bucket they open: 4.9 seconds is "1_to_5s" and 5 seconds is
// "5_to_30s". A missing age means the event was not seen, hence "never_observed" rather than
// "unknown".
std::string_view recencyBucket(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "never_observed";
  if (*seconds < 1) return "lt_1s";
  if (*seconds < 5) return "1_to_5s";
  if (*seconds < 30) return "5_to_30s";
  if (*seconds < 120) return "30_to_120s";
  return "gte_120s";
}

// Here the upper bounds are inclusive, so 24 is "lte_24", 24.5 is already "25_to_30" and 60 is
// "31_to_60". The negated test sends NaN, zero and negative rates to "unknown".
std::string_view frameRateBucket(double framesPerSecond) {
  if (!(framesPerSecond >= 1)) return "unknown";
  if (framesPerSecond <= 24) return "lte_24";
  if (framesPerSecond <= 30) return "25_to_30";
  if (framesPerSecond <= 60) return "31_to_60";
  return "gt_60";
}

// Rounds each side to the nearest hundred: 1920 by 1080 becomes 19.2 and 10.8, then 19 and 11,
// giving "1900x1100". Dividing by 100.0 keeps the fraction that lround needs; integer division
// would turn 1080 into 1000.
std::string streamSizeBucket(const std::optional<std::pair<int, int>>& size) {
  if (!size || size->first <= 0 || size->second <= 0) return "unknown";
  auto round = [](int side) { return static_cast<long long>(std::lround(side / 100.0)) * 100; };
  return std::to_string(round(size->first)) + "x" + std::to_string(round(size->second));
}

// The payload carries this category in place of the raw domain, so an unfamiliar domain string
// stays out of the analytics properties and the crash-report tags.
std::string errorDomainCategory(std::string_view domain) {
  return domain == ScreenCaptureError::domain ? "screen_capture_kit" : "other";
}

}  // namespace

std::string_view toString(UnexpectedStreamStopLifecyclePhase phase) {
  return phase == UnexpectedStreamStopLifecyclePhase::activeCapture ? "active_capture" : "manual_stop_requested";
}

// The argument is ignored, so a second signal source would need a real mapping here before it
// could be told apart in reports.
std::string_view toString(UnexpectedStreamStopSignalSource) { return "stream_delegate"; }

std::string_view toString(UnexpectedStreamStopEvidenceInstant instant) {
  return instant == UnexpectedStreamStopEvidenceInstant::errorCallback ? "error_callback" : "manual_stop_entry";
}

std::string_view toString(UnexpectedStreamStopWriterHealth health) {
  switch (health) {
    case UnexpectedStreamStopWriterHealth::unknown: return "unknown";
    case UnexpectedStreamStopWriterHealth::writing: return "writing";
    case UnexpectedStreamStopWriterHealth::completed: return "completed";
    case UnexpectedStreamStopWriterHealth::failed: return "failed";
    case UnexpectedStreamStopWriterHealth::cancelled: return "cancelled";
  }
  // Reached when the value matches none of the enumerators above. Leaving out a default case lets
  // compilers that check switches point out a newly added enumerator.
  return "unknown";
}

// An absent status, 0 and numbers beyond 4 all give unknown, so a caller can pass the writer's
// status on without checking it first.
UnexpectedStreamStopWriterHealth writerHealthFromStatus(std::optional<int> writerStatus) {
  if (!writerStatus) return UnexpectedStreamStopWriterHealth::unknown;
  switch (*writerStatus) {
    case 1: return UnexpectedStreamStopWriterHealth::writing;
    case 2: return UnexpectedStreamStopWriterHealth::completed;
    case 3: return UnexpectedStreamStopWriterHealth::failed;
    case 4: return UnexpectedStreamStopWriterHealth::cancelled;
    default: return UnexpectedStreamStopWriterHealth::unknown;
  }
}

// Matching is exact and case-sensitive. Two spellings lead to display, and an unrecognized kind
// becomes unknown instead of failing.
UnexpectedStreamStopMode unexpectedStreamStopModeFromKindName(std::string_view kindName) {
  if (kindName == "display" || kindName == "fullDisplay") return UnexpectedStreamStopMode::display;
  if (kindName == "window") return UnexpectedStreamStopMode::window;
  if (kindName == "area") return UnexpectedStreamStopMode::area;
  return UnexpectedStreamStopMode::unknown;
}

// Freezes the recorder's state at `now`, which must be on the same clock as the uptime stamps in
// the input. Because ages are computed here, an observation saved at the start of a manual stop
// still describes that moment when it is sent later.
UnexpectedStreamStopObservation makeUnexpectedStreamStopObservation(const UnexpectedStreamStopObservationInput& input,
                                                                    const StreamStopError& error,
                                                                    UnexpectedStreamStopLifecyclePhase phase,
                                                                    UnexpectedStreamStopEvidenceInstant instant,
                                                                    double now) {
  UnexpectedStreamStopObservation o;
  o.recordingSessionID = input.recordingSessionID;
  o.attemptNumber = input.attemptNumber;
  o.mode = input.targetKindName ? unexpectedStreamStopModeFromKindName(*input.targetKindName)
                                : UnexpectedStreamStopMode::unknown;
  o.recordingRoute = input.recordingRoute;
  o.lifecyclePhase = phase;
  o.evidenceInstant = instant;
  o.errorDomain = error.domain;
  o.errorCode = error.code;
  o.durationSeconds = input.recordingSeconds;
  o.writerHealth = writerHealthFromStatus(input.writerStatus);
  o.cameraRequested = input.cameraRequested;
  o.systemAudioRequested = input.systemAudioRequested;
  o.microphoneRequested = input.microphoneRequested;
  o.streamCapturedSystemAudio = input.streamCapturedSystemAudio;
  o.streamCapturedMicrophone = input.streamCapturedMicrophone;
  // A size with a side below 1 is left unset, which streamSizeBucket later reports as "unknown".
  if (input.streamConfigurationSize && input.streamConfigurationSize->first >= 1 && input.streamConfigurationSize->second >= 1)
    o.streamSize = input.streamConfigurationSize;
  o.frameRate = input.configuredFrameRate;
  o.queueDepth = input.streamConfigurationQueueDepth;
  o.wasPaused = input.isPaused;
  o.appWasActive = input.appIsActive;
  o.appWasHidden = input.appIsHidden;
  // Whether callbacks were observed comes from the counter, not from the stamp. A count of 12 with
  // a stamp of 0 therefore gives observed without an age, and is reported as "unknown" rather than
  // "never_received". The two audio sources follow the same rule.
  o.screenCallbacksObserved = input.screenCallbackCount > 0;
  o.screenCallbackAgeSeconds = ageSince(input.screenLastCallbackUptimeSeconds, now);
  o.systemAudioCallbacksObserved = input.systemAudioCallbackCount > 0;
  o.systemAudioCallbackAgeSeconds = ageSince(input.systemAudioLastCallbackUptimeSeconds, now);
  o.microphoneCallbacksObserved = input.microphoneCallbackCount > 0;
  o.microphoneCallbackAgeSeconds = ageSince(input.microphoneLastCallbackUptimeSeconds, now);
  o.screenCallbackCount = input.screenCallbackCount;
  o.systemAudioCallbackCount = input.systemAudioCallbackCount;
  o.microphoneCallbackCount = input.microphoneCallbackCount;
  o.activeSpaceEventAgeSeconds = ageSince(input.lastActiveSpaceChangeUptimeSeconds, now);
  o.appActivationAgeSeconds = ageSince(input.lastApplicationDidBecomeActiveUptimeSeconds, now);
  o.windowReassertionAgeSeconds = ageSince(input.lastWindowReassertionUptimeSeconds, now);
  return o;
}

// Durations, sizes, rates, queue depth, counts and ages leave here as buckets, while the error
// code and the attempt number stay exact. The result depends on nothing but the arguments, so
// emitTelemetry can build it twice and get payloads that differ just in
// `local_snapshot_persisted`.
UnexpectedStreamStopTelemetryPayload makeUnexpectedStreamStopTelemetryPayload(const UnexpectedStreamStopObservation& o,
                                                                              bool localSnapshotPersisted) {
  UnexpectedStreamStopTelemetryPayload payload;
  payload.errorDomainCategory = errorDomainCategory(o.errorDomain);
  payload.errorCode = o.errorCode;
  const std::string mode(toString(o.mode));
  const std::string route(toString(o.recordingRoute));
  const std::string phase(toString(o.lifecyclePhase));
  const std::string writerHealth(toString(o.writerHealth));
  auto& p = payload.properties;
  p["stream_stop_schema_version"] = 2;
  p["incident_kind"] = "unexpected_scstream_stop";
  // A negative attempt number is sent as 0. The explicit template argument is needed because the
  // literal 0 is an int and std::max wants both sides of one type.
  p["attempt_number"] = std::max<std::int64_t>(0, o.attemptNumber);
  p["recording_mode"] = mode;
  p["recording_route"] = route;
  p["lifecycle_phase"] = phase;
  p["stream_stop_signal_source"] = toString(o.signalSource);
  p["evidence_instant"] = toString(o.evidenceInstant);
  // Derived from the phase, so recordErrorDuringTeardown makes this true simply by setting the
  // phase on its observation.
  p["stop_requested_before_callback"] = o.lifecyclePhase == UnexpectedStreamStopLifecyclePhase::manualStopRequested;
  p["error_domain_category"] = payload.errorDomainCategory;
  p["error_code"] = o.errorCode;
  p["recording_duration_bucket"] = durationBucket(o.durationSeconds);
  p["writer_health"] = writerHealth;
  p["camera_requested"] = o.cameraRequested;
  p["system_audio_requested"] = o.systemAudioRequested;
  p["microphone_requested"] = o.microphoneRequested;
  p["stream_captured_system_audio"] = o.streamCapturedSystemAudio;
  p["stream_captured_microphone"] = o.streamCapturedMicrophone;
  p["stream_size_bucket"] = streamSizeBucket(o.streamSize);
  p["frame_rate_bucket"] = frameRateBucket(o.frameRate);
  p["queue_depth_bucket"] = o.queueDepth ? std::string(countMagnitudeBucket(*o.queueDepth)) : std::string("unknown");
  p["was_paused"] = o.wasPaused;
  p["app_was_active"] = o.appWasActive;
  p["app_was_hidden"] = o.appWasHidden;
  p["stream_stop_screen_callback_age_bucket"] = callbackAgeBucketFor(o.screenCallbacksObserved, o.screenCallbackAgeSeconds);
  p["stream_stop_system_audio_callback_age_bucket"] =
      callbackAgeBucketFor(o.systemAudioCallbacksObserved, o.systemAudioCallbackAgeSeconds);
  p["stream_stop_microphone_callback_age_bucket"] =
      callbackAgeBucketFor(o.microphoneCallbacksObserved, o.microphoneCallbackAgeSeconds);
  p["stream_stop_screen_callback_count_bucket"] = countMagnitudeBucket(o.screenCallbackCount);
  p["stream_stop_system_audio_callback_count_bucket"] = countMagnitudeBucket(o.systemAudioCallbackCount);
  p["stream_stop_microphone_callback_count_bucket"] = countMagnitudeBucket(o.microphoneCallbackCount);
  p["active_space_event_recency_bucket"] = recencyBucket(o.activeSpaceEventAgeSeconds);
  p["app_activation_recency_bucket"] = recencyBucket(o.appActivationAgeSeconds);
  p["window_reassertion_recency_bucket"] = recencyBucket(o.windowReassertionAgeSeconds);
  p["local_snapshot_persisted"] = localSnapshotPersisted;
  // When lowercaseUuid yields nothing for the session ID, the key is left out of both the
  // properties and the tags instead of being sent empty.
  const auto session = lowercaseUuid(o.recordingSessionID);
  if (session) p["recording_session_id"] = *session;

  // The tags repeat a small part of the properties as text, which is why the error code is a
  // number above and a string here. Mode, route, phase and writer health come from the same local
  // strings, so the two sets agree.
  payload.crashReportTags = {{"stream_stop_kind", "unexpected_scstream_stop"},
                             {"recording_mode", mode},
                             {"recording_route", route},
                             {"lifecycle_phase", phase},
                             {"error_domain_category", payload.errorDomainCategory},
                             {"error_code", std::to_string(o.errorCode)},
                             {"writer_health", writerHealth}};
  if (session) payload.crashReportTags["recording_session_id"] = *session;
  return payload;
}

std::string_view toString(StreamStopClassification classification) {
  switch (classification) {
    case StreamStopClassification::inactiveStream: return "inactive_stream";
    case StreamStopClassification::systemUserStop: return "system_user_stop";
    case StreamStopClassification::expectedUserStop: return "expected_user_stop";
    case StreamStopClassification::duplicate: return "duplicate";
    case StreamStopClassification::unexpectedStop: return "unexpected_stop";
    case StreamStopClassification::errorDuringTeardown: return "error_during_teardown";
  }
  return "unknown";
}

// An empty receipt writer is replaced by the one that writes to the shared store. The environment
// decides about the test host unless the caller passes a value, which lets a test switch receipts
// on or off itself.
ScreenRecorderUnexpectedStop::ScreenRecorderUnexpectedStop(ScreenRecorderReportHooks hooks, IncidentReceiptWriter receiptWriter,
                                                           std::optional<bool> outsideTestHost)
    : hooks_(std::move(hooks)),
      receiptWriter_(receiptWriter ? std::move(receiptWriter) : IncidentReceiptWriter(writeIncidentReceiptToSharedStore)),
      outsideTestHost_(outsideTestHost.value_or(isOutsideTestHost(processEnvironment()))) {}

// Starts a recording's window with a clean slate. Without these resets an error, saved observation
// or emitted flag from the previous recording would carry over, and the flag would suppress the
// new recording's report.
void ScreenRecorderUnexpectedStop::openTelemetryWindow(std::uint64_t streamID) {
  telemetryStreamID_ = streamID;
  windowOpen_ = true;
  manualStopObservation_.reset();
  latchedError_.reset();
  didEmit_ = false;
}

// Points the window at another stream while keeping the emitted flag, the latched error and the
// saved observation, so the streams of one recording share a single report. It does not open a
// window: while none is open, classify ignores this ID.
void ScreenRecorderUnexpectedStop::moveTelemetryStream(std::uint64_t streamID) { telemetryStreamID_ = streamID; }

// After this a callback from the stream counts as inactive unless the caller still names it as
// current. The emitted flag is left alone, so once a report has gone out another stays blocked
// until the next window opens.
void ScreenRecorderUnexpectedStop::closeTelemetryWindow() {
  windowOpen_ = false;
  telemetryStreamID_.reset();
  manualStopObservation_.reset();
  latchedError_.reset();
}

// Has to run before the teardown error arrives to have an effect, since recordErrorDuringTeardown
// looks for it at that point. A later call replaces the earlier observation.
void ScreenRecorderUnexpectedStop::setManualStopObservation(UnexpectedStreamStopObservation observation) {
  manualStopObservation_ = std::move(observation);
}

// The order of the checks carries the meaning: foreign streams first, then user stops, then
// duplicates, then the split by teardown. Apart from logging it changes nothing, so the caller
// must act on the answer, and the duplicate check works only once emitTelemetry has run.
StreamStopClassification ScreenRecorderUnexpectedStop::classify(std::uint64_t stoppedStreamID, const StreamStopError& error,
                                                                std::optional<std::uint64_t> currentStreamID,
                                                                bool isStopping) const {
  const bool current = currentStreamID && *currentStreamID == stoppedStreamID;
  // Keeps a stream recognizable after the caller has let go of it. With no current stream and a
  // window open on stream 7, an error from 7 passes this gate and ends as errorDuringTeardown,
  // while one from stream 6 is inactive.
  const bool telemetryStream = windowOpen_ && telemetryStreamID_ == stoppedStreamID;
  if (!current && !telemetryStream) {
    screenRecorderLog().info("Stream stop: Ignoring stop callback from an inactive prior stream.");
    return StreamStopClassification::inactiveStream;
  }
  // Checked ahead of the emitted flag, so a user stop that follows a report is still classified as
  // a user stop and not as a duplicate.
  if (error.isUserStop()) {
    // A user stop counts as coming from the system when no stop is under way and the stream is
    // still the current one. Otherwise it is taken as the echo of a teardown already running.
    if (!isStopping && current) return StreamStopClassification::systemUserStop;
    screenRecorderLog().info("Stream stop: Expected user stop arrived during manual teardown.");
    return StreamStopClassification::expectedUserStop;
  }
  if (didEmit_) {
    screenRecorderLog().info("[SC_STREAM_TELEMETRY] duplicate unexpected stop callback suppressed.");
    return StreamStopClassification::duplicate;
  }
  // Both conditions matter: an error during a stop, or from a stream that is in the window but no
  // longer current, belongs to a teardown that already has an owner.
  if (!isStopping && current) return StreamStopClassification::unexpectedStop;
  return StreamStopClassification::errorDuringTeardown;
}

void ScreenRecorderUnexpectedStop::recordErrorDuringTeardown(
    const StreamStopError& error, const std::function<UnexpectedStreamStopObservation()>& makeObservation) {
  // The first error wins; later ones in the same window do not replace it. It is kept even when
  // emitTelemetry below declines to send.
  if (!latchedError_) latchedError_ = error;
  UnexpectedStreamStopObservation observation;
  // The saved observation is preferred because it shows the recorder as it was when the manual
  // stop began, before teardown changed writer state and callback ages. Only the error and the
  // phase are overwritten; the evidence instant stays as saved and so tells which moment the ages
  // refer to.
  if (manualStopObservation_) {
    observation = *manualStopObservation_;
    observation.errorDomain = error.domain;
    observation.errorCode = error.code;
    observation.lifecyclePhase = UnexpectedStreamStopLifecyclePhase::manualStopRequested;
  } else {
    // Called just when nothing was saved, so the cost of reading live state is avoided in the
    // other case.
    observation = makeObservation();
  }
  emitTelemetry(observation);
  screenRecorderLog().error("[SC_STREAM_TELEMETRY] unexpected callback captured during manual teardown; cleanup ownership unchanged.");
}

// Returns true for the one call that reports and false for later ones until a new window opens.
bool ScreenRecorderUnexpectedStop::emitTelemetry(const UnexpectedStreamStopObservation& observation) {
  if (didEmit_) return false;
  // Set before the receipt writer and the hooks run, so a call that re-enters from one of them
  // returns at once. A receipt that fails to write does not clear it.
  didEmit_ = true;
  // The receipt has to describe itself: if it can be read back, it was stored, so its own copy
  // says true. The payload is rebuilt afterwards with the real outcome for the hooks. If writing
  // fails, the receipt attempt carried true but the hooks get false.
  auto payload = makeUnexpectedStreamStopTelemetryPayload(observation, true);
  // In a test host the short circuit skips the writer altogether, leaving the store untouched and
  // `persisted` false.
  const bool persisted = outsideTestHost_ && receiptWriter_(payload.properties);
  payload = makeUnexpectedStreamStopTelemetryPayload(observation, persisted);

  // Reads the buckets back from the finished payload so that the log shows the same values as the
  // report. A missing key or a value that is not a string becomes "unknown".
  auto text = [&](std::string_view key) -> std::string {
    auto found = payload.properties.find(key);
    if (found == payload.properties.end() || !found->second.string()) return "unknown";
    return *found->second.string();
  };
  screenRecorderLog().error("[SC_STREAM_TELEMETRY] emitted=YES",
                      {{"schema", 2},
                       {"mode", std::string(toString(observation.mode))},
                       {"phase", std::string(toString(observation.lifecyclePhase))},
                       {"domainCategory", payload.errorDomainCategory},
                       {"code", payload.errorCode},
                       {"durationBucket", text("recording_duration_bucket")},
                       {"screenAge", text("stream_stop_screen_callback_age_bucket")},
                       {"systemAge", text("stream_stop_system_audio_callback_age_bucket")},
                       {"micAge", text("stream_stop_microphone_callback_age_bucket")},
                       {"writerHealth", std::string(toString(observation.writerHealth))},
                       {"localReceipt", logYesNo(persisted)}});
  // The hooks come after the receipt because the payload they are given must already state whether
  // it was stored.
  hooks_.captureAnalyticsEvent("recording_stream_stopped_unexpectedly", payload.properties);
  hooks_.captureUnexpectedStreamStop(payload);
  return true;
}

// Every kind other than a system user stop is marked as a stream interruption, so a newly added
// kind would land there too.
RecordingTerminationPhase markerPhaseFor(StreamStopClassification handledKind) {
  return handledKind == StreamStopClassification::systemUserStop ? RecordingTerminationPhase::finalizingSystemUserStop
                                                                 : RecordingTerminationPhase::finalizingStreamInterruption;
}

// A stop by the user is a normal ending, so finalization gets no error for it; other errors pass
// through unchanged.
std::optional<StreamStopError> finalizationError(const StreamStopError& error) {
  if (error.isUserStop()) return std::nullopt;
  return error;
}

int pointerPressStopReason(StreamStopClassification handledKind) {
  return handledKind == StreamStopClassification::systemUserStop ? 1 : 2;
}

// The default receipt writer picked by the constructor. Its result ends up as
// `local_snapshot_persisted` in the report.
bool writeIncidentReceiptToSharedStore(const TelemetryProperties& properties) {
  return RecordingTerminationMarkerStore::shared().writeIncidentReceipt(toJson(properties));
}

void logStreamDidStopEntry(const StreamStopError& error) {
  screenRecorderLog().error("!!!! STREAM STOP CALLBACK: the stream stopped with an error !!!!",
                      {{"Domain", error.domain}, {"Code", error.code}, {"Desc", error.description}});
}

// An unexpected stop is logged as an error and the other kinds as information, so the level alone
// separates the two.
void logStreamStopHandled(StreamStopClassification handledKind) {
  const bool unexpected = handledKind == StreamStopClassification::unexpectedStop;
  screenRecorderLog().log(unexpected ? LogLevel::error : LogLevel::info, "Stream stop (main thread): Stream stopped.",
                    {{"unexpected", logYesNo(unexpected)}, {"cleanupOwner", "delegate"}});
}

namespace {

// Tag and fields stay separate so that one builder serves both the logger, which takes them apart,
// and the plain-text form.
struct ContextLine {
  std::string tag;
  std::vector<LogField> fields;
};

// Builds three lines that share the trace value, which is what ties them together in a log. `now`
// must be on the clock of the context's uptime stamps, and -1 stands for a missing number
// throughout.
std::vector<ContextLine> contextLines(const StreamStopContext& c, const StreamStopError& error, double now) {
  const std::string trace = c.traceID.value_or("none");
  const double duration = c.recordingStartUptimeSeconds ? now - *c.recordingStartUptimeSeconds : -1;
  // Sample times are printed as they are, not as ages, and NaN or infinity becomes -1 like a
  // missing value.
  auto pts = [](std::optional<double> seconds) { return fixedDecimals(seconds && std::isfinite(*seconds) ? *seconds : -1, 3); };
  // With now at 100, a stamp of 97.5 is printed as 2500 milliseconds with one decimal.
  auto ms = [&](std::optional<double> uptime) { return fixedDecimals(millisecondsSince(uptime, now), 1); };

  std::vector<ContextLine> lines;
  lines.push_back({"[SC_STREAM_RCA][STOP_CONTEXT]",
                   {{"trace", trace},
                    privateField("target", c.targetDescription.value_or("nil")),
                    {"domain", error.domain},
                    {"code", error.code},
                    {"desc", error.description},
                    {"duration", fixedDecimals(duration, 3)},
                    {"writerStatus", c.writerStatus.value_or(-1)},
                    {"appended", c.successfullyAppendedVideoFrameCount},
                    {"recvVideo", c.receivedVideoSampleBuffers},
                    {"recvAudio", c.receivedAudioSampleBuffers},
                    {"paused", logYesNo(c.isPaused)},
                    {"captureFrame", rectText(c.captureContentFrame)},
                    {"visibleRect", c.visibleContentRectInCapture ? rectText(*c.visibleContentRectInCapture) : "nil"},
                    {"displayFrame", rectText(c.captureDisplayFrame)}}});
  lines.push_back({"[SC_STREAM_RCA][STOP_SAMPLE_CONTEXT]",
                   {{"trace", trace},
                    {"sinceAnyMs", ms(c.lastAnySampleReceiveUptimeSec)},
                    {"sinceScreenMs", ms(c.lastScreenSampleReceiveUptimeSec)},
                    {"sinceAudioMs", ms(c.lastAudioSampleReceiveUptimeSec)},
                    {"sinceMicMs", ms(c.lastMicrophoneSampleReceiveUptimeSec)},
                    {"lastScreenPTS", pts(c.lastScreenSamplePTSSeconds)},
                    {"lastAudioPTS", pts(c.lastAudioSamplePTSSeconds)},
                    {"lastMicPTS", pts(c.lastMicrophoneSamplePTSSeconds)},
                    {"writerNotReadyTransitions", c.writerNotReadyTransitions},
                    {"writerNotReadyTotalMs", fixedDecimals(c.writerNotReadyTotalSeconds * 1000, 1)}}});
  // A named local because `ui` may refer to it until the last line has been built. It supplies
  // default text and flags when there is no interface state.
  const StreamStopContext::Interface none{};
  const auto& ui = c.interface ? *c.interface : none;
  const bool gone = !c.interface;
  // Without interface state the default counts would look like genuine zeros, so they are printed
  // as -1 instead. A highlight count of 0 therefore means that the interface was there and showed
  // none.
  auto count = [&](std::int64_t value) { return gone ? std::int64_t(-1) : value; };
  lines.push_back({"[SC_STREAM_RCA][STOP_UI_CONTEXT]",
                   {{"trace", trace},
                    {"appState", ui.appState},
                    {"appActive", logYesNo(ui.appActive)},
                    {"appHidden", logYesNo(ui.appHidden)},
                    {"controlBar", ui.controlBar},
                    {"recordingControl", ui.recordingControl},
                    {"highlightCount", count(ui.highlightCount)},
                    {"previewOverlays", count(ui.previewOverlays)},
                    {"overlayMode", ui.showingPreviewOverlays ? "ON" : "OFF"},
                    {"activeSpaceCount", count(ui.activeSpaceCount)},
                    {"lastActiveSpaceMs", ms(ui.lastActiveSpaceChangeUptimeSec)},
                    {"appActiveCount", count(ui.appActiveCount)},
                    {"lastAppActiveMs", ms(ui.lastAppActiveUptimeSec)},
                    {"reassertCount", count(ui.reassertCount)},
                    {"lastReassertMs", ms(ui.lastReassertUptimeSec)},
                    {"lastReassertReason", ui.lastReassertReason.value_or("none")}}});
  return lines;
}

}  // namespace

// Takes the time as an argument, so the same context gives the same text, whereas
// logStreamStopContext reads the clock itself.
std::vector<std::string> streamStopContextLines(const StreamStopContext& context, const StreamStopError& error,
                                                double nowUptimeSeconds) {
  std::vector<std::string> result;
  for (const auto& line : contextLines(context, error, nowUptimeSeconds)) result.push_back(formatLogLine(line.tag, line.fields));
  return result;
}

// Ages are measured against hostTimeSeconds, so the context's uptime stamps have to come from that
// clock. The clock is read once, before the loop, and the three lines therefore agree on the
// moment.
void logStreamStopContext(const StreamStopContext& context, const StreamStopError& error) {
  for (const auto& line : contextLines(context, error, hostTimeSeconds())) screenRecorderLog().log(LogLevel::error, line.tag, line.fields);
}

}  // namespace qf

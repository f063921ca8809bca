/*
 * Turns observations about a recording's microphone callbacks, recovery attempts and late recovery
 * results into bucketed telemetry, and hands it to an analytics sink and a crash-report sink. For
 * a stall, data runs from the health snapshot to an observation, then to a payload of properties
 * and tags; the other three reports start from an observation the caller fills in. Each report
 * function builds the payload first, because the claim needs its normalised session identifier,
 * then claims the key and sends only if the claim succeeds. The claimed keys and the two sinks are
 * the mutable state of a reporter, both guarded by its one mutex. Tags are largely copied from
 * finished properties, so properties have to be filled first.
 */
#include "recording/RecordingAudioTelemetry.h"

#include "capture/AudioLog.h"
#include "platform/system/Uuid.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/TelemetryBuckets.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

using Summary = MicrophoneRecoverySummary;

// Parses and reprints the identifier so that upper-case and lower-case spellings of one UUID give
// the same claim key. Text that is not a UUID counts as no session: the payload then omits the
// identifier and claim falls back to the recording scope.
std::optional<std::string> normalizedSessionID(const std::optional<std::string>& id) {
  if (!id) return std::nullopt;
  const auto uuid = Uuid::fromString(*id);
  if (!uuid) return std::nullopt;
  return uuid->toLowerString();
}

// Zero and negative counts share "0", and everything from 3 up shares "3_plus", so a count of 7 is
// reported as "3_plus".
std::string_view smallCountBucket(std::int64_t count) {
  if (count <= 0) return "0";
  if (count == 1) return "1";
  if (count == 2) return "2";
  return "3_plus";
}

// A plain bool converts to a filled optional, so "unknown" can come only from callers that pass a
// real optional.
std::string_view flagText(std::optional<bool> flag) {
  if (!flag) return "unknown";
  return *flag ? "true" : "false";
}

// The returned texts are reported values, so they are independent of the enumerator names and
// renaming an enumerator does not change the telemetry.
std::string routeText(RecordingAudioRoute route) {
  switch (route) {
    case RecordingAudioRoute::screenStream: return "sck4_unified_runtime";
    case RecordingAudioRoute::screenStreamWithFallbackSidecar: return "screen_capture_kit_with_fallback_sidecar";
    case RecordingAudioRoute::fallbackMicrophoneSidecar: return "runtime_fallback_multisession";
    case RecordingAudioRoute::noMicrophone: return "no_microphone";
    case RecordingAudioRoute::unknown: return "unknown";
  }
  // Reached only when the value matches none of the enumerators listed above. With no default
  // case, a compiler that checks enum switches can still point out a newly added route.
  return "unknown";
}

// Full-display recordings are reported as "display" whatever toString gives for them; the other
// modes use toString unchanged.
std::string modeText(RecordingAudioHealthSnapshot::RecordingMode mode) {
  return mode == RecordingAudioHealthSnapshot::RecordingMode::fullDisplay ? "display" : std::string(toString(mode));
}

// Writes an error's category and code independently, so either may appear without the other. An
// absent value leaves its key out altogether instead of writing "unknown". Tags are optional twice
// over: the map may be null, and an empty tag key skips that tag. The code stays a number in the
// properties but becomes text in the tags.
template <TextEnum E>
void putCategoryAndCode(TelemetryProperties& properties, TelemetryTags* tags, const std::string& categoryKey,
                        const std::string& codeKey, const std::optional<E>& category, std::optional<std::int64_t> code,
                        const std::string& tagCategoryKey = {}, const std::string& tagCodeKey = {}) {
  if (category) {
    properties[categoryKey] = std::string(toString(*category));
    if (tags && !tagCategoryKey.empty()) (*tags)[tagCategoryKey] = std::string(toString(*category));
  }
  if (code) {
    properties[codeKey] = *code;
    if (tags && !tagCodeKey.empty()) (*tags)[tagCodeKey] = std::to_string(*code);
  }
}

// Reads a property back as text for tags and log lines, so these show the same label as the
// property. A missing key or a value that is not a string gives "unknown", and the lookup does not
// add the key to the map.
std::string propertyText(const TelemetryProperties& properties, const std::string& key) {
  const auto found = properties.find(key);
  if (found == properties.end() || !found->second.string()) return "unknown";
  return *found->second.string();
}

}  // namespace

// Sorts each listed device event into exactly one counter, by media class first and kind second,
// then adds the events that were counted but not listed.
RecordingAudioTypedDeviceEventCounts RecordingAudioTypedDeviceEventCounts::make(const RecordingAudioHealthSnapshot& snapshot) {
  using Media = AudioDeviceEventSummary::MediaClass;
  using Kind = AudioDeviceEventSummary::Kind;
  RecordingAudioTypedDeviceEventCounts c;
  for (const auto& event : snapshot.deviceEvents) {
    // An event without a known media class is unclassified even when its kind is known, and the
    // continue keeps it from being counted a second time below.
    if (event.mediaClass == Media::unknown) {
      ++c.unclassified;
      continue;
    }
    // Any known class other than video counts as microphone. A video event counts as microphone
    // only when it is marked as matching the selected microphone; a missing mark is taken as no
    // match.
    const bool microphone = event.mediaClass != Media::video || event.selectedMicrophoneMatch.value_or(false);
    // The slot is a reference to the chosen counter, so the single increment below updates the
    // struct itself. A kind that is neither connected nor disconnected lands in the matching
    // kind-unknown counter.
    std::int64_t& slot = event.kind == Kind::connected
                             ? (microphone ? c.microphoneConnected : c.nonMicrophoneConnected)
                         : event.kind == Kind::disconnected ? (microphone ? c.microphoneDisconnected : c.nonMicrophoneDisconnected)
                                                            : (microphone ? c.microphoneKindUnknown : c.nonMicrophoneKindUnknown);
    ++slot;
  }
  // The snapshot's total may exceed its event list. With a total of 10 and 7 listed events, 3 are
  // added as unclassified; a total below the list size adds nothing. The size is cast to a signed
  // type because an unsigned subtraction would wrap to a huge number instead of going negative.
  c.unclassified += std::max<std::int64_t>(
      0, snapshot.totalDeviceEventCount - static_cast<std::int64_t>(snapshot.deviceEvents.size()));
  return c;
}

// The counters are public and can be set to anything, so each is clamped on its own. With -1
// connected and 2 disconnected the result is 2, as a negative counter cannot cancel a real one.
std::int64_t RecordingAudioTypedDeviceEventCounts::microphoneCount() const {
  return std::max<std::int64_t>(0, microphoneConnected) + std::max<std::int64_t>(0, microphoneDisconnected) +
         std::max<std::int64_t>(0, microphoneKindUnknown);
}

std::int64_t RecordingAudioTypedDeviceEventCounts::totalCount() const {
  return microphoneCount() + std::max<std::int64_t>(0, nonMicrophoneConnected) +
         std::max<std::int64_t>(0, nonMicrophoneDisconnected) + std::max<std::int64_t>(0, nonMicrophoneKindUnknown) +
         std::max<std::int64_t>(0, unclassified);
}

// Reduces the counters to one label, with microphone events taking precedence. Two microphone
// events and one unclassified event give "microphone_and_other", so "other" there covers
// unclassified events as well as those of other devices.
std::string_view RecordingAudioTypedDeviceEventCounts::presence() const {
  if (totalCount() < 1) return "none";
  const std::int64_t mic = microphoneCount();
  const std::int64_t other = std::max<std::int64_t>(0, nonMicrophoneConnected) +
                             std::max<std::int64_t>(0, nonMicrophoneDisconnected) +
                             std::max<std::int64_t>(0, nonMicrophoneKindUnknown);
  const std::int64_t loose = std::max<std::int64_t>(0, unclassified);
  if (mic >= 1) return other == 0 && loose == 0 ? "microphone_only" : "microphone_and_other";
  if (other >= 1) return loose == 0 ? "non_microphone_only" : "non_microphone_and_unclassified";
  // The total is at least 1 here while the microphone and other counts are both 0, so the
  // remainder has to be unclassified.
  return "unclassified_only";
}

// Flattens the snapshot into the fields the stall payload needs. The two optional texts come from
// the caller, who may know the live state better than the snapshot does.
MicrophoneCallbackStallObservation MicrophoneCallbackStallObservation::make(const RecordingAudioHealthSnapshot& snapshot,
                                                                            std::optional<std::string> writerHealth,
                                                                            std::optional<std::string> globalStreamHealth) {
  MicrophoneCallbackStallObservation o;
  o.recordingSessionID = snapshot.recordingSessionID;
  o.route = routeText(snapshot.recordingRoute);
  o.mode = modeText(snapshot.recordingMode);
  o.cameraRequested = snapshot.cameraRequested;
  o.systemAudioRequested = snapshot.systemAudio.requested;
  o.microphoneRequested = snapshot.microphone.requested;
  // Whether callbacks ever arrived is kept apart from their age, so that the age bucket can tell
  // "never_received" from an age that is merely missing.
  o.microphoneCallbacksObserved = snapshot.microphone.callbacks.receivedCount > 0;
  o.microphoneCallbackAgeSeconds = snapshot.microphone.callbacks.ageAtSnapshotSeconds;
  o.screenCallbacksObserved = snapshot.screenCallbacks.receivedCount > 0;
  o.screenCallbackAgeSeconds = snapshot.screenCallbacks.ageAtSnapshotSeconds;
  o.systemAudioCallbacksObserved = snapshot.systemAudio.callbacks.receivedCount > 0;
  o.systemAudioCallbackAgeSeconds = snapshot.systemAudio.callbacks.ageAtSnapshotSeconds;
  o.deviceEvents = RecordingAudioTypedDeviceEventCounts::make(snapshot);
  // The caller's text wins when given. The snapshot alone can only yield "completed" or "unknown",
  // so states such as "writing" or "failed" have to be passed in; the stream health below follows
  // the same pattern.
  o.writerHealth = writerHealth.value_or(snapshot.writerCompleted ? "completed" : "unknown");
  o.globalStreamHealth = globalStreamHealth.value_or(snapshot.globalStreamStoppedUnexpectedly ? "stopped_with_error" : "unknown");
  o.microphoneReceivedBufferCount = snapshot.microphone.receivedBufferCount;
  o.microphoneAppendedBufferCount = snapshot.microphone.appendedBufferCount;
  o.microphoneAppendFailureCount = snapshot.microphone.appendFailureCount;
  // Without a monitor the three monitor counts stay 0 and the flag stays false. The flag is what
  // lets the decode coverage tell a missing monitor from one that saw no buffers.
  if (const auto& monitor = snapshot.microphone.liveSignalMonitor) {
    o.monitorSummaryAvailable = true;
    o.monitorReceivedBufferCount = monitor->receivedBufferCount;
    o.monitorDecodedBufferCount = monitor->decodedBufferCount;
    o.monitorUndecodableBufferCount = monitor->undecodableBufferCount;
  }
  // The snapshot's guard summary never carries appended infill seconds, so this stays unknown.
  o.continuityInfillSeconds = std::nullopt;
  return o;
}

// Tests the observed flag first, so an age given for a stream without callbacks is ignored. Lower
// bounds are inclusive: 1.9 gives "lt_2s" and 2.0 gives "2_to_5s".
std::string_view recordingAudioCallbackAgeBucket(bool observed, std::optional<double> seconds) {
  if (!observed) return "never_received";
  // The finite check matters because every comparison with NaN is false; without it a NaN would
  // fall through to "gte_300s".
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "unknown";
  if (*seconds < 2.0) return "lt_2s";
  if (*seconds < 5.0) return "2_to_5s";
  if (*seconds < 15.0) return "5_to_15s";
  if (*seconds < 60.0) return "15_to_60s";
  if (*seconds < 300.0) return "60_to_300s";
  return "gte_300s";
}

// Exactly zero has its own label, "none", distinct from "unknown" for a missing, negative or
// non-finite value. So 0.4 gives "lt_1s" and 30.0 gives "30_to_120s".
std::string_view recordingAudioSecondsBucket(std::optional<double> seconds) {
  if (!seconds || !std::isfinite(*seconds) || *seconds < 0) return "unknown";
  if (*seconds == 0) return "none";
  if (*seconds < 1.0) return "lt_1s";
  if (*seconds < 5.0) return "1_to_5s";
  if (*seconds < 30.0) return "5_to_30s";
  if (*seconds < 120.0) return "30_to_120s";
  return "gte_120s";
}

// Judges how much of the received audio the monitor could decode, and reports counts that
// contradict each other as "inconsistent" instead of guessing. With 10 received, 10 decoded is
// "complete", 8 decoded is "partial", and 0 decoded with 3 undecodable is "unavailable".
std::string_view recordingAudioDecodeCoverage(const MicrophoneCallbackStallObservation& o) {
  if (!o.monitorSummaryAvailable) return "not_available";
  const std::int64_t d = std::max<std::int64_t>(0, o.monitorDecodedBufferCount);
  const std::int64_t u = std::max<std::int64_t>(0, o.monitorUndecodableBufferCount);
  const std::int64_t r = o.monitorReceivedBufferCount;
  // With nothing received, any decoded or undecodable buffer is a contradiction.
  if (r <= 0) return d == 0 && u == 0 ? "no_buffers_observed" : "inconsistent";
  // Decoded and undecodable buffers are both part of the received ones, so 8 and 4 out of 10
  // cannot be right.
  if (d + u > r) return "inconsistent";
  // The sum is known not to exceed the received count here, so "complete" means that the two are
  // equal. Buffers not yet accounted for make it "partial" even when none was undecodable.
  if (d > 0) return d >= r && u == 0 ? "complete" : "partial";
  if (u > 0) return "unavailable";
  // Buffers were received, but none was counted as decoded or undecodable.
  return "inconsistent";
}

// Builds the stall payload. Ages, counts and durations go out as bucket labels and not as raw
// numbers, while route, mode and the two health texts are copied as they stand.
RecordingAudioTelemetryPayload RecordingAudioTelemetryPayload::make(const MicrophoneCallbackStallObservation& o) {
  RecordingAudioTelemetryPayload p;
  p.recordingSessionID = normalizedSessionID(o.recordingSessionID);
  auto& q = p.properties;
  const auto& events = o.deviceEvents;
  q["audio_stall_schema_version"] = 1;
  q["stall_kind"] = "microphone_callback_liveness";
  q["recording_route"] = o.route;
  q["recording_mode"] = o.mode;
  q["camera_requested"] = o.cameraRequested;
  q["system_audio_requested"] = o.systemAudioRequested;
  q["microphone_requested"] = o.microphoneRequested;
  q["mic_callback_age_bucket"] = recordingAudioCallbackAgeBucket(o.microphoneCallbacksObserved, o.microphoneCallbackAgeSeconds);
  q["screen_callback_age_bucket"] = recordingAudioCallbackAgeBucket(o.screenCallbacksObserved, o.screenCallbackAgeSeconds);
  q["system_callback_age_bucket"] =
      recordingAudioCallbackAgeBucket(o.systemAudioCallbacksObserved, o.systemAudioCallbackAgeSeconds);
  q["typed_device_event_presence"] = events.presence();
  q["typed_device_event_count_bucket"] = smallCountBucket(events.totalCount());
  q["microphone_device_event_present"] = events.microphoneCount() >= 1;
  q["microphone_device_connected_present"] = events.microphoneConnected >= 1;
  q["microphone_device_disconnected_present"] = events.microphoneDisconnected >= 1;
  q["microphone_device_event_count_bucket"] = smallCountBucket(events.microphoneCount());
  q["unclassified_device_event_present"] = events.unclassified > 0;
  q["writer_health"] = o.writerHealth;
  q["global_stream_health"] = o.globalStreamHealth;
  q["mic_received_buffer_count_bucket"] = countMagnitudeBucket(o.microphoneReceivedBufferCount);
  q["mic_appended_buffer_count_bucket"] = countMagnitudeBucket(o.microphoneAppendedBufferCount);
  q["mic_append_failure_present"] = o.microphoneAppendFailureCount >= 1;
  q["mic_append_failure_count_bucket"] = countMagnitudeBucket(o.microphoneAppendFailureCount);
  // Read this together with the undecodable bucket below: a missing monitor also leaves that count
  // at 0, and only the coverage label shows the difference.
  q["monitor_decode_coverage"] = recordingAudioDecodeCoverage(o);
  q["monitor_undecodable_count_bucket"] = countMagnitudeBucket(o.monitorUndecodableBufferCount);
  q["continuity_infill_bucket"] = recordingAudioSecondsBucket(o.continuityInfillSeconds);
  // The key is left out when there is no valid session; the scope that claim uses in its place is
  // not part of the payload.
  if (p.recordingSessionID) q["recording_session_id"] = *p.recordingSessionID;
  auto& t = p.crashReportTags;
  t["audio_stall_kind"] = "microphone_callback_liveness";
  // These three are stored as bools in the properties, and propertyText would turn a non-string
  // into "unknown", so the tags are made from the observation directly.
  t["camera_requested"] = flagText(o.cameraRequested);
  t["system_audio_requested"] = flagText(o.systemAudioRequested);
  t["microphone_requested"] = flagText(o.microphoneRequested);
  // Copies labels under the same key from properties to tags. Each key listed here must have been
  // set above as a string; a misspelt or removed one would not fail but would be sent as
  // "unknown".
  for (const char* key : {"recording_route", "recording_mode", "mic_callback_age_bucket", "screen_callback_age_bucket",
                          "system_callback_age_bucket", "typed_device_event_presence", "typed_device_event_count_bucket",
                          "writer_health", "global_stream_health", "monitor_decode_coverage"})
    t[key] = propertyText(q, key);
  return p;
}

// Builds the recovery payload. Results the summary leaves unset are sent as "unknown", whereas
// error categories and codes that are unset are left out.
RecordingAudioTelemetryPayload RecordingAudioTelemetryPayload::make(const MicrophoneCallbackRecoveryObservation& o) {
  RecordingAudioTelemetryPayload p;
  p.recordingSessionID = normalizedSessionID(o.recordingSessionID);
  const Summary& s = o.summary;
  auto& q = p.properties;
  q["microphone_recovery_schema_version"] = 1;
  q["recovery_strategy"] = std::string(toString(s.strategy));
  q["recovery_outcome"] = std::string(toString(s.outcome));
  // No failure stage is a definite answer, hence "none" and not "unknown".
  q["recovery_failure_stage"] = s.failureStage ? std::string(toString(*s.failureStage)) : std::string("none");
  q["disable_configuration_result"] = flagText(s.disableConfigurationSucceeded);
  q["enable_configuration_result"] = flagText(s.enableConfigurationSucceeded);
  q["callback_resume_latency_bucket"] = recordingAudioSecondsBucket(s.callbackResumeLatencySeconds);
  q["screen_callbacks_continued"] = flagText(s.screenCallbacksContinuedDuringAttempt);
  q["system_audio_callbacks_continued"] = flagText(s.systemAudioCallbacksContinuedDuringAttempt);
  q["attempt_number_bucket"] = s.attemptNumber == 1 ? "1" : "2_plus";
  q["local_snapshot_persisted"] = flagText(o.localSnapshotPersisted);
  if (p.recordingSessionID) q["recording_session_id"] = *p.recordingSessionID;
  auto& t = p.crashReportTags;
  // These tags carry a longer name than the property they copy, so both names have to be kept in
  // step by hand.
  t["microphone_recovery_strategy"] = propertyText(q, "recovery_strategy");
  t["microphone_recovery_outcome"] = propertyText(q, "recovery_outcome");
  t["microphone_recovery_failure_stage"] = propertyText(q, "recovery_failure_stage");
  t["microphone_recovery_latency_bucket"] = propertyText(q, "callback_resume_latency_bucket");
  // Disabling and enabling are separate steps with separate keys, so one report can carry an error
  // from each.
  putCategoryAndCode(q, &t, "disable_configuration_error_domain_category", "disable_configuration_error_code",
                     s.disableConfigurationErrorDomainCategory, s.disableConfigurationErrorCode,
                     "microphone_recovery_disable_error_domain", "microphone_recovery_disable_error_code");
  putCategoryAndCode(q, &t, "enable_configuration_error_domain_category", "enable_configuration_error_code",
                     s.enableConfigurationErrorDomainCategory, s.enableConfigurationErrorCode,
                     "microphone_recovery_enable_error_domain", "microphone_recovery_enable_error_code");
  return p;
}

// Builds the payload for a cleanup result that arrives late. It has its own schema version, so its
// properties can change without touching the recovery event.
RecordingAudioTelemetryPayload RecordingAudioTelemetryPayload::make(const MicrophoneRecoveryLateCleanupObservation& o) {
  RecordingAudioTelemetryPayload p;
  p.recordingSessionID = normalizedSessionID(o.recordingSessionID);
  p.properties["microphone_recovery_late_cleanup_schema_version"] = 1;
  p.properties["late_cleanup_outcome"] = std::string(toString(o.outcome));
  p.properties["local_snapshot_persisted"] = o.localSnapshotPersisted;
  if (p.recordingSessionID) p.properties["recording_session_id"] = *p.recordingSessionID;
  p.crashReportTags["microphone_recovery_late_cleanup_outcome"] = std::string(toString(o.outcome));
  // The property keys are generic because the event name already gives the context; the tag keys
  // spell out the context themselves. The late-update payload below does the same.
  putCategoryAndCode(p.properties, &p.crashReportTags, "error_domain_category", "error_code", o.errorDomainCategory,
                     o.errorCode, "microphone_recovery_late_cleanup_error_domain", "microphone_recovery_late_cleanup_error_code");
  return p;
}

// Like the late-cleanup payload, but with a stage next to the outcome, each sent both as property
// and as tag.
RecordingAudioTelemetryPayload RecordingAudioTelemetryPayload::make(const MicrophoneRecoveryLatePhysicalUpdateObservation& o) {
  RecordingAudioTelemetryPayload p;
  p.recordingSessionID = normalizedSessionID(o.recordingSessionID);
  p.properties["microphone_recovery_late_update_schema_version"] = 1;
  p.properties["late_update_stage"] = std::string(toString(o.stage));
  p.properties["late_update_outcome"] = std::string(toString(o.outcome));
  p.properties["local_snapshot_persisted"] = o.localSnapshotPersisted;
  if (p.recordingSessionID) p.properties["recording_session_id"] = *p.recordingSessionID;
  p.crashReportTags["microphone_recovery_late_update_stage"] = std::string(toString(o.stage));
  p.crashReportTags["microphone_recovery_late_update_outcome"] = std::string(toString(o.outcome));
  putCategoryAndCode(p.properties, &p.crashReportTags, "error_domain_category", "error_code", o.errorDomainCategory,
                     o.errorCode, "microphone_recovery_late_update_error_domain", "microphone_recovery_late_update_error_code");
  return p;
}

// Either sink may be an empty function; send then skips it.
RecordingAudioReporter::RecordingAudioReporter(std::string eventName, Capture analyticsCapture, Capture crashReportCapture)
    : eventName_(std::move(eventName)),
      analyticsCapture_(std::move(analyticsCapture)),
      crashReportCapture_(std::move(crashReportCapture)) {}

// Both sinks are replaced under one lock, so send picks up either the old pair or the new pair and
// never a mixture.
void RecordingAudioReporter::setCaptures(Capture analyticsCapture, Capture crashReportCapture) {
  std::lock_guard lock(lock_);
  analyticsCapture_ = std::move(analyticsCapture);
  crashReportCapture_ = std::move(crashReportCapture);
}

// Takes the key for this reporter, or returns false if it is still remembered. The set answers the
// lookup and the deque records the order of arrival; both hold the same keys and must change
// together under the lock. There is no way to give a key back, so callers do every check that
// could reject a report beforehand.
bool RecordingAudioReporter::claim(const RecordingAudioTelemetryPayload& payload, std::string_view recordingScope,
                                   std::string* keyOut) {
  // Without a session the recording's own scope keeps one recording from using up every other's.
  const std::string key = payload.recordingSessionID ? *payload.recordingSessionID
                                                     : "unscoped:" + std::string(recordingScope);
  // Set before the duplicate test, so the caller gets the key even when the claim fails.
  if (keyOut) *keyOut = key;
  std::lock_guard lock(lock_);
  // Testing and inserting in one call under the lock lets just one of several concurrent callers
  // win. A repeated key does not move to the back of the queue, so age counts from the first
  // claim.
  if (!reportedSessionKeys_.insert(key).second) return false;
  // Makes room before adding, which keeps the queue at 64 or fewer. The 65th key pushes out the
  // first, and that recording could then be reported again.
  if (reportedSessionOrder_.size() >= kRetainedSessionLimit) {
    // The set entry has to go first, since the front element is the key to look up and pop_front
    // destroys it.
    reportedSessionKeys_.erase(reportedSessionOrder_.front());
    reportedSessionOrder_.pop_front();
  }
  reportedSessionOrder_.push_back(key);
  return true;
}

// Copies the sinks under the lock and calls them after releasing it. A sink may therefore call
// setCaptures or report on this same reporter, which would deadlock on this non-recursive mutex
// otherwise. In return, a sink that has just been replaced may still receive a payload already on
// its way.
void RecordingAudioReporter::send(const RecordingAudioTelemetryPayload& payload) const {
  Capture analytics, crash;
  {
    std::lock_guard lock(lock_);
    analytics = analyticsCapture_;
    crash = crashReportCapture_;
  }
  if (analytics) analytics(payload);
  if (crash) crash(payload);
}

namespace {

// The lambda holds its own copy of the event name because it outlives this call. Only properties
// go to analytics; the crash-report tags are not passed on.
RecordingAudioReporter::Capture analyticsSink(std::string eventName) {
  return [eventName](const RecordingAudioTelemetryPayload& payload) {
    ProductAnalytics::shared().capture(eventName, payload.properties);
  };
}

}  // namespace

// The local static is built once on first use, even with several threads calling. The event name
// appears separately for the reporter, the analytics sink and the crash sink, so a change has to
// be made in all three places.
RecordingAudioHealthReporter& RecordingAudioHealthReporter::shared() {
  static RecordingAudioHealthReporter reporter("microphone_callback_stall_detected",
                                               analyticsSink("microphone_callback_stall_detected"),
                                               [](const RecordingAudioTelemetryPayload& p) {
                                                 CrashReporting::shared().captureMicrophoneCallbackStall(
                                                     "microphone_callback_stall_detected", p.properties, p.crashReportTags);
                                               });
  return reporter;
}

// Returns true only for the call that claimed the recording and sent the payload. Unlike the other
// three reporters it also writes a log line.
bool RecordingAudioHealthReporter::report(const MicrophoneCallbackStallObservation& observation,
                                          std::string_view recordingScope) {
  const auto payload = RecordingAudioTelemetryPayload::make(observation);
  std::string key;
  if (!claim(payload, recordingScope, &key)) return false;
  const auto& q = payload.properties;
  // Logged after the claim, so repeated stalls of one recording do not fill the log. The key
  // stands in for the session, which leaves recordings without one identifiable by their scope.
  audioLog().error("[AUDIO_HEALTH][MIC_CALLBACK_STALL] session=" + key + " route=" + observation.route +
                   " mode=" + observation.mode + " micAge=" + propertyText(q, "mic_callback_age_bucket") +
                   " screenAge=" + propertyText(q, "screen_callback_age_bucket") +
                   " systemAge=" + propertyText(q, "system_callback_age_bucket") +
                   " deviceEvents=" + propertyText(q, "typed_device_event_presence") + " writer=" + observation.writerHealth +
                   " stream=" + observation.globalStreamHealth +
                   " decodeCoverage=" + propertyText(q, "monitor_decode_coverage"));
  send(payload);
  return true;
}

// Each reporter remembers its own keys, so a stall report for a recording does not block the
// recovery report for the same one.
MicrophoneCallbackRecoveryReporter& MicrophoneCallbackRecoveryReporter::shared() {
  static MicrophoneCallbackRecoveryReporter reporter("microphone_callback_recovery_completed",
                                                     analyticsSink("microphone_callback_recovery_completed"),
                                                     [](const RecordingAudioTelemetryPayload& p) {
                                                       CrashReporting::shared().captureMicrophoneCallbackRecovery(
                                                           "microphone_callback_recovery_completed", p.properties,
                                                           p.crashReportTags);
                                                     });
  return reporter;
}

bool MicrophoneCallbackRecoveryReporter::report(const MicrophoneCallbackRecoveryObservation& observation,
                                                std::string_view recordingScope) {
  // This has to come before the claim: a key taken for an unfinished attempt would make the final
  // outcome look like a duplicate and suppress it.
  if (observation.summary.outcome == Summary::Outcome::attempting) return false;
  const auto payload = RecordingAudioTelemetryPayload::make(observation);
  if (!claim(payload, recordingScope)) return false;
  send(payload);
  return true;
}

MicrophoneRecoveryLateCleanupReporter& MicrophoneRecoveryLateCleanupReporter::shared() {
  static MicrophoneRecoveryLateCleanupReporter reporter("microphone_recovery_late_cleanup_completed",
                                                        analyticsSink("microphone_recovery_late_cleanup_completed"),
                                                        [](const RecordingAudioTelemetryPayload& p) {
                                                          CrashReporting::shared().captureMicrophoneRecoveryLateCleanup(
                                                              "microphone_recovery_late_cleanup_completed", p.properties,
                                                              p.crashReportTags);
                                                        });
  return reporter;
}

// Sends whatever outcome the observation holds, including the default unknown one, so callers
// should report only once the cleanup result is settled; a later call for the same recording
// returns false.
bool MicrophoneRecoveryLateCleanupReporter::report(const MicrophoneRecoveryLateCleanupObservation& observation,
                                                   std::string_view recordingScope) {
  const auto payload = RecordingAudioTelemetryPayload::make(observation);
  if (!claim(payload, recordingScope)) return false;
  send(payload);
  return true;
}

// Shares the payload type with the other reporters but routes it to its own crash-report call.
MicrophoneRecoveryLatePhysicalUpdateReporter& MicrophoneRecoveryLatePhysicalUpdateReporter::shared() {
  static MicrophoneRecoveryLatePhysicalUpdateReporter reporter(
      "microphone_recovery_late_physical_update_completed",
      analyticsSink("microphone_recovery_late_physical_update_completed"), [](const RecordingAudioTelemetryPayload& p) {
        CrashReporting::shared().captureMicrophoneRecoveryLatePhysicalUpdate(
            "microphone_recovery_late_physical_update_completed", p.properties, p.crashReportTags);
      });
  return reporter;
}

// The once-only rule covers the recording and not the stage: after one stage has been reported, an
// update for another stage of the same recording is dropped while the key is remembered.
bool MicrophoneRecoveryLatePhysicalUpdateReporter::report(const MicrophoneRecoveryLatePhysicalUpdateObservation& observation,
                                                          std::string_view recordingScope) {
  const auto payload = RecordingAudioTelemetryPayload::make(observation);
  if (!claim(payload, recordingScope)) return false;
  send(payload);
  return true;
}

}  // namespace qf

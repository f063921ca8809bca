/*
 * Turns a failure context into a flat snapshot, keeps it as the latest failure of the process,
 * writes one log line and sends one error event. The sparse entry only fills a small context and
 * hands it to the full one, so both kinds of failure take the same path. The event's details are
 * built from the snapshot's JSON form, so a field missing from the JSON is missing from the event
 * too. The stored snapshot is shared between threads and is touched only while its lock is held.
 */
#include "export/ExportFailureContext.h"

#include "export/ExportDiagnosticsTracker.h"
#include "export/ExportLogs.h"
#include "platform/system/Clock.h"
#include "platform/system/MemoryDiagnostics.h"
#include "telemetry/CrashReporting.h"

#include <fmt/format.h>

#include <sys/utsname.h>

namespace qf {

namespace {

// A function-local static is built on first use, and C++ makes that safe when several threads
// arrive at once.
std::mutex& snapshotLock() {
  static std::mutex lock;
  return lock;
}
// Hands out a reference to the shared value, so the caller must hold snapshotLock() for as long as
// it uses it. Empty until the first capture and again after a clear.
std::optional<LastExportFailureSnapshot>& snapshotStore() {
  static std::optional<LastExportFailureSnapshot> snapshot;
  return snapshot;
}

// When uname fails the text is "unknown", so the event still carries a value in this place.
std::string machineArchitecture() {
  utsname name{};
  return ::uname(&name) == 0 ? std::string(name.machine) : std::string("unknown");
}

// An empty optional writes no key at all instead of a null, which keeps unknown values out of the
// JSON and out of the event.
template <typename T>
void put(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}
// A missing key and a null both leave the value as it was. A value of the wrong type throws, and
// lastExportFailureSnapshotFromJson catches it.
template <typename T>
void take(const Json& json, const char* key, std::optional<T>& value) {
  auto it = json.find(key);
  if (it != json.end() && !it->is_null()) value = it->get<T>();
}

}  // namespace

// The settings, the track IDs and the underlying error are not carried over. The capture time is a
// parameter, so a test can pass a fixed one.
LastExportFailureSnapshot LastExportFailureSnapshot::make(const ExportFailureContext& c, std::string capturedAt) {
  LastExportFailureSnapshot s;
  s.capturedAt = std::move(capturedAt);
  s.failureStage = std::string(tagValue(c.failureStage));
  // Domain and code fall back separately: a context that sets only errorDomain to
  // "ExportManager.Reader" keeps the code of its error.
  s.errorDomain = c.errorDomain.value_or(c.error.domain);
  s.errorCode = c.errorCode.value_or(c.error.code);
  s.readerStatus = c.readerStatus;
  s.writerStatus = c.writerStatus;
  s.exportMode = c.exportMode;
  s.destinationPathType = c.destinationPathType;
  s.framesWritten = c.framesWritten;
  s.compositorFramesProcessed = c.compositorFramesProcessed;
  s.lastSuccessfulFrameTime = c.lastSuccessfulFrameTime;
  s.elapsedSeconds = c.elapsedSeconds;
  s.peakMemoryMegabytes = c.peakMemoryMB;
  s.progressAtFailure = c.progressAtFailure;
  s.compositionDurationSeconds = c.compositionDuration;
  s.videoTrackCount = c.videoTrackCount;
  s.audioTrackCount = c.audioTrackCount;
  s.screenTrackDurationSeconds = c.screenTrackDuration;
  s.cameraTrackDurationSeconds = c.cameraTrackDuration;
  s.trackDurationMismatch = c.trackDurationMismatch;
  // Width and height are set together or not at all, since both come from one optional size.
  if (c.renderSize) {
    s.renderWidth = c.renderSize->width;
    s.renderHeight = c.renderSize->height;
  }
  if (c.sourceVideoResolution) {
    s.sourceVideoWidth = c.sourceVideoResolution->width;
    s.sourceVideoHeight = c.sourceVideoResolution->height;
  }
  s.sourceVideoFrameRate = c.sourceVideoFrameRate;
  s.sourceVideoCodec = c.sourceVideoCodec;
  s.instructionTimeRangeStart = c.instructionTimeRangeStart;
  s.instructionTimeRangeDuration = c.instructionTimeRangeDuration;
  s.frameDuration = c.frameDuration;
  s.hasCameraOverlay = c.hasCameraOverlay;
  s.hasSegmentCuts = c.hasSegmentCuts;
  s.segmentCount = c.segmentCount;
  s.availableDiskSpaceGigabytes = c.availableDiskSpaceGB;
  s.systemMemoryAvailableMegabytes = c.systemMemoryAvailableMB;
  s.estimatedFileSizeMegabytes = c.estimatedFileSizeMB;
  return s;
}

// The optional fields, listed once for writing and reading. Each name is both the member and its
// JSON key, so renaming a member changes the key and older JSON then loads without that value. A
// new optional member left out of this list compiles but is lost in the JSON. The six required
// fields are handled by hand in both functions.
#define QF_SNAPSHOT_FIELDS(X)                                                                                               \
  X(readerStatus) X(writerStatus) X(exportMode) X(destinationPathType) X(framesWritten) X(compositorFramesProcessed)          \
  X(lastSuccessfulFrameTime) X(elapsedSeconds) X(peakMemoryMegabytes) X(progressAtFailure) X(compositionDurationSeconds)    \
  X(videoTrackCount) X(audioTrackCount) X(screenTrackDurationSeconds) X(cameraTrackDurationSeconds) X(trackDurationMismatch) \
  X(renderWidth) X(renderHeight) X(sourceVideoWidth) X(sourceVideoHeight) X(sourceVideoFrameRate) X(sourceVideoCodec)       \
  X(instructionTimeRangeStart) X(instructionTimeRangeDuration) X(frameDuration) X(segmentCount)                             \
  X(availableDiskSpaceGigabytes) X(systemMemoryAvailableMegabytes) X(estimatedFileSizeMegabytes)

void to_json(Json& json, const LastExportFailureSnapshot& s) {
  json = Json::object();
  json["capturedAt"] = s.capturedAt;
  json["failureStage"] = s.failureStage;
  json["errorDomain"] = s.errorDomain;
  json["errorCode"] = s.errorCode;
  json["hasCameraOverlay"] = s.hasCameraOverlay;
  json["hasSegmentCuts"] = s.hasSegmentCuts;
// For framesWritten this expands to put(json, "framesWritten", s.framesWritten).
#define QF_PUT(field) put(json, #field, s.field);
  QF_SNAPSHOT_FIELDS(QF_PUT)
#undef QF_PUT
}

std::optional<LastExportFailureSnapshot> lastExportFailureSnapshotFromJson(const Json& json) {
  if (!json.is_object()) return std::nullopt;
  // at() throws for a missing key and get() for a wrong type, so one bad field rejects the whole
  // snapshot instead of giving a half-filled one.
  try {
    LastExportFailureSnapshot s;
    s.capturedAt = json.at("capturedAt").get<std::string>();
    s.failureStage = json.at("failureStage").get<std::string>();
    s.errorDomain = json.at("errorDomain").get<std::string>();
    s.errorCode = json.at("errorCode").get<long long>();
    s.hasCameraOverlay = json.at("hasCameraOverlay").get<bool>();
    s.hasSegmentCuts = json.at("hasSegmentCuts").get<bool>();
#define QF_TAKE(field) take(json, #field, s.field);
    QF_SNAPSHOT_FIELDS(QF_TAKE)
#undef QF_TAKE
    return s;
  } catch (const Json::exception&) {
    return std::nullopt;
  }
}

namespace ExportFailureReporting {

void captureExportFailureDetails(const ExportFailureContext& context) {
  const auto snapshot = LastExportFailureSnapshot::make(context, formatIsoDate(currentDate()));
  {
    // The inner block releases the lock before the logging and the event, so readers of the latest
    // failure don't wait for them.
    std::lock_guard guard(snapshotLock());
    snapshotStore() = snapshot;
  }
  Json facts = snapshot;
  exportlog::diagnostics().error(fmt::format("[EXPORT_FAILURE_REPORT] stage={} domain={} code={} cameraOverlay={} segmentCuts={}",
                                             snapshot.failureStage, snapshot.errorDomain, snapshot.errorCode,
                                             snapshot.hasCameraOverlay, snapshot.hasSegmentCuts));
  TelemetryProperties details;
  for (auto it = facts.begin(); it != facts.end(); ++it) {
    // The integer test must come before the general number test, which is true for integers as
    // well and would turn a frame count into a double.
    if (it->is_boolean()) details[it.key()] = it->get<bool>();
    else if (it->is_number_integer()) details[it.key()] = it->get<std::int64_t>();
    else if (it->is_number()) details[it.key()] = it->get<double>();
    else if (it->is_string()) details[it.key()] = it->get<std::string>();
  }
  // The snapshot has no field for the underlying error, so it is added here as domain and code,
  // for example "Some.Domain(5)".
  if (context.error.underlying)
    details["underlying_error"] = context.error.underlying->domain + "(" + std::to_string(context.error.underlying->code) + ")";
  const std::string architecture = machineArchitecture();
  details["machine_architecture"] = architecture;
  // The callback captures locals by reference, so it must run before this function returns.
  CrashReporting::shared().captureTypedEvent(
      CrashLevel::error, fmt::format("Export failed: {} ({})", snapshot.errorDomain, snapshot.errorCode), "export_failure",
      {snapshot.errorDomain, std::to_string(snapshot.errorCode), architecture, context.hasCameraOverlay ? "camera" : "no_camera",
       context.hasSegmentCuts ? "cuts" : "no_cuts"},
      [&](CrashScope& scope) {
        scope.setTag("export_failure_stage", snapshot.failureStage);
        scope.setTag("export_error_domain", snapshot.errorDomain);
        scope.setTag("export_error_code", std::to_string(snapshot.errorCode));
        scope.setContext("export_failure", details);
      });
}

void captureExportFailure(const ExportError& error, const std::optional<VideoExportSettings>& settings,
                          ExportDiagnosticsTracker* tracker) {
  // Everything not set here keeps its default: the stage is unknown, and both flags are false, so
  // the event says "no_camera" and "no_cuts". Without a tracker the three measurements stay empty
  // too.
  ExportFailureContext context{.error = error, .settings = settings};
  if (tracker) {
    context.framesWritten = tracker->videoFramesWritten();
    context.peakMemoryMB = tracker->peakMemoryMB();
    context.elapsedSeconds = tracker->elapsedSeconds();
  }
  captureExportFailureDetails(context);
}

std::optional<LastExportFailureSnapshot> lastExportFailure() {
  // The returned copy is made before the guard is destroyed, so a capture on another thread cannot
  // change it halfway.
  std::lock_guard guard(snapshotLock());
  return snapshotStore();
}

void clearLastExportFailure() {
  std::lock_guard guard(snapshotLock());
  snapshotStore().reset();
}

}  // namespace ExportFailureReporting

}  // namespace qf

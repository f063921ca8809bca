// The report on a liveness record that a recording left behind: at the next launch, or within one
// launch when a new recording replaced a session that was never stopped.
#include "platform/system/DetachedThread.h"
#include "platform/system/Files.h"
#include "platform/system/Log.h"
#include "recording/RecordingLivenessMonitor.h"
#include "recording/RecordingMediaProbe.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/TelemetryBuckets.h"

#include <chrono>
#include <thread>

namespace qf {
namespace fs = std::filesystem;
namespace {

using Record = RecordingLivenessMonitor::Record;
using Status = RecordingLivenessMonitor::PreviousRecordStatus;
using Facts = PreviousLaunchSystemContext::Facts;

// Built on first use. Initialization of a local static is thread-safe, which matters because both
// the caller's thread and the report thread log through it.
const Logger& launchLog() {
  static const Logger logger("com.quillframe.Quillframe", "AppDelegate");
  return logger;
}

// Wall-clock seconds since the Unix epoch, the same scale as isoToUnix, so the two can be compared
// directly.
double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Gives "n/a" both for a missing key and for a value that is not a string. The exception count,
// for example, is missing unless the record matched.
std::string stringProperty(const TelemetryProperties& properties, std::string_view key) {
  auto found = properties.find(key);
  return found != properties.end() && found->second.string() ? *found->second.string() : std::string("n/a");
}

bool sawSwallowedThread(const Record& record) {
  return record.swallowedExceptionThreads && !record.swallowedExceptionThreads->empty();
}

// Adds the raw frames and thread labels to a copy, so the map that went to telemetry stays without
// them. Both keys are set even when their lists are empty, and frames come from the first
// exception only.
TelemetryProperties evidenceOf(const TelemetryProperties& properties, const Record& record) {
  auto evidence = properties;
  TelemetryArray frames, threads;
  if (!record.exceptions.empty())
    for (const auto& symbol : record.exceptions.front().callStackSymbols) frames.emplace_back(symbol);
  if (record.swallowedExceptionThreads)
    for (const auto& label : *record.swallowedExceptionThreads) threads.emplace_back(label);
  evidence["native_exception_first_frames"] = std::move(frames);
  evidence["swallowed_exception_threads"] = std::move(threads);
  return evidence;
}

// The three tags common to both kinds of report. They are set for every record, with "none"
// standing for no exception.
TelemetryTags commonTags(const Record& record) {
  return {{"main_thread_stalled_at_end", record.mainThreadStallInProgress ? "true" : "false"},
          {"native_exception_first_name", record.exceptions.empty() ? "none" : record.exceptions.front().name},
          {"swallowed_exception_thread_seen", sawSwallowedThread(record) ? "true" : "false"}};
}

// Runs `work` on a thread of its own; the handle tells when it finished.
RecordingLivenessMonitor::ReportTask startBackground(std::function<void()> work) {
  // Shared ownership keeps the promise alive after this function has returned, until the detached
  // thread is done with it.
  auto done = std::make_shared<std::promise<void>>();
  // Sharing the future lets several holders wait on it. Unlike a future from std::async, one from
  // a promise does not block when destroyed, so a caller may drop the handle.
  RecordingLivenessMonitor::ReportTask handle = done->get_future().share();
  startDetachedThread("liveness report", [work = std::move(work), done] {
    // The handle tells the end also when the work threw.
    struct Finished {
      std::shared_ptr<std::promise<void>> done;
      ~Finished() { done->set_value(); }
    } finished{done};
    // `finished` must be declared before this call so that its destructor runs afterwards. A
    // waiter can wake while the objects captured by `work` still exist for a moment.
    work();
  });
  return handle;
}

// Takes the tick count as seconds, so it depends on Date counting whole seconds.
double isoToUnix(Date date) { return static_cast<double>(date.time_since_epoch().count()); }

}  // namespace

RecordingLivenessMonitor::MachineSources RecordingLivenessMonitor::MachineSources::live() {
  // The first three are functions, called when a report needs them, so tests can put fixed values
  // in their place. The last is the time limit in seconds for a media probe.
  return {unixNow, PreviousLaunchSystemContext::bootTime, PreviousLaunchSystemContext::defaultPanicReportDates, 10};
}

// The first matching rule wins, so the order is the priority: an exception, a kernel panic, a
// stall still in progress, then a stall that ended. An empty result means there is no evidence to
// send.
std::optional<std::string> RecordingLivenessMonitor::classifyPreviousRecording(const std::optional<Record>& record,
                                                                               const std::optional<Facts>& facts) {
  if (!record) return std::nullopt;
  if (!record->exceptions.empty()) return "exception:" + record->exceptions.front().name;
  // Comparing the optional with true lets an unknown answer fall through like a negative one.
  if (facts && facts->kernelPanicReported == true) return "kernel_panic_after_record";
  if (record->mainThreadStallInProgress)
    return sawSwallowedThread(*record) ? "main_thread_stalled_with_swallowed_exception" : "main_thread_stalled_at_end";
  if (record->longestMainThreadStallMilliseconds == 0) return std::nullopt;
  // A stall that ended counts only when no stop reason was recorded. A longest stall of 2500 ms
  // gives this label, but the same record with the reason "written" gives none.
  if (!record->livenessStoppedReason) return "main_thread_stall_recovered";
  return std::nullopt;
}

// Hands out the record only when it matched, so the content of a foreign session's file cannot
// reach the report.
std::pair<Status, std::optional<Record>> RecordingLivenessMonitor::readPreviousRecord(const fs::path& recordFileURL,
                                                                                    const std::string& expectedSessionID) {
  auto bytes = readFile(recordFileURL);
  if (!bytes) return {Status::absent, std::nullopt};
  auto json = parseJson(*bytes);
  auto decoded = json ? Record::fromJson(*json) : std::nullopt;
  if (!decoded) return {Status::corrupt, std::nullopt};
  // An exact comparison, so IDs that differ only in letter case count as different sessions.
  if (decoded->recordingSessionID != expectedSessionID) return {Status::sessionMismatch, std::nullopt};
  return {Status::matched, std::move(decoded)};
}

// Sends up to two events. The first goes out on the caller's thread for every status; the second,
// with media and system facts, follows from a background thread only for a matched record. The
// returned handle covers that second part and is empty when there is none. Without an expected
// session the file is deleted and nothing is reported.
std::optional<RecordingLivenessMonitor::ReportTask> RecordingLivenessMonitor::reportPreviousRecording(
    const fs::path& recordFileURL, const std::optional<std::string>& expectedSessionID, TelemetrySink telemetrySink,
    EvidenceSink evidenceSink, MachineSources machine) {
  std::error_code error;
  if (!expectedSessionID) {
    fs::remove(recordFileURL, error);
    return std::nullopt;
  }
  std::optional<std::int64_t> byteCount;
  // The size must be taken before the file is removed. When that fails the count stays empty and
  // the size key is left out, instead of reporting 0 bytes.
  if (auto size = fs::file_size(recordFileURL, error); !error) byteCount = static_cast<std::int64_t>(size);

  auto read = readPreviousRecord(recordFileURL, *expectedSessionID);
  const Status status = read.first;
  std::optional<Record> record = std::move(read.second);
  fs::remove(recordFileURL, error);  // read at most once: a crash while reporting never reports it twice

  // Worked out once and used in both events, so they agree even if the probes take long enough to
  // cross a bucket boundary.
  auto sinceBoot = std::string(PreviousLaunchSystemContext::secondsSinceBootBucket(machine.now(), machine.bootTime()));
  auto properties = Record::telemetryProperties(status, record, *expectedSessionID, std::nullopt, std::nullopt,
                                                std::nullopt, byteCount);
  properties["reported_from"] = "relaunch";
  properties["liveness_report_phase"] = "record";
  properties["seconds_since_boot"] = sinceBoot;
  launchLog().error("[RECORDING_LIVENESS] previous_recording",
                    {{"record", toString(status)},
                     {"stalled_at_end", record && record->mainThreadStallInProgress ? "YES" : "NO"},
                     {"exceptions", stringProperty(properties, "native_exception_count")},
                     {"stopped_reason", record && record->livenessStoppedReason ? *record->livenessStoppedReason
                                                                                : std::string("none")}});
  // Must come before the sink is moved into the background work below. An empty sink is allowed
  // and skipped.
  if (telemetrySink) telemetrySink(properties);
  if (!record) return std::nullopt;

  // Everything is captured by value because this function returns while the work may still be
  // running.
  return startBackground([record = *record, status, expected = *expectedSessionID, byteCount, sinceBoot,
                          telemetrySink = std::move(telemetrySink), evidenceSink = std::move(evidenceSink),
                          machine = std::move(machine)] {
    auto timeout = machine.probeTimeoutSeconds;
    // The camera is probed on a second thread while this one probes the screen file, so the two
    // waits overlap instead of adding up. The lambda refers to locals, which is sound because the
    // future is waited for before they go away.
    auto cameraProbe = std::async(std::launch::async, [&] { return RecordingMediaProbe::probe(record.cameraMediaPath, timeout); });
    auto screen = RecordingMediaProbe::probe(record.screenMediaPath, timeout);
    auto camera = cameraProbe.get();

    PreviousLaunchSystemContext::BootTimeCache boot{machine.bootTime};
    PreviousLaunchSystemContext::PanicReportCache reports{machine.panicReportDates};
    // The search for a panic starts from the record's last write, the last moment the recording is
    // known to have been running.
    auto facts = PreviousLaunchSystemContext::capture(isoToUnix(record.writtenAt), machine.now(), boot, reports, 900.0);
    TelemetryProperties screenProperties, cameraProperties;
    screen.addTelemetryProperties(screenProperties, "screen_media");
    camera.addTelemetryProperties(cameraProperties, "camera_media");
    // Built anew rather than extended, so the second event repeats the record's properties and can
    // be read without the first. "liveness_report_phase" tells them apart.
    auto properties = Record::telemetryProperties(status, record, expected, screenProperties, cameraProperties,
                                                  facts.telemetryProperties(), byteCount);
    properties["reported_from"] = "relaunch";
    properties["liveness_report_phase"] = "media";
    properties["seconds_since_boot"] = sinceBoot;
    launchLog().error("[RECORDING_LIVENESS] previous_recording_media",
                      {{"screen_media", stringProperty(properties, "screen_media_state")},
                       {"panic_report", toString(facts.panicReportState)}});
    if (telemetrySink) telemetrySink(properties);

    auto label = classifyPreviousRecording(record, facts);
    // The telemetry event has already been sent at this point; only the evidence depends on a
    // label.
    if (!label || !evidenceSink) return;
    auto tags = commonTags(record);
    // Keeps three states, since an undetermined answer must not read as "false".
    tags["kernel_panic_report_since"] =
        !facts.kernelPanicReported ? "unknown" : (*facts.kernelPanicReported ? "true" : "false");
    tags["panic_report_state"] = toString(facts.panicReportState);
    evidenceSink(*label, tags, evidenceOf(properties, record));
  });
}

std::optional<RecordingLivenessMonitor::ReportTask> RecordingLivenessMonitor::replaceUnreportedRecord(
    const Record& record, TelemetrySink telemetrySink, EvidenceSink evidenceSink) {
  // A record without stalls or exceptions is dropped without a log line or an event.
  if (!record.mainThreadStallInProgress && record.mainThreadStallCount < 1 && record.exceptionCountSinceStart < 1)
    return std::nullopt;
  launchLog().error("[RECORDING_LIVENESS] replaced_in_same_launch",
                    {{"stalled_at_end", record.mainThreadStallInProgress ? "YES" : "NO"},
                     {"stalls", countMagnitudeBucket(record.mainThreadStallCount)},
                     {"exceptions", countMagnitudeBucket(record.exceptionCountSinceStart)}});
  return startBackground([record, telemetrySink = std::move(telemetrySink), evidenceSink = std::move(evidenceSink)] {
    // The record comes straight from memory, so it counts as matched against its own session ID,
    // and there is no file size to report.
    auto properties = Record::telemetryProperties(Status::matched, record, record.recordingSessionID, std::nullopt,
                                                  std::nullopt, std::nullopt, std::nullopt);
    properties["reported_from"] = "same_launch";
    properties["liveness_report_phase"] = "record";
    if (telemetrySink) telemetrySink(properties);
    // Without system facts the kernel panic label cannot come up here.
    auto label = classifyPreviousRecording(record, std::nullopt);
    if (!label || !evidenceSink) return;
    auto tags = commonTags(record);
    tags["recording_liveness_reported_from"] = "same_launch";
    evidenceSink(*label, tags, evidenceOf(properties, record));
  });
}

void RecordingLivenessMonitor::capturePreviousRecordingTelemetry(const TelemetryProperties& properties) {
  ProductAnalytics::shared().capture("previous_recording_liveness", properties);
}

void RecordingLivenessMonitor::capturePreviousRecordingEvidence(const std::string& label, const TelemetryTags& tags,
                                                                const TelemetryProperties& evidence) {
  auto& reporting = CrashReporting::shared();
  if (!reporting.isEnabled()) return;
  CrashEvent event;
  event.level = CrashLevel::warning;
  event.message = "Previous recording liveness evidence";
  // The label is part of the fingerprint, so different causes can be grouped separately although
  // the message is the same.
  event.fingerprint = {"previous-recording-liveness", label};
  // Copies are captured so that the callback does not depend on the caller's references.
  reporting.captureEvent(std::move(event), [tags, evidence](CrashScope& scope) {
    CrashReporting::applyPreviousRecordingLivenessScope(scope, tags, evidence);
  });
}

}  // namespace qf

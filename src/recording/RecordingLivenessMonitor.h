#pragma once
// Keeps "recording-liveness.json" up to date about once a second while a recording runs: how long
// ago the main thread answered a ping, main-thread stalls, the ages of the last capture callback
// and processed sample, native exceptions and threads whose names mark a swallowed exception. If
// the process dies the file stays behind for the next launch (`reportPreviousRecording`).
//
// The capture engine stamps every sample from its callback and processing threads:
//   RecordingLivenessMonitor::shared().noteCaptureCallback();    // stream callback, every valid sample
//   RecordingLivenessMonitor::shared().noteCaptureProcessing();  // start of the processing block
// Both are one clock read and one short locked update. `start`, `stop`, `currentRecord`,
// `closeCurrentSession` and `discardSession` return at once; the file work runs on the monitor's
// own serial queue "com.quillframe.recording-liveness", so the stop's word on the file is the last.
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"
#include "telemetry/PreviousLaunchSystemContext.h"
#include "recording/RecordingLivenessRecord.h"
#include "telemetry/TelemetryValue.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace qf {

class RecordingLivenessMonitor : public std::enable_shared_from_this<RecordingLivenessMonitor> {
public:
  using Record = RecordingLivenessRecord;
  using PreviousRecordStatus = RecordingLivenessRecord::PreviousRecordStatus;

  // The process's exception observer as the monitor reads it: every throw counted, the most
  // recent recorded ones in ascending sequence.
  struct ExceptionSnapshot {
    std::int64_t totalCount = 0;
    std::vector<NativeExceptionThrow> detailed;
  };
  struct WriteError {
    std::string domain;
    std::int64_t code = 0;
  };

  // Every clock, source and sink the monitor uses, so a test can drive it.
  struct Environment {
    std::function<std::uint64_t()> uptimeNanoseconds;
    std::function<Date()> now;
    std::function<void(std::function<void()>)> scheduleOnMain;
    std::function<ExceptionSnapshot()> exceptions;
    std::function<std::expected<void, WriteError>(std::string_view data, const std::filesystem::path& url)> write;
    bool runsTimer = true;  // false: the owner calls tick() itself
    std::function<std::vector<std::string>()> threadNames;

    // Monotonic clock, wall clock, Qt main thread, atomic file writes, /proc thread names, the
    // shared native exception observer.
    static Environment live();
  };

  struct Session {
    std::string id;
    Date startedAt{};
    std::uint64_t startedUptime = 0;
    std::int64_t exceptionBaseline = 0;
    std::optional<std::string> screenMediaPath;
    std::optional<std::string> cameraMediaPath;
    std::uint64_t lastMainBeat = 0;
    bool mainPingPending = false;
    std::optional<std::uint64_t> stallStartedAt;
    std::int64_t stallCount = 0;
    std::uint64_t longestStall = 0;
    std::int64_t callbacksAtStallStart = 0;
    std::optional<std::uint64_t> lastWrite;
    std::vector<std::string> swallowedExceptionThreads;
    std::int64_t writeFailureCount = 0;
  };

  // Guarded by `stateLock_`; the capture engine's threads take it only for the two stamps.
  struct State {
    std::optional<Session> session;
    std::int64_t callbackCount = 0;
    std::optional<std::uint64_t> lastCallback;
    std::optional<std::uint64_t> lastProcessing;
  };

  static constexpr std::uint64_t kStallThresholdNanoseconds = 2'000'000'000;
  static constexpr std::uint64_t kMinimumWriteGapNanoseconds = 1'000'000'000;
  static constexpr std::chrono::milliseconds kTimerInterval{500};
  static constexpr std::string_view kSwallowedExceptionThreadPrefix = "HIE:";
  static constexpr std::string_view kQueueLabel = "com.quillframe.recording-liveness";

  RecordingLivenessMonitor(std::filesystem::path fileURL, Environment environment);
  ~RecordingLivenessMonitor();
  RecordingLivenessMonitor(const RecordingLivenessMonitor&) = delete;
  RecordingLivenessMonitor& operator=(const RecordingLivenessMonitor&) = delete;

  static std::shared_ptr<RecordingLivenessMonitor> make(std::filesystem::path fileURL, Environment environment);
  // The process-wide monitor on the default file, created on first use.
  static RecordingLivenessMonitor& shared();
  // "<Diagnostics>/recording-liveness.json".
  static std::filesystem::path defaultFileURL();

  // The remote kill switch lives above this layer; the application sets this once it knows it.
  void setKillSwitch(std::function<bool()> isKilled);

  void start(const std::string& recordingSessionID, const std::optional<std::filesystem::path>& screenMediaURL,
             const std::optional<std::filesystem::path>& cameraMediaURL);
  void noteCaptureCallback();
  void noteCaptureProcessing();
  // The stop summary of the running session; empty without one. Writes nothing.
  TelemetryProperties currentRecord();
  // Ends the session (any session when `recordingSessionID` is absent) and either rewrites the
  // file once more with `reason` or removes it.
  void stop(const std::optional<std::string>& recordingSessionID, bool keepRecord, const std::string& reason);
  // Ends any session, removes the file and hands back the session's last record.
  std::optional<Record> closeCurrentSession();
  // Ends the session (unless another one is running) and removes the file, also without a session.
  void discardSession(const std::optional<std::string>& recordingSessionID);

  // One timer step; the record it produced (written or not), if any. Runs on the queue.
  std::optional<Record> tick();
  // Waits until the file work queued so far has run. Any thread but the queue's.
  void drain();

  const std::filesystem::path& fileURL() const { return fileURL_; }
  const Environment& environment() const { return environment_; }
  State stateSnapshot() const;

  // Thread names marking a swallowed exception, cleaned: at most 4 of at most 64 characters.
  static std::vector<std::string> swallowedExceptionThreadLabels(const std::vector<std::string>& names);
  // The names of this process's threads (/proc/self/task/*/comm); empty when unreadable.
  static std::vector<std::string> currentThreadNames();

  // --- The previous recording's report (its own file) ---
  using TelemetrySink = std::function<void(const TelemetryProperties&)>;
  using EvidenceSink =
      std::function<void(const std::string& label, const TelemetryTags& tags, const TelemetryProperties& evidence)>;
  // The handle of a background report; wait() on it in tests.
  using ReportTask = std::shared_future<void>;

  // What the launch report reads of the machine; live by default.
  struct MachineSources {
    std::function<double()> now;  // Unix seconds
    std::function<std::optional<double>()> bootTime;
    std::function<std::optional<std::vector<double>>()> panicReportDates;
    double probeTimeoutSeconds = 10;
    static MachineSources live();
  };

  // At launch: reads and deletes the record file, reports it at once and, for the expected
  // session, probes its media and the machine's facts in the background. Without an expected
  // session the file is only deleted.
  static std::optional<ReportTask> reportPreviousRecording(const std::filesystem::path& recordFileURL,
                                                           const std::optional<std::string>& expectedSessionID,
                                                           TelemetrySink telemetrySink, EvidenceSink evidenceSink,
                                                           MachineSources machine = MachineSources::live());
  // The record file as left for `expectedSessionID`: the record only when it names that session.
  // Reads only; the report removes the file.
  static std::pair<PreviousRecordStatus, std::optional<Record>> readPreviousRecord(
      const std::filesystem::path& recordFileURL, const std::string& expectedSessionID);
  // Within one launch: the record of a session a new recording replaced; quiet records are dropped.
  static std::optional<ReportTask> replaceUnreportedRecord(const Record& record, TelemetrySink telemetrySink,
                                                           EvidenceSink evidenceSink);
  static std::optional<std::string> classifyPreviousRecording(
      const std::optional<Record>& record, const std::optional<PreviousLaunchSystemContext::Facts>& facts);
  static void capturePreviousRecordingTelemetry(const TelemetryProperties& properties);
  static void capturePreviousRecordingEvidence(const std::string& label, const TelemetryTags& tags,
                                               const TelemetryProperties& evidence);

private:
  struct TickOutcome {
    std::optional<std::pair<Session, State>> snapshot;
    bool stallStarted = false;
    bool pingNeeded = false;
  };

  TickOutcome advanceSession(std::uint64_t t);
  void mainThreadBeat();
  void endMainThreadStall();
  Record makeRecord(const Session& session, const State& state, std::uint64_t t) const;
  void logWriteFailure(const WriteError& error, const std::string& sessionID);
  std::optional<std::pair<Session, State>> takeSession(const std::optional<std::string>& id);
  std::vector<std::string> mergeSwallowedExceptionThreads(const std::string& sessionID,
                                                          const std::vector<std::string>& labels);
  void finishStop(const Session& session, const State& state, std::uint64_t t, bool keepRecord,
                  const std::string& reason);
  void cancelTimerAndRemoveFile();
  void startTimer();
  void cancelTimer();
  void schedule(std::function<void(RecordingLivenessMonitor&)> work);

  std::filesystem::path fileURL_;
  Environment environment_;
  mutable std::mutex stateLock_;
  State state_;
  std::function<bool()> isKilled_;
  std::mutex killSwitchLock_;
  SerialQueue queue_{std::string(kQueueLabel)};

  // The repeating timer: a thread that queues a tick every 500 ms until cancelled. Queue only.
  struct Timer {
    std::mutex lock;
    std::condition_variable wake;
    bool cancelled = false;
    std::thread thread;
  };
  std::shared_ptr<Timer> timer_;
};

}  // namespace qf

#pragma once
// Sees every C++ exception that escapes to the runtime's terminate handler (an exception thrown out
// of an event handler, a thread function or a noexcept function ends there) before the process
// ends, so that a recording that dies of one leaves a trace: counted, a short redacted record of
// recent throws within a rate window (read by the recording liveness monitor), a log line, and a
// few distinct throws reported as the analytics event "recording_native_exception_thrown" while a
// recording is monitored and as crash-reporting breadcrumbs (carried by the crash record).
#include "recording/RecordingLivenessMonitor.h"
#include "recording/RecordingLivenessRecord.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class NativeExceptionObserver {
public:
  using Throw = NativeExceptionThrow;
  using Snapshot = RecordingLivenessMonitor::ExceptionSnapshot;
  using AddressSource = std::function<std::vector<std::uint64_t>()>;
  using Work = std::function<void()>;

  struct State {
    std::int64_t totalCount = 0;
    std::vector<Throw> detailed;
    std::optional<std::uint64_t> windowStart;
    std::int64_t windowCaptures = 0;
  };

  // The clock, symboliser, schedulers and report sinks; `live()` for the process.
  struct Environment {
    std::function<std::uint64_t()> uptimeNanoseconds;
    std::function<std::vector<std::string>(const std::vector<std::uint64_t>&)> symbolicate;
    std::function<void(Work)> scheduleSymbolication;
    std::function<void(Work)> scheduleReport;
    bool outsideTestHost = false;
    std::function<std::optional<std::string>()> recordingSessionID;  // absent: no monitored recording
    std::function<void(std::string_view, const TelemetryProperties&)> captureAnalytics;
    std::function<void(std::string_view category, std::string_view message, const TelemetryProperties&)> addBreadcrumb;
    // Monotonic clock, dladdr symbols, the shared liveness monitor, analytics and crash layers.
    // The work runs at once on the throwing thread: after a terminate nothing later would run.
    static Environment live();
  };

  static constexpr std::uint64_t kRateWindowNanoseconds = 60'000'000'000ULL;
  static constexpr std::int64_t kThrowsPerWindow = 20;
  static constexpr std::size_t kKeptThrows = 12;
  static constexpr std::size_t kKeptAddresses = 32;
  static constexpr std::size_t kNameLength = 80;
  static constexpr std::size_t kReasonLength = 240;
  static constexpr std::size_t kFrameLength = 160;
  static constexpr std::size_t kKeyReasonLength = 60;
  static constexpr std::size_t kRecordingEventKeys = 3;
  static constexpr std::size_t kBreadcrumbKeys = 20;
  static constexpr std::size_t kBreadcrumbFrames = 12;

  explicit NativeExceptionObserver(Environment environment);
  NativeExceptionObserver(const NativeExceptionObserver&) = delete;
  NativeExceptionObserver& operator=(const NativeExceptionObserver&) = delete;

  static NativeExceptionObserver& shared();

  // Once at launch on the main thread, unless `killed`: warms up what the terminate path uses and
  // puts the observer's handler in front of the terminate handler installed before it.
  static void install(bool killed);
  // The shared observer's view of `exception`, then the previous handler (std::abort without one).
  static void nativeExceptionPreprocessor(std::exception_ptr exception);

  // Counts a throw; records, logs and reports it within the rate window.
  void recordThrow(std::string_view name, std::optional<std::string_view> reason, bool isMainThread,
                   std::string_view queueLabel, const AddressSource& callStackReturnAddresses);
  void symbolicateThrow(const std::vector<std::uint64_t>& addresses, Throw recorded);
  void routeThrowReport(const Throw& recorded);
  void reportRecordingThrow(const Throw& recorded, bool duringRecording, bool sendAnalytics, bool addBreadcrumb);
  TelemetryProperties crashReportContext(const Throw& recorded, bool duringRecording) const;
  bool claimRecordingEventKey(const std::string& key);
  bool claimBreadcrumbKey(const std::string& key);

  Snapshot snapshot() const;

private:
  Environment environment_;
  mutable std::mutex stateLock_;
  State state_;
  std::mutex recordingKeysLock_;
  std::set<std::string> recordingEventKeys_;
  std::mutex breadcrumbKeysLock_;
  std::set<std::string> breadcrumbKeys_;
};

// Innermost first, as backtrace() gives them.
std::vector<std::uint64_t> currentCallStackReturnAddresses();
std::vector<std::string> symbolicateAddresses(const std::vector<std::uint64_t>& addresses);
std::string describeFrame(int index, std::uint64_t address, std::map<std::string, std::uint64_t>& imageCache);
std::optional<std::uint64_t> imageBaseAddress(const std::string& imagePath, std::map<std::string, std::uint64_t>& imageCache);
// The first `count` user-perceived characters of `text`.
std::string firstCharacters(std::string_view text, std::size_t count);

}  // namespace qf

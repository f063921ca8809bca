#pragma once
// The fatal-signal handler behind crash reporting. It runs on an alternate stack (so a stack
// overflow can still be reported) and uses only async-signal-safe calls: everything it writes
// besides the signal facts and the backtrace was rendered ahead of time into fixed buffers (the
// scope as JSON, the newest breadcrumbs as JSON), which the handler copies under a sequence check
// so a half-updated buffer is skipped rather than written. The record goes to
// "<folder>/crash-<pid>-<time>.partial", is renamed to ".json" once complete, and the signal is then
// raised again with the default action, so the process still ends as it would have.
#include "platform/system/Clock.h"
#include "platform/system/Json.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct CrashRecord {
  int signal = 0;
  std::string signalName;  // "SIGSEGV"
  int code = 0;            // si_code
  std::optional<std::uint64_t> faultAddress;
  std::vector<std::uint64_t> backtrace;
  Date crashedAt{};
  std::int64_t processId = 0;
  Json scope;  // {"release", "environment", "tags", "contexts"} as it stood; null when it was unreadable
  std::vector<Json> breadcrumbs;  // oldest first
};

class CrashHandler {
public:
  // Newest breadcrumbs kept for a record, and the room of each.
  static constexpr std::size_t kBreadcrumbSlots = 32;
  static constexpr std::size_t kBreadcrumbBytes = 1024;
  static constexpr std::size_t kScopeBytes = 32 * 1024;

  // Installs the handler for SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT with an alternate stack
  // for the calling thread. `folder` must exist. Main thread; once per process (later calls only
  // change nothing and return true).
  static bool install(const std::filesystem::path& folder);
  static bool isInstalled();

  // Publishes the scope (compact JSON) and one breadcrumb (compact JSON) for a later record. Any
  // thread; the caller serialises calls.
  static void publishScope(std::string_view json);
  static void publishBreadcrumb(std::string_view json);

  // Reads a record written by the handler; nothing for a file that is not one.
  static std::optional<CrashRecord> readRecord(const std::filesystem::path& file);
  static bool isRecordFile(const std::filesystem::path& file);   // "crash-*.json"
  static bool isPartialRecordFile(const std::filesystem::path& file);  // "crash-*.partial"
};

}  // namespace qf

/*
 * Turns the text of two /proc files into memory figures and log strings. snapshot(), logVMInfo()
 * and freeMemoryBucket() read the files and pass the text to functions that only parse or format,
 * so those can run on made-up text. A file or field that is missing travels along as an empty
 * optional and becomes -1, "unknown" or a failure text at the last step.
 */
#include "platform/system/MemoryDiagnostics.h"

#include "platform/system/Files.h"

#include <cstdio>
#include <sstream>

namespace qf {

namespace {

constexpr double kBytesPerMegabyte = 1024.0 * 1024.0;

// The "kB" value of a "Key:   1234 kB" line, in bytes.
std::optional<double> kilobyteField(const std::string& text, std::string_view key) {
  std::istringstream lines(text);
  std::string line;
  while (std::getline(lines, line)) {
    // The colon must follow the key directly, so "RssAnon" does not match a longer name that
    // merely begins with it. The length test comes first because the index below needs a character
    // there.
    if (line.size() <= key.size() || line.compare(0, key.size(), key) != 0 || line[key.size()] != ':') continue;
    double kilobytes = 0;
    // %lf skips the tabs or spaces after the colon. The first line with the key decides: if no
    // number follows, the search ends with nothing.
    if (std::sscanf(line.c_str() + key.size() + 1, "%lf", &kilobytes) != 1) return std::nullopt;
    return kilobytes * 1024.0;
  }
  return std::nullopt;
}

std::optional<std::string> readProc(const char* path) {
  auto text = readFile(path, 1024 * 1024);
  if (!text) return std::nullopt;
  return *text;
}

std::string formatted(const char* format, double a, double b = 0, double c = 0, double d = 0) {
  char buffer[160];
  // Arguments the format does not use are ignored, so one helper serves formats with one to four
  // numbers. Longer output is cut at 159 characters.
  std::snprintf(buffer, sizeof buffer, format, a, b, c, d);
  return buffer;
}

}  // namespace

std::optional<MemoryDiagnostics::TaskMemory> MemoryDiagnostics::taskMemory(const std::optional<std::string>& procStatus) {
  if (!procStatus) return std::nullopt;
  const auto anonymous = kilobyteField(*procStatus, "RssAnon");
  const auto file = kilobyteField(*procStatus, "RssFile");
  const auto shared = kilobyteField(*procStatus, "RssShmem");
  // The three resident counters are all required, while a missing VmSwap counts as zero swap.
  if (!anonymous || !file || !shared) return std::nullopt;
  const double swapped = kilobyteField(*procStatus, "VmSwap").value_or(0);
  return TaskMemory{*anonymous + swapped, *anonymous, swapped, *file + *shared};
}

std::optional<double> MemoryDiagnostics::availableMemoryMB(const std::optional<std::string>& procMeminfo) {
  if (!procMeminfo) return std::nullopt;
  const auto available = kilobyteField(*procMeminfo, "MemAvailable");
  if (!available) return std::nullopt;
  return *available / kBytesPerMegabyte;
}

std::string MemoryDiagnostics::bucketForFreeMemory(std::optional<double> freeMegabytes) {
  if (!freeMegabytes) return "unknown";
  // Both bounds are exclusive: 499.9 is "under_500mb", and exactly 500 is already "under_1500mb".
  if (*freeMegabytes < 500) return "under_500mb";
  if (*freeMegabytes < 1500) return "under_1500mb";
  return "at_least_1500mb";
}

std::string MemoryDiagnostics::vmInfoText(const std::optional<TaskMemory>& task) {
  if (!task) return "failed to get VM info";
  return formatted("phys=%.1fMB internal=%.1fMB compressed=%.1fMB external=%.1fMB",
                   task->physicalFootprintBytes / kBytesPerMegabyte, task->internalBytes / kBytesPerMegabyte,
                   task->compressedBytes / kBytesPerMegabyte, task->externalBytes / kBytesPerMegabyte);
}

MemoryDiagnostics::MemorySnapshot MemoryDiagnostics::snapshotFrom(const std::optional<std::string>& procStatus,
                                                                  const std::optional<std::string>& procMeminfo,
                                                                  Date now) {
  MemorySnapshot snapshot;
  // Without a readable status the snapshot keeps its default of -1, and the bucket is still worked
  // out on its own.
  if (const auto task = taskMemory(procStatus)) snapshot.appMemoryMB = task->physicalFootprintBytes / kBytesPerMegabyte;
  snapshot.freeMemoryBucket = bucketForFreeMemory(availableMemoryMB(procMeminfo));
  snapshot.timestamp = now;
  return snapshot;
}

std::string MemoryDiagnostics::MemorySnapshot::logDescription() const {
  return formatted("appMem=%.1fMB", appMemoryMB) + " freeMemory=" + freeMemoryBucket;
}

MemoryDiagnostics::MemorySnapshot MemoryDiagnostics::snapshot() {
  const auto status = readProc("/proc/self/status");
  const auto meminfo = readProc("/proc/meminfo");
  return snapshotFrom(status, meminfo, currentDate());
}

std::string MemoryDiagnostics::logVMInfo() { return vmInfoText(taskMemory(readProc("/proc/self/status"))); }

std::string MemoryDiagnostics::freeMemoryBucket() {
  return bucketForFreeMemory(availableMemoryMB(readProc("/proc/meminfo")));
}

}  // namespace qf

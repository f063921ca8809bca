#pragma once
// Memory facts the recording and export logs quote: the process's physical footprint, a coarse
// bucket of the memory the system can still hand out, and a breakdown of the process's resident
// memory. No state, no log lines of its own; any thread.
//
// Read from /proc: the footprint is the process's anonymous resident memory plus what of it was
// swapped out (the memory that is the process's own); "internal" is the anonymous part,
// "compressed" the swapped part, "external" the resident file-backed and shared pages. Free memory
// is MemAvailable, which counts the page cache the kernel can drop (MemFree alone reads low on any
// busy system).
#include "platform/system/Clock.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

class MemoryDiagnostics {
public:
  struct MemorySnapshot {
    double appMemoryMB = -1;  // -1 when the footprint cannot be read
    std::string freeMemoryBucket;
    Date timestamp{};
    // "appMem=%.1fMB freeMemory=%@"
    std::string logDescription() const;
  };

  // The process's counters in bytes, as read from a status text.
  struct TaskMemory {
    double physicalFootprintBytes = 0;
    double internalBytes = 0;
    double compressedBytes = 0;
    double externalBytes = 0;
  };

  static MemorySnapshot snapshot();
  static std::string logVMInfo();
  static std::string freeMemoryBucket();

  // The pieces, over the text of /proc/self/status and /proc/meminfo (none: unreadable).
  static std::optional<TaskMemory> taskMemory(const std::optional<std::string>& procStatus);
  static std::optional<double> availableMemoryMB(const std::optional<std::string>& procMeminfo);
  static std::string bucketForFreeMemory(std::optional<double> freeMegabytes);
  static std::string vmInfoText(const std::optional<TaskMemory>& task);
  static MemorySnapshot snapshotFrom(const std::optional<std::string>& procStatus,
                                     const std::optional<std::string>& procMeminfo, Date now);
};

}  // namespace qf

#pragma once
// "runtime-context.json": the state of the process and the machine when a diagnostics bundle is
// made: uptime, thermal state (from the thermal zones' trip points), low-power profile, processor
// count, resident memory, memory pressure, free space of the volumes that matter, hardware model
// and architecture, and the permission states of the metadata snapshot. No fact is fatal: an
// unreadable one takes its fallback ("unknown", 0, or the key left out).
#include "diagnostics/DiagnosticsMetadataSnapshot.h"
#include "platform/system/Clock.h"
#include "platform/system/Json.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct DiagnosticsRuntimeContext {
  struct ProcessFacts {
    double uptimeSeconds = 0;
    std::string thermalState = "unknown";  // nominal, fair, serious, critical, unknown
    bool lowPowerModeEnabled = false;
    std::int64_t activeProcessorCount = 0;
  };
  struct MemoryFacts {
    std::optional<double> footprintMegabytes;
    double availableSystemMegabytes = 0;
    double physicalGigabytes = 0;
    std::string pressureLevel = "unknown";  // normal, warning, critical, unknown
  };
  struct VolumeFacts {
    std::string role;  // temporary, recordings, documents
    std::optional<double> availableGigabytes;
  };
  struct HardwareFacts {
    std::string model;
    std::string architecture;
    // Written under the file's established key "isAppleSilicon": an ARM 64-bit machine.
    bool isArm64 = false;
  };

  // Where the kernel's facts are read; tests plant their own trees.
  struct SystemRoots {
    std::filesystem::path proc = "/proc";
    std::filesystem::path sys = "/sys";
  };

  std::int64_t schemaVersion = 1;
  Date collectedAt{};
  std::string provenance = "report_time";
  ProcessFacts process;
  MemoryFacts memory;
  std::vector<VolumeFacts> volumes;
  HardwareFacts hardware;
  std::map<std::string, std::string> permissions;

  static DiagnosticsRuntimeContext collect(const DiagnosticsMetadataSnapshot& snapshot);
  static DiagnosticsRuntimeContext collect(const DiagnosticsMetadataSnapshot& snapshot, const SystemRoots& roots);
  static std::string thermalState(const std::filesystem::path& sysRoot);
  static std::string memoryPressureLevel(const std::filesystem::path& procRoot);
  static std::optional<double> volumeAvailableGigabytes(const std::filesystem::path& folder);
};

void to_json(Json& json, const DiagnosticsRuntimeContext& context);

}  // namespace qf

/*
 * Takes one reading of the machine and the process and turns it into JSON. The small readers
 * return an empty optional on failure and their callers pick the fallback, so a missing kernel
 * file does not stop collect. Kernel files are looked up below the given roots, but volume space,
 * processor count, physical memory and architecture are asked for without them, so a planted tree
 * does not change those.
 */
#include "diagnostics/DiagnosticsRuntimeContext.h"

#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/MemoryDiagnostics.h"
#include "telemetry/SystemFacts.h"

#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <sstream>

namespace qf {
namespace {

constexpr double kMegabyte = 1'048'576.0;
constexpr double kGigabyte = 1'073'741'824.0;

std::optional<std::string> readSmall(const std::filesystem::path& path) {
  auto text = readFile(path, 1 << 20);
  if (!text) return std::nullopt;
  return std::move(*text);
}

// Reads the leading number and ignores what follows, so "95000\n" gives 95000 and a line with two
// numbers gives the first. Empty or non-numeric text gives nothing.
std::optional<double> firstNumber(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  std::istringstream stream(*text);
  double value = 0;
  if (!(stream >> value)) return std::nullopt;
  return value;
}

// Kernel files usually end in a newline; without this cut, comparisons with names such as
// "critical" would fail.
std::string trimmed(std::string text) {
  while (!text.empty() && (text.back() == '\n' || text.back() == ' ')) text.pop_back();
  return text;
}

// VmRSS of /proc/self/status, in megabytes.
std::optional<double> residentMegabytes(const std::filesystem::path& procRoot) {
  const auto status = readSmall(procRoot / "self" / "status");
  if (!status) return std::nullopt;
  std::istringstream lines(*status);
  for (std::string line; std::getline(lines, line);) {
    if (!line.starts_with("VmRSS:")) continue;
    std::istringstream fields(line.substr(6));
    double kilobytes = 0;
    // The stream skips the blanks and the unit is left unread: 204800 kB × 1024 / 1,048,576 gives
    // 200.
    if (fields >> kilobytes) return kilobytes * 1024.0 / kMegabyte;
  }
  return std::nullopt;
}

}  // namespace

std::optional<double> DiagnosticsRuntimeContext::volumeAvailableGigabytes(const std::filesystem::path& folder) {
  struct statvfs info {};
  if (::statvfs(folder.c_str(), &info) != 0) return std::nullopt;
  // f_bavail counts the blocks open to unprivileged users, in units of f_frsize. Both are
  // converted before the product, so it cannot overflow an integer.
  return static_cast<double>(info.f_bavail) * static_cast<double>(info.f_frsize) / kGigabyte;
}

std::string DiagnosticsRuntimeContext::thermalState(const std::filesystem::path& sysRoot) {
  // The worst zone decides: at or past its critical trip point "critical", past "hot" "serious",
  // past "passive" "fair".
  int worst = -1;
  std::error_code error;
  // With an error code passed in, a missing folder gives an empty loop instead of an exception;
  // worst stays -1 and the answer is "unknown".
  for (const auto& zone : std::filesystem::directory_iterator(sysRoot / "class" / "thermal", error)) {
    if (!zone.path().filename().string().starts_with("thermal_zone")) continue;
    const auto temperature = firstNumber(readSmall(zone.path() / "temp"));
    if (!temperature) continue;
    // A zone with a readable temperature counts as nominal at least, even without trip points.
    int level = 0;
    for (int trip = 0; trip < 32; ++trip) {
      const auto type = readSmall(zone.path() / ("trip_point_" + std::to_string(trip) + "_type"));
      // Trip points are taken as numbered without gaps: the first missing type ends the zone.
      if (!type) break;
      const auto limit = firstNumber(readSmall(zone.path() / ("trip_point_" + std::to_string(trip) + "_temp")));
      if (!limit || *limit <= 0 || *temperature < *limit) continue;
      const std::string kind = trimmed(*type);
      // At 95000, with passive at 90000 and critical at 105000, only the passive point gets this
      // far and gives level 1. Taking the maximum makes the order of the points irrelevant; a kind
      // not named here adds nothing.
      level = std::max(level, kind == "critical" ? 3 : kind == "hot" ? 2 : kind == "passive" ? 1 : 0);
    }
    worst = std::max(worst, level);
  }
  switch (worst) {
    case 0: return "nominal";
    case 1: return "fair";
    case 2: return "serious";
    case 3: return "critical";
    default: return "unknown";
  }
}

std::string DiagnosticsRuntimeContext::memoryPressureLevel(const std::filesystem::path& procRoot) {
  // Share of the last ten seconds in which some (or all) tasks waited for memory.
  const auto text = readSmall(procRoot / "pressure" / "memory");
  if (!text) return "unknown";
  std::optional<double> some;
  std::optional<double> full;
  std::istringstream lines(*text);
  for (std::string line; std::getline(lines, line);) {
    const auto at = line.find("avg10=");
    if (at == std::string::npos) continue;
    const auto value = firstNumber(line.substr(at + 6));
    if (line.starts_with("some")) some = value;
    else if (line.starts_with("full")) full = value;
  }
  if (!some) return "unknown";
  // The critical test comes first, since a share of 40 would also pass the warning test. Some at
  // 12.50 with full at 1.00 is a warning; full at 10 is critical whatever some says. A missing
  // full line counts as 0.
  if (full.value_or(0) >= 10 || *some >= 40) return "critical";
  if (*some >= 10) return "warning";
  return "normal";
}

DiagnosticsRuntimeContext DiagnosticsRuntimeContext::collect(const DiagnosticsMetadataSnapshot& snapshot) {
  return collect(snapshot, SystemRoots{});
}

DiagnosticsRuntimeContext DiagnosticsRuntimeContext::collect(const DiagnosticsMetadataSnapshot& snapshot, const SystemRoots& roots) {
  DiagnosticsRuntimeContext context;
  context.collectedAt = currentDate();
  std::error_code error;
  // If the temporary folder cannot be determined the path is empty and statvfs fails on it; the
  // entry then keeps its role and has no size.
  context.volumes.push_back({"temporary", volumeAvailableGigabytes(std::filesystem::temp_directory_path(error))});
  // Without a recordings folder this entry is missing altogether and documents moves from index 2
  // to 1, so volumes have to be found by role, not by position.
  if (snapshot.recordingsRootURL) context.volumes.push_back({"recordings", volumeAvailableGigabytes(*snapshot.recordingsRootURL)});
  context.volumes.push_back({"documents", volumeAvailableGigabytes(Folders::documents())});

  // The first number in this file is the seconds since the machine booted, not since this process
  // started.
  context.process.uptimeSeconds = firstNumber(readSmall(roots.proc / "uptime")).value_or(0);
  context.process.thermalState = thermalState(roots.sys);
  const auto profile = readSmall(roots.sys / "firmware" / "acpi" / "platform_profile");
  context.process.lowPowerModeEnabled = profile && trimmed(*profile) == "low-power";
  // sysconf reports failure as -1, which is raised to 0.
  context.process.activeProcessorCount = std::max<long>(sysconf(_SC_NPROCESSORS_ONLN), 0);

  context.memory.footprintMegabytes = residentMegabytes(roots.proc);
  context.memory.availableSystemMegabytes = MemoryDiagnostics::availableMemoryMB(readSmall(roots.proc / "meminfo")).value_or(0);
  context.memory.physicalGigabytes = static_cast<double>(SystemFacts::physicalMemoryBytes()) / kGigabyte;
  context.memory.pressureLevel = memoryPressureLevel(roots.proc);

  const auto model = readSmall(roots.sys / "class" / "dmi" / "id" / "product_name");
  context.hardware.model = model ? trimmed(*model) : std::string();
  context.hardware.architecture = SystemFacts::machineHardwareName();
  // The kernel calls the architecture "aarch64" where other systems say "arm64".
  context.hardware.isArm64 = context.hardware.architecture.find("arm64") != std::string::npos ||
                             context.hardware.architecture.find("aarch64") != std::string::npos;
  context.permissions = snapshot.permissions;
  return context;
}

void to_json(Json& json, const DiagnosticsRuntimeContext& c) {
  Json volumes = Json::array();
  for (const auto& volume : c.volumes) {
    Json entry = {{"role", volume.role}};
    // An absent key marks an unknown size, so a reader can tell it from a full volume with 0 left.
    if (volume.availableGigabytes) entry["availableGigabytes"] = *volume.availableGigabytes;
    volumes.push_back(std::move(entry));
  }
  Json memory = {{"availableSystemMegabytes", c.memory.availableSystemMegabytes},
                 {"physicalGigabytes", c.memory.physicalGigabytes},
                 {"pressureLevel", c.memory.pressureLevel}};
  if (c.memory.footprintMegabytes) memory["footprintMegabytes"] = *c.memory.footprintMegabytes;
  json = {{"schemaVersion", c.schemaVersion},
          {"collectedAt", formatIsoDate(c.collectedAt)},
          {"provenance", c.provenance},
          {"process", {{"uptimeSeconds", c.process.uptimeSeconds},
                       {"thermalState", c.process.thermalState},
                       {"lowPowerModeEnabled", c.process.lowPowerModeEnabled},
                       {"activeProcessorCount", c.process.activeProcessorCount}}},
          {"memory", std::move(memory)},
          {"volumes", std::move(volumes)},
          {"hardware", {{"model", c.hardware.model}, {"architecture", c.hardware.architecture},
                        {"isAppleSilicon", c.hardware.isArm64}}},
          {"permissions", c.permissions}};
}

}  // namespace qf

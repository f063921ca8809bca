#pragma once
// The machine's side of how the previous run ended, derived afresh at launch: did the system boot
// after a given moment of that run, and did the kernel leave a crash report after it (how long
// after). Nothing is written by the run that dies.
//
// Kernel crash reports on Linux are the dumps that systemd-pstore copies out of the persistent
// store at boot into "/var/lib/systemd/pstore", named "dmesg-<backend>-<id>"; a file counts when
// it is named so, or "panic-….panic" / "Kernel-….panic", and its modification date is the report's.
#include "platform/system/Clock.h"
#include "telemetry/TelemetryValue.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

namespace PreviousLaunchSystemContext {

// Seconds since the Unix epoch, with fraction.
using Instant = double;

struct Facts {
  enum class PanicReportState { reported, notReported, pending, unlisted, bootUnknown, late };

  std::optional<bool> systemRestarted;
  std::optional<bool> kernelPanicReported;
  PanicReportState panicReportState = PanicReportState::bootUnknown;
  std::optional<double> panicReportDelaySeconds;

  TelemetryProperties telemetryProperties() const;
  bool operator==(const Facts&) const = default;
};

std::string_view toString(Facts::PanicReportState state);

// Where kernel crash reports are kept on this system.
const std::filesystem::path& panicReportsDirectory();

// The system's boot time, or nothing when it cannot be read.
std::optional<Instant> bootTime();
// Modification dates of the crash reports in `directory` (hidden entries skipped); nothing when the
// directory cannot be listed.
std::optional<std::vector<Instant>> scanPanicReports(const std::filesystem::path& directory);
std::optional<std::vector<Instant>> defaultPanicReportDates();

// A value read at most once: the provider runs on first need and its answer (also nothing) stays.
template <typename T>
struct Cache {
  std::function<std::optional<T>()> provider;
  bool loaded = false;
  std::optional<T> value;

  const std::optional<T>& get() {
    if (!loaded) {
      value = provider ? provider() : std::nullopt;
      loaded = true;
    }
    return value;
  }
};
using BootTimeCache = Cache<Instant>;
using PanicReportCache = Cache<std::vector<Instant>>;

// The facts since `referenceTime`; with a late window, a report further than that after it is
// `late`. Reports dated exactly at the reference time do not count.
Facts capture(Instant referenceTime, Instant now, BootTimeCache& bootTime, PanicReportCache& panicReports,
              std::optional<double> lateWindowSeconds = std::nullopt);

// The launch's provider for the reconciliation of unfinished export attempts: the launch's current
// time, the boot time and the crash-report folder each read at most once, no late window.
using FactsProvider = std::function<Facts(Instant referenceTime)>;
FactsProvider makeLaunchFactsProvider(Instant now);

// "app_crash", "kernel_panic", "system_restart", "unavailable" or "none_detected".
std::string crashAssociation(std::optional<bool> crashedLastRun, const Facts& facts);

// "lt_1m" … "gte_24h"; "unknown" without a boot time or for a negative or non-finite gap.
std::string_view secondsSinceBootBucket(Instant now, std::optional<Instant> bootTime);

}  // namespace PreviousLaunchSystemContext

}  // namespace qf

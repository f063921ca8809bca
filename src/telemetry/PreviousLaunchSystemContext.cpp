/*
 * Tells from the system's boot time and the dates of kernel crash reports what happened to the
 * machine after a given moment. capture() asks for the boot time first and for the reports only
 * when that boot came later, then condenses both into Facts. From Facts come the telemetry strings
 * and, together with the app's own crash flag, a single association label. The caches passed to
 * capture() are filled on first use without a lock, so calls sharing them must not overlap.
 */
#include "telemetry/PreviousLaunchSystemContext.h"

#include <sys/stat.h>

#include <memory>

#include <cmath>

namespace qf::PreviousLaunchSystemContext {
namespace fs = std::filesystem;
namespace {

// Reports are copied into the folder during boot, so for this long after it a missing report is
// not yet proof that there was none.
constexpr double kPendingRestartSeconds = 300;

std::string_view flagText(const std::optional<bool>& flag) {
  if (!flag) return "unknown";
  return *flag ? "true" : "false";
}

// The "dmesg-" prefix is enough by itself; the other two names need prefix and suffix together, so
// "panic-full.ips" is refused. Matching is case-sensitive.
bool isPanicReportName(std::string_view name) {
  if (name.starts_with("dmesg-")) return true;
  return name.ends_with(".panic") && (name.starts_with("panic-") || name.starts_with("Kernel-"));
}

}  // namespace

std::string_view toString(Facts::PanicReportState state) {
  using S = Facts::PanicReportState;
  switch (state) {
    case S::reported: return "reported";
    case S::notReported: return "none";
    case S::pending: return "pending";
    case S::unlisted: return "unlisted";
    case S::bootUnknown: return "boot_unknown";
    case S::late: return "late";
  }
  // Reached just for a value outside the enumerators. There is no default case, so compilers can
  // warn when a new state lacks its text.
  return "boot_unknown";
}

TelemetryProperties Facts::telemetryProperties() const {
  TelemetryProperties properties{{"system_restarted_since", flagText(systemRestarted)},
                                 {"kernel_panic_report_since", flagText(kernelPanicReported)},
                                 {"panic_report_state", toString(panicReportState)}};
  // Without a delay the property is left out altogether, while a negative or non-finite delay is
  // sent as "unknown".
  if (panicReportDelaySeconds) {
    double delay = *panicReportDelaySeconds;
    std::string_view bucket = "unknown";
    if (std::isfinite(delay) && delay >= 0) {
      if (delay < 300) bucket = "lt_5m";
      else if (delay < 3600) bucket = "5_to_60m";
      else if (delay < 86400) bucket = "1_to_24h";
      else bucket = "gte_24h";
    }
    properties["panic_report_delay_after_receipt"] = bucket;
  }
  return properties;
}

const fs::path& panicReportsDirectory() {
  static const fs::path directory = "/var/lib/systemd/pstore";
  return directory;
}

std::optional<Instant> bootTime() {
  // The kernel's "btime" is whole seconds; the boot clock gives the fraction.
  timespec now{}, sinceBoot{};
  if (clock_gettime(CLOCK_REALTIME, &now) != 0 || clock_gettime(CLOCK_BOOTTIME, &sinceBoot) != 0) return std::nullopt;
  // Wall clock minus time since boot: 5000.25 - 200.75 gives 4799.5. CLOCK_BOOTTIME also counts
  // suspended time; a clock that stops during sleep would place the boot too late.
  double boot = (static_cast<double>(now.tv_sec) + now.tv_nsec / 1e9) -
                (static_cast<double>(sinceBoot.tv_sec) + sinceBoot.tv_nsec / 1e9);
  if (!std::isfinite(boot) || boot < 1) return std::nullopt;
  return boot;
}

std::optional<std::vector<Instant>> scanPanicReports(const fs::path& directory) {
  std::error_code error;
  fs::directory_iterator it(directory, error);
  // A folder that cannot be opened gives nothing, an existing empty one an empty list; capture()
  // turns the first into `unlisted` and the second into `pending` or `notReported`.
  if (error) return std::nullopt;
  std::vector<Instant> dates;
  for (fs::directory_iterator end; it != end; it.increment(error)) {
    if (error) return std::nullopt;
    auto name = it->path().filename().string();
    if (name.starts_with(".") || !isPanicReportName(name)) continue;
    struct stat status {};
    // An entry whose status cannot be read, for instance because it was just removed, is skipped
    // without failing the scan.
    if (::stat(it->path().c_str(), &status) != 0) continue;
    dates.push_back(static_cast<double>(status.st_mtim.tv_sec) + status.st_mtim.tv_nsec / 1e9);
  }
  return dates;
}

std::optional<std::vector<Instant>> defaultPanicReportDates() { return scanPanicReports(panicReportsDirectory()); }

Facts capture(Instant referenceTime, Instant now, BootTimeCache& bootTimeCache, PanicReportCache& panicReports,
              std::optional<double> lateWindowSeconds) {
  using S = Facts::PanicReportState;
  const auto& boot = bootTimeCache.get();
  if (!boot) return {std::nullopt, std::nullopt, S::bootUnknown, std::nullopt};
  // A kernel panic ends the running system, so with no later boot both answers are false and the
  // folder is not read.
  if (*boot <= referenceTime) return {false, false, S::notReported, std::nullopt};
  const auto& reports = panicReports.get();
  if (!reports) return {true, std::nullopt, S::unlisted, std::nullopt};
  std::optional<Instant> earliest;
  // Keeps the smallest date after the reference, whatever order the folder listed them in.
  for (auto date : *reports)
    if (date > referenceTime && (!earliest || date < *earliest)) earliest = date;
  if (!earliest) {
    if (now - *boot < kPendingRestartSeconds) return {true, std::nullopt, S::pending, std::nullopt};
    return {true, false, S::notReported, std::nullopt};
  }
  // `late` changes the state alone: kernelPanicReported stays true, so crashAssociation() still
  // answers "kernel_panic".
  auto state = lateWindowSeconds && *earliest > referenceTime + *lateWindowSeconds ? S::late : S::reported;
  return {true, true, state, *earliest - referenceTime};
}

FactsProvider makeLaunchFactsProvider(Instant now) {
  // std::function copies its target, so the caches sit behind a shared pointer; held by value,
  // each copy would read the system again. `now` is fixed here too, so a `pending` answer does not
  // mature later.
  auto caches = std::make_shared<std::pair<BootTimeCache, PanicReportCache>>(
      BootTimeCache{bootTime}, PanicReportCache{defaultPanicReportDates});
  return [caches, now](Instant referenceTime) {
    return capture(referenceTime, now, caches->first, caches->second);
  };
}

// The order is the precedence: the app's own crash wins over a panic, and a panic over the restart
// it causes. An unknown crash flag still yields "system_restart" after a restart, but
// "unavailable" without one.
std::string crashAssociation(std::optional<bool> crashedLastRun, const Facts& facts) {
  if (crashedLastRun == true) return "app_crash";
  if (facts.kernelPanicReported == true) return "kernel_panic";
  if (!facts.systemRestarted) return "unavailable";
  if (*facts.systemRestarted) return "system_restart";
  if (!crashedLastRun) return "unavailable";
  return "none_detected";
}

std::string_view secondsSinceBootBucket(Instant now, std::optional<Instant> boot) {
  if (!boot) return "unknown";
  double seconds = now - *boot;
  // A boot time later than `now`, as after a clock change, gives a negative gap and no bucket.
  if (!std::isfinite(seconds) || seconds < 0) return "unknown";
  if (seconds < 60) return "lt_1m";
  if (seconds < 300) return "1_to_5m";
  if (seconds < 3600) return "5_to_60m";
  if (seconds < 86400) return "1_to_24h";
  return "gte_24h";
}

}  // namespace qf::PreviousLaunchSystemContext

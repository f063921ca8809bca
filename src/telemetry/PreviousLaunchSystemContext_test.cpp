/*
 * Checks the decision order of capture(), the read-once caches, the telemetry texts and the folder
 * scan. Most cases feed capture() fixed boot times and report dates through small lambdas, so they
 * depend neither on the clock nor on the machine. The last test works on real files in a temporary
 * folder and then on the running system, where it asserts only what holds on any host.
 */
#include "telemetry/PreviousLaunchSystemContext.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sys/stat.h>
#include <utime.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using namespace PreviousLaunchSystemContext;
using S = Facts::PanicReportState;

// Builds new caches for each call, so no case sees an answer left by an earlier one. The reports
// argument distinguishes nothing (folder unreadable) from an empty list.
Facts factsWith(std::optional<Instant> boot, std::optional<std::vector<Instant>> reports, Instant reference,
                Instant now, std::optional<double> window = std::nullopt) {
  BootTimeCache bootCache{[boot] { return boot; }};
  PanicReportCache reportCache{[reports] { return reports; }};
  return capture(reference, now, bootCache, reportCache, window);
}

TEST(PreviousLaunchSystemContext, FactsSinceAReferenceTime) {
  const Instant t = 1'000'000;
  EXPECT_EQ(factsWith(std::nullopt, std::vector<Instant>{}, t, t + 10), (Facts{std::nullopt, std::nullopt, S::bootUnknown}));
  // Booting exactly at the reference is no restart. The unreadable folder does not turn this into
  // `unlisted`, because it is not consulted.
  EXPECT_EQ(factsWith(t, std::nullopt, t, t + 10), (Facts{false, false, S::notReported}));
  EXPECT_EQ(factsWith(t + 1, std::nullopt, t, t + 10), (Facts{true, std::nullopt, S::unlisted}));
  // A report dated exactly at the reference time does not count.
  EXPECT_EQ(factsWith(t + 1, std::vector<Instant>{t}, t, t + 1 + 299), (Facts{true, std::nullopt, S::pending}));
  // One second more than the case above: 300 is no longer below the pending limit, so the missing
  // report becomes a firm false.
  EXPECT_EQ(factsWith(t + 1, std::vector<Instant>{t}, t, t + 1 + 300), (Facts{true, false, S::notReported}));
  // The earlier report is listed second and must still win. Its delay of 900 equals the window,
  // which counts as inside.
  EXPECT_EQ(factsWith(t + 1, std::vector<Instant>{t + 2000, t + 900}, t, t + 5000, 900.0),
            (Facts{true, true, S::reported, 900.0}));
  EXPECT_EQ(factsWith(t + 1, std::vector<Instant>{t + 900.5}, t, t + 5000, 900.0),
            (Facts{true, true, S::late, 900.5}));
  // A delay of 90,000 seconds is more than a day, yet without a window no report is late.
  EXPECT_EQ(factsWith(t + 1, std::vector<Instant>{t + 90'000}, t, t + 100'000).panicReportState, S::reported);
}

TEST(PreviousLaunchSystemContext, ProvidersAreAskedOnce) {
  int bootReads = 0, scans = 0;
  BootTimeCache boot{[&] {
    ++bootReads;
    return std::optional<Instant>();
  }};
  PanicReportCache reports{[&] {
    ++scans;
    return std::optional<std::vector<Instant>>();
  }};
  // The provider's empty answer is cached like a value, so the second call does not retry it.
  capture(10, 20, boot, reports);
  capture(11, 20, boot, reports);
  EXPECT_EQ(bootReads, 1);
  EXPECT_EQ(scans, 0) << "without a boot time the folder is never needed";
  // A boot at 100 lies after both references, so the folder is now needed. `reports` is the same
  // cache as before and has not been loaded yet.
  BootTimeCache known{[&] { return std::optional<Instant>(100); }};
  capture(10, 200, known, reports);
  capture(11, 200, known, reports);
  EXPECT_EQ(scans, 1);
}

TEST(PreviousLaunchSystemContext, TelemetryAndCrashAssociation) {
  EXPECT_EQ((Facts{std::nullopt, std::nullopt, S::bootUnknown}).telemetryProperties(),
            (TelemetryProperties{{"system_restarted_since", "unknown"},
                                 {"kernel_panic_report_since", "unknown"},
                                 {"panic_report_state", "boot_unknown"}}));
  // The limits 300, 3600 and 86400 each belong to the longer bucket. A delay of -1 still produces
  // the property, with "unknown" as its text.
  struct {
    double delay;
    const char* bucket;
  } delays[] = {{0, "lt_5m"}, {299, "lt_5m"}, {300, "5_to_60m"}, {3600, "1_to_24h"}, {86400, "gte_24h"}, {-1, "unknown"}};
  for (auto c : delays)
    EXPECT_EQ((Facts{true, true, S::reported, c.delay}).telemetryProperties().at("panic_report_delay_after_receipt"),
              TelemetryValue(c.bucket));
  EXPECT_FALSE((Facts{false, false, S::notReported}).telemetryProperties().contains("panic_report_delay_after_receipt"));

  Facts unknown{std::nullopt, std::nullopt, S::bootUnknown};
  Facts quiet{false, false, S::notReported};
  EXPECT_EQ(crashAssociation(true, unknown), "app_crash");
  EXPECT_EQ(crashAssociation(false, unknown), "unavailable");
  EXPECT_EQ(crashAssociation(false, quiet), "none_detected");
  // Without a restart, an unknown crash flag must not be read as "no crash".
  EXPECT_EQ(crashAssociation(std::nullopt, quiet), "unavailable");
  // Restart and panic are both true here; the more specific cause is expected.
  EXPECT_EQ(crashAssociation(false, Facts{true, true, S::reported, 3}), "kernel_panic");
  EXPECT_EQ(crashAssociation(false, Facts{true, false, S::notReported}), "system_restart");

  EXPECT_EQ(secondsSinceBootBucket(100, std::nullopt), "unknown");
  // The boot lies one second after now, a gap of -1.
  EXPECT_EQ(secondsSinceBootBucket(100, 101), "unknown");
  EXPECT_EQ(secondsSinceBootBucket(159, 100), "lt_1m");
  EXPECT_EQ(secondsSinceBootBucket(100 + 86400, 100), "gte_24h");
}

TEST(PreviousLaunchSystemContext, ScanKeepsCrashReportNamesOnly) {
  test::TempDir dir;
  // The temporary stream is closed at the end of its statement, before utime() runs, so the write
  // cannot overwrite the date being set.
  auto touch = [&](const std::string& name, time_t when) {
    std::ofstream(dir.path() / name) << "x";
    utimbuf times{when, when};
    utime((dir.path() / name).c_str(), &times);
  };
  touch("panic-full-2026.panic", 1000);
  touch("Kernel-2026.panic", 2000);
  touch("dmesg-efi-171234", 3000);
  // The remaining three names each break one rule: a wrong prefix, a wrong suffix, and a leading
  // dot.
  touch("other-2026.panic", 4000);
  touch("panic-full.ips", 5000);
  touch(".panic-hidden.panic", 6000);
  auto dates = scanPanicReports(dir.path());
  ASSERT_TRUE(dates);
  // Directory iteration has no defined order, so the dates are sorted before comparing.
  std::sort(dates->begin(), dates->end());
  EXPECT_EQ(*dates, (std::vector<Instant>{1000, 2000, 3000}));
  EXPECT_FALSE(scanPanicReports(dir.path() / "none"));

  auto boot = bootTime();
  ASSERT_TRUE(boot);
  auto now = std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
  EXPECT_LT(*boot, now);

  // The launch's provider on this machine: it booted after 1970 and not after now.
  auto provider = makeLaunchFactsProvider(now);
  // A reference in the future lies after the boot, so the result is complete without looking at
  // this machine's report folder.
  EXPECT_EQ(provider(now + 60), (Facts{false, false, S::notReported}));
  // Only the restart flag is compared, since the other facts depend on which reports this host
  // holds.
  EXPECT_EQ(provider(1).systemRestarted, true);
}

}  // namespace
}  // namespace qf

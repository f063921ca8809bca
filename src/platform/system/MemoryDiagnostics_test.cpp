/*
 * Checks the parsing and formatting on made-up /proc text first, then the live readings of the
 * running process. The first two tests need no particular machine state, as they pass their text
 * straight to the static functions. The last one reads the real /proc, so it needs a system that
 * has it and compares two readings around an allocation.
 */
#include "platform/system/MemoryDiagnostics.h"

#include <gtest/gtest.h>

#include <regex>
#include <vector>

namespace qf {
namespace {

// Builds a status text with VmRSS as the sum of the three resident parts, the way the kernel
// reports it.
std::string status(long anonymousKB, long fileKB, long sharedKB, long swapKB) {
  return "Name:\tquillframe\nVmRSS:\t" + std::to_string(anonymousKB + fileKB + sharedKB) + " kB\nRssAnon:\t" +
         std::to_string(anonymousKB) + " kB\nRssFile:\t" + std::to_string(fileKB) + " kB\nRssShmem:\t" +
         std::to_string(sharedKB) + " kB\nVmSwap:\t" + std::to_string(swapKB) + " kB\n";
}

TEST(MemoryDiagnosticsTest, FreeMemoryBuckets) {
  struct Case {
    std::optional<double> megabytes;
    const char* bucket;
  };
  // The values sit on and just below each bound, which pins down that the bounds belong to the
  // upper bucket.
  for (const Case& c : {Case{499.9, "under_500mb"}, Case{500, "under_1500mb"}, Case{1499.9, "under_1500mb"},
                        Case{1500, "at_least_1500mb"}, Case{std::nullopt, "unknown"}})
    EXPECT_EQ(MemoryDiagnostics::bucketForFreeMemory(c.megabytes), c.bucket) << c.megabytes.value_or(-1);
  // 512000 kB / 1024 is exactly 500 MB; the tiny MemFree would show up if the wrong line were
  // read.
  EXPECT_EQ(MemoryDiagnostics::availableMemoryMB("MemTotal: 8000000 kB\nMemFree: 1 kB\nMemAvailable: 512000 kB\n"), 500.0);
  EXPECT_EQ(MemoryDiagnostics::availableMemoryMB("MemTotal: 8000000 kB\n"), std::nullopt);
}

TEST(MemoryDiagnosticsTest, SnapshotTextsAndUnreadableSources) {
  const Date now = currentDate();
  // 1,572,864 bytes of footprint: 1 MiB resident anonymous plus 0.5 MiB swapped out.
  auto snapshot = MemoryDiagnostics::snapshotFrom(status(1024, 4096, 0, 512), std::nullopt, now);
  EXPECT_EQ(snapshot.logDescription(), "appMem=1.5MB freeMemory=unknown");
  EXPECT_EQ(snapshot.timestamp, now);

  snapshot = MemoryDiagnostics::snapshotFrom(std::nullopt, "MemAvailable: 2048000 kB\n", now);
  EXPECT_EQ(snapshot.appMemoryMB, -1);
  EXPECT_EQ(snapshot.logDescription(), "appMem=-1.0MB freeMemory=at_least_1500mb");
  EXPECT_EQ(MemoryDiagnostics::vmInfoText(std::nullopt), "failed to get VM info");
  // phys is 2048 + 1024 = 3072 kB, or 3.0 MB; external is 1024 + 512 = 1536 kB, or 1.5 MB.
  EXPECT_EQ(MemoryDiagnostics::vmInfoText(MemoryDiagnostics::taskMemory(status(2048, 1024, 512, 1024))),
            "phys=3.0MB internal=2.0MB compressed=1.0MB external=1.5MB");
  EXPECT_EQ(MemoryDiagnostics::taskMemory("Name:\tx\n"), std::nullopt);
}

TEST(MemoryDiagnosticsTest, LiveFiguresFollowAnAllocation) {
  const std::regex form(R"(phys=\d+\.\dMB internal=\d+\.\dMB compressed=\d+\.\dMB external=\d+\.\dMB)");
  EXPECT_TRUE(std::regex_match(MemoryDiagnostics::logVMInfo(), form)) << MemoryDiagnostics::logVMInfo();
  EXPECT_NE(MemoryDiagnostics::freeMemoryBucket(), "unknown");
  const double before = MemoryDiagnostics::snapshot().appMemoryMB;
  ASSERT_GT(before, 0);
  std::vector<char> block(64 * 1024 * 1024, 1);  // touched, so it is resident
  const double after = MemoryDiagnostics::snapshot().appMemoryMB;
  // The block is 64 MB; asking for 60 leaves room for other memory the process gives back between
  // the readings.
  EXPECT_GE(after - before, 60) << before << " -> " << after;
  // Reading the block here keeps it in use past the second reading.
  EXPECT_EQ(block[12345], 1);
}

}  // namespace
}  // namespace qf

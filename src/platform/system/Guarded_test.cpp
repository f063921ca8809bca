#include "platform/system/Guarded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <thread>
#include <vector>

namespace qf {
namespace {

using namespace std::chrono_literals;

struct Counts {
  std::int64_t frames = 0;
  std::int64_t bytes = 0;
  bool stopping = false;
};

// Changes from several threads are never lost, and a reader never sees one member of a change
// without the other.
TEST(Guarded, ChangesFromManyThreadsAreWholeAndNoneIsLost) {
  Guarded<Counts> counts;
  constexpr int kThreads = 4;
  constexpr int kChanges = 20000;
  std::vector<std::jthread> writers;
  for (int t = 0; t < kThreads; ++t)
    writers.emplace_back([&] {
      for (int i = 0; i < kChanges; ++i)
        counts.with([](Counts& c) {
          ++c.frames;
          c.bytes += 10;
        });
    });
  bool torn = false;
  for (int i = 0; i < kChanges; ++i) {
    const Counts seen = counts.copy();
    torn = torn || seen.bytes != seen.frames * 10;
  }
  writers.clear();
  EXPECT_FALSE(torn);
  EXPECT_EQ(counts.read(&Counts::frames), kThreads * kChanges);
  EXPECT_EQ(counts.read(&Counts::bytes), kThreads * kChanges * 10);
}

// A waiter wakes when another thread's change makes its condition true, and gives up after its
// time-out when none does.
TEST(Guarded, AWaiterWakesOnTheChangeItWaitsFor) {
  Guarded<Counts> counts;
  std::jthread stopper([&] {
    std::this_thread::sleep_for(20ms);
    counts.write(&Counts::stopping, true);
  });
  EXPECT_TRUE(counts.waitFor(30s, [](const Counts& c) { return c.stopping; }));
  EXPECT_FALSE(counts.waitFor(10ms, [](const Counts& c) { return c.frames > 0; }));
}

}  // namespace
}  // namespace qf

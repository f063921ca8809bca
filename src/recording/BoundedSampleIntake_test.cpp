#include "recording/BoundedSampleIntake.h"

#include "platform/system/SerialQueue.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

using namespace qf;

// Each output has its own limit: one sample more than it is dropped and counted there alone, and
// a sample that left makes room for the next.
TEST(BoundedSampleIntake, OneSampleBeyondTheLimitIsDroppedAndCountedForItsOutputOnly) {
  BoundedSampleIntake intake({.screen = 3, .audio = 2, .microphone = 1});
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(intake.enter(StreamOutputType::screen)) << i;
  EXPECT_FALSE(intake.enter(StreamOutputType::screen));
  EXPECT_FALSE(intake.enter(StreamOutputType::screen));
  EXPECT_EQ(intake.dropped(StreamOutputType::screen), 2);
  EXPECT_EQ(intake.waiting(StreamOutputType::screen), 3);

  EXPECT_TRUE(intake.enter(StreamOutputType::audio));
  EXPECT_TRUE(intake.enter(StreamOutputType::audio));
  EXPECT_FALSE(intake.enter(StreamOutputType::audio));
  EXPECT_TRUE(intake.enter(StreamOutputType::microphone));
  EXPECT_FALSE(intake.enter(StreamOutputType::microphone));
  EXPECT_EQ(intake.dropped(StreamOutputType::audio), 1);
  EXPECT_EQ(intake.dropped(StreamOutputType::microphone), 1);

  intake.leave(StreamOutputType::screen);
  EXPECT_TRUE(intake.enter(StreamOutputType::screen)) << "a place was freed";
  EXPECT_FALSE(intake.enter(StreamOutputType::screen));
  EXPECT_EQ(intake.dropped(StreamOutputType::screen), 3);
  EXPECT_EQ(intake.mostWaiting(StreamOutputType::screen), 3);

  // A new recording starts its counts afresh; what still waits stays counted.
  intake.resetCounts();
  EXPECT_EQ(intake.dropped(StreamOutputType::screen), 0);
  EXPECT_EQ(intake.waiting(StreamOutputType::screen), 3);
  EXPECT_EQ(intake.mostWaiting(StreamOutputType::screen), 3);
  intake.leave(StreamOutputType::screen);
  intake.leave(StreamOutputType::screen);
  intake.leave(StreamOutputType::screen);
  intake.leave(StreamOutputType::screen);  // one more than entered changes nothing
  EXPECT_EQ(intake.waiting(StreamOutputType::screen), 0);
  EXPECT_TRUE(intake.enter(StreamOutputType::screen));
}

// A consumer queue that stalls while a producer keeps delivering: what waits never exceeds the
// limit, every sample is either processed or counted as dropped, and the processed ones keep
// their order.
TEST(BoundedSampleIntake, AStalledQueueHoldsNoMoreThanTheLimit) {
  constexpr int kSamples = 500;
  constexpr int kLimit = 16;
  BoundedSampleIntake intake({.screen = kLimit});
  SerialQueue queue("bounded-intake-test");
  std::mutex mutex;
  std::condition_variable released;
  bool stalled = true;
  std::vector<int> processed;
  std::atomic<std::int64_t> mostSeen{0};
  // The first task holds the queue until every sample has been offered.
  queue.async([&] {
    std::unique_lock lock(mutex);
    released.wait(lock, [&] { return !stalled; });
  });
  for (int i = 0; i < kSamples; ++i) {
    if (!intake.enter(StreamOutputType::screen)) continue;
    mostSeen = std::max<std::int64_t>(mostSeen, intake.waiting(StreamOutputType::screen));
    queue.async([&, i] {
      intake.leave(StreamOutputType::screen);
      processed.push_back(i);
    });
  }
  {
    std::lock_guard lock(mutex);
    stalled = false;
  }
  released.notify_all();
  queue.drain();
  EXPECT_LE(mostSeen.load(), kLimit);
  EXPECT_EQ(static_cast<std::int64_t>(processed.size()) + intake.dropped(StreamOutputType::screen), kSamples);
  EXPECT_EQ(processed.size(), static_cast<std::size_t>(kLimit)) << "the queue stalled before the first left";
  EXPECT_TRUE(std::is_sorted(processed.begin(), processed.end()));
  EXPECT_EQ(intake.waiting(StreamOutputType::screen), 0);
}

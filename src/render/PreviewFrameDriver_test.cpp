/*
 * Checks which ticks reach the handler, in which order and with which numbers. The bridge tests
 * replace the main thread with a task queue run by hand, so the moments of enqueueing and delivery
 * are chosen exactly. The driver test uses the real thread and event loop, and therefore waits for
 * ticks to arrive.
 */
#include "render/PreviewFrameDriver.h"

#include <gtest/gtest.h>

#include <deque>

#include "support/MainLoopWait.h"

namespace qf {
namespace {

// The bridge with a main queue the test runs by hand.
struct BridgeHarness {
  std::vector<std::pair<PreviewDisplayTick, PreviewPacingTickDisposition>> dispositions;
  std::vector<std::uint64_t> acceptedInvalidations;
  std::vector<PreviewDisplayTick> delivered;
  std::deque<std::function<void()>> mainQueue;
  // The callbacks hold this harness's address, so it must stay in place while the bridge is used.
  std::shared_ptr<PreviewDisplayLinkTickBridge> bridge = std::make_shared<PreviewDisplayLinkTickBridge>(
      [this](const PreviewDisplayTick& tick, PreviewPacingTickDisposition d) { dispositions.emplace_back(tick, d); },
      [this](std::uint64_t generation) { acceptedInvalidations.push_back(generation); },
      [this](const PreviewDisplayTick& tick) { delivered.push_back(tick); },
      [this](std::function<void()> task) { mainQueue.push_back(std::move(task)); });
  void runMain() {
    while (!mainQueue.empty()) {
      auto task = std::move(mainQueue.front());
      // Taken off before it runs, since a task may post another one.
      mainQueue.pop_front();
      task();
    }
  }
  static PreviewDisplayTick tick(std::uint64_t generation, double host) {
    PreviewDisplayTick t;
    t.runGeneration = generation;
    t.callbackHostTimeSeconds = host;
    return t;
  }
};

TEST(PreviewDisplayLinkTickBridgeTest, CoalescesToTheNewestTickWithOneDeliveryPending) {
  BridgeHarness h;
  h.bridge->activate(1);
  h.bridge->enqueue(BridgeHarness::tick(1, 1.0));
  h.bridge->enqueue(BridgeHarness::tick(1, 1.1));
  EXPECT_EQ(h.mainQueue.size(), 1u);
  ASSERT_EQ(h.dispositions.size(), 2u);
  EXPECT_EQ(h.dispositions[0].second, PreviewPacingTickDisposition::scheduled);
  EXPECT_EQ(h.dispositions[1].second, PreviewPacingTickDisposition::coalesced);
  h.runMain();
  ASSERT_EQ(h.delivered.size(), 1u);
  // Number 2, because the replaced tick had already used up 1.
  EXPECT_EQ(h.delivered[0].sequence, 2u);
  EXPECT_DOUBLE_EQ(h.delivered[0].callbackHostTimeSeconds, 1.1);
  // A stale generation is reported and dropped.
  h.bridge->enqueue(BridgeHarness::tick(0, 2.0));
  EXPECT_EQ(h.dispositions.back().second, PreviewPacingTickDisposition::invalidatedAfterStop);
  EXPECT_TRUE(h.mainQueue.empty());
}

TEST(PreviewDisplayLinkTickBridgeTest, StopDropsThePendingTickAndAStartRightAfterDeliversOnce) {
  BridgeHarness h;
  h.bridge->activate(1);
  h.bridge->enqueue(BridgeHarness::tick(1, 1.0));
  h.bridge->invalidate(1);
  // A tick was waiting, so the invalidation is reported.
  EXPECT_EQ(h.acceptedInvalidations, std::vector<std::uint64_t>{1});
  h.bridge->activate(2);
  h.bridge->enqueue(BridgeHarness::tick(2, 2.0));
  EXPECT_EQ(h.mainQueue.size(), 1u);  // the still pending delivery picks it up
  h.runMain();
  ASSERT_EQ(h.delivered.size(), 1u);
  EXPECT_EQ(h.delivered[0].runGeneration, 2u);
  // `activate` restarted the numbering.
  EXPECT_EQ(h.delivered[0].sequence, 1u);
  h.bridge->invalidate(1);  // an old generation changes nothing
  h.bridge->enqueue(BridgeHarness::tick(2, 2.1));
  h.runMain();
  EXPECT_EQ(h.delivered.size(), 2u);
}

TEST(PreviewFrameDriverTest, TicksArriveOnTheMainThreadPacedToTheRefreshAndStopWithTheRun) {
  PreviewFrameDriver driver;
  driver.setRefreshRate(60);
  std::vector<PreviewDisplayTick> ticks;
  driver.setTickHandler([&](const PreviewDisplayTick& tick) { ticks.push_back(tick); });
  ASSERT_TRUE(driver.start());
  // A second start returns true without opening a run; the loop below relies on that by expecting
  // generation 1.
  EXPECT_TRUE(driver.start());
  ASSERT_TRUE(test::spinUntil([&] { return ticks.size() >= 30; }, 20));
  driver.stop();
  const auto count = ticks.size();
  // Keeps the event loop running, so a delivery still queued at the stop would show up.
  test::spinFor(0.2);
  EXPECT_EQ(ticks.size(), count) << "no tick after stop";
  for (std::size_t i = 1; i < ticks.size(); ++i) {
    // Greater rather than one more: coalesced ticks leave gaps.
    EXPECT_GT(ticks[i].sequence, ticks[i - 1].sequence);
    EXPECT_EQ(ticks[i].runGeneration, 1u);
  }
  EXPECT_TRUE(ticks.back().outputHostTimeIsValid);
  // One 60th of a second is 16666.67 microseconds, rounded.
  EXPECT_EQ(ticks.back().videoRefreshPeriod, 16667);
  ASSERT_TRUE(driver.start());
  EXPECT_EQ(driver.runGeneration(), 2u);
  // The last tick belongs to run 1 until the new run delivers its first.
  ASSERT_TRUE(test::spinUntil([&] { return ticks.back().runGeneration == 2; }, 20));
  driver.stop();
}

}  // namespace
}  // namespace qf

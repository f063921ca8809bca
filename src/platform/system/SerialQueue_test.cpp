/*
 * Exercises the queue's promises with real threads: order, draining, identity, errors and
 * shutdown. Most tests queue small tasks, wait with drain(), sync() or shutdown(), and only then
 * read what the tasks wrote. The last one holds a task in a loop to show that shutdown gives up at
 * its timeout and that the worker outlives the queue object.
 */
#include "platform/system/SerialQueue.h"

#include <gtest/gtest.h>

#include <atomic>
#include <mutex>
#include <thread>
#include <vector>

using namespace qf;
using namespace std::chrono_literals;

TEST(SerialQueue, RunsTasksInOrderOneAtATime) {
  SerialQueue queue("com.quillframe.test");
  std::vector<int> order;
  std::atomic<int> concurrent{0}, maxConcurrent{0};
  for (int i = 0; i < 500; ++i) {
    queue.async([&, i] {
      const int now = ++concurrent;
      // The load and the store are separate steps, which is enough while tasks run one at a time,
      // the very thing tested.
      maxConcurrent = std::max(maxConcurrent.load(), now);
      order.push_back(i);  // unsynchronised on purpose: a second worker would race under ASan/TSan
      --concurrent;
    });
  }
  queue.drain();
  ASSERT_EQ(order.size(), 500u);
  for (int i = 0; i < 500; ++i) EXPECT_EQ(order[i], i);
  EXPECT_EQ(maxConcurrent.load(), 1);
}

TEST(SerialQueue, DrainWaitsForTasksFromManyThreads) {
  SerialQueue queue("com.quillframe.test.drain");
  std::atomic<int> count{0};
  std::vector<std::thread> producers;
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) queue.async([&] { ++count; });
    });
  // With the producers joined, all 4 × 250 = 1000 tasks are queued before drain() adds its marker,
  // so the count is exact.
  for (auto& producer : producers) producer.join();
  queue.drain();
  EXPECT_EQ(count.load(), 1000);
}

TEST(SerialQueue, TasksKnowTheirQueueAndSyncIsReentrant) {
  SerialQueue queue("com.quillframe.project-document-writer");
  SerialQueue other("com.quillframe.other");
  EXPECT_FALSE(queue.isCurrent());
  EXPECT_EQ(SerialQueue::current(), nullptr);
  const auto [onQueue, onOther, label, nested] = queue.sync([&] {
    // A nested sync from the queue itself must run inline rather than deadlock.
    int inner = queue.sync([] { return 7; });
    return std::tuple{queue.isCurrent(), other.isCurrent(), SerialQueue::current()->label(), inner};
  });
  EXPECT_TRUE(onQueue);
  EXPECT_FALSE(onOther);
  EXPECT_EQ(label, "com.quillframe.project-document-writer");
  EXPECT_EQ(nested, 7);
}

TEST(SerialQueue, SyncRethrowsAndAThrowingTaskDoesNotStopTheQueue) {
  SerialQueue queue("com.quillframe.test.throw");
  // The packaged task inside sync() catches this exception and hands it to the caller, so the
  // worker does not count it as a failure.
  EXPECT_THROW(queue.sync([]() -> int { throw std::runtime_error("boom"); }), std::runtime_error);
  queue.async([] { throw std::runtime_error("async boom"); });
  // This also waits for the throwing task ahead of it, so the count read next is final and
  // includes just that one.
  EXPECT_EQ(queue.sync([] { return 42; }), 42);
  EXPECT_EQ(queue.failedTaskCount(), 1u);
}

TEST(SerialQueue, ShutdownRunsQueuedWorkThenRefusesMore) {
  SerialQueue queue("com.quillframe.test.shutdown");
  std::atomic<int> count{0};
  for (int i = 0; i < 10; ++i) queue.async([&] {
    std::this_thread::sleep_for(1ms);
    ++count;
  });
  EXPECT_TRUE(queue.shutdown(5s));
  EXPECT_EQ(count.load(), 10);
  EXPECT_FALSE(queue.async([&] { ++count; }));
  // sync() cannot queue its task any more and throws instead of waiting for a result that would
  // never come.
  EXPECT_THROW(queue.sync([] { return 1; }), std::runtime_error);
  // The worker was joined by the first call, so this returns the recorded result without waiting.
  EXPECT_TRUE(queue.shutdown(1s));  // idempotent
}

TEST(SerialQueue, ShutdownIsBoundedWhenATaskHangs) {
  // Shared pointers, because the worker still reads and writes these flags after the block that
  // owns the queue has ended.
  auto release = std::make_shared<std::atomic<bool>>(false);
  auto hanging = std::make_shared<std::atomic<bool>>(false);
  std::atomic<bool> laterRan{false};
  {
    SerialQueue queue("com.quillframe.test.hang");
    queue.async([release, hanging] {
      *hanging = true;
      while (!release->load()) std::this_thread::sleep_for(1ms);
      *hanging = false;
    });
    // Stays queued behind the hanging task, so shutdown drops it when the 50 ms run out.
    queue.async([&] { laterRan = true; });
    while (!hanging->load()) std::this_thread::sleep_for(1ms);
    // The wait above made sure the first task had started; otherwise shutdown could have dropped
    // it too.
    EXPECT_FALSE(queue.shutdown(50ms));
    // Returned while the task still hangs: the bound, not the task, ended the wait.
    EXPECT_TRUE(hanging->load());
  }
  // The queue object is gone; its worker must still be able to finish safely.
  release->store(true);
  // Gives the released worker time to leave its loop, and a wrongly kept second task time to show
  // itself.
  std::this_thread::sleep_for(20ms);
  EXPECT_FALSE(laterRan.load());
}

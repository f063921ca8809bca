/*
 * Checks the worker's queueing, bounded waits and counters with lookups the tests control, and the
 * mapping of cursor names to shapes. `GatedLookup` holds each lookup on a semaphore, so a test can
 * submit more requests while one is known to be running, and `Deliveries` records which requests
 * were answered and in what order. The gated tests call `waitStarted` before the next submission,
 * and release permits before draining the queue, because a held lookup would keep the drain from
 * finishing.
 */
#include "capture/CursorTypeInferenceWorker.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <semaphore>
#include <thread>
#include <vector>

#include "capture/CursorShapeNames.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A lookup that holds until the test lets it go, answering by the point's x.
struct GatedLookup {
  // Each permit lets one lookup finish, and may be released before the lookup that uses it has
  // begun.
  std::counting_semaphore<16> gate{0};
  std::atomic<int> started{0};
  CursorTypeInferenceWorker::HitTest function() {
    return [this](Point point) {
      // Raised before the gate is reached, so `waitStarted` can see a lookup that is still held.
      ++started;
      gate.acquire();
      return point.x > 0 ? InferredCursorType::iBeam : InferredCursorType::arrow;
    };
  }
  void waitStarted(int count) {
    while (started.load() < count) std::this_thread::sleep_for(1ms);
  }
};

struct Deliveries {
  std::mutex mutex;
  std::vector<std::pair<int, InferredCursorType>> values;
  CursorTypeInferenceWorker::Deliver to(int id) {
    // Runs on the worker's queue while the test owns the vector, hence the mutex; the tests read
    // `values` after a drain.
    return [this, id](InferredCursorType type) {
      std::lock_guard lock(mutex);
      values.emplace_back(id, type);
    };
  }
};

TEST(CursorTypeInferenceWorker, KeepsOnlyTheNewestWaitingRequest) {
  auto queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  GatedLookup lookup;
  Deliveries deliveries;
  {
    CursorTypeInferenceWorker worker(queue, lookup.function());
    EXPECT_TRUE(worker.submit({1, 0}, deliveries.to(1)));
    lookup.waitStarted(1);
    EXPECT_FALSE(worker.submit({0, 0}, deliveries.to(2)));
    EXPECT_FALSE(worker.submit({3, 0}, deliveries.to(3)));
    // Request 1 is running and 3 has replaced 2, so two permits are enough for everything still to
    // run.
    lookup.gate.release(2);
    queue->drain();
    const auto counters = worker.countersSnapshot();
    EXPECT_EQ(counters.superseded, 1);
    EXPECT_EQ(counters.executed, 2);
    // Idle again: the next request starts at once.
    EXPECT_TRUE(worker.submit({0, 0}, deliveries.to(4)));
    lookup.gate.release();
    queue->drain();
  }
  // Id 2 is missing because it was replaced while waiting. The points with x of 1 and 3 answer
  // `iBeam`, the one with 0 answers `arrow`.
  const std::vector<std::pair<int, InferredCursorType>> expected{
      {1, InferredCursorType::iBeam}, {3, InferredCursorType::iBeam}, {4, InferredCursorType::arrow}};
  EXPECT_EQ(deliveries.values, expected);
}

TEST(CursorTypeInferenceWorker, ABoundedWaitBehindASlowLookupTimesOut) {
  auto queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  GatedLookup lookup;
  CursorTypeInferenceWorker worker(queue, lookup.function());
  // An empty callback is allowed: the lookup still runs and is counted, but nothing is delivered.
  worker.submit({0, 0}, nullptr);
  lookup.waitStarted(1);
  // The first lookup holds the gate, so this request sits in `pending` for the whole 50 ms.
  const auto answer = worker.inferAndWait({1, 0}, 0.05);
  EXPECT_EQ(answer, std::nullopt);
  auto counters = worker.countersSnapshot();
  EXPECT_EQ(counters.queuedClickWaits, 1);
  EXPECT_EQ(counters.timedOutWaits, 1);
  EXPECT_GE(counters.clickWaitMilliseconds, 49);
  // There was a single wait, so the total and the maximum are the same number.
  EXPECT_EQ(counters.maxClickWaitMilliseconds, counters.clickWaitMilliseconds);
  lookup.gate.release(2);  // the timed-out request still runs later; nobody reads its answer
  queue->drain();
  EXPECT_EQ(worker.countersSnapshot().executed, 2);
}

TEST(CursorTypeInferenceWorker, ABoundedWaitReturnsTheAnswer) {
  auto queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  CursorTypeInferenceWorker worker(queue, [](Point) { return InferredCursorType::resizeEW; });
  EXPECT_EQ(worker.inferAndWait({5, 5}, 1.0), InferredCursorType::resizeEW);
  const auto counters = worker.countersSnapshot();
  EXPECT_EQ(counters.timedOutWaits, 0);
  EXPECT_EQ(counters.queuedClickWaits, 0);
  EXPECT_LT(counters.clickWaitMilliseconds, 1000);
}

TEST(CursorTypeInferenceWorker, CountsSlowLookupsAndTheLongest) {
  auto queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  std::atomic<int> call{0};
  CursorTypeInferenceWorker worker(queue, [&](Point) {
    // 260 ms passes the 250 ms limit for a slow lookup and 5 ms does not, so `slow` ends at 1 out
    // of two executed.
    std::this_thread::sleep_for(++call == 1 ? 260ms : 5ms);
    return InferredCursorType::arrow;
  });
  worker.submit({0, 0}, nullptr);
  queue->drain();
  worker.submit({0, 0}, nullptr);
  queue->drain();
  const auto counters = worker.countersSnapshot();
  EXPECT_EQ(counters.executed, 2);
  EXPECT_EQ(counters.slow, 1);
  EXPECT_GE(counters.maxDurationMilliseconds, 260);
  EXPECT_LT(counters.maxDurationMilliseconds, 1000);
}

TEST(CursorTypeInferenceWorker, AWaitingRequestIsDroppedWithTheWorker) {
  auto queue = std::make_shared<SerialQueue>("com.quillframe.cursor-type-inference");
  GatedLookup lookup;
  Deliveries deliveries;
  {
    // The worker goes out of scope while lookup 1 is held and request 2 waits. The running one
    // still delivers, because its task keeps the state alive.
    CursorTypeInferenceWorker worker(queue, lookup.function());
    worker.submit({1, 0}, deliveries.to(1));
    lookup.waitStarted(1);
    worker.submit({1, 0}, deliveries.to(2));
  }
  // One permit is enough for the running lookup. The second would let a request that was wrongly
  // kept run and show up as an extra delivery, instead of blocking the drain.
  lookup.gate.release(2);
  queue->drain();
  ASSERT_EQ(deliveries.values.size(), 1u);
  EXPECT_EQ(deliveries.values[0].first, 1);
}

TEST(CursorShapeNames, MapsCursorFontAndCssNamesToShapes) {
  const std::pair<const char*, InferredCursorType> cases[] = {
      {"left_ptr", InferredCursorType::arrow},        {"default", InferredCursorType::arrow},
      {"xterm", InferredCursorType::iBeam},           {"text", InferredCursorType::iBeam},
      {"hand2", InferredCursorType::handOpen},        {"pointer", InferredCursorType::handOpen},
      {"grabbing", InferredCursorType::handClosed},   {"all-scroll", InferredCursorType::pan},
      {"sb_h_double_arrow", InferredCursorType::resizeEW}, {"ew-resize", InferredCursorType::resizeEW},
      {"sb_v_double_arrow", InferredCursorType::resizeNS}, {"row-resize", InferredCursorType::resizeNS},
      {"nesw-resize", InferredCursorType::resizeNESW}, {"fd_double_arrow", InferredCursorType::resizeNESW},
      {"nwse-resize", InferredCursorType::resizeNWSE}, {"bottom_right_corner", InferredCursorType::resizeNWSE},
      {"fleur", InferredCursorType::move},            {"crosshair", InferredCursorType::crosshair},
      {"watch", InferredCursorType::waiting},         {"progress", InferredCursorType::waiting},
      {"not-allowed", InferredCursorType::notAllowed}, {"question_arrow", InferredCursorType::help},
      {"zoom-in", InferredCursorType::zoomIn},        {"zoom-out", InferredCursorType::zoomOut},
      {"", InferredCursorType::arrow},                {"some-theme-private-name", InferredCursorType::arrow},
  };
  // The name is printed on failure, since all pairs share this one expectation.
  for (const auto& [name, type] : cases) EXPECT_EQ(inferredCursorTypeForCursorName(name), type) << name;
}

}  // namespace
}  // namespace qf

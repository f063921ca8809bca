// The plan store with a compiler that the test holds at a gate, so requests can be made while a
// compile runs. The compiler tags each plan with the duration of the inputs it compiled, which
// tells which key a published plan belongs to.
#include "render/PreviewSmartCameraPlanStore.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <vector>

#include "support/MainLoopWait.h"

namespace qf {
namespace {

using Plan = PreviewSmartCameraPlanStore::CompiledPlan;

struct GatedCompiler {
  std::mutex mutex;
  std::condition_variable changed;
  bool open = true;
  std::vector<double> started;  // the durations compiled, in order
  int finished = 0;

  PreviewSmartCameraPlanStore::Compiler function() {
    return [this](const LayoutSmartCameraCompiler::Inputs& inputs) -> std::optional<Plan> {
      std::unique_lock lock(mutex);
      started.push_back(inputs.duration);
      changed.notify_all();
      changed.wait(lock, [&] { return open; });
      ++finished;
      Plan plan;
      plan.spans.push_back({.start = 0, .end = inputs.duration});
      return plan;
    };
  }
  void close() {
    std::lock_guard lock(mutex);
    open = false;
  }
  void release() {
    std::lock_guard lock(mutex);
    open = true;
    changed.notify_all();
  }
  int startedCount() {
    std::lock_guard lock(mutex);
    return static_cast<int>(started.size());
  }
  int finishedCount() {
    std::lock_guard lock(mutex);
    return finished;
  }
};

LayoutSmartCameraCompiler::Inputs inputsOf(double duration) {
  LayoutSmartCameraCompiler::Inputs inputs;
  inputs.duration = duration;
  return inputs;
}
LayoutSmartCameraCacheKey keyOf(double duration) { return smartCameraCacheKey(inputsOf(duration), MotionSpeed::normal, MotionResponse::balanced); }

double planDuration(const std::optional<Plan>& plan) { return plan && !plan->spans.empty() ? plan->spans.front().end : -1; }

TEST(PreviewSmartCameraPlanStore, UpdatingWithTheSameKeyTwiceCompilesOnce) {
  GatedCompiler compiler;
  PreviewSmartCameraPlanStore store(compiler.function());
  store.update(keyOf(5), inputsOf(5));
  store.update(keyOf(5), inputsOf(5));
  ASSERT_TRUE(test::spinUntil([&] { return store.plan().has_value(); }));
  store.update(keyOf(5), inputsOf(5));
  test::spinUntil([&] { return store.isCompiling(); }, 0.2);
  EXPECT_EQ(compiler.startedCount(), 1);
  EXPECT_EQ(planDuration(store.plan()), 5);
}

TEST(PreviewSmartCameraPlanStore, KeysArrivingDuringACompileCollapseIntoOneCompileOfTheNewest) {
  GatedCompiler compiler;
  PreviewSmartCameraPlanStore store(compiler.function());
  int changes = 0;
  store.setChangeHandler([&] { ++changes; });
  compiler.close();
  store.update(keyOf(1), inputsOf(1));
  ASSERT_TRUE(test::spinUntil([&] { return compiler.startedCount() == 1; }));
  store.update(keyOf(2), inputsOf(2));
  store.update(keyOf(3), inputsOf(3));
  // The key is the newest at once, and no plan stands for it yet.
  ASSERT_TRUE(store.key());
  EXPECT_EQ(store.key()->duration, 3);
  EXPECT_FALSE(store.plan());
  EXPECT_EQ(changes, 3);
  compiler.release();
  ASSERT_TRUE(test::spinUntil([&] { return store.plan().has_value(); }));
  EXPECT_EQ(planDuration(store.plan()), 3);
  EXPECT_EQ(compiler.started, (std::vector<double>{1, 3})) << "the first compile's plan is dropped and the second key skipped";
  EXPECT_FALSE(store.isCompiling());
}

TEST(PreviewSmartCameraPlanStore, AResetDuringACompileDropsItsPlanAndTheNextCompileWaitsForIt) {
  GatedCompiler compiler;
  PreviewSmartCameraPlanStore store(compiler.function());
  compiler.close();
  store.update(keyOf(1), inputsOf(1));
  ASSERT_TRUE(test::spinUntil([&] { return compiler.startedCount() == 1; }));
  store.update(keyOf(2), inputsOf(2));  // waits, then is dropped by the reset
  store.reset();
  EXPECT_FALSE(store.key());
  EXPECT_FALSE(store.plan());
  store.update(keyOf(4), inputsOf(4));
  test::spinFor(0.2);
  EXPECT_EQ(compiler.startedCount(), 1) << "a compile started before the old one ended";
  compiler.release();
  ASSERT_TRUE(test::spinUntil([&] { return store.plan().has_value(); }));
  EXPECT_EQ(planDuration(store.plan()), 4);
  EXPECT_EQ(compiler.started, (std::vector<double>{1, 4}));
}

TEST(PreviewSmartCameraPlanStore, ACompileFinishingAfterTheStoreIsGoneDoesNothing) {
  GatedCompiler compiler;
  {
    PreviewSmartCameraPlanStore store(compiler.function());
    compiler.close();
    store.update(keyOf(1), inputsOf(1));
    ASSERT_TRUE(test::spinUntil([&] { return compiler.startedCount() == 1; }));
  }
  compiler.release();
  ASSERT_TRUE(test::spinUntil([&] { return compiler.finishedCount() == 1; }));
  test::spinFor(0.1);  // its result, if it were delivered, would reach a destroyed store here
}

}  // namespace
}  // namespace qf

/*
 * Drives the gate and the renderer with a hand-set clock, so that each rate-limit decision is
 * exact and needs no waiting. The fixture shares one gate between the test and its renderers, and
 * the tests switch outputs on that gate to make stamps stale. Results that pass through the render
 * queue are read after a drain.
 */
#include "capture/CameraPreviewRenderer.h"

#include <gtest/gtest.h>

using namespace qf;

namespace {

struct Fixture {
  // The clock starts above zero because the renderer takes a last time of zero to mean that no
  // frame was accepted yet.
  double now = 100.0;
  std::shared_ptr<CameraCaptureGenerationGate> gate = std::make_shared<CameraCaptureGenerationGate>();
  // Only the addresses matter, as output identities; the values are not read.
  int outputA = 0, outputB = 0;
  PixelBuffer frame = PixelBuffer::create(4, 4, PixelFormat::bgra);
  std::unique_ptr<CameraPreviewRenderer> makeRenderer(double fps) {
    // The clock reads now through the fixture pointer, so the fixture must outlive the renderer
    // and later changes to now take effect at once.
    return std::make_unique<CameraPreviewRenderer>(gate, fps, [this] { return now; });
  }
};

}  // namespace

TEST(CameraCaptureGenerationGate, OnlyFramesOfTheActiveOutputOfThisGenerationAreCurrent) {
  Fixture f;
  EXPECT_FALSE(f.gate->stamp(&f.outputA));
  f.gate->activate(&f.outputA);
  const auto stamp = f.gate->stamp(&f.outputA);
  ASSERT_TRUE(stamp);
  EXPECT_TRUE(f.gate->isCurrent(*stamp));
  EXPECT_FALSE(f.gate->stamp(&f.outputB));
  f.gate->invalidate();
  EXPECT_FALSE(f.gate->isCurrent(*stamp));
  EXPECT_FALSE(f.gate->stamp(&f.outputA));  // nothing is current until the next activation
  f.gate->activate(&f.outputA);
  EXPECT_FALSE(f.gate->isCurrent(*stamp));  // an earlier stamp stays stale for good
  EXPECT_TRUE(f.gate->isCurrent(*f.gate->stamp(&f.outputA)));
}

TEST(CameraPreviewRenderer, RateLimitsFirstComeFirstServedAndResetsWithTheSession) {
  Fixture f;
  f.gate->activate(&f.outputA);
  auto renderer = f.makeRenderer(24);
  const auto stamp = *f.gate->stamp(&f.outputA);
  renderer->enqueue(f.frame, stamp);  // the first frame is always accepted
  // Half of the 1/24 s gap has passed, so the next frame is dropped.
  f.now += 1.0 / 48;
  renderer->enqueue(f.frame, stamp);
  // The two halves make a full gap since the first frame; the extra microsecond keeps rounding
  // from leaving it just short.
  f.now += 1.0 / 48 + 1e-6;
  renderer->enqueue(f.frame, stamp);
  EXPECT_EQ(renderer->previewEnqueuedAccepted, 2);
  EXPECT_EQ(renderer->previewDroppedDueToRateLimit, 1);
  // The clock does not move between the reset and the next frame, so the reset alone explains the
  // acceptance.
  renderer->resetRateLimit();
  renderer->enqueue(f.frame, stamp);
  EXPECT_EQ(renderer->previewEnqueuedAccepted, 3);
  renderer->drainRenderQueue();
  EXPECT_EQ(renderer->displayLayer().enqueuedFrameCount(), 3);
  EXPECT_TRUE(renderer->displayLayer().currentFrame());
  renderer->displayLayer().flush();
  EXPECT_FALSE(renderer->displayLayer().currentFrame());

  // Below zero frames per second: never limited. Zero: nothing after the first until a reset.
  auto unlimited = f.makeRenderer(-1);
  for (int i = 0; i < 5; ++i) unlimited->enqueue(f.frame, stamp);
  EXPECT_EQ(unlimited->previewEnqueuedAccepted, 5);
  auto closed = f.makeRenderer(0);
  // Even ten seconds between frames cannot exceed the infinite gap that a rate of zero gives.
  for (int i = 0; i < 3; ++i, f.now += 10) closed->enqueue(f.frame, stamp);
  EXPECT_EQ(closed->previewEnqueuedAccepted, 1);
  EXPECT_EQ(closed->previewDroppedDueToRateLimit, 2);
}

TEST(CameraPreviewRenderer, StaleFramesAreNeitherCountedNorShown) {
  Fixture f;
  f.gate->activate(&f.outputA);
  auto renderer = f.makeRenderer(24);
  const auto oldStamp = *f.gate->stamp(&f.outputA);
  f.gate->activate(&f.outputB);
  renderer->enqueue(f.frame, oldStamp);  // output A after B became active
  EXPECT_EQ(renderer->previewEnqueuedAccepted, 0);
  EXPECT_EQ(renderer->previewDroppedDueToRateLimit, 0);

  // After a release nothing is shown until the next activation.
  f.gate->invalidate();
  // With no active output, stamp returns nothing and or_else supplies the old stamp, so the
  // renderer still gets a stamp to refuse.
  renderer->enqueue(f.frame, *f.gate->stamp(&f.outputB).or_else([&] { return std::optional(oldStamp); }));
  renderer->drainRenderQueue();
  EXPECT_EQ(renderer->previewEnqueuedAccepted, 0);
  EXPECT_FALSE(renderer->displayLayer().currentFrame());
}

/*
 * Drives the renderer without a player or a real OpenGL context: conditions, source facts, the
 * kill switch and the probe result are all injected, and the chosen path and its reason are read
 * back. One table checks which fallback reason wins when several could apply, and whether the
 * probe ran. Another test keeps one renderer alive through a kill switch change and an engine
 * failure, then hands its failure memory to a second renderer. The last checks percentile rounding
 * and mode parsing.
 */
#include "render/PreviewVideoRenderer.h"

#include <gtest/gtest.h>

#include "support/LogCapture.h"

namespace qf {
namespace {

using R = PreviewRendererFallbackReason;

const PreviewGpuFacts kCapableGpu{true, "llvmpipe", true};

TEST(PreviewVideoRendererTest, ThePathFollowsTheFirstRuleThatApplies) {
  struct Case {
    const char* name;
    PreviewRendererConditions conditions;
    bool killed;
    std::optional<PreviewRendererSourceInfo> source;
    PreviewGpuFacts gpu;
    std::optional<R> expected;  // none: the GPU path
    // False only for the rows settled by performance mode or the kill switch, which must not cost
    // an OpenGL context. A frozen preview still probes, although its reason has nothing to do with
    // the GPU.
    bool probes;
  };
  const PreviewRendererSourceInfo plain{false, true, 30, 1920, 1080};
  // Both HDR and rotated, so the row using it shows which of the two reasons is tested first.
  const PreviewRendererSourceInfo rotatedHDR{true, false, 30, 1920, 1080};
  const PreviewRendererSourceInfo rotated{false, false, 30, 1920, 1080};
  const Case cases[] = {
      {"performance wins over the kill switch", {.mode = PreviewRendererMode::performance, .hasItem = true}, true, plain, kCapableGpu,
       R::performanceMode, false},
      {"the kill switch comes before the item", {.hasItem = false}, true, plain, kCapableGpu, R::killSwitch, false},
      {"frozen before cropping", {.hasItem = true, .isFrozen = true, .isAdjustingSourceCrop = true}, false, plain, kCapableGpu, R::frozen, true},
      {"cropping before actual pixels", {.hasItem = true, .isAdjustingSourceCrop = true, .isActualPixels = true}, false, plain, kCapableGpu,
       R::cropEditing, true},
      {"still loading", {.hasItem = true}, false, std::nullopt, kCapableGpu, R::sourceLoading, true},
      {"HDR before the transform", {.hasItem = true}, false, rotatedHDR, kCapableGpu, R::hdr, true},
      {"a rotated track", {.hasItem = true}, false, rotated, kCapableGpu, R::transformedTrack, true},
      {"no OpenGL context", {.hasItem = true}, false, plain, PreviewGpuFacts{}, R::gpuUnavailable, true},
      {"a context without what the path needs", {.hasItem = true}, false, plain, PreviewGpuFacts{true, "old", false}, R::gpuFamily, true},
      {"a layout the renderer cannot draw", {.hasItem = true, .layoutSupported = false}, false, plain, kCapableGpu, R::layout, true},
      {"everything in place", {.hasItem = true}, false, plain, kCapableGpu, std::nullopt, true},
  };
  for (const auto& c : cases) {
    int probes = 0;
    // The lambdas hold references to the row and the counter, which are declared earlier and so
    // outlive the renderer. Each row gets its own failure memory, because the default one is
    // shared by the process and could carry a failure from elsewhere.
    PreviewVideoRenderer renderer({.killSwitchProvider = [&] { return c.killed; },
                                   .hardFailures = std::make_shared<PreviewRendererHardFailureMemory>(),
                                   .gpuProbe = [&] {
                                     ++probes;
                                     return c.gpu;
                                   }});
    renderer.attach(c.conditions, nullptr, c.source);
    EXPECT_EQ(renderer.path().fallbackReason, c.expected) << c.name;
    EXPECT_EQ(probes, c.probes ? 1 : 0) << c.name;
    renderer.reevaluatePath();
    // At most one rather than exactly one, since rows decided before the probe stay at zero.
    EXPECT_LE(probes, 1) << c.name << ": the context is probed once";
  }
}

TEST(PreviewVideoRendererTest, AKillSwitchIsReportedOnceAndAnEngineFailureIsRememberedForTheProcess) {
  test::LogCapture log;
  bool killed = true;
  auto memory = std::make_shared<PreviewRendererHardFailureMemory>();
  PreviewVideoRenderer renderer({.killSwitchProvider = [&] { return killed; }, .hardFailures = memory, .gpuProbe = [] { return kCapableGpu; }});
  const PreviewRendererConditions conditions{.hasItem = true};
  const PreviewRendererSourceInfo source{false, true, 30, 640, 360};
  renderer.attach(conditions, nullptr, source);
  renderer.reevaluatePath();
  EXPECT_EQ(log.linesWithTag("[PREVIEW_RENDERER] kill switch on: renderer not used").size(), 1u);
  // A new renderer starts on the plain path with the performanceMode reason, so previous reads
  // layer too. A change of reason alone is therefore logged, while the second evaluation with the
  // same reason adds no line.
  EXPECT_EQ(log.linesWithTag("[PREVIEW_RENDERER] path=layer reason=killSwitch previous=layer mode=auto").size(), 1u);

  // The provider captured this variable by reference, so the next evaluation sees the new value.
  killed = false;
  renderer.reevaluatePath();
  EXPECT_TRUE(renderer.path().isRenderer());
  renderer.reportEngineFailure();
  EXPECT_EQ(renderer.path().fallbackReason, R::rendererError);
  EXPECT_EQ(log.linesWithTag("[PREVIEW_RENDERER] net tripped reason=rendererError errorKind=gpu_device errorCode=0").size(), 1u);
  ASSERT_TRUE(memory->first());
  // A later preview of the same process falls back for it, whatever its mode.
  PreviewVideoRenderer later({.hardFailures = memory, .gpuProbe = [] { return kCapableGpu; }});
  // Only the memory object links this renderer to the failed one; its source, probe and mode would
  // otherwise give the GPU path.
  later.attach({.mode = PreviewRendererMode::max, .hasItem = true}, nullptr, source);
  EXPECT_EQ(later.path().fallbackReason, R::rendererError);
}

TEST(PreviewVideoRendererTest, StatsPercentilesUseTheRoundedIndex) {
  EXPECT_DOUBLE_EQ(PreviewVideoRenderStats::percentile(0.5, {5, 1, 3}), 3);
  EXPECT_DOUBLE_EQ(PreviewVideoRenderStats::percentile(0.95, {5, 1, 3}), 5);
  // Sorted, the samples are 1, 2, 3, 4; the middle index 0.5 * 3 = 1.5 rounds up to 2, which picks
  // 3 with no averaging.
  EXPECT_DOUBLE_EQ(PreviewVideoRenderStats::percentile(0.5, {4, 1, 3, 2}), 3);
  EXPECT_DOUBLE_EQ(PreviewVideoRenderStats::percentile(0.5, {}), 0);
  EXPECT_EQ(previewRendererModeFromString("auto"), PreviewRendererMode::automatic);
  EXPECT_FALSE(previewRendererModeFromString("Auto"));
}

}  // namespace
}  // namespace qf

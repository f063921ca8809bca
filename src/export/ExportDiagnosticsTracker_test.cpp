/*
 * Takes a tracker of its own, not the shared one, through two exports and compares its log lines
 * with exact text, then fills the validator past its limit. No sleeps are needed, because each
 * read waits for the records queued before it.
 */
#include "export/ExportDiagnosticsTracker.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qf;

TEST(ExportDiagnosticsTracker, CountersFromManyThreadsAndTheSummaries) {
  ExportDiagnosticsTracker tracker;
  // Before begin the summary still works: no identifiers, no elapsed time and no padding field.
  EXPECT_EQ(tracker.summary(), "[EXPORT_DIAG:SUMMARY] elapsed=0.0s videoFrames=0 passAAudioSamples=0 compositorFrames=0 "
                               "peakMemory=0.0MB decodedVideoBufferBytes=0 processedPassAAudioBufferBytes=0 "
                               "passAAudioMode=unspecified ");
  tracker.begin("attempt-1", std::nullopt, "project-1");
  std::vector<std::thread> producers;
  // Four threads of 250 rounds give 1000 frames and 1000 audio samples, hence 1,000,000 and 10,000
  // bytes. A lost update would show in these totals.
  for (int t = 0; t < 4; ++t)
    producers.emplace_back([&] {
      for (int i = 0; i < 250; ++i) {
        tracker.recordVideoFrame(1000);
        tracker.recordAudioSample(10);
      }
    });
  // After the joins every record is queued, so the summaries below must include them all.
  for (auto& thread : producers) thread.join();
  // These frames draw ripples without setting the ripple flag, so the line shows ripplesDrawn=4
  // beside rippleFrames=0: the two are counted independently.
  for (const char* fingerprint : {"A", "A", "B", "A"})
    tracker.recordCompositorFrame({.clickPlanFingerprint = fingerprint, .renderedPress = true, .ripplesDrawn = 1});
  // The fifth composed frame has no fingerprint, so the mismatches stay at 1.
  tracker.recordCompositorFrame({.pressScale = 0.92, .slowFrameDurationMS = 48.5, .clearedCache = true});
  tracker.recordPaddingCorrection({1920, 1080}, {1920, 1088});
  tracker.setPassAAudioMode("premix");
  tracker.markTerminal();
  const double elapsed = tracker.elapsedSeconds();
  tracker.markTerminal();
  EXPECT_EQ(tracker.elapsedSeconds(), elapsed);  // the second mark does not move it

  const std::string summary = tracker.summary();
  EXPECT_TRUE(summary.starts_with("[EXPORT_DIAG:SUMMARY] projectID=project-1 exportAttemptID=attempt-1 elapsed=")) << summary;
  EXPECT_NE(summary.find("videoFrames=1000 passAAudioSamples=1000 compositorFrames=5 "), std::string::npos) << summary;
  EXPECT_NE(summary.find("decodedVideoBufferBytes=1000000 processedPassAAudioBufferBytes=10000 passAAudioMode=premix "
                         "paddingFixedFrames=1 "),
            std::string::npos)
      << summary;
  EXPECT_EQ(tracker.clickRenderSummary(),
            "[CLICK_RENDER] projectID=project-1 exportAttemptID=attempt-1 fingerprint=A fingerprintMismatches=1 "
            "compositorFrames=5 pressFrames=4 rippleFrames=0 ripplesDrawn=4 mappingFailures=0 strokeFailures=0 "
            "minPressScale=0.9200 slowFrames=1 maxSlowFrameMS=48.5 ciCacheClears=1");
  EXPECT_TRUE(tracker.summary(std::string("attempt-1"), std::string("project-1")));
  EXPECT_FALSE(tracker.summary(std::string("attempt-2"), std::nullopt));
  EXPECT_FALSE(tracker.summary(std::string("attempt-1"), std::string("project-2")));
  EXPECT_FALSE(tracker.summary(std::nullopt, std::nullopt));

  // A new export starts from nothing, so the 0.92 press scale of the first must be gone.
  tracker.begin("attempt-2", std::nullopt, std::nullopt);
  EXPECT_NE(tracker.clickRenderSummary().find("minPressScale=not_rendered "), std::string::npos);
  // The 900 comes first, so it is the one pushed out when sample 101 arrives.
  for (int i = 0; i < 101; ++i) tracker.recordMemorySample(i == 0 ? 900 : 100);
  EXPECT_EQ(tracker.peakMemoryMB(), 900);  // the dropped first sample still counts
  tracker.logMemorySnapshot("writer", 12, "at_least_1500mb");
  EXPECT_GT(tracker.peakMemoryMB(), 0);
}

TEST(ExportVideoCompositionValidator, KeepsTenIssues) {
  ExportVideoCompositionValidator validator;
  EXPECT_TRUE(validator.emptyTimeRange(1.5, 10));
  EXPECT_TRUE(validator.invalidValue("renderSize"));
  // With the two above this makes eleven, one more than fits, so the last is dropped and the flag
  // is set.
  for (int i = 0; i < 9; ++i) validator.recordIssue("issue");
  EXPECT_EQ(validator.issues.size(), 10u);
  EXPECT_EQ(validator.issues[0], "emptyTimeRange start=1.5 dur=10.0");
  EXPECT_EQ(validator.issues[1], "invalidValue key=renderSize");
  EXPECT_EQ(validator.summary(), "issues=10 (truncated)");
}

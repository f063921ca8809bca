/*
 * Checks how a snapshot is built from a context, that it survives the trip through JSON, and that
 * a sparse report becomes the latest failure. The second test goes through the real capture path
 * and the process-wide store.
 */
#include "export/ExportFailureContext.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(ExportFailureContext, TheSnapshotPrefersTheReportersDomainAndCodeAndLeavesOutWhatIsUnknown) {
  ExportFailureContext context{.error = ExportError::manager(ExportError::readerFailed, "reader failed")};
  // Only the domain is overridden, so the code expected below has to come from the error itself.
  context.errorDomain = "ExportManager.Reader";
  context.renderSize = Size{1920, 1080};
  context.framesWritten = 42;
  context.hasCameraOverlay = true;
  context.failureStage = ExportFailureStage::videoProcessing;
  context.progressAtFailure = 0.25f;
  context.exportMode = "video";
  const auto snapshot = LastExportFailureSnapshot::make(context, "2026-12-17T09:00:00Z");
  EXPECT_EQ(snapshot.errorDomain, "ExportManager.Reader");
  EXPECT_EQ(snapshot.errorCode, ExportError::readerFailed);
  EXPECT_EQ(snapshot.failureStage, "video_processing");
  EXPECT_EQ(snapshot.renderWidth, 1920);

  const Json json = snapshot;
  // 0.25 is exact in both float and double, so the comparison needs no tolerance.
  EXPECT_EQ(json["progressAtFailure"], 0.25);
  EXPECT_EQ(json["hasSegmentCuts"], false);
  EXPECT_FALSE(json.contains("segmentCount"));
  EXPECT_FALSE(json.contains("readerStatus"));
  EXPECT_EQ(lastExportFailureSnapshotFromJson(json), snapshot);

  // Each round removes one key from a fresh copy, so a failure names the one field that was not
  // required.
  for (const char* required : {"capturedAt", "failureStage", "errorDomain", "errorCode", "hasCameraOverlay", "hasSegmentCuts"}) {
    Json missing = json;
    missing.erase(required);
    EXPECT_FALSE(lastExportFailureSnapshotFromJson(missing)) << required;
  }
}

TEST(ExportFailureContext, ASparseReportIsKeptAsTheLatestFailureWithStageUnknown) {
  // The store outlives a single test, so it is emptied first to keep an earlier capture from
  // satisfying the check.
  ExportFailureReporting::clearLastExportFailure();
  ExportFailureReporting::captureExportFailure(ExportError{.domain = "ExportPreparation", .code = 1}, std::nullopt, nullptr);
  const auto latest = ExportFailureReporting::lastExportFailure();
  ASSERT_TRUE(latest);
  EXPECT_EQ(latest->failureStage, "unknown");
  EXPECT_EQ(latest->errorDomain, "ExportPreparation");
  EXPECT_FALSE(latest->framesWritten);
}

}  // namespace
}  // namespace qf

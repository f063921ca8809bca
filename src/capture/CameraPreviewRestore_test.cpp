/*
 * Checks the name conversions, the file probe and the reports sent after an export. Reporting
 * hooks that append to vectors stand in for analytics and crash reporting, while log lines are
 * caught separately, so one verification call can be checked at each destination.
 */
#include "capture/CameraPreviewRestore.h"

#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

using namespace qf;
using namespace qf::CameraPreviewRestore;

namespace {

// Keeps what each hook received, in call order. Analytics and breadcrumbs keep just their names
// and messages; failures keep all their arguments.
struct Recorded {
  std::vector<std::string> analytics;
  std::vector<std::string> breadcrumbs;
  struct Failure {
    CrashLevel level;
    std::string message;
    std::vector<std::string> fingerprint;
    TelemetryTags tags;
    TelemetryProperties context;
  };
  std::vector<Failure> failures;
  // The hooks write through this object's pointer, so it must outlive the Reporting it returns.
  Reporting reporting() {
    return {.captureAnalytics = [this](std::string_view e, const TelemetryProperties&) { analytics.emplace_back(e); },
            .addBreadcrumb = [this](std::string_view c, std::string_view m, const TelemetryProperties&) {
              breadcrumbs.push_back(std::string(c) + "|" + std::string(m));
            },
            .captureFailure = [this](CrashLevel l, std::string_view m, const std::vector<std::string>& f,
                                     const TelemetryTags& t, const TelemetryProperties& c) {
              failures.push_back({l, std::string(m), f, t, c});
            }};
  }
};

}  // namespace

TEST(CameraPreviewRestore, RawValuesRoundTripAndPlansCompareTheirUrls) {
  EXPECT_EQ(sourceFromString("item_url"), Source::itemURL);
  EXPECT_EQ(toString(*sourceFromString("item_url")), "item_url");
  EXPECT_FALSE(sourceFromString("ItemURL"));
  EXPECT_EQ(outcomeFromString("restored_off_position"), Outcome::restoredOffPosition);
  EXPECT_TRUE(isSuccess(Outcome::disabled));
  EXPECT_FALSE(isSuccess(Outcome::notAttempted));
  // The extra parentheses keep the commas inside the braces from splitting the macro's arguments.
  EXPECT_EQ((Plan{Source::noSource, std::nullopt}), (Plan{Source::noSource, std::nullopt}));
  EXPECT_NE((Plan{Source::itemURL, "/a.mov"}), (Plan{Source::itemURL, "/b.mov"}));
}

TEST(CameraPreviewRestore, ProbesTheLinkItselfNotItsTarget) {
  test::TempDir dir;
  // The temporary stream closes at the end of this statement, so all 5000 bytes are in the file
  // before it is probed.
  std::ofstream(dir / "camera.mov") << std::string(5000, 'x');
  std::filesystem::create_symlink(dir / "camera.mov", dir / "link.mov");
  const auto target = probeFile(dir / "camera.mov");
  ASSERT_TRUE(target);
  EXPECT_EQ(*target, (FileProbe{true, 5000}));
  const auto link = probeFile(dir / "link.mov");
  ASSERT_TRUE(link);
  EXPECT_TRUE(link->exists);
  // A symbolic link's own size is the length of the path it stores, which is how the test tells it
  // from the 5000-byte target.
  EXPECT_EQ(link->bytes, static_cast<std::int64_t>((dir / "camera.mov").string().size()));
  EXPECT_EQ(probeFile(dir / "missing.mov"), (FileProbe{false, -1}));
  EXPECT_FALSE(probeFile(std::nullopt));
}

TEST(CameraPreviewRestore, AFailedRestoreIsOneCrashReportPerOutcomeAndEveryRestoreIsRecorded) {
  test::LogCapture log;
  Recorded recorded;
  // The keys go in as b, a and come out sorted.
  EXPECT_EQ(summary({{"b", TelemetryValue(2)}, {"a", TelemetryValue(true)}}), "a=true b=2");

  // An off-position restore counts as healthy, so it is recorded without a failure.
  verifyAfterExport({{"camera_restore_source", TelemetryValue("item_url")}}, Outcome::restoredOffPosition, recorded.reporting());
  EXPECT_TRUE(recorded.failures.empty());
  // The source is a number here, which makes the source tag fall back to "unknown".
  verifyAfterExport({{"camera_restore_source", TelemetryValue(3)}, {"camera_restore_outcome", TelemetryValue("item_failed")}},
                    Outcome::itemFailed, recorded.reporting());
  ASSERT_EQ(recorded.failures.size(), 1u);
  const auto& failure = recorded.failures[0];
  EXPECT_EQ(failure.level, CrashLevel::warning);
  EXPECT_EQ(failure.message, "Camera preview was not restored after export");
  EXPECT_EQ(failure.fingerprint, (std::vector<std::string>{"quillframe", "camera_preview_restore", "item_failed"}));
  EXPECT_EQ(failure.tags.at("camera_restore_outcome"), "item_failed");
  EXPECT_EQ(failure.tags.at("camera_restore_source"), "unknown");  // not text
  EXPECT_EQ(failure.context.size(), 2u);
  // Both the healthy and the failed restore send the same event name.
  EXPECT_EQ(recorded.analytics, (std::vector<std::string>{"editor_camera_restore_after_export", "editor_camera_restore_after_export"}));
  EXPECT_EQ(recorded.breadcrumbs.size(), 2u);
  EXPECT_EQ(recorded.breadcrumbs[0], "editor.camera_restore|Camera preview restore verified");

  const auto lines = log.linesWithTag("[EXPORT_PREVIEW][CAMERA] verified");
  ASSERT_EQ(lines.size(), 2u);
  // The healthy restore is logged at notice level, which the capture shows as "default".
  EXPECT_EQ(lines[0]["level"], "default");
  EXPECT_EQ(lines[1]["level"], "error");
  EXPECT_EQ(lines[1]["category"], "ExportUX");
  EXPECT_EQ(lines[0]["message"], "[EXPORT_PREVIEW][CAMERA] verified camera_restore_source=item_url");
}

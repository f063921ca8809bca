/*
 * Checks the pointer diagnostics at both ends of a recording's life: the report made when it
 * stops, and the later reading of its cursor file with the properties and log line that describe
 * that load. The reading test makes its own files in a temporary folder, then hands the loaded
 * result to the property builder, so its second half depends on the load having worked. The
 * expected sizes and key names pin the form of the report.
 */
#include "recording/PointerDiagnostics.h"

#include <gtest/gtest.h>

#include <fstream>
#include <unistd.h>

#include "support/TempDir.h"

namespace qf {
namespace {

TEST(PointerDiagnostics, StopReportAddsTheRecordingsFiguresToTheSnapshotsForm) {
  PointerRecordingDiagnostics diagnostics;
  diagnostics.sampledInsideCount = 40;
  diagnostics.sampledOutsideCount = 2;
  diagnostics.cursorSaveOutcome = "saved";
  diagnostics.zoomGenerationOutcome = "planned";
  diagnostics.zoomTailFilteredCount = 1;
  // The 42 and the 3 are expected back as the normalized cursor count and the generated zoom
  // count. Without a snapshot the report keeps only its eleven own properties.
  auto without = PointerDiagnostics::reportRecordingPointerHealth(std::nullopt, 42, 3, true, diagnostics);
  EXPECT_EQ(without.size(), 11u);
  EXPECT_EQ(*without.at("pointer_health_available").boolean(), false);
  EXPECT_EQ(*without.at("pointer_diagnostics_schema").integer(), 1);
  EXPECT_EQ(*without.at("pointer_sample_inside_count").integer(), 40);
  EXPECT_EQ(*without.at("pointer_normalized_cursor_count").integer(), 42);
  EXPECT_EQ(*without.at("pointer_generated_zoom_count").integer(), 3);
  EXPECT_EQ(*without.at("pointer_cursor_save_outcome").string(), "saved");
  EXPECT_EQ(*without.at("pointer_zoom_tail_filtered_count").integer(), 1);

  auto with = PointerDiagnostics::reportRecordingPointerHealth(PointerHealthSnapshot{}, 0, 0, false, {});
  // A default snapshot has no handler lag p95, so its telemetryProperties gives twelve entries and
  // not thirteen. The sum also holds only while no key of the snapshot collides with one of the
  // report's own.
  EXPECT_EQ(with.size(), 11u + 12u);
  EXPECT_EQ(*with.at("pointer_health_available").boolean(), true);
  EXPECT_EQ(*with.at("pointer_zoom_generation_outcome").string(), "not_attempted");
}

TEST(PointerDiagnostics, ReadingACursorFileTurnsEveryFailureIntoAnOutcome) {
  test::TempDir dir;
  EXPECT_EQ(PointerDiagnostics::readCursorPackage(std::nullopt).outcome, "no_url");
  EXPECT_EQ(PointerDiagnostics::readCursorPackage(dir / "absent.json").outcome, "missing");
  std::ofstream(dir / "broken.json") << "{ not json";
  EXPECT_EQ(PointerDiagnostics::readCursorPackage(dir / "broken.json").outcome, "decode_failed");
  std::ofstream(dir / "locked.json") << "{}";
  std::filesystem::permissions(dir / "locked.json", std::filesystem::perms::none);
  // Root reads a file whatever its permission bits say, so this expectation would fail in a test
  // run as root.
  if (::geteuid() != 0) {
    EXPECT_EQ(PointerDiagnostics::readCursorPackage(dir / "locked.json").outcome, "unreadable");
  }
  EXPECT_EQ(PointerDiagnostics::readCursorPackage(dir.path()).outcome, "unreadable");  // a folder

  CursorDataPackage package;
  package.events = {CursorDataPoint(0.5, 1, 2, InferredCursorType::arrow, true)};
  package.clickTimestamps = std::vector<double>{0.5};
  package.pointerHealth = Json{{"recordingSessionID", "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE"}};
  std::ofstream(dir / "cursor.json") << Json(package).dump(2);
  auto loaded = PointerDiagnostics::readCursorPackage(dir / "cursor.json");
  // An ASSERT, because the property checks below mean nothing without a loaded package.
  ASSERT_EQ(loaded.outcome, "loaded");
  ASSERT_TRUE(loaded.package);

  auto properties = PointerDiagnostics::cursorLoadProperties(loaded, PointerDiagnostics::CursorLoadConsumer::export_,
                                                             PointerDiagnostics::CursorLoadSource::package, std::string("not-a-uuid"));
  EXPECT_EQ(*properties.at("consumer").string(), "export");
  EXPECT_EQ(*properties.at("cursor_load_source").string(), "package");
  // The id comes from the package's pointerHealth and not from the "not-a-uuid" argument, and it
  // is lowercased on the way.
  EXPECT_EQ(*properties.at("recording_session_id").string(), "a1b2c3d4-e5f6-47a8-9012-3456789abcde");
  EXPECT_EQ(*properties.at("cursor_event_count").integer(), 1);
  EXPECT_EQ(*properties.at("cursor_click_count").integer(), 1);
  EXPECT_EQ(*properties.at("pointer_event_capability").string(), "unavailable");
  // The package carries a click timestamp but no pointer events, so these counts are left out
  // instead of being reported as 0.
  EXPECT_FALSE(properties.contains("cursor_inside_click_count"));
  EXPECT_FALSE(properties.contains("pointer_event_count"));

  auto none = PointerDiagnostics::cursorLoadProperties({std::nullopt, "no_url"}, PointerDiagnostics::CursorLoadConsumer::preview,
                                                       PointerDiagnostics::CursorLoadSource::none, std::nullopt);
  // With neither a package nor a session id from the caller, six properties remain and the session
  // reads "unknown".
  EXPECT_EQ(none.size(), 6u);
  EXPECT_EQ(*none.at("recording_session_id").string(), "unknown");
}

TEST(PointerDiagnostics, LoadLineFallsBackForMissingProperties) {
  // An empty set still gives a complete line: texts become "unknown", attempts 1 and the failure
  // counts 0.
  EXPECT_EQ(PointerDiagnostics::reportCursorLoad({}),
            "[POINTER_LOAD] consumer=unknown stage=unknown source=unknown outcome=unknown recordingSession=unknown attempts=1 "
            "failures=0 noURL=0 missing=0 unreadable=0 decodeFailed=0");
  TelemetryProperties properties{{"consumer", "preview"}, {"attempt_count", 3}, {"attempted_failure_missing", 2}};
  const auto line = PointerDiagnostics::reportCursorLoad(properties);
  EXPECT_NE(line.find("consumer=preview"), std::string::npos);
  EXPECT_NE(line.find("attempts=3"), std::string::npos);
  EXPECT_NE(line.find("missing=2"), std::string::npos);
}

}  // namespace
}  // namespace qf

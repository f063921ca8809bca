/*
 * Plants small proc and sys trees in temporary folders and checks what is read from them. Thermal
 * state and memory pressure are tried on their own first, starting from an empty tree. Then
 * collect runs with both roots, once with planted files and once with a proc folder that does not
 * exist, and the JSON of that last context is checked for kept and omitted keys.
 */
#include "diagnostics/DiagnosticsRuntimeContext.h"

#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using test::TempDir;

void put(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(writeFileAtomically(path, text).has_value());
}

TEST(DiagnosticsRuntimeContext, ReadsTheKernelsFactsAndFallsBackWhenTheyAreMissing) {
  TempDir sys;
  EXPECT_EQ(DiagnosticsRuntimeContext::thermalState(sys.path()), "unknown");
  const auto zone = sys / "class" / "thermal" / "thermal_zone0";
  put(zone / "temp", "95000\n");
  put(zone / "trip_point_0_type", "passive\n");
  put(zone / "trip_point_0_temp", "90000\n");
  put(zone / "trip_point_1_type", "critical\n");
  put(zone / "trip_point_1_temp", "105000\n");
  // 95000 has passed the passive limit of 90000 but not the critical one of 105000.
  EXPECT_EQ(DiagnosticsRuntimeContext::thermalState(sys.path()), "fair");
  put(zone / "temp", "40000\n");
  EXPECT_EQ(DiagnosticsRuntimeContext::thermalState(sys.path()), "nominal");

  TempDir proc;
  EXPECT_EQ(DiagnosticsRuntimeContext::memoryPressureLevel(proc.path()), "unknown");
  const std::pair<const char*, const char*> pressures[] = {
      {"some avg10=0.00 avg60=0.00 avg300=0.00 total=0\nfull avg10=0.00 avg60=0.00 avg300=0.00 total=0\n", "normal"},
      {"some avg10=12.50 avg60=3.00 avg300=1.00 total=9\nfull avg10=1.00 avg60=0.00 avg300=0.00 total=1\n", "warning"},
      {"some avg10=50.00 avg60=3.00 avg300=1.00 total=9\nfull avg10=20.00 avg60=0.00 avg300=0.00 total=1\n", "critical"}};
  for (const auto& [text, level] : pressures) {
    // Each row replaces the same file, so a level never rests on the row before.
    put(proc / "pressure" / "memory", text);
    EXPECT_EQ(DiagnosticsRuntimeContext::memoryPressureLevel(proc.path()), level);
  }

  put(sys / "firmware" / "acpi" / "platform_profile", "low-power\n");
  put(proc / "self" / "status", "Name:\tquillframe\nVmRSS:\t  204800 kB\n");
  DiagnosticsMetadataSnapshot snapshot;
  snapshot.permissions = {{"camera", "granted"}};
  // The braces fill proc first, then sys; swapped, the planted files would not be found.
  auto context = DiagnosticsRuntimeContext::collect(snapshot, {proc.path(), sys.path()});
  EXPECT_TRUE(context.process.lowPowerModeEnabled);
  EXPECT_DOUBLE_EQ(*context.memory.footprintMegabytes, 200.0);
  // No recordings folder is set yet, so only the temporary and documents volumes are listed.
  ASSERT_EQ(context.volumes.size(), 2u);
  EXPECT_EQ(context.volumes[0].role, "temporary");
  EXPECT_EQ(context.volumes[1].role, "documents");
  snapshot.recordingsRootURL = sys.path();
  // Only the proc root is gone; the sys tree stays, so the facts read from proc take their
  // fallbacks.
  context = DiagnosticsRuntimeContext::collect(snapshot, {proc.path() / "gone", sys.path()});
  EXPECT_EQ(context.volumes[1].role, "recordings");
  EXPECT_FALSE(context.memory.footprintMegabytes.has_value());

  const Json json = context;
  EXPECT_EQ(json["schemaVersion"], 1);
  EXPECT_EQ(json["provenance"], "report_time");
  EXPECT_FALSE(json["memory"].contains("footprintMegabytes"));
  EXPECT_FALSE(json["hardware"].contains("isTranslated"));
  EXPECT_EQ(json["permissions"]["camera"], "granted");
}

}  // namespace
}  // namespace qf

/*
 * Checks the disk preflight against fixed byte figures, exact message texts and the volumes of
 * real folders. The estimates come from one example, 60 seconds at 10 Mb/s video and 192 kb/s
 * audio, varied by pass count and volume sharing. The folder test compares volumeAvailableCapacity
 * with a direct statvfs call and feeds its result through the telemetry builders.
 */
#include "export/ExportDiskPreflight.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <sys/statvfs.h>

using namespace qf;

TEST(ExportDiskEstimate, SinglePassAndTwoPassFigures) {
  // 10,192,000 bits per second for 60 s are 76,440,000 bytes. A quarter of that is under the
  // floor, so the need is 84,084,000 plus 1,500,000,000.
  const auto single = ExportDiskEstimate::make(192'000, false, true, 60, 10'000'000);
  EXPECT_EQ(single.estimatedFinalBytes, 76'440'000);
  EXPECT_EQ(single.safetyBytes, 1'500'000'000);
  EXPECT_EQ(single.requiredBytes, 1'584'084'000);
  EXPECT_EQ(single.tempRequiredBytes, 1'584'084'000);
  EXPECT_EQ(single.destinationRequiredBytes, 1'584'084'000);

  // Video is 75,000,000 × 1.1, audio 1,440,000 × 1.25, and the mux 84,084,000 plus the 256,000,000
  // floor. With one reserve they sum to 1,924,384,000.
  const auto shared = ExportDiskEstimate::make(192'000, true, true, 60, 10'000'000);
  EXPECT_EQ(shared.estimatedVideoTempBytes, 82'500'000);
  EXPECT_EQ(shared.estimatedAudioTempBytes, 1'800'000);
  EXPECT_EQ(shared.estimatedFinalMuxBytes, 340'084'000);
  EXPECT_EQ(shared.requiredBytes, 1'924'384'000);

  // The same parts split up: 84,300,000 of temporary files and 340,084,000 of mux, each with a
  // reserve of its own.
  const auto split = ExportDiskEstimate::make(192'000, true, false, 60, 10'000'000);
  EXPECT_EQ(split.tempRequiredBytes, 1'584'300'000);
  EXPECT_EQ(split.destinationRequiredBytes, 1'840'084'000);
  EXPECT_EQ(split.requiredBytes, 1'840'084'000);

  // 8 GB of video lifts the quarter above the floor. In the next line a duration of zero leaves
  // the bare reserve.
  EXPECT_EQ(ExportDiskEstimate::make(0, false, true, 800, 80'000'000).safetyBytes, 2'000'000'000);
  EXPECT_EQ(ExportDiskEstimate::make(192'000, false, true, 0, 10'000'000).requiredBytes, 1'500'000'000);
}

TEST(ExportDiskPreflight, VerdictsAndMessages) {
  const auto estimate = ExportDiskEstimate::make(192'000, false, true, 60, 10'000'000);
  EXPECT_EQ(exportDiskPreflightMessage(estimate, estimate.requiredBytes, estimate.requiredBytes),
            (ExportDiskEvaluation{true, 0, "Disk preflight passed."}));
  // A single missing byte is enough to refuse, though the message rounds it to 0 MB.
  const auto short1 = exportDiskPreflightMessage(estimate, estimate.requiredBytes - 1, estimate.requiredBytes);
  EXPECT_FALSE(short1.isSafe);
  EXPECT_EQ(short1.shortageBytes, 1);
  EXPECT_EQ(short1.message, "This export needs about 1.5 GB free while it is being created. Free at least 0 MB or lower the "
                            "export resolution/bitrate and try again.");
  // Plenty of room at the destination does not make up for an unknown temporary volume.
  const auto unknown = exportDiskPreflightMessage(estimate, std::nullopt, estimate.requiredBytes * 2);
  EXPECT_FALSE(unknown.isSafe);
  EXPECT_EQ(unknown.shortageBytes, estimate.requiredBytes);
  EXPECT_EQ(unknown.message, "Quillframe could not verify free disk space for this export. Save to a local drive with at "
                             "least 1.5 GB free and try again.");
  // 1.5 × 1024³ and 500 × 1024² bytes.
  EXPECT_EQ(formatExportByteCount(1'610'612'736), "1.5 GB");
  EXPECT_EQ(formatExportByteCount(524'288'000), "500 MB");
  EXPECT_EQ(formatExportByteCount(-5), "0 MB");
}

TEST(ExportDiskPreflight, TheVolumesOfRealFolders) {
  test::TempDir dir;
  const auto folder = volumeAvailableCapacity(dir.path());
  const auto file = volumeAvailableCapacity(dir / "export.mp4");  // not there yet: its folder counts
  ASSERT_TRUE(folder.availableBytes);
  EXPECT_EQ(folder.source, "availableCapacity");
  EXPECT_EQ(folder.volumeIdentifier, file.volumeIdentifier);
  struct statvfs status {};
  ASSERT_EQ(::statvfs(dir.path().c_str(), &status), 0);
  // Other processes may write between the two readings, hence the wide tolerance.
  EXPECT_NEAR(static_cast<double>(*folder.availableBytes), static_cast<double>(status.f_bavail) * status.f_frsize, 512e6);
  EXPECT_TRUE(exportVolumesShared(folder, file));
  // An empty capacity has no identifier and therefore counts as the same volume.
  EXPECT_TRUE(exportVolumesShared(folder, {}));
  EXPECT_FALSE(exportVolumesShared(folder, volumeAvailableCapacity("/proc")));
  // The parent folder is missing too, so statvfs fails and the defaults come back.
  EXPECT_EQ(volumeAvailableCapacity(dir / "missing" / "deeper" / "x.mp4"), ExportVolumeCapacity{});

  // The destination capacity is left empty on purpose, to show which keys are then absent.
  ExportDiskPlan plan{ExportDiskEstimate::make(192'000, true, true, 60, 10'000'000), folder, {}, {}};
  plan.evaluation = exportDiskPreflightMessage(plan.estimate, folder.availableBytes, std::nullopt);
  const auto properties = exportDiskPreflightProperties(plan);
  EXPECT_EQ(properties.at("destination_capacity_known"), TelemetryValue(false));
  EXPECT_EQ(properties.at("temp_available_bytes"), TelemetryValue(*folder.availableBytes));
  EXPECT_FALSE(properties.contains("destination_available_bytes"));
  const auto failure = exportDiskPreflightFailureProperties(plan);
  EXPECT_EQ(failure.size(), 11u);
  // The shared two-pass need of 1,924,384,000 bytes, rounded to one decimal.
  EXPECT_EQ(failure.at("disk_required_gb"), TelemetryValue(1.8));
}

TEST(ExportDiskPreflight, AReadOnlyVolumeRefusesWhateverIsFree) {
  const auto estimate = ExportDiskEstimate::make(192'000, false, true, 10, 8'000'000);
  // 1 TiB free is far above the need, so only the flag can cause the refusals below.
  const ExportVolumeCapacity roomy{.availableBytes = std::int64_t{1} << 40, .source = "availableCapacity", .isReadOnly = false};
  auto readOnly = roomy;
  readOnly.isReadOnly = true;
  EXPECT_TRUE(exportDiskPreflightEvaluation(estimate, roomy, roomy).isSafe);
  // Either volume being read-only must be enough, so both orders are tried.
  for (const auto& [temp, destination] : {std::pair{roomy, readOnly}, std::pair{readOnly, roomy}}) {
    const auto evaluation = exportDiskPreflightEvaluation(estimate, temp, destination);
    EXPECT_FALSE(evaluation.isSafe);
    EXPECT_EQ(evaluation.message, kExportReadOnlyVolumeMessage);
  }
  // A writable folder reads as such (a read-only mount is shown by the engine's tests).
  test::TempDir dir;
  EXPECT_EQ(volumeAvailableCapacity(dir.path()).isReadOnly, false);
}

/*
 * Pins the exact texts and reason codes, since alerts, logs and analytics depend on their wording,
 * and checks the random bytes by how varied they are. The tables pair each input with its expected
 * text, with values outside the known cases next to the known ones. The tests share no state.
 */
#include "export/ExportFailurePresentation.h"

#include <set>

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(WriterStatusText, NamesTheFiveStatusesAndKeepsAnyOtherNumber) {
  // 5 is the first number past the known statuses, and -7 shows that a negative one keeps its
  // sign.
  const std::vector<std::pair<std::int64_t, std::string>> cases{{0, "Unknown"},  {1, "Writing"},
                                                                {2, "Completed"}, {3, "Failed"},
                                                                {4, "Cancelled"}, {5, "Unknown Status (5)"},
                                                                {-7, "Unknown Status (-7)"}};
  for (const auto& [status, text] : cases) EXPECT_EQ(writerStatusText(status), text) << status;
}

TEST(ExportDestinationRefusalReason, ByTheErrorThatRefusedTheDestination) {
  using E = ExportDestinationProtectionError;
  // The last two rows both give "other" by different routes: the manager error matches neither
  // domain, while code 99 has the protection domain but no known code.
  const std::vector<std::pair<ExportError, std::string>> cases{
      {ExportError::destinationProtection(E::destinationInsideProjectPackage), "inside_project_package"},
      {ExportError::destinationProtection(E::destinationMatchesProjectSource), "matches_project_source"},
      {ExportError::destinationProtection(E::destinationIsNotRegularFile), "not_regular_file"},
      {ExportError::diskPreflight({.isSafe = false, .shortageBytes = 123, .message = "any figures"}), "insufficient_disk"},
      {ExportError::manager(ExportError::writerStartFailed), "other"},
      {ExportError{.domain = "ExportDestinationProtection", .code = 99}, "other"},
  };
  for (const auto& [error, reason] : cases) EXPECT_EQ(exportDestinationRefusalReason(error), reason) << error.domain << error.code;
}

TEST(ExportFailureTechnicalDetails, SevenLinesWithTheRecordingsOutcome) {
  RecordingDiagnostics diagnostics;
  diagnostics.finalWriterStatus = MovieWriterStatus::completed;
  // Five frames still count as a failure although the writer completed; the sixth, set further
  // down, turns the outcome into a success.
  diagnostics.successfullyAppendedVideoFrameCount = 5;
  EXPECT_EQ(exportFailureTechnicalDetails(diagnostics),
            "Technical Details:\n-------------------------\n"
            "Recording Outcome: Failure\n"
            "Final Writer Status: Completed\n"
            "Writer Error: None provided\n"
            "Valid Video Frames Written: 5\n"
            "Stream Stop Error: None provided\n"
            "Stream Stop Domain: None provided\n"
            "Stream Stop Code: None provided\n");

  // The writer and stream errors are set along with the sixth frame, so this also shows that they
  // do not turn the outcome back into a failure.
  diagnostics.successfullyAppendedVideoFrameCount = 6;
  diagnostics.writerError = "disk full";
  diagnostics.streamStopError = "stopped";
  diagnostics.streamStopErrorDomain = "QuillframeScreenCaptureErrorDomain";
  // A negative code must come through with its sign.
  diagnostics.streamStopErrorCode = -3821;
  const auto text = exportFailureTechnicalDetails(diagnostics);
  EXPECT_NE(text.find("Recording Outcome: Success\n"), std::string::npos) << text;
  EXPECT_NE(text.find("Writer Error: disk full\n"), std::string::npos);
  EXPECT_NE(text.find("Valid Video Frames Written: 6\n"), std::string::npos);
  EXPECT_NE(text.find("Stream Stop Code: -3821\n"), std::string::npos);

  // No enumerator is expected for 9, so the number has to survive the cast and reach the fallback
  // text.
  diagnostics.finalWriterStatus = static_cast<MovieWriterStatus>(9);
  EXPECT_NE(exportFailureTechnicalDetails(diagnostics).find("Final Writer Status: Unknown Status (9)\n"), std::string::npos);
}

TEST(GIFExportAttemptError, OneTextPerCaseWhateverTheTimelineOutcome) {
  using K = GIFExportAttemptError::Kind;
  // The outcome is stored with the error but must not change what the user reads.
  for (auto outcome : {GIFTimelineValidationOutcome::durationMismatch, GIFTimelineValidationOutcome::fullSourceTimeline,
                       GIFTimelineValidationOutcome::unverifiable})
    EXPECT_EQ((GIFExportAttemptError{K::blockedTimeline, outcome}).description(),
              "The GIF timeline could not be verified. Your existing file was not changed.");
  // Leaving out the outcome value-initializes it, which is fine for the kinds that don't use it.
  EXPECT_EQ(GIFExportAttemptError{K::cancelled}.description(), "GIF export was cancelled.");
  EXPECT_EQ(GIFExportAttemptError{K::intermediateOwnershipMismatch}.description(),
            "The GIF export result did not belong to the active export attempt.");
}

TEST(MakeRandomIdentifierBytes, TenFreshBytesPerCall) {
  // One set holds whole identifiers to find repeats, the other single byte values to see their
  // spread. With 160 even draws from 256 values, about 119 different ones are expected, so the
  // limit of 32 leaves a wide margin against chance failures.
  std::set<std::array<std::uint8_t, 10>> seen;
  std::set<std::uint8_t> values;
  for (int i = 0; i < 16; ++i) {
    const auto bytes = makeRandomIdentifierBytes();
    seen.insert(bytes);
    values.insert(bytes.begin(), bytes.end());
  }
  EXPECT_EQ(seen.size(), 16u);   // 80 random bits per call: a repeat means the source is not random
  EXPECT_GT(values.size(), 32u);  // 160 draws cover far more than a handful of byte values
}

}  // namespace
}  // namespace qf

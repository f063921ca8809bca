/*
 * Maps statuses, errors and recording diagnostics to fixed texts, and draws the bytes of a random
 * identifier. The functions share no state and can be called in any order. Values outside the
 * known cases still give a text, and the technical details reuse the writer status text for their
 * own line.
 */
#include "export/ExportFailurePresentation.h"

#include <random>

namespace qf {

std::string writerStatusText(std::int64_t status) {
  switch (status) {
    case 0: return "Unknown";
    case 1: return "Writing";
    case 2: return "Completed";
    case 3: return "Failed";
    case 4: return "Cancelled";
    default: return "Unknown Status (" + std::to_string(status) + ")";
  }
}

std::string exportDestinationRefusalReason(const ExportError& error) {
  // Only the domain of this built error is read; it keeps the comparison tied to the factory that
  // makes such errors. The code then picks the reason.
  if (error.domain == ExportError::destinationProtection(ExportDestinationProtectionError::destinationInsideProjectPackage).domain) {
    switch (static_cast<ExportDestinationProtectionError>(error.code)) {
      case ExportDestinationProtectionError::destinationInsideProjectPackage: return "inside_project_package";
      case ExportDestinationProtectionError::destinationMatchesProjectSource: return "matches_project_source";
      case ExportDestinationProtectionError::destinationIsNotRegularFile: return "not_regular_file";
    }
    // Reached by a code that matches no enumerator, such as 99 in the right domain.
    return "other";
  }
  // The domain alone decides here, so the empty preflight result passed in has no effect on the
  // answer.
  if (error.domain == ExportError::diskPreflight({}).domain) return "insufficient_disk";
  return "other";
}

std::string exportFailureTechnicalDetails(const RecordingDiagnostics& diagnostics) {
  auto orNone = [](const std::optional<std::string>& text) { return text ? *text : std::string("None provided"); };
  std::string text = "Technical Details:\n-------------------------\n";
  text += "Recording Outcome: " + std::string(diagnostics.outcomeSummary()) + "\n";
  // The cast keeps a status outside the enum readable: 9 becomes "Unknown Status (9)".
  text += "Final Writer Status: " + writerStatusText(static_cast<std::int64_t>(diagnostics.finalWriterStatus)) + "\n";
  text += "Writer Error: " + orNone(diagnostics.writerError) + "\n";
  text += "Valid Video Frames Written: " + std::to_string(diagnostics.successfullyAppendedVideoFrameCount) + "\n";
  text += "Stream Stop Error: " + orNone(diagnostics.streamStopError) + "\n";
  text += "Stream Stop Domain: " + orNone(diagnostics.streamStopErrorDomain) + "\n";
  text += "Stream Stop Code: " +
          (diagnostics.streamStopErrorCode ? std::to_string(*diagnostics.streamStopErrorCode) : std::string("None provided")) + "\n";
  return text;
}

std::string_view GIFExportAttemptError::description() const {
  switch (kind) {
    case Kind::blockedTimeline: return "The GIF timeline could not be verified. Your existing file was not changed.";
    case Kind::cancelled: return "GIF export was cancelled.";
    case Kind::intermediateOwnershipMismatch: return "The GIF export result did not belong to the active export attempt.";
  }
  // Reached only when kind holds a value outside the enum.
  return "GIF export was cancelled.";
}

std::array<std::uint8_t, 10> makeRandomIdentifierBytes() {
  // std::random_device reads the kernel's random source here (getrandom), one draw per byte.
  std::random_device source;
  std::uniform_int_distribution<std::uint64_t> draw;
  std::array<std::uint8_t, 10> bytes{};
  // The mask keeps the low eight bits, so a draw of 0x1234 gives 0x34. The draw covers the full
  // 64-bit range, a multiple of 256, so each byte value is equally likely.
  for (auto& byte : bytes) byte = static_cast<std::uint8_t>(draw(source) & 0xff);
  return bytes;
}

}  // namespace qf

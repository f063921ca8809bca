/*
 * Turns the export attempt receipts into one JSON array, writes it to the bundle folder, and
 * reports the outcome as a component for the manifest plus a one-line note. Having no receipts is
 * not a failure: no file is written and no component is returned. Encoding comes before writing,
 * so an encoding failure leaves the folder untouched.
 */
#include "diagnostics/DiagnosticsExportAttemptsWriter.h"

#include "platform/system/Files.h"

#include <chrono>

namespace qf {
namespace {

// Receipt times are seconds since the Unix epoch.
std::string isoDate(double seconds) { return formatIsoDate(Date(std::chrono::seconds(static_cast<std::int64_t>(seconds)))); }

// These words go into the exported JSON, so changing one changes the format its readers see. The
// return after the switch covers a value outside the listed phases.
std::string phaseWord(ExportAttemptDiagnostics::Phase phase) {
  using P = ExportAttemptDiagnostics::Phase;
  switch (phase) {
    case P::preparing: return "preparing";
    case P::compositionReady: return "composition_ready";
    case P::writerStarted: return "writer_started";
    case P::finalizing: return "finalizing";
    case P::intermediateVideoCompleted: return "intermediate_video_completed";
    case P::completed: return "completed";
    case P::cancelled: return "cancelled";
    case P::failed: return "failed";
  }
  return "preparing";
}

}  // namespace

DiagnosticsExportAttemptsWriter::Output DiagnosticsExportAttemptsWriter::write(
    const std::filesystem::path& folder, const std::vector<ExportAttemptDiagnostics::Receipt>& receipts) {
  if (receipts.empty()) return {{}, {"exportAttemptReceiptsIncluded=NO reason=no_recent_bounded_receipts"}};
  Json array = Json::array();
  for (const auto& receipt : receipts) {
    // The receipt times lose their fraction in `isoDate`: 12.9 is written as second 12.
    Json object = {{"schemaVersion", receipt.schemaVersion},
                   {"attemptID", receipt.attemptID},
                   {"startedAt", isoDate(receipt.startedAt)},
                   {"updatedAt", isoDate(receipt.updatedAt)},
                   {"phase", phaseWord(receipt.phase)},
                   {"facts", Json(receipt.facts)}};
    // Absent optionals are left out of the object instead of being written as null, so a reader
    // must test for the key.
    if (receipt.projectID) object["projectID"] = *receipt.projectID;
    if (receipt.recordingSessionID) object["recordingSessionID"] = *receipt.recordingSessionID;
    if (receipt.reconciledAt) object["reconciledAt"] = isoDate(*receipt.reconciledAt);
    array.push_back(std::move(object));
  }
  constexpr const char* identifier = "export-attempts";
  constexpr const char* displayName = "Recent bounded export attempt receipts";
  auto encoded = toPrettyJson(array);
  // This failure and the next share one note; the component's error category tells encoding from
  // writing.
  if (!encoded)
    return {{DiagnosticsComponent::failed(identifier, displayName, DiagnosticsComponent::ErrorCategory::encodingFailed)},
            {"exportAttemptReceiptsIncluded=NO reason=write_failed"}};
  if (!writeFileAtomically(folder / "export-attempts.json", *encoded))
    return {{DiagnosticsComponent::failed(identifier, displayName, DiagnosticsComponent::ErrorCategory::collectionFailed)},
            {"exportAttemptReceiptsIncluded=NO reason=write_failed"}};
  // The size is that of the encoded text just written, so the file need not be looked up again.
  return {{DiagnosticsComponent::included(identifier, displayName, "export-attempts.json", static_cast<std::int64_t>(encoded->size()), true)},
          {"exportAttemptReceiptsIncluded=YES count=" + std::to_string(receipts.size())}};
}

}  // namespace qf

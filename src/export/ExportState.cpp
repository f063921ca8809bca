/*
 * Compares export states and turns states and cancellation stages into text, and stages back from
 * text. `kind` decides which payload fields count; the others are ignored in both comparison and
 * description.
 */
#include "export/ExportState.h"

#include <fmt/format.h>

namespace qf {

// Payload left in a field that the current case doesn't use can't make two states differ. Progress
// is compared exactly, without a tolerance.
bool ExportState::operator==(const ExportState& other) const {
  if (kind != other.kind) return false;
  switch (kind) {
    case Case::exporting: return progress == other.progress;
    case Case::completed: return url == other.url && audioHealth == other.audioHealth;
    case Case::failed: return error == other.error;
    default: return true;
  }
}

std::string ExportState::description() const {
  switch (kind) {
    case Case::exporting: return fmt::format("exporting(progress: {})", progress);
    case Case::completed: return "completed(url: " + url.string() + ")";
    case Case::failed: return "failed(" + exportErrorDescription(error) + ")";
    case Case::idle: return "idle";
    case Case::preparing: return "preparing";
    case Case::cancelling: return "cancelling";
  }
  // Reached only by a value outside the enumerators; the switch covers each named case.
  return "idle";
}

std::string_view toString(ExportCancellationStage stage) {
  switch (stage) {
    case ExportCancellationStage::preparing: return "preparing";
    case ExportCancellationStage::exporting: return "exporting";
    case ExportCancellationStage::finalization: return "finalization";
  }
  return "preparing";
}

// Searches through `toString`, so the spellings live in one place. A new stage must also be added
// to this list, or its text won't be read back. Matching is exact and case-sensitive; anything
// else gives nullopt.
std::optional<ExportCancellationStage> exportCancellationStageFromRawValue(std::string_view text) {
  for (auto stage : {ExportCancellationStage::preparing, ExportCancellationStage::exporting,
                     ExportCancellationStage::finalization})
    if (toString(stage) == text) return stage;
  return std::nullopt;
}

}  // namespace qf

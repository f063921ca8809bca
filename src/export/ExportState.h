#pragma once
// What the export engine publishes: the state observers see and the stage a cancelled run
// stopped at.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "export/ExportAudioHealth.h"
#include "export/ExportCancellationGate.h"
#include "export/ExportError.h"

namespace qf {

struct ExportState {
  enum class Case { exporting, completed, failed, idle, preparing, cancelling };
  Case kind = Case::idle;
  float progress = 0;                  // exporting
  std::filesystem::path url;           // completed
  ExportAudioHealth audioHealth;       // completed
  std::optional<ExportError> error;    // failed

  static ExportState idle() { return {}; }
  static ExportState preparing() { return {.kind = Case::preparing}; }
  static ExportState cancelling() { return {.kind = Case::cancelling}; }
  static ExportState exporting(float progress) { return {.kind = Case::exporting, .progress = progress}; }
  static ExportState completed(std::filesystem::path url, ExportAudioHealth health) {
    return {.kind = Case::completed, .url = std::move(url), .audioHealth = std::move(health)};
  }
  static ExportState failed(ExportError error) { return {.kind = Case::failed, .error = std::move(error)}; }

  bool isExporting() const { return kind == Case::exporting; }
  // Same case and payload; two failures are equal when their errors are the same failure
  // (domain and code), not merely worded alike.
  bool operator==(const ExportState& other) const;
  // "exporting(progress: 0.5)", "failed(domain=… | code=…)", "idle", …
  std::string description() const;
};

enum class ExportCancellationStage { preparing, exporting, finalization };
std::string_view toString(ExportCancellationStage stage);  // "preparing", "exporting", "finalization"
std::optional<ExportCancellationStage> exportCancellationStageFromRawValue(std::string_view text);

}  // namespace qf

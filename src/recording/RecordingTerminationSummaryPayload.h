#pragma once
// The termination summary of a recording: one flat map of analytics properties and one map of
// crash-report tags, built from a stop receipt, the result of writing it and, for a recording
// found cut off at launch, how it ended. Pure: it reads nothing but its arguments and copies the
// stored values as they are.
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/RecordingTerminationRecords.h"
#include "telemetry/TelemetryValue.h"

#include <optional>

namespace qf {

enum class RecordingTerminationKind {
  confirmedAppCrashDuringRecording,
  gracefulAppTerminationDuringRecording,
  uncleanTerminationUnknown
};
std::string_view toString(RecordingTerminationKind kind);

// Given only at launch; its absence marks the summary of a live stop.
struct RecordingTerminationRelaunchContext {
  RecordingTerminationKind kind = RecordingTerminationKind::uncleanTerminationUnknown;
  bool crashedLastRun = false;
  bool buildChanged = false;
};

struct RecordingTerminationSummaryPayload {
  TelemetryProperties properties;
  TelemetryTags crashReportTags;

  static RecordingTerminationSummaryPayload build(
      const RecordingTerminationReceipt& receipt, RecordingTerminationMarkerStore::MutationResult receiptPersistenceResult,
      const std::optional<RecordingTerminationRelaunchContext>& relaunchContext);
};

}  // namespace qf

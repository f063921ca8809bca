#pragma once
// Pointer telemetry: the pointer stop report of a recording (how its pointer data came out: the
// health snapshot, cursor samples inside and outside the capture, whether the cursor data was
// saved, whether zoom regions were proposed) and the cursor-load report of the preview and the
// export. `PointerRecordingDiagnostics` is the per-recording record the pointer capture keeps for
// the stop report; it resets at every start and sends the report at most once per recording.
// The functions only read, build properties and log.
#include "model/CursorDataPackage.h"
#include "recording/PointerHealth.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace qf {

struct PointerRecordingDiagnostics {
  bool didEmitTerminalEvent = false;
  std::int64_t sampledInsideCount = 0;
  std::int64_t sampledOutsideCount = 0;
  std::string cursorSaveOutcome = "not_attempted";      // "saved", "failed", "no_basename"
  std::string zoomGenerationOutcome = "not_attempted";  // "planned", "no_clicks", …
  std::int64_t zoomTailFilteredCount = 0;
  std::int64_t zoomOutsideFilteredCount = 0;
  bool operator==(const PointerRecordingDiagnostics&) const = default;
};

namespace PointerDiagnostics {

// Who reads a cursor data file, and which candidate the data came from.
enum class CursorLoadConsumer { preview, export_ };
enum class CursorLoadSource { sidecar, package, latest, recorder, none };
std::string_view toString(CursorLoadConsumer consumer);
std::string_view toString(CursorLoadSource source);

struct ReadResult {
  std::optional<CursorDataPackage> package;  // only with "loaded"
  std::string outcome;                        // "loaded", "no_url", "missing", "unreadable", "decode_failed"
};

// The properties of the pointer stop report.
TelemetryProperties reportRecordingPointerHealth(const std::optional<PointerHealthSnapshot>& snapshot, std::int64_t normalizedCursorCount,
                                                 std::int64_t generatedZoomCount, bool mediaOriginAvailable,
                                                 const PointerRecordingDiagnostics& diagnostics);

// Never fails: every failure becomes an outcome. Caller's thread.
ReadResult readCursorPackage(const std::optional<std::filesystem::path>& url);

TelemetryProperties cursorLoadProperties(const ReadResult& result, CursorLoadConsumer consumer, CursorLoadSource source,
                                         const std::optional<std::string>& recordingSessionID);

// The first candidate that parses as a UUID, in lower case; "unknown" when none does.
std::string normalizedSessionID(const std::optional<std::string>& first, const std::optional<std::string>& second = std::nullopt);

// The "[POINTER_LOAD]" line of category "CursorPreview"; returns the line as written.
std::string reportCursorLoad(const TelemetryProperties& properties);

}  // namespace PointerDiagnostics

}  // namespace qf

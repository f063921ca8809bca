/*
 * Turns pointer and cursor data into telemetry properties and a log line. For a cursor load the
 * steps chain: readCursorPackage reads a file and names the outcome, cursorLoadProperties
 * describes that result, and reportCursorLoad logs the properties. For a recording,
 * reportRecordingPointerHealth builds the properties in one step and leaves sending them to its
 * caller. Failed reads travel as outcome texts, and the logger is the one object that lives on
 * between calls.
 */
#include "recording/PointerDiagnostics.h"

#include "platform/system/Files.h"
#include "platform/system/Log.h"
#include "platform/system/Uuid.h"

#include <algorithm>
#include <cctype>

namespace qf::PointerDiagnostics {

std::string_view toString(CursorLoadConsumer consumer) { return consumer == CursorLoadConsumer::preview ? "preview" : "export"; }

std::string_view toString(CursorLoadSource source) {
  switch (source) {
    case CursorLoadSource::sidecar: return "sidecar";
    case CursorLoadSource::package: return "package";
    case CursorLoadSource::latest: return "latest";
    case CursorLoadSource::recorder: return "recorder";
    case CursorLoadSource::none: return "none";
  }
  // Reached only by a value outside the enumerators; without it such a value would run off the end
  // of the function.
  return "none";
}

TelemetryProperties reportRecordingPointerHealth(const std::optional<PointerHealthSnapshot>& snapshot, std::int64_t normalizedCursorCount,
                                                 std::int64_t generatedZoomCount, bool mediaOriginAvailable,
                                                 const PointerRecordingDiagnostics& diagnostics) {
  // Starts from the health entries and then assigns, so an entry below replaces one of the same
  // name. Without a snapshot the rest is still reported, with pointer_health_available false.
  TelemetryProperties properties = snapshot ? snapshot->telemetryProperties() : TelemetryProperties{};
  properties.insert_or_assign("pointer_diagnostics_schema", 1);
  properties.insert_or_assign("pointer_health_available", snapshot.has_value());
  properties.insert_or_assign("pointer_sample_inside_count", diagnostics.sampledInsideCount);
  properties.insert_or_assign("pointer_sample_outside_count", diagnostics.sampledOutsideCount);
  properties.insert_or_assign("pointer_normalized_cursor_count", normalizedCursorCount);
  properties.insert_or_assign("pointer_media_origin_available", mediaOriginAvailable);
  properties.insert_or_assign("pointer_cursor_save_outcome", diagnostics.cursorSaveOutcome);
  properties.insert_or_assign("pointer_zoom_generation_outcome", diagnostics.zoomGenerationOutcome);
  properties.insert_or_assign("pointer_zoom_tail_filtered_count", diagnostics.zoomTailFilteredCount);
  properties.insert_or_assign("pointer_zoom_outside_filtered_count", diagnostics.zoomOutsideFilteredCount);
  properties.insert_or_assign("pointer_generated_zoom_count", generatedZoomCount);
  return properties;
}

ReadResult readCursorPackage(const std::optional<std::filesystem::path>& url) {
  if (!url) return {std::nullopt, "no_url"};
  auto bytes = readFile(*url);
  // A file that is not there is told apart from one that could not be read. Further down, text
  // that does not parse as JSON and JSON that does not decode as a package share one outcome.
  if (!bytes) return {std::nullopt, bytes.error().code == FileError::Code::notFound ? "missing" : "unreadable"};
  auto json = parseJson(*bytes);
  if (!json) return {std::nullopt, "decode_failed"};
  auto package = CursorDataPackage::decode(*json);
  if (!package) return {std::nullopt, "decode_failed"};
  return {std::move(*package), "loaded"};
}

std::string normalizedSessionID(const std::optional<std::string>& first, const std::optional<std::string>& second) {
  // The order is the priority: the second is tried when the first is absent or does not parse.
  // "abc" with a valid second gives the second, in lower case.
  for (const auto* candidate : {&first, &second}) {
    if (!*candidate) continue;
    if (auto uuid = Uuid::fromString(**candidate)) {
      std::string text = uuid->toString();
      // tolower needs a value that fits an unsigned char; passing a negative char would be
      // undefined behaviour.
      std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
      return text;
    }
  }
  return "unknown";
}

TelemetryProperties cursorLoadProperties(const ReadResult& result, CursorLoadConsumer consumer, CursorLoadSource source,
                                         const std::optional<std::string>& recordingSessionID) {
  std::optional<std::string> snapshotSession;
  // The session stored in the package is only a fallback for the caller's ID. Each level is
  // checked for presence and type first, so a package without a text entry there leaves the
  // fallback empty.
  if (result.package && result.package->pointerHealth && result.package->pointerHealth->is_object()) {
    auto it = result.package->pointerHealth->find("recordingSessionID");
    if (it != result.package->pointerHealth->end() && it->is_string()) snapshotSession = it->get<std::string>();
  }
  TelemetryProperties properties{
      {"pointer_load_schema", 1},
      {"stage", "file_read"},
      {"consumer", toString(consumer)},
      {"cursor_load_source", toString(source)},
      {"cursor_load_outcome", result.outcome},
      {"recording_session_id", normalizedSessionID(recordingSessionID, snapshotSession)},
  };
  if (const auto& package = result.package) {
    properties.emplace("cursor_package_schema", package->schemaVersion);
    properties.emplace("cursor_event_count", package->events.size());
    // An absent click list counts as 0, while the two lists below add no entry when absent, so for
    // them a 0 means an empty list.
    properties.emplace("cursor_click_count", package->clickTimestamps ? package->clickTimestamps->size() : 0);
    properties.emplace("pointer_event_capability", qf::toString(package->pointerEventCapability()));
    if (package->insideClickTimestamps) properties.emplace("cursor_inside_click_count", package->insideClickTimestamps->size());
    if (package->pointerEvents) properties.emplace("pointer_event_count", package->pointerEvents->size());
  }
  return properties;
}

std::string reportCursorLoad(const TelemetryProperties& properties) {
  auto text = [&](std::string_view key) -> std::string {
    auto it = properties.find(key);
    return it != properties.end() && it->second.string() ? *it->second.string() : "unknown";
  };
  // cursorLoadProperties sets no attempt counters, so its result logs as 1 attempt and 0 failures
  // unless the caller has added them.
  auto integer = [&](std::string_view key, std::int64_t fallback) -> std::int64_t {
    auto it = properties.find(key);
    return it != properties.end() && it->second.integer() ? *it->second.integer() : fallback;
  };
  const std::vector<LogField> fields{
      {"consumer", text("consumer")},
      {"stage", text("stage")},
      {"source", text("cursor_load_source")},
      {"outcome", text("cursor_load_outcome")},
      {"recordingSession", text("recording_session_id")},
      {"attempts", integer("attempt_count", 1)},
      {"failures", integer("attempted_failure_total", 0)},
      {"noURL", integer("attempted_failure_no_url", 0)},
      {"missing", integer("attempted_failure_missing", 0)},
      {"unreadable", integer("attempted_failure_unreadable", 0)},
      {"decodeFailed", integer("attempted_failure_decode_failed", 0)},
  };
  static const Logger logger("com.quillframe", "CursorPreview");
  logger.log(LogLevel::info, "[POINTER_LOAD]", fields);
  return formatLogLine("[POINTER_LOAD]", fields);
}

}  // namespace qf::PointerDiagnostics

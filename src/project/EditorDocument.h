#pragma once
// The complete editable state of one project as one value; "project.json" holds two of them.
#include "layouts/LayoutDocumentState.h"
#include "looks/SavedLook.h"
#include "model/SourceCropSettings.h"
#include "model/VideoSegment.h"
#include "model/ZoomRegion.h"
#include "project/SettingsSnapshot.h"

#include <optional>
#include <string>
#include <vector>

namespace qf {

// Why an editor document does not read. A newer crop or layout format is told apart from a
// damaged document, because opening a project says so to the user.
struct EditorDocumentError {
  DecodingError decoding;
  std::optional<SourceCropValidationError> crop;
  std::optional<LayoutDocumentState::ValidationError> layout;

  std::string message() const;
  bool operator==(const EditorDocumentError&) const = default;
  // Puts `component` in front of the decoding error's path.
  EditorDocumentError within(std::string_view component) const;
};

struct EditorDocument {
  std::optional<SavedLook> appliedLook;
  std::optional<LayoutDocumentState> layoutState;
  std::vector<VideoSegment> segments;
  std::vector<ZoomRegion> zoomRegions;
  bool zoomEffectsEnabled = true;
  SettingsSnapshot settings;
  double totalSourceDuration = 0;

  bool operator==(const EditorDocument&) const = default;

  // One enabled segment over the whole source at speed 1, zoom effects on, default settings.
  static EditorDocument makeInitial(std::optional<Uuid> segmentID, std::vector<ZoomRegion> zoomRegions, double totalSourceDuration);

  static std::expected<EditorDocument, EditorDocumentError> read(const Json& json);
};

// Throws SettingsEncodingError when a nested value cannot be written.
void to_json(Json& json, const EditorDocument& document);

// A document nested in another record (an edit history checkpoint).
template <>
struct JsonDecoder<EditorDocument> {
  static Decoded<EditorDocument> decode(const Json& json);
};

}  // namespace qf

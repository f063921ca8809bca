/*
 * Builds, reads and writes the editable state of a project. Reading goes through one decoding
 * lambda whose failures end up as an EditorDocumentError: the decoding error, plus a crop or
 * layout error when the cause can be told. The JsonDecoder form reuses the same path but passes on
 * just the decoding part. Writing leaves out the optional fields that are unset, which reading
 * accepts as absent.
 */
#include "project/EditorDocument.h"

#include "platform/system/Log.h"

#include <cstdio>

namespace qf {

namespace {

// A crop of a newer version arrives as a decoding error whose underlying error names it.
std::optional<SourceCropValidationError> cropVersionError(const DecodingError& error) {
  constexpr std::string_view prefix = "unsupportedVersion(";
  // Both conditions are needed: the path ties the error to the crop, and the text shows that its
  // version was the cause.
  if (error.codingPath.find("sourceCrop") == std::string::npos || !error.underlyingError.starts_with(prefix)) return std::nullopt;
  try {
    // stoll stops at the first non-digit, so "unsupportedVersion(3)" leaves "3)" and yields 3. It
    // throws when no number follows or the number is out of range, and the error then counts as an
    // ordinary decoding error.
    return SourceCropValidationError::unsupportedVersion(std::stoll(error.underlyingError.substr(prefix.size())));
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace

std::string EditorDocumentError::message() const {
  // A layout error takes precedence because its description is more specific than the decoding
  // error that accompanies it.
  if (layout) return layout->errorDescription();
  return decoding.message();
}

EditorDocumentError EditorDocumentError::within(std::string_view component) const {
  EditorDocumentError copy = *this;
  copy.decoding.codingPath = detail::joinCodingPath(component, decoding.codingPath);
  return copy;
}

EditorDocument EditorDocument::makeInitial(std::optional<Uuid> segmentID, std::vector<ZoomRegion> zoomRegions, double totalSourceDuration) {
  const Uuid id = segmentID.value_or(Uuid::random());
  EditorDocument document;
  document.segments.push_back(VideoSegment{id, 0, totalSourceDuration, true, 1.0f});
  char range[64];
  // The buffer bounds the text, so an extremely long duration is cut short in the log line and
  // nowhere else.
  std::snprintf(range, sizeof range, "%.2f-%.2f", 0.0, totalSourceDuration);
  static const Logger logger("com.quillframe", "default");
  logger.info("[SEGMENT] Created segment", {{"id", id.toString().substr(0, 8)}, {"source", std::string(range)}});
  document.zoomRegions = std::move(zoomRegions);
  document.zoomEffectsEnabled = true;
  document.settings = SettingsSnapshot::defaultSnapshot();
  document.totalSourceDuration = totalSourceDuration;
  return document;
}

std::expected<EditorDocument, EditorDocumentError> EditorDocument::read(const Json& json) {
  // Lives outside the lambda because the decoding result carries a DecodingError alone; the lambda
  // stores the typed layout error here before it fails.
  std::optional<LayoutDocumentState::ValidationError> layoutError;
  auto document = decodeObject(json, [&](const JsonObjectReader& r) {
    EditorDocument d;
    d.segments = r.required<std::vector<VideoSegment>>("segments");
    d.zoomRegions = r.required<std::vector<ZoomRegion>>("zoomRegions");
    d.zoomEffectsEnabled = r.valueOr("zoomEffectsEnabled", true);
    d.settings = r.required<SettingsSnapshot>("settings");
    d.totalSourceDuration = r.requiredFinite("totalSourceDuration");
    d.appliedLook = r.optional<SavedLook>("appliedLook");
    if (const Json* layout = r.find("layoutState")) {
      auto decoded = layoutDocumentFromJson(*layout);
      if (!decoded) {
        layoutError = decoded.error().validation;
        r.fail("layoutState", decoded.error().decoding);
      }
      d.layoutState = std::move(*decoded);
    }
    // Checked after decoding because it needs totalSourceDuration: a layout can be well formed by
    // itself and still not fit this document's source.
    if (d.layoutState) {
      if (auto valid = d.layoutState->validateWithinDuration(d.totalSourceDuration); !valid) {
        layoutError = valid.error();
        r.fail("layoutState", DecodingError::dataCorrupted(valid.error().errorDescription()));
      }
    }
    return d;
  });
  if (document) return std::move(*document);
  EditorDocumentError error{document.error(), cropVersionError(document.error()), layoutError};
  return std::unexpected(std::move(error));
}

Decoded<EditorDocument> JsonDecoder<EditorDocument>::decode(const Json& json) {
  auto document = EditorDocument::read(json);
  if (!document) return std::unexpected(document.error().decoding);
  return std::move(*document);
}

void to_json(Json& json, const EditorDocument& document) {
  json = Json{{"segments", document.segments},
              {"zoomRegions", document.zoomRegions},
              {"zoomEffectsEnabled", document.zoomEffectsEnabled},
              {"settings", document.settings},
              {"totalSourceDuration", document.totalSourceDuration}};
  if (document.appliedLook) json["appliedLook"] = *document.appliedLook;
  if (document.layoutState) json["layoutState"] = *document.layoutState;
}

}  // namespace qf

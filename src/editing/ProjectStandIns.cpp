/*
 * Converts editor documents, settings and package manifests to and from JSON, and derives the
 * schema version that a document's features require. Settings and manifests hold on to their whole
 * JSON object, so keys that aren't interpreted here survive a round trip, whereas an editor
 * document is read and written field by field. The document's version builds on the one computed
 * from its settings. Failures come back as values that carry a decoding error, a file error or a
 * message.
 */
#include "editing/ProjectStandIns.h"

#include <algorithm>

namespace qf {

namespace {

// Treats a missing key, an explicit null and a parent that isn't an object alike, which lets
// lookups be chained. The pointer refers into the given object and must not outlive it.
const Json* member(const Json& object, std::string_view key) {
  if (!object.is_object()) return nullptr;
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

bool usesNonCutTransition(const LayoutDocumentState& layout) {
  for (const auto& variant : layout.variants) {
    if (variant.basePresentation.transition != LayoutTransition::cut) return true;
    for (const auto& [section, presentation] : variant.sectionPresentations)
      if (presentation.transition != LayoutTransition::cut) return true;
  }
  return false;
}

}  // namespace

// Tests run from the highest version down and the first match wins, so a new feature belongs at
// the position of its version. Settings with both cursorBlur and a crop rect give 8, not 5.
int SettingsSnapshot::requiredSchemaVersion() const {
  const Json* motion = member(json, "motionSettings");
  if (motion && (member(*motion, "cameraResponse") || member(*motion, "cursorBlur"))) return 8;
  if (const Json* aspect = member(json, "aspectRatioOption"); aspect && aspect->is_number() && (*aspect == 7 || *aspect == 8)) return 6;
  if (const Json* crop = member(json, "sourceCropSettings")) {
    // A lock of "free" without a rect doesn't count as a crop. Any other lock value does,
    // including one that isn't a string.
    const Json* lock = member(*crop, "aspectLock");
    if (member(*crop, "rect") || (lock && !(lock->is_string() && *lock == "free"))) return 5;
  }
  // Only an explicit false raises the version; a missing or non-boolean value doesn't.
  if (const Json* show = member(json, "showCursor"); show && show->is_boolean() && !show->get<bool>()) return 4;
  if (const Json* click = member(json, "cursorClickEffectsSettings")) {
    const Json* style = member(*click, "cursorStyle");
    if (style && !(style->is_string() && *style == "system")) return 4;
  }
  if (member(json, "appearanceAssets")) return 4;
  if (motion && (member(*motion, "motionStyle") || member(*motion, "zoomLevelUnits"))) return 3;
  return 1;
}

Decoded<SettingsSnapshot> SettingsSnapshot::decode(const Json& json) {
  if (!json.is_object()) return std::unexpected(detail::wrongType("an object", json));
  return SettingsSnapshot{json};
}
void to_json(Json& json, const SettingsSnapshot& settings) { json = settings.json; }

// Decoding errors pass through as they are; other kinds of failure are flattened into a
// data-corrupted error carrying their description.
Decoded<SavedLook> JsonDecoder<SavedLook>::decode(const Json& json) {
  auto look = SavedLook::decodeLook(json);
  if (look) return std::move(*look);
  if (const auto* decoding = std::get_if<DecodingError>(&look.error())) return std::unexpected(*decoding);
  return std::unexpected(DecodingError::dataCorrupted(describe(look.error())));
}

Decoded<LayoutDocumentState> JsonDecoder<LayoutDocumentState>::decode(const Json& json) {
  auto decoded = layoutDocumentFromJson(json);
  if (decoded) return std::move(*decoded);
  // A validation error takes precedence over the decoding error.
  if (decoded.error().validation) return std::unexpected(DecodingError::dataCorrupted(decoded.error().validation->errorDescription()));
  return std::unexpected(decoded.error().decoding);
}

// Merges the settings version with what the document itself uses, highest first. A layout with
// only cut transitions needs 6, and one non-cut transition in any variant or section makes it 7.
// An applied look lifts settings at 3 to 4.
int EditorDocument::requiredSchemaVersion() const {
  const int settingsVersion = settings.requiredSchemaVersion();
  if (settingsVersion == 8) return 8;
  if (layoutState && usesNonCutTransition(*layoutState)) return 7;
  if (layoutState || settingsVersion == 6) return 6;
  if (settingsVersion == 5) return 5;
  if (appliedLook || settingsVersion == 4) return 4;
  return settingsVersion;
}

Decoded<EditorDocument> EditorDocument::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    EditorDocument document;
    document.segments = reader.required<std::vector<VideoSegment>>("segments");
    document.zoomRegions = reader.required<std::vector<ZoomRegion>>("zoomRegions");
    // Documents without this key load with zoom effects on.
    document.zoomEffectsEnabled = reader.valueOr<bool>("zoomEffectsEnabled", true);
    document.settings = reader.required<SettingsSnapshot>("settings");
    document.totalSourceDuration = reader.required<double>("totalSourceDuration");
    document.appliedLook = reader.optional<SavedLook>("appliedLook");
    document.layoutState = reader.optional<LayoutDocumentState>("layoutState");
    // The layout is checked against the source duration, so this must stay after both have been
    // read. A mismatch is reported under the layoutState key.
    if (document.layoutState) {
      if (auto valid = document.layoutState->validateWithinDuration(document.totalSourceDuration); !valid)
        reader.fail("layoutState", DecodingError::dataCorrupted(valid.error().errorDescription()));
    }
    return document;
  });
}

void to_json(Json& json, const EditorDocument& document) {
  json = Json{{"segments", document.segments},
              {"zoomRegions", document.zoomRegions},
              {"zoomEffectsEnabled", document.zoomEffectsEnabled},
              {"settings", document.settings},
              {"totalSourceDuration", document.totalSourceDuration}};
  // Unset optionals are left out rather than written as null.
  if (document.appliedLook) json["appliedLook"] = *document.appliedLook;
  if (document.layoutState) json["layoutState"] = *document.layoutState;
}

// Falls back to 1 when the version is missing or isn't an integer. A manifest that came through
// decode has had its version checked already.
int PackageManifest::schemaVersion() const {
  const Json* version = member(json, "schemaVersion");
  return version && version->is_number_integer() ? version->get<int>() : 1;
}

Decoded<PackageManifest> PackageManifest::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // Read only to reject a manifest without a valid version; the value is discarded because the
    // whole object is kept.
    reader.required<int>("schemaVersion");
    return PackageManifest{reader.json()};
  });
}

// A file that doesn't exist is a success with an empty optional, so callers can tell it from one
// that can't be read, parsed or decoded, which gives an error message.
std::expected<std::optional<PackageManifest>, std::string> readManifest(const std::filesystem::path& path) {
  auto bytes = readFile(path);
  if (!bytes) {
    if (bytes.error().code == FileError::Code::notFound) return std::nullopt;
    return std::unexpected(bytes.error().message());
  }
  auto json = parseJson(*bytes);
  if (!json) return std::unexpected(json.error().message());
  auto manifest = PackageManifest::decode(*json);
  if (!manifest) return std::unexpected(manifest.error().message());
  return std::optional<PackageManifest>(std::move(*manifest));
}

std::expected<void, FileError> writeManifest(const PackageManifest& manifest, const std::filesystem::path& path) {
  // Encoding finishes before the file is touched, so a failure here leaves an existing manifest as
  // it was.
  auto text = toPrettyJson(manifest.json);
  if (!text) return std::unexpected(FileError{FileError::Code::ioFailure, 0, path, "encode manifest: " + text.error().message()});
  return writeFileAtomically(path, *text);
}

}  // namespace qf

namespace qf {

// Anything but an object is replaced by an empty one. The keys set here overwrite entries of the
// same name from the caller.
Json EditorFunnelTelemetryContext::analyticsProperties(Json properties) const {
  if (!properties.is_object()) properties = Json::object();
  properties["editor_funnel_schema_version"] = 1;
  properties["editor_session_id"] = editorSessionID;
  properties["recording_session_id"] = recordingSessionID;
  properties["project_id"] = projectID;
  return properties;
}

}  // namespace qf

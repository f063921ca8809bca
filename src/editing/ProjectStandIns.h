#pragma once
// Stand-ins for project-store types that the edit history needs before their own layer exists:
// the editor settings snapshot, the editor document and the package manifest. Settings are kept
// as the exact JSON object the file holds (so nothing is lost or reordered when a history line is
// written again) and compared as such. To be replaced by the project store's own types.
#include "layouts/LayoutDocumentState.h"
#include "looks/SavedLook.h"
#include "model/VideoSegment.h"
#include "model/ZoomRegion.h"
#include "platform/system/Files.h"

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct SettingsSnapshot {
  Json json = Json::object();

  static SettingsSnapshot defaultSettings() { return {}; }
  // The lowest package schema version the settings' features need (1, 3, 4, 5, 6 or 8).
  int requiredSchemaVersion() const;

  static Decoded<SettingsSnapshot> decode(const Json& json);
  bool operator==(const SettingsSnapshot&) const = default;
};
void to_json(Json& json, const SettingsSnapshot& settings);

template <>
struct JsonDecoder<SavedLook> {
  static Decoded<SavedLook> decode(const Json& json);
};

template <>
struct JsonDecoder<LayoutDocumentState> {
  static Decoded<LayoutDocumentState> decode(const Json& json);
};

struct EditorDocument {
  std::optional<SavedLook> appliedLook;
  std::optional<LayoutDocumentState> layoutState;
  std::vector<VideoSegment> segments;
  std::vector<ZoomRegion> zoomRegions;
  bool zoomEffectsEnabled = true;
  SettingsSnapshot settings;
  double totalSourceDuration = 0;

  // The lowest package schema version the document's features need.
  int requiredSchemaVersion() const;

  static Decoded<EditorDocument> decode(const Json& json);
  bool operator==(const EditorDocument&) const = default;
};
void to_json(Json& json, const EditorDocument& document);

// "manifest.json": only `schemaVersion` is read; every other key is written back as read.
struct PackageManifest {
  Json json = Json::object();

  int schemaVersion() const;
  void setSchemaVersion(int version) { json["schemaVersion"] = version; }

  static Decoded<PackageManifest> decode(const Json& json);
};

// Missing file: nothing; unreadable or undecodable file: the error text.
std::expected<std::optional<PackageManifest>, std::string> readManifest(const std::filesystem::path& path);
std::expected<void, FileError> writeManifest(const PackageManifest& manifest, const std::filesystem::path& path);

}  // namespace qf

namespace qf {

// The identifiers attached to editor analytics events: lower-case UUIDs or "unknown".
struct EditorFunnelTelemetryContext {
  std::string editorSessionID = "unknown";
  std::string recordingSessionID = "unknown";
  std::string projectID = "unknown";

  // `properties` with the schema version and the three identifiers added or replaced.
  Json analyticsProperties(Json properties) const;
  bool operator==(const EditorFunnelTelemetryContext&) const = default;
};

}  // namespace qf

#pragma once
// "manifest.json": which project a package holds, when it was made and touched, which application
// and package schema version it needs, and the recording's health evidence.
#include "model/JsonCoding.h"
#include "platform/system/Clock.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct EditorDocument;
namespace ProjectStore {
struct ProjectDocument;
}

struct PackageManifest {
  struct Generator {
    std::string app = "QuillframeRecorder";
    std::string version;
    std::int64_t build = 0;
    bool operator==(const Generator&) const = default;
    static Decoded<Generator> decode(const Json& json);
  };

  // The highest package schema version this application knows.
  static constexpr std::int64_t kHighestSchemaVersion = 8;
  // A manifest is a few kilobytes; a huge file named like one is not read into memory.
  static constexpr std::uintmax_t kMaxFileBytes = 16ull * 1024 * 1024;

  std::int64_t schemaVersion = 1;
  std::string minimumAppVersion;
  Date createdAt{};
  Date lastModifiedAt{};
  std::string projectId;
  std::string displayName;
  std::optional<std::string> recordingSessionID;
  std::optional<std::string> lastExportAttemptID;
  // Health records of the recording code, kept as the objects it wrote so nothing of them is lost.
  std::optional<Json> recordingAudioHealth;
  std::optional<Json> recordingPointerHealth;
  Generator generator;

  bool operator==(const PackageManifest&) const = default;
  static Decoded<PackageManifest> decode(const Json& json);

  // Numeric components of a version text; a piece that is not a whole decimal number counts 0.
  static std::vector<std::int64_t> versionComponents(std::string_view version);
  static bool isVersion(std::string_view current, std::string_view atLeast);
  static bool isSupportedByCurrentApp(const PackageManifest& manifest);
  static PackageManifest savedAsCopy(const PackageManifest& manifest, std::string projectId, std::string displayName);

  static int requiredSchemaVersion(const EditorDocument& document);
  static int requiredProjectSchemaVersion(const ProjectStore::ProjectDocument& projectDocument);
  // Raises the version to what the document needs; never lowers it.
  static void promoteSchema(const ProjectStore::ProjectDocument& projectDocument, PackageManifest& manifest);
};

void to_json(Json& json, const PackageManifest::Generator& generator);
void to_json(Json& json, const PackageManifest& manifest);

template <>
struct JsonDecoder<Date> {
  static Decoded<Date> decode(const Json& json);
};

// The running application's short version ("0.0" when it has none) and build number (0 when
// missing or not a number).
std::string currentAppVersion();
std::int64_t currentAppBuild();

}  // namespace qf

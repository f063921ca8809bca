/*
 * Turns a package manifest into JSON and back, and works out which schema version a project's
 * contents call for. Two separate walks over the document's features serve that:
 * requiredSchemaVersion gives the version to write, which promoteSchema puts into the manifest,
 * while documentFitsSchema judges whether a stored version can hold the document. A feature that
 * needs a new version has to be added to both. Version texts are compared number by number, and
 * the running application's version, taken from Qt or else from the build information, decides
 * whether a manifest is supported.
 */
#include "project/PackageManifest.h"

#include "model/RecordingAudioHealthSnapshot.h"
#include "platform/system/Log.h"
#include "project/ProjectDocument.h"
#include "project/ProjectStore.h"
#include "telemetry/TelemetryEnvironment.h"

#include <QCoreApplication>
#include <QVariant>

#include <charconv>

namespace qf {

Decoded<Date> JsonDecoder<Date>::decode(const Json& json) {
  if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
  auto date = parseIsoDate(json.get_ref<const std::string&>());
  if (!date) return std::unexpected(DecodingError::dataCorrupted("Expected date string to be ISO8601-formatted."));
  return *date;
}

namespace {

// Health records are objects; anything else fails the manifest like any other undecodable value.
// They are kept as raw JSON and copied with the manifest, so a record nested deeper than any the
// recorder writes fails too.
std::optional<Json> healthSnapshot(const JsonObjectReader& reader, std::string_view key) {
  const Json* value = reader.find(key);
  if (!value) return std::nullopt;
  if (!value->is_object()) reader.fail(key, detail::wrongType("an object", *value));
  if (jsonDepth(*value) > kMaxRawRecordDepth)
    reader.fail(key, DecodingError::dataCorrupted("The health record nests deeper than " + std::to_string(kMaxRawRecordDepth) + " levels."));
  return *value;
}

// The recording's audio health is read back strictly: a snapshot that does not read fails the
// manifest, with the error naming the snapshot's key. What is kept is the snapshot as this version
// writes it (unknown keys dropped, unknown enumeration texts as "unknown").
std::optional<Json> audioHealthSnapshot(const JsonObjectReader& reader, std::string_view key) {
  auto snapshot = reader.optional<RecordingAudioHealthSnapshot>(key);
  if (!snapshot) return std::nullopt;
  return snapshot->toJson();
}

// An application version is a handful of short numbers; a longer text is not one.
constexpr std::size_t kMaxAppVersionLength = 64;

std::string appVersion(const JsonObjectReader& reader, std::string_view key) {
  auto version = reader.required<std::string>(key);
  // The size is counted in bytes: a text of 64 passes, one of 65 fails.
  if (version.size() > kMaxAppVersionLength)
    reader.fail(key, DecodingError::dataCorrupted("The version is longer than " + std::to_string(kMaxAppVersionLength) + " characters."));
  return version;
}

// These options ask for version 3 when a version is chosen, yet fit from version 2 on when a
// stored one is checked.
bool hasMotionOptions(const MotionSettings& motion) { return motion.motionStyle() || motion.zoomLevelUnits; }
bool hasNewMotionOptions(const MotionSettings& motion) { return motion.cameraResponse || motion.cursorBlur; }

// A single transition other than a cut, in a variant's base presentation or in one of its
// sections, is enough. Without a layout state there are no transitions to look at.
bool hasNonCutTransition(const EditorDocument& document) {
  if (!document.layoutState) return false;
  for (const auto& variant : document.layoutState->variants) {
    if (variant.basePresentation.transition != LayoutTransition::cut) return true;
    for (const auto& [section, presentation] : variant.sectionPresentations)
      if (presentation.transition != LayoutTransition::cut) return true;
  }
  return false;
}

// Either aspect ratio option counts by itself, even when the document has no layout state.
bool needsLayoutVersion(const EditorDocument& document) {
  return document.layoutState || document.settings.aspectRatioOption == 7 || document.settings.aspectRatioOption == 8;
}

bool hasCrop(const EditorDocument& document) { return document.settings.sourceCropSettings.hasCrop(); }

bool hasLookFeatures(const EditorDocument& document) {
  return document.appliedLook || !document.settings.showCursor || document.settings.appearanceAssets;
}

// A project stores both its base and its current document, so a feature left in just one of them
// still counts.
template <class Test>
bool either(const ProjectStore::ProjectDocument& project, Test test) {
  return test(project.baseDocument) || test(project.currentDocument);
}

}  // namespace

// The tests run from the highest version down and the first match wins, so their order is the
// rule: cropped settings with a hidden cursor return 5, and testing the cursor first would return
// 4. Version 7 cannot come from here, because transitions belong to the document's layout state
// and are added by PackageManifest::requiredSchemaVersion.
int SettingsSnapshot::requiredSchemaVersion() const {
  if (hasNewMotionOptions(motionSettings)) return 8;
  if (aspectRatioOption == 7 || aspectRatioOption == 8) return 6;
  if (sourceCropSettings.hasCrop()) return 5;
  if (!showCursor || appearanceAssets || cursorClickEffectsSettings.cursorStyle != CursorStyle::system) return 4;
  if (hasMotionOptions(motionSettings)) return 3;
  return 1;
}

Decoded<PackageManifest::Generator> PackageManifest::Generator::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return Generator{r.required<std::string>("app"), r.required<std::string>("version"), r.required<std::int64_t>("build")};
  });
}

void to_json(Json& json, const PackageManifest::Generator& generator) {
  json = Json{{"app", generator.app}, {"version", generator.version}, {"build", generator.build}};
}

// Reads the fields one by one without judging the schema version against the contents;
// documentFitsSchema does that once the project document is known.
Decoded<PackageManifest> PackageManifest::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    PackageManifest m;
    m.schemaVersion = r.required<std::int64_t>("schemaVersion");
    m.minimumAppVersion = appVersion(r, "minimumAppVersion");
    m.createdAt = r.required<Date>("createdAt");
    m.lastModifiedAt = r.required<Date>("lastModifiedAt");
    m.projectId = r.required<std::string>("projectId");
    m.displayName = r.required<std::string>("displayName");
    m.recordingSessionID = r.optional<std::string>("recordingSessionID");
    m.lastExportAttemptID = r.optional<std::string>("lastExportAttemptID");
    m.recordingAudioHealth = audioHealthSnapshot(r, "recordingAudioHealth");
    m.recordingPointerHealth = healthSnapshot(r, "recordingPointerHealth");
    m.generator = r.required<Generator>("generator");
    return m;
  });
}

void to_json(Json& json, const PackageManifest& m) {
  json = Json{{"schemaVersion", m.schemaVersion},
              {"minimumAppVersion", m.minimumAppVersion},
              {"createdAt", formatIsoDate(m.createdAt)},
              {"lastModifiedAt", formatIsoDate(m.lastModifiedAt)},
              {"projectId", m.projectId},
              {"displayName", m.displayName},
              {"generator", m.generator}};
  // Unset values are left out instead of being written as null, which matches decode, where these
  // keys are optional.
  if (m.recordingSessionID) json["recordingSessionID"] = *m.recordingSessionID;
  if (m.lastExportAttemptID) json["lastExportAttemptID"] = *m.lastExportAttemptID;
  if (m.recordingAudioHealth) json["recordingAudioHealth"] = *m.recordingAudioHealth;
  if (m.recordingPointerHealth) json["recordingPointerHealth"] = *m.recordingPointerHealth;
}

// Splits at the dots and skips empty pieces, so "1..2" gives 1 and 2, and an empty text gives no
// components. A piece that does not parse keeps its place as 0: "1.2b.3" gives 1, 0, 3.
std::vector<std::int64_t> PackageManifest::versionComponents(std::string_view version) {
  std::vector<std::int64_t> components;
  std::size_t start = 0;
  // The bound includes size() so that the last piece, which has no dot after it, is still taken;
  // its end is size(), and the next start then lies past the bound.
  while (start <= version.size()) {
    const std::size_t end = std::min(version.find('.', start), version.size());
    std::string_view piece = version.substr(start, end - start);
    if (!piece.empty()) {
      std::string_view digits = piece;
      // std::from_chars accepts a leading minus but no plus, so the plus is taken off first.
      if (digits.front() == '+') digits.remove_prefix(1);
      std::int64_t value = 0;
      const bool signOnly = digits.empty() || digits == "-";
      auto [ptr, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
      // The whole piece must be used up, and a number too large for 64 bits fails through ec. The
      // last condition rejects "+-3", which would read as -3 once its plus is gone.
      const bool whole = !signOnly && ec == std::errc() && ptr == digits.data() + digits.size() && !(piece.front() == '+' && digits.front() == '-');
      components.push_back(whole ? value : 0);
    }
    start = end + 1;
  }
  return components;
}

// Compares from the left and lets the first difference decide, as numbers: "1.10" is at least
// "1.9" because 10 > 9. The shorter version is filled up with zeros, so "1.2" and "1.2.0" are
// equal, and equal versions return true.
bool PackageManifest::isVersion(std::string_view current, std::string_view atLeast) {
  const auto c = versionComponents(current);
  const auto r = versionComponents(atLeast);
  for (std::size_t i = 0; i < std::max(c.size(), r.size()); ++i) {
    const std::int64_t ci = i < c.size() ? c[i] : 0;
    const std::int64_t ri = i < r.size() ? r[i] : 0;
    if (ci != ri) return ci > ri;
  }
  return true;
}

// With no version known the application counts as "0.0", so a manifest asking for "1.0" is then
// unsupported.
bool PackageManifest::isSupportedByCurrentApp(const PackageManifest& manifest) {
  return isVersion(currentAppVersion(), manifest.minimumAppVersion);
}

// The copy keeps the creation date, generator, schema version and recording session of the source;
// only the identity, name and modification date are new, and the last export attempt is dropped.
PackageManifest PackageManifest::savedAsCopy(const PackageManifest& manifest, std::string projectId, std::string displayName) {
  PackageManifest copy = manifest;
  copy.lastModifiedAt = currentDate();
  copy.projectId = std::move(projectId);
  copy.displayName = std::move(displayName);
  copy.lastExportAttemptID.reset();
  // Health evidence belongs to one recording session; it goes along only when it is provably that one's.
  auto sameSession = [&](const std::optional<Json>& snapshot) {
    // Without a session ID in the manifest nothing can be matched, so the record is dropped even
    // if it names a session itself.
    if (!snapshot || !manifest.recordingSessionID) return false;
    auto it = snapshot->find("recordingSessionID");
    // The type is tested before the value is taken, since get<std::string>() throws on any other
    // JSON type.
    return it != snapshot->end() && it->is_string() && it->get<std::string>() == *manifest.recordingSessionID;
  };
  if (!sameSession(manifest.recordingAudioHealth)) copy.recordingAudioHealth.reset();
  if (!sameSession(manifest.recordingPointerHealth)) copy.recordingPointerHealth.reset();
  return copy;
}

int PackageManifest::requiredSchemaVersion(const EditorDocument& d) {
  // Each feature needs its own version; the document needs the highest of them.
  int version = d.settings.requiredSchemaVersion();
  // A layout state that only cuts needs 6, and one other transition makes it 7. Taking the maximum
  // keeps an 8 that the settings already asked for.
  if (hasNonCutTransition(d)) version = std::max(version, 7);
  if (d.layoutState) version = std::max(version, 6);
  if (d.appliedLook) version = std::max(version, 4);
  return version;
}

int PackageManifest::requiredProjectSchemaVersion(const ProjectStore::ProjectDocument& project) {
  return std::max(requiredSchemaVersion(project.baseDocument), requiredSchemaVersion(project.currentDocument));
}

// Changes only the schema version and leaves minimumAppVersion alone. A manifest at 3 whose
// project needs 6 becomes 6; one already at 8 is neither changed nor logged.
void PackageManifest::promoteSchema(const ProjectStore::ProjectDocument& projectDocument, PackageManifest& manifest) {
  const int required = requiredProjectSchemaVersion(projectDocument);
  if (manifest.schemaVersion >= required) return;
  static const Logger logger("com.quillframe", "CursorPreview");
  logger.info("[PACKAGE_SCHEMA_PROMOTED]", {{"from", manifest.schemaVersion}, {"to", required}});
  manifest.schemaVersion = required;
}

bool ProjectStore::documentFitsSchema(std::int64_t schemaVersion, const ProjectDocument& project) {
  // Versions above the highest known one are refused whatever the project holds. Version 0 passes
  // this line but fails at the end, as the lowest result is 1.
  if (schemaVersion < 0 || schemaVersion > PackageManifest::kHighestSchemaVersion) return false;
  // Unlike the requirement, the fit ignores the cursor style and takes version 2 for motion options.
  auto lowest = [&]() -> std::int64_t {
    // As in requiredSchemaVersion, the highest version is tested first, so the first match is the
    // lowest version that can hold everything in both documents.
    if (either(project, [](const EditorDocument& d) { return hasNewMotionOptions(d.settings.motionSettings); })) return 8;
    if (either(project, hasNonCutTransition)) return 7;
    if (either(project, needsLayoutVersion)) return 6;
    if (either(project, hasCrop)) return 5;
    if (either(project, hasLookFeatures)) return 4;
    if (either(project, [](const EditorDocument& d) { return hasMotionOptions(d.settings.motionSettings); })) return 2;
    return 1;
  }();
  return schemaVersion >= lowest;
}

namespace {

// The build's own facts, for a process that set none on its application object (a tool, a test).
std::optional<std::string> buildInfo(std::string_view key) {
  const auto& info = mainBundleInfo();
  const auto found = info.find(key);
  // A key that is absent and one whose value is no string are treated alike, which lets the
  // callers supply their default.
  if (found == info.end() || !found->second.string()) return std::nullopt;
  return *found->second.string();
}

}  // namespace

std::string currentAppVersion() {
  const QString version = QCoreApplication::applicationVersion();
  if (!version.isEmpty()) return version.toStdString();
  return buildInfo("applicationVersion").value_or("0.0");
}

std::int64_t currentAppBuild() {
  bool ok = false;
  // Without an application object there is no property to read; ok then stays false and the build
  // information is used. A property that converts to 0 is a valid answer and is returned as such.
  const qlonglong build = QCoreApplication::instance() ? QCoreApplication::instance()->property("buildNumber").toLongLong(&ok) : 0;
  if (ok) return build;
  const std::string text = buildInfo("buildNumber").value_or("0");
  std::int64_t number = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), number);
  // The text must be a number to its last character: "12a" gives 0, not 12.
  return error == std::errc() && end == text.data() + text.size() ? number : 0;
}

}  // namespace qf

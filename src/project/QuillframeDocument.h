#pragma once
// An opened project package: its manifest, its project document when it has one, and the paths of
// its parts. Opening only reads the manifest and the project document; it never writes and never
// loads the media.
#include "project/ProjectStore.h"

#include <variant>

namespace qf {

struct QuillframeDocumentError {
  enum class Case {
    unsupportedSchemaVersion,
    requiresNewerApp,
    requiresNewerCropVersion,
    requiresNewerLayoutVersion,
    invalidExtension,
    invalidPackage,
    missingManifest,
    corruptedManifest,
    corruptedProjectDocument,
    missingScreenRecording,
  };
  Case kind = Case::invalidPackage;
  std::int64_t version = 0;      // schema, crop or layout version of the first four cases
  std::string minimumVersion;    // requiresNewerApp

  static QuillframeDocumentError unsupportedSchemaVersion(std::int64_t v) { return {Case::unsupportedSchemaVersion, v, {}}; }
  static QuillframeDocumentError requiresNewerApp(std::string minimumVersion) { return {Case::requiresNewerApp, 0, std::move(minimumVersion)}; }
  static QuillframeDocumentError requiresNewerCropVersion(std::int64_t v) { return {Case::requiresNewerCropVersion, v, {}}; }
  static QuillframeDocumentError requiresNewerLayoutVersion(std::int64_t v) { return {Case::requiresNewerLayoutVersion, v, {}}; }
  static QuillframeDocumentError of(Case kind) { return {kind, 0, {}}; }

  // The sentence shown to the user.
  std::string errorDescription() const;
  bool operator==(const QuillframeDocumentError&) const = default;
};

struct QuillframeDocument {
  std::filesystem::path packageURL;
  PackageManifest manifest;
  std::optional<ProjectStore::ProjectDocument> projectDocument;
  ProjectStore::Paths paths;

  // A path that cannot be examined at all (missing, access denied) fails with the file error itself.
  using OpenError = std::variant<QuillframeDocumentError, FileError>;
  static std::expected<QuillframeDocument, OpenError> open(const std::filesystem::path& url);
};

}  // namespace qf

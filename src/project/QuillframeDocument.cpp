/*
 * Opens a package folder through a chain of checks, where the first that fails decides the error:
 * either a case with a sentence for the user, or the system's own file error when something cannot
 * be examined. The path and folder come first, then the manifest, the screen recording and last
 * the project document. The manifest has to be read before the document, because its project id
 * completes the paths and its schema version decides whether the document fits.
 */
#include "project/QuillframeDocument.h"

#include "project/PackageFile.h"

#include <cerrno>
#include <dirent.h>
#include <sys/stat.h>

namespace qf {

namespace {

using Case = QuillframeDocumentError::Case;

// Puts a case error into the OpenError variant. File errors are wrapped where they occur, since
// they keep their code and path.
std::unexpected<QuillframeDocument::OpenError> refuse(QuillframeDocumentError error) {
  return std::unexpected(QuillframeDocument::OpenError(std::move(error)));
}

}  // namespace

// The sentences with a number or version read fields that only the matching factory function
// fills; an error made with of() would show version 0 or an empty minimum.
std::string QuillframeDocumentError::errorDescription() const {
  switch (kind) {
    case Case::unsupportedSchemaVersion:
      return "This project was created with a newer format (schema v" + std::to_string(version) + "). Please update Quillframe.";
    case Case::requiresNewerApp: return "This project requires Quillframe " + minimumVersion + " or newer.";
    case Case::requiresNewerCropVersion:
      return "This project uses a newer crop format (version " + std::to_string(version) + "). Please update Quillframe.";
    case Case::requiresNewerLayoutVersion:
      return "This project uses a newer layouts format (version " + std::to_string(version) + "). Please update Quillframe.";
    case Case::invalidExtension: return "That file isn\u2019t a Quillframe project.";
    case Case::invalidPackage: return "This Quillframe project is damaged or incomplete.";
    case Case::missingManifest: return "This project is missing its manifest file.";
    case Case::corruptedManifest: return "This project\u2019s manifest file is corrupted.";
    case Case::corruptedProjectDocument: return "This project\u2019s editor state is corrupted. Quillframe did not modify the project.";
    case Case::missingScreenRecording: return "The screen recording for this project is missing.";
  }
  // Reached only when kind holds a value outside the enumeration.
  return {};
}

std::expected<QuillframeDocument, QuillframeDocument::OpenError> QuillframeDocument::open(const std::filesystem::path& url) {
  // Comes before the folder is looked at, so a missing file with another extension is reported as
  // not being a project, not as missing.
  if (!ProjectStore::isPackageURL(url)) return refuse(QuillframeDocumentError::of(Case::invalidExtension));

  struct stat status {};
  // stat follows links, so a link to a package folder can be opened. The manifest below is
  // examined with lstat, which does not follow them.
  if (::stat(url.c_str(), &status) != 0) return std::unexpected(OpenError(FileError::fromErrno(errno, url, "open package")));
  if (!S_ISDIR(status.st_mode)) return refuse(QuillframeDocumentError::of(Case::invalidPackage));

  // The folder's entries must be readable before anything inside can be called missing: a folder
  // the user may not list fails with the system's own error, as a path that cannot be read does.
  if (DIR* folder = ::opendir(url.c_str())) ::closedir(folder);
  else return std::unexpected(OpenError(FileError::fromErrno(errno, url, "open package")));

  // The project id is still unknown, so it stays empty here. Only the manifest path is used from
  // this value.
  const auto paths = ProjectStore::Paths::make(url, {});
  struct stat manifestStatus {};
  if (::lstat(paths.manifestURL.c_str(), &manifestStatus) != 0) {
    // These two codes mean that nothing is there. Others, such as denied access, say nothing about
    // the manifest and are passed on.
    if (errno != ENOENT && errno != ENOTDIR)
      return std::unexpected(OpenError(FileError::fromErrno(errno, paths.manifestURL, "open manifest")));
    return refuse(QuillframeDocumentError::of(Case::missingManifest));
  }
  // A link or a folder under the manifest's name counts as no manifest.
  if (!S_ISREG(manifestStatus.st_mode)) return refuse(QuillframeDocumentError::of(Case::missingManifest));
  // The size limit keeps an oversized file from being read whole. Exceeding it counts as
  // corruption, while other read failures keep their own error.
  auto bytes = readFile(paths.manifestURL, PackageManifest::kMaxFileBytes);
  if (!bytes) {
    if (bytes.error().code == FileError::Code::tooLarge) return refuse(QuillframeDocumentError::of(Case::corruptedManifest));
    return std::unexpected(OpenError(bytes.error()));
  }
  auto json = parseJson(*bytes);
  if (!json) return refuse(QuillframeDocumentError::of(Case::corruptedManifest));
  auto manifest = PackageManifest::decode(*json);
  if (!manifest) return refuse(QuillframeDocumentError::of(Case::corruptedManifest));
  // Tested before the app version, so a package that fails both is reported as a newer format.
  if (manifest->schemaVersion > PackageManifest::kHighestSchemaVersion)
    return refuse(QuillframeDocumentError::unsupportedSchemaVersion(manifest->schemaVersion));
  if (!PackageManifest::isSupportedByCurrentApp(*manifest)) return refuse(QuillframeDocumentError::requiresNewerApp(manifest->minimumAppVersion));

  // Built before the manifest is moved into the document on the next statement, because it still
  // reads the project id from it.
  auto documentPaths = ProjectStore::Paths::make(url, manifest->projectId);
  QuillframeDocument document{url, std::move(*manifest), std::nullopt, std::move(documentPaths)};
  // Missing is only what is not there; a folder that may not be searched fails with the system's
  // own error and its path.
  struct stat screenStatus {};
  if (::lstat(document.paths.screenRecordingURL.c_str(), &screenStatus) != 0) {
    if (errno != ENOENT && errno != ENOTDIR)
      return std::unexpected(OpenError(FileError::fromErrno(errno, document.paths.screenRecordingURL, "open screen recording")));
    return refuse(QuillframeDocumentError::of(Case::missingScreenRecording));
  }
  // A document the user may not read is not a damaged one.
  if (auto readable = PackageFile::open(document.paths.projectDocumentURL);
      !readable && (readable.error().code == FileError::Code::permissionDenied || readable.error().code == FileError::Code::ioFailure))
    return std::unexpected(OpenError(readable.error()));

  auto loaded = ProjectStore::loadProjectDocument(document.paths.projectDocumentURL);
  if (auto* ok = std::get_if<ProjectStore::ProjectDocumentLoadResult::Loaded>(&loaded.value)) {
    // With schema version 0 the manifest is blamed; with version 1 or higher the project document
    // is.
    if (!ProjectStore::documentFitsSchema(document.manifest.schemaVersion, ok->document)) {
      // Versions start at 1: below that no document can fit, and the fault is the manifest's.
      if (document.manifest.schemaVersion < 1) return refuse(QuillframeDocumentError::of(Case::corruptedManifest));
      return refuse(QuillframeDocumentError::of(Case::corruptedProjectDocument));
    }
    document.projectDocument = std::move(ok->document);
  } else if (auto* corrupted = std::get_if<ProjectStore::ProjectDocumentLoadResult::Corrupted>(&loaded.value)) {
    const auto& detail = corrupted->error.document;
    // A newer crop or layout version is told apart from damage, so the user is asked to update.
    // Crop is tested first and wins when both are reported.
    if (detail && detail->crop && detail->crop->kind == SourceCropValidationError::Kind::unsupportedVersion)
      return refuse(QuillframeDocumentError::requiresNewerCropVersion(detail->crop->version));
    if (detail && detail->layout && detail->layout->kind == LayoutDocumentState::ValidationError::Case::unsupportedVersion)
      return refuse(QuillframeDocumentError::requiresNewerLayoutVersion(std::get<std::int64_t>(detail->layout->payload)));
    return refuse(QuillframeDocumentError::of(Case::corruptedProjectDocument));
  }
  // When the loader answers neither loaded nor corrupted, projectDocument stays empty and the
  // package still opens.
  return document;
}

}  // namespace qf

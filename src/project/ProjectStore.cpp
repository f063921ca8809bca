/*
 * Creates project packages on disk, writes their manifests and documents, and moves asset files
 * into place. A package is a folder claimed by exclusive creation; the identity read right
 * afterwards stays in Paths, so later cleanup can check that it deletes the same folder. Writes of
 * manifests and documents go through onWriter to one shared writer, which keeps each read, change
 * and write of a manifest together. The persist functions do that work without switching to the
 * writer themselves. Most errors come back as Failure values, while reading, updating or touching
 * a manifest logs them instead.
 */
#include "project/ProjectStore.h"

#include "platform/system/Folders.h"
#include "platform/system/Log.h"
#include "project/ProjectLog.h"
#include "platform/system/Uuid.h"
#include "project/LookCapture.h"
#include "project/PackageFile.h"

#include <QString>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {

namespace fs = std::filesystem;

namespace {

// Looks at the entry itself without following a link, so a dangling symlink still counts as taken.
// A status that cannot be read counts as absent.
bool entryExists(const fs::path& path) {
  std::error_code ec;
  return fs::exists(fs::symlink_status(path, ec));
}

// The lambda takes unsigned char because std::tolower is undefined for negative values, which
// bytes above 127 can be in a plain char.
std::string lowercase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

// Cuts `text` to at most `maxBytes` without splitting a UTF-8 sequence.
std::string truncatedUtf8(std::string text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text;
  // text[end] is the first byte to be cut. While it is a continuation byte the cut would split a
  // character, so it moves back to the lead byte, which goes too: "aé" is 3 bytes, and a limit of
  // 2 gives "a".
  std::size_t end = maxBytes;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  text.resize(end);
  return text;
}

// The longest file name the file system takes (255 bytes on every Linux file system we write to).
constexpr std::size_t kMaxFileNameBytes = NAME_MAX;

// Only the base is shortened, never the suffix, so a very long name keeps its extension and
// counter. freePackageURL relies on this: if the counter were cut off, each round would try the
// same name.
std::string packageFileName(const std::string& base, std::optional<std::uint64_t> counter) {
  const std::string suffix = (counter ? " " + std::to_string(*counter) : std::string()) + "." + std::string(ProjectStore::kPackageExtension);
  return truncatedUtf8(base, kMaxFileNameBytes - suffix.size()) + suffix;
}

ProjectStore::Failure fileFailure(FileError error) { return {std::move(error)}; }

std::string encodingFailure(std::string_view what, const std::string& detail) { return std::string(what) + ": " + detail; }

// Converting the value to Json may throw, while toPrettyJson returns its error; both end up as a
// text failure that starts with `what`.
template <class T>
ProjectStore::Result<std::string> prettyJson(const T& value, std::string_view what) {
  try {
    Json json = value;
    auto text = toPrettyJson(json);
    if (!text) return std::unexpected(ProjectStore::Failure{encodingFailure(what, text.error().message())});
    return std::move(*text);
  } catch (const std::exception& error) {
    return std::unexpected(ProjectStore::Failure{encodingFailure(what, error.what())});
  }
}

// Reading, parsing and decoding each have their own error type, so all are reduced to a message
// here. The read is capped at kMaxFileBytes.
std::expected<PackageManifest, std::string> decodeManifestFile(const fs::path& url) {
  auto bytes = PackageFile::read(url, PackageManifest::kMaxFileBytes);
  if (!bytes) return std::unexpected(bytes.error().message());
  auto json = parseJson(*bytes);
  if (!json) return std::unexpected(json.error().message());
  auto manifest = PackageManifest::decode(*json);
  if (!manifest) return std::unexpected(manifest.error().message());
  return std::move(*manifest);
}

// Runs the work on the shared writer and waits for its result. Code already there runs inline,
// because waiting on its own queue would deadlock; persistProjectDocument depends on this when it
// calls writeManifest.
template <class F>
auto onWriter(F&& work) -> std::invoke_result_t<F&> {
  auto& serializer = ProjectDocumentWriteSerializer::shared();
  if (serializer.isCurrent()) return work();
  return serializer.queue().sync(std::forward<F>(work));
}

// Flushes a file or folder to disk; moves across file systems rely on it before removing the source.
bool syncPath(const fs::path& path, int flags) {
  const int fd = ::open(path.c_str(), flags | O_CLOEXEC);
  if (fd < 0) return false;
  const bool ok = ::fsync(fd) == 0;
  ::close(fd);
  return ok;
}

// rename(2), or across file systems a copy that is synced and in place before the source goes.
std::expected<void, FileError> moveFile(const fs::path& source, const fs::path& destination) {
  // rename replaces an existing destination without asking, so relocateAssets moves an old file
  // aside before it calls this function.
  if (::rename(source.c_str(), destination.c_str()) == 0) return {};
  if (errno != EXDEV) return std::unexpected(FileError::fromErrno(errno, source, "move"));
  // The copy is made beside the destination so that the final rename stays within one file system
  // and the real name never shows a half-written file. The random part keeps parallel moves apart.
  const fs::path temporary = destination.parent_path() / ("." + destination.filename().string() + ".moving-" + Uuid::random().toString());
  std::error_code ec;
  fs::copy_file(source, temporary, fs::copy_options::none, ec);
  if (ec || !syncPath(temporary, O_RDONLY)) {
    // The error is saved first because the cleanup below reuses ec and may change errno.
    const int error = ec ? ec.value() : errno;
    fs::remove(temporary, ec);
    return std::unexpected(FileError::fromErrno(error, source, "copy"));
  }
  if (::rename(temporary.c_str(), destination.c_str()) != 0) {
    const int error = errno;
    fs::remove(temporary, ec);
    return std::unexpected(FileError::fromErrno(error, destination, "move"));
  }
  // Syncing the file does not cover its name in the folder, so the folder is flushed too before
  // the source is removed.
  syncPath(destination.parent_path(), O_RDONLY | O_DIRECTORY);
  // If this step fails, the caller gets an error although the destination is already complete.
  if (!fs::remove(source, ec)) return std::unexpected(FileError::fromErrno(ec.value(), source, "remove"));
  return {};
}

}  // namespace

// The static is initialised once even when first calls race, and since it is never destroyed, code
// running at process exit can still reach it.
ProjectDocumentWriteSerializer& ProjectDocumentWriteSerializer::shared() {
  static auto* serializer = new ProjectDocumentWriteSerializer(std::string(kLabel));  // lives to the end of the process
  return *serializer;
}

namespace ProjectStore {

std::string_view toString(StoreError error) {
  switch (error) {
    case StoreError::corruptedProjectDocument: return "corruptedProjectDocument";
    case StoreError::documentsDirectoryMissing: return "documentsDirectoryMissing";
    case StoreError::invalidPackage: return "invalidPackage";
    case StoreError::missingScreenRecording: return "missingScreenRecording";
    case StoreError::packageParentMissing: return "packageParentMissing";
    case StoreError::packageOwnershipLost: return "packageOwnershipLost";
  }
  return "unknown";
}

// The last branch returns the plain string alternative as it is, which is the one prettyJson
// fills.
std::string Failure::message() const {
  return std::visit(
      [](const auto& value) -> std::string {
        using T = std::decay_t<decltype(value)>;
        if constexpr (std::is_same_v<T, StoreError>) return std::string(toString(value));
        else if constexpr (std::is_same_v<T, FileError>) return value.message();
        else if constexpr (std::is_same_v<T, LayoutDocumentState::ValidationError>) return value.errorDescription();
        else return value;
      },
      value);
}

bool Failure::is(StoreError error) const {
  const auto* store = std::get_if<StoreError>(&value);
  return store && *store == error;
}

// Only builds paths and touches no disk. Without an identity the result can still be used for
// reading and writing, but removeOwnedPartialPackage will refuse to delete the package.
Paths Paths::make(const fs::path& packageURL, std::string projectId, std::optional<ProjectPackageIdentity> identity) {
  Paths paths;
  paths.projectId = std::move(projectId);
  paths.packageURL = packageURL;
  paths.manifestURL = packageURL / "manifest.json";
  paths.projectDocumentURL = packageURL / "project.json";
  paths.historyURL = packageURL / "history.jsonl";
  paths.mediaDirectoryURL = packageURL / "media";
  paths.screenRecordingURL = paths.mediaDirectoryURL / "screen.mov";
  paths.cameraRecordingURL = paths.mediaDirectoryURL / "camera.mov";
  paths.microphoneRecordingURL = paths.mediaDirectoryURL / "microphone.m4a";
  paths.cursorDataURL = paths.mediaDirectoryURL / "cursor.json";
  paths.thumbnailsDirectoryURL = packageURL / "thumbnails";
  paths.previewImageURL = paths.thumbnailsDirectoryURL / "preview.jpg";
  paths.packageOwnershipIdentity = identity;
  return paths;
}

// Judges by name alone, ignoring case; the path need not exist or be a folder.
bool isPackageURL(const fs::path& url) {
  fs::path path = url;
  // A trailing slash leaves the file name empty, so it is dropped first; otherwise a package path
  // ending in "/" would have no extension.
  if (!path.has_filename()) path = path.parent_path();
  const std::string extension = path.extension().string();
  return !extension.empty() && lowercase(extension.substr(1)) == kPackageExtension;
}

Result<fs::path> recordingsDirectory() {
  const fs::path documents = Folders::documents();
  if (documents.empty()) return std::unexpected(Failure{StoreError::documentsDirectoryMissing});
  return documents / kRecordingsFolderName;
}

// Turns a display name into a single path component: " a/b:c " becomes "a-b-c", and "../x" becomes
// "..-x" and then "-x" once its leading dots are removed. The result leaves room for the extension
// but not for a counter, which packageFileName makes room for itself.
std::string sanitizedPackageName(std::string_view displayName) {
  std::string trimmed = QString::fromUtf8(displayName.data(), static_cast<qsizetype>(displayName.size())).trimmed().toStdString();
  auto join = [](const std::string& name) {
    std::string joined;
    std::string piece;
    auto flush = [&] {
      // Skipping empty pieces means leading, trailing and doubled separators add no hyphen, so
      // "a//b" gives "a-b".
      if (piece.empty()) return;
      if (!joined.empty()) joined += '-';
      joined += piece;
      piece.clear();
    };
    for (char c : name) {
      if (c == '/' || c == ':' || c == '\\') flush();
      else piece += c;
    }
    flush();
    return joined;
  };
  // A name of only separators and dots names no file of its own.
  const bool nothingLeft = trimmed.find_first_not_of("./:\\") == std::string::npos;
  std::string name = join(nothingLeft ? std::string(kDefaultPackageName) : trimmed);
  // A leading dot would hide the package, and a name of dots alone names no file of its own.
  name.erase(0, name.find_first_not_of('.') == std::string::npos ? name.size() : name.find_first_not_of('.'));
  if (name.empty()) name = kDefaultPackageName;
  return truncatedUtf8(std::move(name), kMaxFileNameBytes - 1 - kPackageExtension.size());
}

// Tries the plain name, then the name with " 2", " 3" and so on. The result is free only at the
// time of the check; the name is claimed by the exclusive creation in packageIdentity, which fails
// if it was taken meanwhile.
fs::path freePackageURL(const fs::path& folder, std::string_view displayName) {
  const std::string base = sanitizedPackageName(displayName);
  fs::path candidate = folder / packageFileName(base, std::nullopt);
  for (std::uint64_t n = 2; entryExists(candidate); ++n) candidate = folder / packageFileName(base, n);
  return candidate;
}

Result<fs::path> makePackageURL(std::string_view displayName) {
  auto folder = recordingsDirectory();
  if (!folder) return std::unexpected(folder.error());
  std::error_code ec;
  // packageIdentity refuses a missing parent, so the recordings folder has to exist before a
  // package is made in it.
  fs::create_directories(*folder, ec);
  if (ec) return std::unexpected(fileFailure(FileError::fromErrno(ec.value(), *folder, "create recordings folder")));
  return freePackageURL(*folder, displayName);
}

// Creates the package folder as well as reading its identity. An existing folder is an error and
// is not adopted, so the identity returned belongs to a folder made by this call.
Result<ProjectPackageIdentity> packageIdentity(const fs::path& packageURL) {
  fs::path url = packageURL.lexically_normal();
  // For "/r/a/" parent_path would give "/r/a", the package itself; with the slash dropped it gives
  // "/r".
  if (!url.has_filename()) url = url.parent_path();
  const fs::path parent = url.parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) return std::unexpected(Failure{StoreError::packageParentMissing});
  if (auto created = createDirectoryExclusively(url, 0755); !created) return std::unexpected(fileFailure(created.error()));
  auto identity = ProjectPackageIdentity::read(url);
  if (!identity) return std::unexpected(Failure{StoreError::packageOwnershipLost});
  return *identity;
}

// Walks upwards starting with the path itself, so a package URL returns itself and the innermost
// package wins when they are nested.
std::optional<fs::path> enclosingPackageURL(const fs::path& fileURL) {
  fs::path current = fileURL;
  while (true) {
    if (isPackageURL(current)) return current;
    fs::path parent = current.has_filename() ? current.parent_path() : current.parent_path().parent_path();
    // An absolute path ends at the root, which is its own parent; a relative one ends when nothing
    // is left.
    if (parent == current || parent.empty()) return std::nullopt;
    current = parent;
  }
}

Result<CreatedPackage> createPackage(std::string_view displayName, std::string projectId, std::optional<std::string> recordingSessionID) {
  auto url = makePackageURL(displayName);
  if (!url) return std::unexpected(url.error());
  // Only the folder is kept from the URL; the other overload picks the free name again.
  return createPackage(url->parent_path(), displayName, std::move(projectId), std::move(recordingSessionID));
}

// Claims the folder first, since the identity gained there is what allows every later failure to
// remove the partial package.
Result<CreatedPackage> createPackage(const fs::path& folder, std::string_view displayName, std::string projectId,
                                     std::optional<std::string> recordingSessionID) {
  const fs::path packageURL = freePackageURL(folder, displayName);
  auto identity = packageIdentity(packageURL);
  if (!identity) return std::unexpected(identity.error());
  Paths paths = Paths::make(packageURL, std::move(projectId), *identity);
  // The caller gets the original failure whether or not the cleanup succeeds; a refused or failed
  // cleanup is logged where it happens.
  auto fail = [&](Failure failure) -> Result<CreatedPackage> {
    removeOwnedPartialPackage(paths);
    return std::unexpected(std::move(failure));
  };
  for (const fs::path* folderPath : {&paths.mediaDirectoryURL, &paths.thumbnailsDirectoryURL}) {
    if (::mkdir(folderPath->c_str(), 0755) != 0) return fail(fileFailure(FileError::fromErrno(errno, *folderPath, "create folder")));
  }
  PackageManifest manifest;
  // New packages start at the lowest schema; persistProjectDocument raises it when the document
  // needs more.
  manifest.schemaVersion = 1;
  manifest.minimumAppVersion = currentAppVersion();
  manifest.createdAt = currentDate();
  manifest.lastModifiedAt = currentDate();
  manifest.projectId = paths.projectId;
  // Keeps the name as given, while the folder name is the sanitized and possibly numbered form.
  manifest.displayName = std::string(displayName);
  manifest.recordingSessionID = std::move(recordingSessionID);
  manifest.generator = {"QuillframeRecorder", currentAppVersion(), currentAppBuild()};
  if (auto written = writeManifest(manifest, paths.manifestURL); !written) return fail(written.error());
  return CreatedPackage{std::move(paths), std::move(manifest)};
}

namespace {

// A partial package may have no manifest yet; one it has must name the project the paths are for.
bool manifestAllowsRemoval(const Paths& paths) {
  auto bytes = readFile(paths.manifestURL, PackageManifest::kMaxFileBytes, ReadOptions::noFinalSymlink);
  // Only a manifest that does not exist permits removal. One that exists but cannot be read might
  // belong to another project, so it blocks it.
  if (!bytes) return bytes.error().code == FileError::Code::notFound;
  auto json = parseJson(*bytes);
  if (!json || !json->is_object()) return false;
  auto projectId = json->find("projectId");
  return projectId != json->end() && projectId->is_string() && projectId->get_ref<const std::string&>() == paths.projectId;
}

}  // namespace

// Deletes only if the folder now at the path has the identity recorded at creation and its
// manifest, if present, names the same project. Paths without an identity, or a package already
// gone, give false and remove nothing.
bool removeOwnedPartialPackage(const Paths& paths) {
  const auto identity = ProjectPackageIdentity::read(paths.packageURL);
  if (!paths.packageOwnershipIdentity || !identity || *identity != *paths.packageOwnershipIdentity || !manifestAllowsRemoval(paths)) {
    projectStoreLog().error("[PROJECT] Refused cleanup because package ownership changed", {privateField("path", paths.packageURL.string())});
    return false;
  }
  std::error_code ec;
  fs::remove_all(paths.packageURL, ec);
  if (ec) {
    projectStoreLog().error("[PROJECT] Failed to remove owned partial package", {{"error", ec.message()}});
    return false;
  }
  return true;
}

Result<void> writeManifest(const PackageManifest& manifest, const fs::path& url) {
  return onWriter([&] { return persistManifest(manifest, url); });
}

// The schema version on disk is never lowered: a caller holding version 1 over a stored version 2
// writes 2. A stored manifest that cannot be decoded is logged and replaced with the caller's
// version.
Result<void> persistManifest(const PackageManifest& manifest, const fs::path& url) {
  PackageManifest m = manifest;
  if (entryExists(url)) {
    if (auto onDisk = decodeManifestFile(url)) m.schemaVersion = std::max(m.schemaVersion, onDisk->schemaVersion);
    else projectStoreLog().error("[PROJECT] Failed to decode manifest", {{"error", onDisk.error()}});
  }
  auto text = prettyJson(m, "manifest");
  if (!text) return std::unexpected(text.error());
  if (auto written = writeFileAtomically(url, *text); !written) return std::unexpected(fileFailure(written.error()));
  return {};
}

// Absent and undecodable manifests both give nullopt, but only the second is logged.
std::optional<PackageManifest> readManifest(const fs::path& url) {
  if (!entryExists(url)) return std::nullopt;
  auto manifest = decodeManifestFile(url);
  if (!manifest) {
    projectStoreLog().error("[PROJECT] Failed to decode manifest", {{"error", manifest.error()}});
    return std::nullopt;
  }
  return std::move(*manifest);
}

// Reading and writing happen in one job, so no other job on the writer can slip a change in
// between and have it overwritten. `change` runs on the writer as well, and a missing manifest
// gives false without creating one.
bool updateManifest(const fs::path& url, const std::function<void(PackageManifest&)>& change) {
  return onWriter([&] {
    auto manifest = readManifest(url);
    if (!manifest) return false;
    change(*manifest);
    if (auto written = persistManifest(*manifest, url); !written) {
      projectStoreLog().error("[PROJECT] Failed to update manifest", {{"error", written.error().message()}});
      return false;
    }
    return true;
  });
}

void touchManifest(const fs::path& url) {
  onWriter([&] {
    auto manifest = readManifest(url);
    if (!manifest) return;
    // The manifest was just read from disk, so the other fields keep their stored values.
    manifest->lastModifiedAt = currentDate();
    if (auto written = persistManifest(*manifest, url); !written)
      projectStoreLog().error("[PROJECT] Failed to update manifest modified time", {{"error", written.error().message()}});
  });
}

Result<void> saveProjectDocument(const ProjectDocument& document, const fs::path& url) {
  return onWriter([&] { return persistProjectDocument(document, url); });
}

// Validation, asset capture and encoding all come before the first write, so a failure in them
// leaves the stored manifest and document as they were. The work is done on a copy because
// capturing assets replaces the settings, and the caller's document must not change.
Result<void> persistProjectDocument(const ProjectDocument& document, const fs::path& url) {
  ProjectDocument copy = document;
  for (const EditorDocument* editor : {&copy.baseDocument, &copy.currentDocument}) {
    if (!editor->layoutState) continue;
    if (auto valid = editor->layoutState->validateWithinDuration(editor->totalSourceDuration); !valid)
      return std::unexpected(Failure{valid.error()});
  }
  // The wallpaper and logo travel inside the package, so it opens on another machine.
  for (EditorDocument* editor : {&copy.baseDocument, &copy.currentDocument}) {
    auto settings = captureAppearanceAssets(editor->settings);
    if (!settings) return std::unexpected(fileFailure(settings.error()));
    editor->settings = std::move(*settings);
  }
  auto text = prettyJson(copy, "project document");
  if (!text) return std::unexpected(text.error());
  const fs::path folder = url.parent_path();
  // The manifest is raised before the document is written. If the second write fails, a newer
  // manifest stands beside the old document, which is milder than a new document under a manifest
  // that still announces the old schema. A document outside a package skips this step.
  if (PackageManifest::requiredProjectSchemaVersion(copy) >= 2 && isPackageURL(folder)) {
    const fs::path manifestURL = folder / "manifest.json";
    if (!entryExists(manifestURL)) return std::unexpected(Failure{StoreError::invalidPackage});
    auto manifest = decodeManifestFile(manifestURL);
    if (!manifest) {
      projectStoreLog().error("[PROJECT] Failed to decode manifest", {{"error", manifest.error()}});
      return std::unexpected(Failure{StoreError::invalidPackage});
    }
    PackageManifest::promoteSchema(copy, *manifest);
    if (auto written = writeManifest(*manifest, manifestURL); !written) return std::unexpected(written.error());
  }
  if (auto written = writeFileAtomically(url, *text); !written) return std::unexpected(fileFailure(written.error()));
  return {};
}

// Returns where the asset is afterwards, or nullopt if there is none. With no source given, or a
// source that is gone, whatever already stands at the destination is kept.
Result<std::optional<fs::path>> relocateAssets(const std::optional<fs::path>& source, const fs::path& destination) {
  auto existing = [](const fs::path& path) -> std::optional<fs::path> { return entryExists(path) ? std::optional(path) : std::nullopt; };
  if (!source) return existing(destination);
  // Without this check, moving the destination aside below would take the source away with it.
  if (source->lexically_normal() == destination.lexically_normal()) return existing(*source);
  const bool sourceExists = entryExists(*source);
  const bool destinationExists = entryExists(destination);
  if (!sourceExists) return existing(destination);
  if (!destinationExists) {
    if (auto moved = moveFile(*source, destination); !moved) return std::unexpected(fileFailure(moved.error()));
    return std::optional(destination);
  }
  // The old file is set aside under a random name in the same folder, so it can be put back with a
  // plain rename if the move fails.
  const fs::path backup = destination.parent_path() / ("." + destination.filename().string() + ".backup-" + Uuid::random().toString());
  if (::rename(destination.c_str(), backup.c_str()) != 0) return std::unexpected(fileFailure(FileError::fromErrno(errno, destination, "move")));
  if (auto moved = moveFile(*source, destination); !moved) {
    // Restores the old file only if the destination is free, since moveFile can fail after it has
    // put the new file in place.
    if (!entryExists(destination) && entryExists(backup)) ::rename(backup.c_str(), destination.c_str());
    return std::unexpected(fileFailure(moved.error()));
  }
  std::error_code ec;
  // The asset is already in place, so a backup that cannot be removed does not turn the move into
  // a failure.
  fs::remove(backup, ec);
  return std::optional(destination);
}

}  // namespace ProjectStore
}  // namespace qf

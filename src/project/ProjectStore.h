#pragma once
// The store of project packages: where they are made and how they are named, the claim of a new
// package directory and its identity, the one serial writer of manifests and project documents,
// and the move of recorded media into a package. Stateless: every operation is a free function.
#include "model/ProjectPackageIdentity.h"
#include "platform/system/Files.h"
#include "platform/system/SerialQueue.h"
#include "project/PackageManifest.h"
#include "project/ProjectDocument.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qf {

// The one process-wide writer queue of manifests and project documents.
class ProjectDocumentWriteSerializer {
public:
  static constexpr std::string_view kLabel = "com.quillframe.project-document-writer";
  static ProjectDocumentWriteSerializer& shared();

  SerialQueue& queue() { return queue_; }
  bool isCurrent() const { return queue_.isCurrent(); }

  // Runs `work` on the writer queue, then `completion` there with its outcome; the caller does not wait.
  template <class Error>
  void enqueue(std::function<std::expected<void, Error>()> work, std::function<void(std::expected<void, Error>)> completion) {
    queue_.async([work = std::move(work), completion = std::move(completion)] { completion(work()); });
  }

  explicit ProjectDocumentWriteSerializer(std::string label) : queue_(std::move(label)) {}

private:
  SerialQueue queue_;
};

namespace ProjectStore {

inline constexpr std::string_view kPackageExtension = "quillframe";
inline constexpr std::string_view kRecordingsFolderName = "QuillframeRecordings";
inline constexpr std::string_view kDefaultPackageName = "Untitled Recording";

enum class StoreError {
  corruptedProjectDocument,
  documentsDirectoryMissing,
  invalidPackage,
  missingScreenRecording,
  packageParentMissing,
  packageOwnershipLost,
};
std::string_view toString(StoreError error);

// Every way a store operation fails: one of the store's own cases, a file operation, a layout that
// does not validate, or a value that cannot be encoded.
struct Failure {
  std::variant<StoreError, FileError, LayoutDocumentState::ValidationError, std::string> value;
  std::string message() const;
  bool is(StoreError error) const;
};

template <class T>
using Result = std::expected<T, Failure>;

struct Paths {
  std::string projectId;
  std::filesystem::path packageURL;
  std::filesystem::path manifestURL;
  std::filesystem::path projectDocumentURL;
  std::filesystem::path historyURL;
  std::filesystem::path mediaDirectoryURL;
  std::filesystem::path screenRecordingURL;
  std::filesystem::path cameraRecordingURL;
  std::filesystem::path microphoneRecordingURL;
  std::filesystem::path cursorDataURL;
  std::filesystem::path thumbnailsDirectoryURL;
  std::filesystem::path previewImageURL;
  std::optional<ProjectPackageIdentity> packageOwnershipIdentity;

  static Paths make(const std::filesystem::path& packageURL, std::string projectId,
                    std::optional<ProjectPackageIdentity> identity = std::nullopt);
};

bool isPackageURL(const std::filesystem::path& url);

// Documents/"QuillframeRecordings"; not created here.
Result<std::filesystem::path> recordingsDirectory();
// The file-system name for a display name: trimmed, separators cut into "-", never hidden and
// never longer than a file name may be once the extension is added.
std::string sanitizedPackageName(std::string_view displayName);
// A free "<name>.quillframe" (then "<name> 2", "<name> 3", …) in the recordings folder, which is
// created when missing. The package itself is not created.
Result<std::filesystem::path> makePackageURL(std::string_view displayName);
// The free candidate in `folder`, without creating anything.
std::filesystem::path freePackageURL(const std::filesystem::path& folder, std::string_view displayName);
// Creates the package directory exclusively (0755) and answers its identity.
Result<ProjectPackageIdentity> packageIdentity(const std::filesystem::path& packageURL);
std::optional<std::filesystem::path> enclosingPackageURL(const std::filesystem::path& fileURL);

struct CreatedPackage {
  Paths paths;
  PackageManifest manifest;
};
Result<CreatedPackage> createPackage(std::string_view displayName, std::string projectId, std::optional<std::string> recordingSessionID);
// Same, with an explicit recordings folder (which must exist).
Result<CreatedPackage> createPackage(const std::filesystem::path& folder, std::string_view displayName, std::string projectId,
                                     std::optional<std::string> recordingSessionID);
// Removes the package only while its identity is the one recorded at creation and the manifest, when
// there is one, names the same project.
bool removeOwnedPartialPackage(const Paths& paths);

// Writes through the writer queue and returns when the manifest is on disk; never lowers the
// schema version already in the file.
Result<void> writeManifest(const PackageManifest& manifest, const std::filesystem::path& url);
// The write itself; runs on the writer queue.
Result<void> persistManifest(const PackageManifest& manifest, const std::filesystem::path& url);
std::optional<PackageManifest> readManifest(const std::filesystem::path& url);
// Reads, changes and writes the manifest as one step on the writer queue, so concurrent writers
// never lose each other's fields. False when there is no readable manifest or the write failed.
bool updateManifest(const std::filesystem::path& url, const std::function<void(PackageManifest&)>& change);
void touchManifest(const std::filesystem::path& url);

// Saves through the writer queue: layouts checked, manifest promoted first, then the atomic write.
Result<void> saveProjectDocument(const ProjectDocument& document, const std::filesystem::path& url);
Result<void> persistProjectDocument(const ProjectDocument& document, const std::filesystem::path& url);

bool documentFitsSchema(std::int64_t schemaVersion, const ProjectDocument& projectDocument);

struct RelocatedAssets {
  Paths paths;
  std::filesystem::path screenURL;
  std::optional<std::filesystem::path> cameraURL;
  std::optional<std::filesystem::path> microphoneURL;
  std::optional<std::filesystem::path> cursorDataURL;
};
// Moves one recorded file to its place; a file already there is kept under a hidden backup name
// until the move has succeeded. Across file systems the file is copied, synced, then removed.
Result<std::optional<std::filesystem::path>> relocateAssets(const std::optional<std::filesystem::path>& source,
                                                            const std::filesystem::path& destination);

}  // namespace ProjectStore
}  // namespace qf

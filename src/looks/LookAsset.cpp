/*
 * Image files are read through a process-wide cache, and asset bytes are written out under names
 * derived from their SHA-256. A read takes the file's stamp, compares it with the cached entry and
 * goes to disk only when they differ. Writing out settles the name, prepares the folder, compares
 * any file already there and then writes atomically. In JSON the bytes travel as Base64 text.
 */
#include "looks/LookAsset.h"

#include "platform/system/Folders.h"
#include "platform/system/Sha256.h"

#include <QByteArray>

#include <chrono>
#include <list>
#include <mutex>
#include <sys/stat.h>
#include <unordered_map>

namespace qf {
namespace {

// The last dot decides: "a.tar.gz" gives "gz". "README", ".hidden" and "name." give none, and
// neither does "a.b/c", where the dot belongs to a folder.
std::optional<std::string> pathExtension(const std::string& filename) {
  auto dot = filename.rfind('.');
  auto slash = filename.find_last_of('/');
  if (dot == std::string::npos || dot + 1 == filename.size() || dot == 0) return std::nullopt;
  if (slash != std::string::npos && dot < slash) return std::nullopt;
  return filename.substr(dot + 1);
}

bool carriesPathSyntax(const std::string& name) {
  return name.find('/') != std::string::npos || name.find('\\') != std::string::npos || name.find("..") != std::string::npos;
}

struct FileStamp {
  std::optional<std::int64_t> modifiedNanoseconds;
  std::optional<std::uintmax_t> size;
  bool operator==(const FileStamp&) const = default;
};

// stat follows symbolic links, so the stamp describes the target file. The time is joined into one
// number: 2 s and 5 ns become 2,000,000,005.
std::expected<FileStamp, FileError> stampOf(const std::filesystem::path& path) {
  struct stat info {};
  if (::stat(path.c_str(), &info) != 0) return std::unexpected(FileError::fromErrno(errno, path, "stat"));
  if (!S_ISREG(info.st_mode)) return std::unexpected(FileError{FileError::Code::notAFile, 0, path, "stat"});
  return FileStamp{static_cast<std::int64_t>(info.st_mtim.tv_sec) * 1'000'000'000 + info.st_mtim.tv_nsec,
                   static_cast<std::uintmax_t>(info.st_size)};
}

// A small cost-limited cache: least recently used entries go first when the total grows past the
// limit. Entries are immutable and replaced whole.
class DataCache {
public:
  // The stamp is taken before the bytes are read. If the file changes in between, the new bytes
  // are kept under the old stamp, so the next call sees a difference and reads again. The lock is
  // released during the disk read, so a slow file does not hold up other callers; two threads may
  // then read the same file, and the later store replaces the earlier.
  std::expected<std::string, FileError> data(const std::filesystem::path& path) {
    auto stamp = stampOf(path);
    if (!stamp) return std::unexpected(stamp.error());
    {
      std::lock_guard lock(mutex_);
      if (auto found = entries_.find(path.string()); found != entries_.end() && found->second.stamp == *stamp) {
        // splice moves the node to the front without invalidating the iterator kept in the entry.
        order_.splice(order_.begin(), order_, found->second.position);
        return found->second.data;
      }
    }
    // The limit passed is 256 MiB, four times the cache's own, so a file too large to keep can
    // still be returned.
    auto bytes = readFile(path, LookAssetDataCache::totalCostLimit * 4);
    if (!bytes) return std::unexpected(bytes.error());
    std::lock_guard lock(mutex_);
    ++reads_;
    store(path.string(), *stamp, *bytes);
    return std::move(*bytes);
  }

  std::size_t reads() {
    std::lock_guard lock(mutex_);
    return reads_;
  }

private:
  struct Entry {
    FileStamp stamp;
    std::string data;
    std::list<std::string>::iterator position;
  };

  // The caller must hold mutex_. The old entry goes first, so that total_, entries_ and order_
  // agree even when the new bytes are then too large to keep.
  void store(const std::string& key, const FileStamp& stamp, const std::string& bytes) {
    if (auto found = entries_.find(key); found != entries_.end()) {
      total_ -= found->second.data.size();
      order_.erase(found->second.position);
      entries_.erase(found);
    }
    if (bytes.size() > LookAssetDataCache::totalCostLimit) return;
    order_.push_front(key);
    entries_[key] = Entry{stamp, bytes, order_.begin()};
    total_ += bytes.size();
    // With 40 MiB held and 30 MiB added, the total of 70 MiB exceeds 64, so the older entry goes
    // and 30 MiB remain. The new entry sits at the front and fits alone, so the loop ends before
    // reaching it. The list node is popped last because it supplies the key.
    while (total_ > LookAssetDataCache::totalCostLimit && !order_.empty()) {
      auto& victim = entries_[order_.back()];
      total_ -= victim.data.size();
      entries_.erase(order_.back());
      order_.pop_back();
    }
  }

  std::mutex mutex_;
  std::unordered_map<std::string, Entry> entries_;
  std::list<std::string> order_;
  std::size_t total_ = 0;
  std::size_t reads_ = 0;
};

DataCache& sharedCache() {
  static DataCache cache;
  return cache;
}

}  // namespace

namespace LookAssetDataCache {
std::expected<std::string, FileError> data(const std::filesystem::path& path) { return sharedCache().data(path); }
std::size_t diskReadCount() { return sharedCache().reads(); }
}  // namespace LookAssetDataCache

std::filesystem::path lookAssetsDirectory() { return Folders::privateTemporary() / "Quillframe-LookAssets-v1"; }

std::expected<std::string, FileError> LookAsset::materializedFileName() const {
  auto extension = pathExtension(filename);
  // Only the extension of the stored file name reaches the new name, so the rest of it needs no
  // check.
  if (extension && carriesPathSyntax(*extension))
    return std::unexpected(FileError{FileError::Code::permissionDenied, 0, filename, "refused asset extension"});
  std::string name = toHex(sha256(data)) + (extension ? "-asset." + *extension : "-asset");
  if (carriesPathSyntax(name)) return std::unexpected(FileError{FileError::Code::permissionDenied, 0, name, "refused asset name"});
  return name;
}

// The name is settled before the folder is created, so a refused extension leaves nothing on disk.
std::expected<std::optional<std::filesystem::path>, FileError> LookAsset::materialize(
    const std::optional<std::filesystem::path>& folder) const {
  if (!folder) return std::optional<std::filesystem::path>();
  auto name = materializedFileName();
  if (!name) return std::unexpected(name.error());
  std::error_code error;
  std::filesystem::create_directories(*folder, error);
  if (error) return std::unexpected(FileError::fromErrno(error.value(), *folder, "create folder"));
  std::filesystem::permissions(*folder, std::filesystem::perms::owner_all, std::filesystem::perm_options::replace, error);
  const auto target = *folder / *name;
  // The content is compared, not just the name. An equal file keeps its modification time, and one
  // with other bytes is replaced.
  if (auto existing = readFile(target, data.size() + 1); existing && *existing == data) return std::optional(target);
  if (auto written = writeFileAtomically(target, data, std::filesystem::perms(0600)); !written)
    return std::unexpected(written.error());
  return std::optional(target);
}

std::expected<LookAsset, FileError> LookAsset::load(const std::filesystem::path& path, const std::optional<LookAsset>& fallback) {
  auto bytes = LookAssetDataCache::data(path);
  if (bytes) return LookAsset{path.filename().string(), std::move(*bytes)};
  if (fallback) return *fallback;
  return std::unexpected(FileError{FileError::Code::notFound, ENOENT, path, "read"});
}

void to_json(Json& json, const LookAsset& asset) {
  // fromRawData does not copy, so this view must not outlive the asset.
  QByteArray bytes = QByteArray::fromRawData(asset.data.data(), static_cast<qsizetype>(asset.data.size()));
  json = Json{{"filename", asset.filename}, {"data", bytes.toBase64().toStdString()}};
}

Decoded<LookAsset> LookAsset::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    LookAsset asset;
    asset.filename = r.required<std::string>("filename");
    auto text = r.required<std::string>("data");
    // Without this option Qt skips invalid characters and would return altered bytes instead of an
    // error.
    auto bytes = QByteArray::fromBase64Encoding(QByteArray::fromStdString(text), QByteArray::AbortOnBase64DecodingErrors);
    if (!bytes) r.fail("data", DecodingError::dataCorrupted("Encountered Data is not valid Base64."));
    asset.data = bytes.decoded.toStdString();
    return asset;
  });
}

}  // namespace qf

/*
 * Packs a bundle folder into a zip file that appears at its destination only when complete.
 * write() builds the archive in a temporary file, closes it, has verify() read it back, measures
 * it and renames it into place. A failure on the way is returned as its step with a message; the
 * temporary file is removed and the destination stays as it was.
 */
#include "diagnostics/DiagnosticsZipArchive.h"

#include <zip.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <memory>
#include <vector>

namespace qf {
namespace {

using Failure = DiagnosticsZipArchive::Failure;
using Step = DiagnosticsZipArchive::Step;

// Copies libzip's text, which belongs to the archive, so it has to be called before zip_discard().
std::string zipMessage(zip_t* archive) {
  const char* text = archive ? zip_strerror(archive) : nullptr;
  return text ? text : "unknown archive error";
}

std::expected<void, Failure> addFolder(zip_t* archive, const std::filesystem::path& folder, const std::string& prefix) {
  // The folder gets its own entry, so empty folders appear in the archive too.
  if (zip_dir_add(archive, prefix.c_str(), ZIP_FL_ENC_UTF_8) < 0)
    return std::unexpected(Failure{Step::createArchive, zipMessage(archive)});
  std::vector<std::filesystem::directory_entry> entries;
  std::error_code error;
  for (const auto& entry : std::filesystem::directory_iterator(folder, error)) entries.push_back(entry);
  if (error) return std::unexpected(Failure{Step::createArchive, error.message()});
  // directory_iterator gives no defined order; sorting by name makes the entry order repeatable.
  std::ranges::sort(entries, {}, [](const auto& entry) { return entry.path().filename().string(); });
  for (const auto& entry : entries) {
    const std::string name = prefix + entry.path().filename().string();
    // symlink_status does not follow links, so a link to a file or folder is seen as a link and
    // not packed as its target.
    const auto type = entry.symlink_status(error).type();
    if (type == std::filesystem::file_type::directory) {
      if (auto added = addFolder(archive, entry.path(), name + "/"); !added) return added;
    } else if (type == std::filesystem::file_type::regular) {
      // Only registers the file, from offset 0 to its end (-1). The data is read in zip_close(),
      // so the folder must stay in place until then.
      zip_source_t* source = zip_source_file(archive, entry.path().c_str(), 0, -1);
      if (!source) return std::unexpected(Failure{Step::createArchive, zipMessage(archive)});
      if (zip_file_add(archive, name.c_str(), source, ZIP_FL_ENC_UTF_8) < 0) {
        // The archive takes over the source only on success, so after a failed add it has to be
        // freed here.
        zip_source_free(source);
        return std::unexpected(Failure{Step::createArchive, zipMessage(archive)});
      }
    }
    // Anything else (a link, a socket) never belongs in a bundle and is left out.
  }
  return {};
}

std::expected<void, Failure> verify(const std::filesystem::path& path) {
  int code = 0;
  zip_t* archive = zip_open(path.c_str(), ZIP_CHECKCONS | ZIP_RDONLY, &code);
  if (!archive) {
    // There is no archive handle to ask, so the message is built from the code.
    zip_error_t error;
    zip_error_init_with_code(&error, code);
    std::string message = zip_error_strerror(&error);
    zip_error_fini(&error);
    return std::unexpected(Failure{Step::verifyArchive, message});
  }
  std::array<char, 65536> buffer{};
  const zip_int64_t count = zip_get_num_entries(archive, 0);
  for (zip_int64_t index = 0; index < count; ++index) {
    zip_file_t* file = zip_fopen_index(archive, static_cast<zip_uint64_t>(index), 0);
    if (!file) {
      std::string message = zipMessage(archive);
      zip_discard(archive);
      return std::unexpected(Failure{Step::verifyArchive, message});
    }
    zip_int64_t read = 0;
    // Reading to the end makes libzip compare the entry's CRC.
    while ((read = zip_fread(file, buffer.data(), buffer.size())) > 0) {
    }
    // zip_fread gives 0 at the end of the entry and -1 on an error, including a CRC mismatch.
    const bool ok = read == 0;
    std::string message = ok ? std::string() : (zip_file_strerror(file) ? zip_file_strerror(file) : "read failed");
    zip_fclose(file);
    if (!ok) {
      zip_discard(archive);
      return std::unexpected(Failure{Step::verifyArchive, message});
    }
  }
  zip_discard(archive);
  return {};
}

}  // namespace

std::expected<std::int64_t, Failure> DiagnosticsZipArchive::write(const std::filesystem::path& bundleFolder,
                                                                  const std::filesystem::path& destination) {
  auto temporary = destination;
  // mkstemp replaces the six X with a unique suffix and creates the file. Staying in the
  // destination's folder lets the later rename work within one file system.
  temporary += ".partial-XXXXXX";
  std::string pattern = temporary.string();
  const int descriptor = ::mkstemp(pattern.data());
  if (descriptor < 0) return std::unexpected(Failure{Step::createArchive, "could not create a temporary file beside the destination"});
  ::close(descriptor);
  const std::filesystem::path temporaryPath = pattern;
  const auto discardTemporary = [&] {
    std::error_code ignored;
    std::filesystem::remove(temporaryPath, ignored);
  };

  int code = 0;
  zip_t* archive = zip_open(temporaryPath.c_str(), ZIP_CREATE | ZIP_TRUNCATE, &code);
  if (!archive) {
    discardTemporary();
    return std::unexpected(Failure{Step::createArchive, "could not open the archive for writing"});
  }
  // The folder's own name becomes the top level: for out/b1 holding logs/a.txt the entries are
  // b1/, b1/logs/ and b1/logs/a.txt.
  if (auto added = addFolder(archive, bundleFolder, bundleFolder.filename().string() + "/"); !added) {
    zip_discard(archive);
    discardTemporary();
    return std::unexpected(added.error());
  }
  // This writes the data. A failed close leaves the archive open, so it still has to be discarded.
  if (zip_close(archive) < 0) {
    std::string message = zipMessage(archive);
    zip_discard(archive);
    discardTemporary();
    return std::unexpected(Failure{Step::createArchive, message});
  }
  if (auto verified = verify(temporaryPath); !verified) {
    discardTemporary();
    return std::unexpected(verified.error());
  }
  std::error_code error;
  const auto size = std::filesystem::file_size(temporaryPath, error);
  if (error) {
    discardTemporary();
    return std::unexpected(Failure{Step::measureArchive, error.message()});
  }
  // Replaces an existing file at the destination in one step.
  std::filesystem::rename(temporaryPath, destination, error);
  if (error) {
    discardTemporary();
    return std::unexpected(Failure{Step::moveIntoPlace, error.message()});
  }
  return static_cast<std::int64_t>(size);
}

}  // namespace qf

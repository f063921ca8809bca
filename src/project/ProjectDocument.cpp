#include "project/ProjectDocument.h"

#include "platform/system/Files.h"
#include "platform/system/Log.h"
#include "project/PackageFile.h"

#include <algorithm>
#include <thread>

namespace qf::ProjectStore {

namespace {

// A document this large (a long recording's many segments and zooms, twice) parses its parts
// side by side.
unsigned concurrentParseWorkers(std::size_t bytes) {
  constexpr std::size_t kConcurrentParseBytes = 256 * 1024;
  return bytes >= kConcurrentParseBytes ? std::clamp(std::thread::hardware_concurrency(), 1u, 4u) : 1;
}

}  // namespace

std::expected<ProjectDocument, EditorDocumentError> ProjectDocument::read(const Json& json) {
  if (!json.is_object()) return std::unexpected(EditorDocumentError{detail::wrongType("an object", json), {}, {}});
  ProjectDocument document;
  for (auto [key, target] : {std::pair{"baseDocument", &document.baseDocument}, std::pair{"currentDocument", &document.currentDocument}}) {
    auto it = json.find(key);
    if (it == json.end() || it->is_null())
      return std::unexpected(EditorDocumentError{{DecodingError::Kind::keyNotFound, key, std::string("No value associated with key \"") + key + "\"."}, {}, {}});
    auto read = EditorDocument::read(*it);
    if (!read) return std::unexpected(read.error().within(key));
    *target = std::move(*read);
  }
  return document;
}

void to_json(Json& json, const ProjectDocument& document) {
  json = Json{{"baseDocument", document.baseDocument}, {"currentDocument", document.currentDocument}};
}

ProjectDocumentLoadResult loadProjectDocument(const std::filesystem::path& url) {
  std::error_code ec;
  if (!std::filesystem::exists(std::filesystem::symlink_status(url, ec))) return {ProjectDocumentLoadResult::Missing{}};
  ProjectDocumentLoadError error;
  // Read as any file of a package is: a link out of it is refused.
  if (auto bytes = PackageFile::read(url, 256ull * 1024 * 1024); !bytes) {
    error.description = bytes.error().message();
  } else if (bytes->empty()) {
    // Told apart from malformed text: a document write is atomic, so an empty file was cut short
    // or emptied by something else.
    error.description = "The project document is empty (0 bytes).";
  } else if (auto json = parseJsonObjectConcurrently(*bytes, concurrentParseWorkers(bytes->size())); !json) {
    error.description = json.error().message();
  } else if (auto document = ProjectDocument::read(*json); !document) {
    error.description = document.error().message();
    error.document = document.error();
  } else {
    return {ProjectDocumentLoadResult::Loaded{std::move(*document)}};
  }
  static const Logger logger("com.quillframe", "Project");
  logger.error("[PROJECT] Failed to decode project document", {{"error", error.description}});
  return {ProjectDocumentLoadResult::Corrupted{std::move(error)}};
}

}  // namespace qf::ProjectStore

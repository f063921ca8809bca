#pragma once
// "project.json": the editor state a project started from and the one with the user's edits.
#include "platform/system/ReadAhead.h"
#include "project/EditorDocument.h"

#include <variant>

namespace qf::ProjectStore {

struct ProjectDocument {
  EditorDocument baseDocument;
  EditorDocument currentDocument;

  bool operator==(const ProjectDocument&) const = default;
  static std::expected<ProjectDocument, EditorDocumentError> read(const Json& json);
};

// Throws SettingsEncodingError when a nested value cannot be written.
void to_json(Json& json, const ProjectDocument& document);

// Why "project.json" could not be used: unreadable file, text that is no JSON, or a document
// its own rules reject.
struct ProjectDocumentLoadError {
  std::string description;
  std::optional<EditorDocumentError> document;  // set when the JSON read but the document did not
};

struct ProjectDocumentLoadResult {
  struct Loaded {
    ProjectDocument document;
  };
  struct Corrupted {
    ProjectDocumentLoadError error;
  };
  struct Missing {};
  std::variant<Loaded, Corrupted, Missing> value;
};

// "project.json" read and parsed on another thread while the editor probes the recording.
class ProjectDocumentReadAhead : public ReadAhead<Json> {
public:
  explicit ProjectDocumentReadAhead(const std::filesystem::path& url);
};

// Missing file: `Missing` silently; unreadable or undecodable: `Corrupted`, logged. With
// `readAhead`, its parse is used when the file still holds the bytes it parsed.
ProjectDocumentLoadResult loadProjectDocument(const std::filesystem::path& url, ProjectDocumentReadAhead* readAhead = nullptr);

}  // namespace qf::ProjectStore

#pragma once
// "project.json": the editor state a project started from and the one with the user's edits.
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

// Missing file: `Missing` silently; unreadable or undecodable: `Corrupted`, logged.
ProjectDocumentLoadResult loadProjectDocument(const std::filesystem::path& url);

}  // namespace qf::ProjectStore

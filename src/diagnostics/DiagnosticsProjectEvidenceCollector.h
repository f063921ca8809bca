#pragma once
// Sanitised copies of the reported project's own files in a diagnostics bundle's "project" folder:
// the package manifest, the project document, the edit history and the cursor data, each passed
// through `DiagnosticsJSONSanitizer`, with the index "project/evidence.json" that says what was
// tried, what came out (sizes, digests, counts) and whether a file changed while it was copied.
// The package is only read; a file that cannot be sanitised is left out with a short note in its
// place, never copied raw.
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "diagnostics/DiagnosticsJSONSanitizer.h"
#include "platform/system/Clock.h"

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsProjectEvidenceCollector {
public:
  // A larger source is not read.
  static constexpr std::int64_t kMaximumSourceBytes = 33'554'432;

  struct FileRecord {
    std::string name;
    std::optional<std::string> relativePath;
    std::string status;  // "included", "failed", "unavailable"
    std::optional<std::string> errorReason;
    std::optional<std::int64_t> sourceByteCount;
    std::optional<std::int64_t> sanitizedByteCount;
    std::optional<Date> sourceModifiedAt;
    std::optional<std::string> contentDigest;
    std::optional<std::int64_t> recordCount;
    std::optional<std::int64_t> transformedFieldCount;
    std::optional<std::int64_t> droppedFieldCount;
    bool consistent = true;
    std::optional<std::map<std::string, std::string>> revision;
  };

  struct Output {
    std::vector<DiagnosticsComponent> components;
    std::vector<std::string> notes;
  };

  struct Request {
    std::optional<std::filesystem::path> packageURL;
    std::filesystem::path bundleFolder;  // the copies go to bundleFolder / "project"
    std::string scope;
    std::optional<std::string> projectID;
    std::optional<std::string> recordingSessionID;
    std::optional<std::filesystem::path> cursorDataURL;
    Date collectedAt{};
  };

  explicit DiagnosticsProjectEvidenceCollector(const DiagnosticsJSONSanitizer& sanitizer) : sanitizer_(sanitizer) {}

  // Never fails outward: every failure is a component, a record and a note.
  Output collect(const Request& request) const;
  // package / "media" / "cursor.json" when that file exists.
  static std::optional<std::filesystem::path> cursorDataURL(const std::filesystem::path& packageURL);

private:
  enum class Format { json, jsonLines, losslessJSON };
  struct SourceFile {
    std::string name;
    std::string identifier;
    std::string displayName;
    std::filesystem::path url;
    Format format;
  };
  std::pair<FileRecord, DiagnosticsComponent> collectFile(const SourceFile& source, const std::filesystem::path& projectFolder) const;

  const DiagnosticsJSONSanitizer& sanitizer_;
};

void to_json(Json& json, const DiagnosticsProjectEvidenceCollector::FileRecord& record);

}  // namespace qf

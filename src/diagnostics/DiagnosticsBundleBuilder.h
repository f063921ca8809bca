#pragma once
// Fills one diagnostics bundle folder from a metadata snapshot: export attempts, the recording
// history around the reported recording, the summary and health texts, the last incident and stop
// receipts rebuilt field by field, project evidence, runtime context, this program's crash
// records, the collection and privacy notes and finally "manifest.json", then checks the required
// files. The folder ("Quillframe-Diagnostics-<id>", 0700, so no other local user can read what it
// gathers) is made inside a staging folder the caller owns and removes; archiving is the caller's.
//
//   DiagnosticsBundleBuilder builder({.diagnosticsFolder = ..., .crashFolder = ...});
//   auto built = builder.build(snapshot, stagingFolder);   // a worker thread; takes seconds
#include "diagnostics/DiagnosticsBundleManifest.h"
#include "diagnostics/DiagnosticsJSONSanitizer.h"
#include "diagnostics/DiagnosticsMetadataSnapshot.h"
#include "diagnostics/DiagnosticsTextRedactor.h"
#include "export/ExportAttemptDiagnostics.h"

#include <expected>
#include <filesystem>
#include <string>
#include <vector>

namespace qf {

class DiagnosticsBundleBuilder {
public:
  struct Sources {
    // The Diagnostics folder of Application Support: "last-recording-incident.json" and "stop-receipts".
    std::filesystem::path diagnosticsFolder;
    // The crash handler's folder (records, "pending", "sent").
    std::filesystem::path crashFolder;
    std::vector<ExportAttemptDiagnostics::Receipt> exportAttempts;
    bool isReportUpload = false;
  };

  struct Built {
    std::filesystem::path bundleFolder;
    DiagnosticsBundleManifest manifest;
    std::vector<std::string> collectionNotes;
  };

  // A failed stage: "create_staging_directory" (1), "write_structured_metadata" (2),
  // "finalize_bundle_contents" (3), or a missing required file (10).
  struct Failure {
    std::string stage;
    int code = 0;
    std::string message;
  };

  // The names replaced in texts and the redaction patterns are this account's unless given.
  explicit DiagnosticsBundleBuilder(Sources sources, DiagnosticsUserNames names = DiagnosticsUserNames::current());

  // Any thread; one build per call, nothing kept between calls.
  std::expected<Built, Failure> build(const DiagnosticsMetadataSnapshot& snapshot, const std::filesystem::path& stagingFolder) const;

  static std::string bundleFolderName(const std::string& diagnosticsID) { return "Quillframe-Diagnostics-" + diagnosticsID; }

private:
  Sources sources_;
  DiagnosticsTextRedactor redactor_;
  DiagnosticsJSONSanitizer sanitizer_;
};

}  // namespace qf

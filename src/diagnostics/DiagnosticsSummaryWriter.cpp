/*
 * Produces the bundle's metadata text files from one snapshot, taking the wording from
 * DiagnosticsTextFormatter or, for the recording and export diagnostics, straight from stored
 * strings.
 */
#include "diagnostics/DiagnosticsSummaryWriter.h"

#include "diagnostics/DiagnosticsTextFormatter.h"

namespace qf {

std::expected<void, FileError> DiagnosticsSummaryWriter::write(const DiagnosticsMetadataSnapshot& s, const std::filesystem::path& folder,
                                                               const DiagnosticsTextRedactor& redactor) {
  // Joins redaction and writing in one step, so a text added through this helper cannot miss the
  // redactor.
  const auto put = [&](const char* name, const std::string& text) { return writeFileAtomically(folder / name, redactor.redact(text)); };
  if (auto written = put("summary.txt", DiagnosticsTextFormatter::summaryText(s)); !written) return written;
  if (s.recordingDiagnostics)
    if (auto written = put("recording-diagnostics.txt", *s.recordingDiagnostics); !written) return written;
  // An empty export text counts as absent, whereas an empty recording text above still produces
  // its file.
  if (s.exportDiagnostics && !s.exportDiagnostics->empty())
    if (auto written = put("export-diagnostics.txt", *s.exportDiagnostics); !written) return written;
  if (s.recordingAudioHealth)
    if (auto written = put("recording-audio-health.txt", DiagnosticsTextFormatter::audioHealthText(*s.recordingAudioHealth)); !written)
      return written;
  if (s.recordingPointerHealth)
    if (auto written = put("recording-pointer-health.txt", DiagnosticsTextFormatter::pointerHealthText(*s.recordingPointerHealth));
        !written)
      return written;
  if (s.project)
    if (auto written = put("project-summary.txt", DiagnosticsTextFormatter::projectSummaryText(*s.project)); !written) return written;
  return {};
}

}  // namespace qf

/*
 * Assembles a diagnostics bundle in a new folder under the staging folder, one collector or writer
 * after another. Two lists grow along the way: notes for the reader and components that describe
 * what was gathered. The notes are written once the collectors are done, then the manifest is
 * written from the full component list, and a check of the required files comes last. Failing to
 * write the core files ends the build with a stage name and code, while a problem with the runtime
 * context is recorded as a failed component and the build goes on.
 */
#include "diagnostics/DiagnosticsBundleBuilder.h"

#include "diagnostics/DiagnosticsBundleNotes.h"
#include "diagnostics/DiagnosticsCrashReportCollector.h"
#include "diagnostics/DiagnosticsExportAttemptsWriter.h"
#include "diagnostics/DiagnosticsIncidentReceiptCopier.h"
#include "diagnostics/DiagnosticsManifestWriter.h"
#include "diagnostics/DiagnosticsProjectEvidenceCollector.h"
#include "diagnostics/DiagnosticsRecordingHistoryCollector.h"
#include "diagnostics/DiagnosticsRuntimeContext.h"
#include "diagnostics/DiagnosticsStopReceiptCollector.h"
#include "diagnostics/DiagnosticsSummaryWriter.h"
#include "platform/system/Files.h"

namespace qf {
namespace {

using Category = DiagnosticsComponent::ErrorCategory;

// The two vectors must be different objects, since insert may not take iterators into its own
// target.
void append(std::vector<std::string>& notes, const std::vector<std::string>& more) { notes.insert(notes.end(), more.begin(), more.end()); }
void append(std::vector<DiagnosticsComponent>& components, const std::vector<DiagnosticsComponent>& more) {
  components.insert(components.end(), more.begin(), more.end());
}

}  // namespace

// The names are passed on without a move because both members are built from them.
DiagnosticsBundleBuilder::DiagnosticsBundleBuilder(Sources sources, DiagnosticsUserNames names)
    : sources_(std::move(sources)), redactor_(names), sanitizer_(names) {}

std::expected<DiagnosticsBundleBuilder::Built, DiagnosticsBundleBuilder::Failure> DiagnosticsBundleBuilder::build(
    const DiagnosticsMetadataSnapshot& snapshot, const std::filesystem::path& stagingFolder) const {
  const auto folder = stagingFolder / bundleFolderName(snapshot.diagnosticsID);
  // The bundle holds what the user would not hand to other local users: only its owner may enter.
  if (auto created = createDirectoryExclusively(folder, 0700); !created)
    return std::unexpected(Failure{"create_staging_directory", 1, created.error().message()});

  // Anything added to the notes after DiagnosticsBundleNotes::write would be returned to the
  // caller but be absent from the bundle's own notes.
  std::vector<std::string> notes;
  std::vector<DiagnosticsComponent> collected;

  const auto attempts = DiagnosticsExportAttemptsWriter::write(folder, sources_.exportAttempts);
  append(collected, attempts.components);
  append(notes, attempts.notes);

  // The history serves three later steps: the note below, the history files and the selection
  // listed in the manifest.
  const auto history = DiagnosticsRecordingHistoryCollector::collect(
      {snapshot.recordingsRootURL, snapshot.recentProjectURLs, snapshot.selectedPackageURL});
  notes.push_back("recordingHistoryDiscovered=" + std::to_string(history.discoveredPackageCount) +
                  " inspected=" + std::to_string(history.inspectedPackageCount) +
                  " manifestLoadFailures=" + std::to_string(history.manifestLoadFailureCount) +
                  " selected=" + std::to_string(history.selection.selections.size()) + " strategy=" +
                  std::string(toString(history.selection.strategy)));

  if (auto written = DiagnosticsSummaryWriter::write(snapshot, folder, redactor_); !written)
    return std::unexpected(Failure{"write_structured_metadata", 2, written.error().message()});
  // Kept beyond this check, since its component and runs go into the component list and the
  // manifest further down.
  auto historyWritten = DiagnosticsRecordingHistoryWriter::write(history, folder);
  if (!historyWritten) return std::unexpected(Failure{"write_structured_metadata", 2, historyWritten.error()});

  // Without a copied receipt no component is added, and the build continues.
  if (auto incident = DiagnosticsIncidentReceiptCopier::copy(sources_.diagnosticsFolder / "last-recording-incident.json", folder))
    collected.push_back(*incident);
  const auto receipts = DiagnosticsStopReceiptCollector::collect(sources_.diagnosticsFolder / "stop-receipts", folder);
  collected.push_back(receipts.component);
  append(notes, receipts.notes);

  // Cursor data is looked up from the selected package, so without one there is none to pass on.
  const auto cursor = snapshot.selectedPackageURL ? DiagnosticsProjectEvidenceCollector::cursorDataURL(*snapshot.selectedPackageURL)
                                                  : std::nullopt;
  if (snapshot.selectedPackageURL || cursor) {
    const DiagnosticsProjectEvidenceCollector evidence(sanitizer_);
    const auto output = evidence.collect({snapshot.selectedPackageURL, folder, snapshot.collectionScope, snapshot.projectID,
                                          snapshot.recordingSessionID, cursor, currentDate()});
    append(collected, output.components);
    append(notes, output.notes);
  } else {
    // Leaves a trace in the notes, so a reader can tell that project evidence was skipped and not
    // lost.
    notes.push_back("projectEvidenceSkipped=no_project_or_pointer_data");
  }

  const auto context = DiagnosticsRuntimeContext::collect(snapshot);
  // Encoding and writing must both succeed for the component to count as included; the && keeps a
  // failed encoding from being dereferenced. The recorded size is that of the encoded text in
  // bytes.
  if (auto encoded = toPrettyJson(Json(context)); encoded && writeFileAtomically(folder / "runtime-context.json", *encoded)) {
    collected.push_back(DiagnosticsComponent::included("runtime-context", "Runtime context at report time", "runtime-context.json",
                                                       static_cast<std::int64_t>(encoded->size()), false));
  } else {
    collected.push_back(DiagnosticsComponent::failed("runtime-context", "Runtime context at report time", Category::collectionFailed));
  }

  const DiagnosticsCrashReportCollector crashes(sanitizer_);
  const auto crashOutput = crashes.collect(DiagnosticsCrashReportCollector::reportFolders(sources_.crashFolder), folder, currentDate());
  append(collected, crashOutput.components);
  append(notes, crashOutput.notes);

  // Has to follow the last append to the notes, which is the crash collector's just above.
  if (auto written = DiagnosticsBundleNotes::write(folder, notes, snapshot, sources_.isReportUpload, redactor_); !written)
    return std::unexpected(Failure{"finalize_bundle_contents", 3, written.error().message()});
  // The components for the bundle's own files come first, followed by the collected ones in the
  // order of the steps above.
  auto components = DiagnosticsBundleNotes::fileComponents(folder, historyWritten->component);
  append(components, collected);

  // The component list must be complete here, because the manifest is made from it and is not
  // updated afterwards.
  auto manifest = DiagnosticsManifestWriter::write({&snapshot, history.selection, historyWritten->runs, components, std::nullopt}, folder);
  if (!manifest) return std::unexpected(Failure{"finalize_bundle_contents", 3, manifest.error()});
  // Runs after all the writers, so it sees the folder as it will be handed over. Its code 10 tells
  // a failed check apart from the write errors with code 3 in the same stage.
  if (auto verified = DiagnosticsBundleNotes::verifyRequiredFiles(folder); !verified)
    return std::unexpected(Failure{"finalize_bundle_contents", 10, verified.error()});
  return Built{folder, std::move(*manifest), std::move(notes)};
}

}  // namespace qf

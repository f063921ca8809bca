/*
 * Turns the snapshot, the history selection and the collected components into one manifest and
 * stores it as manifest.json. The selection is first reduced to a policy, a provenance and a
 * fallback flag; the filled fields are then validated, encoded and written, in that order. A
 * failure at any step ends the call with that step's message, so the file is written only from a
 * manifest that passed validation.
 */
#include "diagnostics/DiagnosticsManifestWriter.h"

#include "platform/system/Files.h"

#include <QString>

#include <algorithm>

namespace qf {
namespace {

using Manifest = DiagnosticsBundleManifest;
using Selector = DiagnosticsRecordingHistorySelector;

// Tells whether any run besides the first was chosen as a fallback. The first entry is passed
// over, so a lone fallback entry gives false, while a fallback in second place gives true. The
// offset is 0 for an empty list because stepping past its end would be undefined.
bool usesLatestFallback(const Selector::Result& selection) {
  return std::any_of(selection.selections.begin() + (selection.selections.empty() ? 0 : 1), selection.selections.end(),
                     [](const auto& s) {
                       return s.reason == Selector::SelectionReason::latestAvailableFallback ||
                              s.reason == Selector::SelectionReason::precedingLatestFallback;
                     });
}

}  // namespace

Manifest::RunSelection DiagnosticsManifestWriter::runSelection(const Selector::Result& selection) {
  using Policy = Manifest::RunSelection::Policy;
  using Provenance = Manifest::RunSelection::Provenance;
  Manifest::RunSelection result;
  switch (selection.strategy) {
    case Selector::Strategy::latestAvailableFallback:
      result = {Policy::latestRecentRuns, Provenance::recentProjectManifestScan, true, 7};
      break;
    case Selector::Strategy::noEligibleRecording:
      result = {Policy::noRunAvailable, Provenance::unavailable, false, std::nullopt};
      break;
    case Selector::Strategy::selectedIncident: {
      const bool fallback = usesLatestFallback(selection);
      // This value stands when the selection list is empty and there is no front entry to take an
      // origin from.
      Provenance provenance = Provenance::explicitIncident;
      if (!selection.selections.empty()) {
        // Only the first entry decides the provenance; the origins of the runs after it are not
        // looked at.
        switch (selection.selections.front().candidate.origin) {
          case Selector::CandidateOrigin::selectedPackage: provenance = Provenance::activeProject; break;
          case Selector::CandidateOrigin::recentProjectScan: provenance = Provenance::recentProjectManifestScan; break;
          case Selector::CandidateOrigin::liveInMemory: provenance = Provenance::explicitIncident; break;
        }
      }
      result = {fallback ? Policy::incidentWithRecentContext : Policy::incidentWithAdjacentRuns, provenance, fallback, 7};
      break;
    }
  }
  return result;
}

std::expected<Manifest, std::string> DiagnosticsManifestWriter::write(const Input& input, const std::filesystem::path& folder) {
  // The pointer is dereferenced unchecked, so the caller must set it; its default is null.
  const auto& snapshot = *input.snapshot;
  Manifest::Fields fields;
  fields.schemaVersion = Manifest::kCurrentSchemaVersion;
  fields.bundleID = snapshot.diagnosticsID;
  // An identifier made only of white space leaves the support identity unset. Otherwise the
  // trimmed text is used there, while bundleID above keeps the identifier as it came.
  const QString trimmed = QString::fromStdString(snapshot.diagnosticsID).trimmed();
  if (!trimmed.isEmpty())
    fields.supportIdentity = {trimmed.toStdString(), Manifest::SupportIdentity::SupportIDSource::diagnosticsBundle};
  fields.environment = {"Quillframe", snapshot.appVersion, snapshot.buildNumber, "Linux", snapshot.osVersion};
  fields.generation = {snapshot.timestamp, snapshot.generationTrigger, snapshot.runtimeProvenance};
  fields.runSelection = runSelection(input.selection);
  fields.runs = input.runs;
  fields.components = input.components;
  fields.exclusions = Manifest::standardExclusions();
  fields.collection = input.collection;
  // Validation consumes the fields, so everything must be filled in before this call.
  auto manifest = Manifest::make(std::move(fields));
  if (!manifest) return std::unexpected(manifest.error().description());
  auto encoded = toPrettyJson(Json(*manifest));
  if (!encoded) return std::unexpected(encoded.error().message());
  // Writing comes last and atomically, so a reader does not meet a half-written manifest.
  if (auto written = writeFileAtomically(folder / "manifest.json", *encoded); !written) return std::unexpected(written.error().message());
  return std::move(*manifest);
}

}  // namespace qf

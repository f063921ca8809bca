/*
 * Writes the selected recordings to a recordings folder in the bundle and describes the result as
 * one component. For each selection write() settles which health records belong to it, derives a
 * Run, and writes a numbered folder with a summary and those records. After the runs comes
 * index.json, and only then is the folder measured, so that the size covers it all. The first
 * folder or file that cannot be written ends the call with an error text, and what was written
 * before stays on disk.
 */
#include "diagnostics/DiagnosticsRecordingHistoryWriter.h"

#include "model/RecordingAudioHealthSnapshot.h"
#include "platform/system/Files.h"

#include <cstdio>

namespace qf {
namespace {

using Selector = DiagnosticsRecordingHistorySelector;
using Run = DiagnosticsBundleManifest::RecordingRun;
using Category = DiagnosticsComponent::ErrorCategory;

// Turns both encoding and file errors into plain text, the error type that write() returns.
std::expected<void, std::string> writeJson(const Json& value, const std::filesystem::path& path) {
  auto encoded = toPrettyJson(value);
  if (!encoded) return std::unexpected(encoded.error().message());
  if (auto written = writeFileAtomically(path, *encoded); !written) return std::unexpected(written.error().message());
  return {};
}

// The origin decides alone for live and scanned candidates. Whether health data was found matters
// only for the selected package.
Run::Provenance runProvenance(const Selector::Candidate& candidate, bool hasHealth) {
  switch (candidate.origin) {
    case Selector::CandidateOrigin::liveInMemory: return Run::Provenance::liveSession;
    case Selector::CandidateOrigin::recentProjectScan: return Run::Provenance::recentProjectScan;
    case Selector::CandidateOrigin::selectedPackage: break;
  }
  return hasHealth ? Run::Provenance::durableSnapshot : Run::Provenance::projectManifest;
}

Run::Relationship relationship(std::size_t position, Selector::SelectionReason reason, Selector::Strategy strategy) {
  // Position comes before reason, so the first run is the selected one whether it is an incident
  // or the latest recording.
  if (position == 0) return Run::Relationship::selected;
  if (reason == Selector::SelectionReason::followingIncidentFill) return Run::Relationship::following;
  // This pairing arises when the incident's time was only an estimate: the others were then chosen
  // around the latest recording, so they cannot be called previous to the incident.
  if (strategy == Selector::Strategy::selectedIncident && (reason == Selector::SelectionReason::latestAvailableFallback ||
                                                           reason == Selector::SelectionReason::precedingLatestFallback))
    return Run::Relationship::context;
  return Run::Relationship::previous;
}

}  // namespace

// Adds up regular files at all depths. A folder that cannot be opened counts as 0, a file whose
// size cannot be read is skipped, and an error midway ends the walk with the sum so far.
std::int64_t DiagnosticsRecordingHistoryWriter::directoryByteCount(const std::filesystem::path& folder) {
  std::int64_t total = 0;
  std::error_code error;
  std::filesystem::recursive_directory_iterator it(folder, error);
  if (error) return 0;
  for (; it != std::filesystem::recursive_directory_iterator(); it.increment(error)) {
    if (error) break;
    std::error_code sizeError;
    if (it->is_regular_file(sizeError)) {
      const auto size = it->file_size(sizeError);
      if (!sizeError) total += static_cast<std::int64_t>(size);
    }
  }
  return total;
}

std::expected<DiagnosticsRecordingHistoryWriter::Result, std::string> DiagnosticsRecordingHistoryWriter::write(
    const DiagnosticsRecordingHistoryCollection& collection, const std::filesystem::path& bundleFolder) {
  const auto folder = bundleFolder / "recordings";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error) return std::unexpected("could not create the recordings folder: " + error.message());

  Result result;
  Json entries = Json::array();
  const auto& selections = collection.selection.selections;
  for (std::size_t i = 0; i < selections.size(); ++i) {
    const auto& selection = selections[i];
    const auto& manifest = selection.candidate.manifest;

    // A health record is only written for the recording it was taken of; one that does not read
    // back as a record is left out rather than copied as it stands.
    std::optional<RecordingAudioHealthSnapshot> audio;
    if (selection.candidate.evidenceAvailability == Selector::EvidenceAvailability::manifestWithMatchingAudioHealth &&
        manifest.recordingAudioHealth) {
      if (auto decoded = RecordingAudioHealthSnapshot::decode(*manifest.recordingAudioHealth)) audio = std::move(*decoded);
    }
    // The pointer record is the recorder's own object in the manifest; it goes in only when it
    // names this very recording.
    std::optional<Json> pointer;
    if (manifest.recordingSessionID && manifest.recordingPointerHealth && manifest.recordingPointerHealth->is_object()) {
      const auto& health = *manifest.recordingPointerHealth;
      const auto session = health.find("recordingSessionID");
      // Compared exactly, without the trimming and lower-casing used for audio health: identifiers
      // that differ only in case do not match here.
      if (session != health.end() && session->is_string() && session->get<std::string>() == *manifest.recordingSessionID)
        pointer = health;
    }
    // A duration that is missing or not a number leaves this empty and does not discard the
    // pointer record.
    std::optional<double> pointerDuration;
    if (pointer)
      if (auto found = pointer->find("recordingDurationSeconds"); found != pointer->end() && found->is_number())
        pointerDuration = found->get<double>();

    Run run;
    run.recordingSessionID = manifest.recordingSessionID.value_or("unknown");
    // A live candidate with the placeholder project identifier gets no project identifier, so the
    // placeholder does not pass for a real one.
    if (!(selection.candidate.origin == Selector::CandidateOrigin::liveInMemory && manifest.projectId == "unavailable"))
      run.projectID = manifest.projectId;
    run.relationship = relationship(i, selection.reason, collection.selection.strategy);
    // The audio record's duration takes precedence; the pointer record only fills in when the
    // former has none.
    if (audio && audio->recordingDurationSeconds) run.durationSeconds = audio->recordingDurationSeconds;
    else if (pointerDuration) run.durationSeconds = pointerDuration;
    // An estimated time is not given out as a start. The run may still have a duration, but then
    // has neither start nor end.
    if (selection.candidate.timestampProvenance == Selector::TimestampProvenance::manifest) {
      run.startedAt = manifest.createdAt;
      // The end drops fractions of a second: a duration of 90.7 puts it 90 seconds after the
      // start, while durationSeconds keeps 90.7.
      if (run.durationSeconds)
        run.endedAt = manifest.createdAt + std::chrono::seconds(static_cast<std::int64_t>(*run.durationSeconds));
    }
    // An unexpected stop outweighs a completed writer, so a recording that broke off but was
    // closed properly counts as interrupted. Without audio health the outcome is unknown, even if
    // a pointer record exists.
    run.outcome = !audio                                   ? Run::Outcome::unknown
                  : audio->globalStreamStoppedUnexpectedly ? Run::Outcome::interrupted
                  : audio->writerCompleted                 ? Run::Outcome::completed
                                                           : Run::Outcome::unknown;
    run.provenance = runProvenance(selection.candidate, audio || pointer);
    run.hasStructuredAudioHealth = audio.has_value();
    result.runs.push_back(run);

    const Json entry = {{"run", run},
                        {"selectionReason", selection.reason},
                        {"evidenceAvailability", selection.candidate.evidenceAvailability},
                        {"candidateOrigin", selection.candidate.origin},
                        {"timestampProvenance", selection.candidate.timestampProvenance}};
    char name[64];
    // Gives names such as 00-selected and 01-previous. The position keeps them distinct when
    // relationships repeat, and makes them sort in order of selection. The temporary string lives
    // until the call has returned.
    std::snprintf(name, sizeof name, "%02zu-%s", i, std::string(toString(run.relationship)).c_str());
    const auto runFolder = folder / name;
    std::filesystem::create_directories(runFolder, error);
    if (error) return std::unexpected("could not create a run folder: " + error.message());
    if (auto written = writeJson(entry, runFolder / "summary.json"); !written) return std::unexpected(written.error());
    if (audio)
      if (auto written = writeJson(audio->toJson(), runFolder / "audio-health.json"); !written) return std::unexpected(written.error());
    if (pointer)
      if (auto written = writeJson(*pointer, runFolder / "pointer-health.json"); !written) return std::unexpected(written.error());
    // The same object as in summary.json, so the index can be read without opening the run
    // folders.
    entries.push_back(entry);
  }

  const auto& s = collection.selection;
  // Covers two limits. With 300 readable packages and the default of 200 considered, 100 are
  // ignored and this is true, while hardCandidateLimitReached stays false.
  const bool limitReached = s.ignoredRecentCandidateCount > 0 || collection.hardCandidateLimitReached;
  const Json index = {{"schemaVersion", 1},
                      {"strategy", s.strategy},
                      {"discoveredPackageCount", collection.discoveredPackageCount},
                      {"inspectedPackageCount", collection.inspectedPackageCount},
                      {"manifestLoadFailureCount", collection.manifestLoadFailureCount},
                      {"suppliedCandidateCount", s.suppliedRecentCandidateCount},
                      {"consideredCandidateCount", s.consideredRecentCandidateCount},
                      {"eligibleCandidateCount", s.eligibleRecentCandidateCount},
                      {"candidateLimitReached", limitReached},
                      {"hardCandidateLimitReached", collection.hardCandidateLimitReached},
                      {"rootEnumerationFailed", collection.rootEnumerationFailed},
                      {"selectedPackageManifestLoadFailed", collection.selectedPackageManifestLoadFailed},
                      {"runs", entries}};
  if (auto written = writeJson(index, folder / "index.json"); !written) return std::unexpected(written.error());

  // Measured after index.json is written, so that its bytes are counted too.
  result.component = DiagnosticsComponent::included("recording-history", "Recent recording health", "recordings/index.json",
                                                    directoryByteCount(folder), false);
  const bool problems = collection.manifestLoadFailureCount > 0 || collection.rootEnumerationFailed ||
                        collection.selectedPackageManifestLoadFailed;
  // One selection without matching audio health is enough; with no selections this is false.
  const bool weakEvidence = std::ranges::any_of(selections, [](const auto& selection) {
    return selection.candidate.evidenceAvailability != Selector::EvidenceAvailability::manifestWithMatchingAudioHealth;
  });
  // Only one category can be reported, so the order of the branches ranks the causes. A single
  // manifest-only run with nothing else wrong gives sourceUnavailable; a failed manifest load
  // turns that into collectionFailed. If the evidence is strong throughout, a failed load gives
  // readFailed, or collectionFailed when a limit was reached as well. Finding no packages, with no
  // problem and no limit, sets no category here.
  if (!selections.empty() && weakEvidence)
    result.component.errorCategory = problems ? Category::collectionFailed : limitReached ? Category::sizeLimit : Category::sourceUnavailable;
  else if (problems)
    result.component.errorCategory = limitReached ? Category::collectionFailed : Category::readFailed;
  else if (collection.discoveredPackageCount >= 1 && selections.empty())
    result.component.errorCategory = limitReached ? Category::collectionFailed : Category::sourceUnavailable;
  else if (limitReached)
    result.component.errorCategory = Category::sizeLimit;
  return result;
}

}  // namespace qf

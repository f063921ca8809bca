/*
 * Holds the data passed between the collector, the selector and the writer, together with the
 * limits and the texts under which the enumerations are stored. A caller fills each Candidate,
 * using evidenceAvailability() for the evidence field, and passes them to select(), which returns
 * copies wrapped with the reason for each choice. The EnumText tables at the end supply the names
 * that appear in the bundle's JSON.
 */
#pragma once
// Which recordings a diagnostics bundle describes: the reported one (the incident) and up to nine
// made within the week before it (then later ones to fill ten), or, without a usable incident, the
// latest recording and up to nine made within the week before that. Recordings are told apart by
// their session identifier, so two packages of one recording count once. Pure: reads no file.
#include "model/EnumText.h"
#include "project/PackageManifest.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace qf {

// Trimmed of white space and lower-cased; nothing when absent or empty after trimming.
std::optional<std::string> normalizedIdentifier(const std::optional<std::string>& text);

class DiagnosticsRecordingHistorySelector {
public:
  // The order carries meaning: of two packages of one recording, the selector keeps the one with
  // the lower value. A new value must be placed by its worth as evidence.
  enum class EvidenceAvailability { manifestWithMatchingAudioHealth, manifestOnly, manifestWithMismatchedAudioHealth };
  // Plays no part in the selection; the history writer derives a run's provenance from it.
  enum class CandidateOrigin { selectedPackage, recentProjectScan, liveInMemory };
  // With exportTimeEstimate, select() does not search around the incident's time, and the writer
  // leaves out start and end times.
  enum class TimestampProvenance { manifest, exportTimeEstimate };
  enum class Strategy { selectedIncident, latestAvailableFallback, noEligibleRecording };
  enum class SelectionReason {
    selectedIncident, precedingIncident, followingIncidentFill, latestAvailableFallback, precedingLatestFallback
  };

  // Nothing here is worked out from the manifest by itself. A candidate whose evidenceAvailability
  // is not set passes as manifestOnly, whatever its manifest holds.
  struct Candidate {
    std::filesystem::path packageURL;
    PackageManifest manifest;
    EvidenceAvailability evidenceAvailability = EvidenceAvailability::manifestOnly;
    CandidateOrigin origin = CandidateOrigin::recentProjectScan;
    TimestampProvenance timestampProvenance = TimestampProvenance::manifest;
    bool operator==(const Candidate&) const = default;
  };

  struct Selection {
    Candidate candidate;
    SelectionReason reason = SelectionReason::selectedIncident;
    bool operator==(const Selection&) const = default;
  };

  // The counts cover the recent list only, not the incident. Supplied is the sum of considered and
  // ignored, and eligible is at most considered, since duplicates and candidates without an
  // identifier drop out.
  struct Result {
    Strategy strategy = Strategy::noEligibleRecording;
    // In order of choice, not of time: the incident or latest recording comes first, and the
    // writer relies on that position.
    std::vector<Selection> selections;
    std::int64_t suppliedRecentCandidateCount = 0;
    std::int64_t consideredRecentCandidateCount = 0;
    std::int64_t eligibleRecentCandidateCount = 0;
    std::int64_t ignoredRecentCandidateCount = 0;
    bool operator==(const Result&) const = default;
  };

  // Includes the incident or the latest recording, which leaves nine places for others.
  static constexpr std::size_t kMaximumSelections = 10;
  // Seven days of 86,400 seconds.
  static constexpr double kDefaultLookbackSeconds = 604'800;
  static constexpr std::size_t kDefaultMaximumConsidered = 200;

  // `recentCandidates` newest first.
  static Result select(const std::optional<Candidate>& incident, const std::vector<Candidate>& recentCandidates,
                       std::size_t maximumConsideredCandidates = kDefaultMaximumConsidered,
                       double lookbackWindowSeconds = kDefaultLookbackSeconds);
  static EvidenceAvailability evidenceAvailability(const PackageManifest& manifest);
};

template <>
struct EnumText<DiagnosticsRecordingHistorySelector::EvidenceAvailability> {
  using E = DiagnosticsRecordingHistorySelector::EvidenceAvailability;
  // The array size must equal the number of pairs. More pairs do not compile, but fewer would
  // leave an entry pairing the first value with an empty text.
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{
      {{E::manifestWithMatchingAudioHealth, "manifest_with_matching_audio_health"},
       {E::manifestOnly, "manifest_only"},
       {E::manifestWithMismatchedAudioHealth, "manifest_with_mismatched_audio_health"}}};
};
template <>
struct EnumText<DiagnosticsRecordingHistorySelector::CandidateOrigin> {
  using E = DiagnosticsRecordingHistorySelector::CandidateOrigin;
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{
      {{E::selectedPackage, "selected_package"}, {E::recentProjectScan, "recent_project_scan"}, {E::liveInMemory, "live_in_memory"}}};
};
template <>
struct EnumText<DiagnosticsRecordingHistorySelector::TimestampProvenance> {
  using E = DiagnosticsRecordingHistorySelector::TimestampProvenance;
  static constexpr std::array<std::pair<E, std::string_view>, 2> cases{
      {{E::manifest, "manifest"}, {E::exportTimeEstimate, "export_time_estimate"}}};
};
template <>
struct EnumText<DiagnosticsRecordingHistorySelector::Strategy> {
  using E = DiagnosticsRecordingHistorySelector::Strategy;
  // Stored once per bundle, in the history index.
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{{{E::selectedIncident, "selected_incident"},
                                                                         {E::latestAvailableFallback, "latest_available_fallback"},
                                                                         {E::noEligibleRecording, "no_eligible_recording"}}};
};
template <>
struct EnumText<DiagnosticsRecordingHistorySelector::SelectionReason> {
  using E = DiagnosticsRecordingHistorySelector::SelectionReason;
  // Stored with each run, in its summary and again in the index. Some texts are shared with the
  // strategy table above, but the two are separate fields.
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{{E::selectedIncident, "selected_incident"},
                                                                         {E::precedingIncident, "preceding_incident"},
                                                                         {E::followingIncidentFill, "following_incident_fill"},
                                                                         {E::latestAvailableFallback, "latest_available_fallback"},
                                                                         {E::precedingLatestFallback, "preceding_latest_fallback"}}};
};

}  // namespace qf

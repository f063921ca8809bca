/*
 * Picks an ordered list of at most ten recordings from an optional incident and a newest-first
 * list. select() cuts the list to the considered length, merges duplicates, and then goes one of
 * three ways: around the incident's time, the incident followed by the latest others, or the
 * latest alone. Identity is the normalised session identifier throughout, so a recent candidate
 * without one is dropped and an incident without one is treated as no incident. The helpers work
 * on copies and keep no state between calls.
 */
#include "diagnostics/DiagnosticsRecordingHistorySelector.h"

#include <QString>

#include <algorithm>

namespace qf {
namespace {

using Selector = DiagnosticsRecordingHistorySelector;
using Candidate = Selector::Candidate;
using Reason = Selector::SelectionReason;

std::string standardizedPath(const std::filesystem::path& path) { return path.lexically_normal().string(); }

std::optional<std::string> identity(const Candidate& candidate) {
  return normalizedIdentifier(candidate.manifest.recordingSessionID);
}

// Settles the order of recordings with equal creation times. Eligible candidates have distinct
// identifiers, so no two of them tie here.
std::string tieBreakText(const Candidate& candidate) {
  if (auto id = identity(candidate)) return *id;
  return standardizedPath(candidate.packageURL);
}

bool newestFirst(const Candidate& a, const Candidate& b) {
  if (a.manifest.createdAt != b.manifest.createdAt) return a.manifest.createdAt > b.manifest.createdAt;
  return tieBreakText(a) < tieBreakText(b);
}

bool oldestFirst(const Candidate& a, const Candidate& b) {
  if (a.manifest.createdAt != b.manifest.createdAt) return a.manifest.createdAt < b.manifest.createdAt;
  return tieBreakText(a) < tieBreakText(b);
}

// Keeps one candidate per session. The two vectors grow together, so the position found in
// identities is also the position in result, and a better duplicate takes over the slot of the one
// it replaces.
std::vector<Candidate> eligibleCandidates(const std::vector<Candidate>& considered) {
  std::vector<Candidate> result;
  std::vector<std::string> identities;
  for (const auto& candidate : considered) {
    auto id = identity(candidate);
    if (!id) continue;
    auto found = std::ranges::find(identities, *id);
    if (found == identities.end()) {
      identities.push_back(*id);
      result.push_back(candidate);
      continue;
    }
    // Duplicates are compared by evidence, then by later modification, then by smaller path. A
    // package with matching audio health replaces one with a manifest only, even if the latter was
    // modified more recently.
    auto& retained = result[static_cast<std::size_t>(found - identities.begin())];
    // Lower enumeration value is better evidence.
    const bool better =
        candidate.evidenceAvailability != retained.evidenceAvailability
            ? candidate.evidenceAvailability < retained.evidenceAvailability
            : (candidate.manifest.lastModifiedAt != retained.manifest.lastModifiedAt
                   ? candidate.manifest.lastModifiedAt > retained.manifest.lastModifiedAt
                   : standardizedPath(candidate.packageURL) < standardizedPath(retained.packageURL));
    if (better) retained = candidate;
  }
  return result;
}

// Measures the window back from the newest recording, not from the present time. With the default
// week, a recording 6 days older (518,400 s) is kept and one 8 days older (691,200 s) is not.
std::vector<Selector::Selection> selectLatestAvailable(std::vector<Candidate> list, double window) {
  std::vector<Selector::Selection> selections;
  if (list.empty()) return selections;
  std::ranges::sort(list, newestFirst);
  const auto latest = list.front().manifest.createdAt;
  selections.push_back({list.front(), Reason::latestAvailableFallback});
  for (std::size_t i = 1; i < list.size() && selections.size() < Selector::kMaximumSelections; ++i) {
    const double age = std::chrono::duration<double>(latest - list[i].manifest.createdAt).count();
    if (age >= 0 && age <= window) selections.push_back({list[i], Reason::precedingLatestFallback});
  }
  return selections;
}

// Both ends of the window are inclusive, and a recording made at the very time of the incident
// counts as preceding.
std::vector<Selector::Selection> selectAroundIncident(const Candidate& incident, const std::vector<Candidate>& others, double window) {
  std::vector<Selector::Selection> selections{{incident, Reason::selectedIncident}};
  const auto t = incident.manifest.createdAt;
  std::vector<Candidate> preceding;
  std::vector<Candidate> following;
  for (const auto& other : others) {
    const double offset = std::chrono::duration<double>(other.manifest.createdAt - t).count();
    if (offset <= 0 && -offset <= window) preceding.push_back(other);
    else if (offset > 0 && offset <= window) following.push_back(other);
  }
  // The two lists are sorted in opposite directions so that each starts with the recording nearest
  // to the incident.
  std::ranges::sort(preceding, newestFirst);
  std::ranges::sort(following, oldestFirst);
  // Earlier recordings have first claim on the nine places beside the incident; later ones get
  // what is left. With 6 earlier and 5 later, the result is 1 + 6 + 3.
  for (std::size_t i = 0; i < preceding.size() && i < Selector::kMaximumSelections - 1; ++i)
    selections.push_back({preceding[i], Reason::precedingIncident});
  for (std::size_t i = 0; i < following.size() && selections.size() < Selector::kMaximumSelections; ++i)
    selections.push_back({following[i], Reason::followingIncidentFill});
  return selections;
}

}  // namespace

std::optional<std::string> normalizedIdentifier(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  const QString trimmed = QString::fromStdString(*text).trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  // Canonically equivalent texts compare equal.
  return trimmed.toLower().normalized(QString::NormalizationForm_C).toStdString();
}

// Health data that is no object, or that names no session, counts as mismatched rather than as
// missing. So does health data in a manifest without an identifier of its own, because a match
// needs both sides.
Selector::EvidenceAvailability Selector::evidenceAvailability(const PackageManifest& manifest) {
  if (!manifest.recordingAudioHealth) return EvidenceAvailability::manifestOnly;
  std::optional<std::string> snapshotSession;
  if (const auto& health = *manifest.recordingAudioHealth; health.is_object()) {
    const auto found = health.find("recordingSessionID");
    if (found != health.end() && found->is_string()) snapshotSession = found->get<std::string>();
  }
  const auto mine = normalizedIdentifier(manifest.recordingSessionID);
  const auto theirs = normalizedIdentifier(snapshotSession);
  if (mine && theirs && *mine == *theirs) return EvidenceAvailability::manifestWithMatchingAudioHealth;
  return EvidenceAvailability::manifestWithMismatchedAudioHealth;
}

Selector::Result Selector::select(const std::optional<Candidate>& incident, const std::vector<Candidate>& recentCandidates,
                                  std::size_t maximumConsideredCandidates, double window) {
  Result result;
  result.suppliedRecentCandidateCount = static_cast<std::int64_t>(recentCandidates.size());
  // The cut comes before duplicates are merged, so they use up places: 250 supplied gives 200
  // considered and 50 ignored, and perhaps fewer than 200 eligible.
  const std::size_t considered = std::min(recentCandidates.size(), maximumConsideredCandidates);
  result.consideredRecentCandidateCount = static_cast<std::int64_t>(considered);
  result.ignoredRecentCandidateCount = std::max<std::int64_t>(result.suppliedRecentCandidateCount - result.consideredRecentCandidateCount, 0);
  const auto eligible = eligibleCandidates({recentCandidates.begin(), recentCandidates.begin() + static_cast<std::ptrdiff_t>(considered)});
  result.eligibleRecentCandidateCount = static_cast<std::int64_t>(eligible.size());

  const auto incidentIdentity = incident ? identity(*incident) : std::nullopt;
  if (incidentIdentity) {
    // The incident is often in the recent list as well and must not be selected twice.
    std::vector<Candidate> others;
    for (const auto& candidate : eligible)
      if (identity(candidate) != incidentIdentity) others.push_back(candidate);
    // An estimated time cannot serve as the centre of a window, so the others are chosen around
    // the latest recording among them. That list can hold ten, of which nine fit after the
    // incident.
    if (incident->timestampProvenance == TimestampProvenance::exportTimeEstimate) {
      result.selections.push_back({*incident, Reason::selectedIncident});
      auto latest = selectLatestAvailable(others, window);
      for (std::size_t i = 0; i < latest.size() && i < kMaximumSelections - 1; ++i) result.selections.push_back(latest[i]);
    } else {
      result.selections = selectAroundIncident(*incident, others, window);
    }
    result.strategy = Strategy::selectedIncident;
    return result;
  }
  result.selections = selectLatestAvailable(eligible, window);
  // An incident that could not be used leaves no trace in the strategy; it reads as a plain
  // fallback.
  result.strategy = result.selections.empty() ? Strategy::noEligibleRecording : Strategy::latestAvailableFallback;
  return result;
}

}  // namespace qf

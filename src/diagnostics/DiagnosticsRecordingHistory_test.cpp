/*
 * Checks the way from a list of project packages to the recording folders of a bundle, first by
 * stage and then as a whole. The selector cases use candidates built in memory, and the scanner
 * case uses empty folders with planted dates. The last test writes real packages, passes the
 * collector's result to the writer and reads back the folders and the index. Sessions come from
 * small numbers, so the expected order can be read from the time offsets.
 */
#include "diagnostics/DiagnosticsRecordingHistoryCollector.h"
#include "diagnostics/DiagnosticsRecordingHistorySelector.h"
#include "diagnostics/DiagnosticsRecordingHistoryWriter.h"
#include "diagnostics/DiagnosticsRecordingPackageScanner.h"

#include "model/RecordingAudioHealthSnapshot.h"
#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cstdio>

namespace qf {
namespace {

using test::TempDir;
using Selector = DiagnosticsRecordingHistorySelector;
using Reason = Selector::SelectionReason;

const Date kIncidentTime = *parseIsoDate("2026-12-17T12:00:00Z");

// Pads every int to twelve places, so 7 ends in 000000000007; the text is 36 characters long and
// fits the buffer with its terminator.
std::string session(int n) {
  char text[40];
  std::snprintf(text, sizeof text, "00000000-0000-4000-8000-%012d", n);
  return text;
}

// Positive offsets lie after the incident, negative ones before it. Without an id the candidate
// gets session(n); an id that is passed, even a blank one, is kept as it is, which lets a test
// build duplicates and an unusable incident.
Selector::Candidate candidate(int n, std::chrono::seconds offset, std::optional<std::string> id = std::nullopt) {
  Selector::Candidate c;
  c.packageURL = "/r/" + std::to_string(n) + ".quillframe";
  c.manifest.projectId = "p" + std::to_string(n);
  c.manifest.recordingSessionID = id ? id : std::optional<std::string>(session(n));
  c.manifest.createdAt = kIncidentTime + offset;
  c.manifest.lastModifiedAt = c.manifest.createdAt;
  return c;
}

std::vector<std::string> sessions(const Selector::Result& result) {
  std::vector<std::string> ids;
  for (const auto& s : result.selections) ids.push_back(*s.candidate.manifest.recordingSessionID);
  return ids;
}

TEST(DiagnosticsRecordingHistorySelector, ChoosesTheIncidentAndItsNearestNeighbours) {
  using namespace std::chrono;
  // Twelve in the week before, three after: the incident and the nine nearest earlier ones.
  std::vector<Selector::Candidate> recent;
  for (int i = 1; i <= 3; ++i) recent.push_back(candidate(100 + i, hours(i)));
  for (int i = 1; i <= 12; ++i) recent.push_back(candidate(i, -hours(i)));
  auto result = Selector::select(candidate(0, seconds(0)), recent);
  EXPECT_EQ(result.strategy, Selector::Strategy::selectedIncident);
  ASSERT_EQ(result.selections.size(), 10u);
  EXPECT_EQ(result.selections[0].reason, Reason::selectedIncident);
  // Offsets are whole hours, so session(i) is the i-th nearest earlier recording and lands at
  // index i; 10 to 12 fall to the limit of ten entries.
  EXPECT_EQ(sessions(result)[1], session(1));
  EXPECT_EQ(sessions(result)[9], session(9));

  // Two before and twenty after: both earlier ones, then the seven nearest later ones.
  recent.clear();
  for (int i = 1; i <= 2; ++i) recent.push_back(candidate(i, -hours(i)));
  for (int i = 1; i <= 20; ++i) recent.push_back(candidate(100 + i, hours(i)));
  result = Selector::select(candidate(0, seconds(0)), recent);
  ASSERT_EQ(result.selections.size(), 10u);
  EXPECT_EQ(result.selections[3].reason, Reason::followingIncidentFill);
  EXPECT_EQ(sessions(result)[3], session(101));

  // Exactly a week before is inside the window; a second more is not.
  recent = {candidate(1, -seconds(604'800)), candidate(2, -seconds(604'801))};
  // 604,800 seconds are 7 × 86,400. The count of 2 is the incident plus the candidate on the
  // boundary.
  EXPECT_EQ(Selector::select(candidate(0, seconds(0)), recent).selections.size(), 2u);

  // Two packages of one recording (letter case and blanks aside) count once; the incident's own
  // recording is counted as eligible but never listed twice.
  recent = {candidate(1, -hours(1)), candidate(2, -hours(2), " " + session(1) + " "), candidate(0, -hours(3))};
  result = Selector::select(candidate(0, seconds(0)), recent);
  // Three candidates make two recordings: session(1), given twice, and session(0), the incident's
  // own. The two selections below are the incident and session(1).
  EXPECT_EQ(result.eligibleRecentCandidateCount, 2);
  EXPECT_EQ(result.selections.size(), 2u);

  // No usable incident: the latest and the week before it.
  recent = {candidate(1, -hours(1)), candidate(2, -hours(2)), candidate(3, -hours(24 * 9))};
  // An incident whose identifier is only blanks counts as none. The week is then measured from the
  // latest candidate, at -1 hour: the one at -2 hours is inside, the one at -216 hours lies 215
  // hours before it, past the 168 of a week.
  result = Selector::select(candidate(0, seconds(0), "  "), recent);
  EXPECT_EQ(result.strategy, Selector::Strategy::latestAvailableFallback);
  EXPECT_EQ(sessions(result), (std::vector<std::string>{session(1), session(2)}));
  EXPECT_EQ(Selector::select(std::nullopt, {}).strategy, Selector::Strategy::noEligibleRecording);

  // Only the first candidates up to the maximum are looked at.
  std::vector<Selector::Candidate> many;
  for (int i = 0; i < 250; ++i) many.push_back(candidate(1000 + i, -minutes(i + 1)));
  result = Selector::select(std::nullopt, many);
  EXPECT_EQ(result.consideredRecentCandidateCount, 200);
  EXPECT_EQ(result.ignoredRecentCandidateCount, 50);
}

TEST(DiagnosticsRecordingPackageScanner, KeepsTheNewestPackagesEachOnce) {
  TempDir temp;
  const auto base = std::filesystem::file_time_type::clock::now();
  const auto make = [&](const char* name, int hour) {
    std::filesystem::create_directories(temp / name);
    std::filesystem::last_write_time(temp / name, base - std::chrono::hours(24) + std::chrono::hours(hour));
    return temp / name;
  };
  const auto ten = make("ten.quillframe", 10);
  const auto noon = make("noon.QuillFrame", 12);
  const auto eleven = make("eleven.quillframe", 11);
  const auto text = make("notes.txt", 13);
  // The text file is the newest but has the wrong extension. The last location normalises to the
  // path of ten, so three packages are counted, and with room for two the oldest, ten, drops out.
  // The folder x need not exist for this.
  auto result = DiagnosticsRecordingPackageScanner::scan({ten, text, noon, eleven, temp / "x" / ".." / "ten.quillframe"}, 2);
  EXPECT_EQ(result.discoveredCount, 3);
  EXPECT_EQ(result.packages, (std::vector<std::filesystem::path>{noon, eleven}));
  // A vanished package sorts last; a limit of 0 keeps nothing but still counts.
  result = DiagnosticsRecordingPackageScanner::scan({temp / "gone.quillframe", ten}, 5);
  EXPECT_EQ(result.packages.back(), temp / "gone.quillframe");
  result = DiagnosticsRecordingPackageScanner::scan({ten, noon}, 0);
  EXPECT_TRUE(result.packages.empty());
  EXPECT_EQ(result.discoveredCount, 2);
}

// Returns void because ASSERT_TRUE leaves the function with a plain return. A failure ends this
// helper only; the calling test runs on with the failure recorded.
void writePackage(const std::filesystem::path& package, const PackageManifest& manifest) {
  std::filesystem::create_directories(package);
  ASSERT_TRUE(writeFileAtomically(package / "manifest.json", Json(manifest).dump()).has_value());
}

TEST(DiagnosticsRecordingHistory, AFailedRecordingComesWithTheNineNearestEarlierOnesOfTheWeek) {
  using namespace std::chrono;
  TempDir temp;
  const auto root = temp / "QuillframeRecordings";
  PackageManifest incident;
  incident.projectId = "incident";
  incident.displayName = "Failed";
  incident.recordingSessionID = session(0);
  incident.createdAt = incident.lastModifiedAt = kIncidentTime;
  RecordingAudioHealthSnapshot foreign;
  foreign.recordingSessionID = session(77);  // audio health of another recording
  incident.recordingAudioHealth = foreign.toJson();
  writePackage(root / "incident.quillframe", incident);
  // Each earlier package starts as a copy of the incident, so it has to drop the foreign audio
  // health it inherits. Day 10 lies 150 hours back, inside the 168 hours of the week; day 11 lies
  // 180 hours back, outside it.
  for (int day = 1; day <= 11; ++day) {
    PackageManifest earlier = incident;
    earlier.projectId = "p" + std::to_string(day);
    earlier.recordingSessionID = session(day);
    earlier.recordingAudioHealth.reset();
    // Ten within the week, the eleventh on the eighth day.
    earlier.createdAt = earlier.lastModifiedAt = kIncidentTime - (day <= 10 ? hours(15 * day) : hours(24 * 7 + 12));
    writePackage(root / ("r" + std::to_string(day) + ".quillframe"), earlier);
  }

  // The incident lies in the root and is also named on its own, yet it counts once: 1 + 11 = 12.
  const auto collection = DiagnosticsRecordingHistoryCollector::collect({root, {}, root / "incident.quillframe"});
  EXPECT_EQ(collection.discoveredPackageCount, 12);
  const auto bundle = temp / "bundle";
  const auto written = DiagnosticsRecordingHistoryWriter::write(collection, bundle);
  ASSERT_TRUE(written.has_value()) << written.error();

  ASSERT_EQ(written->runs.size(), 10u);
  EXPECT_EQ(written->runs[0].relationship, DiagnosticsBundleManifest::RecordingRun::Relationship::selected);
  EXPECT_TRUE(std::filesystem::exists(bundle / "recordings" / "00-selected" / "summary.json"));
  // The stored audio health names session 77 and the package session 0, so no file is written and
  // the run does not claim one.
  EXPECT_FALSE(std::filesystem::exists(bundle / "recordings" / "00-selected" / "audio-health.json"));
  EXPECT_FALSE(written->runs[0].hasStructuredAudioHealth);
  // Folder number, run index and day agree because a higher day lies further back. Days 1 to 9 use
  // up the nine places, so day 10 is left out although it is within the week.
  for (int i = 1; i <= 9; ++i) {
    char name[32];
    std::snprintf(name, sizeof name, "%02d-previous", i);
    EXPECT_TRUE(std::filesystem::exists(bundle / "recordings" / name)) << name;
    EXPECT_EQ(written->runs[static_cast<std::size_t>(i)].recordingSessionID, session(i));
  }
  for (const auto& run : written->runs) EXPECT_NE(run.recordingSessionID, session(11));
  const auto index = parseJson(readFile(bundle / "recordings" / "index.json").value()).value();
  EXPECT_EQ(index["strategy"], "selected_incident");
  EXPECT_EQ(index["runs"].size(), 10u);
  EXPECT_EQ(written->component.errorCategory, DiagnosticsComponent::ErrorCategory::sourceUnavailable);
}

}  // namespace
}  // namespace qf

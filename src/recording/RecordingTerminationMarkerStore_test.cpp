/*
 * Exercises, against real files in a temporary folder, the store that keeps one marker for the
 * active recording, a folder of stop receipts and an incident receipt. The main path arms a
 * marker, binds it to a generation, appends substages, writes a receipt and only then clears the
 * marker. Other tests cover refusals: an existing or damaged marker, a mismatched identity, an
 * oversized record, and failing reads or writes. Most of them check both the returned result and
 * the bytes left on disk, because a refused change must leave the old file untouched.
 */
#include "recording/RecordingTerminationMarkerStore.h"

#include "platform/system/Files.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Result = RecordingTerminationMarkerStore::MutationResult;
using Consume = RecordingTerminationMarkerStore::ConsumeResult;

// Both constants spell the same UUID, differing only in letter case, so a test can show that
// session identity is compared without regard to case.
constexpr const char* kSession = "5f0c2a9e-0d1b-4c3a-9e8f-7a6b5c4d3e2f";
constexpr const char* kSessionUpper = "5F0C2A9E-0D1B-4C3A-9E8F-7A6B5C4D3E2F";

// Leaves the operation generation unset, so a test can bind one or address the marker with
// std::nullopt. The default start time is evaluated at each call, not once for the program.
RecordingTerminationMarker armedMarker(TerminationDate startedAt = terminationDateNow()) {
  RecordingTerminationMarker marker;
  marker.recordingSessionID = kSession;
  marker.recordingMode = UnexpectedStreamStopMode::window;
  marker.implementationID = RecordingTerminationImplementationID::stopTailAsyncV1;
  marker.startedAt = startedAt;
  marker.operatingSystem = RecordingTerminationOSContext::current();
  return marker;
}

// The stage is fixed because these tests turn on outcome, identity and size, not on which stage is
// recorded.
RecordingTerminationSubstageRecord step(RecordingTerminationSubstageOutcome outcome, std::uint64_t elapsed) {
  RecordingTerminationSubstageRecord record;
  record.stage = RecordingTerminationSubstage::captureStopReturned;
  record.outcome = outcome;
  record.recordedAt = terminationDateNow();
  record.elapsedMilliseconds = elapsed;
  return record;
}

// A file that can't be read yields a marker text, so a comparison fails with a visible value
// instead of dereferencing an empty result.
std::string fileText(const fs::path& path) { return readFile(path).value_or("<missing>"); }

// std::ofstream doesn't create folders, hence the first step. The stream is a temporary, so it is
// closed and flushed at the end of its statement and the store can read the file at once.
void writeText(const fs::path& path, std::string_view text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

class MarkerStoreTest : public ::testing::Test {
protected:
  // Must be declared before the store, whose initializer takes its path; members are built in
  // declaration order.
  test::TempDir dir;
  RecordingTerminationMarkerStore store{dir.path() / "Diagnostics"};
};

TEST_F(MarkerStoreTest, StopRoadFromArmingToClearing) {
  EXPECT_FALSE(fs::exists(dir.path() / "Diagnostics"));  // nothing made before the first write
  ASSERT_EQ(store.writeNewMarker(armedMarker()), Result::written);
  EXPECT_EQ(store.markerURL, dir.path() / "Diagnostics" / "active-recording.json");

  // The marker has no generation yet, so the first bind succeeds and fixes it at 4. The upper-case
  // session matches the lower-case one in the file.
  EXPECT_EQ(store.bindOperationGeneration(std::string(kSessionUpper), 4), Result::written);
  auto bound = fileText(store.markerURL);
  EXPECT_EQ(store.bindOperationGeneration(std::string(kSession), 4), Result::written);  // already there
  EXPECT_EQ(fileText(store.markerURL), bound);                                          // and not rewritten
  // Once bound to 4, the marker can't be moved to another generation, even by the same session.
  EXPECT_EQ(store.bindOperationGeneration(std::string(kSession), 5), Result::staleIdentity);

  EXPECT_EQ(store.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::entered, 3), std::string(kSession), 4),
            Result::written);
  EXPECT_EQ(store.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::entered, 3), std::string(kSession), 5),
            Result::staleIdentity);
  // Leaving out the generation is no wildcard: a marker bound to 4 rejects std::nullopt just as it
  // rejects 5.
  EXPECT_EQ(store.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::entered, 3), std::string(kSession),
                                     std::nullopt),
            Result::staleIdentity);
  EXPECT_EQ(store.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::entered, 3), std::string("not-a-uuid"), 4),
            Result::staleIdentity);
  EXPECT_TRUE(store.writePhase(RecordingTerminationPhase::finalizingManualStop, std::string(kSession), 4));

  // Without a receipt the marker stays, in its old phase.
  EXPECT_FALSE(store.clearCompletedMarker(std::string(kSession), 4));
  EXPECT_EQ(store.activeMarker(std::string(kSession), 4)->phase, RecordingTerminationPhase::finalizingManualStop);

  auto finishedAt = terminationDateNow();
  ASSERT_EQ(store.writeStopReceipt(RecordingTerminationTerminalOutcome::completed, std::string(kSession), 4, finishedAt),
            Result::written);
  auto receipts = store.stopReceipts();
  ASSERT_EQ(receipts.size(), 1u);
  // Whole-marker equality also means that the fractional dates and the substage list survive being
  // written and read back.
  EXPECT_EQ(receipts[0].marker, *store.activeMarker(std::string(kSession), 4));
  EXPECT_EQ(receipts[0].finishedAt, finishedAt);
  // The name joins a sequence padded to 20 digits, the session and the generation, here 1 and 4.
  // The padding makes name order equal to numeric order, and 20 digits hold any 64-bit value.
  EXPECT_EQ(store.stopReceiptURLs()[0].filename(), std::string("00000000000000000001-") + kSession + "-4.json");

  EXPECT_TRUE(store.clearCompletedMarker(std::string(kSession), 4));
  EXPECT_FALSE(fs::exists(store.markerURL));
  // After clearing, a late substage is reported as having no marker, which callers can tell apart
  // from a marker that belongs to someone else.
  EXPECT_EQ(store.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::entered, 3), std::string(kSession), 4),
            Result::noActiveMarker);
}

TEST_F(MarkerStoreTest, NewMarkerNeverReplacesAnExistingFile) {
  auto other = armedMarker();
  other.recordingSessionID = "00000000-0000-4000-8000-000000000001";
  ASSERT_EQ(store.writeNewMarker(other), Result::written);
  auto before = fileText(store.markerURL);
  // The intact file of another session gives staleIdentity, while the truncated one below gives
  // readFailed. Neither is overwritten.
  EXPECT_EQ(store.writeNewMarker(armedMarker()), Result::staleIdentity);
  EXPECT_EQ(fileText(store.markerURL), before);

  writeText(store.markerURL, "{\"schemaVersion\": 1, \"recordingSess");  // cut off mid-write by an older build
  EXPECT_EQ(store.writeNewMarker(armedMarker()), Result::readFailed);
  EXPECT_EQ(store.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::entered, 1), std::string(kSession),
                                     std::nullopt),
            Result::readFailed);
  EXPECT_EQ(fileText(store.markerURL), "{\"schemaVersion\": 1, \"recordingSess");  // never deleted by a mutation
}

TEST_F(MarkerStoreTest, SizeLimitIsInclusiveAndARefusedWriteLeavesTheFile) {
  auto marker = armedMarker();
  marker.appVersion.clear();
  auto baseSize = toCompactJson(encodeTerminationRecord(marker))->size();
  // Each 'v' needs no JSON escaping and so adds exactly one byte. Padding an empty version by the
  // limit minus the base size therefore lands on the limit itself, 32,768 bytes.
  marker.appVersion.assign(RecordingTerminationMarkerStore::kMaximumEncodedBytes - baseSize, 'v');
  ASSERT_EQ(toCompactJson(encodeTerminationRecord(marker))->size(), 32'768u);
  EXPECT_EQ(store.writeNewMarker(marker), Result::written);

  auto onDisk = fileText(store.markerURL);
  // One byte more through a substage append: refused, and the file stays as it was.
  auto record = step(RecordingTerminationSubstageOutcome::entered, 1);
  EXPECT_EQ(store.mutateActiveMarker(record, std::string(kSession), std::nullopt), Result::exceedsSizeLimit);
  EXPECT_EQ(fileText(store.markerURL), onDisk);

  // The accepted file has to go first, or the next write would meet an existing marker instead of
  // testing the size alone.
  fs::remove(store.markerURL);
  marker.appVersion.push_back('v');
  EXPECT_EQ(store.writeNewMarker(marker), Result::exceedsSizeLimit);
  EXPECT_FALSE(fs::exists(store.markerURL));
}

TEST_F(MarkerStoreTest, ReceiptSequenceAndNames) {
  auto marker = armedMarker();
  // The receipts folder doesn't exist yet; numbering then starts at 1.
  EXPECT_EQ(store.nextReceiptSequence(), 1u);
  // A marker with no generation gets "legacy" in the place where the number would stand.
  EXPECT_EQ(RecordingTerminationMarkerStore::stopReceiptFileName(7, marker),
            std::string("00000000000000000007-") + kSession + "-legacy.json");

  ASSERT_EQ(store.writeNewMarker(marker), Result::written);
  ASSERT_EQ(store.writeStopReceipt(RecordingTerminationTerminalOutcome::failed, std::string(kSession), std::nullopt,
                                   terminationDateNow()),
            Result::written);
  EXPECT_EQ(store.nextReceiptSequence(), 2u);
  // Letters sort after digits, so this name counts as the newest although it carries no sequence.
  writeText(store.stopReceiptsFolder() / "zzz-not-a-number.json", "{}");
  EXPECT_EQ(store.nextReceiptSequence(), 1u);  // the newest name does not start with a number
  fs::remove(store.stopReceiptsFolder() / "zzz-not-a-number.json");
  writeText(store.stopReceiptsFolder() / "18446744073709551615-x-1.json", "{}");
  // 18446744073709551615 is 2^64 - 1. Adding one would wrap to 0 and make the next receipt sort as
  // the oldest.
  EXPECT_EQ(store.nextReceiptSequence(), 18446744073709551615ull);  // the largest value stays itself
  EXPECT_EQ(store.stopReceipts().size(), 1u);  // unreadable files are skipped
}

TEST_F(MarkerStoreTest, PruningKeepsTenReceiptsWithinTheByteBudget) {
  auto folder = store.stopReceiptsFolder();
  // Ten files numbered 1 to 10 fill the folder to its limit, so the receipt written next gets
  // number 11 and pushes out number 1.
  for (int i = 1; i <= 10; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "%020d-a-1.json", i);
    writeText(folder / name, "{}");
  }
  ASSERT_EQ(store.writeNewMarker(armedMarker()), Result::written);
  ASSERT_EQ(store.writeStopReceipt(RecordingTerminationTerminalOutcome::completed, std::string(kSession), std::nullopt,
                                   terminationDateNow()),
            Result::written);
  auto urls = store.stopReceiptURLs();
  ASSERT_EQ(urls.size(), 10u);
  // URLs are listed newest first, so the front entry is the receipt just written.
  EXPECT_EQ(urls.front().filename().string().substr(0, 20), "00000000000000000011");
  EXPECT_FALSE(fs::exists(folder / "00000000000000000001-a-1.json"));  // the oldest went

  for (const auto& url : urls) fs::remove(url);
  // Pruning goes from newest to oldest and sums sizes. File 3 brings the total to 200,000 bytes;
  // file 2 would make it 400,000 and is dropped; file 1 makes it 300,000 and fits. The contents
  // are blanks, so size alone decides here.
  writeText(folder / "00000000000000000003-a-1.json", std::string(200'000, ' '));
  writeText(folder / "00000000000000000002-a-1.json", std::string(200'000, ' '));
  writeText(folder / "00000000000000000001-a-1.json", std::string(100'000, ' '));
  EXPECT_TRUE(store.pruneStopReceipts());
  EXPECT_TRUE(fs::exists(folder / "00000000000000000003-a-1.json"));
  EXPECT_FALSE(fs::exists(folder / "00000000000000000002-a-1.json"));
  EXPECT_TRUE(fs::exists(folder / "00000000000000000001-a-1.json"));  // a later, smaller file is still kept
}

// Table of what may be found at start-up. Only a valid marker stays on disk; damaged, unsupported,
// completed and out-of-range ones are removed as they are judged. Eight days exceeds the one-week
// limit, and a start time one hour ahead is stale too, since its age would be negative.
TEST_F(MarkerStoreTest, ConsumeJudgesTheMarkerOfThePreviousRun) {
  constexpr double kWeek = 7 * 24 * 3600.0;
  auto now = terminationDateNow();
  struct Case {
    const char* name;
    std::optional<std::string> fileText;  // raw file, else the marker below
    std::optional<RecordingTerminationMarker> marker;
    Consume::Case result;
    bool fileKept;
  };
  auto completed = armedMarker(now - 60);
  completed.phase = RecordingTerminationPhase::completed;
  auto versionTwo = armedMarker(now - 60);
  versionTwo.schemaVersion = 2;
  std::vector<Case> cases{
      {"no file", std::nullopt, std::nullopt, Consume::Case::none, false},
      {"damaged", "{\"schemaVersion\":1,\"phase\":", std::nullopt, Consume::Case::corrupt, false},
      {"version 2", std::nullopt, versionTwo, Consume::Case::corrupt, false},
      {"completed", std::nullopt, completed, Consume::Case::none, false},
      {"eight days old", std::nullopt, armedMarker(now - 8 * 24 * 3600.0), Consume::Case::stale, false},
      {"in the future", std::nullopt, armedMarker(now + 3600), Consume::Case::stale, false},
      {"valid", std::nullopt, armedMarker(now - 60), Consume::Case::valid, true},
  };
  for (const auto& c : cases) {
    // Clears what the previous case left behind, so that "no file" and the others start from an
    // empty place.
    fs::remove(store.markerURL);
    if (c.fileText) writeText(store.markerURL, *c.fileText);
    if (c.marker) writeText(store.markerURL, *toCompactJson(encodeTerminationRecord(*c.marker)));
    auto result = store.consume(now, kWeek);
    EXPECT_EQ(result.kind, c.result) << c.name;
    EXPECT_EQ(fs::exists(store.markerURL), c.fileKept) << c.name;
    if (c.result == Consume::Case::valid) {
      // Compares optionals, so it also requires that the result does carry a marker.
      EXPECT_EQ(result.marker, c.marker);
      EXPECT_EQ(store.consume(now, kWeek), result);  // the caller settles it; until then it stays valid
    }
  }
}

TEST_F(MarkerStoreTest, UnreadableMarkerIsKeptByConsume) {
  ASSERT_EQ(store.writeNewMarker(armedMarker()), Result::written);
  // The copy uses the same paths as the original, so replacing its reader affects only how the
  // shared file is read.
  auto failing = store;  // the file is there but reading it fails (an I/O error)
  failing.dataReader = [](const fs::path&) -> std::expected<std::string, std::string> {
    return std::unexpected("input/output error");
  };
  EXPECT_EQ(failing.consume(terminationDateNow(), 3600).kind, Consume::Case::readFailed);
  // An unreadable file counts as present: the new marker is refused rather than written over data
  // that may still be good.
  EXPECT_EQ(failing.writeNewMarker(armedMarker()), Result::readFailed);
  EXPECT_TRUE(fs::exists(store.markerURL));
}

TEST_F(MarkerStoreTest, IncidentReceiptIsPrettySortedJsonOrNothing) {
  // The top level must be an object, so an array is refused; the next value is refused because
  // JSON has no way to write infinity. Neither attempt leaves a file.
  EXPECT_FALSE(store.writeIncidentReceipt(Json::array({1, 2})));
  EXPECT_FALSE(store.writeIncidentReceipt(Json{{"level", std::numeric_limits<double>::infinity()}}));
  EXPECT_FALSE(fs::exists(store.incidentReceiptURL));
  ASSERT_TRUE(store.writeIncidentReceipt(Json{{"stream_error_code", -3821}, {"a", "first"}}));
  auto text = fileText(store.incidentReceiptURL);
  // The keys were given in the opposite order, so this shows that they are sorted on output.
  EXPECT_LT(text.find("\"a\""), text.find("\"stream_error_code\""));
  EXPECT_NE(text.find('\n'), std::string::npos);
  ASSERT_TRUE(store.writeIncidentReceipt(Json{{"b", 2}}));  // replaces the earlier one
  EXPECT_EQ(parseJson(fileText(store.incidentReceiptURL)), Json({{"b", 2}}));
}

TEST_F(MarkerStoreTest, FailedWriteReportsWriteFailedAndKeepsTheOldFile) {
  ASSERT_EQ(store.writeNewMarker(armedMarker()), Result::written);
  auto before = fileText(store.markerURL);
  // Only the writer of the copy fails; reading and the identity check still work, so the mutation
  // gets as far as the write.
  auto failing = store;
  failing.dataWriter = [](std::string_view, const fs::path&) -> std::expected<void, std::string> {
    return std::unexpected("disk full");
  };
  EXPECT_EQ(failing.mutateActiveMarker(step(RecordingTerminationSubstageOutcome::failed, 1), std::string(kSession),
                                       std::nullopt),
            Result::writeFailed);
  EXPECT_EQ(fileText(store.markerURL), before);
  EXPECT_EQ(toString(Result::retentionFailed), "retention_failed");
}

}  // namespace
}  // namespace qf

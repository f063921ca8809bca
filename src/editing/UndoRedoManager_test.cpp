/*
 * Runs the edit history against a real package in a temporary directory: a manager records edits,
 * the bytes on disk are compared, and a second manager on the same path shows what survives a
 * restart. The fixture holds what managers of one test share, namely the package, the base
 * document and the events they report. Its `open` loads the history and leaves the resulting
 * document in `loaded`; the saved document passed in decides whether the cursor stays, moves or
 * the history is rebased. The replay tests at the end work without the fixture and check how
 * single operations change a document.
 */
#include "editing/UndoRedoManager.h"

#include "project/ProjectPersistenceTelemetry.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// A failed read becomes "<missing>", so an absent file shows up as a failed comparison instead of
// an exception.
std::string readText(const std::filesystem::path& path) { return readFile(path).value_or("<missing>"); }
// ASSERT needs a function returning void, and it leaves this helper alone: after a failed write
// the test is marked failed but its next statement still runs.
void writeText(const std::filesystem::path& path, std::string_view text) { ASSERT_TRUE(writeFileAtomically(path, text)); }

// One enabled segment covers the whole source at speed 1. Its id is random, so two calls give
// unequal documents whose edits miss each other's segment; tests copy the fixture's `base` instead
// of calling this again.
EditorDocument baseDocument(double duration = 10) {
  EditorDocument document;
  document.segments = {VideoSegment{Uuid::random(), 0, duration, true, 1}};
  document.totalSourceDuration = duration;
  return document;
}

// Replay of this operation turns the segment off and keeps it in the document, so tests look at
// `isEnabled`, not at the segment count.
EditOperation deleteOf(const Uuid& id) { return EditOperation(SegmentDeletePayload{id}); }
// Replay lands on `to`. Undo regains the older speed by replaying fewer records, so a chain such
// as 1 to 2, 2 to 3 reads back as 2 after one undo.
EditOperation speedOf(const Uuid& id, float from, float to) { return EditOperation(SegmentSpeedPayload{id, from, to}); }

// Filled by the callbacks that `open` installs. Entries pile up over all managers of one test, so
// a test that checks a later load clears `captured` first.
struct Events {
  std::vector<std::pair<std::string, Json>> captured;
  std::vector<std::string> reportedStages;
};

// Schema version 1 lies below the 5 that a checkpoint needs, which makes the raise visible. The
// project id and display name let tests see that raising it keeps the other fields.
constexpr std::string_view kManifest = R"({"schemaVersion":1,"minimumAppVersion":"0.0","createdAt":"2026-03-01T10:00:00Z",
"lastModifiedAt":"2026-03-01T10:00:00Z","projectId":"P","displayName":"Demo","generator":{"app":"QuillframeRecorder","version":"0.0","build":0}})";

class HistoryFixture : public ::testing::Test {
protected:
  std::filesystem::path package() const { return dir / "Demo.quillframe"; }
  std::filesystem::path historyPath() const { return package() / "history.jsonl"; }

  // The callbacks capture the fixture, so a manager must not outlive it. Each call replaces
  // `loaded`. A test can pass its own history writer, while the archive writer stays the real one
  // that refuses an existing file.
  std::unique_ptr<UndoRedoManager> open(const std::optional<EditorDocument>& saved, UndoRedoManager::WriteFunction writer = UndoRedoManager::atomicWrite()) {
    auto manager = std::make_unique<UndoRedoManager>(
        historyPath(), std::move(writer), UndoRedoManager::exclusiveWrite(),
        [this](std::string_view stage, const HistoryError&, bool) { events.reportedStages.emplace_back(stage); },
        HistoryTelemetry{[this](std::string_view name, const Json& properties) { events.captured.emplace_back(name, properties); }, {}});
    // The base must be set before loading, because loading replays the records from it and
    // compares the outcome with the saved document.
    manager->setBaseDocument(base);
    loaded = manager->loadHistory(saved, base.totalSourceDuration);
    return manager;
  }

  void SetUp() override {
    std::filesystem::create_directories(package());
    // Without a manifest, a save that needs a checkpoint fails at the schema stage before it
    // touches the history.
    writeText(package() / "manifest.json", kManifest);
  }

  test::TempDir dir;
  EditorDocument base = baseDocument();
  std::optional<EditorDocument> loaded;
  Events events;
};

TEST_F(HistoryFixture, RecordsAreAppendedAsCompactLinesAndSurviveReopening) {
  auto manager = open(std::nullopt);
  // With neither a history file nor a saved document there is nothing to restore, so loading
  // returns no document.
  EXPECT_FALSE(loaded);
  const Uuid id = base.segments[0].id;
  ASSERT_TRUE(manager->recordOperation(speedOf(id, 1, 2)));
  ASSERT_TRUE(manager->recordOperation(speedOf(id, 2, 3)));
  ASSERT_TRUE(manager->recordOperation(speedOf(id, 3, 4)));
  const auto threeLines = readText(historyPath());
  ASSERT_EQ(UndoRedoManager::splitHistoryLines(threeLines).size(), 3u);

  // The first manager is still alive but expects the three-line file. Once `reopened` has written
  // a fourth line, a write through `manager` would be refused as a change from outside.
  auto reopened = open(std::nullopt);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(loaded->segments[0].playbackSpeed, 4.0f);
  EXPECT_TRUE(reopened->canUndo());
  ASSERT_TRUE(reopened->recordOperation(speedOf(id, 4, 5)));
  const auto fourLines = readText(historyPath());
  EXPECT_TRUE(fourLines.starts_with(threeLines));  // old lines byte for byte
  EXPECT_EQ(UndoRedoManager::splitHistoryLines(fourLines).size(), 4u);
}

TEST_F(HistoryFixture, UndoWritesACheckpointAndRedoSurvivesARestart) {
  const Uuid id = base.segments[0].id;
  {
    auto manager = open(std::nullopt);
    manager->recordOperation(speedOf(id, 1, 2));
    // Placed between the two speed edits, so that undoing the last one must leave both earlier
    // effects: speed 2 and a disabled segment.
    manager->recordOperation(deleteOf(id));
    manager->recordOperation(speedOf(id, 2, 3));
    auto step = manager->undo();
    ASSERT_TRUE(step.document);
    EXPECT_FALSE(step.persistenceError);
    EXPECT_EQ(step.document->segments[0].playbackSpeed, 2.0f);
    EXPECT_FALSE(step.document->segments[0].isEnabled);
    const auto lines = UndoRedoManager::splitHistoryLines(readText(historyPath()));
    // Undo removes no record: the three records stay, the undone one included, and the checkpoint
    // is the fourth line.
    ASSERT_EQ(lines.size(), 4u);
    // The cursor counts applied records. Here 2 of 3 are applied, and the next redo takes the
    // record at index 2.
    EXPECT_TRUE(lines[3].starts_with(R"({"historyCursorVersion":1,"cursor":2,"operationIDs":[)")) << lines[3];
    // A checkpoint needs schema version 5, raised in the manifest before the history is written.
    EXPECT_EQ(parseJson(readText(package() / "manifest.json"))->at("schemaVersion"), 5);
    EXPECT_EQ(parseJson(readText(package() / "manifest.json"))->at("displayName"), "Demo");
  }
  auto reopened = open(std::nullopt);
  ASSERT_TRUE(loaded);
  // A history without a checkpoint reopens with all its records applied, so a cursor of 2 rather
  // than 3 shows that the checkpoint was read.
  EXPECT_EQ(reopened->cursor(), 2u);
  EXPECT_TRUE(reopened->canRedo());
  auto redone = reopened->redo();
  ASSERT_TRUE(redone.document);
  EXPECT_EQ(redone.document->segments[0].playbackSpeed, 3.0f);
  EXPECT_FALSE(reopened->canRedo());
}

TEST_F(HistoryFixture, ACropSettingsUpdateRaisesTheManifestBeforeItsLineIsWritten) {
  auto manager = open(std::nullopt);
  SourceCropSettings square = SourceCropSettings::defaults();
  square.setAspectLock(CropAspectLock::square);
  auto operation = EditOperation::decode(Json{{"settingsUpdate", {{"_0", {{"sourceCrop", *square.encode()}}}}}});
  ASSERT_TRUE(operation);
  ASSERT_TRUE(manager->recordOperation(*operation));
  const auto manifest = parseJson(readText(package() / "manifest.json"));
  // Nothing was undone, so no checkpoint is involved; the crop settings in the record are enough
  // to require version 5.
  EXPECT_EQ(manifest->at("schemaVersion"), 5);
  EXPECT_EQ(manifest->at("projectId"), "P");
  EXPECT_NE(readText(historyPath()).find(R"("sourceCrop":{)"), std::string::npos);
}

TEST_F(HistoryFixture, RecordingAfterUndoDropsTheRedoTail) {
  const Uuid id = base.segments[0].id;
  auto manager = open(std::nullopt);
  manager->recordOperation(speedOf(id, 1, 2));
  manager->recordOperation(speedOf(id, 2, 3));
  manager->recordOperation(speedOf(id, 3, 4));
  manager->undo();
  manager->undo();
  // Two undos moved the cursor from 3 to 1. Recording there drops the edits 2 to 3 and 3 to 4,
  // leaving the first speed edit and this delete.
  manager->recordOperation(deleteOf(id));
  EXPECT_EQ(manager->operations().size(), 2u);
  EXPECT_EQ(manager->cursor(), 2u);
  EXPECT_FALSE(manager->canRedo());
  EXPECT_EQ(manager->undo().document->segments[0].playbackSpeed, 2.0f);
  // This undo moves the cursor from 1 to 0 and still returns a document, the base itself. An empty
  // result is kept for the case where the cursor cannot move.
  EXPECT_FALSE(manager->undo().document->segments.empty());
  EXPECT_FALSE(manager->undo().document);  // nothing left to undo
}

TEST_F(HistoryFixture, DamagedLinesDisableTheHistoryAndKeepTheFileByteIdentical) {
  const std::string record =
      R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","timestamp":"2026-03-01T10:20:30Z","operation":{"segmentDelete":{"_0":{"segmentId":"BBBBBBBB-0000-4000-8000-000000000002"}}}})";
  // This checkpoint fits a file holding `record` once. The altered checkpoints below each differ
  // from it in one field: the version, a cursor beyond the single record, or the id.
  const std::string checkpoint1 = R"({"historyCursorVersion":1,"cursor":1,"operationIDs":["AAAAAAAA-0000-4000-8000-000000000001"]})";
  // Besides checkpoints, the list covers a JSON line that is neither record nor checkpoint, a
  // record repeated with CR LF endings, and bytes that cannot be UTF-8, since 0xff never occurs in
  // it.
  const std::vector<std::string> files = {
      record + "\n{}\n",
      record + "\n" + checkpoint1 + "\n" + checkpoint1 + "\n",
      record + "\n" + R"({"historyCursorVersion":2,"cursor":1,"operationIDs":["AAAAAAAA-0000-4000-8000-000000000001"]})" + "\n",
      record + "\n" + R"({"historyCursorVersion":1,"cursor":2,"operationIDs":["AAAAAAAA-0000-4000-8000-000000000001"]})" + "\n",
      // As many ids as records, but not theirs: the checkpoint belongs to another history.
      record + "\n" + R"({"historyCursorVersion":1,"cursor":1,"operationIDs":["CCCCCCCC-0000-4000-8000-000000000003"]})" + "\n",
      record + "\r\n" + record + "\r\n",
      std::string("\xff\xfe bytes\n"),
  };
  for (const auto& content : files) {
    writeText(historyPath(), content);
    auto manager = open(std::nullopt);
    EXPECT_TRUE(manager->hasIncompatibleHistory()) << content;
    EXPECT_FALSE(manager->canUndo());
    auto recorded = manager->recordOperation(deleteOf(base.segments[0].id));
    ASSERT_FALSE(recorded);
    EXPECT_EQ(recorded.error().description(),
              "This project contains edit history written by an unsupported or damaged format. Quillframe left it unchanged.");
    // An explicit save is refused just like a recorded edit, so neither path can replace lines the
    // manager did not understand.
    auto saved = manager->saveCheckpoint(historyPath());
    ASSERT_FALSE(saved);
    EXPECT_EQ(saved.error().description(),
              "This project contains edit history written by an unsupported or damaged format. Quillframe left it unchanged.");
    EXPECT_EQ(readText(historyPath()), content);
  }
}

TEST_F(HistoryFixture, KeptLinesStayInPlaceAndANewRecordStartsOnItsOwnLine) {
  const std::string record =
      R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","timestamp":"2026-03-01T10:20:30Z","operation":{"segmentRestore":{"_0":{"segmentId":"BBBBBBBB-0000-4000-8000-000000000002"}}}})";
  writeText(historyPath(), "\n   \n" + record);  // blank lines and no final line feed
  auto manager = open(std::nullopt);
  EXPECT_FALSE(manager->hasIncompatibleHistory());
  // Blank lines are kept as text but do not count as records, and they do not make the history
  // incompatible.
  EXPECT_EQ(manager->operations().size(), 1u);
  // The old file ends without a line feed. Appending directly would put two JSON objects on one
  // line, which would no longer read as two records.
  ASSERT_TRUE(manager->recordOperation(deleteOf(base.segments[0].id)));
  const auto lines = UndoRedoManager::splitHistoryLines(readText(historyPath()));
  ASSERT_EQ(lines.size(), 4u);
  EXPECT_EQ(lines[0], "\n");
  EXPECT_EQ(lines[1], "   \n");
  EXPECT_EQ(lines[2], record + "\n");  // the old bytes, then a line feed of their own
  EXPECT_TRUE(lines[3].find("segmentDelete") != std::string::npos);

  // A single record ended by CR LF reads normally.
  writeText(historyPath(), record + "\r\n");
  EXPECT_FALSE(open(std::nullopt)->hasIncompatibleHistory());
}

TEST_F(HistoryFixture, AFileChangedUnderTheManagerIsNeverOverwritten) {
  auto manager = open(std::nullopt);
  ASSERT_TRUE(manager->recordOperation(deleteOf(base.segments[0].id)));
  writeText(historyPath(), "edited by hand\n");
  // The bytes on disk no longer match what the manager last wrote. The refusal also disables the
  // history, so undo is gone although one edit had been recorded successfully.
  auto recorded = manager->recordOperation(deleteOf(base.segments[0].id));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().kind, HistoryError::Case::incompatibleExistingHistory);
  EXPECT_FALSE(manager->canUndo());
  EXPECT_FALSE(manager->canRedo());
  EXPECT_EQ(readText(historyPath()), "edited by hand\n");
}

TEST_F(HistoryFixture, AFailedWriteIsReturnedAndLeavesTheFileWhole) {
  bool failWrites = false;
  // The flag is captured by reference, so the test can switch the disk between full and working
  // while the manager keeps the same writer.
  auto manager = open(std::nullopt, [&](std::string_view bytes, const std::filesystem::path& path) -> std::expected<void, FileError> {
    if (failWrites) return std::unexpected(FileError{FileError::Code::noSpace, 28, path, "write"});
    return writeFileAtomically(path, bytes);
  });
  const Uuid id = base.segments[0].id;
  ASSERT_TRUE(manager->recordOperation(speedOf(id, 1, 2)));
  const auto before = readText(historyPath());
  failWrites = true;
  auto recorded = manager->recordOperation(speedOf(id, 2, 3));
  ASSERT_FALSE(recorded);
  EXPECT_EQ(recorded.error().kind, HistoryError::Case::fileError);
  // The persistence telemetry files a full disk under POSIX errors, not "other".
  EXPECT_EQ(ProjectPersistenceTelemetry::categoryForDomain(recorded.error().domain()), ProjectPersistenceTelemetry::FailureDomainCategory::posix);
  EXPECT_EQ(readText(historyPath()), before);
  EXPECT_EQ(manager->operations().size(), 2u);  // kept in memory
  // A step can carry a document and an error together: the cursor went from 2 to 1 in memory while
  // the file still holds one record. A caller has to look at both fields.
  auto undone = manager->undo();
  EXPECT_TRUE(undone.document);
  EXPECT_TRUE(undone.persistenceError);
  // Once the disk takes writes again the whole history lands.
  failWrites = false;
  // A failed write must leave the manager's idea of the bytes on disk unchanged; otherwise this
  // save would be refused as a foreign change.
  ASSERT_TRUE(manager->saveCheckpoint(historyPath()));
  // Two records and a checkpoint, because the earlier undo left the cursor at 1 of 2.
  EXPECT_EQ(UndoRedoManager::splitHistoryLines(readText(historyPath())).size(), 3u);
}

TEST_F(HistoryFixture, CheckpointFailuresAreReportedOncePerDistinctFailure) {
  auto manager = open(std::nullopt);
  manager->recordOperation(deleteOf(base.segments[0].id));
  const auto elsewhere = dir / "Gone.quillframe" / "history.jsonl";  // no manifest there
  // Puts the cursor at 0 of 1, so each later save needs a checkpoint and with it a manifest to
  // raise.
  manager->undo();
  EXPECT_FALSE(manager->saveCheckpoint(elsewhere));
  EXPECT_FALSE(manager->saveCheckpoint(elsewhere));
  // Both saves failed, but the second failure equals the first and is not reported again.
  ASSERT_EQ(events.reportedStages, std::vector<std::string>{"schema"});
  ASSERT_EQ(events.captured.size(), 1u);
  EXPECT_EQ(events.captured[0].first, "history_checkpoint_save_failed");
  EXPECT_EQ(events.captured[0].second.at("checkpoint_required"), true);
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
  // A successful save forgets the last reported failure, so the same failure afterwards counts as
  // new and brings the total to two.
  ASSERT_TRUE(manager->saveCheckpoint(historyPath()));
  EXPECT_FALSE(manager->saveCheckpoint(elsewhere));
  EXPECT_EQ(events.reportedStages.size(), 2u);
}

TEST_F(HistoryFixture, ASavedDocumentPicksTheCursorOrRebasesWithAnArchive) {
  const Uuid id = base.segments[0].id;
  {
    auto manager = open(std::nullopt);
    manager->recordOperation(speedOf(id, 1, 2));
    manager->recordOperation(speedOf(id, 2, 3));
  }
  // Saved at the first edit: the cursor moves there and the redo tail remains.
  auto atFirst = base;
  atFirst.segments[0].playbackSpeed = 2;
  auto manager = open(atFirst);
  EXPECT_EQ(manager->cursor(), 1u);
  ASSERT_EQ(events.captured.size(), 1u);
  // The redo tail is true because the cursor stands at 1 while two records are kept.
  EXPECT_EQ(events.captured[0].second, (Json{{"outcome", "cursor_reconciled"}, {"operation_count_bucket", "under_10"}, {"has_redo_tail", true}}));
  manager.reset();

  // A document no position gives: rebased, and the next write archives the old file first.
  const auto oldBytes = readText(historyPath());
  auto foreign = base;
  foreign.segments[0].playbackSpeed = 7;
  events.captured.clear();
  manager = open(foreign);
  EXPECT_EQ(manager->cursor(), 0u);
  EXPECT_EQ(*loaded, foreign);
  EXPECT_EQ(events.captured.at(0).second.at("outcome"), "rebased");
  ASSERT_TRUE(manager->recordOperation(deleteOf(id)));
  ASSERT_EQ(manager->recoveryArchives().size(), 1u);
  const auto archive = manager->recoveryArchives().begin()->second;
  EXPECT_TRUE(archive.filename().string().starts_with("history-recovery-"));
  EXPECT_EQ(readText(archive), oldBytes);
  const auto lines = UndoRedoManager::splitHistoryLines(readText(historyPath()));
  ASSERT_EQ(lines.size(), 2u);
  // The new history must carry its own base: replayed from the fixture's base, the delete would
  // give speed 1 instead of 7.
  EXPECT_NE(lines[1].find("\"replayBaseDocument\""), std::string::npos);

  // The rebased history reopens on its own.
  manager.reset();
  auto savedAfterDelete = foreign;
  savedAfterDelete.segments[0].isEnabled = false;
  events.captured.clear();
  // `open` still sets the fixture's base with speed 1. The loaded document matches at speed 7, so
  // the base stored in the file takes precedence; and since the saved document agrees with the
  // cursor, no event is sent.
  auto reopened = open(savedAfterDelete);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(reopened->cursor(), 1u);
  EXPECT_EQ(*loaded, savedAfterDelete);
  EXPECT_TRUE(events.captured.empty());
}

TEST_F(HistoryFixture, ASavedDocumentThatTwoPositionsGiveRebasesInsteadOfGuessing) {
  const Uuid id = base.segments[0].id;
  {
    auto manager = open(std::nullopt);
    manager->recordOperation(speedOf(id, 1, 2));
    manager->recordOperation(speedOf(id, 2, 1));
    manager->recordOperation(speedOf(id, 1, 3));
  }
  // Speed 1 is the document before the first edit and after the second: either could be the saved one.
  const auto oldBytes = readText(historyPath());
  auto manager = open(base);
  ASSERT_TRUE(loaded);
  EXPECT_EQ(*loaded, base);
  EXPECT_EQ(manager->cursor(), 0u);
  // A rebase drops the old records from memory instead of keeping them as a redo tail. They remain
  // in the file until the next write archives it.
  EXPECT_TRUE(manager->operations().empty());
  EXPECT_FALSE(manager->canRedo());
  ASSERT_EQ(events.captured.size(), 1u);
  EXPECT_EQ(events.captured[0].second, (Json{{"outcome", "rebased"}, {"operation_count_bucket", "under_10"}, {"has_redo_tail", false}}));
  ASSERT_TRUE(manager->recordOperation(deleteOf(id)));
  ASSERT_EQ(manager->recoveryArchives().size(), 1u);
  EXPECT_EQ(readText(manager->recoveryArchives().begin()->second), oldBytes);
}

TEST(UndoRedoReplay, AppliesTheAfterSideAndSkipsMissingTargets) {
  EditorDocument document = baseDocument();
  const Uuid original = document.segments[0].id;
  const Uuid left = Uuid::random(), right = Uuid::random(), later = Uuid::random();
  document.segments.push_back(VideoSegment{later, 10, 12, true, 1});
  // The pieces are appended after a later segment and still come out in source order.
  UndoRedoManager::applyOperation(
      EditOperation(SegmentSplitPayload{original, 4, left, right, VideoSegment{left, 0, 4, true, 1}, VideoSegment{right, 4, 10, true, 1}}), document);
  // The split removes the original and adds two pieces, 0 to 4 and 4 to 10; with the later segment
  // that makes three.
  ASSERT_EQ(document.segments.size(), 3u);
  EXPECT_EQ(document.segments[0].id, left);
  EXPECT_EQ(document.segments[1].id, right);
  EXPECT_EQ(document.segments[2].id, later);
  const auto before = document;
  UndoRedoManager::applyOperation(deleteOf(original), document);  // split away: skipped
  EXPECT_EQ(document, before);

  const auto zoomId = Uuid::random();
  ZoomRegion a{zoomId, 1, 2, 2, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt};
  ZoomRegion b = a;
  b.startTime = 5;
  UndoRedoManager::applyOperation(EditOperation(ZoomCreatePayload{a}), document);
  // Creating a region does not check for a duplicate id, so both stay, and the update and delete
  // below treat them differently.
  UndoRedoManager::applyOperation(EditOperation(ZoomCreatePayload{b}), document);
  ZoomRegion c = a;
  c.zoomLevel = 3;
  UndoRedoManager::applyOperation(EditOperation(ZoomUpdatePayload{zoomId, a, c}), document);
  ASSERT_EQ(document.zoomRegions.size(), 2u);
  EXPECT_EQ(document.zoomRegions[0].zoomLevel, 3);  // only the first is replaced
  EXPECT_EQ(document.zoomRegions[1].zoomLevel, 2);
  // The region passed along is `a`, yet the stored ones are now `c` and `b`. Deletion goes by id
  // alone, so both are removed.
  UndoRedoManager::applyOperation(EditOperation(ZoomDeletePayload{zoomId, a}), document);
  EXPECT_TRUE(document.zoomRegions.empty());  // every region with the id
}

TEST(UndoRedoReplay, WithoutABaseDocumentTheSegmentIdComesFromTheFirstSegmentEdit) {
  test::TempDir dir;
  UndoRedoManager manager(dir / "history.jsonl", UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), {});
  const Uuid restored = Uuid::random(), sped = Uuid::random();
  // No base document is set, so replay builds a single segment from this duration, running from 0
  // to 8.
  manager.loadHistory(std::nullopt, 8);
  manager.recordOperation(EditOperation(SegmentRestorePayload{restored}));
  manager.recordOperation(speedOf(sped, 1, 2));
  const auto document = manager.replay(2);
  ASSERT_EQ(document.segments.size(), 1u);
  // The restore comes first but does not supply the id. With the restored id, the speed edit would
  // find no target, be skipped, and leave the speed at 1.
  EXPECT_EQ(document.segments[0].id, sped);
  EXPECT_EQ(document.segments[0].sourceEndTime, 8);
  EXPECT_EQ(document.segments[0].playbackSpeed, 2.0f);
}

}  // namespace
}  // namespace qf

/*
 * Exercises the segment manager through its public methods: time maps over cuts and speeds, the
 * limits of each edit, and what reaches the history and when. Tests that need a history create one
 * on a file in a temporary folder and attach it; the others leave it out, and their edits succeed
 * without a record. Delayed speed records come from a Qt timer, so tests either run the event loop
 * for a while or cancel the timer and flush by hand. Undo and redo results go back into the
 * manager through replaceSegments, as the manager does not follow the history by itself.
 */
#include "editing/SegmentManager.h"

#include "editing/SegmentListInvariants.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using Case = SegmentManager::SegmentError::Case;

// Keeps processing Qt events until the time is up. A plain sleep would block the thread, and the
// manager's timer could not fire.
void waitSeconds(double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

// Uses the history's own write functions, so a failure in these tests comes from the file system
// and not from a stub.
std::shared_ptr<UndoRedoManager> historyAt(const std::filesystem::path& path) {
  return std::make_shared<UndoRedoManager>(path, UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), nullptr);
}

// Ten source seconds with 5–6 deleted. The output is 5 s at 1× plus 4 s at 2×, so 5 + 2 = 7 s, and
// the two kept pieces meet at output time 5.
std::vector<VideoSegment> exampleSegments() {
  return {VideoSegment{Uuid::random(), 0, 5, true, 1}, VideoSegment{Uuid::random(), 5, 6, false, 1}, VideoSegment{Uuid::random(), 6, 10, true, 2}};
}

TEST(SegmentManager, TimeMapsOfSegmentsWithACutAndASpeedChange) {
  SegmentManager manager;
  manager.replaceSegments(exampleSegments());
  EXPECT_EQ(manager.totalOutputDuration(), 7.0);
  EXPECT_EQ(manager.totalSourceDuration(), 10.0);
  EXPECT_TRUE(manager.hasCuts());
  EXPECT_TRUE(manager.hasSpeedChanges());

  // Output 5 is the joint and belongs to the second piece, so it gives source 6 and not 5. Past
  // the end, 100 stays at 10; before the start, -1 runs on backwards at the first piece's pace.
  const std::pair<double, double> outputToSource[] = {{4.9, 4.9}, {5, 6}, {6, 8}, {7, 10}, {100, 10}, {-1, -1}};
  for (auto [output, source] : outputToSource) EXPECT_DOUBLE_EQ(manager.sourceTimeForOutputTime(output), source) << output;

  // Source 5 and 6 both land on the joint at output 5, while 5.5 between them is deleted. Source 8
  // gives 5 + (8 − 6) / 2 = 6.
  const std::pair<double, std::optional<double>> sourceToOutput[] = {{5.5, std::nullopt}, {5, 5.0}, {6, 5.0}, {8, 6.0}, {10, 7.0}, {11, std::nullopt}};
  for (auto [source, output] : sourceToOutput) EXPECT_EQ(manager.outputTimeForSourceTime(source), output) << source;

  EXPECT_EQ(manager.enabledSegmentBoundaries(), (std::vector<double>{0, 5, 6, 10}));
  EXPECT_EQ(manager.segmentContaining(0)->sourceStartTime, 0);
  // The end of the last segment is in no segment, although it does have an output time above.
  EXPECT_FALSE(manager.segmentContaining(10));
  EXPECT_FALSE(manager.segmentContaining(5.5));

  auto mappings = manager.segmentMappings();
  ASSERT_TRUE(mappings);
  ASSERT_EQ(mappings->size(), 2u);
  // The second piece starts at source 6 and output 5, and its 4 source seconds at 2× last 2 s.
  EXPECT_EQ((*mappings)[1], (SegmentMapping{6, 5, 4, 2, 2}));

  struct ZoomCase {
    double start, duration;
    std::optional<std::pair<double, double>> expected;
  };
  // The zoom from 4 to 8 loses the deleted second and plays its last two seconds in one: 1 + 1 =
  // 2. The zoom at 5 lies wholly in the deleted piece, and the one at 10 only touches the end.
  const ZoomCase zooms[] = {{4, 4, std::pair{4.0, 2.0}}, {5, 1, std::nullopt}, {1, 2, std::pair{1.0, 2.0}}, {10, 1, std::nullopt}};
  for (const auto& z : zooms) {
    auto region = ZoomRegion::make(z.start, z.duration, 2, ZoomType::custom, ZoomOrigin::manual, FollowStyle::tight, Rect(0.1, 0.2, 0.3, 0.4));
    auto remapped = manager.remapZoomRegion(region);
    ASSERT_EQ(remapped.has_value(), z.expected.has_value()) << z.start;
    if (!remapped) continue;
    EXPECT_DOUBLE_EQ(remapped->startTime, z.expected->first);
    EXPECT_DOUBLE_EQ(remapped->duration, z.expected->second);
    EXPECT_EQ(remapped->id, region.id);
    EXPECT_EQ(remapped->normalizedTargetRect, region.normalizedTargetRect);
  }
}

TEST(SegmentManager, MappingsAreLeftOutOnlyForTheUntouchedTimeline) {
  SegmentManager manager;
  const Uuid a = Uuid::random();
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1}, VideoSegment{Uuid::random(), 5, 10, false, 1}});
  EXPECT_FALSE(manager.segmentMappings());  // deleted tail only
  // Output 0 is now source 2, so a mapping is needed even at normal speed.
  manager.replaceSegments({VideoSegment{a, 2, 5, true, 1}});
  ASSERT_TRUE(manager.segmentMappings());
  EXPECT_EQ(manager.segmentMappings()->at(0).outputStartTime, 0);
  // Starts at 0 again; here the speed alone makes the mapping necessary.
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1.5f}});
  EXPECT_EQ(manager.segmentMappings()->size(), 1u);
  // With nothing enabled the mappings are an empty list, not a missing one. Output times then fall
  // back to source 0, and source times have no output.
  manager.replaceSegments({VideoSegment{a, 0, 5, false, 1}});
  EXPECT_TRUE(manager.segmentMappings()->empty());
  EXPECT_EQ(manager.sourceTimeForOutputTime(3), 0);
  EXPECT_FALSE(manager.outputTimeForSourceTime(3));
}

TEST(SegmentManager, SplitKeepsHalfASecondOnEachSide) {
  struct SplitCase {
    double time;
    std::optional<Case> error;
  };
  // 0.5 and 9.5 leave exactly the minimum on the short side; 0.49 and 9.51 leave 0.49 s. The edges
  // 0 and 10 are not strictly inside the segment, so they are invalid positions rather than cuts
  // that are too short.
  const SplitCase cases[] = {{0.5, std::nullopt}, {9.5, std::nullopt}, {0.49, Case::segmentTooShort}, {9.51, Case::segmentTooShort},
                             {0, Case::invalidCutPosition}, {10, Case::invalidCutPosition}, {12, Case::invalidCutPosition}};
  for (const auto& c : cases) {
    // A new manager for each case, so that an accepted split does not change what the next case
    // cuts.
    SegmentManager manager;
    manager.initializeSingleSegment(10);
    const auto before = manager.segments();
    auto result = manager.splitAtSourceTime(c.time);
    if (!c.error) {
      ASSERT_TRUE(result) << c.time;
      ASSERT_EQ(manager.segments().size(), 2u);
      EXPECT_EQ(manager.segments()[0].sourceEndTime, c.time);
      EXPECT_EQ(manager.segments()[1].sourceStartTime, c.time);
      continue;
    }
    ASSERT_FALSE(result) << c.time;
    EXPECT_EQ(result.error().kind, *c.error);
    EXPECT_EQ(manager.segments(), before);
  }
  SegmentManager manager;
  manager.initializeSingleSegment(10);
  EXPECT_EQ(manager.splitAtSourceTime(0.2).error().description(), "Segment too short (minimum 0.5s)");
  EXPECT_EQ(manager.splitAtSourceTime(20).error().description(), "Invalid cut position");
}

TEST(SegmentManager, SplitOfAFastSegmentKeepsItsSpeedAndPlace) {
  std::vector<Json> events;
  // The sink receives the events in place of the shared analytics, so the test can look at them.
  SegmentManager manager([&](std::string_view name, const Json& properties) {
    EXPECT_EQ(name, "editor_trim_action");
    events.push_back(properties);
  });
  const Uuid fast = Uuid::random();
  // The fast segment comes second, so the test also shows that the halves go into its place and
  // not to the front.
  manager.replaceSegments({VideoSegment{Uuid::random(), 0, 4, true, 1}, VideoSegment{fast, 4, 10, true, 2}});
  ASSERT_TRUE(manager.splitAtSourceTime(6));
  ASSERT_EQ(manager.segments().size(), 3u);
  EXPECT_EQ(manager.segments()[1].sourceEndTime, 6);
  EXPECT_EQ(manager.segments()[1].playbackSpeed, 2.0f);
  EXPECT_EQ(manager.segments()[2].playbackSpeed, 2.0f);
  // Both halves have ids of their own; the original's id must not live on in either.
  for (const auto& s : manager.segments()) EXPECT_NE(s.id, fast);
  ASSERT_EQ(events.size(), 1u);
  // Lengths are in source seconds, 6 − 4 and 10 − 6, and are not halved by the 2× speed.
  EXPECT_EQ(events[0].at("left_duration"), 2.0);
  EXPECT_EQ(events[0].at("right_duration"), 4.0);
  // No telemetry binding was set, so the default identifier is sent.
  EXPECT_EQ(events[0].at("project_id"), "unknown");
  EXPECT_EQ(events[0].at("editor_funnel_schema_version"), 1);
}

TEST(SegmentManager, DeleteGuardsTheLastEnabledSegment) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  SegmentManager manager;
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1}, VideoSegment{b, 5, 10, false, 1}});
  EXPECT_EQ(manager.deleteSegment(a).error().description(), "Cannot delete the only remaining segment");
  // This one is already deleted, yet the error is still about the last segment, because the
  // enabled count is checked before the id.
  EXPECT_EQ(manager.deleteSegment(b).error().kind, Case::cannotDeleteLastSegment);
  // With two enabled segments the count check passes, so the next call gets as far as the id
  // lookup.
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1}, VideoSegment{b, 5, 10, true, 1}, VideoSegment{c, 10, 12, false, 1}});
  EXPECT_EQ(manager.deleteSegment(Uuid::random()).error().description(), "Segment not found");
  EXPECT_TRUE(manager.deleteSegment(c));  // already disabled: still a delete
  EXPECT_FALSE(manager.segments()[2].isEnabled);
  // Allowed because `a` and `b` were both still enabled; deleting `c` again did not lower the
  // count.
  EXPECT_TRUE(manager.deleteSegment(b));
  EXPECT_EQ(manager.restoreSegment(Uuid::random()).error().kind, Case::segmentNotFound);
  EXPECT_TRUE(manager.restoreSegment(b));
  EXPECT_TRUE(manager.segments()[1].isEnabled);
}

TEST(SegmentManager, ASpeedForASegmentItDoesNotHoldIsRefused) {
  SegmentManager manager;
  manager.initializeSingleSegment(10);
  const auto before = manager.segments();
  auto result = manager.setSpeed(Uuid::random(), 2);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().description(), "Segment not found");
  EXPECT_EQ(manager.segments(), before);
  // An entry left here would later be recorded for a segment that does not exist.
  EXPECT_TRUE(manager.pendingSpeedChanges().empty());
}

TEST(SegmentManager, AnEditTheHistoryFileCannotTakeIsMadeAndReported) {
  test::TempDir dir;
  // The package folder is a plain file, so the history beside it can never be written.
  ASSERT_TRUE(writeFileAtomically(dir / "Demo.quillframe", "not a folder"));
  auto history = historyAt(dir / "Demo.quillframe" / "history.jsonl");
  // A sink that does nothing keeps the trim events out of the shared analytics.
  SegmentManager manager([](std::string_view, const Json&) {});
  manager.setUndoRedoManager(history);
  manager.initializeSingleSegment(10);

  auto split = manager.splitAtSourceTime(4);
  ASSERT_FALSE(split);
  EXPECT_EQ(split.error().kind, Case::historyNotSaved);
  ASSERT_TRUE(split.error().history);
  EXPECT_EQ(split.error().history->kind, HistoryError::Case::fileError);
  EXPECT_TRUE(split.error().description().starts_with("The change was made, but the edit history could not be saved: "));
  EXPECT_EQ(manager.segments().size(), 2u);  // the edit stands, in memory and in the undo list
  // One operation, the split: setting up the single segment is not recorded.
  EXPECT_EQ(history->operations().size(), 1u);

  const Uuid second = manager.segments()[1].id;
  EXPECT_EQ(manager.deleteSegment(second).error().kind, Case::historyNotSaved);
  EXPECT_EQ(manager.restoreSegment(second).error().kind, Case::historyNotSaved);
  ASSERT_TRUE(manager.setSpeed(second, 2));  // recorded later, after the quiet period
  // Stops the timer so that the flush below is the one that meets the failure and returns it.
  manager.cancelScheduledSpeedFlush();
  auto flushed = manager.flushPendingSpeedChanges();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind, Case::historyNotSaved);
  // Split, delete, restore and speed change are all in the undo list, though the file took none of
  // them.
  EXPECT_EQ(history->operations().size(), 4u);
}

TEST(SegmentManager, RefusesSpeedsThatBreakTheTimeMaps) {
  SegmentManager manager;
  manager.initializeSingleSegment(10);
  const Uuid id = manager.segments()[0].id;
  // Infinity would pass a plain test for above zero, and NaN makes such comparisons false, so both
  // are tried beside zero and a negative speed.
  for (float speed : {0.0f, -1.0f, std::nanf(""), INFINITY}) {
    auto result = manager.setSpeed(id, speed);
    ASSERT_FALSE(result) << speed;
    EXPECT_EQ(result.error().kind, Case::invalidPlaybackSpeed);
  }
  EXPECT_EQ(manager.segments()[0].playbackSpeed, 1.0f);
  EXPECT_TRUE(manager.pendingSpeedChanges().empty());
}

TEST(SegmentManager, SpeedChangesAreCoalescedPerSegmentAfterAQuietPeriod) {
  test::TempDir dir;
  auto history = historyAt(dir / "history.jsonl");
  // Nothing is passed as the current document, since this test looks only at the operations
  // recorded.
  history->loadHistory(std::nullopt, 10);
  SegmentManager manager;
  manager.setUndoRedoManager(history);
  manager.replaceSegments({VideoSegment{Uuid::random(), 0, 5, true, 1}, VideoSegment{Uuid::random(), 5, 10, true, 1}});
  const Uuid a = manager.segments()[0].id, b = manager.segments()[1].id;
  ASSERT_TRUE(manager.setSpeed(a, 2));
  EXPECT_EQ(manager.segments()[0].playbackSpeed, 2.0f);  // applied at once
  ASSERT_TRUE(manager.setSpeed(a, 1.5f));
  ASSERT_TRUE(manager.setSpeed(b, 3));
  ASSERT_TRUE(manager.setSpeed(b, 3));  // same speed: nothing queued
  EXPECT_TRUE(history->operations().empty());
  // Longer than the 0.35 s interval, which counts from the last change, with room for a slow run.
  waitSeconds(0.6);
  // Three real changes become two records: 1 to 2 to 1.5 is stored as 1 to 1.5, and the other
  // segment as 1 to 3.
  ASSERT_EQ(history->operations().size(), 2u);
  std::map<Uuid, SegmentSpeedPayload> recorded;
  // Keyed by segment because the two records may come in either order.
  for (const auto& record : history->operations()) recorded[record.operation.as<SegmentSpeedPayload>()->segmentId] = *record.operation.as<SegmentSpeedPayload>();
  EXPECT_EQ(recorded[a].previousSpeed, 1.0f);
  EXPECT_EQ(recorded[a].newSpeed, 1.5f);
  EXPECT_EQ(recorded[b].newSpeed, 3.0f);

  // Back to where it started within the window: recorded as it stands.
  ASSERT_TRUE(manager.setSpeed(a, 1));
  ASSERT_TRUE(manager.setSpeed(a, 1.5f));
  waitSeconds(0.6);
  ASSERT_EQ(history->operations().size(), 3u);
  // The first flush emptied the pending map, so this window opened at 1.5. Going to 1 and back
  // leaves an entry with equal speeds, which is still recorded; only a single call that changes
  // nothing is skipped.
  EXPECT_EQ(history->operations()[2].operation.as<SegmentSpeedPayload>()->previousSpeed, 1.5f);
  EXPECT_EQ(history->operations()[2].operation.as<SegmentSpeedPayload>()->newSpeed, 1.5f);
}

TEST(SegmentManager, PendingSpeedChangesWaitForAHistoryAndAreWrittenAtClose) {
  test::TempDir dir;
  const auto path = dir / "history.jsonl";
  auto history = historyAt(path);
  history->loadHistory(std::nullopt, 10);
  {
    SegmentManager manager;
    manager.initializeSingleSegment(10);
    const Uuid id = manager.segments()[0].id;
    ASSERT_TRUE(manager.setSpeed(id, 2));
    // Leaves the change pending with no timer running, so the next line is a flush by hand.
    manager.cancelScheduledSpeedFlush();
    manager.flushPendingSpeedChanges();  // no history yet: kept
    EXPECT_EQ(manager.pendingSpeedChanges().size(), 1u);
    manager.setUndoRedoManager(history);
    // The pending entry still begins at 1, so this makes it 1 to 4. The timer is started again,
    // but no events are processed before the scope ends, so only the destructor can record the
    // change.
    ASSERT_TRUE(manager.setSpeed(id, 4));
    // The editor closes before the quiet period ends.
  }
  // The history outlives the manager, so it was still there when the destructor flushed. Speed 2
  // appears in no record, as it was only a step on the way.
  ASSERT_EQ(history->operations().size(), 1u);
  EXPECT_EQ(history->operations()[0].operation.as<SegmentSpeedPayload>()->previousSpeed, 1.0f);
  EXPECT_EQ(history->operations()[0].operation.as<SegmentSpeedPayload>()->newSpeed, 4.0f);
  // Counts the lines in the file itself, to show that the record was written and not just kept in
  // memory.
  EXPECT_EQ(UndoRedoManager::splitHistoryLines(*readFile(path)).size(), 1u);
}

TEST(SegmentManager, SplitDeleteUndoThenReopenKeepsRedo) {
  test::TempDir dir;
  const auto path = dir / "Demo.quillframe" / "history.jsonl";
  std::filesystem::create_directories(path.parent_path());
  ASSERT_TRUE(writeFileAtomically(path.parent_path() / "manifest.json", R"({"schemaVersion":1,"minimumAppVersion":"0.0","createdAt":"2026-03-01T10:00:00Z",
"lastModifiedAt":"2026-03-01T10:00:00Z","projectId":"P","displayName":"Demo","generator":{"app":"QuillframeRecorder","version":"0.0","build":0}})"));
  EditorDocument base;
  base.segments = {VideoSegment{Uuid::random(), 0, 10, true, 1}};
  base.totalSourceDuration = 10;
  EditorDocument saved;
  {
    auto history = historyAt(path);
    history->setBaseDocument(base);
    // Passes whether or not loading returns a document; what matters is that a new history offers
    // nothing to undo.
    EXPECT_FALSE(history->loadHistory(base, 10) && history->canUndo());
    SegmentManager manager;
    manager.setUndoRedoManager(history);
    manager.replaceSegments(base.segments);
    ASSERT_TRUE(manager.splitAtSourceTime(4));
    // The second segment is now 4–10, the right half of the split.
    ASSERT_TRUE(manager.deleteSegment(manager.segments()[1].id));
    auto undone = history->undo();
    ASSERT_TRUE(undone.document);
    // Put back without being recorded. A recorded edit here would add an operation after the undo,
    // and the redo at the end depends on the undone delete still being next.
    manager.replaceSegments(undone.document->segments);
    // The undo took back only the delete, so both halves of the split are enabled.
    EXPECT_EQ(manager.enabledSegments().size(), 2u);
    saved = *undone.document;
    // Saved after the undo, so the position between the split and the undone delete has to survive
    // the reopening.
    ASSERT_TRUE(history->saveCheckpoint(path));
  }
  // A second history on the same file plays the part of opening the project again; the first one
  // went with the scope above.
  auto history = historyAt(path);
  history->setBaseDocument(base);
  auto reopened = history->loadHistory(saved, 10);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, saved);
  // The split is still applied and the delete still undone, so both directions must be open.
  EXPECT_TRUE(history->canUndo());
  EXPECT_TRUE(history->canRedo());
  auto redone = history->redo();
  ASSERT_TRUE(redone.document);
  // The redo repeats the delete, which disables the right half.
  EXPECT_FALSE(redone.document->segments[1].isEnabled);
}

// The one check every step of the edit tests below goes through.
void expectInvariants(const SegmentManager& manager, const std::string& step) {
  const auto broken = SegmentListInvariants::violation(manager.segments());
  // The step name goes into the message because the same check runs after many edits.
  EXPECT_FALSE(broken) << step << ": " << broken.value_or("");
}

TEST(SegmentListInvariants, EachRuleIsNamed) {
  const Uuid a = Uuid::random(), b = Uuid::random();
  // Hides the file's `Case` alias inside this test, where no error kinds are needed.
  struct Case {
    const char* name;
    std::vector<VideoSegment> segments;
    std::optional<std::string> violation;
  };
  // Only the first broken rule is reported. The list that is out of order already fails at segment
  // 0, which starts at 4 while the walk expects 0, so its second segment is not reached. A late
  // start reads as a gap for the same reason.
  const Case cases[] = {
      {"whole", {{a, 0, 4, true, 1}, {b, 4, 10, false, 2}}, std::nullopt},
      {"empty", {}, "the list is empty"},
      {"late start", {{a, 1, 4, true, 1}}, "segment 0 leaves a gap after the one before"},
      {"gap", {{a, 0, 4, true, 1}, {b, 5, 10, true, 1}}, "segment 1 leaves a gap after the one before"},
      {"overlap", {{a, 0, 4, true, 1}, {b, 3, 10, true, 1}}, "segment 1 overlaps or precedes the one before"},
      {"out of order", {{a, 4, 10, true, 1}, {b, 0, 4, true, 1}}, "segment 0 leaves a gap after the one before"},
      {"no length", {{a, 0, 0, true, 1}}, "segment 0 has no length"},
      {"speed", {{a, 0, 4, true, 0}}, "segment 0 has an invalid speed"},
      {"all deleted", {{a, 0, 4, false, 1}}, "no segment is enabled"},
  };
  for (const auto& c : cases) EXPECT_EQ(SegmentListInvariants::violation(c.segments), c.violation) << c.name;
}

// Splits, deletes, restores and speed changes, then every step undone and redone through the
// history: the list holds its invariants after each one, and each undo gives back the list as it
// stood before the edit.
TEST(SegmentManager, EveryEditUndoAndRedoKeepsTheListWhole) {
  test::TempDir dir;
  auto history = historyAt(dir / "history.jsonl");
  EditorDocument base;
  base.segments = {VideoSegment{Uuid::random(), 0, 12, true, 1}};
  base.totalSourceDuration = 12;
  history->setBaseDocument(base);
  history->loadHistory(base, 12);
  SegmentManager manager([](std::string_view, const Json&) {});
  manager.setUndoRedoManager(history);
  manager.replaceSegments(base.segments);
  expectInvariants(manager, "start");

  // Entry n is the list after n edits, so the first entry is the list before any edit.
  std::vector<std::vector<VideoSegment>> states{manager.segments()};
  const auto step = [&](const std::string& name, auto&& edit) {
    // A failed ASSERT leaves only this lambda, not the whole test, so later steps would still run.
    ASSERT_TRUE(edit()) << name;
    // Recording the speed change right away gives each step exactly one operation, which the undo
    // count below relies on.
    manager.cancelScheduledSpeedFlush();
    ASSERT_TRUE(manager.flushPendingSpeedChanges()) << name;
    expectInvariants(manager, name);
    states.push_back(manager.segments());
  };
  // Looked up when the step runs, because each split brings new ids and moves the later segments
  // along.
  const auto idAt = [&](std::size_t i) { return manager.segments().at(i).id; };
  step("split at 3", [&] { return manager.splitAtSourceTime(3); });
  step("split at 7.5", [&] { return manager.splitAtSourceTime(7.5); });
  step("split at 10", [&] { return manager.splitAtSourceTime(10); });
  // The list is now 0–3, 3–7.5, 7.5–10 and 10–12, so index 1 is 3–7.5.
  step("speed 2", [&] { return manager.setSpeed(idAt(1), 2); });
  step("delete", [&] { return manager.deleteSegment(idAt(0)); });
  // 5 lies in the piece running at 2×. Its halves 3–5 and 5–7.5 push the last segment, 10–12, to
  // index 4, which the next step slows down.
  step("split a fast one", [&] { return manager.splitAtSourceTime(5); });
  step("speed 0.5", [&] { return manager.setSpeed(idAt(4), 0.5f); });
  step("delete another", [&] { return manager.deleteSegment(idAt(2)); });
  step("restore", [&] { return manager.restoreSegment(idAt(0)); });
  // Deletes down to the last enabled segment, whose delete is refused and changes nothing.
  for (int guard = 0; manager.enabledSegments().size() > 1 && guard < 10; ++guard)
    step("delete down", [&] { return manager.deleteSegment(manager.enabledSegments().front().id); });
  // Four segments were enabled after the restore; three deletes from the front leave only 10–12.
  EXPECT_EQ(manager.deleteSegment(manager.enabledSegments().front().id).error().kind, Case::cannotDeleteLastSegment);
  EXPECT_EQ(manager.segments(), states.back());
  expectInvariants(manager, "refused delete");

  std::size_t undone = 0;
  while (history->canUndo()) {
    auto back = history->undo();
    ASSERT_TRUE(back.document);
    // The manager learns of the undo only through this call; without it the check below would look
    // at the old list.
    manager.replaceSegments(back.document->segments);
    expectInvariants(manager, "undo " + std::to_string(++undone));
  }
  // Nine named steps and three final deletes make 12 undos; `states` holds 13 lists because it
  // includes the start.
  EXPECT_EQ(undone, states.size() - 1);
  EXPECT_EQ(manager.segments(), states.front());
  while (history->canRedo()) {
    auto again = history->redo();
    ASSERT_TRUE(again.document);
    manager.replaceSegments(again.document->segments);
    expectInvariants(manager, "redo");
  }
  // Redone splits have to bring back the ids recorded with the operation; new random ones would
  // not match the earlier list.
  EXPECT_EQ(manager.segments(), states.back());
}

TEST(SegmentManager, ASpeedThatLeavesLessThanAFrameIsRefusedAndChangesNothing) {
  SegmentManager manager([](std::string_view, const Json&) {});
  manager.replaceSegments({VideoSegment{Uuid::random(), 0, 0.6, true, 1}, VideoSegment{Uuid::random(), 0.6, 10, true, 1}});
  const Uuid shortOne = manager.segments()[0].id;
  const auto before = manager.segments();
  struct SpeedCase {
    float speed;
    bool refused;
  };
  // 0.6 s is 18 frames at 30 fps: 18× leaves exactly one frame, 18.5× less than one.
  for (const auto& c : {SpeedCase{18.5f, true}, SpeedCase{100, true}, SpeedCase{18, false}, SpeedCase{4, false}}) {
    auto result = manager.setSpeed(shortOne, c.speed);
    ASSERT_EQ(!result, c.refused) << c.speed;
    expectInvariants(manager, "speed " + std::to_string(c.speed));
    // An accepted speed changes the list and queues a record, so the checks below hold for
    // refusals only.
    if (!c.refused) continue;
    EXPECT_EQ(result.error().kind, Case::shorterThanAFrame);
    EXPECT_EQ(result.error().description(), "At this speed the segment would last less than one frame");
    // Still comparable with the list from the start because the refused speeds are tried before
    // the accepted ones.
    EXPECT_EQ(manager.segments(), before) << c.speed;
    EXPECT_TRUE(manager.pendingSpeedChanges().empty()) << c.speed;
  }
  // With the limit halved, 30× is accepted: 0.6 / 30 = 0.02 s is above 1/60 (about 0.0167) but
  // below the default 1/30.
  manager.minimumOutputSeconds = 1.0 / 60;
  EXPECT_TRUE(manager.setSpeed(shortOne, 30));
}

// The quiet-period flush runs from a timer with nobody to return its result to: a history that
// cannot be written reaches the observer instead of vanishing.
TEST(SegmentManager, ADebouncedSpeedRecordThatFailsIsReported) {
  test::TempDir dir;
  ASSERT_TRUE(writeFileAtomically(dir / "Demo.quillframe", "not a folder"));
  auto history = historyAt(dir / "Demo.quillframe" / "history.jsonl");
  SegmentManager manager([](std::string_view, const Json&) {});
  manager.setUndoRedoManager(history);
  // Set before the speed change, since the interval is read when the timer starts; the 0.3 s wait
  // below then covers it easily.
  manager.speedChangeDebounceInterval = 0.05;
  std::vector<SegmentManager::SegmentError> reported;
  manager.setHistoryFailureObserver([&](const SegmentManager::SegmentError& error) { reported.push_back(error); });
  manager.initializeSingleSegment(10);
  // Succeeds because the history is not written until the timer fires.
  ASSERT_TRUE(manager.setSpeed(manager.segments()[0].id, 2));
  waitSeconds(0.3);
  // One changed segment gives one flush and one report; the failed entry is not queued again.
  ASSERT_EQ(reported.size(), 1u);
  EXPECT_EQ(reported[0].kind, Case::historyNotSaved);
  // Only the record failed; the speed stays applied.
  EXPECT_EQ(manager.segments()[0].playbackSpeed, 2.0f);
}

}  // namespace
}  // namespace qf

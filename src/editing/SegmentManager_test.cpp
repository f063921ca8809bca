#include "editing/SegmentManager.h"

#include "support/TempDir.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

using Case = SegmentManager::SegmentError::Case;

void waitSeconds(double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
}

std::shared_ptr<UndoRedoManager> historyAt(const std::filesystem::path& path) {
  return std::make_shared<UndoRedoManager>(path, UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), nullptr);
}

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

  const std::pair<double, double> outputToSource[] = {{4.9, 4.9}, {5, 6}, {6, 8}, {7, 10}, {100, 10}, {-1, -1}};
  for (auto [output, source] : outputToSource) EXPECT_DOUBLE_EQ(manager.sourceTimeForOutputTime(output), source) << output;

  const std::pair<double, std::optional<double>> sourceToOutput[] = {{5.5, std::nullopt}, {5, 5.0}, {6, 5.0}, {8, 6.0}, {10, 7.0}, {11, std::nullopt}};
  for (auto [source, output] : sourceToOutput) EXPECT_EQ(manager.outputTimeForSourceTime(source), output) << source;

  EXPECT_EQ(manager.enabledSegmentBoundaries(), (std::vector<double>{0, 5, 6, 10}));
  EXPECT_EQ(manager.segmentContaining(0)->sourceStartTime, 0);
  EXPECT_FALSE(manager.segmentContaining(10));
  EXPECT_FALSE(manager.segmentContaining(5.5));

  auto mappings = manager.segmentMappings();
  ASSERT_TRUE(mappings);
  ASSERT_EQ(mappings->size(), 2u);
  EXPECT_EQ((*mappings)[1], (SegmentMapping{6, 5, 4, 2, 2}));

  struct ZoomCase {
    double start, duration;
    std::optional<std::pair<double, double>> expected;
  };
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
  manager.replaceSegments({VideoSegment{a, 2, 5, true, 1}});
  ASSERT_TRUE(manager.segmentMappings());
  EXPECT_EQ(manager.segmentMappings()->at(0).outputStartTime, 0);
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1.5f}});
  EXPECT_EQ(manager.segmentMappings()->size(), 1u);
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
  const SplitCase cases[] = {{0.5, std::nullopt}, {9.5, std::nullopt}, {0.49, Case::segmentTooShort}, {9.51, Case::segmentTooShort},
                             {0, Case::invalidCutPosition}, {10, Case::invalidCutPosition}, {12, Case::invalidCutPosition}};
  for (const auto& c : cases) {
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
  SegmentManager manager([&](std::string_view name, const Json& properties) {
    EXPECT_EQ(name, "editor_trim_action");
    events.push_back(properties);
  });
  const Uuid fast = Uuid::random();
  manager.replaceSegments({VideoSegment{Uuid::random(), 0, 4, true, 1}, VideoSegment{fast, 4, 10, true, 2}});
  ASSERT_TRUE(manager.splitAtSourceTime(6));
  ASSERT_EQ(manager.segments().size(), 3u);
  EXPECT_EQ(manager.segments()[1].sourceEndTime, 6);
  EXPECT_EQ(manager.segments()[1].playbackSpeed, 2.0f);
  EXPECT_EQ(manager.segments()[2].playbackSpeed, 2.0f);
  for (const auto& s : manager.segments()) EXPECT_NE(s.id, fast);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].at("left_duration"), 2.0);
  EXPECT_EQ(events[0].at("right_duration"), 4.0);
  EXPECT_EQ(events[0].at("project_id"), "unknown");
  EXPECT_EQ(events[0].at("editor_funnel_schema_version"), 1);
}

TEST(SegmentManager, DeleteGuardsTheLastEnabledSegment) {
  const Uuid a = Uuid::random(), b = Uuid::random(), c = Uuid::random();
  SegmentManager manager;
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1}, VideoSegment{b, 5, 10, false, 1}});
  EXPECT_EQ(manager.deleteSegment(a).error().description(), "Cannot delete the only remaining segment");
  EXPECT_EQ(manager.deleteSegment(b).error().kind, Case::cannotDeleteLastSegment);
  manager.replaceSegments({VideoSegment{a, 0, 5, true, 1}, VideoSegment{b, 5, 10, true, 1}, VideoSegment{c, 10, 12, false, 1}});
  EXPECT_EQ(manager.deleteSegment(Uuid::random()).error().description(), "Segment not found");
  EXPECT_TRUE(manager.deleteSegment(c));  // already disabled: still a delete
  EXPECT_FALSE(manager.segments()[2].isEnabled);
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
  EXPECT_TRUE(manager.pendingSpeedChanges().empty());
}

TEST(SegmentManager, AnEditTheHistoryFileCannotTakeIsMadeAndReported) {
  test::TempDir dir;
  // The package folder is a plain file, so the history beside it can never be written.
  ASSERT_TRUE(writeFileAtomically(dir / "Demo.quillframe", "not a folder"));
  auto history = historyAt(dir / "Demo.quillframe" / "history.jsonl");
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
  EXPECT_EQ(history->operations().size(), 1u);

  const Uuid second = manager.segments()[1].id;
  EXPECT_EQ(manager.deleteSegment(second).error().kind, Case::historyNotSaved);
  EXPECT_EQ(manager.restoreSegment(second).error().kind, Case::historyNotSaved);
  ASSERT_TRUE(manager.setSpeed(second, 2));  // recorded later, after the quiet period
  manager.cancelScheduledSpeedFlush();
  auto flushed = manager.flushPendingSpeedChanges();
  ASSERT_FALSE(flushed);
  EXPECT_EQ(flushed.error().kind, Case::historyNotSaved);
  EXPECT_EQ(history->operations().size(), 4u);
}

TEST(SegmentManager, RefusesSpeedsThatBreakTheTimeMaps) {
  SegmentManager manager;
  manager.initializeSingleSegment(10);
  const Uuid id = manager.segments()[0].id;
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
  waitSeconds(0.6);
  ASSERT_EQ(history->operations().size(), 2u);
  std::map<Uuid, SegmentSpeedPayload> recorded;
  for (const auto& record : history->operations()) recorded[record.operation.as<SegmentSpeedPayload>()->segmentId] = *record.operation.as<SegmentSpeedPayload>();
  EXPECT_EQ(recorded[a].previousSpeed, 1.0f);
  EXPECT_EQ(recorded[a].newSpeed, 1.5f);
  EXPECT_EQ(recorded[b].newSpeed, 3.0f);

  // Back to where it started within the window: recorded as it stands.
  ASSERT_TRUE(manager.setSpeed(a, 1));
  ASSERT_TRUE(manager.setSpeed(a, 1.5f));
  waitSeconds(0.6);
  ASSERT_EQ(history->operations().size(), 3u);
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
    manager.cancelScheduledSpeedFlush();
    manager.flushPendingSpeedChanges();  // no history yet: kept
    EXPECT_EQ(manager.pendingSpeedChanges().size(), 1u);
    manager.setUndoRedoManager(history);
    ASSERT_TRUE(manager.setSpeed(id, 4));
    // The editor closes before the quiet period ends.
  }
  ASSERT_EQ(history->operations().size(), 1u);
  EXPECT_EQ(history->operations()[0].operation.as<SegmentSpeedPayload>()->previousSpeed, 1.0f);
  EXPECT_EQ(history->operations()[0].operation.as<SegmentSpeedPayload>()->newSpeed, 4.0f);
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
    EXPECT_FALSE(history->loadHistory(base, 10) && history->canUndo());
    SegmentManager manager;
    manager.setUndoRedoManager(history);
    manager.replaceSegments(base.segments);
    ASSERT_TRUE(manager.splitAtSourceTime(4));
    ASSERT_TRUE(manager.deleteSegment(manager.segments()[1].id));
    auto undone = history->undo();
    ASSERT_TRUE(undone.document);
    manager.replaceSegments(undone.document->segments);
    EXPECT_EQ(manager.enabledSegments().size(), 2u);
    saved = *undone.document;
    ASSERT_TRUE(history->saveCheckpoint(path));
  }
  auto history = historyAt(path);
  history->setBaseDocument(base);
  auto reopened = history->loadHistory(saved, 10);
  ASSERT_TRUE(reopened);
  EXPECT_EQ(*reopened, saved);
  EXPECT_TRUE(history->canUndo());
  EXPECT_TRUE(history->canRedo());
  auto redone = history->redo();
  ASSERT_TRUE(redone.document);
  EXPECT_FALSE(redone.document->segments[1].isEnabled);
}

}  // namespace
}  // namespace qf

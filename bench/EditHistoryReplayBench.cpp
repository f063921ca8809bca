// Opening a project whose history holds 10,000 operations: reading "history.jsonl", decoding
// every line and replaying it, for a saved document that matches the file's cursor and for one
// that matches no position (the reconciling pass over every position). The crafted case is ten
// thousand splits of one ever-growing segment list.
#include "editing/UndoRedoManager.h"

#include <benchmark/benchmark.h>

#include <filesystem>

namespace {

using namespace qf;

struct Fixture {
  std::filesystem::path folder;
  std::filesystem::path history;
  EditorDocument base;
  EditorDocument finalDocument;
};

// Splits the last piece every second, then deletes and speeds up every other piece, then adds
// and moves zoom regions: `count` operations in all.
Fixture makeHistory(int count, bool splitsOnly) {
  Fixture f;
  f.folder = std::filesystem::temp_directory_path() / ("qf-history-bench-" + Uuid::random().toString());
  std::filesystem::create_directories(f.folder);
  f.history = f.folder / "history.jsonl";
  const double duration = count + 10.0;
  f.base.segments = {VideoSegment{Uuid::random(), 0, duration, true, 1}};
  f.base.totalSourceDuration = duration;

  std::vector<EditOperation> operations;
  const int splits = splitsOnly ? count : count / 2;
  Uuid last = f.base.segments[0].id;
  std::vector<Uuid> pieces;
  for (int i = 0; i < splits; ++i) {
    const double t = i + 1.0;
    VideoSegment left{Uuid::random(), i == 0 ? 0.0 : t - 1, t, true, 1};
    VideoSegment right{Uuid::random(), t, duration, true, 1};
    operations.emplace_back(SegmentSplitPayload{last, t, left.id, right.id, left, right});
    pieces.push_back(left.id);
    last = right.id;
  }
  for (int i = 0; static_cast<int>(operations.size()) < count; ++i) {
    const Uuid& piece = pieces[static_cast<std::size_t>(i) % pieces.size()];
    switch (i % 4) {
      case 0: operations.emplace_back(SegmentDeletePayload{piece}); break;
      case 1: operations.emplace_back(SegmentSpeedPayload{piece, 1, 1.5f}); break;
      case 2: operations.emplace_back(ZoomCreatePayload{ZoomRegion{Uuid::random(), i * 0.5, 1, 2, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt}}); break;
      default: operations.emplace_back(SegmentRestorePayload{piece}); break;
    }
  }
  std::string text;
  for (auto& operation : operations) text += *OperationRecord{Uuid::random(), currentDate(), operation}.encodeCompact() + "\n";
  (void)writeFileAtomically(f.history, text);

  UndoRedoManager probe(f.history, UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), nullptr);
  probe.setBaseDocument(f.base);
  f.finalDocument = *probe.loadHistory(std::nullopt, duration);
  return f;
}

void open(benchmark::State& state, bool splitsOnly, bool savedMatches) {
  const Fixture f = makeHistory(static_cast<int>(state.range(0)), splitsOnly);
  EditorDocument saved = f.finalDocument;
  if (!savedMatches) saved.zoomEffectsEnabled = false;  // equals no position: every one is compared
  for (auto _ : state) {
    UndoRedoManager manager(f.history, UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), nullptr);
    manager.setBaseDocument(f.base);
    auto document = manager.loadHistory(saved, f.base.totalSourceDuration);
    benchmark::DoNotOptimize(document);
  }
  state.SetComplexityN(state.range(0));
  std::filesystem::remove_all(f.folder);
}

void BM_OpenHistory(benchmark::State& state) { open(state, false, true); }
void BM_OpenHistoryReconcilingEveryPosition(benchmark::State& state) { open(state, false, false); }
void BM_OpenCraftedHistoryOfSplits(benchmark::State& state) { open(state, true, false); }

void BM_ReplayOnly(benchmark::State& state) {
  const Fixture f = makeHistory(static_cast<int>(state.range(0)), false);
  UndoRedoManager manager(f.history, UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(), nullptr);
  manager.setBaseDocument(f.base);
  (void)manager.loadHistory(std::nullopt, f.base.totalSourceDuration);
  for (auto _ : state) benchmark::DoNotOptimize(manager.replay(manager.operations().size()));
  state.SetComplexityN(state.range(0));
  std::filesystem::remove_all(f.folder);
}

BENCHMARK(BM_OpenHistory)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_OpenHistoryReconcilingEveryPosition)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_OpenCraftedHistoryOfSplits)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();
BENCHMARK(BM_ReplayOnly)->Arg(1000)->Arg(10000)->Unit(benchmark::kMillisecond)->Complexity();

}  // namespace

BENCHMARK_MAIN();

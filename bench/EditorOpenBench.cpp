// Opening a large project to an editable session: a package whose project document holds 2,000
// segments and 500 zoom regions in each of its two editor documents and whose history has 5,000
// edit lines, from the project URL to the document applied, the history loaded and the first
// preview frame asked for. The screen recording is a short real movie, so the media decode stays
// out of the figure; its duration probe and the first frame's seek are in it.
#include "editor/EditorSession.h"
#include "editor/MoviePreviewPlayers.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QElapsedTimer>

#include <cstdlib>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

qf::EditorDocument largeDocument(double duration) {
  auto document = qf::EditorDocument::makeInitial(std::nullopt, {}, duration);
  document.segments.clear();
  const double step = duration / 2000;
  for (int i = 0; i < 2000; ++i) document.segments.push_back(qf::VideoSegment{qf::Uuid::random(), i * step, (i + 1) * step, i % 7 != 0, 1.0f});
  for (int i = 0; i < 500; ++i)
    document.zoomRegions.push_back(qf::ZoomRegion::make(i * duration / 500, duration / 1000, 1.7, qf::ZoomType::custom, qf::ZoomOrigin::manual,
                                                        qf::FollowStyle::balanced, std::nullopt));
  return document;
}

class Package {
public:
  Package() {
    char pattern[] = "/tmp/qf-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    const fs::path movie = folder_ / "screen.mov";
    const std::string command = "ffmpeg -v error -y -f lavfi -i \"testsrc=s=320x240:r=30:d=4\" -c:v libx264 -pix_fmt yuv420p '" + movie.string() + "'";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("ffmpeg failed");
    auto created = qf::ProjectStore::createPackage(folder_, "Bench", qf::Uuid::random().toString(), qf::Uuid::random().toString());
    if (!created) throw std::runtime_error(created.error().message());
    paths_ = created->paths;
    fs::copy_file(movie, paths_.screenRecordingURL);

    // 5,000 speed changes over the segments, written once with their checkpoint.
    const auto base = largeDocument(4.0);
    qf::UndoRedoManager history(paths_.historyURL, qf::UndoRedoManager::atomicWrite(), qf::UndoRedoManager::exclusiveWrite(), {}, {});
    history.setPersistenceEnabled(false);
    history.setBaseDocument(base);
    for (int i = 0; i < 5000; ++i) {
      const auto& segment = base.segments[static_cast<std::size_t>(i % 2000)];
      const float before = 1.0f + static_cast<float>(i / 2000), after = before + 1.0f;
      if (!history.recordOperation(qf::EditOperation(qf::SegmentSpeedPayload{segment.id, before, after}))) throw std::runtime_error("record");
    }
    if (auto saved = history.saveCheckpoint(paths_.historyURL); !saved) throw std::runtime_error(saved.error().description());
    const auto current = history.replay(history.cursor());
    if (auto saved = qf::ProjectStore::saveProjectDocument({base, current}, paths_.projectDocumentURL); !saved)
      throw std::runtime_error(saved.error().message());
  }
  ~Package() { fs::remove_all(folder_); }
  const qf::ProjectStore::Paths& paths() const { return paths_; }

private:
  fs::path folder_;
  qf::ProjectStore::Paths paths_;
};

void BM_OpenLargeProjectToEditableSession(benchmark::State& state) {
  Package package;
  for (auto _ : state) {
    qf::EditorApplicationContext app;
    app.currentProjectURL = package.paths().packageURL;
    qf::EditorSession::Options options;
    options.players = std::make_shared<qf::MoviePreviewPlayers>();
    options.telemetry = {};
    qf::EditorSession session(app, options);
    session.handleProjectURL(package.paths().packageURL);
    QElapsedTimer limit;
    limit.start();
    while (!(session.isEditable() && session.previewReady()) && !session.projectSessionLoadErrorMessage() && limit.elapsed() < 30'000)
      QCoreApplication::processEvents(QEventLoop::AllEvents, 1);
    if (!session.isEditable()) state.SkipWithError("the session did not become editable");
    state.PauseTiming();
    if (session.undoRedoManager()->operations().size() != 5000 || session.segmentManager().segments().size() != 2000)
      state.SkipWithError("the history or the document was not loaded whole");
    state.ResumeTiming();
  }
  state.counters["historyLines"] = 5000;
  state.counters["segments"] = 2000;
  state.counters["zoomRegions"] = 500;
}
BENCHMARK(BM_OpenLargeProjectToEditableSession)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

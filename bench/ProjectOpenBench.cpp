// Opening a package whose project document holds 2,000 segments and 500 zoom regions in each of
// its two editor documents: manifest read, checks, project document read and decode.
#include "project/QuillframeDocument.h"

#include <benchmark/benchmark.h>

#include <fstream>
#include <unistd.h>

namespace {

namespace fs = std::filesystem;

// Writes one large package to a temporary folder, then times only the repeated opening of it. The
// package object does the slow setup in its constructor, before the timed loop, and deletes the
// folder when the benchmark function returns. The same generated document fills both editor slots,
// so the saved file carries the whole load twice.
qf::EditorDocument largeDocument() {
  auto document = qf::EditorDocument::makeInitial(std::nullopt, {}, 4000);
  document.segments.clear();
  // The last segment runs from 3998 to 3999.5, below the 4000 passed to makeInitial, and the final
  // value cycles through 1, 1.5 and 2.
  for (int i = 0; i < 2000; ++i) document.segments.push_back(qf::VideoSegment{qf::Uuid::random(), i * 2.0, i * 2.0 + 1.5, i % 7 != 0, 1.0f + float(i % 3) * 0.5f});
  for (int i = 0; i < 500; ++i) {
    qf::ZoomRegion region;
    region.id = qf::Uuid::random();
    region.startTime = i * 8.0;
    region.duration = 2.5;
    region.zoomLevel = 1.7;
    document.zoomRegions.push_back(region);
  }
  return document;
}

class Package {
public:
  Package() {
    // A writable array, because mkdtemp replaces the X characters in place.
    char pattern[] = "/tmp/qf-bench-XXXXXX";
    folder_ = ::mkdtemp(pattern);
    auto created = qf::ProjectStore::createPackage(folder_, "Bench", "P", std::nullopt);
    if (!created) throw std::runtime_error(created.error().message());
    url_ = created->paths.packageURL;
    // The temporary stream closes at the end of the statement, so the placeholder text is on disk
    // before the package is opened.
    std::ofstream(created->paths.screenRecordingURL) << "movie";
    const auto document = largeDocument();
    auto saved = qf::ProjectStore::saveProjectDocument({document, document}, created->paths.projectDocumentURL);
    if (!saved) throw std::runtime_error(saved.error().message());
    bytes_ = fs::file_size(created->paths.projectDocumentURL);
  }
  ~Package() { fs::remove_all(folder_); }
  const fs::path& url() const { return url_; }
  std::uintmax_t bytes() const { return bytes_; }

private:
  fs::path folder_;
  fs::path url_;
  std::uintmax_t bytes_ = 0;
};

void BM_OpenLargePackage(benchmark::State& state) {
  Package package;
  for (auto _ : state) {
    auto opened = qf::QuillframeDocument::open(package.url());
    if (!opened || !opened->projectDocument) state.SkipWithError("open failed");
    benchmark::DoNotOptimize(opened);
  }
  state.counters["projectJsonBytes"] = double(package.bytes());
}
BENCHMARK(BM_OpenLargePackage)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

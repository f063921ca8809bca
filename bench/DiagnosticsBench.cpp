// What one diagnostics bundle costs in its two heaviest texts: redacting a full log window line by
// line (the log files hold at most 20 MiB) and sanitising a large project with a long edit history.
// Goals on one core: a 20 MiB window within 1.5 s, the project within 300 ms (p95), so four log
// windows and the project fit the 30-second collection budget.
#include "diagnostics/DiagnosticsJSONSanitizer.h"
#include "diagnostics/DiagnosticsTextRedactor.h"

#include <benchmark/benchmark.h>

#include <algorithm>

#include <string>
#include <vector>

namespace {

using namespace qf;

const DiagnosticsUserNames kNames{"Ada Lovelace", "ada"};

// A mix of the lines the application logs: plain key=value lines, paths, identifiers, pointer
// coordinates, click and key lines.
std::vector<std::string> logWindow(std::size_t bytes) {
  const std::vector<std::string> kinds = {
      R"({"time":"2026-12-18T07:00:00Z","level":"info","category":"Export","message":"[EXPORT_ENGINE] frame=1200 fps=60 droppedFrames=0 queue=3"})",
      R"({"time":"2026-12-18T07:00:00Z","level":"info","category":"AppDelegate","message":"[PROJECT] saved url=/home/ada/Videos/My talk.quillframe bytes=81234"})",
      R"({"time":"2026-12-18T07:00:00Z","level":"debug","category":"Cursor","message":"[AREA_CURSOR_SPACE_RCA] pos=(1204.5, 88) targetPixels=1920x1080"})",
      R"({"time":"2026-12-18T07:00:00Z","level":"info","category":"Recording","message":"[REC_FLOW][STATE] recordingSessionID=3f2a9c1e-7b4d-4e8a-9f10-2c3d4e5f6a7b phase=capturing"})",
      R"({"time":"2026-12-18T07:00:00Z","level":"debug","category":"Cursor","message":"[CURSOR_RCA][CLICK_CAPTURE] button=left x=10 y=20"})",
      R"({"time":"2026-12-18T07:00:00Z","level":"error","category":"Audio","message":"[AUDIO] device micID='Built-in Audio Analog Stereo' stalled for 3.2s"})",
  };
  std::vector<std::string> lines;
  std::size_t total = 0;
  for (std::size_t i = 0; total < bytes; ++i) {
    lines.push_back(kinds[i % kinds.size()]);
    total += lines.back().size() + 1;
  }
  return lines;
}

void BM_RedactLogWindow20MiB(benchmark::State& state) {
  const auto lines = logWindow(20u << 20);
  const DiagnosticsTextRedactor redactor(kNames);
  for (auto _ : state) {
    std::size_t out = 0;
    for (const auto& line : lines) out += redactor.redact(line).size();
    benchmark::DoNotOptimize(out);
  }
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * (20 << 20));
}
BENCHMARK(BM_RedactLogWindow20MiB)->Unit(benchmark::kMillisecond)->Iterations(3);

std::string projectDocument(int segments) {
  Json document = {{"schemaVersion", 8}, {"title", "My talk"}, {"wallpaperURL", "file:///home/ada/Pictures/w.png"}};
  Json list = Json::array();
  for (int i = 0; i < segments; ++i)
    list.push_back({{"id", i}, {"start", i * 1.5}, {"end", i * 1.5 + 1.2}, {"speed", 1.0}, {"name", "Segment " + std::to_string(i)},
                    {"sourcePath", "/home/ada/Videos/take.mov"}, {"zoom", {{"level", 2}, {"x", 0.5}, {"y", 0.5}}}});
  document["segments"] = std::move(list);
  return document.dump();
}

std::string historyLines(int count) {
  std::string text;
  for (int i = 0; i < count; ++i)
    text += Json{{"op", "cut"}, {"segment", i}, {"at", i * 0.25}, {"note", "edit by ada"}}.dump() + "\n";
  return text;
}

void BM_SanitiseLargeProject(benchmark::State& state) {
  const auto project = projectDocument(2000);
  const auto history = historyLines(5000);
  const DiagnosticsJSONSanitizer sanitizer(kNames);
  for (auto _ : state) {
    auto a = sanitizer.sanitize(project, DiagnosticsJSONSanitizer::Policy::projectEvidence());
    auto b = sanitizer.sanitizeJSONLines(history, DiagnosticsJSONSanitizer::Policy::projectEvidence());
    benchmark::DoNotOptimize(a);
    benchmark::DoNotOptimize(b);
  }
}
BENCHMARK(BM_SanitiseLargeProject)->Unit(benchmark::kMillisecond)->Repetitions(10)->ComputeStatistics(
    "p95", [](const std::vector<double>& v) {
      auto sorted = v;
      std::sort(sorted.begin(), sorted.end());
      return sorted[static_cast<std::size_t>(0.95 * static_cast<double>(sorted.size() - 1))];
    });

}  // namespace

BENCHMARK_MAIN();

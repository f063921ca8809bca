// Costs of the application services that run often: the window list's filtering, grouping and
// numbering (every time the picker opens), and the session questions of the permission
// coordinator's 15-second re-check (one X connection, and one PulseAudio connection).
#include "app/PermissionProbe.h"
#include "app/WindowFetcher.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/X11Connection.h"

#include <QCoreApplication>
#include <benchmark/benchmark.h>

#include <cstdlib>

static qf::ShareableContent makeContent(int windows) {
  qf::ShareableContent content;
  content.displays = {{.displayID = 1, .name = "left", .frame = QRectF(0, 0, 2560, 1440), .isPrimary = true},
                      {.displayID = 2, .name = "right", .frame = QRectF(2560, 0, 1920, 1080)}};
  for (int i = 0; i < windows; ++i) {
    qf::ShareableWindow window;
    window.windowID = 1000 + static_cast<std::uint32_t>(i);
    // Applications of four windows each; pairs of them stacked into columns.
    const int app = i / 4;
    window.frame = QRectF((app % 10) * 400, (i % 2) * 310 + (app % 3) * 40, 390, 300);
    window.title = "Document " + std::to_string(i % 7);
    window.windowClass = "App" + std::to_string(app);
    window.owningApplication = qf::RunningApplication{100 + app, "app", window.windowClass};
    window.isOnScreen = true;
    content.windows.push_back(window);
  }
  return content;
}

static void BM_WindowListFromContent(benchmark::State& state) {
  const auto content = makeContent(static_cast<int>(state.range(0)));
  for (auto _ : state) {
    auto windows = qf::WindowFetcher::eligibleWindows(content, 1);
    benchmark::DoNotOptimize(windows);
  }
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_WindowListFromContent)->Arg(20)->Arg(200);

// Needs a display ($DISPLAY); PulseAudio is asked only when QF_BENCH_PULSE is set.
static void BM_PermissionSessionQuestions(benchmark::State& state) {
  for (auto _ : state) {
    qf::SessionPermissionProbe probe;  // fresh, so no answer is reused between iterations
    bool answers = probe.screenCaptureAvailable() && probe.accessibilityAvailable() && probe.inputEventsAvailable();
    if (std::getenv("QF_BENCH_PULSE")) answers = answers && probe.microphoneAuthorization() == qf::DeviceAuthorization::authorized;
    benchmark::DoNotOptimize(answers);
    if (!answers) state.SkipWithError("the session offers less than expected");
  }
}
BENCHMARK(BM_PermissionSessionQuestions)->Unit(benchmark::kMillisecond);

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Held open as a desktop's clients hold the display: an idle Xvfb resets itself when its last
  // client leaves, which would be timed as part of the next connection.
  auto session = qf::X11Connection::open();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

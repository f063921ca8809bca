// Cost of CrashReporting::addBreadcrumb on the caller's thread (filter, scrub hook, ring, and the
// crash handler's pre-rendered copy), which recording, preview and export call on hot paths.
#include "telemetry/CrashReporting.h"

#include <benchmark/benchmark.h>

#include <filesystem>
#include <unistd.h>

static void BM_AddBreadcrumb(benchmark::State& state) {
  auto folder = std::filesystem::temp_directory_path() / ("qf-bench-crash-" + std::to_string(::getpid()));
  std::filesystem::create_directories(folder);
  qf::CrashReporting reporting;
  qf::CrashReporting::Configuration configuration;
  configuration.crashFolder = folder;
  configuration.installCrashHandler = state.range(0) != 0;
  reporting.start(configuration, {{"PATH", "/usr/bin"}});
  const qf::TelemetryProperties data{{"frame_index", 1200}, {"queue_depth", 3}, {"writer_status", "writing"}};
  for (auto _ : state) reporting.addBreadcrumb("recording.frames", "Frame batch appended", data);
  state.SetItemsProcessed(state.iterations());
  std::filesystem::remove_all(folder);
}
BENCHMARK(BM_AddBreadcrumb)->Arg(0)->Arg(1)->ArgName("crash_handler");

BENCHMARK_MAIN();

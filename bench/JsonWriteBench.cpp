// Throughput of writing a project-sized document as sorted, pretty JSON with the finite check.
#include "platform/system/Json.h"

#include <benchmark/benchmark.h>

// Builds one nested document whose size grows with the segment count, then times two passes over
// it: pretty-printing and the search for non-finite numbers. Each benchmark makes its document
// once, before its timed loop, so building it is not part of the results. Running both at 100 and
// 10,000 segments shows how each pass scales.
static qf::Json makeDocument(int segments) {
  qf::Json document = {{"version", 7}, {"name", "Benchmark project"}};
  auto& list = document["segments"] = qf::Json::array();
  for (int i = 0; i < segments; ++i) {
    list.push_back({{"id", "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE"},
                    {"start", i * 1.2345678901},
                    {"end", i * 1.2345678901 + 0.987654321},
                    {"speed", qf::jsonFloat(1.5f)},
                    {"deleted", i % 7 == 0},
                    {"zoom", {{"scale", 2.0}, {"center", {0.25 + i * 1e-4, 0.75}}}}});
  }
  return document;
}

static void BM_JsonPrettyWrite(benchmark::State& state) {
  const auto document = makeDocument(static_cast<int>(state.range(0)));
  std::size_t bytes = 0;
  for (auto _ : state) {
    auto text = qf::toPrettyJson(document);
    // Summed over the iterations, because the throughput is worked out from the total bytes of the
    // run.
    bytes += text->size();
    benchmark::DoNotOptimize(text);
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}
BENCHMARK(BM_JsonPrettyWrite)->Arg(100)->Arg(10000);

static void BM_JsonFiniteCheck(benchmark::State& state) {
  const auto document = makeDocument(static_cast<int>(state.range(0)));
  for (auto _ : state) benchmark::DoNotOptimize(qf::findNonFiniteNumber(document));
}
BENCHMARK(BM_JsonFiniteCheck)->Arg(100)->Arg(10000);

BENCHMARK_MAIN();

// Latency of handing a task to a SerialQueue and of a full round trip through it.
#include "platform/system/SerialQueue.h"

#include <benchmark/benchmark.h>

#include <atomic>

static void BM_SerialQueueSyncRoundTrip(benchmark::State& state) {
  qf::SerialQueue queue("com.quillframe.bench.sync");
  int value = 0;
  for (auto _ : state) benchmark::DoNotOptimize(value = queue.sync([&] { return value + 1; }));
}
BENCHMARK(BM_SerialQueueSyncRoundTrip);

static void BM_SerialQueueAsyncThroughput(benchmark::State& state) {
  qf::SerialQueue queue("com.quillframe.bench.async");
  std::atomic<long> count{0};
  for (auto _ : state) {
    for (int i = 0; i < 1000; ++i) queue.async([&] { count.fetch_add(1, std::memory_order_relaxed); });
    queue.drain();
  }
  state.SetItemsProcessed(state.iterations() * 1000);
}
BENCHMARK(BM_SerialQueueAsyncThroughput);

BENCHMARK_MAIN();

// Cost of one ProductAnalytics::capture on the caller's thread: the gate's key filter and value
// sanitiser, and the hand-over to the sending queue. Capture runs on recording and export hot paths.
#include "telemetry/ProductAnalytics.h"

#include <benchmark/benchmark.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

const qf::Environment kEnvironment{{"PATH", "/usr/bin"}};

// Typical properties of a hot-path event: identifiers, counts, flags, snake_case labels.
qf::TelemetryProperties typicalProperties(int index) {
  return {{"recording_session_id", "5b0e2c1e-9a41-4b7e-8f1d-2c7a9e3b4d10"},
          {"frame_index", index},
          {"dropped_frames", 2},
          {"fps", 59.94},
          {"is_paused", false},
          {"recording_mode", "display"},
          {"recording_route", "screen_capture_kit"},
          {"writer_status", "writing"}};
}

// A loopback URL nobody listens on: requests fail at once, so the worker keeps taking batches
// while the benchmark captures, as with an unreachable service.
std::string closedLoopbackUrl() {
  int socket = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ::bind(socket, reinterpret_cast<sockaddr*>(&address), sizeof address);
  socklen_t length = sizeof address;
  ::getsockname(socket, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(socket);
  return "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/batch";
}

void startAnalytics(qf::ProductAnalytics& analytics, bool sending) {
  qf::ProductAnalytics::Configuration configuration;
  if (sending) configuration.ingestionHost = closedLoopbackUrl();
  analytics.start(configuration, {}, kEnvironment);
}

}  // namespace

static void BM_CaptureBeforeStart(benchmark::State& state) {
  qf::ProductAnalytics analytics;
  auto properties = typicalProperties(1);
  for (auto _ : state) analytics.capture("recording_frame_stats", properties);
}
BENCHMARK(BM_CaptureBeforeStart);

static void BM_CaptureTypicalEvent(benchmark::State& state) {
  qf::ProductAnalytics analytics;
  startAnalytics(analytics, state.range(0) != 0);
  auto properties = typicalProperties(1);
  for (auto _ : state) analytics.capture("recording_frame_stats", properties);
  state.SetItemsProcessed(state.iterations());
  state.counters["dropped"] = static_cast<double>(analytics.droppedEventCount());
}
BENCHMARK(BM_CaptureTypicalEvent)->Arg(0)->Arg(1)->ArgName("sending");

// Values that need the text redactor (a path and a quoted name) take the regular-expression path.
static void BM_CaptureEventWithPathAndQuotedName(benchmark::State& state) {
  qf::ProductAnalytics analytics;
  startAnalytics(analytics, true);
  auto properties = typicalProperties(1);
  properties["note"] = "could not open the file 'Quarterly plan' in /home/ann/Videos";
  properties["output_path"] = "/home/ann/Videos/out.mp4";
  for (auto _ : state) analytics.capture("export_failed", properties);
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureEventWithPathAndQuotedName);

static void BM_CaptureWithoutProperties(benchmark::State& state) {
  qf::ProductAnalytics analytics;
  startAnalytics(analytics, true);
  for (auto _ : state) analytics.capture("preview_tick");
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_CaptureWithoutProperties);

BENCHMARK_MAIN();

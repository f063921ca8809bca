// The main thread while an update check waits on a feed server that accepts and never answers:
// the longest gap between 1 ms timer ticks during the wait ("max_gap_ms", should stay under
// 16 ms), and how long the client takes to go while its fetch still waits ("teardown").
#include "settings/SoftwareUpdateBridge.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>

#include <arpa/inet.h>
#include <benchmark/benchmark.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>

namespace {

// Accepts connections into the listen backlog and never reads or answers.
struct SilentServer {
  int listener = -1;
  std::uint16_t port = 0;
  SilentServer() {
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::listen(listener, 64);
    socklen_t length = sizeof address;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
    port = ntohs(address.sin_port);
  }
  ~SilentServer() { ::close(listener); }
};

void BM_MainThreadDuringSilentFeed(benchmark::State& state) {
  SilentServer server;
  double worstGapMs = 0;
  for (auto _ : state) {
    qf::UpdateFeedClient::Options feed;
    feed.url = "https://127.0.0.1:" + std::to_string(server.port) + "/feed";
    qf::SoftwareUpdateBridge::Environment environment;
    environment.currentVersion = "0.1.0";
    environment.capture = [](std::string_view, const qf::TelemetryProperties&) {};
    environment.captureFailure = [](const qf::SoftwareUpdateFailureTelemetryPayload&) {};
    qf::SoftwareUpdateBridge bridge(feed, environment);
    bridge.checkInBackground();
    QElapsedTimer clock;
    clock.start();
    qint64 last = 0;
    QTimer tick;
    tick.setInterval(1);
    QObject::connect(&tick, &QTimer::timeout, [&] {
      const qint64 nowNs = clock.nsecsElapsed();
      worstGapMs = std::max(worstGapMs, (nowNs - last) / 1e6);
      last = nowNs;
    });
    tick.start();
    while (clock.elapsed() < 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    tick.stop();
  }
  state.counters["max_gap_ms"] = worstGapMs;
}
BENCHMARK(BM_MainThreadDuringSilentFeed)->Iterations(3)->Unit(benchmark::kMillisecond);

void BM_ClientTeardownWhileFetching(benchmark::State& state) {
  SilentServer server;
  for (auto _ : state) {
    state.PauseTiming();
    qf::UpdateFeedClient::Options feed;
    feed.url = "https://127.0.0.1:" + std::to_string(server.port) + "/feed";
    auto client = std::make_unique<qf::UpdateFeedClient>(feed);
    client->fetch([](const qf::UpdateFeedClient::Result&) {});
    ::usleep(50'000);
    state.ResumeTiming();
    client.reset();
  }
}
BENCHMARK(BM_ClientTeardownWhileFetching)->Iterations(5)->Unit(benchmark::kMillisecond);

}  // namespace

int main(int argc, char** argv) {
  QApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

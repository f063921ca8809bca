// A long recording of the whole display at 60 frames per second through the screen recorder, with
// content changing and the pointer moving: how many frames reach the movie, how many are shed and
// why, how often the encoder's input was full, and the CPU the process spends per recorded second.
// Needs an X display and a PulseAudio server (run under Xvfb at 1920x1080). QF_BENCH_SECONDS sets
// the length (60 by default).
#include "platform/screen/InputTestDriver.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/X11Connection.h"
#include "recording/ScreenRecorder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/resource.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <thread>

namespace {

using namespace std::chrono_literals;
using namespace qf;

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

template <class Predicate>
bool runEventsUntil(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

class FirstFrame : public ScreenRecorderDelegate {
public:
  void screenWriterDidStart(MediaTime) override { started = true; }
  bool started = false;
};

// An 800x600 window filled with a new colour 30 times a second, on a connection of its own.
class Animation {
public:
  Animation() {
    connection_ = xcb_connect(nullptr, nullptr);
    const xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(connection_)).data;
    window_ = xcb_generate_id(connection_);
    const std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 300, 200, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    xcb_flush(connection_);
    thread_ = std::thread([this] {
      for (std::uint32_t step = 0; !stop_; ++step) {
        const std::uint32_t colour = (step * 0x10203) & 0xFFFFFF;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, 800, 600};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &all);
        xcb_flush(connection_);
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  ~Animation() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(connection_);
  }

private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

void BM_DisplayRecording1080p60(benchmark::State& state) {
  const char* lengthText = std::getenv("QF_BENCH_SECONDS");
  const int lengthSeconds = lengthText ? std::atoi(lengthText) : 60;
  auto content = ShareableContent::load({});
  if (!content) return state.SkipWithError("no X display");
  const ShareableDisplay display = content->displays.front();
  for (auto _ : state) {
    ScreenRecorder::Settings settings;
    settings.frameRateCap = 60;
    settings.temporaryFolder = std::filesystem::temp_directory_path();
    auto recorder = ScreenRecorder::create(settings);
    auto delegate = std::make_shared<FirstFrame>();
    recorder->setDelegate(delegate);
    Animation animation;
    test::InputTestDriver pointer;
    pointer.movePointerTo(100, 100);

    std::optional<RecordingStartOutcome> started;
    recorder->startRecording({.target = AppStateTarget::fullDisplay({display.displayID, display.name,
                                                                     Rect(0, 0, display.frame.width(), display.frame.height())}),
                              .baseFileName = "bench-" + std::to_string(::getpid()),
                              .includeSystemAudio = true},
                             [&](RecordingStartOutcome outcome) { started = outcome; });
    if (!runEventsUntil([&] { return started.has_value(); }, 30s) || !started->didStart)
      return state.SkipWithError("the recording did not start");
    runEventsUntil([&] { return delegate->started; }, 10s);
    const double cpuBefore = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    int step = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(lengthSeconds)) {
      pointer.moveRelative(step++ % 200 < 100 ? 4 : -4, 1 - (step / 50 % 2) * 2);
      runEventsUntil([] { return false; }, 16ms);
    }
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    const double recordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    auto token = recorder->acquireStopToken(RecordingStopOwnership::Route::manual);
    std::optional<ScreenRecorder::StopOutcome> stopped;
    recorder->stopRecording(*token, [&](ScreenRecorder::StopOutcome outcome) { stopped = std::move(outcome); });
    runEventsUntil([&] { return stopped.has_value(); }, 120s);
    bool released = false;
    recorder->releaseStopToken(*token, [&](bool) { released = true; });
    runEventsUntil([&] { return released; }, 30s);

    const ScreenRecorder::SampleState& samples = recorder->sampleState();
    state.counters["recorded_seconds"] = recordedSeconds;
    state.counters["frames_expected"] = recordedSeconds * recorder->configuredFrameRate();
    state.counters["screen_samples"] = double(samples.receivedVideoSampleBuffers);
    state.counters["frames_written"] = double(samples.successfullyAppendedVideoFrameCount);
    state.counters["idle_repeats"] = double(samples.repeatedIdleFrameCount);
    state.counters["dropped_backpressure"] = double(samples.droppedCompleteFramesDueToBackpressure);
    state.counters["skipped_idle"] = double(samples.skippedIdleFramesNoLastBufferOrNotReady);
    state.counters["writer_not_ready_transitions"] = double(samples.writerNotReadyTransitions);
    state.counters["writer_not_ready_ms"] = samples.writerNotReadyTotalTime * 1000;
    state.counters["throttle_level_at_end"] = samples.adaptiveThrottleLevel;
    state.counters["cpu_seconds_per_recorded_second"] = cpuSeconds / recordedSeconds;
    state.counters["audio_buffers_written"] = double(samples.systemAudioCaptureDiagnostics.appendedBufferCount);
    if (stopped && stopped->isCompleted() && stopped->value()->finalURL) std::filesystem::remove(*stopped->value()->finalURL);
  }
}
BENCHMARK(BM_DisplayRecording1080p60)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

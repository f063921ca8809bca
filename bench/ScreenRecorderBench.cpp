// A long recording through the screen recorder, with content changing and the pointer moving:
// how many frames reach the movie, how many are shed and why, how often the encoder's input was
// full, how long the start took to its first frame, and the CPU the process spends per recorded
// second. Needs an X display and a PulseAudio server (a private Xvfb of the size to measure).
//
//   ScreenRecorderBench [benchmark flags] [--size=WxH] [--rate=FPS] [--seconds=S] [--keep-movie=DIR]
//
// --size records that area from the display's top-left corner (the whole display by default),
// --rate is the frame-rate cap (60), --seconds the length (60; QF_BENCH_SECONDS too), and
// --keep-movie moves the finished movie into DIR instead of deleting it. The recorder's log goes
// to a temporary folder of its own, which is removed at the end.
#include "platform/screen/InputTestDriver.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/X11Connection.h"
#include "platform/system/Log.h"
#include "recording/ScreenRecorder.h"

#include <benchmark/benchmark.h>

#include <QCoreApplication>
#include <QEventLoop>

#include <sys/resource.h>
#include <xcb/xcb.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using namespace qf;

// Sums user and system time over all threads of the process, so the recorder's threads and the
// drawing thread of Animation both count. The total runs from process start, so a cost is the
// difference between two readings.
double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) + double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

// Keeps the Qt event loop turning on the calling thread while it waits, so callbacks delivered
// through that loop can run. The predicate is tested before the deadline, so a condition that
// already holds gives true even with no time left; false means the timeout passed.
template <class Predicate>
bool runEventsUntil(Predicate done, std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    // Without this sleep an empty event queue would make the loop spin, and the spinning would
    // show up in the CPU figure being measured.
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Turns the writer's start callback into a flag that the benchmark can poll through
// runEventsUntil; the media time is not used.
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
    // The values must follow the bit order of the mask: back pixel first, then override-redirect.
    // The 1 keeps a window manager from moving or decorating the window, so it stays at 300,200
    // inside the recorded area.
    const std::uint32_t values[] = {screen->white_pixel, 1};
    xcb_create_window(connection_, XCB_COPY_FROM_PARENT, window_, screen->root, 300, 200, 800, 600, 0,
                      XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
    xcb_map_window(connection_, window_);
    gc_ = xcb_generate_id(connection_);
    xcb_create_gc(connection_, gc_, window_, 0, nullptr);
    // xcb only buffers requests, so without a flush the window might not appear yet.
    xcb_flush(connection_);
    // Started last, because the thread uses the connection, the window and the graphics context as
    // soon as it runs.
    thread_ = std::thread([this] {
      for (std::uint32_t step = 0; !stop_; ++step) {
        // The mask keeps 24 bits of colour: step 1 gives 0x010203 and step 256 wraps to 0x020300.
        // Neighbouring steps always differ, so each fill really changes the picture.
        const std::uint32_t colour = (step * 0x10203) & 0xFFFFFF;
        xcb_change_gc(connection_, gc_, XCB_GC_FOREGROUND, &colour);
        const xcb_rectangle_t all{0, 0, 800, 600};
        xcb_poly_fill_rectangle(connection_, window_, gc_, 1, &all);
        xcb_flush(connection_);
        std::this_thread::sleep_for(33ms);
      }
    });
  }
  // The order matters: the thread must have ended before its connection is closed. The join can
  // take about one 33 ms sleep, and closing the connection also frees the window and the graphics
  // context on the server.
  ~Animation() {
    stop_ = true;
    thread_.join();
    xcb_disconnect(connection_);
  }

private:
  xcb_connection_t* connection_ = nullptr;
  xcb_window_t window_ = 0;
  xcb_gcontext_t gc_ = 0;
  // Written by the destroying thread and read by the drawing thread, hence atomic.
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// What the command line asks for, after Google Benchmark has taken its own flags.
struct Options {
  int width = 0, height = 0;  // 0: the whole display
  int rate = 60;
  int seconds = 60;
  std::filesystem::path keepMovieIn;
};
// Global because a benchmark function receives only its State; main fills it before the benchmarks
// run.
Options options;

// The environment variable is read first so that --seconds overrides it. atoi gives 0 for text
// that is not a number, so --rate=abc fails the same check as --rate=0. On false, main prints the
// usage and exits with 2.
bool parseOptions(int argc, char** argv) {
  if (const char* text = std::getenv("QF_BENCH_SECONDS")) options.seconds = std::atoi(text);
  for (int i = 1; i < argc; ++i) {
    const std::string_view argument = argv[i];
    // Gives the text after the prefix, or nothing when the argument is a different flag. A bare
    // --size= gives an empty string, which sscanf then rejects.
    auto value = [&](std::string_view name) -> std::optional<std::string> {
      if (!argument.starts_with(name)) return std::nullopt;
      return std::string(argument.substr(name.size()));
    };
    if (auto size = value("--size=")) {
      if (std::sscanf(size->c_str(), "%dx%d", &options.width, &options.height) != 2 || options.width <= 0 ||
          options.height <= 0)
        return false;
    } else if (auto rate = value("--rate=")) {
      options.rate = std::atoi(rate->c_str());
      if (options.rate <= 0) return false;
    } else if (auto seconds = value("--seconds=")) {
      options.seconds = std::atoi(seconds->c_str());
      if (options.seconds <= 0) return false;
    } else if (auto folder = value("--keep-movie=")) {
      options.keepMovieIn = *folder;
    } else {
      std::fprintf(stderr, "unknown argument: %s\n", argv[i]);
      return false;
    }
  }
  return true;
}

// A private folder under the temporary folder, removed with the object.
class TemporaryFolder {
public:
  TemporaryFolder() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qf-recorder-bench-XXXXXX").string();
    // mkdtemp writes the final name over the X characters, so it needs a buffer it may change. On
    // failure path_ stays empty, which the benchmark checks and the destructor skips.
    if (::mkdtemp(pattern.data())) path_ = pattern;
  }
  ~TemporaryFolder() {
    // The error_code overload keeps a failed removal from throwing out of the destructor.
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

private:
  std::filesystem::path path_;
};

// Records once from start to finish and reports through counters. CPU and recorded seconds cover
// only the stretch between the first frame and the stop request, while the benchmark's own time
// also includes setup, start and stop.
void BM_DisplayRecording(benchmark::State& state) {
  auto content = ShareableContent::load({});
  if (!content) return state.SkipWithError("no X display");
  const ShareableDisplay display = content->displays.front();
  const int width = options.width > 0 ? options.width : static_cast<int>(display.frame.width());
  const int height = options.height > 0 ? options.height : static_cast<int>(display.frame.height());
  if (width > display.frame.width() || height > display.frame.height())
    return state.SkipWithError("the size is larger than the display");
  state.SetLabel(std::to_string(width) + "x" + std::to_string(height) + "@" + std::to_string(options.rate));
  for (auto _ : state) {
    // Declared first so that it is destroyed last, after the local recorder, animation and pointer
    // driver are gone.
    TemporaryFolder folder;
    if (folder.path().empty()) return state.SkipWithError("no temporary folder");
    // Starts from the current configuration so that only the log folder changes.
    LogConfiguration logging = LogSystem::configuration();
    logging.folder = folder.path() / "logs";
    std::filesystem::create_directories(logging.folder);
    LogSystem::configure(logging);
    ScreenRecorder::Settings settings;
    settings.frameRateCap = options.rate;
    settings.temporaryFolder = folder.path();
    auto recorder = ScreenRecorder::create(settings);
    auto delegate = std::make_shared<FirstFrame>();
    recorder->setDelegate(delegate);
    Animation animation;
    test::InputTestDriver pointer;
    pointer.movePointerTo(100, 100);

    // Asking for exactly the display's size counts as the whole display: on a 1920x1080 display,
    // --size=1920x1080 records the full display and --size=1280x720 an area at the top left.
    const bool wholeDisplay = width == display.frame.width() && height == display.frame.height();
    const AppStateTarget target =
        wholeDisplay ? AppStateTarget::fullDisplay({display.displayID, display.name, Rect(0, 0, width, height)})
                     : AppStateTarget::area(Rect(0, 0, width, height));
    std::optional<RecordingStartOutcome> started;
    const auto startCalled = std::chrono::steady_clock::now();
    recorder->startRecording({.target = target,
                              .baseFileName = "bench-" + std::to_string(::getpid()),
                              .includeSystemAudio = true},
                             [&](RecordingStartOutcome outcome) { started = outcome; });
    // The timeout is tested first, so the outcome is read only once it has arrived.
    if (!runEventsUntil([&] { return started.has_value(); }, 30s) || !started->didStart)
      return state.SkipWithError("the recording did not start");
    // A timeout does not end the run here; start_to_first_frame_seconds then holds the whole wait.
    runEventsUntil([&] { return delegate->started; }, 10s);
    const double startToFirstFrame = std::chrono::duration<double>(std::chrono::steady_clock::now() - startCalled).count();
    // Read after the wait for the first frame so that the cost of starting up stays out of the CPU
    // figure.
    const double cpuBefore = processCpuSeconds();
    const auto begin = std::chrono::steady_clock::now();
    int step = 0;
    while (std::chrono::steady_clock::now() - begin < std::chrono::seconds(options.seconds)) {
      // Horizontally the pointer goes 4 pixels right for 100 steps and 4 left for the next 100, a
      // sweep of 400 pixels and back.
      pointer.moveRelative(step++ % 200 < 100 ? 4 : -4, 1 - (step / 50 % 2) * 2);
      // A predicate that is never true makes this a plain 16 ms wait that still handles events,
      // giving roughly 60 pointer moves a second.
      runEventsUntil([] { return false; }, 16ms);
    }
    // Both readings are taken before the stop, so finishing the movie is not counted.
    const double cpuSeconds = processCpuSeconds() - cpuBefore;
    const double recordedSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - begin).count();

    // One token covers the whole stop: it is acquired here, passed to stopRecording, and released
    // after the wait for the outcome.
    auto token = recorder->acquireStopToken(RecordingStopOwnership::Route::manual);
    std::optional<ScreenRecorder::StopOutcome> stopped;
    recorder->stopRecording(*token, [&](ScreenRecorder::StopOutcome outcome) { stopped = std::move(outcome); });
    runEventsUntil([&] { return stopped.has_value(); }, 120s);
    bool released = false;
    recorder->releaseStopToken(*token, [&](bool) { released = true; });
    runEventsUntil([&] { return released; }, 30s);

    const ScreenRecorder::SampleState& samples = recorder->sampleState();
    state.counters["recorded_seconds"] = recordedSeconds;
    // Uses the rate the recorder reports, since options.rate is only a cap. At 60 frames a second,
    // 60 seconds give 3600 to compare with frames_written.
    state.counters["frames_expected"] = recordedSeconds * recorder->configuredFrameRate();
    state.counters["screen_samples"] = double(samples.receivedVideoSampleBuffers);
    state.counters["frames_written"] = double(samples.successfullyAppendedVideoFrameCount);
    state.counters["idle_repeats"] = double(samples.repeatedIdleFrameCount);
    state.counters["dropped_backpressure"] = double(samples.droppedCompleteFramesDueToBackpressure);
    state.counters["skipped_idle"] = double(samples.skippedIdleFramesNoLastBufferOrNotReady);
    state.counters["writer_not_ready_transitions"] = double(samples.writerNotReadyTransitions);
    state.counters["writer_not_ready_ms"] = samples.writerNotReadyTotalTime * 1000;
    state.counters["throttle_level_at_end"] = samples.adaptiveThrottleLevel;
    // A value of 0.5 means half of one core; several busy threads can push it above 1.
    state.counters["cpu_seconds_per_recorded_second"] = cpuSeconds / recordedSeconds;
    state.counters["audio_buffers_written"] = double(samples.systemAudioCaptureDiagnostics.appendedBufferCount);
    state.counters["start_to_first_frame_seconds"] = startToFirstFrame;
    const BoundedSampleIntake& intake = recorder->sampleIntake();
    state.counters["intake_dropped_screen"] = double(intake.dropped(StreamOutputType::screen));
    state.counters["intake_dropped_audio"] = double(intake.dropped(StreamOutputType::audio));
    state.counters["intake_most_waiting_screen"] = double(intake.mostWaiting(StreamOutputType::screen));
    if (stopped && stopped->isCompleted() && stopped->value()->finalURL) {
      const std::filesystem::path movie = *stopped->value()->finalURL;
      // This has to happen inside the iteration, because the temporary folder is deleted with its
      // contents when the iteration ends.
      if (!options.keepMovieIn.empty()) {
        std::error_code error;
        std::filesystem::create_directories(options.keepMovieIn, error);
        const auto kept = options.keepMovieIn / movie.filename();
        std::filesystem::rename(movie, kept, error);
        // rename cannot cross file systems, so a copy is tried next. It sets the error anew, so
        // the message reports the last attempt.
        if (error) std::filesystem::copy_file(movie, kept, error);
        std::fprintf(stderr, "movie kept: %s%s\n", kept.c_str(), error ? " (could not be kept)" : "");
      }
    }
  }
}
// One iteration is already a full recording. Real time is used because the main thread sleeps
// through much of it.
BENCHMARK(BM_DisplayRecording)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  // Takes the benchmark flags out of argv, so parseOptions can treat whatever it does not know as
  // an error.
  benchmark::Initialize(&argc, argv);
  if (!parseOptions(argc, argv)) {
    std::fprintf(stderr, "usage: %s [benchmark flags] [--size=WxH] [--rate=FPS] [--seconds=S] [--keep-movie=DIR]\n", argv[0]);
    return 2;
  }
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

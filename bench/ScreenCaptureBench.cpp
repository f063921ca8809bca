// Screen capture cost, with the screen changing on every frame so no frame is idle:
//   BM_GrabAndConvert         frames delivered per second and CPU seconds per captured second
//   BM_GrabConvertEncode      the same into the movie writer (H.264, 40 Mbit/s, veryfast): frames
//                             written per recorded second, the frames the writer could not take
//                             (input not ready, lost from the movie) as dropped, and the ticks read
//                             too late or without a free picture (written as repeats) apart
// CPU is this process's (all threads); the X server's share is not included. Run on a display of
// at least the benchmarked size:
//   Xvfb :99 -screen 0 3840x2160x24 -noreset & DISPLAY=:99 build/rel/bench/ScreenCaptureBench
// With QF_BENCH_ANIMATE_SECONDS=n it only animates the screen for n seconds (to measure another
// recorder on the same moving picture).
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/screen/ScreenStream.h"
#include "platform/screen/ShareableContent.h"
#include "platform/screen/X11Connection.h"
#include "platform/system/SerialQueue.h"

#include <benchmark/benchmark.h>
#include <sys/resource.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <thread>
#include <unistd.h>

namespace {

double cpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

struct Counter : qf::ScreenStreamOutput {
  std::atomic<long> complete{0};
  void streamDidOutputSample(std::uint64_t, const qf::StreamSample& sample, qf::StreamOutputType) override {
    if (sample.pixelBuffer) ++complete;
  }
};

// Keeps a full-screen window changing colour, as a video playing full screen would.
void animate(std::atomic<bool>& stop, int width, int height) {
  auto connection = qf::X11Connection::open();
  if (!connection) return;
  xcb_connection_t* c = (*connection)->get();
  xcb_window_t window = xcb_generate_id(c);
  std::uint32_t values[] = {0, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, window, (*connection)->root(), 0, 0, width, height, 0,
                    XCB_WINDOW_CLASS_INPUT_OUTPUT, (*connection)->screen().root_visual,
                    XCB_CW_BACK_PIXEL | XCB_CW_OVERRIDE_REDIRECT, values);
  xcb_map_window(c, window);
  xcb_gcontext_t gc = xcb_generate_id(c);
  xcb_create_gc(c, gc, window, 0, nullptr);
  std::uint32_t colour = 0;
  while (!stop) {
    colour += 0x030507;
    xcb_change_gc(c, gc, XCB_GC_FOREGROUND, &colour);
    xcb_rectangle_t r{0, 0, static_cast<std::uint16_t>(width), static_cast<std::uint16_t>(height / 4)};
    xcb_poly_fill_rectangle(c, window, gc, 1, &r);
    xcb_flush(c);
    std::this_thread::sleep_for(std::chrono::milliseconds(4));
  }
  xcb_destroy_window(c, window);
  xcb_flush(c);
}

// The benchmark's arguments (width, height, fps, format), the display, and the animation running
// for as long as the object lives.
struct Scene {
  explicit Scene(benchmark::State& state)
      : width(static_cast<int>(state.range(0))), height(static_cast<int>(state.range(1))),
        fps(static_cast<int>(state.range(2))), format(static_cast<qf::PixelFormat>(state.range(3))) {
    auto content = qf::ShareableContent::load({});
    if (!content || content->displays.front().width() < width) {
      state.SkipWithError("display too small");
      return;
    }
    display = content->displays.front();
    ready = true;
    animator = std::thread(animate, std::ref(stop), width, height);
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
  }
  ~Scene() {
    stop = true;
    if (animator.joinable()) animator.join();
  }
  std::shared_ptr<qf::ScreenStream> makeStream() const {
    qf::StreamConfiguration configuration;
    configuration.width = width;
    configuration.height = height;
    configuration.sourceRect = QRectF(0, 0, width, height);
    configuration.minimumFrameInterval = qf::MediaTime(1, fps);
    configuration.pixelFormat = format;
    return qf::ScreenStream::create(qf::ContentFilter::display(display), configuration, {});
  }

  int width, height, fps;
  qf::PixelFormat format;
  qf::ShareableDisplay display;
  bool ready = false;
  std::atomic<bool> stop{false};
  std::thread animator;
};

void BM_GrabAndConvert(benchmark::State& state) {
  Scene scene(state);
  if (!scene.ready) return;
  double captured = 0, cpu = 0;
  long frames = 0, dropped = 0;
  for (auto _ : state) {
    auto counter = std::make_shared<Counter>();
    auto queue = std::make_shared<qf::SerialQueue>("bench.callbacks");
    auto stream = scene.makeStream();
    stream->addStreamOutput(counter, qf::StreamOutputType::screen, queue);
    const double cpuBefore = cpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    if (!stream->startCapture()) {
      state.SkipWithError("start failed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::seconds(10));
    stream->stopCapture();
    queue->drain();
    captured += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    cpu += cpuSeconds() - cpuBefore;
    frames += counter->complete;
    dropped += stream->statistics().framesDroppedForQueueDepth + stream->statistics().lateTicks;
  }
  state.counters["fps"] = frames / captured;
  state.counters["cpu_per_captured_s"] = cpu / captured;
  state.counters["late_or_dropped"] = static_cast<double>(dropped);
}

// Appends every complete frame and repeats the last one for idle frames, as the recorder does; a
// frame the writer is not ready for is lost from the movie and counted as dropped.
struct Encoder : qf::ScreenStreamOutput {
  std::shared_ptr<qf::MovieWriterInput> input;
  std::unique_ptr<qf::PixelBufferAdaptor> adaptor;
  qf::MovieWriter* writer = nullptr;
  qf::PixelBuffer lastPicture;
  qf::MediaTime last;
  long appended = 0, dropped = 0;
  void streamDidOutputSample(std::uint64_t, const qf::StreamSample& sample, qf::StreamOutputType) override {
    if (sample.pixelBuffer) lastPicture = sample.pixelBuffer;
    if (!lastPicture) return;
    if (!writer->isSessionStarted()) writer->startSession(sample.presentationTime);
    qf::MediaTime time = sample.presentationTime;
    if (last.isValid() && time <= last) time = last + qf::MediaTime(1, 1000);
    if (!input->isReadyForMoreMediaData() || !adaptor->append(lastPicture, time)) {
      ++dropped;
      return;
    }
    last = time;
    ++appended;
  }
};

void BM_GrabConvertEncode(benchmark::State& state) {
  Scene scene(state);
  if (!scene.ready) return;
  const int width = scene.width, height = scene.height, fps = scene.fps;
  double recorded = 0, cpu = 0;
  long appended = 0, dropped = 0, late = 0, queueDepth = 0;
  const double seconds = std::getenv("QF_BENCH_SECONDS") ? std::atof(std::getenv("QF_BENCH_SECONDS")) : 30;
  for (auto _ : state) {
    const auto path = std::filesystem::temp_directory_path() / ("qf-bench-" + std::to_string(getpid()) + ".mov");
    std::filesystem::remove(path);
    auto writer = qf::MovieWriter::create(path);
    if (!writer) {
      state.SkipWithError("writer");
      break;
    }
    (*writer)->setMovieFragmentInterval(qf::MediaTime(2, 1));
    auto encoder = std::make_shared<Encoder>();
    encoder->writer = writer->get();
    encoder->input = qf::MovieWriterInput::makeVideo({.width = width, .height = height, .frameRate = fps});
    encoder->input->setExpectsMediaDataInRealTime(true);
    (*writer)->add(encoder->input);
    encoder->adaptor = std::make_unique<qf::PixelBufferAdaptor>(
        encoder->input, qf::PixelBufferPool::Attributes{width, height, scene.format, 0});
    (*writer)->startWriting();

    auto queue = std::make_shared<qf::SerialQueue>("bench.callbacks");
    auto stream = scene.makeStream();
    stream->addStreamOutput(encoder, qf::StreamOutputType::screen, queue);
    const double cpuBefore = cpuSeconds();
    const auto began = std::chrono::steady_clock::now();
    if (!stream->startCapture()) {
      state.SkipWithError("start failed");
      break;
    }
    std::this_thread::sleep_for(std::chrono::duration<double>(seconds));
    stream->stopCapture();
    queue->drain();
    recorded += std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
    encoder->input->markAsFinished();
    std::promise<void> finished;
    (*writer)->finishWriting([&] { finished.set_value(); });
    finished.get_future().wait();
    cpu += cpuSeconds() - cpuBefore;  // the encoder's drain at the end included
    appended += encoder->appended;
    dropped += encoder->dropped;
    late += stream->statistics().lateTicks;
    queueDepth += stream->statistics().framesDroppedForQueueDepth;
    std::filesystem::remove(path);
  }
  state.counters["fps_written"] = appended / recorded;
  state.counters["cpu_per_recorded_s"] = cpu / recorded;
  // Lost from the movie (writer not ready), and read too late or without a free picture (both
  // written as repeats of the last picture).
  state.counters["dropped"] = static_cast<double>(dropped);
  state.counters["late_ticks"] = static_cast<double>(late);
  state.counters["queue_full"] = static_cast<double>(queueDepth);
}

constexpr int kBgra = static_cast<int>(qf::PixelFormat::bgra);
constexpr int kNv12 = static_cast<int>(qf::PixelFormat::nv12);
BENCHMARK(BM_GrabAndConvert)->Args({1920, 1080, 60, kBgra})->Args({1920, 1080, 60, kNv12})
    ->Args({3840, 2160, 30, kBgra})->Args({3840, 2160, 30, kNv12})->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

BENCHMARK(BM_GrabConvertEncode)->Args({1920, 1080, 60, kNv12})->Args({3840, 2160, 30, kNv12})
    ->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  if (const char* animateOnly = std::getenv("QF_BENCH_ANIMATE_SECONDS")) {
    std::atomic<bool> stop{false};
    std::thread animator(animate, std::ref(stop), std::atoi(std::getenv("QF_BENCH_WIDTH") ? std::getenv("QF_BENCH_WIDTH") : "1920"),
                         std::atoi(std::getenv("QF_BENCH_HEIGHT") ? std::getenv("QF_BENCH_HEIGHT") : "1080"));
    std::this_thread::sleep_for(std::chrono::duration<double>(std::atof(animateOnly)));
    stop = true;
    animator.join();
    return 0;
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  return 0;
}

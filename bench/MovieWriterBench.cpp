// Encoding through the movie writer at capture sizes: how many frames per second it sustains
// (Throughput: appended as fast as readiness allows) and, paced like a live capture, how many
// frames it sheds and how much CPU one recorded second costs (RealTime). Counters:
//   fps            frames encoded per wall-clock second
//   cpu_per_frame_ms, cpu_per_recorded_s   process CPU (all encoder threads) per frame / per second of movie
//   dropped        frames refused because the input was not ready (RealTime only)
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/media/PixelConversion.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace qf;

namespace {

double processCpuSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// A screen-like picture that changes every frame: text-like stripes, a gradient and a moving
// window edge, so the encoder has real motion to code.
std::vector<PixelBuffer> makeFrames(int width, int height, PixelFormat format, int count) {
  std::vector<PixelBuffer> frames;
  for (int index = 0; index < count; ++index) {
    PixelBuffer buffer = PixelBuffer::create(width, height, format);
    const int edge = (index * 24) % width;
    if (format == PixelFormat::bgra) {
      for (int y = 0; y < height; ++y) {
        auto* row = reinterpret_cast<std::uint32_t*>(buffer.mutablePlaneData(0) + std::size_t(y) * buffer.bytesPerRow(0));
        for (int x = 0; x < width; ++x) {
          bool text = (y % 18) < 12 && ((x * 7 + y * 3 + index) % 11) < 5;
          std::uint32_t shade = static_cast<std::uint32_t>((x + y) / 16 % 256);
          std::uint32_t pixel = text ? 0xFF202020u : 0xFF000000u | shade << 16 | (255 - shade) << 8 | 200;
          row[x] = x < edge ? pixel : 0xFFE0E0E0u ^ (pixel & 0x000F0F0Fu);
        }
      }
    } else {
      for (int y = 0; y < height; ++y) {
        std::uint8_t* row = buffer.mutablePlaneData(0) + std::size_t(y) * buffer.bytesPerRow(0);
        for (int x = 0; x < width; ++x) {
          bool text = (y % 18) < 12 && ((x * 7 + y * 3 + index) % 11) < 5;
          row[x] = static_cast<std::uint8_t>(text ? 30 : (x < edge ? 16 + (x + y) / 16 % 200 : 220));
        }
      }
      for (int y = 0; y < buffer.planeHeight(1); ++y)
        std::memset(buffer.mutablePlaneData(1) + std::size_t(y) * buffer.bytesPerRow(1), 128 + (y / 8) % 16,
                    buffer.bytesPerRow(1));
    }
    frames.push_back(buffer);
  }
  return frames;
}

struct Writer {
  std::filesystem::path path;
  std::unique_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> video;
  std::unique_ptr<PixelBufferAdaptor> adaptor;

  Writer(int width, int height, PixelFormat format, int frameRate) {
    path = std::filesystem::temp_directory_path() /
           ("qf-bench-" + std::to_string(getpid()) + "-" + std::to_string(width) + "-" + std::string(fourCharCode(format)) +
            ".mov");
    std::filesystem::remove(path);
    writer = std::move(*MovieWriter::create(path));
    writer->setMovieFragmentInterval(MediaTime(2, 1));
    video = MovieWriterInput::makeVideo({.width = width, .height = height, .frameRate = frameRate});
    video->setExpectsMediaDataInRealTime(true);
    (void)writer->add(video);
    adaptor = std::make_unique<PixelBufferAdaptor>(
        video, PixelBufferPool::Attributes{.width = width, .height = height, .format = format});
    writer->startWriting();
    (void)writer->startSession(MediaTime::zero());
  }
  // QF_BENCH_KEEP_MOVIES=1 keeps the movies, to feed the same pictures to another encoder.
  ~Writer() {
    if (!std::getenv("QF_BENCH_KEEP_MOVIES")) std::filesystem::remove(path);
  }

  void finish() {
    std::promise<void> done;
    if (writer->finishWriting([&] { done.set_value(); })) done.get_future().wait();
  }
};

void setCounters(benchmark::State& state, int frames, int frameRate, double wallSeconds, double cpuSeconds,
                 int dropped) {
  state.counters["fps"] = frames / wallSeconds;
  state.counters["cpu_per_frame_ms"] = cpuSeconds / std::max(frames, 1) * 1000;
  state.counters["cpu_per_recorded_s"] = cpuSeconds / (static_cast<double>(frames + dropped) / frameRate);
  state.counters["dropped"] = dropped;
}

// Args: width, height, frame rate, format (0 NV12, 1 BGRA), seconds of movie.
void BM_MovieWriterThroughput(benchmark::State& state) {
  const int width = state.range(0), height = state.range(1), frameRate = state.range(2);
  const PixelFormat format = state.range(3) ? PixelFormat::bgra : PixelFormat::nv12;
  const int frames = frameRate * state.range(4);
  auto pictures = makeFrames(width, height, format, 30);
  for (auto _ : state) {
    Writer writer(width, height, format, frameRate);
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      writer.video->waitUntilReadyForMoreMediaData(std::chrono::seconds(10));
      (void)writer.adaptor->append(pictures[i % pictures.size()], MediaTime(i, frameRate));
    }
    writer.finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setCounters(state, frames, frameRate, wall, processCpuSeconds() - cpuStart, 0);
    if (writer.writer->status() != MovieWriter::Status::completed) state.SkipWithError("writer did not complete");
  }
}

// Paced at the frame rate like a live capture; a frame that finds the input not ready is dropped.
void BM_MovieWriterRealTime(benchmark::State& state) {
  const int width = state.range(0), height = state.range(1), frameRate = state.range(2);
  const PixelFormat format = state.range(3) ? PixelFormat::bgra : PixelFormat::nv12;
  const int frames = frameRate * state.range(4);
  auto pictures = makeFrames(width, height, format, 30);
  for (auto _ : state) {
    Writer writer(width, height, format, frameRate);
    int dropped = 0;
    const double cpuStart = processCpuSeconds();
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < frames; ++i) {
      std::this_thread::sleep_until(start + std::chrono::microseconds(std::int64_t(i) * 1'000'000 / frameRate));
      if (!writer.video->isReadyForMoreMediaData() ||
          !writer.adaptor->append(pictures[i % pictures.size()], MediaTime(i, frameRate)))
        ++dropped;
    }
    writer.finish();
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    setCounters(state, frames - dropped, frameRate, wall, processCpuSeconds() - cpuStart, dropped);
    if (writer.writer->status() != MovieWriter::Status::completed) state.SkipWithError("writer did not complete");
  }
}

// The BGRA to NV12 conversion a BGRA capture costs per frame. Args: width, height.
void BM_ConvertBgraToNv12(benchmark::State& state) {
  const int width = state.range(0), height = state.range(1);
  PixelBuffer source = makeFrames(width, height, PixelFormat::bgra, 1)[0];
  PixelBuffer target = PixelBuffer::create(width, height, PixelFormat::nv12);
  for (auto _ : state) benchmark::DoNotOptimize(convertBgraToNv12(source, target));
  state.SetItemsProcessed(state.iterations());
}

}  // namespace

BENCHMARK(BM_ConvertBgraToNv12)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);
BENCHMARK(BM_MovieWriterThroughput)
    ->ArgNames({"w", "h", "fps", "bgra", "s"})
    ->Args({1920, 1080, 60, 0, 10})
    ->Args({1920, 1080, 60, 1, 10})
    ->Args({3840, 2160, 30, 0, 10})
    ->Args({3840, 2160, 30, 1, 10})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();
BENCHMARK(BM_MovieWriterRealTime)
    ->ArgNames({"w", "h", "fps", "bgra", "s"})
    ->Args({1920, 1080, 60, 0, 30})
    ->Args({1920, 1080, 60, 1, 30})
    ->Args({3840, 2160, 30, 0, 30})
    ->Args({3840, 2160, 30, 1, 30})
    ->Iterations(1)
    ->Unit(benchmark::kSecond)
    ->UseRealTime();

BENCHMARK_MAIN();

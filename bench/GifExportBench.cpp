// A GIF of a 10 s 720p recording at 15 frames per second, made by our exporter and by the ffmpeg
// tool's two-pass palette (palettegen, then paletteuse), side by side: wall time per run, file size,
// and the quality of each GIF measured the same way for both (mean PSNR and SSIM of its frames
// against the source frames scaled to the GIF's size with the same filter).
//
//   build/bench/bench/GifExportBench        (three runs of each, fixed in the benchmark itself)
#include "export/GIFExporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <filesystem>
#include <regex>
#include <string>

#include <sys/resource.h>

namespace fs = std::filesystem;

namespace {

constexpr int kGifWidth = 640;
constexpr int kGifFps = 15;

std::string run(const std::string& command) {
  std::string output;
  if (FILE* pipe = popen(command.c_str(), "r")) {
    char chunk[4096];
    while (std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, read);
    pclose(pipe);
  }
  return output;
}

const fs::path& workFolder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / "qf-gif-bench";
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

// A moving test pattern with text and gradients, H.264 tagged BT.709 as the recorder writes it (so
// every conversion to RGB, ours and the tool's, uses the same matrix).
const fs::path& sourceMovie() {
  static const fs::path path = [] {
    fs::path movie = workFolder() / "recording-720p15.mp4";
    if (!fs::exists(movie))
      run("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=15 -t 10 -pix_fmt yuv420p -colorspace bt709 "
          "-color_primaries bt709 -color_trc bt709 -c:v libx264 -preset veryfast -crf 18 '" + movie.string() + "'");
    return movie;
  }();
  return path;
}

struct Quality {
  double psnr = 0;
  double ssim = 0;
};

// Frames are paired by their order, not their times: a GIF's delays are whole centiseconds, so its
// frame times drift up to half a centisecond from the source's 1/15 s steps and pairing by time
// would compare every third frame with its neighbour. The tool's GIF decoder hands out each frame
// as it shows, drawn over the ones before by their disposal, so transparent pixels count as what
// the viewer sees.
Quality measure(const fs::path& gif) {
  const std::string byOrder = "settb=1/" + std::to_string(kGifFps) + ",setpts=N,";
  const std::string reference = "[1:v]" + byOrder + "scale=" + std::to_string(kGifWidth) + ":-2:flags=bicubic,format=rgb24[r];[0:v]" +
                                byOrder + "format=rgb24[g];";
  const std::string psnr = run("ffmpeg -v info -i '" + gif.string() + "' -i '" + sourceMovie().string() + "' -lavfi \"" +
                               reference + "[g][r]psnr\" -f null - 2>&1");
  const std::string ssim = run("ffmpeg -v info -i '" + gif.string() + "' -i '" + sourceMovie().string() + "' -lavfi \"" +
                               reference + "[g][r]ssim\" -f null - 2>&1");
  Quality quality;
  std::smatch match;
  if (std::regex_search(psnr, match, std::regex("average:([0-9.]+)"))) quality.psnr = std::stod(match[1]);
  if (std::regex_search(ssim, match, std::regex("All:([0-9.]+)"))) quality.ssim = std::stod(match[1]);
  return quality;
}

// Processor seconds of this process's threads (ours) or of the finished child processes (the tool's).
double cpuSeconds(int who) {
  rusage usage{};
  getrusage(who, &usage);
  auto seconds = [](const timeval& t) { return static_cast<double>(t.tv_sec) + static_cast<double>(t.tv_usec) / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// On a loaded machine wall time follows the share of the cores each side gets; the processor time
// of a run shows the work itself.
void report(benchmark::State& state, const fs::path& gif, double cpu) {
  state.counters["cpu_s"] = cpu / static_cast<double>(state.iterations());
  const Quality quality = measure(gif);
  state.counters["bytes"] = static_cast<double>(fs::file_size(gif));
  state.counters["psnr_dB"] = quality.psnr;
  state.counters["ssim"] = quality.ssim;
  state.counters["frames"] = std::stod(run("gifsicle --info '" + gif.string() + "' | head -1 | awk '{print $3}'"));
}

void BM_QuillframeGif(benchmark::State& state) {
  const fs::path gif = workFolder() / "quillframe.gif";
  qf::GIFExporter exporter;
  const double cpu = cpuSeconds(RUSAGE_SELF);
  for (auto _ : state) {
    fs::remove(gif);
    auto done = exporter.exportGIF(sourceMovie(), {gif}, {.fps = kGifFps, .width = kGifWidth, .loopCount = 0});
    if (!done) state.SkipWithError(done.error().description().c_str());
  }
  report(state, gif, cpuSeconds(RUSAGE_SELF) - cpu);
}

void BM_FfmpegPaletteGif(benchmark::State& state) {
  const fs::path gif = workFolder() / "ffmpeg.gif";
  const std::string command = "ffmpeg -v error -y -i '" + sourceMovie().string() + "' -vf \"fps=" + std::to_string(kGifFps) +
                              ",scale=" + std::to_string(kGifWidth) +
                              ":-2:flags=bicubic,split[a][b];[a]palettegen[p];[b][p]paletteuse\" -loop 0 '" + gif.string() + "'";
  const double cpu = cpuSeconds(RUSAGE_CHILDREN);
  for (auto _ : state) run(command);
  report(state, gif, cpuSeconds(RUSAGE_CHILDREN) - cpu);
}

}  // namespace

BENCHMARK(BM_QuillframeGif)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK(BM_FfmpegPaletteGif)->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(3);
BENCHMARK_MAIN();

// A 1080p60 export, side by side with what it is measured against, in one run:
//   BM_Export            the whole engine with the plain pass-through compositor: decode, compose,
//                        encode, mux, commit and the audio check;
//   BM_ExportStyled      the same with the project's look drawn by the frame composer: gradient
//                        background, padding, rounded card, shadow, a zoom, a moving pointer and a
//                        rounded camera card from a second (720p30) recording;
//   BM_EncoderAloneStyledNv12  the styled export's goal is measured against this one: the same
//                        encoder settings fed the styled export's own output frames (drawn once
//                        before the timing by the same reader and frame composer, kept in memory as
//                        NV12), so the styled run's extra time is the drawing and decoding alone.
//                        Its pictures (a flat background around a scaled card, a second picture)
//                        are harder for the encoder than the source, and timing the encoder on the
//                        source counted that extra encoder work as the composer's cost;
//   BM_EncoderAloneSourceNv12 / BM_EncoderAloneSourceBgra  the same encoder settings fed the
//                        source recording's decoded frames: as NV12 (what the plain export hands the
//                        writer) and as BGRA (converted by the writer); the plain export's baseline;
//   BM_FfmpegFilterGraph ffmpeg drawing a comparable style (scale, rounded mask, pad, overlay, and
//                        the camera scaled, masked round and overlaid) and encoding with the same
//                        encoder settings, on the same inputs.
// The source recordings are made once with ffmpeg under the temporary folder. QF_EXPORT_BENCH_SECONDS
// sets their length (60 by default; a short one keeps the ffmpeg run to a minute or two). Wall time is
// what counts (UseRealTime); run on a quiet machine and quote the load average with the figures.
// Each also reports cpu_all_s, the processor time of all its threads (ffmpeg's included), which a
// loaded machine disturbs far less than the wall time.
#include "export/ExportManager.h"
#include "export/ExportVideoCompositionSetup.h"
#include "platform/media/CompositionReader.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"

#include <QCoreApplication>
#include <QEventLoop>
#include <QTimer>

#include <benchmark/benchmark.h>

#include <sys/resource.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <future>
#include <string>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace qf;

const int kSeconds = [] {
  const char* text = std::getenv("QF_EXPORT_BENCH_SECONDS");
  const int seconds = text ? std::atoi(text) : 60;
  return seconds > 0 ? seconds : 60;
}();
constexpr int kRate = 60;
constexpr double kBitrate = 20'000'000;

fs::path benchFolder() {
  static const fs::path folder = [] {
    fs::path path = fs::temp_directory_path() / "qf-export-bench";
    fs::create_directories(path);
    return path;
  }();
  return folder;
}

fs::path sourceRecording() {
  const std::string seconds = std::to_string(kSeconds);
  const fs::path path = benchFolder() / ("source-" + seconds + "s-1080p60.mp4");
  if (!fs::exists(path)) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60:duration=" + seconds + " -f lavfi -i "
        "sine=frequency=440:sample_rate=48000:duration=" + seconds + " -vf noise=alls=8:allf=t -c:v libx264 -preset ultrafast "
        "-pix_fmt yuv420p -c:a aac -ac 2 -shortest '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return path;
}

// The camera recording: a webcam's 720p at 30 frames a second, as long as the screen's.
fs::path cameraRecording() {
  const std::string seconds = std::to_string(kSeconds);
  const fs::path path = benchFolder() / ("camera-" + seconds + "s-720p30.mp4");
  if (!fs::exists(path)) {
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc=size=1280x720:rate=30:duration=" + seconds +
                                " -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return path;
}

// The processor time of this process's threads and of the children it waited for, in seconds: on
// a shared machine wall time follows the others' load, while this follows the work done.
double processorSeconds() {
  double total = 0;
  for (int who : {RUSAGE_SELF, RUSAGE_CHILDREN}) {
    rusage usage{};
    getrusage(who, &usage);
    total += usage.ru_utime.tv_sec + usage.ru_stime.tv_sec + (usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
  }
  return total;
}

// Reports the processor time spent between its making and its end as the "cpu_all_s" counter.
class ProcessorTime {
public:
  explicit ProcessorTime(benchmark::State& state) : state_(state), start_(processorSeconds()) {}
  ~ProcessorTime() { state_.counters["cpu_all_s"] = processorSeconds() - start_; }

private:
  benchmark::State& state_;
  double start_;
};

// Waits in the event loop (asleep between events, as the application's main thread is) until the
// export has ended.
void waitFor(ExportManager& manager) {
  QEventLoop loop;
  QTimer check;
  QObject::connect(&check, &QTimer::timeout, &loop, [&] {
    if (!manager.hasRunningExport() && manager.state().kind != ExportState::Case::preparing && !manager.state().isExporting()) loop.quit();
  });
  check.start(20);
  loop.exec();
}

// The look of a styled project: what the frame composer draws around and over every frame.
VideoExportSettings styledSettings() {
  VideoExportSettings settings{};
  settings.exportFormat = ExportFileType::mpeg4;
  settings.outputCodec = VideoCodec::h264;
  settings.targetVideoBitrate = kBitrate;
  settings.targetAudioBitrate = 192'000;
  settings.customFrameRate = kRate;
  settings.outputResolution = Size{1920, 1080};
  settings.aspectRatioOption = AspectRatioOption::widescreen_16_9;
  settings.backgroundType = VideoBackgroundType::gradient;
  settings.gradientStartColor = {0.17, 0.23, 0.33, 1};
  settings.gradientEndColor = {0.55, 0.32, 0.62, 1};
  settings.videoCardPaddingPercent = 8;
  settings.videoCardCornerRadiusPercent = 3;
  settings.shadowStyle = ShadowStyle::medium;
  settings.customCursorScale = 1;
  settings.enableCursor = true;
  settings.enableZoom = true;
  settings.motionCursorLevel = MotionLevel::balanced;
  settings.cursorClickEffectsSettings = CursorClickEffectsSettings::defaults();
  // One zoom over the middle fifth of the recording.
  settings.zoomRegions = {ZoomRegion::make(kSeconds * 0.4, kSeconds * 0.2, 2.0, ZoomType::custom, std::nullopt, FollowStyle::balanced,
                                           Rect{0.3, 0.3, 0.3, 0.3})};
  // The camera card as it comes: a square a quarter of the height, bottom left, rounded.
  settings.editorCameraSettings = CameraSettings::defaults();
  return settings;
}

// A pointer circling the screen, sampled at 60 Hz.
std::vector<CursorDataPoint> circlingPointer() {
  std::vector<CursorDataPoint> events;
  for (int i = 0; i <= kSeconds * 60; ++i) {
    const double t = i / 60.0;
    events.emplace_back(t, 960 + 600 * std::cos(t), 540 + 300 * std::sin(t), "arrow", true);
  }
  return events;
}

// The export request of either run: the screen recording with its sound, and for the styled one
// the camera recording and the project's look.
std::optional<ExportManager::WriterExportRequest> exportRequest(bool styled) {
  const fs::path source = sourceRecording();
  const fs::path camera = cameraRecording();
  ExportManager::WriterExportRequest request;
  const MediaTimeRange whole{MediaTime::zero(), MediaTime(kSeconds, 1)};
  request.composition.tracks = {
      {.trackID = 1, .mediaType = MediaType::video, .segments = {{.sourcePath = source, .sourceRange = whole, .targetRange = whole}}},
      {.trackID = 2, .mediaType = MediaType::audio, .segments = {{.sourcePath = source, .sourceRange = whole, .targetRange = whole}}}};
  request.settings = styledSettings();
  if (styled) {
    request.composition.tracks.push_back(
        {.trackID = 3, .mediaType = MediaType::video, .segments = {{.sourcePath = camera, .sourceRange = whole, .targetRange = whole}}});
    auto inputs = exportVideoCompositionInputs(request.settings, std::nullopt, {1920, 1080}, {1920, 1080}, kRate, std::nullopt);
    inputs.duration = whole.duration;
    inputs.cameraTrackID = 3;
    inputs.cursorEvents = circlingPointer();
    auto video = makeExportVideoComposition(inputs);
    if (!video) return std::nullopt;
    request.videoComposition = std::move(*video);
  } else {
    request.videoComposition = {.renderWidth = 1920, .renderHeight = 1080, .frameDuration = MediaTime(1, kRate)};
    request.videoComposition.instructions.push_back({.timeRange = whole, .screenTrackID = 1});
  }
  return request;
}

void runEngine(benchmark::State& state, bool styled) {
  (void)sourceRecording(), (void)cameraRecording();
  ProcessorTime processor(state);
  for (auto _ : state) {
    ExportManager manager(ExportManager::Options{.temporaryFolder = benchFolder(),
                                                 .reporting = {.capture = [](auto, auto&) {}}});
    const fs::path destination = benchFolder() / "export.mp4";
    auto request = exportRequest(styled);
    if (!request) return state.SkipWithError("composition");
    request->destination = destination;
    request->attemptID = "BENCH-ATTEMPT";
    manager.beginExportPreparation(*request->attemptID);
    manager.startWriterExport(std::move(*request));
    waitFor(manager);
    if (manager.state().kind != ExportState::Case::completed) state.SkipWithError(manager.state().description().c_str());
    fs::remove(destination);
  }
}

void BM_Export(benchmark::State& state) { runEngine(state, false); }
void BM_ExportStyled(benchmark::State& state) { runEngine(state, true); }

// Memory the system can still give, in bytes (0 when unknown).
std::uint64_t availableMemory() {
  std::ifstream meminfo("/proc/meminfo");
  std::string key;
  std::uint64_t kilobytes = 0;
  std::string unit;
  while (meminfo >> key >> kilobytes >> unit)
    if (key == "MemAvailable:") return kilobytes * 1024;
  return 0;
}

// The styled export's output frames, as the writer receives them: the same composition read by
// the same reader and drawn by the same frame composer (in parallel, into NV12), drawn once and
// kept until the benchmark ends. All of them take about 3.7 GB for 20 s; when the machine cannot
// spare twice that, only as many as fit in half the free memory are kept (said on stderr) and the
// encoder cycles them.
std::vector<PixelBuffer> styledOutputFrames() {
  std::vector<PixelBuffer> kept;
  auto request = exportRequest(true);
  if (!request) return kept;
  std::erase_if(request->composition.tracks, [](const auto& track) { return track.mediaType != MediaType::video; });
  const ExportVideoComposition& video = request->videoComposition;
  auto reader = CompositionReader::create(request->composition);
  if (!reader || !video.customCompositor) return kept;
  const auto compositor = video.customCompositor;
  const int width = static_cast<int>(video.renderWidth), height = static_cast<int>(video.renderHeight);
  auto instructionAt = [&video](MediaTime time) {
    const ExportCompositionInstruction* instruction = video.instructionAt(time);
    return instruction ? *instruction : ExportCompositionInstruction{.screenTrackID = 1};
  };
  CompositionReader::VideoOutputSettings output{
      .width = width,
      .height = height,
      .frameDuration = video.frameDuration,
      .compositor = [&](MediaTime time, std::span<const CompositionReader::SourceFrame> sources) -> std::expected<PixelBuffer, MediaError> {
        auto composed = compositor->composeFrame(instructionAt(time), sources, time, width, height);
        if (!composed) return std::unexpected(composed.error());
        return std::move(composed->pixels);
      },
      .preparer = [&](MediaTime time, std::span<const CompositionReader::SourceFrame> sources)
          -> std::expected<CompositionReader::FrameJob, MediaError> {
        auto work = compositor->prepareFrame(instructionAt(time), sources, time, width, height);
        if (!work || !*work) return std::unexpected(work ? work->error() : MediaError::make(MediaError::Code::invalidState, "compositor"));
        return [work = std::move(**work)]() -> std::expected<PixelBuffer, MediaError> {
          auto composed = work();
          if (!composed) return std::unexpected(composed.error());
          return std::move(composed->pixels);
        };
      },
      .sourcePixelFormat = compositor->sourcePixelFormat()};
  if (!compositor->drawsInParallel()) output.preparer = nullptr;
  (*reader)->setVideoOutput(std::move(output));
  (*reader)->startReading();
  const std::size_t wanted = static_cast<std::size_t>(kSeconds) * kRate;
  const std::uint64_t frameBytes = static_cast<std::uint64_t>(width) * height * 3 / 2;
  const std::uint64_t spare = availableMemory() / 2;
  const std::size_t limit = spare ? std::min<std::size_t>(wanted, spare / frameBytes) : wanted;
  if (limit < wanted)
    std::fprintf(stderr, "styled frames: keeping %zu of %zu (%.1f GB free); the encoder cycles them\n", limit, wanted,
                 availableMemory() / 1e9);
  kept.reserve(limit);
  while (kept.size() < limit) {
    auto frame = (*reader)->copyNextVideoFrame();
    if (!frame) break;
    if (frame->pixels.format() != PixelFormat::nv12) return std::vector<PixelBuffer>{};
    kept.push_back(std::move(frame->pixels));
  }
  (*reader)->cancelReading();
  return kept;
}

// Feeds `frames` (cycled up to the recording's frame count) to a writer with the export's encoder
// settings.
void encodeFrames(benchmark::State& state, const std::vector<PixelBuffer>& frames, PixelFormat format) {
  if (frames.empty()) return state.SkipWithError("no frames");
  ProcessorTime processor(state);
  for (auto _ : state) {
    const fs::path path = benchFolder() / "encoder.mp4";
    fs::remove(path);
    auto writer = MovieWriter::create(path, MovieWriter::FileType::mpeg4);
    auto video = MovieWriterInput::makeVideo({.width = 1920, .height = 1080, .frameRate = kRate,
                                              .averageBitRate = static_cast<std::int64_t>(kBitrate),
                                              .maxKeyFrameInterval = 2 * kRate, .preset = "faster"});
    video->setExpectsMediaDataInRealTime(false);
    (void)(*writer)->add(video);
    (*writer)->setShouldOptimizeForNetworkUse(true);
    PixelBufferAdaptor adaptor(video, {.width = 1920, .height = 1080, .format = format});
    (*writer)->startWriting();
    (void)(*writer)->startSession(MediaTime::zero());
    for (int i = 0; i < kSeconds * kRate; ++i) {
      while (!video->waitUntilReadyForMoreMediaData(std::chrono::milliseconds(50))) {}
      (void)adaptor.append(frames[static_cast<std::size_t>(i) % frames.size()], MediaTime(i, kRate));
    }
    video->markAsFinished();
    std::promise<void> done;
    (void)(*writer)->finishWriting([&] { done.set_value(); });
    done.get_future().wait();
  }
  state.counters["frames_distinct"] = static_cast<double>(frames.size());
}

void BM_EncoderAloneStyledNv12(benchmark::State& state) { encodeFrames(state, styledOutputFrames(), PixelFormat::nv12); }

// A second of the source's decoded frames, cycled: the encoder sees real pictures without the
// decode cost.
void encodeSourceAlone(benchmark::State& state, PixelFormat format) {
  auto reader = MovieReader::open(sourceRecording(), MovieReader::Options{.videoPixelFormat = format});
  if (!reader) return state.SkipWithError("source");
  std::vector<PixelBuffer> frames;
  while (frames.size() < static_cast<std::size_t>(kRate))
    if (auto frame = reader->nextVideoFrame(); frame && *frame) frames.push_back((*frame)->pixels);
  encodeFrames(state, frames, format);
}

void BM_EncoderAloneSourceNv12(benchmark::State& state) { encodeSourceAlone(state, PixelFormat::nv12); }
void BM_EncoderAloneSourceBgra(benchmark::State& state) { encodeSourceAlone(state, PixelFormat::bgra); }

// A rounded-corner mask of `width`×`height` with corners of `radius` pixels, drawn once.
fs::path roundedMask(int width, int height, int radius) {
  const std::string size = std::to_string(width) + "x" + std::to_string(height), r = std::to_string(radius);
  const fs::path path = benchFolder() / ("mask-" + size + "-" + r + ".png");
  if (!fs::exists(path)) {
    const std::string command =
        "ffmpeg -v error -y -f lavfi -i color=c=white:s=" + size + " -vf \"format=gray,geq=lum='if(gt(abs(W/2-X),W/2-" + r +
        ")*gt(abs(H/2-Y),H/2-" + r + "),if(lte(hypot(" + r + "-(W/2-abs(W/2-X))," + r + "-(H/2-abs(H/2-Y)))," + r +
        "),255,0),255)'\" -frames:v 1 '" + path.string() + "'";
    if (std::system(command.c_str()) != 0) std::abort();
  }
  return path;
}

void BM_FfmpegFilterGraph(benchmark::State& state) {
  const fs::path source = sourceRecording();
  const fs::path camera = cameraRecording();
  const fs::path mask = roundedMask(1600, 900, 24);
  // The engine's camera card at 1080p: 270 px square, 22 px from the bottom-left corner, 30 px corners.
  const fs::path cameraMask = roundedMask(270, 270, 30);
  // The card scaled and masked round, padded onto a coloured background; the camera cropped square,
  // scaled, masked round and laid over it; then scaled to the output size. The looped masks and the
  // colour source never end by themselves: every join ends with a movie, and -t bounds the output
  // to the recording's length.
  const std::string graph =
      "[0:v]scale=1600:900,format=yuva420p[video];[1:v]format=gray[mask];[video][mask]alphamerge=shortest=1[card];"
      "[2:v]crop=ih:ih,scale=270:270,format=yuva420p[face];[3:v]format=gray[facemask];[face][facemask]alphamerge=shortest=1[cam];"
      "color=c=0x2b3a55:s=1920x1080:r=60[bg];[bg][card]overlay=160:90:shortest=1[styled];"
      "[styled][cam]overlay=22:788:shortest=1,scale=1920:1080,format=yuv420p[out]";
  ProcessorTime processor(state);
  for (auto _ : state) {
    const fs::path out = benchFolder() / "ffmpeg.mp4";
    const std::string command = "ffmpeg -v error -y -i '" + source.string() + "' -loop 1 -i '" + mask.string() + "' -i '" +
                                camera.string() + "' -loop 1 -i '" + cameraMask.string() + "' -filter_complex \"" + graph + "\" -map '[out]' -map 0:a -t " + std::to_string(kSeconds) +
                                " -c:v libx264 -preset faster -b:v 20M -g 120 -c:a aac -b:a 192k "
                                "-ar 44100 -movflags +faststart '" + out.string() + "'";
    if (std::system(command.c_str()) != 0) state.SkipWithError("ffmpeg");
    fs::remove(out);
  }
}

BENCHMARK(BM_Export)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_ExportStyled)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EncoderAloneStyledNv12)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EncoderAloneSourceNv12)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_EncoderAloneSourceBgra)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();
BENCHMARK(BM_FfmpegFilterGraph)->Unit(benchmark::kSecond)->Iterations(1)->UseRealTime();

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication application(argc, argv);
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

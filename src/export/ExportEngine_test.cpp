// Exports of real recordings (made here with ffmpeg) through the whole engine, read back with
// ffprobe: what the delivered file holds, what stays behind after success, failure and cancel, and
// which destinations are refused.
#include "export/ExportFailureContext.h"
#include "export/ExportManager.h"
#include "platform/system/Log.h"

#include "support/Command.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <nlohmann/json.hpp>

#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <regex>
#include <sstream>

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// Quotes a path for the shell, so that spaces do not split it. The path itself must not contain a
// single quote.
std::string quoted(const fs::path& path) { return "'" + path.string() + "'"; }

// A screen recording with a tone: `seconds` of 30 fps video at the given size, noise on top so the
// encoder has detail to spend its bit rate on.
void makeRecording(const fs::path& path, int seconds, int width, int height, const std::string& audio = "sine") {
  // Any value other than "sine" gives silent stereo sound.
  std::string audioInput = audio == "sine" ? "sine=frequency=440:sample_rate=48000:duration=" + std::to_string(seconds)
                                           : "anullsrc=r=48000:cl=stereo:d=" + std::to_string(seconds);
  const std::string command =
      "ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
      ":rate=30:duration=" + std::to_string(seconds) + " -f lavfi -i " + audioInput +
      " -vf noise=alls=12:allf=t -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -ac 2 -shortest " +
      quoted(path) + " 2>&1";
  // ffmpeg runs at error level with stderr joined to stdout, so empty output means it had nothing
  // to complain about. ASSERT returns from this helper alone; the calling test carries on.
  ASSERT_EQ(test::runCommand(command), "");
  ASSERT_TRUE(fs::exists(path));
}

// Both inputs are endless, and the -t in front of -i cuts them to length. `seconds` may be
// fractional, as the 3.5 s of the second-pass test.
void makeAudioFile(const fs::path& path, double seconds, bool silent) {
  const std::string input = silent ? "anullsrc=r=44100:cl=stereo" : "sine=frequency=660:sample_rate=44100";
  const std::string command = "ffmpeg -v error -y -f lavfi -t " + std::to_string(seconds) + " -i " + input +
                              " -c:a aac -ac 2 " + quoted(path) + " 2>&1";
  ASSERT_EQ(test::runCommand(command), "");
}

// Output that is not valid JSON, an empty string included, makes the parser throw, which fails the
// test.
json probe(const fs::path& path) {
  return json::parse(test::runCommand("ffprobe -v error -print_format json -show_streams -show_format " + quoted(path)));
}

// Gives the first stream of the type, or null when there is none. The pointer leads into `probed`,
// so the caller must keep that document in a variable for as long as it uses the stream.
const json* streamOf(const json& probed, const std::string& type) {
  for (const auto& stream : probed["streams"])
    if (stream["codec_type"] == type) return &stream;
  return nullptr;
}

// ffprobe writes bit rates and durations as JSON strings, while width, height and channels are
// plain numbers and are compared directly.
double number(const json& value) { return std::stod(value.get<std::string>()); }

// Offsets of the top-level boxes of an MPEG-4 file, by type.
std::map<std::string, std::uint64_t> topLevelBoxes(const fs::path& path) {
  std::map<std::string, std::uint64_t> boxes;
  std::ifstream file(path, std::ios::binary);
  std::uint64_t offset = 0;
  const auto size = fs::file_size(path);
  while (offset + 8 <= size) {
    unsigned char header[16];
    file.seekg(static_cast<std::streamoff>(offset));
    file.read(reinterpret_cast<char*>(header), 16);
    // The first four bytes are the box length in big-endian order, header included. A value of 1
    // says that the real length follows the type as a 64-bit number, as happens with very large
    // boxes.
    std::uint64_t length = (std::uint64_t{header[0]} << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    const std::string type(reinterpret_cast<char*>(header) + 4, 4);
    if (length == 1) {
      length = 0;
      for (int i = 8; i < 16; ++i) length = (length << 8) | header[i];
    }
    // A length below the header size would stall the walk or send it astray. It also covers 0,
    // which marks a box that runs to the end of the file. Such a box is not recorded.
    if (length < 8) break;
    // emplace keeps the first offset when a type occurs more than once.
    boxes.emplace(type, offset);
    offset += length;
  }
  return boxes;
}

// Files that an export may leave behind by mistake, in the temporary folder and beside the destination.
std::vector<std::string> leftovers(const fs::path& temporaryFolder, const fs::path& destinationFolder) {
  std::vector<std::string> found;
  // Both patterns want an identifier of 36 upper-case hexadecimal digits and dashes. The writer's
  // file lies in the temporary folder, while the mux file is a hidden one beside the destination.
  // If the engine's naming changes, these must follow, or leftovers would go unnoticed. Subfolders
  // are not searched.
  const std::regex writer(R"(export-[0-9A-F-]{36}\.(mp4|mov))");
  const std::regex mux(R"(\..+-mux-[0-9A-F-]{36}\.tmp\..+)");
  for (const auto& entry : fs::directory_iterator(temporaryFolder))
    if (std::regex_match(entry.path().filename().string(), writer)) found.push_back(entry.path().string());
  for (const auto& entry : fs::directory_iterator(destinationFolder))
    if (std::regex_match(entry.path().filename().string(), mux)) found.push_back(entry.path().string());
  return found;
}

// Whether the log holds a line whose message is `message`, in `category`.
bool logHas(const std::string& category, const std::string& message) {
  // Flushed before the files are read, so that lines logged a moment ago are found.
  LogSystem::flush();
  for (const auto& file : LogSystem::logFiles()) {
    std::ifstream lines(file);
    for (std::string line; std::getline(lines, line);) {
      // Parsing without exceptions turns a broken line into a value that is no object, which the
      // next line skips. The message has to match in full, not just in part.
      const json entry = json::parse(line, nullptr, false);
      if (entry.is_object() && entry.value("category", "") == category && entry.value("message", "") == message) return true;
    }
  }
  return false;
}

// The settings most tests share. The expected values further down rest on them: 8 Mb/s video, 192
// kb/s audio and 30 frames per second. Tests that need another codec or rate change their own
// copy.
VideoExportSettings exportSettings() {
  VideoExportSettings settings{};
  settings.exportFormat = ExportFileType::mpeg4;
  settings.outputCodec = VideoCodec::h264;
  settings.targetVideoBitrate = 8'000'000;
  settings.targetAudioBitrate = 192'000;
  settings.customFrameRate = 30.0f;
  settings.aspectRatioOption = AspectRatioOption::auto_;
  return settings;
}

// The recording as it stands: its video as track 1, its audio as track 2, one instruction.
ExportManager::WriterExportRequest requestFor(const fs::path& recording, MediaTime duration, int width, int height,
                                              const fs::path& destination) {
  ExportManager::WriterExportRequest request;
  // A range is a start and a duration, not a start and an end.
  const MediaTimeRange whole{MediaTime::zero(), duration};
  request.composition.tracks.push_back(
      {.trackID = 1, .mediaType = MediaType::video, .segments = {{.sourcePath = recording, .sourceRange = whole, .targetRange = whole}}});
  request.composition.tracks.push_back(
      {.trackID = 2, .mediaType = MediaType::audio, .segments = {{.sourcePath = recording, .sourceRange = whole, .targetRange = whole}}});
  request.videoComposition.renderWidth = width;
  request.videoComposition.renderHeight = height;
  request.videoComposition.frameDuration = MediaTime(1, 30);
  // screenTrackID has to name the video track added above. Tests also rely on the order of the
  // tracks: index 0 is video, index 1 is audio.
  request.videoComposition.instructions.push_back({.timeRange = whole, .screenTrackID = 1});
  request.settings = exportSettings();
  request.destination = destination;
  // Turns on the audio verdict that the completed export is checked for. The HEVC test switches it
  // off and gets "not_applicable" instead.
  request.audioExpected = true;
  request.sourceAudioHealth.status = ExportSourceAudioHealth::Status::noIssueObserved;
  request.recordingSessionID = "7E3D2C1B-0A9F-4E8D-B7C6-5A4B3C2D1E0F";
  return request;
}

// Keeps the phases in the order they arrive, so a test can compare the whole sequence. Completion
// comes through a call of its own and is added as a plain word. Facts are stored for the
// finalizing phase only, as the frame counts are read from there.
struct Receipts final : ExportReceiptRecorder {
  std::vector<std::string> phases;
  std::map<std::string, std::string> finalizingFacts;
  void recordPhase(const std::string&, Phase phase, const std::map<std::string, std::string>& facts) override {
    phases.emplace_back(toString(phase));
    if (phase == Phase::finalizing) finalizingFacts = facts;
  }
  void recordCompleted(const std::string&) override { phases.emplace_back("completed"); }
};

// Gives each test its own temporary folder, destination folder, receipts and event list, so that
// leftovers and events of one test cannot show up in another. The recordings are shared by the
// suite because encoding them is slow. Managers are local to the tests and so end before the
// members here, which their options refer to.
class ExportEngineTest : public testing::Test {
protected:
  // A pointer, so that the folder is made and removed with the suite and not with static
  // initialization and exit.
  static void SetUpTestSuite() { fixtures_ = new test::TempDir(); }
  static void TearDownTestSuite() {
    delete fixtures_;
    fixtures_ = nullptr;
  }

  ExportManager::Options options() {
    ExportManager::Options options;
    options.temporaryFolder = temporaryFolder_.path();
    options.receipts = receipts_;
    // The callback captures `this`, so the fixture must outlive any manager built from these
    // options. The lock lets events arrive on another thread while a test reads them.
    options.reporting.capture = [this](std::string_view event, const TelemetryProperties& properties) {
      std::lock_guard guard(eventsLock_);
      events_.emplace_back(std::string(event), properties);
    };
    return options;
  }

  // Returns a copy of the first event with that name, so the caller holds no reference into the
  // guarded list. A repeated event would not be seen.
  std::optional<TelemetryProperties> event(const std::string& name) {
    std::lock_guard guard(eventsLock_);
    for (const auto& [eventName, properties] : events_)
      if (eventName == name) return properties;
    return std::nullopt;
  }

  // Admits an attempt, starts it and waits for it to end.
  ExportState runExport(ExportManager& manager, ExportManager::WriterExportRequest request, double seconds = 240) {
    // The attempt is admitted first, and the request then carries the same identifier.
    const std::string attempt = "6F9619FF-8B86-4011-B42D-00C04FC964FF";
    EXPECT_TRUE(manager.beginExportPreparation(attempt));
    request.attemptID = attempt;
    manager.startWriterExport(std::move(request));
    // Waits for an end state and for the run itself to be over, so that the checks for leftover
    // files do not race with the cleanup. Idle counts as an end because a cancelled export returns
    // to it. On a timeout the expectation fails, yet the state is still returned, and the caller's
    // own assertion then shows where the export stood.
    EXPECT_TRUE(test::spinUntil(
        [&] {
          const auto kind = manager.state().kind;
          return (kind == ExportState::Case::completed || kind == ExportState::Case::failed ||
                  kind == ExportState::Case::idle) &&
                 !manager.hasRunningExport();
        },
        seconds));
    return manager.state();
  }

  // The recordings are made when a test first asks for them (each test may run in a process of its own).
  static fs::path fixture(const std::string& name) {
    const fs::path path = *fixtures_ / name;
    // The file on disk serves as the cache. A name not listed below yields a path to nothing, so a
    // new recording needs its own branch here.
    if (fs::exists(path)) return path;
    if (name == "screen-10s.mp4") makeRecording(path, 10, 1920, 1080);
    else if (name == "screen-2s.mp4") makeRecording(path, 2, 1280, 720);
    else if (name == "screen-4s-odd.mp4") makeRecording(path, 4, 1918, 1080);
    return path;
  }

  static inline test::TempDir* fixtures_ = nullptr;
  test::TempDir temporaryFolder_;
  test::TempDir destinationFolder_;
  std::shared_ptr<Receipts> receipts_ = std::make_shared<Receipts>();
  std::mutex eventsLock_;
  std::vector<std::pair<std::string, TelemetryProperties>> events_;
};

// The broad check of a normal export: file format, frame rate, key frames, box order, cleanup,
// receipts and telemetry of a single run.
TEST_F(ExportEngineTest, TenSecondRecordingBecomesTheMp4TheSettingsDescribe) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "talk.mp4";
  auto request = requestFor(fixture("screen-10s.mp4"), MediaTime(10, 1), 1920, 1080, destination);
  // A Display P3 source: the caller tags the video composition so.
  request.videoComposition.colorPrimaries = "P3-D65";
  request.videoComposition.colorTransferFunction = "sRGB";
  request.videoComposition.colorYCbCrMatrix = "BT.709";
  // The composition does not refer to this file, so plain text will do. It is there to show that a
  // finished export removes the temporary sources handed to it.
  request.temporarySourceURLs = {temporaryFolder_ / "mixed-audio.m4a"};
  std::ofstream(request.temporarySourceURLs.front()) << "prepared audio";
  const ExportState state = runExport(manager, std::move(request));

  ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();
  EXPECT_EQ(state.url, destination);
  EXPECT_EQ(state.audioHealth.status, ExportAudioHealth::Status::verified) << state.audioHealth.reasons.size();
  const json probed = probe(destination);
  EXPECT_NE(probed["format"]["format_name"].get<std::string>().find("mp4"), std::string::npos);
  const json* video = streamOf(probed, "video");
  const json* audio = streamOf(probed, "audio");
  ASSERT_TRUE(video && audio);
  EXPECT_EQ((*video)["codec_name"], "h264");
  EXPECT_EQ((*video)["width"], 1920);
  EXPECT_EQ((*video)["height"], 1080);
  // Within 10% of the target. The noise in the recording matters here: a flat test picture could
  // compress far below the requested rate.
  EXPECT_NEAR(number((*video)["bit_rate"]), 8'000'000, 800'000);
  // smpte432 is ffprobe's name for the Display P3 primaries, and iec61966-2-1 is its name for the
  // sRGB curve.
  EXPECT_EQ((*video)["color_primaries"], "smpte432");
  EXPECT_EQ((*video)["color_transfer"], "iec61966-2-1");
  EXPECT_EQ((*video)["color_space"], "bt709");
  // 10 s at 30 frames per second. ffprobe gives this count as a string.
  EXPECT_EQ((*video)["nb_frames"], "300");
  EXPECT_EQ((*audio)["codec_name"], "aac");
  // The recording has 48 kHz sound, so this value shows that the export resampled it.
  EXPECT_EQ((*audio)["sample_rate"], "44100");
  EXPECT_EQ((*audio)["channels"], 2);
  EXPECT_NEAR(number((*audio)["bit_rate"]), 192'000, 19'200);
  EXPECT_NEAR(number(probed["format"]["duration"]), 10.0, 0.05);

  // No more than 60 frames (twice the frame rate) from one key frame to the next.
  std::istringstream flags(test::runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=flags -of csv=p=0 " +
                                            quoted(destination)));
  int sinceKey = 0, longest = 0, frames = 0;
  for (std::string line; std::getline(flags, line); ++frames) {
    // A packet's flags start with K for a key frame, which resets the count. The other packets
    // count up from there.
    sinceKey = line.starts_with("K") ? 0 : sinceKey + 1;
    longest = std::max(longest, sinceKey);
  }
  EXPECT_EQ(frames, 300);
  // With key frames at 0 and 60 the count reaches 59 before it is reset, so 60 would mean a gap of
  // at least 61 frames.
  EXPECT_LT(longest, 60);

  const auto boxes = topLevelBoxes(destination);
  ASSERT_TRUE(boxes.contains("moov") && boxes.contains("mdat"));
  // With the index ahead of the media data a player can start before it has the whole file.
  EXPECT_LT(boxes.at("moov"), boxes.at("mdat"));
  // Decodes the whole file and throws the result away. Any damaged packet would show up as error
  // text.
  EXPECT_EQ(test::runCommand("ffmpeg -v error -i " + quoted(destination) + " -f null - 2>&1"), "");

  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
  EXPECT_FALSE(fs::exists(temporaryFolder_ / "mixed-audio.m4a"));
  EXPECT_EQ(receipts_->phases, (std::vector<std::string>{"preparing", "writerStarted", "finalizing", "completed"}));
  // Both counts must be 10 × 30, so every expected frame slot got a sample.
  EXPECT_EQ(receipts_->finalizingFacts.at("expected_cfr_slot_count"), "300");
  EXPECT_EQ(receipts_->finalizingFacts.at("appended_video_sample_count"), "300");
  const auto completed = event("export_completed");
  ASSERT_TRUE(completed);
  // The delivered file as support reads it back: format, colour, size against the target, audio verdicts.
  EXPECT_EQ(*completed->at("format").string(), "mp4");
  EXPECT_EQ(*completed->at("output_color_profile").string(), "displayP3");
  EXPECT_NEAR(*completed->at("duration_seconds").number(), 10.0, 0.05);
  const double finalMB = *completed->at("final_size_mb").number();
  EXPECT_NEAR(finalMB, static_cast<double>(fs::file_size(destination)) / 1'048'576, 1e-9);
  // 8 Mb/s for 10 s is 9.54 MB of video; the audio adds a little.
  EXPECT_NEAR(*completed->at("compression_ratio").number(), 1.0, 0.2);
  EXPECT_GT(*completed->at("processing_time_ms").number(), 0);
  const std::string alignment = *completed->at("resolution_alignment_decision").string();
  // 1080 is not a multiple of 32, and the outcome may be an alignment or a skip. The test accepts
  // each of these decisions and then checks that the flag agrees with the one reported.
  EXPECT_TRUE(alignment == "aligned_to_mod_32" || alignment == "already_mod_32" || alignment.starts_with("skipped_")) << alignment;
  EXPECT_EQ(completed->at("resolution_fix_applied"), TelemetryValue(alignment == "aligned_to_mod_32"));
  EXPECT_EQ(*completed->at("export_audio_analysis_status").string(), "completed");
  EXPECT_EQ(completed->at("export_audio_track_count"), TelemetryValue(1));
  EXPECT_EQ(*completed->at("export_audio_health_status").string(), "verified");
  EXPECT_EQ(completed->at("export_audio_healthy"), TelemetryValue(true));
  EXPECT_EQ(completed->at("export_sampled_audio_healthy"), TelemetryValue(true));
  EXPECT_EQ(completed->at("export_audio_health_policy_version"), TelemetryValue(2));
  EXPECT_EQ(*completed->at("audio_comparison_scope").string(), "three_comparable_mixed_pcm_windows");
  EXPECT_TRUE(completed->contains("source_audio_health_status"));
  EXPECT_TRUE(completed->contains("keyboard_overlay_style"));
  const auto diagnosed = event("export_audio_signal_diagnosed");
  ASSERT_TRUE(diagnosed);
  EXPECT_EQ(*diagnosed->at("source_output_signal_comparison").string(), "sampled_source_signal_preserved");
  EXPECT_EQ(*diagnosed->at("export_audio_signal_class").string(), "signal_observed");
  EXPECT_EQ(*diagnosed->at("middle_status").string(), "decoded");
  EXPECT_EQ(*diagnosed->at("project_provenance").string(), "recorded");
  EXPECT_NEAR(*diagnosed->at("minimum_track_coverage_ratio").number(), 1.0, 0.01);
}

// The composition and the settings name no colours here, so the BT.709 tags checked at the end are
// what an export gets without a choice.
TEST_F(ExportEngineTest, HevcExportIsHevcTaggedBt709) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "short.mp4";
  auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
  request.settings.outputCodec = VideoCodec::hevc;
  request.settings.targetVideoBitrate = 4'000'000;
  // The audio track stays in the composition; only the expectation is dropped.
  request.audioExpected = false;
  ASSERT_EQ(runExport(manager, std::move(request)).kind, ExportState::Case::completed);
  // Without expected audio nothing is analysed and no health flag is claimed.
  const auto completed = event("export_completed");
  ASSERT_TRUE(completed);
  EXPECT_EQ(*completed->at("export_audio_analysis_status").string(), "not_applicable");
  EXPECT_EQ(*completed->at("export_audio_signal_class").string(), "not_applicable");
  EXPECT_EQ(*completed->at("source_output_signal_comparison").string(), "expected_silence");
  EXPECT_EQ(*completed->at("export_audio_health_status").string(), "notApplicable");
  EXPECT_FALSE(completed->contains("export_audio_healthy"));
  EXPECT_FALSE(completed->contains("export_sampled_audio_healthy"));
  EXPECT_EQ(*completed->at("output_color_profile").string(), "rec709");
  const json probed = probe(destination);
  const json* video = streamOf(probed, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ((*video)["codec_name"], "hevc");
  EXPECT_EQ((*video)["color_primaries"], "bt709");
  EXPECT_EQ((*video)["color_transfer"], "bt709");
  EXPECT_EQ((*video)["color_space"], "bt709");
}

TEST_F(ExportEngineTest, SpedUpSegmentsShortenPictureAndSoundAlike) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "edited.mp4";
  const fs::path recording = fixture("screen-10s.mp4");
  auto request = requestFor(recording, MediaTime(3, 1), 1920, 1080, destination);
  // [0, 2) at 2x becomes one second, [2, 4) at 1x two more.
  const std::vector<CompositionSegment> segments{
      {.sourcePath = recording, .sourceRange = {MediaTime(0, 1), MediaTime(2, 1)}, .targetRange = {MediaTime(0, 1), MediaTime(1, 1)}},
      {.sourcePath = recording, .sourceRange = {MediaTime(2, 1), MediaTime(2, 1)}, .targetRange = {MediaTime(1, 1), MediaTime(2, 1)}},
  };
  // Picture and sound get the same segments. If they differed, the two would drift apart after the
  // first cut.
  request.composition.tracks[0].segments = segments;
  request.composition.tracks[1].segments = segments;
  request.settings.targetVideoBitrate = 4'000'000;
  // The user's colour mode reaches the writer even when the composition carries no tags.
  request.settings.colorMode = ExportColorMode::displayP3;
  ASSERT_EQ(runExport(manager, std::move(request)).kind, ExportState::Case::completed);
  const json probed = probe(destination);
  EXPECT_EQ((*streamOf(probed, "video"))["color_primaries"], "smpte432");
  // One frame of tolerance, with a little more for the decimals in ffprobe's text. Sound gets 0.05
  // s because AAC comes in blocks of 1024 samples, about 23 ms each at 44.1 kHz.
  EXPECT_NEAR(number((*streamOf(probed, "video"))["duration"]), 3.0, 1.0 / 30 + 1e-6);
  EXPECT_NEAR(number((*streamOf(probed, "audio"))["duration"]), 3.0, 0.05);
}

// The composition is rendered at 1918 × 1080 while the settings ask for 1920 × 1080. The delivered
// file must have the requested size, not the rendered one.
TEST_F(ExportEngineTest, RenderSizeOffTheRequestIsScaledToTheRequestedSize) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "sized.mp4";
  auto request = requestFor(fixture("screen-4s-odd.mp4"), MediaTime(1, 1), 1918, 1080, destination);
  request.settings.aspectRatioOption = AspectRatioOption::widescreen_16_9;
  request.settings.outputResolution = Size{1920, 1080};
  request.settings.targetVideoBitrate = 4'000'000;
  ASSERT_EQ(runExport(manager, std::move(request)).kind, ExportState::Case::completed);
  const json probed = probe(destination);
  const json* video = streamOf(probed, "video");
  ASSERT_TRUE(video);
  EXPECT_EQ((*video)["width"], 1920);
  EXPECT_EQ((*video)["height"], 1080);
}

TEST_F(ExportEngineTest, CancelledExportLeavesTheDestinationAsItWasAndNoTemporaryFile) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "previous.mp4";
  // Plain text stands in for an earlier export. An engine that wrote straight to the destination
  // would destroy it before the cancel arrived.
  std::ofstream(destination) << "the export of last week";
  auto request = requestFor(fixture("screen-10s.mp4"), MediaTime(10, 1), 1920, 1080, destination);
  const std::string attempt = "0F8FAD5B-D9CB-469F-A165-70867728950E";
  // Started by hand instead of through runExport, because the test has to step in while the export
  // is running.
  ASSERT_TRUE(manager.beginExportPreparation(attempt));
  request.attemptID = attempt;
  manager.startWriterExport(std::move(request));
  // Waiting for more than 5% makes sure that frames are being written when the cancel comes. It is
  // also why the event below must report more than 5.0, as progress is a fraction and the event a
  // percentage.
  ASSERT_TRUE(test::spinUntil([&] { return manager.state().isExporting() && manager.state().progress > 0.05f; }, 120));
  manager.cancelExport();
  // The state changes before cancelExport returns. Idle follows only after the run has wound down,
  // which the next wait covers.
  EXPECT_EQ(manager.state().kind, ExportState::Case::cancelling);
  ASSERT_TRUE(test::spinUntil([&] { return !manager.hasRunningExport(); }, 120));
  EXPECT_EQ(manager.state().kind, ExportState::Case::idle);
  std::ifstream file(destination);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(file), {}), "the export of last week");
  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
  EXPECT_EQ(receipts_->phases.back(), "cancelled");
  ASSERT_TRUE(event("export_cancelled"));
  EXPECT_EQ(*event("export_cancelled")->at("stage").string(), "exporting");
  EXPECT_TRUE(logHas("AppDelegate", "[ExportManager] Export cancellation requested."));
  EXPECT_GT(*event("export_cancelled")->at("at_percentage").number(), 5.0);
}

TEST_F(ExportEngineTest, CompositionWithoutVideoFailsAndLeavesNothing) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "sound-only.mp4";
  auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
  // Removes the video, which requestFor adds first, and leaves the sound alone.
  request.composition.tracks.erase(request.composition.tracks.begin());
  const ExportState state = runExport(manager, std::move(request));
  ASSERT_EQ(state.kind, ExportState::Case::failed);
  EXPECT_EQ(*state.error, ExportError::manager(ExportError::noVideoTracks));
  EXPECT_EQ(state.error->localizedDescription, "No video tracks found for export.");
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
  ASSERT_TRUE(event("export_failed"));
  // The same code has to appear in the event and in the log line checked below, so that the two
  // can be matched.
  EXPECT_EQ(*event("export_failed")->at("error_code").integer(), 20);
  EXPECT_EQ(*event("export_failed")->at("stage").string(), "unknown");
  EXPECT_TRUE(logHas("ExportDiagnostics", "[EXPORT_DIAG:FAILED] ❌ Export failed! error=domain=ExportManager | code=20 | "
                                          "desc=No video tracks found for export."));
}

// A compositor that hands back a picture the writer refuses (an empty one) from the tenth frame on.
struct EmptyFrameCompositor final : ExportFrameCompositor {
  int frames = 0;
  std::expected<Output, MediaError> composeFrame(const ExportCompositionInstruction&,
                                                 std::span<const CompositionReader::SourceFrame>, MediaTime, int width,
                                                 int height) override {
    if (++frames >= 10) return Output{PixelBuffer(), std::nullopt};
    return Output{PixelBuffer::create(width, height, PixelFormat::bgra), std::nullopt};
  }
};

TEST_F(ExportEngineTest, RefusedFrameFailsTheExportInsteadOfBeingDropped) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "refused.mp4";
  auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
  request.videoComposition.customCompositor = std::make_shared<EmptyFrameCompositor>();
  const ExportState state = runExport(manager, std::move(request), 60);
  ASSERT_EQ(state.kind, ExportState::Case::failed);
  // The writer's own error must come through unchanged, and the run must not end as completed with
  // frames missing.
  EXPECT_EQ(*state.error, ExportError::fromMedia(MediaError::make(MediaError::Code::invalidBuffer)));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
  EXPECT_EQ(*event("export_failed")->at("stage").string(), "video_processing");
  // The failure report keeps what the run knew where it stopped.
  const auto report = ExportFailureReporting::lastExportFailure();
  ASSERT_TRUE(report);
  EXPECT_EQ(report->failureStage, "video_processing");
  EXPECT_EQ(report->exportMode, "video");
  EXPECT_EQ(report->renderWidth, 1280);
  EXPECT_EQ(report->videoTrackCount, 1);
  EXPECT_EQ(report->audioTrackCount, 1);
  // Nine good frames come before the empty one. The bound of 8 allows for one that is not yet
  // counted when the export stops. A missing count reads as -1 and fails.
  EXPECT_GE(report->framesWritten.value_or(-1), 8);
}

TEST_F(ExportEngineTest, WriterThatDoesNotFinishInTimeFailsTheExportAndLeavesNoFile) {
  auto timed = options();
  // With no time allowed, finishing overruns at once, so the timeout path is tested without a
  // writer that is really slow.
  timed.finishTimeout = std::chrono::milliseconds(0);
  ExportManager manager(timed);
  const fs::path destination = destinationFolder_ / "slow.mp4";
  const ExportState state =
      runExport(manager, requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination));
  ASSERT_EQ(state.kind, ExportState::Case::failed);
  EXPECT_EQ(*state.error, ExportError::manager(ExportError::writerDidNotComplete));
  EXPECT_FALSE(fs::exists(destination));
  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
  EXPECT_EQ(*event("export_failed")->at("stage").string(), "finalization");
}

TEST_F(ExportEngineTest, RefusedDestinationsNameWhatIsWrong) {
  const fs::path package = destinationFolder_ / "Demo.quillframe";
  fs::create_directories(package / "media");
  const fs::path screen = package / "media" / "screen.mov";
  fs::copy_file(fixture("screen-2s.mp4"), screen);
  fs::create_directory(destinationFolder_ / "folder.mp4");
  // The link's target does not exist. A check that follows links would see a free path here, so
  // the refusal has to come from looking at the link itself.
  fs::create_symlink(destinationFolder_ / "elsewhere.mp4", destinationFolder_ / "link.mp4");
  const std::string inside = "Choose an export location outside the current Quillframe project. Exporting into the "
                             "project could overwrite or alter the original recording.";
  const std::string source = "Choose a different export location. The selected file is part of the current Quillframe "
                             "project and must not be overwritten.";
  const std::string notFile = "Choose a regular file destination. Quillframe will not replace a folder, symbolic link, "
                              "or special file.";
  // The second case also lies inside the package, yet it expects the message about the source
  // file. That more specific reason must therefore win over the one about the location.
  const std::pair<fs::path, std::string> cases[] = {
      {package / "export.mp4", inside},
      {screen, source},
      {destinationFolder_ / "folder.mp4", notFile},
      {destinationFolder_ / "link.mp4", notFile},
  };
  for (const auto& [destination, message] : cases) {
    ExportManager manager(options());
    auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
    request.destinationProtection = {.projectPackageURL = package, .protectedSourceURLs = {screen}};
    // Written anew in each round, because a refused export removes the prepared audio as well, as
    // the end of the loop checks.
    const fs::path audio = temporaryFolder_ / "post-mux.m4a";
    std::ofstream(audio) << "audio";
    request.postMuxAudioURL = audio;
    const ExportState state = runExport(manager, std::move(request), 10);
    ASSERT_EQ(state.kind, ExportState::Case::failed) << destination;
    EXPECT_EQ(state.error->localizedDescription, message) << destination;
    EXPECT_FALSE(fs::exists(audio));
  }
  // The protected recording still has the size of the file it was copied from, and the link was
  // not replaced by a regular file.
  EXPECT_EQ(fs::file_size(screen), fs::file_size(fixture("screen-2s.mp4")));
  EXPECT_TRUE(fs::is_symlink(destinationFolder_ / "link.mp4"));
  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
}

TEST_F(ExportEngineTest, SmallFileSystemIsRefusedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a 1 GB tmpfs needs root";
  const fs::path small = destinationFolder_ / "small";
  fs::create_directory(small);
  // A file system of 1 GiB cannot even hold the 1.5 GB reserve, so the refusal does not depend on
  // how large the recording is.
  ASSERT_EQ(::mount("tmpfs", small.c_str(), "tmpfs", 0, "size=1G"), 0) << std::strerror(errno);
  {
    // Temporary folder and destination are both on the small volume. The inner block ends the
    // manager before the unmount, which would fail while a file there is still open.
    auto limited = options();
    limited.temporaryFolder = small;
    ExportManager manager(limited);
    const ExportState state =
        runExport(manager, requestFor(fixture("screen-10s.mp4"), MediaTime(10, 1), 1920, 1080, small / "out.mp4"), 10);
    ASSERT_EQ(state.kind, ExportState::Case::failed);
    EXPECT_EQ(state.error->domain, "ExportDiskPreflight");
    // In one pass, 10 s at 8.192 Mb/s need 11,264,000 bytes plus the reserve, shown as 1.4 GB.
    // Some 417 MB are missing on an empty volume. The pattern leaves the digits open, as the exact
    // free space can vary.
    EXPECT_TRUE(std::regex_match(state.error->localizedDescription,
                                 std::regex(R"(This export needs about 1\.[0-9] GB free while it is being created\. Free )"
                                            R"(at least [0-9.]+ (GB|MB) or lower the export resolution/bitrate and try again\.)")))
        << state.error->localizedDescription;
    EXPECT_TRUE(fs::is_empty(small));
    EXPECT_EQ(*event("export_failed")->at("stage").string(), "disk_preflight");
  }
  ::umount(small.c_str());
}

TEST_F(ExportEngineTest, ReadOnlyDestinationIsRefusedBeforeAnythingIsWritten) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a read-only tmpfs needs root";
  const fs::path readOnly = destinationFolder_ / "read-only";
  fs::create_directory(readOnly);
  // The volume has 1 GiB at most, less than the reserve, so a shortage would be due as well. The
  // read-only message has to come first, since freeing space would not help the user.
  ASSERT_EQ(::mount("tmpfs", readOnly.c_str(), "tmpfs", MS_RDONLY, "size=1G"), 0) << std::strerror(errno);
  {
    // Only the destination is read-only here; the temporary folder stays writable and is checked
    // for leftovers below.
    ExportManager manager(options());
    const ExportState state =
        runExport(manager, requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, readOnly / "out.mp4"), 10);
    ASSERT_EQ(state.kind, ExportState::Case::failed);
    EXPECT_EQ(state.error->domain, "ExportDiskPreflight");
    EXPECT_EQ(state.error->localizedDescription, kExportReadOnlyVolumeMessage);
    EXPECT_EQ(state.error->recoverySuggestion, "Choose a folder on a drive you can write to, such as your Videos or home folder.")
        << "no advice about free space for a volume that cannot be written";
    EXPECT_TRUE(fs::is_empty(readOnly));
    EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
    EXPECT_EQ(*event("export_failed")->at("stage").string(), "disk_preflight");
  }
  ::umount(readOnly.c_str());
}

TEST_F(ExportEngineTest, SecondPassAudioEndsWithTheVideo) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "two-pass.mp4";
  const fs::path audio = temporaryFolder_ / "prepared.m4a";
  // Longer than the 2 s of video on purpose, so that the second pass has something to cut.
  makeAudioFile(audio, 3.5, false);
  auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
  // The writer makes a file with video only, and the prepared audio is added in a second pass.
  request.forceVideoOnly = true;
  request.postMuxAudioURL = audio;
  const ExportState state = runExport(manager, std::move(request));
  ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();
  const json probed = probe(destination);
  ASSERT_TRUE(streamOf(probed, "audio"));
  EXPECT_NEAR(number(probed["format"]["duration"]), 2.0, 0.03);
  // The sound must not outlast the picture. The small margin only absorbs rounding in ffprobe's
  // decimals.
  EXPECT_LE(number((*streamOf(probed, "audio"))["duration"]), 2.0 + 1e-6);
  // The second pass writes a new file, so the index has to be in front there too.
  EXPECT_LT(topLevelBoxes(destination).at("moov"), topLevelBoxes(destination).at("mdat"));
  EXPECT_FALSE(fs::exists(audio));
  EXPECT_EQ(leftovers(temporaryFolder_.path(), destinationFolder_.path()), std::vector<std::string>{});
}

TEST_F(ExportEngineTest, SilentSecondPassAudioCompletesWithAnUnknownVerdict) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "silent.mp4";
  const fs::path audio = temporaryFolder_ / "silence.m4a";
  // Silence in the source and in the result shows no loss, but it proves no preserved signal
  // either. The export therefore completes, and its verdict is unknown rather than verified or
  // failed.
  makeAudioFile(audio, 2.0, true);
  auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
  request.forceVideoOnly = true;
  request.postMuxAudioURL = audio;
  const ExportState state = runExport(manager, std::move(request));
  ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();
  EXPECT_EQ(state.audioHealth.status, ExportAudioHealth::Status::unknown);
  EXPECT_EQ(state.audioHealth.reasons, std::vector<std::string>{"sampled_source_and_export_silent"});
}

TEST_F(ExportEngineTest, RefusedDuplicateStartLeavesTheRunningExportAlone) {
  ExportManager manager(options());
  const fs::path destination = destinationFolder_ / "first.mp4";
  const fs::path prepared = temporaryFolder_ / "mixed.m4a";
  std::ofstream(prepared) << "audio of the running export";
  auto request = requestFor(fixture("screen-2s.mp4"), MediaTime(2, 1), 1280, 720, destination);
  request.temporarySourceURLs = {prepared};
  const std::string attempt = "9B2E6A47-1C3D-4F5E-8A9B-0C1D2E3F4A5B";
  ASSERT_TRUE(manager.beginExportPreparation(attempt));
  request.attemptID = attempt;
  // Copied before the first start moves the request away. The copy has the same attempt identifier
  // and lists the same temporary file.
  auto duplicate = request;
  manager.startWriterExport(std::move(request));
  const auto admission = manager.attemptAdmission();
  manager.startWriterExport(std::move(duplicate));
  EXPECT_EQ(manager.attemptAdmission(), admission);
  // The refused start must not clean up the files it lists, as the running export still owns this
  // one. It is removed further down, when that export has finished.
  EXPECT_TRUE(fs::exists(prepared));
  ASSERT_TRUE(test::spinUntil([&] { return !manager.hasRunningExport(); }, 240));
  EXPECT_EQ(manager.state().kind, ExportState::Case::completed);
  EXPECT_TRUE(fs::exists(destination));
  EXPECT_FALSE(fs::exists(prepared));
  // Once the run is over the admission is back to its default.
  EXPECT_EQ(manager.attemptAdmission(), ExportAttemptAdmission{});
}

}  // namespace
}  // namespace qf

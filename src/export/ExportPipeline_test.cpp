// Exports of edited projects from the request to the delivered MP4: real recordings made here
// (tones in known tracks, a camera movie), the real engine, the real frame composer; the output is
// read back with ffprobe and decoded.
#include "export/ExportPipeline.h"

#include "capture/ScreenCaptureColorDiagnostic.h"

#include "export/ExportAudioMixdown.h"
#include "export/ExportFailureContext.h"
#include "layouts/SelectedVariantRenderInput.h"
#include "model/CursorDataPackage.h"
#include "model/DecodingLimits.h"
#include "model/SegmentTimeMap.h"
#include "platform/media/MovieReader.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "platform/media/PixelConversion.h"
#include "telemetry/ExportVolumeClassAttempt.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"

#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <nlohmann/json.hpp>

#include <array>
#include <cstring>
#include <fstream>
#include <future>
#include <random>
#include <regex>

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using nlohmann::json;

// The whole output of ffprobe is parsed as JSON, so stray text in it throws a parse error out of
// the calling test. ffprobe writes durations as strings, which is why the tests pass them through
// std::stod, while width and height arrive as numbers.
json probe(const fs::path& path) {
  return json::parse(test::runCommand("ffprobe -v error -print_format json -show_streams -show_format '" + path.string() + "'"));
}

// Gives one entry of the form type:codec per stream, in file order. Comparing the whole list
// therefore checks the order of the streams too, and that no further stream is in the file.
std::vector<std::string> streamTypes(const json& probed) {
  std::vector<std::string> types;
  for (const auto& stream : probed["streams"]) types.push_back(stream["codec_type"].get<std::string>() + ":" +
                                                               stream["codec_name"].get<std::string>());
  return types;
}

// Temporary audio of exports left in this process's private temporary folder.
std::vector<std::string> audioLeftovers() {
  std::vector<std::string> found;
  // regex_match has to match the entire file name, so mixed-1.m4a counts, while premixed-1.m4a and
  // mixed-1.m4a.tmp do not. A new kind of temporary audio file needs its prefix added here, or the
  // leftover checks of these tests will not notice it.
  const std::regex name(R"((mixed-|audio-passthrough-|audio-segmented-).*\.m4a)");
  for (const auto& entry : fs::directory_iterator(Folders::privateTemporary()))
    if (std::regex_match(entry.path().filename().string(), name)) found.push_back(entry.path().filename().string());
  return found;
}

// The common starting point of the exports, from which each test changes what it is about. Several
// expectations rest on these values: the red background on the corner pixel, the 30 frames per
// second on the durations and the fps property. The camera is off, so a test with a camera movie
// has to switch it on to see it in the picture.
VideoExportSettings settingsForTest() {
  VideoExportSettings settings{};
  settings.exportFormat = ExportFileType::mpeg4;
  settings.outputCodec = VideoCodec::h264;
  settings.targetVideoBitrate = 2'000'000;
  settings.targetAudioBitrate = 192'000;
  settings.customFrameRate = 30.0f;
  settings.aspectRatioOption = AspectRatioOption::auto_;
  settings.backgroundType = VideoBackgroundType::color;
  settings.solidBackgroundColor = {1, 0, 0, 1};
  settings.videoCardPaddingPercent = 10;
  settings.customCursorScale = 1;
  settings.enableCursor = true;
  settings.isSystemAudioEnabled = true;
  settings.isMicAudioEnabled = true;
  settings.systemGainPercent = 100;
  settings.micGainPercent = 100;
  settings.editorCameraSettings.isEnabled = false;
  return settings;
}

// A microphone file recorded beside the screen movie, cut off after its first kilobyte: its index
// never made it to the disk, so nothing in it can be read.
fs::path makeTruncatedMicrophoneFile(const fs::path& path) {
  // With -v error and 2>&1 the command prints nothing unless ffmpeg reports an error, so comparing
  // its output with an empty string also shows the error text on failure. The check is an EXPECT
  // because the fatal ASSERT macros cannot be used in a function that returns a value.
  EXPECT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i 'sine=frequency=300:sample_rate=48000:duration=3' -c:a aac '" +
                             path.string() + "' 2>&1"),
            "");
  fs::resize_file(path, 1024);
  return path;
}

// Damages the sample description of a movie's audio track (its format code and its codec tag) so
// that the track is listed but no decoder can be found for it; the picture stays intact.
void damageAudioSampleDescription(const fs::path& movie) {
  std::string bytes = readFile(movie).value();
  // The search for the audio entry starts at the movie's index, so the same four letters occurring
  // by chance in media data stored before the index are not mistaken for it.
  const auto moov = bytes.find("moov");
  ASSERT_NE(moov, std::string::npos);
  const auto entry = bytes.find("mp4a", moov);
  ASSERT_NE(entry, std::string::npos);
  // The new code has the same four bytes of length as the old one. Box sizes and the offsets of
  // the media data stay right, so the file still opens and the track is still listed.
  bytes.replace(entry, 4, "qfzz");
  const auto esds = bytes.find("esds", entry);
  ASSERT_NE(esds, std::string::npos);
  // Counted from the e of esds: 4 bytes of type, 4 of version and flags, then a descriptor tag
  // with a length of 4 bytes (8 to 12), 2 bytes of stream id and 1 of flags (13 to 15), and a
  // second tag with its 4 length bytes (16 to 20), which puts the object type at 21. A file with
  // shorter length fields has something else there, and the check stops the helper before it
  // damages the wrong byte.
  ASSERT_EQ(static_cast<unsigned char>(bytes[esds + 21]), 0x40);  // the AAC object type
  bytes[esds + 21] = static_cast<char>(0xfe);
  ASSERT_TRUE(writeFileAtomically(movie, bytes));
}

constexpr const char* kSystemTone = "0.5*sin(2*PI*1000*t)";

// Puts the real engine and the real pipeline together with recorders in place of the user and the
// analytics. Both report into the same events_, share one ledger, and get their answers from the
// accept flags. The callbacks read the members at the moment they are called, so a test may change
// sources_ or an answer between two exports on the same pipeline.
class ExportPipelineTest : public testing::Test {
protected:
  ExportPipelineTest()
      : ledger_(std::nullopt, 0, {}, {}),
        manager_({.temporaryFolder = dir_.path(),
                  .ledger = &ledger_,
                  .reporting = {.capture = [this](std::string_view event, const TelemetryProperties& properties) {
                    // The engine's events go into the same list as the pipeline's, so a test sees
                    // the events of one export in the order they were reported, whichever of the
                    // two reported them.
                    events_.emplace_back(std::string(event), properties);
                  }}}),
        pipeline_(manager_, {.sources = [this] { return sources_; },
                             .presenter = {.presentExportFailureAlert = [this](const ExportFailureAlert& alert) { alerts_.push_back(alert); },
                                           .confirmVideoOnlyExport =
                                               [this](std::string_view reason) {
                                                 // The reason arrives as a view, so it is stored as a
                                                 // string of its own that can still be read after the
                                                 // call.
                                                 videoOnlyQuestions_.emplace_back(reason);
                                                 return acceptVideoOnly_;
                                               },
                                           .confirmDegradedAudio =
                                               [this](const AudioRoleSet& missing, bool) {
                                                 // The flag for naming the missing roles is not
                                                 // recorded here. The test of the missing microphone
                                                 // reads it from the prompt's event instead.
                                                 partialAudioQuestions_.push_back(missing);
                                                 return acceptPartialAudio_;
                                               }},
                             .ledger = &ledger_,
                             .capture = [this](std::string_view event, const TelemetryProperties& properties) {
                               events_.emplace_back(std::string(event), properties);
                             }}) {}

  static std::string newAttempt() {
    std::string id = Uuid::random().toString();
    // The character goes through unsigned char because tolower is undefined for negative values,
    // which a plain char can hold.
    std::ranges::transform(id, id.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return id;
  }

  // Starts an export of the whole recording (or the segments given) and waits for it to end.
  ExportState runExport(const VideoExportSettings& settings, const fs::path& destination, SegmentManager& segments,
                        std::optional<std::string> attempt = std::nullopt, double seconds = 600) {
    // The id is kept in lastAttempt_ so that a test can look up the receipt, log lines and events
    // of the export it just ran without making up an id itself. The checks below are EXPECTs, so
    // the engine's state is returned even when the request was refused or the wait ran out;
    // callers have to check that state.
    const std::string id = attempt.value_or(newAttempt());
    lastAttempt_ = id;
    EXPECT_TRUE(pipeline_.exportVideo(settings, destination, segments, std::nullopt, id));
    EXPECT_TRUE(waitForEnd(seconds));
    return manager_.state();
  }

  bool waitForEnd(double seconds = 600) {
    // The wait has to keep the main loop turning, because the pipeline comes back to this thread
    // for the engine and the prompts. Blocking here would leave both sides waiting for each other.
    return test::spinUntil(
        [&] {
          // The state alone does not tell that an export has ended: idle is what a cancelled or
          // failed preparation leaves behind, but also the state before any export. The pipeline
          // must therefore have finished preparing and the engine must have nothing running before
          // the state counts.
          const auto kind = manager_.state().kind;
          return !pipeline_.isPreparing() && !manager_.hasRunningExport() &&
                 (kind == ExportState::Case::completed || kind == ExportState::Case::failed || kind == ExportState::Case::idle);
        },
        seconds);
  }

  std::optional<ExportAttemptDiagnostics::Receipt> receipt(const std::string& attempt) {
    // Attempt ids are random per export, so the first match is the one wanted. An attempt the
    // ledger does not hold gives nullopt, which the tests check with ASSERT_TRUE before reading
    // facts.
    for (const auto& receipt : ledger_.receipts())
      if (receipt.attemptID == attempt) return receipt;
    return std::nullopt;
  }

  std::vector<TelemetryProperties> eventsNamed(std::string_view name) const {
    // The properties are copied, so the result stays valid after events_ is cleared for the next
    // pass of a loop. The order is the order of reporting, and an event that was not reported
    // gives an empty list.
    std::vector<TelemetryProperties> found;
    for (const auto& [event, properties] : events_)
      if (event == name) found.push_back(properties);
    return found;
  }

  static std::unique_ptr<SegmentManager> wholeRecording(double seconds) {
    // The manager's event callback does nothing, so editing the segments adds no entries to
    // events_ and the tests count export events alone. The single segment runs from 0 to the given
    // length, which should not exceed the recording's own.
    auto segments = std::make_unique<SegmentManager>([](std::string_view, const Json&) {});
    segments->initializeSingleSegment(seconds);
    return segments;
  }

  test::LogCapture log_;
  test::TempDir dir_;
  ExportAttemptDiagnostics ledger_;
  std::vector<std::pair<std::string, TelemetryProperties>> events_;
  std::vector<ExportFailureAlert> alerts_;
  std::vector<std::string> videoOnlyQuestions_;
  // The two answers start out differently. An unexpected question about exporting without sound is
  // answered with no, so lost audio does not slip through as a completed export. A question about
  // partial audio is answered with yes, and tests that care look at partialAudioQuestions_.
  bool acceptVideoOnly_ = false;
  std::vector<AudioRoleSet> partialAudioQuestions_;
  bool acceptPartialAudio_ = true;
  ExportPipeline::Sources sources_;
  std::string lastAttempt_;
  // The engine and the pipeline are declared last because members are built in order and destroyed
  // in reverse. Their callbacks write into the members above, so those must exist first and go
  // last. On the way out the pipeline goes before the engine it refers to, and its destructor
  // waits for a pipeline still preparing while everything it uses is still there.
  ExportManager manager_;
  ExportPipeline pipeline_;
};

TEST_F(ExportPipelineTest, AnEditedProjectBecomesAnMP4WithItsLookItsAudioAndNoClickAtTheCut) {
  // The microphone expression 0 gives the recording a microphone track that is silent, so both
  // sources take part in the mix while the system tone is all there is to measure.
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 3, .system = kSystemTone, .microphone = "0",
                                                                           .width = 96, .height = 64});
  auto segments = wholeRecording(3);
  // Keep [0, 1) and [1.5 + 1/600, 3): the tone's phase jumps by 240 degrees at the cut.
  ASSERT_TRUE(segments->splitAtSourceTime(1.0));
  // The gap between the pieces is 0.5 + 1/600 s, which is 501.667 periods of the 1000 Hz tone. The
  // leftover two thirds of a period are the 240 degrees. A cut at 1.5 exactly would join the tone
  // in phase, and a missing fade could not be heard or measured.
  ASSERT_TRUE(segments->splitAtSourceTime(1.5 + 1.0 / 600));
  // After two splits the list holds three segments, and index 1 is the middle one, from 1.0 to 1.5
  // + 1/600.
  ASSERT_TRUE(segments->deleteSegment(segments->segments()[1].id));
  const fs::path destination = dir_ / "edited.mp4";
  const auto state = runExport(settingsForTest(), destination, *segments);
  ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();

  const auto probed = probe(destination);
  EXPECT_EQ(streamTypes(probed), (std::vector<std::string>{"video:h264", "audio:aac"}));
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 1.0 + 1.5 - 1.0 / 600, 0.1);

  // The project's look: a red background around the card (10 % padding).
  auto reader = MovieReader::open(destination, {.readsVideo = true});
  ASSERT_TRUE(reader);
  auto frame = reader->nextVideoFrame();
  ASSERT_TRUE(frame && *frame);
  // This is the first pixel of the first row, which the 10 % padding leaves to the background. The
  // limits are loose because lossy compression does not give back an exact 255 and 0.
  const auto* corner = (*frame)->pixels.planeData(0);
  EXPECT_GT(corner[2], 180);  // BGRA
  EXPECT_LT(corner[1], 60);

  // The audio: the system tone at the headroom level, and no click where the pieces meet.
  const auto samples = test::decodeMonoAudio(destination);
  // The steady value is taken well before the cut, the second around the output time 1.0, where
  // the pieces meet. Joined without smoothing, the tone would go from sin(-7.5°) to sin(240°), a
  // step of about 0.74 of its amplitude against 0.13 in the steady tone. That is more than five
  // times as much, where a quarter more is allowed.
  const double steady = test::largestSampleStep(samples, 48000, 0.3, 0.7);
  const double atCut = test::largestSampleStep(samples, 48000, 0.97, 1.03);
  EXPECT_GT(steady, 0.02);
  EXPECT_LE(atCut, steady * 1.25);

  const auto done = receipt(lastAttempt_);
  ASSERT_TRUE(done);
  EXPECT_EQ(done->phase, ExportAttemptDiagnostics::Phase::completed);
  EXPECT_EQ(done->facts.at("timing_edits"), "true");
  // Two splits make three segments, and the deleted one is still counted: deleting marks a segment
  // as left out and keeps it in the list.
  EXPECT_EQ(done->facts.at("segment_count"), "3");
  EXPECT_TRUE(audioLeftovers().empty());
  EXPECT_TRUE(alerts_.empty());
}

TEST_F(ExportPipelineTest, ACameraHalfASecondShorterEndsTheExportTwoFramesBeforeIt) {
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 60, .system = kSystemTone, .microphone = "0"});
  sources_.cameraOutputURL = dir_ / "camera.mov";
  // The camera lasts 59.5 s against the screen's 60 s, so the camera is the shorter one and sets
  // the end of the export.
  ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i color=blue:s=64x48:r=30:d=59.5 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p '" + sources_.cameraOutputURL->string() + "' 2>&1"),
            "");
  auto settings = settingsForTest();
  settings.editorCameraSettings.isEnabled = true;
  auto segments = wholeRecording(60);
  const fs::path destination = dir_ / "camera.mp4";
  const auto state = runExport(settings, destination, *segments);
  ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();
  const auto probed = probe(destination);
  EXPECT_EQ(streamTypes(probed), (std::vector<std::string>{"video:h264", "audio:aac"}));
  // The expected end is 59.5 - 0.0667 = 59.4333 s with a tolerance of 0.0633 s. The upper bound is
  // then 59.4967 s, so an export that ran to the camera's very end at 59.5 s fails here, as does
  // one that ran on to the screen's 60 s.
  EXPECT_NEAR(std::stod(probed["format"]["duration"].get<std::string>()), 59.5 - 2.0 / 30, 1.0 / 30 + 0.03);
  EXPECT_EQ(log_.linesWithTag("[BOUNDARY_FIX] Camera overlay detected.").size(), 1u);
  EXPECT_TRUE(audioLeftovers().empty());
}

// A camera movie that says it is turned a quarter is exported as ffmpeg itself shows it (its
// player turns the picture and drops the tag): the card shows the presenter upright, not as the
// sensor stored it.
TEST_F(ExportPipelineTest, ATurnedCameraMovieIsExportedUpright) {
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 1, .system = kSystemTone, .microphone = "0",
                                                                          .width = 320, .height = 180});
  // Red at the top left, green at the top right and blue below: no quarter turn and no mirroring
  // maps this picture onto itself, so a wrong orientation of any kind changes it.
  const std::string pattern = "color=c=blue:s=64x64:r=30:d=1,drawbox=x=0:y=0:w=32:h=32:color=red:t=fill,"
                              "drawbox=x=32:y=0:w=32:h=32:color=green:t=fill";
  // The three files hold the same picture: stored as the sensor would give it, stored the same but
  // with a rotation tag, and with the turn carried out in the pixels. The export of the second has
  // to look like the export of the third, not like that of the first.
  const fs::path stored = dir_ / "camera-stored.mov", tagged = dir_ / "camera-tagged.mov", turned = dir_ / "camera-turned.mov";
  ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i \"" + pattern + "\" -c:v libx264 -pix_fmt yuv444p -crf 0 '" + stored.string() +
                             "' 2>&1"), "");
  // Copying the stream leaves the pixels untouched and adds the tag alone. The next command
  // decodes and encodes again, and it is in that decoding that ffmpeg applies the turn. The
  // lossless setting keeps generations of encoding from adding differences of their own.
  ASSERT_EQ(test::runCommand("ffmpeg -v error -y -i '" + stored.string() + "' -c copy -metadata:s:v:0 rotate=90 '" + tagged.string() + "' 2>&1"), "");
  ASSERT_EQ(test::runCommand("ffmpeg -v error -y -i '" + tagged.string() + "' -c:v libx264 -pix_fmt yuv444p -crf 0 '" + turned.string() + "' 2>&1"), "");
  // The printed rotation is searched for any digit. None must be found, or the third file would
  // carry a turn on top of the one in its pixels and would be no reference.
  ASSERT_EQ(test::runCommand("ffprobe -v error -show_entries stream_side_data=rotation -of csv=p=0 '" + turned.string() + "'")
                .find_first_of("0123456789"),
            std::string::npos);  // turned in its pixels, no tag left
  auto settings = settingsForTest();
  settings.editorCameraSettings.isEnabled = true;
  // Mirroring is switched off so that the turn is the one change of orientation in the exported
  // card.
  settings.editorCameraSettings.isFlippedHorizontally = false;
  const auto exportWith = [&](const fs::path& camera, const char* name) {
    sources_.cameraOutputURL = camera;
    auto segments = wholeRecording(1);
    const fs::path destination = dir_ / name;
    const auto state = runExport(settings, destination, *segments);
    EXPECT_EQ(state.kind, ExportState::Case::completed) << state.description();
    manager_.setState(ExportState::idle());
    auto reader = MovieReader::open(destination, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
    std::optional<PixelBuffer> middle;
    // Reads up to 15 frames and keeps the last one that was delivered, which at 30 frames per
    // second is the picture at 14/30 s, near the middle of the one-second export. A file that
    // cannot be opened or has no frames leaves nothing, and the ASSERT after the three exports
    // catches it.
    for (int i = 0; reader && i < 15; ++i)
      if (auto frame = reader->nextVideoFrame(); frame && *frame) middle = (*frame)->pixels;
    return middle;
  };
  const auto fromTag = exportWith(tagged, "tagged.mp4");
  const auto fromPixels = exportWith(turned, "turned.mp4");
  const auto unturned = exportWith(stored, "stored.mp4");
  ASSERT_TRUE(fromTag && fromPixels && unturned);
  // The comparison below walks both pictures with the size of the first, so equal sizes are a
  // precondition and not just an expectation.
  ASSERT_EQ(fromTag->width(), fromPixels->width());
  ASSERT_EQ(fromTag->height(), fromPixels->height());
  // Pixels that differ by more than compression noise, counted against another export.
  const auto differing = [](const PixelBuffer& a, const PixelBuffer& b) {
    int count = 0;
    for (int y = 0; y < a.height(); ++y)
      for (int x = 0; x < a.width(); ++x) {
        // Rows are addressed through each picture's own bytesPerRow, because rows can be padded
        // and two pictures of the same size need not be padded alike. The fourth byte, alpha, is
        // left out of the comparison.
        const auto* p = a.planeData(0) + std::ptrdiff_t(y) * a.bytesPerRow(0) + 4 * x;
        const auto* q = b.planeData(0) + std::ptrdiff_t(y) * b.bytesPerRow(0) + 4 * x;
        if (std::abs(p[0] - q[0]) > 48 || std::abs(p[1] - q[1]) > 48 || std::abs(p[2] - q[2]) > 48) ++count;
      }
    return count;
  };
  // The limit is half a percent of the picture. The first check shows that tag and pixels give the
  // same export, and the second that the same limit does notice an unturned card, so the first one
  // cannot pass merely because the card is too small to matter.
  const int area = fromTag->width() * fromTag->height();
  EXPECT_LT(differing(*fromTag, *fromPixels), area / 200);
  // The card is big enough that drawing it unturned would be seen.
  EXPECT_GT(differing(*unturned, *fromPixels), area / 200);
}

TEST_F(ExportPipelineTest, ATruncatedScreenFileFailsWithItsAlertAndTheNextExportIsAdmitted) {
  const fs::path screen = dir_ / "media" / "screen.mov";
  fs::create_directories(screen.parent_path());
  test::makeToneRecording(screen, {.seconds = 2, .system = kSystemTone});
  fs::resize_file(screen, 4096);
  sources_.screenOutputURL = screen;
  // The recording that made the file stopped after five frames: its outcome goes under the alert.
  sources_.lastRecordingDiagnostics = RecordingDiagnostics{};
  sources_.lastRecordingDiagnostics->finalWriterStatus = MovieWriterStatus::completed;
  // The writer status says completed, yet the expected details call the outcome a failure: the
  // technical details must judge by the few frames that were written and not by the writer's
  // status alone.
  sources_.lastRecordingDiagnostics->successfullyAppendedVideoFrameCount = 5;
  auto segments = wholeRecording(2);
  const auto state = runExport(settingsForTest(), dir_ / "small.mp4", *segments);
  // A recording refused before the hand-off leaves the engine idle, while an error inside the
  // engine leaves it in the failed state, as the test with the missing destination folder shows.
  // The failure is then found in the receipt, the alert and the event.
  EXPECT_EQ(state.kind, ExportState::Case::idle);
  ASSERT_EQ(alerts_.size(), 1u);
  EXPECT_EQ(alerts_[0].title, "Export Failed");
  ASSERT_TRUE(alerts_[0].technicalDetails);
  EXPECT_NE(alerts_[0].technicalDetails->find("Recording Outcome: Failure\nFinal Writer Status: Completed\n"), std::string::npos)
      << *alerts_[0].technicalDetails;
  EXPECT_EQ(alerts_[0].message,
            "The screen recording file is empty or corrupted (size: 4096 bytes). Please try recording again for a longer duration.");
  const auto failed = receipt(lastAttempt_);
  ASSERT_TRUE(failed);
  EXPECT_EQ(failed->phase, ExportAttemptDiagnostics::Phase::failed);
  EXPECT_EQ(failed->facts.at("failure_reason"), "screen_file_too_small");
  EXPECT_FALSE(fs::exists(dir_ / "small.mp4"));
  // The failure carries the export's own properties, and no destination probe outlives it.
  const auto failures = eventsNamed("export_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0].at("reason"), TelemetryValue("screen_file_too_small"));
  EXPECT_EQ(failures[0].at("stage"), TelemetryValue("preparation"));
  EXPECT_EQ(failures[0].at("format"), TelemetryValue("mp4"));
  EXPECT_TRUE(failures[0].contains("project_config"));
  EXPECT_EQ(log_.linesWithTag("[EXPORT_DIAG:PREPARATION_FAILED] exportAttempt=" + lastAttempt_).size(), 1u);
  // The probe of the destination's volume is shared by the whole process. One left open by this
  // failure would be attributed to whatever is exported next.
  EXPECT_FALSE(ExportVolumeClassAttempt::shared().current().has_value());

  // The same pipeline and engine are used again without any reset in between, which shows that the
  // failed attempt gave up its admission.
  test::makeToneRecording(dir_ / "good.mov", {.seconds = 2, .system = kSystemTone});
  sources_.screenOutputURL = dir_ / "good.mov";
  EXPECT_EQ(runExport(settingsForTest(), dir_ / "good.mp4", *segments).kind, ExportState::Case::completed);
}

// A received project at the edges of what its readers accept: the largest zoom a region may
// hold, aimed far outside the capture, in linear units, and cursor data far over the reading limit
// (a sparse file, so nothing is spent on disk). The export completes, without reading the large
// file, and leaves the cursor out with the editor's own message.
TEST_F(ExportPipelineTest, TheLargestAcceptedZoomAndOversizedCursorDataStillExport) {
  sources_.screenOutputURL =
      test::makeToneRecording(dir_ / "screen.mov", {.seconds = 2, .system = kSystemTone, .microphone = "0", .width = 96, .height = 64});
  const fs::path cursor = dir_ / "cursor.json";
  {
    // resize_file needs an existing file, so an empty one is created and closed first and then
    // extended to 2 GB, eight times the 256 MB named in the expected message.
    std::ofstream(cursor).close();
    fs::resize_file(cursor, 2ull * 1024 * 1024 * 1024);
  }
  sources_.latestCursorDataURL = cursor;
  auto settings = settingsForTest();
  // The two regions begin at 0.1 and 1.0 s and last 0.8 and 0.9 s. They end at 0.9 and 1.9 s, so
  // they do not overlap and both lie within the two seconds of the recording.
  settings.enableZoom = true;
  settings.zoomLevelUnits = ZoomLevelUnits::linear;
  // Two regions one after the other, aimed past opposite corners of the capture.
  settings.zoomRegions = {
      ZoomRegion::make(0.1, 0.8, kMaxStoredZoomLevel, ZoomType::custom, ZoomOrigin::manual, FollowStyle::tight, Rect{{15, -15}, {1, 1}}),
      ZoomRegion::make(1.0, 0.9, kMaxStoredZoomLevel, ZoomType::custom, ZoomOrigin::manual, FollowStyle::tight, Rect{{-16, 16}, {16, 16}})};
  auto segments = wholeRecording(2);
  const fs::path destination = dir_ / "zoomed.mp4";
  const auto state = runExport(settings, destination, *segments);
  ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();
  EXPECT_NEAR(std::stod(probe(destination)["format"]["duration"].get<std::string>()), 2.0, 0.1);
  // The whole sentence is matched, path included, and it must appear once: the refusal is reported
  // for the export and not again for every frame or reader.
  const auto refused = log_.linesWithTag("[CURSOR_EXPORT] The cursor data " + cursor.string() + " is larger than 256 MB, so the cursor is left out.");
  EXPECT_EQ(refused.size(), 1u);
  EXPECT_TRUE(alerts_.empty());
}

// Cursor data whose numbers are far outside any screen (a capture a billion points wide, positions
// at 1e300, a capture of almost no size, clicks among them) still exports, and a visible area
// outside its capture is refused with its message: nothing that reads such data reaches a
// conversion it cannot make.
TEST_F(ExportPipelineTest, CursorDataWithHugeNumbersExportsOrIsRefusedWithItsMessage) {
  sources_.screenOutputURL =
      test::makeToneRecording(dir_ / "screen.mov", {.seconds = 2, .system = kSystemTone, .microphone = "0", .width = 96, .height = 64});
  struct Case {
    const char* name;
    double captureWidth, captureHeight;
    std::optional<Rect> visible;
    double x, y;
    std::string refusal;  // empty: the export completes
  };
  // The first three cases stay consistent in themselves, however extreme their numbers are, and
  // have to export. The fourth has a visible area starting at -1e9 in a capture that starts at 0,
  // which is a contradiction no crop can express.
  const Case cases[] = {
      {"huge capture", 1e9, 1e9, Rect{{0, 0}, {1e9, 1e9}}, 5e8, 5e8, ""},
      {"far positions", 96, 64, Rect{{0, 0}, {96, 64}}, 1e300, -1e300, ""},
      {"tiny capture", 1e-300, 1e-300, std::nullopt, 1e9, 1e9, ""},
      {"visible area outside the capture", 1e9, 1e9, Rect{{-1e9, -1e9}, {1e9, 1e9}}, 0, 0, "Invalid source crop: outOfBounds"},
  };
  int run = 0;
  for (const auto& c : cases) {
    CursorDataPackage cursor;
    cursor.originalCaptureWidth_points = c.captureWidth;
    cursor.originalCaptureHeight_points = c.captureHeight;
    cursor.visibleContentRectInCapture = c.visible;
    // Sixty events at 30 per second reach from 0 to 59/30 = 1.97 s, so the odd position is in
    // force for practically the whole two-second export, including both clicks and the zoom.
    for (int i = 0; i < 60; ++i) cursor.events.emplace_back(i / 30.0, c.x, c.y, "arrow", true);
    cursor.clickTimestamps = std::vector<double>{0.5, 1.0};
    cursor.insideClickTimestamps = cursor.clickTimestamps;
    const fs::path file = dir_ / ("cursor-" + std::to_string(++run) + ".json");
    ASSERT_TRUE(writeFileAtomically(file, Json(cursor).dump()));
    sources_.latestCursorDataURL = file;
    auto settings = settingsForTest();
    settings.enableZoom = true;
    settings.zoomRegions = {ZoomRegion::make(0.2, 1.5, 4, ZoomType::auto_, ZoomOrigin::automatic, FollowStyle::tight, std::nullopt)};
    auto segments = wholeRecording(2);
    const auto state = runExport(settings, dir_ / ("huge-" + std::to_string(run) + ".mp4"), *segments);
    if (c.refusal.empty()) {
      EXPECT_EQ(state.kind, ExportState::Case::completed) << c.name << ": " << state.description();
    } else {
      // This refusal ends in the failed state with an error attached, unlike the recording checks,
      // which return the engine to idle. The message is therefore read from the state and not from
      // the alert.
      EXPECT_EQ(state.kind, ExportState::Case::failed) << c.name;
      EXPECT_TRUE(state.error && state.error->localizedDescription == c.refusal) << c.name << ": " << state.description();
    }
    manager_.setState(ExportState::idle());  // as the application does once the result was shown
  }
}

// A received package whose screen or camera recording links to a movie outside it: the export is
// refused with a message naming the link, and nothing is written.
TEST_F(ExportPipelineTest, ARecordingLinkedOutOfItsPackageIsNotExported) {
  const fs::path outside = test::makeToneRecording(dir_ / "private.mov", {.seconds = 2, .system = kSystemTone});
  const fs::path package = dir_ / "Received.quillframe";
  fs::create_directories(package / "media");
  // A true copy within the package, so the second pass has a proper screen recording and the
  // camera link is the one thing left to refuse.
  fs::copy_file(outside, package / "media" / "inside.mov");
  for (const std::string linked : {"screen.mov", "camera.mov"}) {
    SCOPED_TRACE(linked);
    fs::create_symlink(outside, package / "media" / linked);
    sources_.screenOutputURL = package / "media" / (linked == "screen.mov" ? "screen.mov" : "inside.mov");
    // The camera is off in these settings, and its link is refused all the same: the check
    // concerns the files of the package and not what the picture will show. In the first pass
    // nothing exists at this path, and the message must name the screen's link.
    sources_.cameraOutputURL = package / "media" / "camera.mov";
    alerts_.clear();
    auto segments = wholeRecording(2);
    const auto state = runExport(settingsForTest(), dir_ / "shared.mp4", *segments);
    EXPECT_EQ(state.kind, ExportState::Case::idle);
    ASSERT_EQ(alerts_.size(), 1u);
    EXPECT_EQ(alerts_[0].message, "The recording \u201cmedia/" + linked +
                                      "\u201d is a symbolic link, so it is not exported. Replace the link with the file itself and try again.");
    EXPECT_FALSE(fs::exists(dir_ / "shared.mp4"));
    // Removes the link and leaves the file it points to. Without this the second pass would still
    // hold the first link.
    fs::remove(package / "media" / linked);
  }
}

TEST_F(ExportPipelineTest, WithoutAudioTheFileHasNoAudioStream) {
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 2, .system = kSystemTone, .microphone = "0"});
  struct Case {
    const char* name;
    std::int64_t audioBitrate;
    bool system, mic;
  };
  // Two independent ways to ask for a silent file: a bit rate of 0 with both sources on, and a bit
  // rate with both sources off. Sound that was not asked for is not lost sound, and
  // acceptVideoOnly_ is left at false here, so a question about it would be answered with no.
  for (const Case& c : {Case{"no audio bit rate", 0, true, true}, Case{"both sources off", 192'000, false, false}}) {
    auto settings = settingsForTest();
    settings.targetAudioBitrate = c.audioBitrate;
    settings.isSystemAudioEnabled = c.system;
    settings.isMicAudioEnabled = c.mic;
    auto segments = wholeRecording(2);
    const fs::path destination = dir_ / (std::string(c.name) + ".mp4");
    const auto state = runExport(settings, destination, *segments);
    ASSERT_EQ(state.kind, ExportState::Case::completed) << c.name;
    EXPECT_EQ(streamTypes(probe(destination)), (std::vector<std::string>{"video:h264"})) << c.name;
    manager_.setState(ExportState::idle());
  }
  EXPECT_TRUE(audioLeftovers().empty());
}

TEST_F(ExportPipelineTest, CancelledOrFailedExportsLeaveNoTemporaryAudio) {
  // Twenty seconds of sound make the mixdown last long enough to be caught halfway by the wait
  // below.
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 20, .system = kSystemTone, .microphone = "0"});
  auto segments = wholeRecording(20);
  auto settings = settingsForTest();
  settings.autoDuckEnabled = true;
  // Cancelled while the mixdown is being written.
  const std::string attempt = newAttempt();
  ASSERT_TRUE(pipeline_.exportVideo(settings, dir_ / "cancelled.mp4", *segments, std::nullopt, attempt));
  // The temporary file appearing is the sign that the mixdown has begun. Cancelling any earlier
  // could end the attempt before there is a file to clean up, and the check for leftovers would
  // prove nothing.
  ASSERT_TRUE(test::spinUntil([] { return !audioLeftovers().empty(); }, 300));
  manager_.cancelExport();
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(manager_.state().kind, ExportState::Case::idle);
  EXPECT_EQ(receipt(attempt)->phase, ExportAttemptDiagnostics::Phase::cancelled);
  EXPECT_TRUE(audioLeftovers().empty());
  EXPECT_TRUE(alerts_.empty());
  const auto cancellations = eventsNamed("export_cancelled");
  ASSERT_EQ(cancellations.size(), 1u);
  // The attempt was cancelled during preparation, before the engine had written any picture, so
  // the progress it reports is 0.
  EXPECT_EQ(cancellations[0].at("at_percentage"), TelemetryValue(0));
  EXPECT_EQ(cancellations[0].at("export_attempt_id"), TelemetryValue(attempt));
  EXPECT_TRUE(eventsNamed("export_failed").empty());

  // Failed by the engine after the mixdown was handed to it: a destination whose folder is gone.
  ExportFailureReporting::clearLastExportFailure();
  // The folder named gone is never created, so the pipeline prepares its audio as usual and the
  // engine fails on opening the output. The clean-up after a failure is then exercised with a
  // mixdown that has already changed hands. The report was cleared just before because it is kept
  // for the whole process, and an older one would satisfy the checks below.
  const auto state = runExport(settingsForTest(), dir_ / "gone" / "failed.mp4", *segments);
  EXPECT_EQ(state.kind, ExportState::Case::failed);
  EXPECT_TRUE(audioLeftovers().empty());
  const auto report = ExportFailureReporting::lastExportFailure();
  ASSERT_TRUE(report);
  ASSERT_TRUE(state.error);
  EXPECT_EQ(report->errorDomain, state.error->domain);
}

TEST_F(ExportPipelineTest, ARefusedDestinationOrASecondRequestStartsNothing) {
  const fs::path package = dir_ / "Project.qfproj";
  sources_.projectPaths = ProjectStore::Paths::make(package, "p1");
  fs::create_directories(sources_.projectPaths->mediaDirectoryURL);
  sources_.screenOutputURL = test::makeToneRecording(sources_.projectPaths->screenRecordingURL, {.seconds = 2, .system = kSystemTone});
  auto segments = wholeRecording(2);
  // The destination lies inside the project's own package, where an export could overwrite or mix
  // with the project's files. The request returns false before anything is started, so the engine
  // is still idle without any waiting.
  EXPECT_FALSE(pipeline_.exportVideo(settingsForTest(), package / "inside.mp4", *segments, std::nullopt, newAttempt()));
  EXPECT_EQ(manager_.state().kind, ExportState::Case::idle);
  ASSERT_EQ(alerts_.size(), 1u);
  const auto rejected = eventsNamed("export_preflight_rejected");
  ASSERT_EQ(rejected.size(), 1u);
  EXPECT_EQ(rejected[0].at("reason"), TelemetryValue("inside_project_package"));
  // The refused destination's volume probe is withdrawn: a late answer tags nothing.
  EXPECT_FALSE(ExportVolumeClassAttempt::shared().current().has_value());

  const std::string first = newAttempt();
  ASSERT_TRUE(pipeline_.exportVideo(settingsForTest(), dir_ / "first.mp4", *segments, std::nullopt, first));
  // The admitted attempt is the one its destination's volume is probed for. (Its pipeline waits on
  // this thread, so the export cannot have ended yet.)
  EXPECT_EQ(ExportVolumeClassAttempt::shared().current(), first);
  // Nothing has run the main loop since the request, so finding the event here shows that it is
  // reported before exportVideo returns, and once.
  const auto started = eventsNamed("export_started");
  ASSERT_EQ(started.size(), 1u);
  EXPECT_EQ(started[0].at("export_attempt_id"), TelemetryValue(first));
  EXPECT_EQ(started[0].at("resolution"), TelemetryValue("source"));
  EXPECT_EQ(started[0].at("fps"), TelemetryValue(30.0));
  EXPECT_EQ(started[0].at("editor_funnel_schema_version"), TelemetryValue(1));
  // The first export still holds the admission. The second request is refused with a log line and
  // without an alert: the count of alerts checked at the end is still the one from the refused
  // destination.
  EXPECT_FALSE(pipeline_.exportVideo(settingsForTest(), dir_ / "second.mp4", *segments, std::nullopt, newAttempt()));
  EXPECT_EQ(log_.linesWithTag("[EXPORT_DIAG:ADMISSION] Ignoring overlapping export request").size(), 1u);
  ASSERT_TRUE(waitForEnd());
  EXPECT_EQ(manager_.state().kind, ExportState::Case::completed);
  EXPECT_EQ(alerts_.size(), 1u);
  // The request line names files without the user's folders.
  const auto request = log_.linesWithTag("[RCA_PATH][EXPORT_REQUEST] exportAttempt=" + first);
  ASSERT_EQ(request.size(), 1u);
  const std::string line = request[0]["message"];
  EXPECT_NE(line.find("destination="), std::string::npos) << line;
  // The destination is mentioned in the line, but the test's folder must not be in it. The two
  // checks belong together, since a line that left out the destination altogether would pass this
  // one.
  EXPECT_EQ(line.find(dir_.path().string()), std::string::npos) << line;
}

TEST_F(ExportPipelineTest, TheColourIsResolvedOnceAndTheFileCarriesIt) {
  struct Case {
    const char* name;
    const char* sourceTags;
    ExportColorMode mode;
    const char* output;
    std::array<const char*, 3> fileTags;  // primaries, transfer, matrix as ffprobe names them
  };
  const char* p3 = "-color_primaries smpte432 -color_trc iec61966-2-1 -colorspace bt709";
  const char* rec709 = "-color_primaries bt709 -color_trc bt709 -colorspace bt709";
  const char* screen = "-color_primaries bt709 -color_trc iec61966-2-1 -colorspace bt709";  // as recorded
  // The automatic mode follows the source, so a P3 recording gives a P3 file. An explicit mode
  // wins over the source: the same P3 recording exported as standard gives rec709, and a rec709
  // recording exported as displayP3 gets P3 primaries.
  const std::vector<Case> cases{
      {"screen automatic", screen, ExportColorMode::automatic, "sRGB", {"bt709", "iec61966-2-1", "bt709"}},
      {"p3 automatic", p3, ExportColorMode::automatic, "displayP3", {"smpte432", "iec61966-2-1", "bt709"}},
      {"709 automatic", rec709, ExportColorMode::automatic, "rec709", {"bt709", "bt709", "bt709"}},
      {"p3 standard", p3, ExportColorMode::standard, "rec709", {"bt709", "bt709", "bt709"}},
      {"709 as p3", rec709, ExportColorMode::displayP3, "displayP3", {"smpte432", "iec61966-2-1", "bt709"}},
  };
  for (const auto& c : cases) {
    // The list is emptied for each case because the checks below expect exactly one event of each
    // kind per export.
    events_.clear();
    sources_.screenOutputURL = test::makeToneRecording(dir_ / (std::string(c.name) + ".mov"),
                                                       {.seconds = 1, .system = kSystemTone, .videoOptions = c.sourceTags});
    auto settings = settingsForTest();
    settings.colorMode = c.mode;
    auto segments = wholeRecording(1);
    const fs::path destination = dir_ / (std::string(c.name) + ".mp4");
    ASSERT_EQ(runExport(settings, destination, *segments).kind, ExportState::Case::completed) << c.name;
    manager_.setState(ExportState::idle());

    const auto resolved = eventsNamed("export_color_resolved");
    ASSERT_EQ(resolved.size(), 1u) << c.name;
    EXPECT_EQ(resolved[0].at("output_color_profile"), TelemetryValue(c.output)) << c.name;
    EXPECT_EQ(resolved[0].at("camera_participates"), TelemetryValue(false));
    EXPECT_EQ(resolved[0].at("export_attempt_id"), TelemetryValue(lastAttempt_));
    const auto stream = probe(destination)["streams"][0];
    EXPECT_EQ(stream["color_primaries"], c.fileTags[0]) << c.name;
    EXPECT_EQ(stream["color_transfer"], c.fileTags[1]) << c.name;
    EXPECT_EQ(stream["color_space"], c.fileTags[2]) << c.name;

    // Without cursor data the movie's size stands in for the capture size.
    const auto geometry = eventsNamed("export_geometry_checked");
    ASSERT_EQ(geometry.size(), 1u);
    EXPECT_EQ(geometry[0].at("capture_size_source"), TelemetryValue("asset_fallback"));
    EXPECT_EQ(geometry[0].at("width_scale"), TelemetryValue(1.0));
    EXPECT_EQ(geometry[0].at("visible_rect_size_bucket"), TelemetryValue("none"));
  }
  // Of the five cases only the second has a P3 source in automatic mode, so this line is expected
  // once, while the lines that follow are logged by each export.
  EXPECT_EQ(log_.linesWithTag("[EXPORT_COLOR] requested=automatic source=displayP3 output=displayP3 sources=displayP3").size(), 1u);
  EXPECT_EQ(log_.linesWithTag("[EXPORT_DIAG:ESTIMATE] duration=1.0s").size(), cases.size());
  EXPECT_EQ(log_.linesWithTag("[EXPORT_DIAG:OUTPUT] Export at source resolution (no scaling)").size(), cases.size());
  EXPECT_EQ(log_.linesWithTag("[CURSOR_EXPORT_LOAD] events=0").size(), cases.size());
}

// A second and a half of a flat screen colour written as the recorder writes it: the screen's BGRA
// converted to full-range NV12 and tagged with the recorder's colour. A changing corner gives the
// file the size of a real recording.
void writeFlatScreenRecording(const fs::path& path, std::array<std::uint8_t, 3> rgb) {
  constexpr int width = 160, height = 90;
  auto writer = MovieWriter::create(path);
  ASSERT_TRUE(writer);
  auto video = MovieWriterInput::makeVideo({.width = width, .height = height, .frameRate = 30, .colorProperties = captureWriterColorProperties()});
  ASSERT_TRUE((*writer)->add(video));
  PixelBufferAdaptor adaptor(video, {.width = width, .height = height, .format = PixelFormat::nv12FullRange});
  PixelBuffer screen = PixelBuffer::create(width, height, PixelFormat::bgra);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) {
      std::uint8_t* pixel = screen.mutablePlaneData(0) + static_cast<std::ptrdiff_t>(y) * screen.bytesPerRow(0) + x * 4;
      // The colour is given as red, green, blue and stored as blue, green, red, alpha, so its
      // first and last components change places.
      pixel[0] = rgb[2], pixel[1] = rgb[1], pixel[2] = rgb[0], pixel[3] = 255;
    }
  ASSERT_TRUE((*writer)->startWriting());
  ASSERT_TRUE((*writer)->startSession(MediaTime::zero()));
  // Forty-five frames at 30 per second make the second and a half.
  for (int i = 0; i < 45; ++i) {
    ASSERT_TRUE(video->waitUntilReadyForMoreMediaData(std::chrono::seconds(10)));
    // The 32 × 32 corner gets a different grey pattern in every frame, since a flat still picture
    // compresses to very little and the export refuses a screen file that is too small. memset
    // writes three bytes and leaves alpha at 255. The centre at (80, 45), which is measured later,
    // lies outside the corner.
    for (int y = 0; y < 32; ++y)
      for (int x = 0; x < 32; ++x)
        std::memset(screen.mutablePlaneData(0) + static_cast<std::ptrdiff_t>(y) * screen.bytesPerRow(0) + x * 4, (x * 131 + y * 71 + i * 97) * 29 % 256, 3);
    PixelBuffer frame = adaptor.pixelBufferPool().createPixelBuffer();
    ASSERT_TRUE(frame);
    ASSERT_TRUE(convertBgraToNv12(screen, frame));
    ASSERT_TRUE(adaptor.append(frame, MediaTime(i, 30)));
  }
  // Finishing goes on in the background and reports through the callback. Without waiting for it
  // the caller could read a file whose index is not yet written.
  std::promise<void> done;
  ASSERT_TRUE((*writer)->finishWriting([&] { done.set_value(); }));
  ASSERT_EQ(done.get_future().wait_for(std::chrono::seconds(60)), std::future_status::ready);
}

// The centre pixel of a movie's first frame as a colour-managed player shows it on an sRGB
// screen: ffmpeg's zscale reads the file's primaries, transfer, matrix and range and converts.
std::array<int, 3> colourManagedCentre(const fs::path& movie, const fs::path& folder) {
  const fs::path raw = folder / (movie.stem().string() + ".rgb");
  const auto probed = probe(movie)["streams"][0];
  const int width = probed["width"], height = probed["height"];
  test::runCommand("ffmpeg -v error -y -i '" + movie.string() +
                   "' -frames:v 1 -vf 'zscale=p=bt709:t=iec61966-2-1:m=bt709:r=full,format=rgb24' -f rawvideo '" + raw.string() + "' 2>&1");
  std::ifstream in(raw, std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // The file holds three bytes per pixel without padding between rows. For the 160 × 90 recording
  // the centre starts at (45 × 160 + 80) × 3 = 21840.
  const std::size_t at = (static_cast<std::size_t>(height / 2) * width + width / 2) * 3;
  // If ffmpeg failed or wrote too little, the result is a colour no pixel can have, so the
  // comparison fails instead of reading past the end.
  if (bytes.size() < at + 3) return {-1, -1, -1};
  return {static_cast<std::uint8_t>(bytes[at]), static_cast<std::uint8_t>(bytes[at + 1]), static_cast<std::uint8_t>(bytes[at + 2])};
}

// A recorded screen's colour (an xterm's background) is what a colour-managed player shows of the
// recording and of its export in every colour mode that keeps the standard gamut: the tags say
// what the pixels are.
TEST_F(ExportPipelineTest, AScreensColourComesBackFromAColourManagedDecodeOfItsExport) {
  const std::array<std::uint8_t, 3> colour{30, 58, 95};
  sources_.screenOutputURL = dir_ / "screen.mov";
  writeFlatScreenRecording(*sources_.screenOutputURL, colour);
  acceptVideoOnly_ = true;  // the recording has no sound
  // Two steps of 255 per channel are allowed, for the rounding on the way to YCbCr and back and
  // for the compression. Treating one transfer curve or range as another moves a dark colour like
  // this one by more than that.
  auto near = [&](const std::array<int, 3>& seen) {
    for (int c = 0; c < 3; ++c)
      if (std::abs(seen[static_cast<std::size_t>(c)] - colour[static_cast<std::size_t>(c)]) > 2) return false;
    return true;
  };
  const auto recorded = colourManagedCentre(*sources_.screenOutputURL, dir_.path());
  EXPECT_TRUE(near(recorded)) << recorded[0] << "," << recorded[1] << "," << recorded[2];
  for (const ExportColorMode mode : {ExportColorMode::automatic, ExportColorMode::standard}) {
    const std::string name(toString(mode));
    events_.clear();
    auto settings = settingsForTest();
    settings.colorMode = mode;
    // The recording has no audio track, so neither source is asked for and the test depends on the
    // picture alone.
    settings.isSystemAudioEnabled = false;
    settings.isMicAudioEnabled = false;
    auto segments = wholeRecording(1);
    const fs::path destination = dir_ / (name + ".mp4");
    ASSERT_EQ(runExport(settings, destination, *segments).kind, ExportState::Case::completed) << name << (alerts_.empty() ? "" : alerts_.back().message);
    manager_.setState(ExportState::idle());
    const auto resolved = eventsNamed("export_color_resolved");
    ASSERT_EQ(resolved.size(), 1u) << name;
    EXPECT_EQ(resolved[0].at("output_color_profile"), TelemetryValue("sRGB")) << name;
    const auto stream = probe(destination)["streams"][0];
    EXPECT_EQ(stream["color_primaries"], "bt709") << name;
    EXPECT_EQ(stream["color_transfer"], "iec61966-2-1") << name;
    EXPECT_EQ(stream["color_space"], "bt709") << name;
    const auto exported = colourManagedCentre(destination, dir_.path());
    EXPECT_TRUE(near(exported)) << name << ": " << exported[0] << "," << exported[1] << "," << exported[2];
  }
}

TEST_F(ExportPipelineTest, TwoSecondsAtDoubleSpeedAndTwoAtNormalMakeThreeSecondsOfPictureAndSound) {
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 4, .system = kSystemTone});
  auto segments = wholeRecording(4);
  ASSERT_TRUE(segments->splitAtSourceTime(2.0));
  // The first two seconds at double speed take one second of output and the other two keep their
  // length: 2/2 + 2/1 = 3 s. Picture and sound are then checked separately, because a stretch
  // applied to just one of them would leave the streams with different lengths.
  ASSERT_TRUE(segments->setSpeed(segments->segments()[0].id, 2.0f));
  const fs::path destination = dir_ / "speed.mp4";
  ASSERT_EQ(runExport(settingsForTest(), destination, *segments).kind, ExportState::Case::completed);
  const auto probed = probe(destination);
  EXPECT_EQ(streamTypes(probed), (std::vector<std::string>{"video:h264", "audio:aac"}));
  const double frame = 1.0 / 30;
  for (const auto& stream : probed["streams"])
    EXPECT_NEAR(std::stod(stream["duration"].get<std::string>()), 3.0, frame + 0.025) << stream["codec_type"];
  // The sound plays through: a tone in the first half (sped up) and in the second.
  const auto samples = test::decodeMonoAudio(destination);
  // In the output the sped-up part fills the first second and the normal part the rest, so the
  // window from 0.3 to 0.7 s hears the one and that from 2.2 to 2.6 s the other.
  ASSERT_GT(samples.size(), 48000u * 2);
  EXPECT_GT(test::largestSampleStep(samples, 48000, 0.3, 0.7), 0.02);
  EXPECT_GT(test::largestSampleStep(samples, 48000, 2.2, 2.6), 0.02);
}

// A recording whose top band writes its frame number in 14 bits (bit b white in columns
// 20b…20b+19), grey below where the clicks land; 320×180 at 60 fps.
fs::path makeNumberedRecording(const fs::path& path, double seconds) {
  // The luma expression turns the column into a bit, floor(X/20), and tests that bit of the frame
  // number N. Frame 5 is 101 in binary, so columns 0 to 19 and 40 to 59 are white. Fourteen bits
  // count to 16383, which at 60 frames per second is about 273 s; a longer recording would show
  // numbers that no longer fit what is read back.
  EXPECT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i \"color=c=gray:s=320x180:r=60:d=" + std::to_string(seconds) +
                             ",format=gray,geq=lum='if(lt(Y,40),if(bitand(N,pow(2,floor(X/20))),235,16),128)'\" "
                             "-c:v libx264 -preset ultrafast -crf 4 -g 30 -pix_fmt yuv420p '" + path.string() + "' 2>&1"),
            "");
  return path;
}

// The frame number an exported picture of the numbered recording shows, read across its top band.
int shownFrameNumber(const PixelBuffer& bgra) {
  // Positions are given in the recording's 320 columns and scaled to the exported width. At 640
  // pixels the scale is 2, the row read is 40 and bit 3 is read in column (60 + 10) × 2 = 140.
  // Reading the middle of each block keeps clear of edges blurred by scaling and compression. This
  // holds only while the recording fills the whole exported picture.
  const double scale = bgra.width() / 320.0;
  const int row = static_cast<int>(20 * scale);
  int number = 0;
  for (int bit = 0; bit < 14; ++bit) {
    const int column = static_cast<int>((20 * bit + 10) * scale);
    if (bgra.planeData(0)[bgra.bytesPerRow(0) * row + 4 * column + 1] > 128) number |= 1 << bit;
  }
  return number;
}

// The brightest green value in the band of `reach` pixels above (`x`, `y`): the top of a ring
// centred there, clear of the pointer, which hangs below and to the right of its hot spot.
int brightestAbove(const PixelBuffer& bgra, int x, int y, int reach) {
  // Rows from y - reach to y - 2 and columns from x - reach to x + reach are searched, cut off at
  // the picture's edges. If nothing is left of the band the answer is 0, which counts as no ring.
  int brightest = 0;
  for (int row = std::max(0, y - reach); row <= std::min(bgra.height() - 1, y - 2); ++row)
    for (int column = std::max(0, x - reach); column <= std::min(bgra.width() - 1, x + reach); ++column)
      brightest = std::max<int>(brightest, bgra.planeData(0)[bgra.bytesPerRow(0) * row + 4 * column + 1]);
  return brightest;
}

// Rounding each segment's output length on its own and summing would put late clicks several
// frames away from their pictures: every output length here is a whole number of ticks plus 0.45.
TEST_F(ExportPipelineTest, EveryClickRipplesOnTheFrameTheTimeMapNamesAfterThreeHundredSegments) {
  // The seed is fixed, so every run edits the same list and a failure can be repeated.
  std::mt19937 random(35);
  const float speeds[] = {0.5f, 0.75f, 1.0f, 1.5f, 2.0f, 3.0f, 4.0f};
  std::vector<VideoSegment> list;
  std::vector<RecordedPointerEvent> clicks;
  const Point places[] = {{40, 100}, {120, 100}, {200, 100}, {280, 100}, {40, 150}, {120, 150}, {200, 150}, {280, 150}};
  double at = 0;
  for (int i = 0; i < 300; ++i) {
    // Multiplying by 5 steps through all seven speeds in each run of seven segments, and i / 7
    // shifts the pattern from one run to the next, so the speeds do not stay in step with the rule
    // for the kept segments.
    const float speed = speeds[static_cast<std::size_t>(i * 5 + i / 7) % std::size(speeds)];
    // Kept are the even indices and the odd multiples of 7, 150 + 21 = 171 segments. Dropping 0.45
    // of a tick in each would add up to about 77 ticks by the end, and that is the drift this
    // length is chosen to expose.
    const double outputTicks = std::uniform_int_distribution<int>(60, 100)(random) + 0.45;
    const double length = outputTicks * speed / SegmentTimeMap::kTicksPerSecond;
    const bool kept = i % 4 == 0 || i % 4 == 2 || i % 7 == 0;
    list.push_back({Uuid::random(), at, at + length, kept, speed});
    // Clicks are placed in kept segments only, because a removed stretch has no output time and
    // the check below requires one for every press.
    if (kept && speed <= 2.0f) {
      // Each click adds two events, so half the list's size is the number of clicks so far. The
      // press and its release share the sequence number, which is worked out before either is
      // added. The places take turns, so a ring left over from one click is not taken for that of
      // the next.
      const auto sequence = static_cast<std::uint64_t>(clicks.size() / 2 + 1);
      const Point place = places[clicks.size() / 2 % std::size(places)];
      clicks.push_back({sequence, at + 0.3 * length, RecordedPointerEventPhase::down, 0, 1, place, true, false, std::nullopt});
      clicks.push_back({sequence, at + 0.35 * length, RecordedPointerEventPhase::up, 0, 1, place, true, false, std::nullopt});
    }
    at += length;
  }
  ASSERT_GT(clicks.size(), 150u);
  sources_.screenOutputURL = makeNumberedRecording(dir_ / "screen.mov", std::ceil(at) + 1);
  CursorDataPackage cursor;
  cursor.originalCaptureWidth_points = 320;
  cursor.originalCaptureHeight_points = 180;
  cursor.pointerEvents = clicks;
  cursor.pointerCaptureStatus = PointerEventCaptureStatus::available;
  ASSERT_TRUE(writeFileAtomically(dir_ / "cursor.json", Json(cursor).dump()));
  sources_.latestCursorDataURL = dir_ / "cursor.json";
  auto segments = std::make_unique<SegmentManager>([](std::string_view, const Json&) {});
  segments->replaceSegments(list);
  // The expected times come from the same time map that is documented to place the pictures, built
  // from the manager's segments after the replacement and not from the list above.
  const auto mappings = SegmentMapping::build(segments->segments());

  for (const int fps : {30, 60}) {
    auto settings = settingsForTest();
    settings.customFrameRate = static_cast<float>(fps);
    // Exactly twice the capture of 320 × 180, without padding or rounded corners, so a click at
    // (x, y) lands on pixel (2x, 2y) and the frame number can be read at fixed places. The high
    // bit rate further down keeps the digits and rings clear.
    settings.outputResolution = Size{640, 360};
    settings.videoCardPaddingPercent = 0;
    settings.videoCardCornerRadiusPercent = 0;
    settings.targetAudioBitrate = 0;
    settings.targetVideoBitrate = 8'000'000;
    const fs::path destination = dir_ / ("clicks-" + std::to_string(fps) + ".mp4");
    const auto state = runExport(settings, destination, *segments);
    ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();

    // The frame each click should ripple first on: the first whose time is at or after the map's
    // output time of the press.
    struct Expected {
      std::int64_t frame;
      int x, y;
      // Empty means no ring was seen near the click, and -1 that one was already showing three
      // frames before it was due. Both differ from the expected frame, so either one fails the
      // check.
      std::optional<std::int64_t> firstRing;
      double outputFrames;
    };
    std::vector<Expected> expected;
    for (std::size_t c = 0; c < clicks.size(); c += 2) {
      const auto output = SegmentMapping::outputTimeForSourceTime(mappings, clicks[c].timestamp, {});
      ASSERT_TRUE(output);
      // Starts at or just below the wanted frame and moves up until the frame's time has reached
      // the output time. At 30 frames per second a press at 1.01 s begins with frame 30 at 1.0 s
      // and ends with 31. Comparing the times themselves avoids trusting a rounded product when
      // the press falls right on a frame.
      auto frame = static_cast<std::int64_t>(std::floor(*output * fps));
      while (MediaTime(frame, fps).seconds() < *output) ++frame;
      expected.push_back({frame, static_cast<int>(clicks[c].locationInCapture.x * 2), static_cast<int>(clicks[c].locationInCapture.y * 2),
                          std::nullopt, *output * fps});
    }
    auto reader = MovieReader::open(destination, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
    ASSERT_TRUE(reader);
    std::int64_t index = 0;
    while (true) {
      auto next = reader->nextVideoFrame();
      // The outer result is empty when reading failed, the inner one at the end of the movie. A
      // damaged file is therefore a failure and not a short movie.
      ASSERT_TRUE(next);
      if (!*next) break;
      const PixelBuffer& picture = (*next)->pixels;
      // Every picture is the recording's frame at the map's source time for it.
      const double source = SegmentMapping::sourceTimeForOutputTime(mappings, MediaTime(index, fps).seconds());
      // The recording runs at 60 frames per second, so source time × 60 is its frame number. One
      // frame of difference is allowed, because the source time usually falls between two frames.
      EXPECT_NEAR(shownFrameNumber(picture), source * 60, 1.0) << fps << " fps, frame " << index;
      for (auto& click : expected) {
        if (index < click.frame - 3 || index > click.frame + 3) continue;
        // The ground where the clicks land has a luma of 128, so a value above 145 needs something
        // lighter drawn over it. The look-out spans three frames to either side, so a ring that is
        // a little early or late is recorded with its frame, and one outside the span counts as
        // not seen.
        const bool ring = brightestAbove(picture, click.x, click.y, 14) > 145;
        if (ring && index == click.frame - 3) click.firstRing = -1;  // already showing before: a stale or early ring
        else if (ring && !click.firstRing) click.firstRing = index;
      }
      ++index;
    }
    int onTime = 0;
    for (const auto& click : expected) {
      EXPECT_EQ(click.firstRing, click.frame) << fps << " fps, click at (" << click.x << ", " << click.y << "), at output frame " << click.outputFrames;
      onTime += click.firstRing == click.frame;
    }
    // The count goes into the test report, where it tells a single stray click from a drift that
    // affects them all.
    RecordProperty("clicksOnTheirFrameAt" + std::to_string(fps) + "fps", std::to_string(onTime) + "/" + std::to_string(expected.size()));
    manager_.setState(ExportState::idle());
  }
}

// Audio that cannot be prepared as planned: real damaged files make the mixdown or the extraction
// fail, the export falls back as far as it can, and each fallback is reported.
TEST_F(ExportPipelineTest, AudioThatCannotBePreparedFallsBackAndEachFallbackIsReported) {
  struct Case {
    const char* name;
    bool damagedSidecar;
    bool damagedScreenAudio;
    bool camera;
    bool cuts;
    std::vector<std::pair<std::string, std::string>> fallbacks;  // event, method
    std::vector<std::string> streams;
  };
  const std::vector<std::string> withSound{"video:h264", "audio:aac"};
  // The expected fallback depends on the edit as well as on the damage. With the same unreadable
  // sidecar, an export with a camera extracts the recording's own sound first, one with cuts takes
  // it segment by segment, and one with neither reports no fallback beyond the failed mixdown.
  // Where the recording's own sound cannot be decoded, nothing is left and the file has no audio
  // stream.
  const std::vector<Case> cases{
      {"damaged sidecar, camera", true, false, true, false,
       {{"audio_export_mixdown_failed", "mixdown_failed"},
        {"audio_export_fallback_selected", "main_asset_extraction"},
        {"audio_export_fallback_completed", "main_asset_extraction_success"}},
       withSound},
      {"damaged sidecar, cuts", true, false, false, true,
       {{"audio_export_mixdown_failed", "mixdown_failed"}, {"audio_export_fallback_selected", "main_asset_segment_audio"}},
       withSound},
      // The recording's own tracks carry the sound; the damaged sidecar is left out, not fatal.
      {"damaged sidecar, one pass", true, false, false, false, {{"audio_export_mixdown_failed", "mixdown_failed"}}, withSound},
      {"undecodable screen audio, camera", false, true, true, false,
       {{"audio_export_mixdown_failed", "mixdown_failed"},
        {"audio_export_fallback_selected", "main_asset_extraction"},
        {"audio_export_fallback_failed", "main_asset_extraction_failed"}},
       {"video:h264"}},
  };
  acceptVideoOnly_ = true;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    events_.clear();
    videoOnlyQuestions_.clear();
    const fs::path folder = dir_ / c.name;
    fs::create_directories(folder);
    // Starts each case from empty sources. Otherwise the camera or the damaged sidecar of the case
    // before would still be set and would change which fallback is chosen.
    sources_ = {};
    sources_.screenOutputURL = test::makeToneRecording(folder / "screen.mov", {.seconds = 3, .system = kSystemTone});
    if (c.damagedScreenAudio) {
      // The helper's ASSERTs return from the helper alone. This wrapper stops the test as well, so
      // an undamaged file does not go on to the export.
      ASSERT_NO_FATAL_FAILURE(damageAudioSampleDescription(*sources_.screenOutputURL));
    }
    if (c.damagedSidecar) sources_.microphoneOutputURL = makeTruncatedMicrophoneFile(folder / "microphone.m4a");
    if (c.camera) {
      sources_.cameraOutputURL = folder / "camera.mov";
      ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i color=blue:s=64x48:r=30:d=3 -c:v libx264 -preset ultrafast "
                                 "-pix_fmt yuv420p '" + sources_.cameraOutputURL->string() + "' 2>&1"),
                "");
    }
    auto settings = settingsForTest();
    settings.editorCameraSettings.isEnabled = c.camera;
    auto segments = wholeRecording(3);
    if (c.cuts) {
      ASSERT_TRUE(segments->splitAtSourceTime(1.0));
      ASSERT_TRUE(segments->splitAtSourceTime(1.5));
      ASSERT_TRUE(segments->deleteSegment(segments->segments()[1].id));
    }
    const fs::path destination = folder / "out.mp4";
    const auto state = runExport(settings, destination, *segments);
    ASSERT_EQ(state.kind, ExportState::Case::completed) << state.description();
    manager_.setState(ExportState::idle());

    std::vector<std::pair<std::string, std::string>> reported;
    // The two skipped events describe where the audio comes from and are reported without anything
    // having failed. All other audio events are kept in their order, so an unexpected extra
    // fallback, or one reported in the wrong order, fails the comparison.
    for (const auto& [event, properties] : events_) {
      if (!event.starts_with("audio_export_") || event == "audio_export_source_probe" || event == "audio_export_mixdown_source_resolved")
        continue;
      reported.emplace_back(event, *properties.at("method").string());
      EXPECT_EQ(properties.at("export_attempt_id"), TelemetryValue(lastAttempt_)) << event;
      EXPECT_EQ(properties.at("has_timing_edits"), TelemetryValue(c.cuts)) << event;
      if (event == "audio_export_mixdown_failed" || (event == "audio_export_fallback_failed" && c.damagedScreenAudio)) {
        EXPECT_TRUE(properties.contains("error_domain")) << event;
      }
    }
    EXPECT_EQ(reported, c.fallbacks);
    EXPECT_EQ(streamTypes(probe(destination)), c.streams);
    if (c.streams.size() == 2) {
      // The sound that reached the file is the recording's tone.
      const auto samples = test::decodeMonoAudio(destination);
      // The stream list alone would accept a silent track, so the decoded sound must also move by
      // more than 0.02 between samples.
      EXPECT_GT(test::largestSampleStep(samples, 48000, 0.3, 0.7), 0.02);
    }
    // Only the export whose audio is lost asks, once, and its answer is recorded.
    const auto prompts = eventsNamed("export_audio_fallback_prompt");
    if (c.damagedScreenAudio) {
      EXPECT_EQ(videoOnlyQuestions_, (std::vector<std::string>{"audio_unavailable"}));
      ASSERT_EQ(prompts.size(), 1u);
      EXPECT_EQ(prompts[0].at("reason"), TelemetryValue("audio_unavailable"));
      EXPECT_EQ(prompts[0].at("choice"), TelemetryValue("export_video_only"));
    } else {
      EXPECT_TRUE(videoOnlyQuestions_.empty());
      EXPECT_TRUE(prompts.empty());
    }
    EXPECT_TRUE(alerts_.empty());
    EXPECT_TRUE(audioLeftovers().empty());
  }
}

// A recording whose own health record says the microphone was recorded, while its movie carries
// only the system audio: the user is asked about the missing microphone, and the answer is
// recorded with what was and was not prepared.
TEST_F(ExportPipelineTest, AMissingMicrophoneAsksForPartialAudioAndRecordsTheAnswer) {
  const std::string session = Uuid::random().toString();
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 2, .system = kSystemTone});
  PackageManifest manifest;
  manifest.projectId = Uuid::random().toString();
  manifest.recordingSessionID = session;
  // The record asks for both sources and carries the same session id as the manifest, while the
  // movie was made with a system tone alone. The microphone is thus the one role that was
  // requested and cannot be prepared.
  manifest.recordingAudioHealth = Json{{"schemaVersion", 2},
                                       {"recordingSessionID", session},
                                       {"microphone", {{"requested", true}}},
                                       {"systemAudio", {{"requested", true}}}};
  sources_.manifest = manifest;
  struct Case {
    bool accept;
    const char* choice;
    ExportState::Case end;
  };
  for (const Case& c : {Case{true, "export_without_microphone", ExportState::Case::completed}, Case{false, "cancel", ExportState::Case::idle}}) {
    SCOPED_TRACE(c.choice);
    events_.clear();
    partialAudioQuestions_.clear();
    acceptPartialAudio_ = c.accept;
    auto segments = wholeRecording(2);
    const fs::path destination = dir_ / (std::string(c.choice) + ".mp4");
    EXPECT_EQ(runExport(settingsForTest(), destination, *segments).kind, c.end);
    manager_.setState(ExportState::idle());
    // The whole list is compared, so the question must be asked once per export and must name the
    // microphone without the system audio, which was prepared.
    EXPECT_EQ(partialAudioQuestions_, (std::vector<AudioRoleSet>{{AudioTrackRole::microphone}}));
    const auto prompts = eventsNamed("export_audio_fallback_prompt");
    ASSERT_EQ(prompts.size(), 1u);
    const auto& prompt = prompts[0];
    EXPECT_EQ(prompt.at("reason"), TelemetryValue("requested_audio_role_missing"));
    EXPECT_EQ(prompt.at("degradation_kind"), TelemetryValue("partial_role"));
    EXPECT_EQ(prompt.at("choice"), TelemetryValue(c.choice));
    EXPECT_EQ(prompt.at("missing_roles"), TelemetryValue(TelemetryArray{"microphone"}));
    EXPECT_EQ(prompt.at("prepared_roles"), TelemetryValue(TelemetryArray{"system"}));
    EXPECT_EQ(prompt.at("can_name_missing_roles"), TelemetryValue(true));
    EXPECT_EQ(prompt.at("export_attempt_id"), TelemetryValue(lastAttempt_));
    EXPECT_EQ(prompt.at("recording_session_id"), TelemetryValue(session));
    if (c.accept) {
      EXPECT_EQ(streamTypes(probe(destination)), (std::vector<std::string>{"video:h264", "audio:aac"}));
    } else {
      EXPECT_FALSE(fs::exists(destination));
      const auto cancelled = receipt(lastAttempt_);
      ASSERT_TRUE(cancelled);
      // Declining the question closes the receipt as failed, although the engine is idle again.
      // That differs from cancelExport, whose receipt says cancelled. The user made the choice, so
      // no alert follows.
      EXPECT_EQ(cancelled->phase, ExportAttemptDiagnostics::Phase::failed);
      EXPECT_TRUE(alerts_.empty());
    }
    EXPECT_TRUE(audioLeftovers().empty());
  }
}

// The selected layout is described on the export's start and completion events; without one,
// they say no layout was authored.
TEST_F(ExportPipelineTest, TheStartAndCompletionEventsCarryTheSelectedLayout) {
  sources_.screenOutputURL = test::makeToneRecording(dir_ / "screen.mov", {.seconds = 1, .system = kSystemTone});
  LayoutVariant variant;
  variant.id = LayoutVariantID::random();
  variant.name = "Wide";
  variant.ratio = LayoutRatioID::automatic;
  variant.basePresentation.mode = LayoutMode::screen;
  // Two sections that meet at 0.5 s and cover the one-second recording, with no overrides. These
  // are the numbers behind the layout properties checked below.
  SelectedVariantRenderInput input{"screen", 1, variant, {LayoutSection{Uuid::random(), 0.0, 0.5}, LayoutSection{Uuid::random(), 0.5, 1.0}},
                                   {}, {96, 64}, true};
  struct Case {
    const char* name;
    std::shared_ptr<const SelectedVariantRenderInput> layout;
  };
  for (const Case& c : {Case{"no layout", nullptr}, Case{"authored layout", std::make_shared<const SelectedVariantRenderInput>(input)}}) {
    SCOPED_TRACE(c.name);
    events_.clear();
    auto settings = settingsForTest();
    settings.selectedVariantInput = c.layout;
    settings.renderedSourceRanges = std::vector<SourceTimeRange>{{0.0, 1.0}};
    auto segments = wholeRecording(1);
    ASSERT_EQ(runExport(settings, dir_ / (std::string(c.name) + ".mp4"), *segments).kind, ExportState::Case::completed);
    manager_.setState(ExportState::idle());
    for (const char* event : {"export_started", "export_completed"}) {
      const auto found = eventsNamed(event);
      ASSERT_EQ(found.size(), 1u) << event;
      const auto& properties = found[0];
      EXPECT_EQ(properties.at("layout_authored"), TelemetryValue(c.layout != nullptr)) << event;
      if (!c.layout) {
        // Without a layout the further properties are absent and not filled with empty values, so
        // layout_authored has to be read first.
        EXPECT_FALSE(properties.contains("layout_schema")) << event;
        continue;
      }
      EXPECT_EQ(properties.at("layout_schema"), TelemetryValue(1)) << event;
      EXPECT_EQ(properties.at("layout_ratio"), TelemetryValue("automatic")) << event;
      EXPECT_EQ(properties.at("layout_default_mode"), TelemetryValue("screen")) << event;
      // The number of sections is reported as a range, so the two sections of this layout appear
      // as 2-4, and the overrides, of which there are none, as 0.
      EXPECT_EQ(properties.at("layout_sections"), TelemetryValue("2-4")) << event;
      EXPECT_EQ(properties.at("layout_overrides"), TelemetryValue("0")) << event;
      EXPECT_EQ(properties.at("layout_modes_used"), TelemetryValue("screen")) << event;
      EXPECT_EQ(properties.at("layout_smart_enabled"), TelemetryValue(false)) << event;
    }
  }
}

// The export's own rate is used whenever there is one, even if the source is slower: 60 against 30
// gives 2/60 s. The source's rate stands in for a missing one, and 30 for both missing, so the
// margin does not divide by zero. At 30 frames per second it is the 0.067 s by which the camera
// test expects its export to end early.
TEST(CameraBoundaryMargin, TwoFramesOfTheExportOrTheSourceRate) {
  EXPECT_EQ(cameraBoundaryMargin(30, 60), MediaTime(2, 30));
  EXPECT_EQ(cameraBoundaryMargin(60, 30), MediaTime(2, 60));
  EXPECT_EQ(cameraBoundaryMargin(0, 25), MediaTime(2, 25));  // no rate: the source's, never 2 s
  EXPECT_EQ(cameraBoundaryMargin(0, 0), MediaTime(2, 30));
}

}  // namespace
}  // namespace qf

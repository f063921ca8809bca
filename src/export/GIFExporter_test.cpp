/*
 * Checks the GIF exporter and the timeline validation against real movies instead of mocked
 * frames. Most tests make a movie with ffmpeg in their own temporary folder, convert it, then read
 * the result back through gifsicle, ffprobe or ffmpeg and match on the text those tools print, so
 * the tools must be installed. Some go through `exportGIFToDestination`, which adds the
 * destination check and the staging file; others call `exportGIF` directly to look at settings,
 * errors and cancelling. The last test feeds the validation fixed durations, and reads a movie
 * only to check the measurement.
 */
#include "export/GIFExporter.h"
#include "export/GIFTimelineValidation.h"

#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <fstream>
#include <numeric>
#include <regex>
#include <sstream>
#include <thread>

using namespace qf;
namespace fs = std::filesystem;

namespace {

// A real H.264 movie of the given size, rate and length, made by the ffmpeg tool.
fs::path makeMovie(const fs::path& folder, int width, int height, int rate, double seconds) {
  // The name carries every parameter, so movies of different shapes made in one folder do not
  // overwrite each other.
  const fs::path path = folder / ("source-" + std::to_string(width) + "x" + std::to_string(height) + "-" +
                                  std::to_string(rate) + "-" + std::to_string(seconds) + ".mp4");
  // With yuv420p, libx264 accepts only even widths and heights, so callers must pass even sizes.
  test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=" + std::to_string(width) + "x" + std::to_string(height) +
                   ":rate=" + std::to_string(rate) + " -t " + std::to_string(seconds) +
                   " -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + path.string() + "'");
  return path;
}

// Standard error is merged in, so a complaint from gifsicle about a malformed file shows up in the
// text that failing checks print.
std::string gifInfo(const fs::path& gif) { return test::runCommand("gifsicle --info '" + gif.string() + "' 2>&1"); }

// Reads the delays as whole numbers, avoiding floating-point rounding in the sums and comparisons
// made with them.
std::vector<int> delaysInCentiseconds(const std::string& info) {
  std::vector<int> delays;
  std::regex delay("delay ([0-9]+)\\.([0-9]+)s");
  // The fraction is padded with a zero and cut to two digits: "0.08" gives "080", then "08", so 8;
  // "1.5" gives 100 + 50 = 150. `std::stoi` reads base 10, so the leading zero does not make the
  // number octal.
  for (auto it = std::sregex_iterator(info.begin(), info.end(), delay); it != std::sregex_iterator(); ++it)
    delays.push_back(std::stoi((*it)[1]) * 100 + std::stoi(((*it)[2].str() + "0").substr(0, 2)));
  return delays;
}

// Binary mode keeps the bytes exact for comparison. A file that cannot be opened reads as an empty
// string, so comparing with known earlier content also fails when the file has gone.
std::string readBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream bytes;
  bytes << in.rdbuf();
  return bytes.str();
}

std::vector<std::string> folderEntries(const fs::path& folder) {
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
  // Directory iteration has no defined order, so the names are sorted before a test compares the
  // whole list. Hidden files are listed too, which is how a staging file left behind would be
  // noticed.
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace

TEST(GIFExporter, TwoSecondsAtTwelveFramesPerSecondFromA1080pRecording) {
  test::TempDir dir;
  const fs::path source = makeMovie(dir.path(), 1920, 1080, 30, 2.0);
  // The GIF gets a folder of its own, so that the listing at the end holds neither the source
  // movie nor anything else.
  fs::create_directories(dir / "out");
  const fs::path gif = dir / "out" / "clip.gif";
  GIFExporter exporter;
  std::vector<float> progress;
  // The vector needs no lock: handler calls never overlap, and it is read only after the blocking
  // export has returned.
  exporter.setProgressHandler([&](float value) { progress.push_back(value); });
  auto done = exportGIFToDestination(exporter, source, gif, {}, {.fps = 12, .width = 640, .loopCount = 0});
  ASSERT_TRUE(done) << done.error().description();

  const std::string info = gifInfo(gif);
  EXPECT_NE(info.find("24 images"), std::string::npos) << info;
  EXPECT_NE(info.find("logical screen 640x360"), std::string::npos) << info;
  EXPECT_NE(info.find("loop forever"), std::string::npos) << info;
  // The palettes belong to the frames as local tables, so no global one is expected.
  EXPECT_EQ(info.find("global color table"), std::string::npos) << info;
  const std::vector<int> delays = delaysInCentiseconds(info);
  // Asserted, not just expected, because the next check builds a range from the first six delays.
  ASSERT_EQ(delays.size(), 24u);
  // A frame lasts 100 ÷ 12 = 8.33 centiseconds, so the frame ends are rounded, not the delays:
  // 8.33, 16.67, 25, 33.33, 41.67 and 50 become 8, 17, 25, 33, 42 and 50, whose differences are 8,
  // 9, 8, 8, 9, 8. Rounding each delay alone would give 8 every time and end at 192, not 200.
  EXPECT_EQ(std::vector<int>(delays.begin(), delays.begin() + 6), (std::vector<int>{8, 9, 8, 8, 9, 8}));
  EXPECT_EQ(std::accumulate(delays.begin(), delays.end(), 0), 200);
  // A second decoder counts the frames by decoding them, so the result does not rest on gifsicle
  // alone.
  EXPECT_EQ(test::runCommand("ffprobe -v error -count_frames -show_entries stream=width,height,nb_read_frames -of csv=p=0 '" +
                             gif.string() + "'"),
            "640,360,24\n");
  EXPECT_EQ(folderEntries(dir / "out"), (std::vector<std::string>{"clip.gif"}));
  EXPECT_EQ(exporter.progress(), 1.0f);
  EXPECT_TRUE(std::is_sorted(progress.begin(), progress.end()));
}

TEST(GIFExporter, TheGifPresetsColoursDitheringAndLoopAreWritten) {
  test::TempDir dir;
  const fs::path source = makeMovie(dir.path(), 640, 360, 30, 1.0);
  ExportSettings preset;
  preset.mode = ExportSettings::Mode::gif;
  preset.gifFPS = 10;
  preset.gifColors = 16;
  preset.gifDithering = false;
  preset.gifLoop = false;
  const auto settings = GIFExporter::Settings::from(preset, 320);
  EXPECT_EQ(settings.maximumColors, 16);
  EXPECT_FALSE(settings.dithering);
  GIFExporter exporter;
  ASSERT_TRUE(exporter.exportGIF(source, {dir / "flat.gif"}, settings));
  const std::string info = gifInfo(dir / "flat.gif");
  EXPECT_NE(info.find("10 images"), std::string::npos) << info;
  // With `gifLoop` off the file must carry a finite count, since a `loopCount` of 0 would repeat
  // forever.
  EXPECT_NE(info.find("loop count 1"), std::string::npos) << info;
  std::regex table("local color table \\[([0-9]+)\\]");
  int tables = 0;
  for (auto it = std::sregex_iterator(info.begin(), info.end(), table); it != std::sregex_iterator(); ++it, ++tables)
    EXPECT_LE(std::stoi((*it)[1]), 16);
  // Counting the tables proves that the loop above matched something; without it, a change in
  // gifsicle's wording would let the colour limit pass unchecked. One table is expected for each
  // of the 10 images, even where frames share a palette.
  EXPECT_EQ(tables, 10);
  // At 10 frames per second a frame is exactly 10 centiseconds, so no remainder has to be spread.
  for (int delay : delaysInCentiseconds(info)) EXPECT_EQ(delay, 10);

  // Dithering changes the pixels written for the same frames.
  preset.gifDithering = true;
  ASSERT_TRUE(exporter.exportGIF(source, {dir / "dithered.gif"}, GIFExporter::Settings::from(preset, 320)));
  EXPECT_NE(readBytes(dir / "flat.gif"), readBytes(dir / "dithered.gif"));
}

// Frames after the first store only what changed, over the frames before: the ffmpeg tool's GIF
// decoder draws them so, as a viewer does, and what it shows must stay close to the movie.
TEST(GIFExporter, WhatTheViewerSeesMatchesTheMovie) {
  test::TempDir dir;
  // Tagged BT.709 as the recorder writes it, so both sides turn it into RGB the same way.
  const fs::path source = dir / "tagged.mp4";
  test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=640x360:rate=10 -t 2 -pix_fmt yuv420p -colorspace bt709 "
                   "-color_primaries bt709 -color_trc bt709 -c:v libx264 -preset ultrafast '" + source.string() + "'");
  const fs::path gif = dir / "clip.gif";
  for (const bool dithering : {true, false}) {
    SCOPED_TRACE(dithering);
    GIFExporter exporter;
    ASSERT_TRUE(exporter.exportGIF(source, {gif}, {.fps = 10, .width = 320, .dithering = dithering}));
    // Renumbers the frames of both inputs by position, so the filter compares frame N with frame
    // N, whatever small differences there are between GIF delays and movie timestamps.
    const std::string byOrder = "settb=1/10,setpts=N,";
    // The psnr filter logs its summary at info level on standard error, hence `-v info` and
    // `2>&1`. The movie is scaled to 320x180 because both inputs of the filter must have the same
    // size.
    const std::string output = test::runCommand(
        "ffmpeg -v info -i '" + gif.string() + "' -i '" + source.string() + "' -lavfi \"[0:v]" + byOrder + "format=rgb24[g];[1:v]" +
        byOrder + "scale=320:180:flags=bicubic,format=rgb24[r];[g][r]psnr\" -f null - 2>&1");
    std::smatch match;
    ASSERT_TRUE(std::regex_search(output, match, std::regex("average:([0-9.]+) min:([0-9.]+)"))) << output;
    // The average covers the whole clip and the minimum is the worst single frame, so one badly
    // composed frame cannot hide behind good ones.
    EXPECT_GT(std::stod(match[1]), 32.0) << output;
    EXPECT_GT(std::stod(match[2]), 28.0) << output;  // no frame drifts away from its source
  }
}

TEST(GIFExporter, RefusalsCarryTheirMessages) {
  test::TempDir dir;
  GIFExporter exporter;
  // The movie lasts 0.05 s while a GIF frame at 10 per second lasts 0.1 s, so not even one whole
  // frame fits.
  const fs::path shortMovie = makeMovie(dir.path(), 320, 180, 20, 0.05);
  auto tooShort = exporter.exportGIF(shortMovie, {dir / "a.gif"}, {.fps = 10, .width = 320});
  ASSERT_FALSE(tooShort);
  EXPECT_EQ(tooShort.error().description(), "Frame extraction failed: Video too short for GIF export");

  // This movie is too short as well, yet the message must name the rate: the rate is judged before
  // the length.
  auto badRate = exporter.exportGIF(shortMovie, {dir / "b.gif"}, {.fps = 0, .width = 320});
  ASSERT_FALSE(badRate);
  EXPECT_EQ(badRate.error().description(), "Frame extraction failed: Unsupported GIF frame rate");

  // The temporary stream closes at the end of the statement, so the text is on disk before the
  // exporter opens the file.
  std::ofstream(dir / "not-a-movie.mp4") << "hello";
  auto unreadable = exporter.exportGIF(dir / "not-a-movie.mp4", {dir / "c.gif"}, {.fps = 10, .width = 320});
  ASSERT_FALSE(unreadable);
  EXPECT_EQ(unreadable.error().description(), "Failed to load video asset");

  // A readable file with sound only must be told apart from one that cannot be opened at all.
  const fs::path audioOnly = dir / "tone.m4a";
  test::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + audioOnly.string() + "'");
  auto noVideo = exporter.exportGIF(audioOnly, {dir / "d.gif"}, {.fps = 10, .width = 320});
  ASSERT_FALSE(noVideo);
  EXPECT_EQ(noVideo.error().description(), "Video has no video track");
}

TEST(GIFExporter, CancelOrFailureLeavesTheDestinationAsItWas) {
  test::TempDir dir;
  const fs::path source = makeMovie(dir.path(), 1280, 720, 30, 4.0);
  fs::create_directories(dir / "out");
  const fs::path destination = dir / "out" / "existing.gif";
  std::ofstream(destination, std::ios::binary) << "the user's earlier GIF";
  const std::string before = readBytes(destination);

  GIFExporter exporter;
  // `cancel` is called from inside the handler, on a worker thread. The exporter therefore must
  // not hold the mutex that guards its pending cancel while it reports progress, or this would
  // deadlock.
  exporter.setProgressHandler([&](float value) {
    if (value > 0.2f) exporter.cancel();
  });
  auto cancelled = exportGIFToDestination(exporter, source, destination, {}, {.fps = 12, .width = 640, .threadCount = 2});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().description(), "Export was cancelled");
  EXPECT_TRUE(exporter.isCancelled());
  EXPECT_EQ(readBytes(destination), before);
  EXPECT_EQ(folderEntries(dir / "out"), (std::vector<std::string>{"existing.gif"}));

  // 40 frames per second from a 30 fps movie: a frame lands too far from its time and the
  // collection fails after the staging file was begun.
  GIFExporter failing;
  // The second GIF frame is due at 1 ÷ 40 = 0.025 s, between the movie's frames at 0 and 0.033 s.
  auto failed = exportGIFToDestination(failing, source, destination, {}, {.fps = 40, .width = 320});
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().kind, GIFExporter::ExportError::Kind::frameExtractionFailed);
  EXPECT_NE(failed.error().description().find("drifted from"), std::string::npos) << failed.error().description();
  ASSERT_TRUE(failing.lastFrameFailureDiagnostics());
  EXPECT_EQ(failing.lastFrameFailureDiagnostics()->collectorFailure, GIFFrameCollectionFailure::Kind::actualTimeDrift);
  EXPECT_EQ(readBytes(destination), before);
  EXPECT_EQ(folderEntries(dir / "out"), (std::vector<std::string>{"existing.gif"}));

  // A destination inside the project is refused before anything is written.
  ExportDestinationProtection protection{.projectPackageURL = dir / "out", .protectedSourceURLs = {source}};
  auto refused = exportGIFToDestination(failing, source, dir / "out" / "new.gif", protection, {.fps = 10, .width = 320});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().description(), description(ExportDestinationProtectionError::destinationInsideProjectPackage));
  EXPECT_EQ(folderEntries(dir / "out"), (std::vector<std::string>{"existing.gif"}));
}

TEST(GIFExporter, ACancelThatComesBeforeTheConversionStopsIt) {
  test::TempDir dir;
  const fs::path source = makeMovie(dir.path(), 320, 180, 30, 1.0);
  const GIFExporter::Settings settings{.fps = 10, .width = 160};
  struct Case {
    const char* name;
    bool discardFirst;
    bool converts;
  } cases[] = {{"a cancel while idle stops the next start", false, false},
               {"a caller starting fresh work drops it", true, true}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    GIFExporter exporter;
    exporter.cancel();
    if (c.discardFirst) exporter.discardPendingCancel();
    // Each case has its own file name, so a GIF from one case cannot affect the existence check of
    // the other.
    const fs::path gif = dir / (std::string(c.discardFirst ? "discarded" : "kept") + ".gif");
    auto done = exporter.exportGIF(source, {gif}, settings);
    EXPECT_EQ(done.has_value(), c.converts);
    if (!c.converts) {
      EXPECT_EQ(done.error().kind, GIFExporter::ExportError::Kind::cancelled);
      EXPECT_TRUE(exporter.isCancelled());
      EXPECT_FALSE(fs::exists(gif));
    }
    // The cancel is spent: the next conversion runs.
    ASSERT_TRUE(exporter.exportGIF(source, {dir / "next.gif"}, settings));
    EXPECT_FALSE(exporter.isCancelled());
    EXPECT_NE(gifInfo(dir / "next.gif").find("10 images"), std::string::npos);
  }

  // A cancel that stopped a running conversion is not kept for the one after.
  GIFExporter exporter;
  // The upper bound keeps the handler from cancelling on the final report, so that the cancel
  // arrives while there is still work to stop.
  exporter.setProgressHandler([&](float value) {
    if (value > 0.2f && value < 1) exporter.cancel();
  });
  auto cancelled = exporter.exportGIF(source, {dir / "stopped.gif"}, {.fps = 10, .width = 160, .threadCount = 1});
  ASSERT_FALSE(cancelled);
  EXPECT_EQ(cancelled.error().kind, GIFExporter::ExportError::Kind::cancelled);
  // Without this the next conversion would cancel itself at the same point. The setter takes no
  // lock, so it is called only between conversions.
  exporter.setProgressHandler({});
  EXPECT_TRUE(exporter.exportGIF(source, {dir / "after.gif"}, settings));
}

TEST(GIFTimelineValidation, OutcomesAndTolerance) {
  using O = GIFTimelineValidationOutcome;
  // The base case is a 30 s source cut down to 10 s, far enough apart that a measured length can
  // be close to only one of them.
  GIFTimelineExpectation edited{.hasTimingEdits = true, .hasCuts = true, .hasSpeedChanges = false, .enabledSegmentCount = 2,
                                .totalSegmentCount = 3, .expectedOutputDuration = 10.0, .sourceDuration = 30.0};
  struct Case {
    GIFTimelineExpectation expectation;
    std::optional<double> measured;
    std::int64_t fps;
    O outcome;
  };
  auto with = [&](double expected, double source) {
    auto copy = edited;
    copy.expectedOutputDuration = expected;
    copy.sourceDuration = source;
    return copy;
  };
  // At 12 frames per second the tolerance is 0.25 s. So 10.2 matches the expected 10, 29.9 matches
  // the uncut 30, and 15 matches neither. With a source of 10.1, a measured 10.2 is within reach
  // of both and the expected length wins. A missing measurement or an expected length of 0 cannot
  // be judged, while a source length of 0 only rules out the full-source verdict.
  const std::vector<Case> cases{
      {GIFTimelineExpectation{}, std::nullopt, 12, O::notEdited},
      {edited, 10.2, 12, O::matchesExpected},
      {edited, 29.9, 12, O::fullSourceTimeline},
      {edited, 15.0, 12, O::durationMismatch},
      {with(10.0, 10.1), 10.2, 12, O::matchesExpected},
      {with(10.0, 10.1), 11.0, 12, O::durationMismatch},
      {edited, std::nullopt, 12, O::unverifiable},
      {with(0, 30), 10.0, 12, O::unverifiable},
      {with(10.0, 0), 30.0, 12, O::durationMismatch},
  };
  for (const Case& c : cases) {
    const auto result = validateGIFTimeline(c.expectation, c.measured, c.fps);
    EXPECT_EQ(result.outcome, c.outcome) << c.measured.value_or(-1);
    // Only the two outcomes that show a wrong length block the export; one that cannot be verified
    // does not.
    EXPECT_EQ(isBlockingGIFTimelineOutcome(result.outcome), c.outcome == O::fullSourceTimeline || c.outcome == O::durationMismatch);
  }
  // These results follow 3 ÷ fps, three frames' time: 3 ÷ 5 = 0.6 and 3 ÷ 12 = 0.25. A rate of 0
  // gives 3.0, as a rate of 1 would, instead of dividing by zero.
  EXPECT_EQ(validateGIFTimeline(edited, 10, 5).tolerance, 0.6);
  EXPECT_EQ(validateGIFTimeline(edited, 10, 0).tolerance, 3.0);
  EXPECT_EQ(validateGIFTimeline(edited, 10, 12).tolerance, 0.25);

  // The expected length is reported to three decimals, 12.3456 as 12.346. With a source length of
  // 0 there is nothing to divide by, so both ratios are reported as -1.
  auto properties = gifTimelineValidationProperties(with(12.3456, 0), O::durationMismatch, 20.0, 0.25);
  EXPECT_EQ(properties.at("expected_duration_seconds"), TelemetryValue(12.346));
  EXPECT_EQ(properties.at("retained_duration_ratio"), TelemetryValue(-1.0));
  EXPECT_EQ(properties.at("actual_to_source_ratio"), TelemetryValue(-1.0));
  EXPECT_EQ(properties.at("validation_action"), TelemetryValue("blocked_known_regression"));
  EXPECT_EQ(properties.at("is_anomaly"), TelemetryValue(true));

  // The measurement reads the rendered movie itself.
  test::TempDir dir;
  const auto measured = loadGIFIntermediateDuration(makeMovie(dir.path(), 320, 180, 30, 2.0));
  ASSERT_TRUE(measured);
  // The measured length may differ from the requested one by up to a single frame at 30 per
  // second.
  EXPECT_NEAR(*measured, 2.0, 1.0 / 30);
  EXPECT_FALSE(loadGIFIntermediateDuration(dir / "missing.mp4"));
}

// The screen movie's facts from real files made here with FFmpeg.
#include "export/ExportSourceVideoInfo.h"

#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

// Treats any output as failure: errors are merged into the captured text, and the log level keeps
// a successful run silent. The assertion returns only from this helper, so the calling test goes
// on and fails again at its own checks.
void ffmpeg(const std::string& arguments) {
  ASSERT_EQ(test::runCommand("ffmpeg -v error -y " + arguments + " 2>&1"), "") << arguments;
}

// Three movies separate the facts: a plain one, the same one with a rotation, and one with two
// video tracks of different sizes.
TEST(ExportSourceVideoInfo, SizeOrientationDurationAndRateOfTheFirstVideoTrack) {
  test::TempDir dir;
  const auto plain = dir / "plain.mov";
  ffmpeg("-f lavfi -i testsrc=s=1920x1080:r=30:d=1 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + plain.string() + "'");
  const auto rotated = dir / "rotated.mov";
  // Copying the stream leaves the encoded frames at 1920x1080, so only the track's transform can
  // account for a different oriented size.
  ffmpeg("-i '" + plain.string() + "' -c copy -metadata:s:v:0 rotate=90 '" + rotated.string() + "'");
  const auto twoVideos = dir / "two.mov";
  // Both inputs are mapped explicitly because FFmpeg would otherwise pick a single video stream.
  // The larger one comes second, so choosing by size instead of order would be noticed.
  ffmpeg("-f lavfi -i testsrc=s=320x240:r=25:d=1 -f lavfi -i testsrc=s=640x480:r=25:d=1 -map 0 -map 1 -c:v libx264 -preset ultrafast "
         "-pix_fmt yuv420p '" + twoVideos.string() + "'");

  auto info = loadExportSourceVideoInfo(plain);
  ASSERT_TRUE(info) << info.error().localizedDescription;
  EXPECT_EQ(info->naturalSize, (Size{1920, 1080}));
  EXPECT_EQ(info->orientedSize, (Size{1920, 1080}));
  EXPECT_EQ(info->preferredTransform, AffineTransform{});
  EXPECT_NEAR(info->duration.seconds(), 1.0, 0.05);
  // Duration and rate come from container timestamps, hence the tolerances instead of exact
  // values.
  EXPECT_NEAR(info->nominalFrameRate, 30, 0.5);

  info = loadExportSourceVideoInfo(rotated);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->naturalSize, (Size{1920, 1080}));
  EXPECT_EQ(info->orientedSize, (Size{1080, 1920}));
  EXPECT_EQ(info->preferredTransform.a, 0);
  // The sign depends on the direction of the turn. The oriented size uses magnitudes, so either
  // sign is accepted.
  EXPECT_EQ(std::abs(info->preferredTransform.b), 1);

  info = loadExportSourceVideoInfo(twoVideos);
  ASSERT_TRUE(info);
  EXPECT_EQ(info->naturalSize, (Size{320, 240}));
}

TEST(ExportSourceVideoInfo, AMovieWithoutVideoFailsWithItsOwnError) {
  test::TempDir dir;
  const auto audioOnly = dir / "audio.m4a";
  ffmpeg("-f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + audioOnly.string() + "'");
  const auto refused = loadExportSourceVideoInfo(audioOnly);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (ExportError{.domain = "ExportError", .code = 1}));

  // A missing file already fails while its tracks are loaded, so its error must stay distinct from
  // the one for a movie without video.
  const auto missing = loadExportSourceVideoInfo(dir / "missing.mov");
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().domain, "ExportError");
}

}  // namespace
}  // namespace qf

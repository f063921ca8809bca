#include "capture/CameraHeadGapCompensation.h"

#include "capture/testing/GeneratedMedia.h"
#include "platform/media/MovieReader.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <cmath>
#include <fstream>

using namespace qf;
using namespace qf::test;

namespace {

// A 160 × 120 camera movie at 30 fps: `darkSeconds` of black, then grey 0x90 to 3 s.
std::filesystem::path cameraMovie(const TempDir& dir, double darkSeconds) {
  const auto path = dir / ("camera-" + std::to_string(static_cast<int>(darkSeconds * 1000)) + ".mov");
  std::string filter = "color=c=0x909090:s=160x120:r=30:d=3";
  if (darkSeconds > 0)
    filter = "color=c=black:s=160x120:r=30:d=" + std::to_string(darkSeconds) + "[a];color=c=0x909090:s=160x120:r=30:d=" +
             std::to_string(3 - darkSeconds) + "[b];[a][b]concat=n=2:v=1:a=0";
  generateMedia("-filter_complex \"" + filter + "\" -c:v libx264 -pix_fmt yuv420p", path);
  return path;
}

}  // namespace

TEST(CameraHeadGap, MeanLumaReadsASparseGrid) {
  auto grey = PixelBuffer::create(64, 16, PixelFormat::bgra);
  std::uint8_t* data = grey.mutablePlaneData(0);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 64; ++x) {
      std::uint8_t* p = data + y * grey.bytesPerRow(0) + x * 4;
      p[0] = 10, p[1] = 20, p[2] = 30, p[3] = 255;  // B G R
    }
  EXPECT_NEAR(meanLuma(grey), 0.299 * 30 + 0.587 * 20 + 0.114 * 10, 1e-9);
  EXPECT_EQ(meanLuma(PixelBuffer()), 0);
}

TEST(CameraHeadGap, ADarkHeadIsBridgedByTheFirstGoodFrame) {
  TempDir dir;
  LogCapture log;
  const auto movie = cameraMovie(dir, 0.5);
  const MediaTime gap = cameraHeadGap(movie);
  EXPECT_NEAR(gap.seconds(), 0.5, 1.0 / 30 + 1e-6);
  const auto asset = makeGapCompensatedCameraAsset(movie);
  ASSERT_TRUE(asset.isCompensated());
  EXPECT_EQ(asset.headGap, gap);
  const auto& track = asset.composition->tracks.at(0);
  ASSERT_EQ(track.segments.size(), 2u);
  // The first good frame, held from 0 over the gap…
  EXPECT_EQ(track.segments[0].sourceRange, (MediaTimeRange{gap, MediaTime(1, 30)}));
  EXPECT_EQ(track.segments[0].targetRange, (MediaTimeRange{MediaTime::zero(), gap}));
  // …then the movie at its recorded times, so the timeline keeps its length.
  EXPECT_EQ(track.segments[1].sourceRange.start, gap);
  EXPECT_EQ(track.segments[1].targetRange.start, gap);
  EXPECT_NEAR(asset.composition->duration().seconds(), 3.0, 0.05);
  EXPECT_FALSE(log.linesWithTag("[CAMERA_GAP_FIX] Camera head gap detected").empty());

  // The frame the composition holds is a good one (at least 18 bright).
  auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  ASSERT_TRUE(reader);
  ASSERT_TRUE(reader->seek(track.segments[0].sourceRange.start));
  auto frame = reader->nextVideoFrame();
  ASSERT_TRUE(frame && *frame);
  EXPECT_GE(meanLuma((*frame)->pixels), 18.0);
}

// A player of the compensated asset hands out the first good frame from 0 across the gap, then
// the movie at its own times, after a seek into the gap as from the start; never a dark frame.
TEST(CameraHeadGap, APlayerOfTheCompensatedAssetShowsNoDarkFrame) {
  TempDir dir;
  const auto asset = makeGapCompensatedCameraAsset(cameraMovie(dir, 0.5));
  ASSERT_TRUE(asset.isCompensated());
  for (const double start : {-1.0, 0.2, 1.0}) {
    SCOPED_TRACE(start);
    auto source = cameraAssetSource(asset);
    ASSERT_TRUE(source);
    if (start >= 0) ASSERT_TRUE((*source)->seek(MediaTime::fromSeconds(start, 600)));
    std::vector<MovieReader::VideoFrame> frames;
    while (frames.size() < 5) {
      auto frame = (*source)->nextVideoFrame();
      ASSERT_TRUE(frame && *frame);
      frames.push_back(std::move(**frame));
    }
    for (const auto& frame : frames) EXPECT_GE(meanLuma(frame.pixels), CameraHeadGap::kGoodFrameLuma);
    if (start < 0.5) {
      // The held frame covers the gap, the movie follows from its end.
      EXPECT_EQ(frames[0].presentationTime, MediaTime::zero());
      EXPECT_EQ(frames[0].duration, asset.headGap);
      EXPECT_EQ(frames[1].presentationTime, asset.headGap);
    } else {
      EXPECT_NEAR(frames[0].presentationTime.seconds(), start, 1.0 / 30 + 1e-6);
    }
    for (std::size_t i = 2; i < frames.size(); ++i) EXPECT_GT(frames[i].presentationTime, frames[i - 1].presentationTime);
  }
  // The plain movie plays as it is, dark head included.
  auto plain = cameraAssetSource(CameraAsset{asset.moviePath});
  ASSERT_TRUE(plain);
  auto first = (*plain)->nextVideoFrame();
  ASSERT_TRUE(first && *first);
  EXPECT_LT(meanLuma((*first)->pixels), CameraHeadGap::kGoodFrameLuma);
  EXPECT_FALSE(cameraAssetSource(CameraAsset{dir / "missing.mov"}));
}

TEST(CameraHeadGap, ABrightOrUnreadableMovieIsLeftAsItIs) {
  TempDir dir;
  const auto bright = cameraMovie(dir, 0);
  EXPECT_EQ(cameraHeadGap(bright), MediaTime::zero());
  const auto plain = makeGapCompensatedCameraAsset(bright);
  EXPECT_FALSE(plain.isCompensated());
  EXPECT_EQ(plain.moviePath, bright);

  // Black throughout: no good frame within 2 s, so no gap beyond the (empty) head.
  const auto dark = dir / "dark.mov";
  ASSERT_TRUE(generateMedia("-f lavfi -i color=c=black:s=160x120:r=30:d=3 -c:v libx264 -pix_fmt yuv420p", dark));
  EXPECT_FALSE(makeGapCompensatedCameraAsset(dark).isCompensated());

  std::ofstream(dir / "broken.mov") << "not a movie";
  EXPECT_EQ(cameraHeadGap(dir / "broken.mov"), MediaTime::zero());
  EXPECT_FALSE(makeGapCompensatedCameraAsset(dir / "broken.mov").isCompensated());
}

// A camera mounted turned records its turn in the movie; the composition that bridges the dark
// head keeps it, so the held frame and the rest show upright alike. A movie that says nothing
// stays unturned.
TEST(CameraHeadGap, ATurnedCameraMovieKeepsItsTurnInTheComposition) {
  TempDir dir;
  const auto upright = cameraMovie(dir, 0.5);
  struct Case {
    const char* name;
    int rotate;
  } cases[] = {{"quarter", 90}, {"half", 180}, {"none", 0}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto movie = dir / (std::string("turned-") + c.name + ".mov");
    ASSERT_TRUE(generateMedia("-i '" + upright.string() + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate),
                              movie));
    auto reader = MovieReader::open(movie, {.readsVideo = true});
    ASSERT_TRUE(reader && reader->videoTrack());
    const TrackTransform turn = reader->videoTrack()->preferredTransform;
    if (c.rotate == 0) {
      EXPECT_TRUE(turn.isIdentity());
    } else {
      // A pure turn: cos and sin of the angle in the matrix, no scale.
      const double radians = c.rotate * M_PI / 180;
      EXPECT_NEAR(std::abs(turn.a), std::abs(std::cos(radians)), 1e-4);
      EXPECT_NEAR(std::abs(turn.b), std::abs(std::sin(radians)), 1e-4);
      EXPECT_NEAR(turn.a * turn.d - turn.b * turn.c, 1.0, 1e-4);
      EXPECT_FALSE(turn.isIdentity());
    }
    const auto asset = makeGapCompensatedCameraAsset(movie);
    ASSERT_TRUE(asset.isCompensated());
    EXPECT_EQ(asset.composition->tracks.at(0).preferredTransform, turn);
  }
}

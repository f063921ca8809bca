#include "recording/VideoFrameGrid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

using namespace qf;

namespace {

MediaTime ms(double milliseconds) { return MediaTime::fromSeconds(milliseconds / 1000.0); }

// Milliseconds from the first frame, as a frame of the grid: -1 when not on the grid.
double gridMilliseconds(MediaTime time, MediaTime origin, int frameRate) {
  const double offset = (time - origin).seconds();
  const double steps = offset * frameRate;
  if (std::abs(steps - std::round(steps)) > 1e-6) return -1;
  return offset * 1000.0;
}

}  // namespace

TEST(VideoFrameGrid, TheFirstFrameOpensTheGridAtItsOwnTime) {
  VideoFrameGrid grid(60);
  EXPECT_FALSE(grid.isOpen());
  EXPECT_FALSE(grid.next().isValid());
  const MediaTime first = ms(12'345.678);
  EXPECT_EQ(grid.place(first), first);
  grid.written(first);
  EXPECT_TRUE(grid.isOpen());
  EXPECT_EQ(grid.last(), first);
  EXPECT_EQ(grid.next(), first + MediaTime(1, 60));
}

// Captured times arrive with jitter, early, late, twice and out of order; each written time is a
// whole number of frames after the first and later than the one before.
TEST(VideoFrameGrid, EveryFrameTakesItsOwnSlotAfterTheLast) {
  struct Case {
    const char* what;
    double capturedMs;  // from the first frame
    double writtenMs;   // from the first frame, on the 30 fps grid (33.33 ms)
  };
  const std::vector<Case> cases = {
      {"on time", 33.4, 1000.0 / 30},
      {"a few ms late", 70.0, 2000.0 / 30},
      {"a few ms early", 97.0, 3000.0 / 30},
      {"the same time as the last", 97.0, 4000.0 / 30},
      {"2 ms after the last", 99.0, 5000.0 / 30},
      {"before the last", 90.0, 6000.0 / 30},
      {"after a missed slot", 266.0, 8000.0 / 30},
      {"nearer the next slot", 285.0, 9000.0 / 30},
  };
  const int frameRate = 30;
  VideoFrameGrid grid(frameRate);
  const MediaTime origin = ms(5'000);
  grid.written(grid.place(origin));
  MediaTime previous = origin;
  for (const Case& c : cases) {
    const MediaTime placed = grid.place(origin + ms(c.capturedMs));
    EXPECT_NEAR(gridMilliseconds(placed, origin, frameRate), c.writtenMs, 1e-3) << c.what;
    EXPECT_GT(placed, previous) << c.what;
    grid.written(placed);
    EXPECT_EQ(grid.last(), placed) << c.what;
    previous = placed;
  }
  // An idle repeat goes to the slot after the last frame.
  EXPECT_NEAR(gridMilliseconds(grid.next(), origin, frameRate), 10'000.0 / 30, 1e-3);
}

TEST(VideoFrameGrid, TimesThatAreNoNumbersArePlacedNowhere) {
  VideoFrameGrid grid(60);
  EXPECT_FALSE(grid.place(MediaTime::invalid()).isValid());
  grid.written(ms(1'000));
  EXPECT_FALSE(grid.place(MediaTime::positiveInfinity()).isValid());
  EXPECT_FALSE(grid.place(MediaTime::indefinite()).isValid());
  grid.written(MediaTime::invalid());
  EXPECT_EQ(grid.last(), ms(1'000));
}

TEST(VideoFrameGrid, ARateThatIsNotPositiveIsSixtyFramesASecond) {
  EXPECT_EQ(VideoFrameGrid(0).frameRate(), 60);
  EXPECT_EQ(VideoFrameGrid(-5).frameRate(), 60);
  EXPECT_EQ(VideoFrameGrid(30).frameDuration(), MediaTime(1, 30));
}

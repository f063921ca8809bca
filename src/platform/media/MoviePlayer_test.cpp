/*
 * Runs MoviePlayer against a generated two-second movie whose pictures carry their own index, so a
 * check can tell which frame came back. Frames arrive from a decode thread, so the tests poll or
 * wait on futures with 20-second limits instead of expecting a frame at once. The clock test
 * passes made-up host times, which keeps its arithmetic independent of how fast the machine runs.
 */
#include "platform/media/MoviePlayer.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <thread>

#include "support/TempDir.h"
#include "support/TestMovies.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// Decoding runs on its own thread: wait (bounded, generously) for the frame at `time`.
std::optional<MoviePlayer::Frame> frameAt(MoviePlayer& player, MediaTime time) {
  // Polling also moves the player on: copyPixelBuffer releases the frames that ended before
  // `time`, which makes room for decoding to reach a frame beyond the queue's capacity.
  for (auto deadline = std::chrono::steady_clock::now() + 20s; std::chrono::steady_clock::now() < deadline;) {
    if (auto frame = player.copyPixelBuffer(time)) return frame;
    std::this_thread::sleep_for(2ms);
  }
  return std::nullopt;
}

class MoviePlayerTest : public ::testing::Test {
protected:
  std::unique_ptr<MoviePlayer> makePlayer(MoviePlayer::Options options = {}) {
    auto reader = MovieReader::open(movie);
    EXPECT_TRUE(reader);
    return std::make_unique<MoviePlayer>(MoviePlayer::movieSource(std::move(*reader)), options);
  }
  test::TempDir folder;
  // Members are built in order of declaration, so `folder` has to stay above `movie`, which is
  // written into it.
  std::filesystem::path movie = test::makeCountingMovie(folder.path());
};

TEST_F(MoviePlayerTest, TheFrameHandedOutIsTheOneOnScreenAtTheClocksTime) {
  auto player = makePlayer();
  EXPECT_EQ(player->duration(), MediaTime(2, 1));
  const double start = 1000.0;  // host seconds of our own: the clock is arithmetic on them
  player->setRate(1.0, start);
  struct Step {
    double hostOffset;
    double rate;  // set at this host time before reading
    int frame;
  };
  // At 30 frames a second 0.51 s is 15.3, still frame 15. The rate doubles at 1.0 s, so offset
  // 1.25 gives 1.0 + 0.25 × 2 = 1.5 s, frame 45. Offset 9.0 would give 17 s, but the clock stops
  // at 2 s, where the last frame, 59, stays on screen.
  for (Step step : {Step{0.5, 1.0, 15}, Step{0.51, 1.0, 15}, Step{1.0, 2.0, 30}, Step{1.25, 2.0, 45},
                    Step{9.0, 2.0, 59}}) {
    player->setRate(step.rate, start + step.hostOffset);
    const MediaTime time = player->itemTime(start + step.hostOffset);
    auto frame = frameAt(*player, time);
    ASSERT_TRUE(frame) << time.description();
    EXPECT_EQ(test::countingFrameIndexOf(frame->pixels), step.frame) << time.description();
    EXPECT_EQ(frame->displayTime, MediaTime(step.frame, 30));
  }
  EXPECT_EQ(player->itemTime(start + 100), MediaTime(2, 1));  // the clock stops at the end
  EXPECT_EQ(player->status(), MoviePlayer::Status::readyToPlay);
}

TEST_F(MoviePlayerTest, OnlyAFrameNotHandedOutYetIsNew) {
  auto player = makePlayer();
  ASSERT_TRUE(frameAt(*player, MediaTime(1, 30)));
  EXPECT_FALSE(player->hasNewPixelBuffer(MediaTime(1, 30)));
  EXPECT_FALSE(player->hasNewPixelBuffer(MediaTime(3, 60)));  // still within frame 1
  // A frame that is not decoded yet also reads as not new, so the question is repeated until frame
  // 2 arrives.
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       !player->hasNewPixelBuffer(MediaTime(2, 30)) && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(2ms);
  EXPECT_TRUE(player->hasNewPixelBuffer(MediaTime(2, 30)));
}

TEST_F(MoviePlayerTest, ASeekLandsExactlyAndALaterSeekReplacesAnEarlierOne) {
  auto player = makePlayer();
  std::promise<bool> first;
  std::promise<bool> second;
  player->seek(MediaTime(1, 2), [&](bool finished) { first.set_value(finished); });
  player->seek(MediaTime(6, 5), [&](bool finished) { second.set_value(finished); });
  auto firstDone = first.get_future();
  auto secondDone = second.get_future();
  ASSERT_EQ(secondDone.wait_for(20s), std::future_status::ready);
  EXPECT_TRUE(secondDone.get());
  ASSERT_EQ(firstDone.wait_for(20s), std::future_status::ready);
  EXPECT_FALSE(firstDone.get());
  EXPECT_EQ(player->rate(), 0.0);
  EXPECT_EQ(player->currentTime(), MediaTime(6, 5));  // paused: the clock stays at the target
  auto frame = player->copyPixelBuffer(player->currentTime());
  ASSERT_TRUE(frame);
  // 6/5 s × 30 frames a second is frame 36.
  EXPECT_EQ(test::countingFrameIndexOf(frame->pixels), 36);
}

TEST_F(MoviePlayerTest, DecodingStaysWithinTheQueueUntilFramesAreTaken) {
  auto player = makePlayer({.queueCapacity = 4});
  for (auto deadline = std::chrono::steady_clock::now() + 20s;
       player->queuedFrameCount() < 4 && std::chrono::steady_clock::now() < deadline;)
    std::this_thread::sleep_for(2ms);
  std::this_thread::sleep_for(50ms);  // room for a decoder that would overrun the bound
  EXPECT_EQ(player->queuedFrameCount(), 4);
  auto frame = frameAt(*player, MediaTime(10, 30));  // taking frame 10 releases the ones before it
  ASSERT_TRUE(frame);
  EXPECT_EQ(test::countingFrameIndexOf(frame->pixels), 10);
}

}  // namespace
}  // namespace qf

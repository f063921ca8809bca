#include "platform/audio/MoviePlayerAudioOutput.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/audio/SinkRecorder.h"
#include "platform/audio/TestTone.h"
#include "platform/system/Clock.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace qf {
namespace {

using namespace std::chrono_literals;

// A frequency no other test plays into the shared test sink.
constexpr double kTone = 660;

using test::recordSink;

TEST(MoviePlayerAudioOutputTest, TwiceTheSpeedKeepsThePitchAndTheHeardTimeRunsTwiceAsFast) {
  test::TempDir folder;
  const auto movie = folder.path() / "tone.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i \"sine=frequency=660:sample_rate=48000:duration=12\" -c:a aac -b:a 192k -ac 2 '" +
                   movie.string() + "' 2>&1");
  auto sound = MoviePlayerAudioOutput::open(movie, {});
  ASSERT_TRUE(sound) << sound.error();
  for (double rate : {1.0, 2.0}) {
    (*sound)->play(1.0, rate);
    std::this_thread::sleep_for(300ms);
    const auto heard = recordSink(0.6);
    const double atTone = test::toneAmplitude(heard, 48000, kTone);
    EXPECT_GT(atTone, 0.05) << "rate " << rate;
    // Played faster without a kept pitch the tone would sit at rate × 660 Hz.
    EXPECT_LT(test::toneAmplitude(heard, 48000, kTone * 2), atTone / 10) << "rate " << rate;
    std::optional<double> first;
    for (int i = 0; i < 200 && !first; ++i, std::this_thread::sleep_for(5ms)) first = (*sound)->heardItemSeconds();
    ASSERT_TRUE(first) << "rate " << rate;
    const double start = hostTimeSeconds();
    std::this_thread::sleep_for(1s);
    const auto second = (*sound)->heardItemSeconds();
    ASSERT_TRUE(second);
    EXPECT_NEAR((*second - *first) / (hostTimeSeconds() - start), rate, 0.15 * rate) << "rate " << rate;
  }
  (*sound)->stop();
  EXPECT_FALSE((*sound)->heardItemSeconds());
}

}  // namespace
}  // namespace qf

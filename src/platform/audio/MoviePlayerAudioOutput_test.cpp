/*
 * Plays generated tones through the real output and judges them by what the default sink's monitor
 * records, so the tests need ffmpeg and a running PulseAudio server. The first test checks that
 * double speed leaves the tone at its frequency, then times the heard position against the host
 * clock. The second tells two mixed tracks apart by giving each its own tone. The checks look at
 * the amplitude of single frequencies, not the overall level, because other sounds may share the
 * sink.
 */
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
  // Twelve seconds outlast the slower checks: from 1 s at double speed 11 s of the movie remain,
  // which is 5.5 s of sound, while the sleeps and the recording below take about 2 s.
  test::runCommand("ffmpeg -v error -y -f lavfi -i \"sine=frequency=660:sample_rate=48000:duration=12\" -c:a aac -b:a 192k -ac 2 '" +
                   movie.string() + "' 2>&1");
  auto sound = MoviePlayerAudioOutput::open(movie, {});
  ASSERT_TRUE(sound) << sound.error();
  for (double rate : {1.0, 2.0}) {
    (*sound)->play(1.0, rate);
    // Lets the decoded lead and the server's latency pass, so that the recording holds the new
    // rate's sound and not silence or the previous rate's.
    std::this_thread::sleep_for(300ms);
    const auto heard = recordSink(0.6);
    const double atTone = test::toneAmplitude(heard, 48000, kTone);
    EXPECT_GT(atTone, 0.05) << "rate " << rate;
    // Played faster without a kept pitch the tone would sit at rate × 660 Hz.
    EXPECT_LT(test::toneAmplitude(heard, 48000, kTone * 2), atTone / 10) << "rate " << rate;
    std::optional<double> first;
    // No time is reported until the first sample is heard, so this asks up to 200 times, 5 ms
    // apart.
    for (int i = 0; i < 200 && !first; ++i, std::this_thread::sleep_for(5ms)) first = (*sound)->heardItemSeconds();
    ASSERT_TRUE(first) << "rate " << rate;
    const double start = hostTimeSeconds();
    std::this_thread::sleep_for(1s);
    const auto second = (*sound)->heardItemSeconds();
    ASSERT_TRUE(second);
    // Divides by the time that really passed, since a sleep may run long. At rate 2, one second
    // should move the heard time by 2 s, and 1.7 to 2.3 passes.
    EXPECT_NEAR((*second - *first) / (hostTimeSeconds() - start), rate, 0.15 * rate) << "rate " << rate;
  }
  (*sound)->stop();
  EXPECT_FALSE((*sound)->heardItemSeconds());
}

// Two tracks mixed by the audio mix: each heard at its volume, a track past its end silent, and a
// changed mix heard without a new play.
TEST(MoviePlayerAudioOutputTest, TracksPlayAtTheirMixVolumesUntilTheirEnd) {
  // Neither tone is a multiple of the other, so an overtone of one is not taken for the other.
  constexpr double kFirst = 740, kSecond = 1180;
  test::TempDir folder;
  const auto movie = folder.path() / "two.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i \"sine=frequency=740:sample_rate=48000:duration=12\" -f lavfi -i "
                   "\"sine=frequency=1180:sample_rate=48000:duration=12\" -map 0:a -map 1:a -c:a aac -b:a 192k -ac 2 '" +
                   movie.string() + "' 2>&1");
  struct Case {
    const char* name;
    float first, second;
    std::optional<double> secondEnd;
    bool hearFirst, hearSecond;
  };
  // The last case starts playing at 1.0 s with an end at 0.5 s, so the second track must be silent
  // despite its full volume.
  const Case cases[] = {
      {"first only", 1, 0, std::nullopt, true, false},
      {"second only", 0, 1, std::nullopt, false, true},
      {"both", 1, 1, std::nullopt, true, true},
      {"second ended", 1, 1, 0.5, true, false},
  };
  for (const Case& c : cases) {
    // The IDs 7 and 9 differ from the track indexes 0 and 1, so a mix applied by position instead
    // of by ID would not match.
    auto sound = MoviePlayerAudioOutput::open({{.trackID = 7, .file = movie, .audioTrackIndex = 0},
                                               {.trackID = 9, .file = movie, .audioTrackIndex = 1, .endSeconds = c.secondEnd}},
                                              {});
    ASSERT_TRUE(sound) << sound.error();
    EXPECT_EQ((*sound)->trackIDs(), (std::vector<std::int32_t>{7, 9}));
    // Start silent, then change the mix while playing: what is heard afterwards is the new mix.
    (*sound)->setAudioMix(AudioMix{{{.trackID = 7, .volume = 0}, {.trackID = 9, .volume = 0}}});
    (*sound)->play(1.0, 1.0);
    std::this_thread::sleep_for(200ms);
    (*sound)->setAudioMix(AudioMix{{{.trackID = 7, .volume = c.first}, {.trackID = 9, .volume = c.second}}});
    // Uses the same limits as the assertions below. If no window matches before the timeout, the
    // last one is returned and those assertions name the tone that is wrong.
    auto matches = [&](const std::vector<float>& window) {
      const double first = test::toneAmplitude(window, 48000, kFirst), second = test::toneAmplitude(window, 48000, kSecond);
      return (c.hearFirst ? first > 0.05 : first < 0.01) && (c.hearSecond ? second > 0.05 : second < 0.01);
    };
    const auto heard = test::recordSinkUntil(matches);
    const double first = test::toneAmplitude(heard, 48000, kFirst);
    const double second = test::toneAmplitude(heard, 48000, kSecond);
    if (c.hearFirst) EXPECT_GT(first, 0.05) << c.name;
    else EXPECT_LT(first, 0.01) << c.name;
    if (c.hearSecond) EXPECT_GT(second, 0.05) << c.name;
    else EXPECT_LT(second, 0.01) << c.name;
    (*sound)->stop();
  }
}

}  // namespace
}  // namespace qf

/*
 * Checks the microphone profile functions against tables of inputs and exact results: first the
 * sample rate alone, then the whole profile, whose bit rate depends on the chosen channels and
 * rate.
 */
#include "recording/ScreenRecorderStartMicrophoneProfile.h"

#include <gtest/gtest.h>

#include <cmath>

namespace qf {
namespace {

TEST(MicrophoneWriterProfile, RatesBecomeTheNearestStandardRateWithinTheSpokenRange) {
  struct Case {
    std::optional<double> source;
    // 9512.5 lies 1512.5 from both 8000 and 11025 and takes the lower; 96000.8 is within 1 Hz of
    // the top rate, while 96001.5 is not and falls back.
    double expected;
  } cases[] = {
      {std::nullopt, 48000}, {0, 48000},       {-44100, 48000},   {NAN, 48000},      {47999.5, 48000},
      {7000, 48000},         {96001.5, 48000}, {20000, 22050},    {9512.5, 8000},    {44100, 44100},
      {96000.8, 96000},      {30000, 32000},   {100000, 48000},
  };
  for (const Case& c : cases)
    EXPECT_EQ(normalizedMicrophoneSampleRate(c.source), c.expected) << (c.source ? *c.source : -1);
}

TEST(MicrophoneWriterProfile, ChannelsFollowTheSourceAndTheBitRateWhatTheyCanCarry) {
  struct Case {
    std::optional<double> rate;
    std::optional<int> channels;
    bool monoKilled;
    // Fields are in declaration order: channels, bit rate, sample rate.
    MicrophoneWriterProfile expected;
  } cases[] = {
      {std::nullopt, std::nullopt, false, {1, 120000, 48000}},  // no device: the fallback cap of 48 kHz mono
      {48000, 2, false, {2, 240000, 48000}},
      {44100, 4, false, {1, 110250, 44100}},
      {44100, 4, true, {2, 220500, 44100}},
      {8000, 1, false, {1, 20000, 8000}},  // the cap never goes below 20000
      {16000, 1, false, {1, 40000, 16000}},
      {48000, 1, false, {1, 120000, 48000}},
  };
  // Missing inputs print as -1.
  for (const Case& c : cases)
    EXPECT_EQ(resolveMicrophoneWriterProfile(c.rate, c.channels, c.monoKilled), c.expected)
        << c.rate.value_or(-1) << " Hz, " << c.channels.value_or(-1) << " channels";
}

}  // namespace
}  // namespace qf

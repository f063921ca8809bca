/*
 * Turns an optional source format into the three encoder values, in an order that matters:
 * channels, then sample rate, then the bit rate, which is worked out from the two before it.
 */
#include "recording/ScreenRecorderStartMicrophoneProfile.h"

#include <array>
#include <cmath>

namespace qf {

namespace {

constexpr std::array<double, 11> kStandardRates{8000, 11025, 12000, 16000, 22050, 24000, 32000, 44100, 48000, 88200, 96000};

}  // namespace

double normalizedMicrophoneSampleRate(std::optional<double> rate) {
  if (!rate || !std::isfinite(*rate) || *rate <= 0) return 48000;
  // Coming before the range check, this lets 7999.5 become 8000 instead of falling back to 48000.
  for (double standard : kStandardRates)
    if (std::abs(*rate - standard) <= 1.0) return standard;
  if (*rate < kStandardRates.front() || *rate > kStandardRates.back()) return 48000;
  double nearest = kStandardRates.front();
  for (double standard : kStandardRates)
    if (std::abs(*rate - standard) < std::abs(*rate - nearest)) nearest = standard;
  return nearest;
}

std::int64_t resolveMicrophoneBitRate(std::int64_t target, int channels, double sampleRate) {
  const std::int64_t cap = static_cast<std::int64_t>(std::floor(sampleRate * 2.5)) * channels;
  // The 20000 floor lifts the cap, not the target: 8000 Hz mono caps at exactly 20000, and a
  // smaller target comes back unchanged.
  return std::min<std::int64_t>(target, cap >= 20000 ? cap : 20000);
}

MicrophoneWriterProfile resolveMicrophoneWriterProfile(std::optional<double> sourceSampleRate,
                                                       std::optional<int> sourceChannels,
                                                       bool multichannelMicrophoneMonoKilled) {
  MicrophoneWriterProfile profile;
  // Absent, one or non-positive channel counts keep the default of one.
  if (sourceChannels == 2) profile.channels = 2;
  else if (sourceChannels && *sourceChannels >= 3) profile.channels = multichannelMicrophoneMonoKilled ? 2 : 1;
  profile.sampleRate = normalizedMicrophoneSampleRate(sourceSampleRate);
  profile.bitRate = resolveMicrophoneBitRate(profile.channels == 2 ? 256000 : 128000, profile.channels, profile.sampleRate);
  return profile;
}

}  // namespace qf

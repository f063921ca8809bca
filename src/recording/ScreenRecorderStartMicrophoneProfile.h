#pragma once
// How the movie's microphone track is encoded, from the microphone's own format: its channel
// layout (stereo kept, more channels folded to mono unless the kill switch keeps two), a standard
// sample rate near the source's, and an AAC bit rate the rate and channels can carry.
#include <cstdint>
#include <optional>

namespace qf {

struct MicrophoneWriterProfile {
  int channels = 1;
  std::int64_t bitRate = 128000;
  double sampleRate = 48000;
  bool operator==(const MicrophoneWriterProfile&) const = default;
};

// A standard rate: within 1 Hz of one, that one; from 8000 to 96000 Hz the nearest (the lower on
// a tie); anything else, 48000.
double normalizedMicrophoneSampleRate(std::optional<double> rate);
// The target kept within what `sampleRate` and `channels` can carry. The encoder offers no range
// to ask, so the cap is 2.5 bits per sample and channel, never below 20000.
std::int64_t resolveMicrophoneBitRate(std::int64_t target, int channels, double sampleRate);
MicrophoneWriterProfile resolveMicrophoneWriterProfile(std::optional<double> sourceSampleRate,
                                                       std::optional<int> sourceChannels,
                                                       bool multichannelMicrophoneMonoKilled);

}  // namespace qf

#pragma once
// Plays interleaved float audio faster or slower without changing its pitch (FFmpeg's atempo
// filter): 2.0 halves the length and keeps a 440 Hz tone at 440 Hz. One thread at a time.
//
//   auto tempo = AudioTempoFilter::create(48000, 2, 2.0);
//   tempo->push(samples, frameCount);            // interleaved float
//   std::vector<float> out; tempo->pull(out);    // appends what is ready
#include <expected>
#include <memory>
#include <vector>

#include "platform/media/MediaError.h"

namespace qf {

class AudioTempoFilter {
public:
  // `tempo` between 0.25 and 8 (chained filters beyond atempo's own 0.5…2 per stage).
  static std::expected<std::unique_ptr<AudioTempoFilter>, MediaError> create(int sampleRate, int channelCount, double tempo);
  ~AudioTempoFilter();
  AudioTempoFilter(const AudioTempoFilter&) = delete;
  AudioTempoFilter& operator=(const AudioTempoFilter&) = delete;

  double tempo() const { return tempo_; }
  std::expected<void, MediaError> push(const float* interleaved, int frameCount);
  // Appends the frames ready so far to `out` (interleaved).
  std::expected<void, MediaError> pull(std::vector<float>& out);

private:
  struct Graph;
  AudioTempoFilter(std::unique_ptr<Graph> graph, int channelCount, double tempo);
  std::unique_ptr<Graph> graph_;
  int channelCount_ = 0;
  double tempo_ = 1;
};

}  // namespace qf

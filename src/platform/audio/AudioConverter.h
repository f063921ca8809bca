#pragma once
// Converts audio buffers from one PCM format to another (rate, channel count, sample format,
// layout) with libswresample, keeping them on their timeline: each output buffer starts at the
// time of the input sample it begins with, so a source that changed format mid-recording can be
// brought back to the format its track was opened with. One converter serves one continuous
// stream; a gap in the input times resets it, so no samples are smeared across the gap.
//
//   AudioConverter converter(deviceFormat, {.sampleRate = 48000, .channelCount = 2});
//   for (auto& buffer : captured) if (auto out = converter.convert(buffer); out.isValid()) write(out);
//   write(converter.flush());
#include "platform/media/AudioBuffer.h"

#include <memory>

namespace qf {

class AudioConverter {
public:
  // Fails (isValid false) when either format is not valid.
  AudioConverter(const AudioFormat& input, const AudioFormat& output);
  ~AudioConverter();
  AudioConverter(const AudioConverter&) = delete;
  AudioConverter& operator=(const AudioConverter&) = delete;

  bool isValid() const;
  const AudioFormat& inputFormat() const;
  const AudioFormat& outputFormat() const;

  // The converted samples available so far (may be invalid when the resampler holds them all
  // back); a buffer in another format than `inputFormat` is refused with an invalid result.
  AudioBuffer convert(const AudioBuffer& buffer);
  // What the resampler still holds, at the end of a stream.
  AudioBuffer flush();

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace qf

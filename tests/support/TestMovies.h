#pragma once
// Movies the media tests make with the ffmpeg tool, whose pictures tell their own frame index.
#include <cmath>
#include <cstdint>
#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/media/MovieReader.h"

#include "platform/media/PixelBuffer.h"
#include "support/Command.h"

namespace qf::test {

// A 2 s, 30 fps H.264 movie (B-frames on) whose frame N is grey level 4·N, with a 1 kHz mono
// tone at 48 kHz (1/8 scale) in its audio track. Longer movies take a lower frame rate, since the
// grey counts at most 64 frames.
inline std::filesystem::path makeCountingMovie(const std::filesystem::path& folder, int seconds = 2, int fps = 30) {
  auto path = folder / "counting.mov";
  runCommand("ffmpeg -v error -y -f lavfi -i \"color=black:s=64x48:r=" + std::to_string(fps) + ":d=" + std::to_string(seconds) +
             ",format=gray,geq=lum='N*4'\" -f lavfi -i \"sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(seconds) +
             "\" -c:v libx264 -pix_fmt yuv420p -g 15 -bf 2 -crf 1 -c:a aac -ac 1 '" + path.string() + "' 2>&1");
  return path;
}

// The frame index a BGRA picture of the counting movie shows (read at its centre).
inline int countingFrameIndexOf(const PixelBuffer& bgra) {
  const std::uint8_t* pixel = bgra.planeData(0) + bgra.bytesPerRow(0) * (bgra.height() / 2) + 4 * (bgra.width() / 2);
  return static_cast<int>(std::lround(pixel[1] / 4.0));
}

// A recording as the recorder tags it: a grey video, a stereo system-audio track and a mono
// microphone track, each an ffmpeg `aevalsrc` expression of `t` (an empty one leaves the track
// out; "0" makes a silent one), at 48 kHz, AAC at 256 kb/s.
struct ToneRecording {
  double seconds = 2;
  std::string system;
  std::string microphone;
  std::string secondMicrophone;  // a further microphone-tagged track
  int width = 64;
  int height = 48;
  bool video = true;
  std::string videoOptions;  // more encoder options, e.g. colour tags
};
inline std::filesystem::path makeToneRecording(const std::filesystem::path& path, const ToneRecording& recording) {
  const std::string duration = std::to_string(recording.seconds);
  std::string command = "ffmpeg -v error -y";
  std::string maps;
  int input = 0;
  int audio = 0;
  std::string tags;
  if (recording.video) {
    command += " -f lavfi -i \"color=gray:s=" + std::to_string(recording.width) + "x" + std::to_string(recording.height) +
               ":r=30:d=" + duration + "\"";
    maps += " -map " + std::to_string(input++) + ":v";
  }
  auto addAudio = [&](const std::string& expression, const char* role, bool stereo) {
    if (expression.empty()) return;
    command += " -f lavfi -i \"aevalsrc=exprs=" + expression + (stereo ? "|" + expression : std::string()) + ":s=48000:d=" + duration + "\"";
    maps += " -map " + std::to_string(input++) + ":a";
    tags += " -metadata:s:a:" + std::to_string(audio++) + " handler_name=QuillframeRecorderAudioRole:" + role;
  };
  addAudio(recording.system, "system", true);
  addAudio(recording.microphone, "microphone", false);
  addAudio(recording.secondMicrophone, "microphone", false);
  command += maps + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p " + recording.videoOptions + " -c:a aac -b:a 256k" + tags + " '" + path.string() + "' 2>&1";
  runCommand(command);
  return path;
}

// The first audio track of a file decoded to mono float samples at `rate`.
inline std::vector<float> decodeMonoAudio(const std::filesystem::path& path, double rate = 48000) {
  std::vector<float> samples;
  auto reader = MovieReader::open(path, {.readsVideo = false, .readsAudio = true, .audioSampleRate = rate, .audioChannelCount = 1});
  if (!reader) return samples;
  while (true) {
    auto buffer = reader->nextAudioBuffer();
    if (!buffer || !*buffer) break;
    const auto* data = reinterpret_cast<const float*>((*buffer)->planeData(0));
    samples.insert(samples.end(), data, data + (*buffer)->frameCount());
  }
  return samples;
}

// The amplitude of a tone of `frequency` Hz in the samples around `centre` seconds (a Hann-windowed
// single-bin transform over `window` seconds): 0.5 for a tone of peak 0.5.
inline double toneAmplitude(const std::vector<float>& samples, double rate, double frequency, double centre, double window = 0.04) {
  const auto count = static_cast<long long>(window * rate);
  const auto first = static_cast<long long>(centre * rate) - count / 2;
  if (first < 0 || first + count > static_cast<long long>(samples.size())) return -1;
  double re = 0, im = 0, weights = 0;
  for (long long i = 0; i < count; ++i) {
    const double hann = 0.5 - 0.5 * std::cos(2 * M_PI * static_cast<double>(i) / static_cast<double>(count - 1));
    const double phase = 2 * M_PI * frequency * static_cast<double>(first + i) / rate;
    re += samples[static_cast<std::size_t>(first + i)] * hann * std::cos(phase);
    im += samples[static_cast<std::size_t>(first + i)] * hann * std::sin(phase);
    weights += hann;
  }
  return 2 * std::sqrt(re * re + im * im) / weights;
}

// The largest step between neighbouring samples in [from, to) seconds: a click shows as a step far
// above what the tone itself makes.
inline double largestSampleStep(const std::vector<float>& samples, double rate, double from, double to) {
  double largest = 0;
  for (auto i = std::max<std::size_t>(1, static_cast<std::size_t>(from * rate));
       i < samples.size() && static_cast<double>(i) < to * rate; ++i)
    largest = std::max(largest, static_cast<double>(std::abs(samples[i] - samples[i - 1])));
  return largest;
}

inline double decibels(double ratio) { return 20 * std::log10(ratio); }

}  // namespace qf::test

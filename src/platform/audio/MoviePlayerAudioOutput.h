#pragma once
// The sound of a movie the preview plays: decodes its audio track from an item time, plays it at
// the player's rate with the pitch kept (atempo), and sends it to a PulseAudio playback stream.
// It also tells which item time the listener hears now, which is what the player's clock follows
// while there is sound.
//
//   auto sound = MoviePlayerAudioOutput::open(movie, {});
//   player.setMasterClock([&] { return (*sound)->heardItemSeconds(); });
//   (*sound)->play(4.0, 2.0);     // from 4 s of the movie, twice as fast, same pitch
//   (*sound)->stop();
//
// Any thread but the PulseAudio thread. Decoding runs on a thread of its own a few tenths of a
// second ahead of what is heard.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioPlaybackStream.h"
#include "platform/media/AudioTempoFilter.h"
#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"

namespace qf {

class MoviePlayerAudioOutput {
public:
  struct Options {
    std::string sinkID;  // empty: the default output
    double sampleRate = 48000;
    int channelCount = 2;
  };

  // Fails when the movie has no audio track that decodes, or the sound server refuses the stream.
  static std::expected<std::unique_ptr<MoviePlayerAudioOutput>, std::string> open(const std::filesystem::path& movie, Options options);
  ~MoviePlayerAudioOutput();
  MoviePlayerAudioOutput(const MoviePlayerAudioOutput&) = delete;
  MoviePlayerAudioOutput& operator=(const MoviePlayerAudioOutput&) = delete;

  // Plays from `fromItemSeconds` at `rate` (0.25…8); replaces what was queued.
  void play(double fromItemSeconds, double rate);
  // Silence; the position stands.
  void stop();
  bool isPlaying() const;
  // The item time being heard now; none while stopped or before the first sample is heard. In a
  // gap (an underrun, the end of the track) the time where the sound stopped.
  std::optional<double> heardItemSeconds() const;

private:
  struct Span {
    std::int64_t firstFrame = 0;  // in frames rendered to the stream
    std::int64_t frameCount = 0;
    double itemStart = 0;
    double itemSecondsPerFrame = 0;
  };
  MoviePlayerAudioOutput(MovieReader reader, Options options);
  void render(std::span<float> samples);
  void decodeLoop();

  Options options_;
  MovieReader reader_;
  std::unique_ptr<AudioPlaybackStream> stream_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  bool playing_ = false;
  std::uint64_t generation_ = 0;
  std::uint64_t servedGeneration_ = 0;
  double fromItemSeconds_ = 0;
  double rate_ = 1;
  std::unique_ptr<AudioTempoFilter> tempo_;
  bool decodedToEnd_ = false;
  // Decoded, tempo-changed samples waiting for the stream, with the item time of their first frame.
  std::deque<float> queued_;
  double queuedItemStart_ = 0;
  std::int64_t producedFrames_ = 0;  // since the last play
  std::int64_t renderedFrames_ = 0;
  std::deque<Span> heardSpans_;
  std::thread thread_;
};

}  // namespace qf

#pragma once
// The sound of a movie the preview plays: decodes its audio tracks (of one file or of several
// laid side by side from time zero) from an item time, mixes them with an audio mix's volumes and
// ramps, plays the result at the player's rate with the pitch kept (atempo), and sends it to a
// PulseAudio playback stream. It also tells which item time the listener hears now, which is what
// the player's clock follows while there is sound.
//
//   auto sound = MoviePlayerAudioOutput::open(movie, {});
//   player.setMasterClock([&] { return (*sound)->heardItemSeconds(); });
//   (*sound)->play(4.0, 2.0);     // from 4 s of the movie, twice as fast, same pitch
//   (*sound)->setAudioMix(mix);   // heard within the decoded lead (a few tenths of a second)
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
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "platform/audio/AudioPlaybackStream.h"
#include "platform/media/AudioTempoFilter.h"
#include "platform/media/MediaComposition.h"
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

  // One audio track of what is played, starting at item time zero.
  struct Track {
    std::int32_t trackID = 1;  // the ID the audio mix names it by
    std::filesystem::path file;
    int audioTrackIndex = 0;  // counted among the file's audio tracks
    std::optional<double> endSeconds;  // silent from this item time on
    bool operator==(const Track&) const = default;
  };

  // Fails when the movie has no audio track that decodes, or the sound server refuses the stream.
  static std::expected<std::unique_ptr<MoviePlayerAudioOutput>, std::string> open(const std::filesystem::path& movie, Options options);
  // Several tracks mixed; fails when none of them decodes. A track that cannot be read is left out.
  static std::expected<std::unique_ptr<MoviePlayerAudioOutput>, std::string> open(const std::vector<Track>& tracks, Options options);
  ~MoviePlayerAudioOutput();
  MoviePlayerAudioOutput(const MoviePlayerAudioOutput&) = delete;
  MoviePlayerAudioOutput& operator=(const MoviePlayerAudioOutput&) = delete;

  // Plays from `fromItemSeconds` at `rate` (0.25…8); replaces what was queued.
  void play(double fromItemSeconds, double rate);
  // Silence; the position stands.
  void stop();
  // Volumes of the tracks by ID (a track without parameters plays at full volume); none: all at
  // full volume. Applies to sound decoded from now on.
  void setAudioMix(std::optional<AudioMix> mix);
  std::optional<AudioMix> audioMix() const;
  // The IDs of the tracks that opened, in the order given.
  std::vector<std::int32_t> trackIDs() const;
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
  struct Source {
    Track track;
    MovieReader reader;
    std::deque<float> pending;  // decoded, interleaved, not yet mixed
    std::int64_t framesLeft = -1;  // until its end; -1 without one
    bool ended = false;
  };
  explicit MoviePlayerAudioOutput(Options options);
  void render(std::span<float> samples);
  void decodeLoop();
  // Decodes until every source not ended holds `frames`, then mixes what they hold (up to
  // `frames`) from item time `itemSeconds`; empty once all ended.
  std::vector<float> mixNext(std::int64_t frames, double itemSeconds, const std::optional<AudioMix>& mix);

  Options options_;
  std::vector<Source> sources_;  // decode thread only, after open
  std::optional<AudioMix> mix_;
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
  std::int64_t mixedFrames_ = 0;     // since the last play, at the item's pace
  std::int64_t renderedFrames_ = 0;
  std::deque<Span> heardSpans_;
  std::thread thread_;
};

}  // namespace qf

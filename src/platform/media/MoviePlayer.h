#pragma once
// Plays the pictures of a movie (or of anything that hands out frames in time order) against a
// clock, for the editor's preview: a decode thread keeps a small queue of upcoming frames filled,
// the clock maps host time to item time at the current rate, and the preview asks, once per
// display refresh, for the frame that is on screen at a given item time.
//
//   MoviePlayer player(MoviePlayer::movieSource(std::move(*reader)));
//   player.setRate(1.0);                                           // play from the current time
//   MediaTime now = player.itemTime(hostTimeSeconds() + lookahead);
//   if (player.hasNewPixelBuffer(now)) draw(player.copyPixelBuffer(now)->pixels);
//
// The clock is pure arithmetic on host seconds (CLOCK_MONOTONIC), so callers and tests can pass
// their own host time. Seeks are exact: after `seek` completes, the frame at the target is the
// one handed out. Every public method may be called from any thread; callbacks run on the
// decode thread and must hand their work on.
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MovieReader.h"

namespace qf {

class MoviePlayer {
public:
  // Where the frames come from; used only on the decode thread.
  class VideoSource {
  public:
    virtual ~VideoSource() = default;
    virtual MediaTime duration() const = 0;
    virtual std::expected<void, MediaError> seek(MediaTime time) = 0;
    // The next frame in time order; nullopt at the end.
    virtual std::expected<std::optional<MovieReader::VideoFrame>, MediaError> nextVideoFrame() = 0;
  };
  static std::unique_ptr<VideoSource> movieSource(MovieReader reader);

  enum class Status { unknown, readyToPlay, failed };

  struct Frame {
    PixelBuffer pixels;
    MediaTime displayTime;  // the frame's own presentation time
  };

  struct Options {
    // Decoded frames kept ahead of the clock: enough to ride out a slow frame, small enough that
    // a 4K queue stays near 250 MB of BGRA.
    int queueCapacity = 8;
  };

  explicit MoviePlayer(std::unique_ptr<VideoSource> source);
  MoviePlayer(std::unique_ptr<VideoSource> source, Options options);
  ~MoviePlayer();
  MoviePlayer(const MoviePlayer&) = delete;
  MoviePlayer& operator=(const MoviePlayer&) = delete;

  Status status() const;
  std::optional<MediaError> error() const;
  MediaTime duration() const;
  // Called (on the decode thread) when the status changes.
  void setStatusHandler(std::function<void(Status)> handler);

  // The clock. `hostTime` defaults to now. Playing past the end stops the clock at the end.
  double rate() const;
  void setRate(double rate);
  void setRate(double rate, double hostTime);
  MediaTime currentTime() const;
  MediaTime itemTime(double hostTime) const;

  // Moves the clock and the decoding to `time` (clamped to the item); the rate is kept.
  // `completion(true)` runs once the frame at `time` is decoded, `completion(false)` when a later
  // seek replaced this one or decoding failed.
  void seek(MediaTime time, std::function<void(bool finished)> completion = {});

  // Whether the frame on screen at `itemTime` is decoded and differs from the one handed out last.
  // Both calls release the frames that ended before `itemTime`.
  bool hasNewPixelBuffer(MediaTime itemTime);
  // The frame on screen at `itemTime` (the last one starting at or before it); frames before it
  // are released. Empty while that frame is not decoded yet.
  std::optional<Frame> copyPixelBuffer(MediaTime itemTime);

  // Frames decoded ahead right now (diagnostics and tests).
  int queuedFrameCount() const;

  // Playback health, as the preview's health monitor samples it. Waiting: the clock runs but the
  // frame on screen at its time is not decoded yet (a stall).
  enum class TimeControlStatus { paused, waitingToPlayAtSpecifiedRate, playing };
  TimeControlStatus timeControlStatus() const;
  // "toMinimizeStalls" while waiting, none otherwise.
  std::optional<std::string> reasonForWaitingToPlay() const;
  bool isPlaybackBufferEmpty() const;
  // The queue holds at least half its capacity ahead of the clock, or decoding reached the end.
  bool isPlaybackLikelyToKeepUp() const;

  // Calls `handler` (on the player's own thread) each time the clock, running forward, reaches
  // one of `times`; also when it is moved there by a rate change. Returns a token for removal.
  std::uint64_t addBoundaryTimeObserver(std::vector<MediaTime> times, std::function<void(MediaTime)> handler);
  void removeTimeObserver(std::uint64_t token);

  // Where there is sound the clock follows it: `heardItemSeconds` returns the item time the
  // listener hears now (none while it cannot tell), and the clock runs from there at the rate.
  void setMasterClock(std::function<std::optional<double>()> heardItemSeconds);

private:
  struct Queued {
    Frame frame;
    MediaTime endTime;
  };
  void run();
  // The index of the queued frame on screen at `itemTime`, or -1. Under the lock.
  int frameIndexAt(MediaTime itemTime) const;
  void releaseFramesBefore(MediaTime itemTime);
  void setStatusLocked(Status status, std::unique_lock<std::mutex>& lock);

  std::unique_ptr<VideoSource> source_;
  const Options options_;
  const MediaTime duration_;

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<Queued> queue_;
  bool sourceFinished_ = false;
  bool stopping_ = false;
  Status status_ = Status::unknown;
  std::optional<MediaError> error_;
  std::function<void(Status)> statusHandler_;

  // Clock: item time = anchorItemTime + (host − anchorHostTime) × rate, within the item.
  double rate_ = 0;
  double anchorHostTime_ = 0;
  MediaTime anchorItemTime_ = MediaTime::zero();

  // Seeks: the decode thread serves the newest one; older completions get false.
  std::uint64_t seekGeneration_ = 0;
  std::uint64_t servedSeekGeneration_ = 0;
  MediaTime seekTarget_ = MediaTime::zero();
  std::function<void(bool)> seekCompletion_;
  std::optional<MediaTime> lastHandedOut_;

  struct BoundaryObserver {
    std::uint64_t token = 0;
    std::vector<MediaTime> times;
    std::function<void(MediaTime)> handler;
  };
  // Under the lock: the observers whose times the clock passed since the last look.
  std::vector<std::pair<std::function<void(MediaTime)>, MediaTime>> dueBoundariesLocked(MediaTime now);
  // Under the lock: the host time at which the clock reaches the next boundary, if it runs.
  std::optional<double> nextBoundaryHostTimeLocked() const;
  MediaTime itemTimeLocked(double hostTime) const;
  std::vector<BoundaryObserver> boundaryObservers_;
  std::uint64_t nextObserverToken_ = 1;
  std::optional<MediaTime> lastBoundaryCheck_;
  std::function<std::optional<double>()> masterClock_;
  std::thread boundaryThread_;
  void runBoundaries();

  std::thread thread_;
};

}  // namespace qf

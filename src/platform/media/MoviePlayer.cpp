/*
 * Plays a movie by decoding ahead on one thread into a bounded queue, from which callers fetch the
 * frame for a given item time. The position is not counted up but computed from an anchor (item
 * time, host time) and the rate, or from a sound clock when one is set. A seek raises a generation
 * number, and frames are withheld until the decode thread has caught up with it. A second thread
 * reports boundary times. Both threads share mutex_ and wake_, and they release the mutex around
 * handlers.
 */
#include "platform/media/MoviePlayer.h"

#include <algorithm>
#include <chrono>
#include <cmath>

#include "platform/system/Clock.h"

namespace qf {
namespace {

// Item times built by the clock: fine enough for any frame rate, as the preview expects.
constexpr std::int32_t kItemTimescale = 600000;
// Longer than a sound server's start-up latency, short enough not to be seen as a stall.
constexpr double kSoundStartWaitSeconds = 0.3;

class MovieVideoSource final : public MoviePlayer::VideoSource {
public:
  explicit MovieVideoSource(MovieReader reader) : reader_(std::move(reader)) {}
  MediaTime duration() const override {
    const auto& track = reader_.videoTrack();
    // Zero, for a movie without a video track or a finite end, pins the clock to 0 because item
    // times are clamped to the duration.
    return track && track->endTime.isNumeric() ? track->endTime : MediaTime::zero();
  }
  std::expected<void, MediaError> seek(MediaTime time) override { return reader_.seek(time); }
  std::expected<std::optional<MovieReader::VideoFrame>, MediaError> nextVideoFrame() override {
    return reader_.nextVideoFrame();
  }

private:
  MovieReader reader_;
};

}  // namespace

std::unique_ptr<MoviePlayer::VideoSource> MoviePlayer::movieSource(MovieReader reader) {
  return std::make_unique<MovieVideoSource>(std::move(reader));
}

MoviePlayer::MoviePlayer(std::unique_ptr<VideoSource> source) : MoviePlayer(std::move(source), Options{}) {}

// The capacity is at least 2 because a frame on show stays queued; with room for one, nothing
// could be decoded behind it.
MoviePlayer::MoviePlayer(std::unique_ptr<VideoSource> source, Options options)
    : source_(std::move(source)),
      options_{std::max(options.queueCapacity, 2)},
      duration_(source_->duration()),
      thread_([this] { run(); }) {
  boundaryThread_ = std::thread([this] { runBoundaries(); });
}

MoviePlayer::~MoviePlayer() {
  std::function<void(bool)> pending;
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
    // A seek not yet picked up by the decode thread is answered here, after both joins and without
    // the mutex. The destructor must not run inside a handler on one of these threads, which would
    // then join itself.
    pending = std::move(seekCompletion_);
  }
  wake_.notify_all();
  thread_.join();
  boundaryThread_.join();
  if (pending) pending(false);
}

MoviePlayer::Status MoviePlayer::status() const {
  std::lock_guard lock(mutex_);
  return status_;
}

std::optional<MediaError> MoviePlayer::error() const {
  std::lock_guard lock(mutex_);
  return error_;
}

MediaTime MoviePlayer::duration() const { return duration_; }

void MoviePlayer::setStatusHandler(std::function<void(Status)> handler) {
  std::lock_guard lock(mutex_);
  statusHandler_ = std::move(handler);
}

double MoviePlayer::rate() const {
  std::lock_guard lock(mutex_);
  return rate_;
}

MediaTime MoviePlayer::itemTime(double hostTime) const {
  std::lock_guard lock(mutex_);
  return itemTimeLocked(hostTime);
}

// The caller holds mutex_. Without a sound clock the time is the anchor plus elapsed host time
// times the rate: anchor 10 s, rate 2, 1.5 s later gives 13 s. At rate 0 it is the anchor itself.
MediaTime MoviePlayer::itemTimeLocked(double hostTime) const {
  MediaTime time = anchorItemTime_;
  if (rate_ != 0) {
    std::optional<double> heard;
    // The sound's position drives the clock only once it has caught up with the anchor (after a
    // seek or a rate change the stream still plays what was queued before).
    if (masterClock_) heard = masterClock_();
    if (heard && std::isfinite(*heard)) {
      const double now = hostTimeSeconds();
      // The sound position is as of now, so it is carried on to the asked host time: 5 s heard and
      // a refresh 0.02 s ahead give 5.02 s at rate 1.
      time = MediaTime::fromSeconds(*heard + (hostTime - now) * rate_, kItemTimescale);
    } else if (masterClock_) {
      // The picture waits for the sound to start (its latency), for a bounded time: a stretch
      // without sound must not stop the picture.
      const double elapsed = std::max(0.0, hostTime - anchorHostTime_ - kSoundStartWaitSeconds);
      time = time + MediaTime::fromSeconds(elapsed * rate_, kItemTimescale);
    } else {
      time = time + MediaTime::fromSeconds((hostTime - anchorHostTime_) * rate_, kItemTimescale);
    }
  }
  return std::clamp(time, MediaTime::zero(), duration_);
}

MediaTime MoviePlayer::currentTime() const { return itemTime(hostTimeSeconds()); }

void MoviePlayer::setRate(double rate) { setRate(rate, hostTimeSeconds()); }

void MoviePlayer::setRate(double rate, double hostTime) {
  {
    std::lock_guard lock(mutex_);
    // The position must be taken before the anchor and rate change. With anchor 0 at host 100 and
    // rate 1, switching to rate 2 at 104 anchors at 4, and host 105 gives 6; keeping the old
    // anchor would jump to 10.
    anchorItemTime_ = itemTimeLocked(hostTime);
    anchorHostTime_ = hostTime;
    rate_ = rate;
    lastBoundaryCheck_ = anchorItemTime_;
  }
  wake_.notify_all();
}

void MoviePlayer::seek(MediaTime time, std::function<void(bool)> completion) {
  std::function<void(bool)> replaced;
  {
    std::lock_guard lock(mutex_);
    // A time that is not finite, +infinity included, goes to the start; a finite time past the end
    // goes to the end.
    const MediaTime target = time.isNumeric() ? std::clamp(time, MediaTime::zero(), duration_) : MediaTime::zero();
    anchorItemTime_ = target;
    anchorHostTime_ = hostTimeSeconds();
    seekTarget_ = target;
    lastBoundaryCheck_ = target;
    // This makes the queued frames stale at once. Quick seeks in a row overwrite the target, so
    // the thread serves the latest one it finds.
    ++seekGeneration_;
    replaced = std::move(seekCompletion_);
    seekCompletion_ = std::move(completion);
  }
  wake_.notify_all();
  // Called after the mutex is released, so the completion may itself use the player.
  if (replaced) replaced(false);
}

// The caller holds mutex_. Returns -1 when no queued frame fits the time, which callers treat as
// nothing to show yet.
int MoviePlayer::frameIndexAt(MediaTime itemTime) const {
  if (queue_.empty() || itemTime < queue_.front().frame.displayTime) return -1;
  // While decoding goes on, a time past the last queued frame belongs to a frame still to come.
  if (!sourceFinished_ && itemTime >= queue_.back().endTime) return -1;
  // Picks the last frame that has begun: with frames at 0, 0.04 and 0.08 s, a time of 0.05 s gives
  // index 1. Once the source has finished, a time past the end keeps the last frame.
  int index = 0;
  while (index + 1 < static_cast<int>(queue_.size()) && queue_[index + 1].frame.displayTime <= itemTime) ++index;
  return index;
}

void MoviePlayer::releaseFramesBefore(MediaTime itemTime) {
  // Frames that ended before the clock can never be shown again (the clock only moves back
  // through a seek, which starts a new queue); releasing them lets decoding catch up.
  bool released = false;
  while (queue_.size() > 1 && queue_.front().endTime <= itemTime && queue_[1].frame.displayTime <= itemTime) {
    queue_.pop_front();
    released = true;
  }
  // The movie's last frame stays until decoding has seen the end: dropping it here would leave the
  // end of the item without a picture.
  if (!sourceFinished_ && !queue_.empty() && queue_.front().endTime <= itemTime && queue_.front().endTime < duration_) {
    // Reached when the front frame has ended and its follower is not queued or has not begun.
    // Dropping it makes room for decoding to go on.
    queue_.pop_front();
    released = true;
  }
  // The decode thread may be asleep on a full queue.
  if (released) wake_.notify_all();
}

bool MoviePlayer::hasNewPixelBuffer(MediaTime itemTime) {
  std::lock_guard lock(mutex_);
  // Until the decode thread has served the newest seek, the queue can still hold frames of the old
  // position.
  if (servedSeekGeneration_ != seekGeneration_) return false;
  releaseFramesBefore(itemTime);
  const int index = frameIndexAt(itemTime);
  // Display time identifies the frame, so one frame is reported as new once however often the
  // screen refreshes. A served seek resets it, making even the same frame new again.
  return index >= 0 && lastHandedOut_ != queue_[index].frame.displayTime;
}

std::optional<MoviePlayer::Frame> MoviePlayer::copyPixelBuffer(MediaTime itemTime) {
  std::optional<Frame> frame;
  {
    std::lock_guard lock(mutex_);
    if (servedSeekGeneration_ != seekGeneration_) return std::nullopt;
    releaseFramesBefore(itemTime);
    const int index = frameIndexAt(itemTime);
    if (index < 0) return std::nullopt;
    // Moves the chosen frame to the front by dropping those before it; index 0 drops nothing.
    queue_.erase(queue_.begin(), queue_.begin() + index);
    // The frame stays queued: the next refresh may still be within it.
    frame = queue_.front().frame;
    lastHandedOut_ = frame->displayTime;
  }
  wake_.notify_all();
  return frame;
}

int MoviePlayer::queuedFrameCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(queue_.size());
}

MoviePlayer::TimeControlStatus MoviePlayer::timeControlStatus() const {
  std::lock_guard lock(mutex_);
  if (rate_ == 0) return TimeControlStatus::paused;
  if (servedSeekGeneration_ != seekGeneration_) return TimeControlStatus::waitingToPlayAtSpecifiedRate;
  const MediaTime now = itemTimeLocked(hostTimeSeconds());
  // At the end the player reports paused although rate_ keeps its value.
  if (now >= duration_) return TimeControlStatus::paused;
  return frameIndexAt(now) >= 0 ? TimeControlStatus::playing : TimeControlStatus::waitingToPlayAtSpecifiedRate;
}

std::optional<std::string> MoviePlayer::reasonForWaitingToPlay() const {
  // Takes no lock here because timeControlStatus locks the mutex itself, and it is not recursive.
  if (timeControlStatus() == TimeControlStatus::waitingToPlayAtSpecifiedRate) return "toMinimizeStalls";
  return std::nullopt;
}

bool MoviePlayer::isPlaybackBufferEmpty() const {
  std::lock_guard lock(mutex_);
  return queue_.empty() && !sourceFinished_;
}

bool MoviePlayer::isPlaybackLikelyToKeepUp() const {
  std::lock_guard lock(mutex_);
  // Half a queue is enough: capacity 8 needs 4 frames, capacity 5 needs 3. After the last frame is
  // decoded there is nothing left to wait for.
  return sourceFinished_ || static_cast<int>(queue_.size()) * 2 >= options_.queueCapacity;
}

std::uint64_t MoviePlayer::addBoundaryTimeObserver(std::vector<MediaTime> times, std::function<void(MediaTime)> handler) {
  std::uint64_t token = 0;
  {
    std::lock_guard lock(mutex_);
    std::sort(times.begin(), times.end());
    token = nextObserverToken_++;
    boundaryObservers_.push_back({token, std::move(times), std::move(handler)});
    // Sets the starting point, so times at or before the current position do not fire for a new
    // observer.
    if (!lastBoundaryCheck_) lastBoundaryCheck_ = itemTimeLocked(hostTimeSeconds());
  }
  wake_.notify_all();
  return token;
}

void MoviePlayer::removeTimeObserver(std::uint64_t token) {
  std::lock_guard lock(mutex_);
  // A call already collected by runBoundaries has its own copy of the handler and can still arrive
  // after this returns.
  std::erase_if(boundaryObservers_, [&](const BoundaryObserver& observer) { return observer.token == token; });
}

void MoviePlayer::setMasterClock(std::function<std::optional<double>()> heardItemSeconds) {
  std::lock_guard lock(mutex_);
  // The position is taken from the old clock before the switch, so playback goes on from the same
  // place. The new function is later called with mutex_ held and must not call back into the
  // player.
  anchorItemTime_ = itemTimeLocked(hostTimeSeconds());
  anchorHostTime_ = hostTimeSeconds();
  masterClock_ = std::move(heardItemSeconds);
}

std::vector<std::pair<std::function<void(MediaTime)>, MediaTime>> MoviePlayer::dueBoundariesLocked(MediaTime now) {
  std::vector<std::pair<std::function<void(MediaTime)>, MediaTime>> due;
  // When paused or running backward nothing fires, and the mark follows the clock so that playback
  // resumes looking from there.
  if (rate_ <= 0 || !lastBoundaryCheck_) {
    lastBoundaryCheck_ = now;
    return due;
  }
  for (const auto& observer : boundaryObservers_)
    for (const MediaTime& time : observer.times)
      if (*lastBoundaryCheck_ < time && time <= now) due.emplace_back(observer.handler, time);
  // The interval is open at the mark and closed at now, so a boundary at exactly now fires once.
  // The mark does not move back, so a sound clock that slips slightly cannot fire it again.
  if (now > *lastBoundaryCheck_) lastBoundaryCheck_ = now;
  return due;
}

std::optional<double> MoviePlayer::nextBoundaryHostTimeLocked() const {
  if (rate_ <= 0 || !lastBoundaryCheck_) return std::nullopt;
  std::optional<MediaTime> next;
  for (const auto& observer : boundaryObservers_)
    for (const MediaTime& time : observer.times)
      if (time > *lastBoundaryCheck_ && (!next || time < *next)) next = time;
  if (!next) return std::nullopt;
  // Item distance becomes host time through the rate: a boundary 3 s ahead at rate 2 is due in 1.5
  // s.
  return hostTimeSeconds() + (*next - *lastBoundaryCheck_).seconds() / rate_;
}

void MoviePlayer::runBoundaries() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    auto due = dueBoundariesLocked(itemTimeLocked(hostTimeSeconds()));
    if (!due.empty()) {
      lock.unlock();
      for (auto& [handler, time] : due)
        if (handler) handler(time);
      lock.lock();
      // Handlers ran without the lock and may have changed the rate, position or observers, so
      // everything is looked at afresh before sleeping.
      continue;
    }
    if (auto deadline = nextBoundaryHostTimeLocked()) {
      // Wake a little early and look again: the sound-driven clock may run slightly off the host's.
      const double wait = std::clamp(*deadline - hostTimeSeconds(), 0.001, 0.02);
      wake_.wait_for(lock, std::chrono::duration<double>(wait));
    } else {
      // With no boundary ahead, only a notification such as a rate change, seek, new observer or
      // shutdown can matter.
      wake_.wait(lock);
    }
  }
}

// Enters and leaves with the lock held but releases it around the handler, so callers must expect
// shared state to have changed on return.
void MoviePlayer::setStatusLocked(Status status, std::unique_lock<std::mutex>& lock) {
  if (status_ == status) return;
  status_ = status;
  auto handler = statusHandler_;
  lock.unlock();
  if (handler) handler(status);
  lock.lock();
}

// Each turn serves a pending seek first, then sleeps if the queue is full or the source is done,
// and otherwise decodes one frame. The source is sought and read only on this thread, without the
// mutex, so slow decoding does not block the clock or the display.
void MoviePlayer::run() {
  std::unique_lock lock(mutex_);
  std::function<void(bool)> seekDone;  // the served seek's completion, until its first frame arrives
  auto finishSeek = [&](bool finished) {
    if (!seekDone) return;
    auto done = std::move(seekDone);
    // A moved-from function has an unspecified state; clearing it ensures that the completion is
    // not called twice.
    seekDone = {};
    lock.unlock();
    done(finished);
    lock.lock();
  };
  while (!stopping_) {
    if (seekGeneration_ != servedSeekGeneration_) {
      servedSeekGeneration_ = seekGeneration_;
      const MediaTime target = seekTarget_;
      finishSeek(false);
      seekDone = std::move(seekCompletion_);
      seekCompletion_ = {};
      queue_.clear();
      sourceFinished_ = false;
      lastHandedOut_.reset();
      lock.unlock();
      auto sought = source_->seek(target);
      lock.lock();
      if (!sought) {
        error_ = sought.error();
        // Treating a failed seek as the end of the source puts the thread to sleep instead of
        // decoding from an unknown position. The next seek clears the flag.
        sourceFinished_ = true;
        finishSeek(false);
        setStatusLocked(Status::failed, lock);
      }
      continue;
    }
    if (sourceFinished_ || static_cast<int>(queue_.size()) >= options_.queueCapacity) {
      wake_.wait(lock);
      continue;
    }
    // Remembered before unlocking, so that a seek made during the decode can be noticed
    // afterwards.
    const std::uint64_t generation = servedSeekGeneration_;
    lock.unlock();
    auto decoded = source_->nextVideoFrame();
    lock.lock();
    if (generation != seekGeneration_) continue;  // a newer seek makes this frame stale
    if (!decoded) {
      error_ = decoded.error();
      sourceFinished_ = true;
      finishSeek(false);
      setStatusLocked(Status::failed, lock);
      continue;
    }
    if (!*decoded) {
      sourceFinished_ = true;
      // A seek still waiting here has received no frame, so the queue is empty and it is told
      // false.
      finishSeek(!queue_.empty());
      continue;
    }
    MovieReader::VideoFrame& frame = **decoded;
    // The stored end, start plus duration, is what decides when the frame may be released.
    queue_.push_back({Frame{std::move(frame.pixels), frame.presentationTime},
                      frame.presentationTime + frame.duration});
    if (status_ == Status::unknown) setStatusLocked(Status::readyToPlay, lock);
    // Comes after the push, so the seek is reported done only once its first frame has been
    // queued. Later frames find no completion and do nothing here.
    finishSeek(true);
  }
}

}  // namespace qf

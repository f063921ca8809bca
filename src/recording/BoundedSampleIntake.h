#pragma once
// How many samples of each output may wait for the video processing queue at once, and what
// happens to one more: it is dropped at the door and counted, the newest one, so what waits keeps
// its order and a stalled queue holds a bounded amount of memory whatever the machine's load.
// A dropped screen sample costs its slot on the frame grid (the movie repeats the picture
// before it); a dropped audio buffer becomes silence through its lane's continuity guard.
//
//   BoundedSampleIntake intake;                       // the default limits
//   if (!intake.enter(StreamOutputType::screen)) return;   // dropped and counted
//   queue->async([&] { intake.leave(StreamOutputType::screen); process(sample); });
//
// Any thread; lock-free.
#include "platform/screen/StreamSample.h"

#include <array>
#include <atomic>
#include <cstdint>

namespace qf {

class BoundedSampleIntake {
public:
  // Half a second of frames at 60 per second; about two seconds of 20 ms audio buffers.
  static constexpr std::int64_t kDefaultScreenLimit = 30;
  static constexpr std::int64_t kDefaultAudioLimit = 100;

  struct Limits {
    std::int64_t screen = kDefaultScreenLimit;
    std::int64_t audio = kDefaultAudioLimit;       // system audio
    std::int64_t microphone = kDefaultAudioLimit;
  };

  BoundedSampleIntake() : BoundedSampleIntake(Limits{}) {}
  explicit BoundedSampleIntake(Limits limits);

  // Takes a place for one sample of `type`: false when its limit is reached (the sample is
  // dropped and counted). Every true is followed by one `leave`.
  bool enter(StreamOutputType type);
  void leave(StreamOutputType type);

  std::int64_t limit(StreamOutputType type) const { return lanes_[index(type)].limit; }
  std::int64_t waiting(StreamOutputType type) const { return lanes_[index(type)].waiting.load(); }
  // Since the last reset.
  std::int64_t dropped(StreamOutputType type) const { return lanes_[index(type)].dropped.load(); }
  std::int64_t mostWaiting(StreamOutputType type) const { return lanes_[index(type)].mostWaiting.load(); }
  // Clears the counts of drops and of the most waiting (a new recording); what waits stays counted.
  void resetCounts();

private:
  static std::size_t index(StreamOutputType type) { return static_cast<std::size_t>(type); }
  struct Lane {
    std::int64_t limit = 0;
    std::atomic<std::int64_t> waiting{0};
    std::atomic<std::int64_t> dropped{0};
    std::atomic<std::int64_t> mostWaiting{0};
  };
  std::array<Lane, 3> lanes_;
};

}  // namespace qf

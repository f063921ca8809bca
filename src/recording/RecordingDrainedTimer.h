#pragma once
// Work that repeats while a capture runs and reads what belongs to the sample path's queues: each
// tick first drains those queues, then runs the work on the main thread. The recorder keeps two,
// the verbose status line and the pointer-data checkpoint. A tick that finds the capture over ends
// the timer; one whose drain returns after `stop` (or after the timer is gone) does nothing.
//
//   RecordingDrainedTimer status;
//   status.start(std::chrono::seconds(1), {.captureRunning = [&] { return running(); },
//                                          .drain = [&](auto done) { recorder.drainSampleQueues(done); },
//                                          .work = [&] { logStatus(); }});
//   status.stop();   // at the stop, or when a start fails
//
// Main thread.
#include <chrono>
#include <functional>
#include <memory>

class QTimer;

namespace qf {

class RecordingDrainedTimer {
public:
  struct Hooks {
    std::function<bool()> captureRunning;
    std::function<void(std::function<void()> done)> drain;
    std::function<void()> work;
  };

  RecordingDrainedTimer();
  ~RecordingDrainedTimer();
  RecordingDrainedTimer(const RecordingDrainedTimer&) = delete;
  RecordingDrainedTimer& operator=(const RecordingDrainedTimer&) = delete;

  // Stops a running timer, then ticks every `interval` from now on.
  void start(std::chrono::milliseconds interval, Hooks hooks);
  void stop();
  bool isRunning() const { return run_ != nullptr; }

private:
  struct Run;
  void tick(const std::shared_ptr<Run>& run);
  std::shared_ptr<Run> run_;
};

}  // namespace qf

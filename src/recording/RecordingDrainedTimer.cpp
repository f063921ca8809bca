/*
 * Each start builds a fresh Run that owns its timer and hooks, and stop drops the only lasting
 * reference to it. A drain still pending from an earlier run therefore finds nothing to work on,
 * even when a new run has begun.
 */
#include "recording/RecordingDrainedTimer.h"

#include <QTimer>

namespace qf {

struct RecordingDrainedTimer::Run {
  Hooks hooks;
  QTimer timer;
};

RecordingDrainedTimer::RecordingDrainedTimer() = default;

RecordingDrainedTimer::~RecordingDrainedTimer() { stop(); }

void RecordingDrainedTimer::start(std::chrono::milliseconds interval, Hooks hooks) {
  stop();
  auto run = std::make_shared<Run>();
  run->hooks = std::move(hooks);
  run->timer.setInterval(interval);
  QObject::connect(&run->timer, &QTimer::timeout, [this, weak = std::weak_ptr<Run>(run)] {
    // The timer dies with its run, so a tick always finds the run and this owner alive.
    if (auto current = weak.lock()) tick(current);
  });
  run_ = run;
  run_->timer.start();
}

void RecordingDrainedTimer::stop() {
  if (run_) run_->timer.stop();
  run_.reset();
}

void RecordingDrainedTimer::tick(const std::shared_ptr<Run>& run) {
  if (!run->hooks.captureRunning()) return stop();
  // A strong reference here would let a pending drain keep a stopped run alive and still do its
  // work.
  run->hooks.drain([weak = std::weak_ptr<Run>(run)] {
    if (auto current = weak.lock()) current->hooks.work();
  });
}

}  // namespace qf

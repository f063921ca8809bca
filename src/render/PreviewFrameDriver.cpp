/*
 * Turns the wakes of a timed thread into ticks handed to one handler on the main thread. The
 * pacing loop builds a tick and enqueues it; the bridge numbers it and holds it until a queued
 * `drain` passes it to `deliver`, which checks the run once more. The bridge guards its state with
 * its own mutex, `threadMutex_` guards the stop flag, and the run state belongs to the main
 * thread. A run opens in the recorder, then the bridge, then the thread, and `stop` joins the
 * thread before it closes the recorder's run.
 */
#include "render/PreviewFrameDriver.h"

#include <QGuiApplication>
#include <QObject>
#include <QScreen>

#include <chrono>
#include <cmath>
#include <utility>
#include <cstdio>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace qf {
namespace {

const Logger& previewLog() {
  static const Logger logger("com.quillframe", "CursorPreview");
  return logger;
}
const Logger& pacingLog() {
  static const Logger logger("com.quillframe", "PreviewPacing");
  return logger;
}

// Ticks carry video times in microseconds.
constexpr std::int32_t kVideoTimeScale = 1000000;

}  // namespace

PreviewDisplayLinkTickBridge::PreviewDisplayLinkTickBridge(RecordDisposition recordDisposition,
                                                           RecordAcceptedInvalidation recordAcceptedInvalidation, Deliver deliver,
                                                           PostToMain postToMain)
    : recordDisposition_(std::move(recordDisposition)),
      recordAcceptedInvalidation_(std::move(recordAcceptedInvalidation)),
      deliver_(std::move(deliver)),
      postToMain_(std::move(postToMain)) {}

void PreviewDisplayLinkTickBridge::activate(std::uint64_t generation) {
  std::lock_guard lock(mutex_);
  activeGeneration_ = generation;
  // `deliveryScheduled_` stays as it is: a drain posted in the last run may still be queued, and
  // clearing the flag would let a second one join it.
  nextSequence_ = 0;
  latestTick_.reset();
}

void PreviewDisplayLinkTickBridge::invalidate(std::uint64_t generation) {
  bool hadPending = false;
  {
    std::lock_guard lock(mutex_);
    if (activeGeneration_ != generation) return;
    activeGeneration_.reset();
    hadPending = latestTick_.has_value();
    latestTick_.reset();
  }
  // Only a tick that was accepted and still waiting is reported; the callback runs after the lock
  // is released.
  if (hadPending) recordAcceptedInvalidation_(generation);
}

void PreviewDisplayLinkTickBridge::enqueue(PreviewDisplayTick tick) {
  PreviewPacingTickDisposition disposition = PreviewPacingTickDisposition::scheduled;
  bool mustSchedule = false;
  {
    std::unique_lock lock(mutex_);
    // An empty `activeGeneration_` equals no number, so after `invalidate` ticks of whatever
    // generation end here.
    if (activeGeneration_ != tick.runGeneration) {
      lock.unlock();
      recordDisposition_(tick, PreviewPacingTickDisposition::invalidatedAfterStop);
      return;
    }
    tick.sequence = ++nextSequence_;
    // With a delivery queued but no tick waiting, `drain` is just handing one over or a restart
    // emptied the slot; the new tick replaces nothing and counts as scheduled. Two ticks before
    // the main thread runs give scheduled, then coalesced.
    if (!deliveryScheduled_) {
      deliveryScheduled_ = true;
      mustSchedule = true;
    } else if (latestTick_) {
      disposition = PreviewPacingTickDisposition::coalesced;
    }
    latestTick_ = tick;
  }
  recordDisposition_(tick, disposition);
  if (mustSchedule) scheduleDelivery();
}

// Shares the numbering with `enqueue` but leaves the waiting tick and the delivery flag alone.
void PreviewDisplayLinkTickBridge::deliverNow(PreviewDisplayTick tick) {
  {
    std::unique_lock lock(mutex_);
    if (activeGeneration_ != tick.runGeneration) {
      lock.unlock();
      recordDisposition_(tick, PreviewPacingTickDisposition::invalidatedAfterStop);
      return;
    }
    tick.sequence = ++nextSequence_;
  }
  recordDisposition_(tick, PreviewPacingTickDisposition::scheduled);
  deliver_(tick);
}

void PreviewDisplayLinkTickBridge::scheduleDelivery() {
  postToMain_([weak = weak_from_this()] {
    if (auto bridge = weak.lock()) bridge->drain();
  });
}

// Delivers outside the lock, because a handler that stops the driver comes back into `invalidate`,
// which locks the same mutex. The flag stays set meanwhile, so a tick enqueued during the delivery
// posts nothing itself and is found by the second look, which posts another drain.
void PreviewDisplayLinkTickBridge::drain() {
  std::optional<PreviewDisplayTick> tick;
  {
    std::lock_guard lock(mutex_);
    tick = std::exchange(latestTick_, std::nullopt);
  }
  if (tick) deliver_(*tick);
  bool again = false;
  {
    std::lock_guard lock(mutex_);
    if (latestTick_) again = true;
    else deliveryScheduled_ = false;
  }
  if (again) scheduleDelivery();
}

PreviewFrameDriver::PreviewFrameDriver()
    : pacingDiagnostics_(std::make_shared<PreviewPacingDiagnostics>(
          PreviewPacingDiagnosticsConfiguration{.isEnabled = true, .windowDurationSeconds = 1.0, .sampleCapacity = 240})),
      mainContext_(std::make_unique<QObject>()),
      alive_(std::make_shared<bool>(true)) {
  // The bridge is shared and may outlive the driver, so its callback holds a weak token to test
  // before using `this`.
  std::weak_ptr<bool> alive = alive_;
  auto pacing = pacingDiagnostics_;
  QObject* context = mainContext_.get();
  tickBridge_ = std::make_shared<PreviewDisplayLinkTickBridge>(
      [pacing](const PreviewDisplayTick& tick, PreviewPacingTickDisposition disposition) {
        pacing->recordDisplayCallback({tick.sequence, tick.runGeneration, tick.callbackHostTimeSeconds, tick.outputHostTimeSeconds,
                                       tick.outputHostTimeIsValid},
                                      disposition);
      },
      [pacing](std::uint64_t generation) { pacing->recordAcceptedTickInvalidation(generation); },
      [this, alive](const PreviewDisplayTick& tick) {
        if (alive.lock()) deliver(tick);
      },
      // A queued call on an object of the main thread; dropped by Qt once the driver is gone.
      [context](std::function<void()> task) { QMetaObject::invokeMethod(context, std::move(task), Qt::QueuedConnection); });
}

PreviewFrameDriver::~PreviewFrameDriver() {
  alive_.reset();
  {
    std::lock_guard lock(threadMutex_);
    stopThread_ = true;
  }
  threadWake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PreviewFrameDriver::start() {
  if (isRunning_) return true;
  if (thread_.joinable()) thread_.join();
  ++runGeneration_;
  const std::uint64_t generation = runGeneration_;
  pacingDiagnostics_->beginRun(generation);
  tickBridge_->activate(generation);
  {
    std::lock_guard lock(threadMutex_);
    // Still true from an earlier `stop`; left so, the new loop would end before its first tick.
    stopThread_ = false;
  }
  try {
    thread_ = std::thread([this, generation] { pacingLoop(generation); });
  } catch (const std::system_error&) {
    // Undoes the opened run; the generation number stays used up.
    tickBridge_->invalidate(generation);
    pacingDiagnostics_->endRun(generation);
    if (loggedFailures_.insert("start").second) previewLog().error("[PREVIEW_FRAME_DRIVER] display-link start failed");
    return false;
  }
  isRunning_ = true;
  previewLog().debug("[PREVIEW_FRAME_DRIVER] started");
  return true;
}

void PreviewFrameDriver::stop() {
  if (!isRunning_) return;
  isRunning_ = false;
  // Invalidating before the join means a tick from the last wake is rejected while the recorder's
  // run is still open, and so gets counted.
  tickBridge_->invalidate(runGeneration_);
  {
    std::lock_guard lock(threadMutex_);
    stopThread_ = true;
  }
  threadWake_.notify_all();
  if (thread_.joinable()) thread_.join();
  pacingDiagnostics_->endRun(runGeneration_);
  previewLog().debug("[PREVIEW_FRAME_DRIVER] stopped");
}

// NaN, infinity and rates below 1 fall back to the default, which keeps the period at one second
// or less. A running loop reads the new rate after its current wait.
void PreviewFrameDriver::setRefreshRate(double hz) { refreshHz_ = std::isfinite(hz) && hz >= 1 ? hz : kDefaultRefreshHz; }

void PreviewFrameDriver::setTargetScreen(QScreen* screen) {
  std::optional<std::uint32_t> id;
  if (screen) id = static_cast<std::uint32_t>(QGuiApplication::screens().indexOf(screen));
  if (id == targetDisplayID_) return;
  targetDisplayID_ = id;
  const double hz = screen ? screen->refreshRate() : 0;
  setRefreshRate(hz);
  char line[160];
  std::snprintf(line, sizeof line, "[PREVIEW_FRAME_DRIVER] display=%u refreshHz=%.1f result=%d", id.value_or(0), hz, screen ? 0 : -1);
  pacingLog().notice(line);
}

void PreviewFrameDriver::deliver(const PreviewDisplayTick& tick) {
  if (!isRunning_ || tick.runGeneration != runGeneration_) return;
  if (tickHandler_) tickHandler_(tick);
}

void PreviewFrameDriver::pacingLoop(std::uint64_t generation) {
  using clock = std::chrono::steady_clock;
  auto deadline = clock::now();
  std::unique_lock lock(threadMutex_);
  while (!stopThread_) {
    const double hz = refreshHz_.load();
    const auto period = std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1.0 / hz));
    // Counted from the last deadline, not from now, so wake delays do not add up.
    deadline += period;
    // A late wake skips the refreshes it missed instead of firing them in a burst.
    const auto now = clock::now();
    // With a 10 ms period and a deadline 25 ms past, the remainder is 5 ms and the next deadline
    // is now plus 5 ms, back on the old grid.
    if (deadline < now) deadline = now + period - (now - deadline) % period;
    threadWake_.wait_until(lock, deadline, [&] { return stopThread_; });
    if (stopThread_) break;
    lock.unlock();
    const double callback = hostTimeSeconds();
    const double periodSeconds = 1.0 / hz;
    PreviewDisplayTick tick;
    tick.runGeneration = generation;
    tick.callbackHostTimeSeconds = callback;
    // The frame prepared now is on screen at the next refresh.
    tick.outputHostTimeSeconds = callback + periodSeconds;
    tick.videoTime = std::llround(tick.outputHostTimeSeconds * kVideoTimeScale);
    tick.videoTimeScale = kVideoTimeScale;
    tick.videoRefreshPeriod = std::llround(periodSeconds * kVideoTimeScale);
    tick.rateScalar = 1.0;
    tick.validityFlags = PreviewDisplayTick::kHostTimeValid | PreviewDisplayTick::kRefreshPeriodValid;
    tick.outputHostTimeIsValid = true;
    tickBridge_->enqueue(tick);
    lock.lock();
  }
}

}  // namespace qf

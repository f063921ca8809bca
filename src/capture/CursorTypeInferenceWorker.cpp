/*
 * Runs cursor lookups one at a time on a serial queue and keeps at most one request waiting behind
 * the running one. `submit` either claims `inFlight` and queues a `State::run` loop, or overwrites
 * `pending`; the loop delivers each result and takes up `pending` until it finds none.
 * `inferAndWait` turns this into a blocking call by submitting a callback that releases a
 * semaphore. The mutex in `State` guards `inFlight`, `pending` and the counters, and is not held
 * while a lookup or a callback runs.
 */
#include "capture/CursorTypeInferenceWorker.h"

#include <chrono>
#include <semaphore>

#include "capture/CursorShapeNames.h"
#include "platform/screen/CursorNameSource.h"
#include "platform/system/Log.h"

namespace qf {

namespace {
std::mutex selfHitMutex;
int64_t selfHitCount = 0;

int64_t uptimeNanoseconds() {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

const Logger& trackingLog() {
  static const Logger logger("com.quillframe", "CursorTracking");
  return logger;
}
}  // namespace

int64_t SelfHitCounter::count() {
  std::lock_guard lock(selfHitMutex);
  return selfHitCount;
}
void SelfHitCounter::increment() {
  std::lock_guard lock(selfHitMutex);
  ++selfHitCount;
}
void SelfHitCounter::reset() {
  std::lock_guard lock(selfHitMutex);
  selfHitCount = 0;
}

struct CursorTypeInferenceWorker::State {
  std::shared_ptr<SerialQueue> queue;
  HitTest hitTest;
  mutable std::mutex lock;
  bool inFlight = false;
  std::optional<Request> pending;
  Counters counters;
  bool loggedVerySlowHitTest = false;

  // One queued task may serve many requests. `inFlight` is cleared under the same lock that found
  // `pending` empty, so `submit` cannot leave a request behind a loop that is about to exit.
  void run(Request request) {
    for (;;) {
      const int64_t start = uptimeNanoseconds();
      const InferredCursorType result = hitTest(request.point);
      const int64_t elapsed = uptimeNanoseconds() - start;
      bool logVerySlow = false;
      const int64_t milliseconds = elapsed / 1'000'000;
      {
        std::lock_guard guard(lock);
        ++counters.executed;
        counters.maxDurationMilliseconds = std::max(counters.maxDurationMilliseconds, milliseconds);
        // Compared in nanoseconds while the maximum is kept in whole milliseconds: 249.9 ms is
        // recorded as 249 and is not slow.
        if (elapsed >= kSlowNanoseconds) ++counters.slow;
        if (elapsed >= kVerySlowNanoseconds && !loggedVerySlowHitTest) {
          loggedVerySlowHitTest = true;
          logVerySlow = true;
        }
      }
      if (logVerySlow)
        trackingLog().error("[CursorTracker]", {{"hitTestMs", milliseconds}, {"note", "cursor types lag while it runs"}});
      // Called without the lock, since a callback that reached `submit` with it held would
      // deadlock.
      if (request.deliver) request.deliver(result);
      std::lock_guard guard(lock);
      if (!pending) {
        inFlight = false;
        return;
      }
      request = std::move(*pending);
      // Moving out of an optional leaves it engaged; without the reset the loop would find the
      // emptied request again and never end.
      pending.reset();
    }
  }
};

CursorTypeInferenceWorker::CursorTypeInferenceWorker(std::shared_ptr<SerialQueue> queue, HitTest hitTest)
    : state_(std::make_shared<State>()) {
  state_->queue = std::move(queue);
  state_->hitTest = std::move(hitTest);
}

CursorTypeInferenceWorker::~CursorTypeInferenceWorker() {
  std::lock_guard guard(state_->lock);
  state_->pending.reset();
}

bool CursorTypeInferenceWorker::submit(Point point, Deliver deliver) {
  {
    std::lock_guard guard(state_->lock);
    if (state_->inFlight) {
      // With A running, B fills `pending` and C replaces it, so `superseded` becomes 1.
      if (state_->pending) ++state_->counters.superseded;
      state_->pending = Request{point, std::move(deliver)};
      return false;
    }
    state_->inFlight = true;
  }
  // The queued run keeps the state alive even when the worker goes first.
  std::shared_ptr<State> state = state_;
  const bool queued = state->queue->async([state, request = Request{point, std::move(deliver)}]() mutable {
    state->run(std::move(request));
  });
  // No run will clear `inFlight` for a task the queue did not take; left set, it would make later
  // requests wait forever.
  if (!queued) {
    std::lock_guard guard(state_->lock);
    state_->inFlight = false;
  }
  return true;
}

std::optional<InferredCursorType> CursorTypeInferenceWorker::inferAndWait(Point point, double timeoutSeconds) {
  // Shared with the callback, which may still run after a timed-out wait has returned.
  struct WaitResult {
    std::binary_semaphore semaphore{0};
    std::mutex lock;
    std::optional<InferredCursorType> value;
  };
  auto result = std::make_shared<WaitResult>();
  const bool startedAtOnce = submit(point, [result](InferredCursorType type) {
    {
      std::lock_guard guard(result->lock);
      result->value = type;
    }
    result->semaphore.release();
  });
  const int64_t start = uptimeNanoseconds();
  std::optional<InferredCursorType> value;
  const auto timeout = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(std::max(0.0, timeoutSeconds)));
  if (result->semaphore.try_acquire_for(timeout)) {
    std::lock_guard guard(result->lock);
    value = result->value;
  }
  const int64_t waitedMilliseconds = (uptimeNanoseconds() - start) / 1'000'000;
  std::lock_guard guard(state_->lock);
  state_->counters.clickWaitMilliseconds += waitedMilliseconds;
  state_->counters.maxClickWaitMilliseconds = std::max(state_->counters.maxClickWaitMilliseconds, waitedMilliseconds);
  if (!startedAtOnce) ++state_->counters.queuedClickWaits;
  if (!value) ++state_->counters.timedOutWaits;
  return value;
}

CursorTypeInferenceWorker::Counters CursorTypeInferenceWorker::countersSnapshot() const {
  std::lock_guard guard(state_->lock);
  return state_->counters;
}

CursorTypeInferenceWorker::HitTest CursorTypeInferenceWorker::cursorNameHitTest(std::unordered_set<uint32_t> ownWindowIds) {
  // The source is made on first use, on the queue the lookups run on, and used only there.
  auto source = std::make_shared<std::optional<CursorNameSource>>();
  auto tried = std::make_shared<bool>(false);
  return [source, tried, ownWindowIds = std::move(ownWindowIds)](Point point) {
    // A failed open is remembered too, so it is not retried on each lookup.
    if (!*tried) {
      *tried = true;
      *source = CursorNameSource::open();
    }
    if (!*source) return InferredCursorType::arrow;
    for (uint32_t window : (*source)->windowsAt(point.x, point.y))
      if (ownWindowIds.contains(window)) {
        SelfHitCounter::increment();
        break;
      }
    // The point only decides the self hit; the cursor name is read without a position.
    return inferredCursorTypeForCursorName((*source)->currentCursorName());
  };
}

}  // namespace qf

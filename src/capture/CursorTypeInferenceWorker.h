#pragma once
// Infers which cursor shape another application shows under the pointer. A lookup can take from
// microseconds to seconds, so the worker runs them one at a time on its own serial queue and keeps
// only the newest waiting request: pointer movement fires requests and forgets them, a click waits
// a bounded time for its answer. What happened is counted for the tracker's diagnostics.
//
// On the X desktop the lookup reads the name of the cursor currently shown (see
// `CursorTypeInferenceWorker::cursorNameHitTest`); the worker itself takes any lookup function.
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_set>

#include "model/Geometry.h"
#include "model/InferredCursorType.h"
#include "platform/system/SerialQueue.h"

namespace qf {

// Hit tests whose element belonged to this process, counted process-wide.
class SelfHitCounter {
public:
  static int64_t count();
  static void increment();
  static void reset();  // tests
};

class CursorTypeInferenceWorker {
public:
  // From a global point (top-left origin of the desktop) to a shape; callable from any thread.
  using HitTest = std::function<InferredCursorType(Point)>;
  using Deliver = std::function<void(InferredCursorType)>;

  struct Request {
    Point point;
    Deliver deliver;
  };

  struct Counters {
    int64_t executed = 0;
    int64_t superseded = 0;
    int64_t slow = 0;
    int64_t maxDurationMilliseconds = 0;
    int64_t timedOutWaits = 0;
    int64_t clickWaitMilliseconds = 0;
    int64_t maxClickWaitMilliseconds = 0;
    int64_t queuedClickWaits = 0;
    bool operator==(const Counters&) const = default;
  };

  // A lookup of 250 ms or more is slow; one of a second or more is logged once per worker.
  static constexpr int64_t kSlowNanoseconds = 250'000'000;
  static constexpr int64_t kVerySlowNanoseconds = 1'000'000'000;

  CursorTypeInferenceWorker(std::shared_ptr<SerialQueue> queue, HitTest hitTest);
  // Drops a waiting request without delivering it.
  ~CursorTypeInferenceWorker();
  CursorTypeInferenceWorker(const CursorTypeInferenceWorker&) = delete;
  CursorTypeInferenceWorker& operator=(const CursorTypeInferenceWorker&) = delete;

  // Starts a lookup at once (true) or leaves it waiting behind the running one (false), replacing
  // an earlier waiting request, which is then never delivered. `deliver` runs on the worker's
  // queue. Main thread.
  bool submit(Point point, Deliver deliver);
  // The shape at `point`, or nullopt when no answer came within `timeoutSeconds`; blocks the
  // calling thread at most that long. Main thread.
  std::optional<InferredCursorType> inferAndWait(Point point, double timeoutSeconds);
  // The counters, read in one go under the worker's lock. Any thread.
  Counters countersSnapshot() const;

  // The X desktop's stand-in for asking what lies under the pointer: the shape named by the cursor
  // the desktop currently shows (empty or unknown names give `arrow`), with a lookup over one of
  // this process's windows (`ownWindowIds`, top-level X windows) counted as a self hit. Opens its
  // own display connection on first use, on the worker's queue.
  static HitTest cursorNameHitTest(std::unordered_set<uint32_t> ownWindowIds = {});

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qf

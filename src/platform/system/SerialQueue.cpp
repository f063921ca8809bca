/*
 * Runs tasks on one worker thread that shares a State block with the queue object. async() appends
 * under the mutex and signals `wake`; the worker takes the front task, runs it unlocked and
 * signals `idle` once nothing is left. drain() and shutdown() do their waiting on top of that.
 * Shutdown moves in one direction: `accepting` goes false, the queue empties or is cleared,
 * `stopping` goes true, and the worker sets `finished`.
 */
#include "platform/system/SerialQueue.h"

#include "platform/system/Log.h"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

namespace qf {

namespace {
// Set once by each worker for its own thread, so a queue recognises its tasks by comparing
// addresses, without a lock.
thread_local const SerialQueue* tlsCurrentQueue = nullptr;
}

struct SerialQueue::State {
  std::string label;
  std::mutex mutex;
  std::condition_variable wake;
  std::condition_variable idle;
  std::deque<Task> tasks;
  bool accepting = true;
  bool stopping = false;
  bool running = false;  // a task is executing
  bool finished = false;  // the worker has returned
  std::size_t failed = 0;
  std::thread worker;
};

SerialQueue::SerialQueue(std::string label) : state_(std::make_shared<State>()) {
  state_->label = std::move(label);
  auto state = state_;
  // The worker keeps this pointer only as an identity; what it works with comes from `state`,
  // which its own shared pointer keeps alive.
  const SerialQueue* self = this;
  state_->worker = std::thread([state, self] {
    tlsCurrentQueue = self;
    std::unique_lock lock(state->mutex);
    for (;;) {
      state->wake.wait(lock, [&] { return !state->tasks.empty() || state->stopping; });
      // `stopping` alone does not end the loop: tasks still queued run first.
      if (state->tasks.empty()) break;
      Task task = std::move(state->tasks.front());
      state->tasks.pop_front();
      state->running = true;
      // Tasks run unlocked, so they can queue more work on this same queue.
      lock.unlock();
      try {
        task();
      } catch (const std::exception& error) {
        Logger("system", "queue").error("[SerialQueue]", {{"queue", state->label}, {"error", error.what()}});
        std::lock_guard guard(state->mutex);
        ++state->failed;
      } catch (...) {
        Logger("system", "queue").error("[SerialQueue]", {{"queue", state->label}, {"error", "unknown"}});
        std::lock_guard guard(state->mutex);
        ++state->failed;
      }
      task = nullptr;  // destroy captured state off the lock
      lock.lock();
      state->running = false;
      if (state->tasks.empty()) state->idle.notify_all();
    }
    state->finished = true;
    state->idle.notify_all();
    tlsCurrentQueue = nullptr;
  });
}

SerialQueue::~SerialQueue() { shutdown(); }

const std::string& SerialQueue::label() const { return state_->label; }

bool SerialQueue::async(Task task) {
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->accepting) return false;
    state_->tasks.push_back(std::move(task));
  }
  state_->wake.notify_one();
  return true;
}

void SerialQueue::drain() {
  // The marker task would sit behind the running task that waits for it, and neither could ever
  // finish.
  if (isCurrent()) throw std::logic_error("drain called from its own queue " + state_->label);
  // Held by shared pointer because std::function needs a copyable callable and a promise can only
  // be moved.
  auto done = std::make_shared<std::promise<void>>();
  auto future = done->get_future();
  if (!async([done] { done->set_value(); })) {
    // Shut down: wait for whatever is still running.
    std::unique_lock lock(state_->mutex);
    state_->idle.wait(lock, [&] { return state_->finished || (!state_->running && state_->tasks.empty()); });
    return;
  }
  future.wait();
}

bool SerialQueue::shutdown(std::chrono::milliseconds timeout) {
  std::unique_lock lock(state_->mutex);
  state_->accepting = false;
  // An earlier shutdown has already joined or detached the worker, so only its state is left to
  // report.
  if (!state_->worker.joinable()) return state_->finished;
  if (state_->worker.get_id() == std::this_thread::get_id()) {
    // Called from a task: the worker stops after it.
    state_->stopping = true;
    state_->wake.notify_all();
    state_->worker.detach();
    return false;
  }
  // Both waits below share this one deadline, so together they stay within `timeout`.
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  bool drained = state_->idle.wait_until(lock, deadline, [&] { return state_->tasks.empty() && !state_->running; });
  if (!drained) state_->tasks.clear();
  state_->stopping = true;
  state_->wake.notify_all();
  bool finished = state_->idle.wait_until(lock, deadline, [&] { return state_->finished; });
  lock.unlock();
  if (finished) {
    // `finished` is set at the very end of the worker, so this join has almost nothing to wait
    // for.
    state_->worker.join();
  } else {
    Logger("system", "queue").error("[SerialQueue]", {{"queue", state_->label}, {"event", "shutdown_timeout"}});
    state_->worker.detach();
  }
  // False as well when the worker ended in time but the deadline passed before the queue was
  // empty.
  return drained && finished;
}

bool SerialQueue::isCurrent() const { return tlsCurrentQueue == this; }

const SerialQueue* SerialQueue::current() { return tlsCurrentQueue; }

std::size_t SerialQueue::failedTaskCount() const {
  std::lock_guard lock(state_->mutex);
  return state_->failed;
}

}  // namespace qf

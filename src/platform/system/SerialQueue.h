#pragma once
// A named FIFO worker: one thread runs the queue's tasks one after another, in the order given.
// It stands where a component needs a private serial worker (the project-document writer, a
// recorder's sample queue). Tasks can ask whether they run on a given queue, so code that must
// run there can assert it, and `sync` called from the queue itself runs inline instead of
// deadlocking.
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <string>
#include <type_traits>

namespace qf {

class SerialQueue {
public:
  using Task = std::function<void()>;

  // Starts the worker thread. Any thread.
  explicit SerialQueue(std::string label);
  // Finishes what was queued, waiting at most the default shutdown bound.
  ~SerialQueue();
  SerialQueue(const SerialQueue&) = delete;
  SerialQueue& operator=(const SerialQueue&) = delete;

  const std::string& label() const;

  // Queues a task; false when the queue has been shut down (the task is dropped). Any thread.
  bool async(Task task);

  // Runs `fn` on the queue and returns its result; rethrows what it threw. Inline when called
  // from a task of this queue. Throws std::runtime_error when the queue is shut down.
  template <typename F>
  auto sync(F&& fn) -> std::invoke_result_t<F&> {
    using R = std::invoke_result_t<F&>;
    if (isCurrent()) return fn();
    std::packaged_task<R()> task(std::forward<F>(fn));
    auto result = task.get_future();
    auto shared = std::make_shared<std::packaged_task<R()>>(std::move(task));
    if (!async([shared] { (*shared)(); })) throw std::runtime_error("serial queue " + label() + " is shut down");
    return result.get();
  }

  // Waits until every task queued before this call has run. Any thread but the queue's own.
  void drain();

  // Stops taking tasks, runs what is queued until `timeout`, drops what has not started by then
  // and returns whether the worker finished in time. A worker stuck in a task is left to end on
  // its own; the queue's state outlives this object, so that is safe. Idempotent.
  bool shutdown(std::chrono::milliseconds timeout = kDefaultShutdownTimeout);

  // True on a thread that is running one of this queue's tasks.
  bool isCurrent() const;
  // The queue whose task runs on this thread, or nullptr.
  static const SerialQueue* current();
  // Tasks that threw; the exception is logged and the queue goes on.
  std::size_t failedTaskCount() const;

  // Long enough for a document write to finish, short enough that quitting never hangs.
  static constexpr std::chrono::milliseconds kDefaultShutdownTimeout{5000};

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qf

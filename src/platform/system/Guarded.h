#pragma once
// State that more than one thread reads and writes, reachable only through its lock: a header
// that declares `Guarded<Shared> shared_;` shows at a glance what crosses threads, and no reader
// can see half of a change. Every change wakes whoever waits for the value to reach a state.
//
//   struct Shared { bool stopping = false; std::int64_t frames = 0; };
//   Guarded<Shared> shared_;
//   shared_.with([](Shared& s) { ++s.frames; });                 // any thread
//   const bool stopping = shared_.read(&Shared::stopping);       // any thread
//   shared_.waitFor(2s, [](const Shared& s) { return s.frames > 0; });
//
// Keep the work inside `with` short and never call out of it to code that may take another lock.
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <type_traits>
#include <utility>

namespace qf {

template <typename T>
class Guarded {
public:
  Guarded() = default;
  explicit Guarded(T value) : value_(std::move(value)) {}
  Guarded(const Guarded&) = delete;
  Guarded& operator=(const Guarded&) = delete;

  // Runs `change` on the value under the lock, then wakes every waiter; returns what it returns.
  template <typename F>
  decltype(auto) with(F&& change) {
    struct Wake {
      std::condition_variable& changed;
      ~Wake() { changed.notify_all(); }
    } wake{changed_};
    std::lock_guard lock(mutex_);
    return std::forward<F>(change)(value_);
  }
  // Runs `look` on the value under the lock.
  template <typename F>
  decltype(auto) with(F&& look) const {
    std::lock_guard lock(mutex_);
    return std::forward<F>(look)(std::as_const(value_));
  }

  // A copy of the whole value, or of one member.
  T copy() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  template <typename M>
  M read(M T::*member) const {
    std::lock_guard lock(mutex_);
    return value_.*member;
  }
  template <typename M, typename V>
  void write(M T::*member, V&& value) {
    with([&](T& state) { state.*member = std::forward<V>(value); });
  }

  // Waits until `ready(value)` holds, for at most `timeout`; whether it held.
  template <typename Rep, typename Period, typename Predicate>
  bool waitFor(std::chrono::duration<Rep, Period> timeout, Predicate ready) const {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, timeout, [&] { return ready(std::as_const(value_)); });
  }

private:
  mutable std::mutex mutex_;
  mutable std::condition_variable changed_;
  T value_{};
};

}  // namespace qf

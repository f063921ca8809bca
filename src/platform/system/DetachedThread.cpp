#include "platform/system/DetachedThread.h"

#include "platform/system/Log.h"

#include <atomic>
#include <exception>
#include <pthread.h>
#include <thread>

namespace qf {

namespace {

std::atomic<std::size_t> failures{0};

void reportFailure(const std::string& label, std::string_view error) {
  // Counted after the line is written, so whoever sees the count also finds the line.
  Logger("system", "thread").error("[DETACHED_THREAD] task threw", {{"thread", label}, {"error", error}});
  failures.fetch_add(1, std::memory_order_release);
}

// Names the thread and keeps what `work` throws from ending the process.
template <class Work>
void runGuarded(const std::string& label, Work& work) {
  // The kernel keeps 15 characters of a thread's name.
  pthread_setname_np(pthread_self(), label.substr(0, 15).c_str());
  try {
    work();
  } catch (const std::exception& error) {
    reportFailure(label, error.what());
  } catch (...) {
    reportFailure(label, "unknown exception");
  }
}

}  // namespace

void startDetachedThread(std::string label, std::function<void()> work) {
  std::thread([label = std::move(label), work = std::move(work)]() mutable { runGuarded(label, work); }).detach();
}

std::jthread startJoinableThread(std::string label, std::function<void(std::stop_token)> work) {
  return std::jthread([label = std::move(label), work = std::move(work)](std::stop_token stop) mutable {
    auto run = [&] { work(stop); };
    runGuarded(label, run);
  });
}

std::size_t detachedThreadFailureCount() { return failures.load(std::memory_order_acquire); }

}  // namespace qf

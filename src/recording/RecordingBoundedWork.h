#pragma once
// Work of a stop that runs off the main thread and must not hold the stop for good: the answer
// comes back on the main thread exactly once, with the work's result or, when the time limit
// passed first, with nothing. Work that outlives its limit finishes on its own thread and its late
// result is dropped.
#include "platform/system/DetachedThread.h"
#include "recording/MainThread.h"

#include <QTimer>

#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

template <class T>
void runBoundedWork(std::string label, double timeoutSeconds, std::function<T()> work,
                    std::function<void(std::optional<T>)> done) {
  struct Once {
    std::atomic<bool> answered{false};
    std::function<void(std::optional<T>)> done;
  };
  auto once = std::make_shared<Once>();
  once->done = std::move(done);
  QTimer::singleShot(static_cast<int>(timeoutSeconds * 1000), [once] {
    if (!once->answered.exchange(true)) once->done(std::nullopt);
  });
  startDetachedThread(std::move(label), [once, work = std::move(work)] {
    auto result = std::make_shared<T>(work());
    postToMainThread([once, result] {
      if (!once->answered.exchange(true)) once->done(std::move(*result));
    });
  });
}

}  // namespace qf

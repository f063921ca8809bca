#pragma once
// How a worker thread of the export layer gets something done on the main thread by the object
// that owns it (the engine, the export pipeline) and waits for the answer. The owner keeps a hub:
// a lock, a context object living on the main thread and a pointer to itself, cleared when it goes
// away, after which every hop answers none. Internal to the export layer.
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <variant>

#include <QObject>

namespace qf {

template <typename Owner>
struct MainThreadHub {
  std::mutex lock;
  Owner* owner = nullptr;      // main thread; null once the owner is going away
  QObject* context = nullptr;  // lives on the main thread

  void open(Owner* self) {
    owner = self;
    context = new QObject();
  }
  // Drops the calls still queued (which releases the threads waiting on them); main thread.
  void close() {
    QObject* queued = nullptr;
    {
      std::lock_guard guard(lock);
      owner = nullptr;
      queued = context;
      context = nullptr;
    }
    delete queued;
  }
};

// Runs `work` with the owner on the main thread and waits for its result (std::monostate for
// work that returns nothing); none when the owner is gone or going.
template <typename Owner, typename Work, typename Result = std::invoke_result_t<Work, Owner&>,
          typename Stored = std::conditional_t<std::is_void_v<Result>, std::monostate, Result>>
std::optional<Stored> hopToMain(const std::shared_ptr<MainThreadHub<Owner>>& hub, Work work) {
  auto promise = std::make_shared<std::promise<Stored>>();
  auto future = promise->get_future();
  {
    std::lock_guard guard(hub->lock);
    if (!hub->context) return std::nullopt;
    // The promise travels with the call only: a call dropped unrun breaks it, which ends the wait.
    QMetaObject::invokeMethod(
        hub->context,
        [hub, promise = std::move(promise), work = std::move(work)]() mutable {
          Owner* owner = nullptr;
          {
            std::lock_guard inner(hub->lock);
            owner = hub->owner;
          }
          if (!owner) return;
          if constexpr (std::is_void_v<Result>) {
            work(*owner);
            promise->set_value({});
          } else {
            promise->set_value(work(*owner));
          }
        },
        Qt::QueuedConnection);
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

// Runs `work` with the owner on the main thread without waiting for it; dropped when the owner is
// gone or going by then.
template <typename Owner, typename Work>
void postToMain(const std::shared_ptr<MainThreadHub<Owner>>& hub, Work work) {
  std::lock_guard guard(hub->lock);
  if (!hub->context) return;
  QMetaObject::invokeMethod(
      hub->context,
      [hub, work = std::move(work)]() mutable {
        Owner* owner = nullptr;
        {
          std::lock_guard inner(hub->lock);
          owner = hub->owner;
        }
        if (owner) work(*owner);
      },
      Qt::QueuedConnection);
}

}  // namespace qf

#pragma once
// The run of one writer export, and the way it reaches the manager on the main thread. Internal
// to the export layer.
#include <future>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>

#include <QObject>

#include "export/ExportManager.h"

namespace qf {

struct ExportManager::Hub {
  std::mutex lock;
  ExportManager* manager = nullptr;  // main thread; null once the manager is going away
  QObject* context = nullptr;        // lives on the main thread
  Reporting reporting;
  std::shared_ptr<ExportReceiptRecorder> receipts;
};

// Runs `work` on the main thread with the manager and waits for its result; none when the manager
// is gone (or going), which the run reads as "no longer admitted".
template <typename Work>
auto hopToMain(const std::shared_ptr<ExportManager::Hub>& hub, Work work)
    -> std::optional<std::invoke_result_t<Work, ExportManager&>> {
  using Result = std::invoke_result_t<Work, ExportManager&>;
  auto promise = std::make_unique<std::promise<Result>>();
  auto future = promise->get_future();
  {
    std::lock_guard guard(hub->lock);
    if (!hub->context) return std::nullopt;
    // The promise travels with the call only: a call dropped unrun breaks it, which ends the wait.
    QMetaObject::invokeMethod(
        hub->context,
        [hub, promise = std::shared_ptr<std::promise<Result>>(std::move(promise)), work = std::move(work)]() mutable {
          ExportManager* manager = nullptr;
          {
            std::lock_guard inner(hub->lock);
            manager = hub->manager;
          }
          if (!manager) return;
          promise->set_value(work(*manager));
        },
        Qt::QueuedConnection);
  }
  try {
    return future.get();
  } catch (const std::future_error&) {
    return std::nullopt;
  }
}

void runWriterExport(std::shared_ptr<ExportManager::Hub> hub, ExportManager::WriterParams params);

}  // namespace qf

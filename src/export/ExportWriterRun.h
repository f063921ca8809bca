#pragma once
// The run of one writer export, and the way it reaches the manager on the main thread. Internal
// to the export layer.
#include <memory>

#include "export/ExportManager.h"
#include "export/MainThreadHop.h"

namespace qf {

struct ExportManager::Hub : MainThreadHub<ExportManager> {
  Reporting reporting;
  std::shared_ptr<ExportReceiptRecorder> receipts;
};

// Runs `work` on the main thread with the manager and waits for its result; none when the manager
// is gone (or going), which the run reads as "no longer admitted".
template <typename Work>
auto hopToMain(const std::shared_ptr<ExportManager::Hub>& hub, Work work) {
  return hopToMain<ExportManager>(std::static_pointer_cast<MainThreadHub<ExportManager>>(hub), std::move(work));
}

void runWriterExport(std::shared_ptr<ExportManager::Hub> hub, ExportManager::WriterParams params);

}  // namespace qf

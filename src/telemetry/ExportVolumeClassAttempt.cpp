#include "telemetry/ExportVolumeClassAttempt.h"

namespace qf {

ExportVolumeClassAttempt& ExportVolumeClassAttempt::shared() {
  static ExportVolumeClassAttempt instance;
  return instance;
}

void ExportVolumeClassAttempt::set(std::string_view attemptId) {
  std::lock_guard lock(mutex_);
  attemptId_ = std::string(attemptId);
}

void ExportVolumeClassAttempt::clear() {
  std::lock_guard lock(mutex_);
  attemptId_.reset();
}

std::optional<std::string> ExportVolumeClassAttempt::current() const {
  std::lock_guard lock(mutex_);
  return attemptId_;
}

}  // namespace qf

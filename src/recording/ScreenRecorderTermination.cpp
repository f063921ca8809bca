#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorder.h"

namespace qf {

RecordingTerminationLifecycle& ScreenRecorder::terminationLifecycle() const {
  RecordingTerminationLifecycle* lifecycle = terminationLifecycle_.load(std::memory_order_acquire);
  return lifecycle ? *lifecycle : RecordingTerminationLifecycle::shared();
}

}  // namespace qf

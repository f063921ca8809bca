#pragma once
// Helpers shared by the files that define ScreenRecorder; not part of its interface.
#include "platform/system/Log.h"
#include "recording/ScreenRecorderLogText.h"

#include <functional>
#include <memory>
#include <string>

namespace qf::screen_recorder {

inline const Logger& engineLog() { return screenRecorderLog(); }
inline const Logger& cursorLog() { return cursorRecordingLog(); }

inline const char* yesNo(bool value) { return logYesNo(value); }

// The engine's own errors (a stop that could not complete in time).
inline constexpr std::string_view kEngineErrorDomain = "QuillframeScreenRecorderErrorDomain";
inline constexpr std::int64_t kStreamStopTimedOutCode = 1;
inline constexpr std::int64_t kWriterFinishTimedOutCode = 2;

// Runs a blocking call on a thread of its own, so a call that never returns holds only that thread.
void runDetached(std::function<void()> work);

// A one-shot answer that either the work or its time-out gives on the main thread, never both.
// `timeoutSeconds` starts counting now; the loser's answer is dropped.
template <class Value>
class BoundedWait {
public:
  static std::shared_ptr<BoundedWait> make(std::function<void(Value)> resume) {
    auto wait = std::shared_ptr<BoundedWait>(new BoundedWait);
    wait->resume_ = std::move(resume);
    return wait;
  }
  // Main thread. True for the first answer only.
  bool answer(Value value) {
    if (answered_) return false;
    answered_ = true;
    auto resume = std::move(resume_);
    resume(std::move(value));
    return true;
  }
  bool answered() const { return answered_; }

private:
  BoundedWait() = default;
  bool answered_ = false;
  std::function<void(Value)> resume_;
};

// Runs `work` on the main thread after `seconds`.
void afterSeconds(double seconds, std::function<void()> work);

// Crash reports made after a recording ended or failed to start no longer carry its geometry.
void removeCaptureGeometryContext();

}  // namespace qf::screen_recorder

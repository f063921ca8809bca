#include "recording/StreamStopError.h"

#include "model/RecordingDiagnostics.h"

namespace qf {

// Diagnostics tell a user's stop from an interruption by these values.
static_assert(RecordingDiagnostics::kStreamErrorDomain == ScreenCaptureError::domain);
static_assert(RecordingDiagnostics::kUserStoppedStreamCode == static_cast<int>(ScreenCaptureError::Code::userStopped));

StreamStopError StreamStopError::from(const ScreenCaptureError& error) {
  return {std::string(ScreenCaptureError::domain), error.codeValue(), error.message()};
}

bool StreamStopError::isUserStop() const {
  return domain == ScreenCaptureError::domain && code == static_cast<int>(ScreenCaptureError::Code::userStopped);
}

}  // namespace qf

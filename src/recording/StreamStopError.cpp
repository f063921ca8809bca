#include "recording/StreamStopError.h"

namespace qf {

StreamStopError StreamStopError::from(const ScreenCaptureError& error) {
  return {std::string(ScreenCaptureError::domain), error.codeValue(), error.message()};
}

bool StreamStopError::isUserStop() const {
  return domain == ScreenCaptureError::domain && code == static_cast<int>(ScreenCaptureError::Code::userStopped);
}

}  // namespace qf

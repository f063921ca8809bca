#pragma once
// Errors of the screen capture stand-in: shareable content, content filters and screen streams.
// Callers classify them by domain and code, as the recorder does: `userStopped` is the user's own
// stop and never a failure, `notRunning` from a stop means the stream was already stopped (a
// confirmed stop); every other code is a capture failure. Each code carries its user-facing text.
#include <string>
#include <string_view>

namespace qf {

struct ScreenCaptureError {
  enum class Code : int {
    userStopped = -3817,
    notRunning = -3808,
    alreadyRunning = -3901,
    cannotConnect = -3902,       // the X display could not be opened
    connectionLost = -3903,      // the X server went away or the connection broke
    displayDisconnected = -3904, // the captured display no longer exists
    windowDestroyed = -3905,     // the captured window was destroyed
    extensionMissing = -3906,    // MIT-SHM (or Composite for a window) is not offered
    exclusionUnavailable = -3907,// windows cannot be left out without Composite
    invalidParameter = -3908,    // a configuration the stream cannot honour
    noCaptureSource = -3909,     // the display or window of the filter was not found
    grabFailed = -3910,          // the server refused a grab for another reason
    audioCaptureFailed = -3911,
    microphoneCaptureFailed = -3912,
    outputNotFound = -3913,      // removing an output that was never added
  };

  static constexpr std::string_view domain = "QuillframeScreenCaptureErrorDomain";

  Code code = Code::grabFailed;
  std::string detail;  // technical context for the log; not shown to the user

  int codeValue() const { return static_cast<int>(code); }
  std::string message() const;
  bool operator==(const ScreenCaptureError& other) const { return code == other.code; }
};

std::string_view toString(ScreenCaptureError::Code code);

}  // namespace qf

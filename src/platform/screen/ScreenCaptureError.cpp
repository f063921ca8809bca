/*
 * Turns a capture error code into a fixed identifier and into a sentence for the user. Both are
 * switches without a default branch, so a compiler that warns about unhandled enumerators can
 * point at a forgotten one, and a new code needs an entry in each.
 */
#include "platform/screen/ScreenCaptureError.h"

namespace qf {

// The view refers to a string literal, so it stays valid for the whole run of the program.
std::string_view toString(ScreenCaptureError::Code code) {
  using C = ScreenCaptureError::Code;
  switch (code) {
    case C::userStopped: return "user_stopped";
    case C::notRunning: return "not_running";
    case C::alreadyRunning: return "already_running";
    case C::cannotConnect: return "cannot_connect";
    case C::connectionLost: return "connection_lost";
    case C::displayDisconnected: return "display_disconnected";
    case C::windowDestroyed: return "window_destroyed";
    case C::extensionMissing: return "extension_missing";
    case C::exclusionUnavailable: return "exclusion_unavailable";
    case C::invalidParameter: return "invalid_parameter";
    case C::noCaptureSource: return "no_capture_source";
    case C::grabFailed: return "grab_failed";
    case C::audioCaptureFailed: return "audio_capture_failed";
    case C::microphoneCaptureFailed: return "microphone_capture_failed";
    case C::outputNotFound: return "output_not_found";
  }
  // Reached only when the value matches no enumerator, for example one cast from an arbitrary int.
  return "unknown";
}

// Depends on `code` alone; `detail` is left out, so two errors with the same code read the same to
// the user.
std::string ScreenCaptureError::message() const {
  using C = Code;
  switch (code) {
    case C::userStopped: return "The recording was stopped by the user.";
    case C::notRunning: return "The capture was not running.";
    case C::alreadyRunning: return "The capture is already running.";
    case C::cannotConnect: return "The display could not be opened for recording.";
    case C::connectionLost: return "The connection to the display was lost.";
    case C::displayDisconnected: return "The recorded display was disconnected.";
    case C::windowDestroyed: return "The recorded window was closed.";
    case C::extensionMissing: return "The display server lacks a feature that recording needs.";
    case C::exclusionUnavailable: return "The display server cannot hide Quillframe's own windows from the recording.";
    case C::invalidParameter: return "The recording settings are not valid for this display.";
    case C::noCaptureSource: return "The display or window to record was not found.";
    case C::grabFailed: return "The screen could not be read.";
    case C::audioCaptureFailed: return "System audio could not be recorded.";
    case C::microphoneCaptureFailed: return "The microphone could not be recorded.";
    case C::outputNotFound: return "The capture output was not found.";
  }
  // The same fallback as in `toString`, for a value outside the enumeration.
  return "Screen capture failed.";
}

}  // namespace qf

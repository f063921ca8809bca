#pragma once
// The rules that turn the recorder's state into the words, symbols and accessibility texts of its
// controls. Pure functions of plain values, so every window shows the same text for the same state
// and the rules can be checked without a window.
#include "model/RecordingDiagnostics.h"

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// 24 lower-case hexadecimal digits: the first 12 bytes of the SHA-256 of the text's UTF-8 bytes.
// Stable across runs, so a device's control keeps its identifier.
std::string accessibilityIdentifierToken(std::string_view text);

// What the input controls show: the switches, the chosen devices' names and the two accesses.
struct InputControlState {
  bool includeSystemAudio = false;
  bool includeMicrophone = false;
  std::optional<std::string> microphoneName;  // the selected microphone
  bool microphoneAccessGranted = false;
  int cameraToggleState = 0;  // 0 off, 1 on without a device, 2 on with one
  bool includeCamera = false;
  std::optional<std::string> cameraName;  // the selected camera
  bool cameraAccessGranted = false;
};

// Icon names are the project's own icons (RecorderIcons).
std::string_view systemAudioIconName(const InputControlState& state);
std::string systemAudioLabel(const InputControlState& state);
std::string_view microphoneIconName(const InputControlState& state);
std::string microphoneStatusLabel(const InputControlState& state);
bool isMicrophoneActive(const InputControlState& state);
std::string microphoneAccessibilityValue(const InputControlState& state);
std::string_view cameraIconName(const InputControlState& state);
std::string cameraStatusLabel(const InputControlState& state);
std::string cameraAccessibilityValue(const InputControlState& state);

// The first keyword the name holds (case-insensitive) gives the label; else its first word, cut to
// 10 characters.
std::string shortMicrophoneLabel(std::string_view name);
std::string shortCameraLabel(std::string_view name);

// "<n> available".
std::string windowPickerValue(std::size_t windowCount);

std::string interruptedRecordingTitle(const RecordingDiagnostics& diagnostics, bool wasDiscarded);
std::string interruptedRecordingMessage(const RecordingDiagnostics& diagnostics, bool wasDiscarded);

// "MM:SS" below an hour, "HH:MM:SS" from then on; each field at least two digits.
std::string formatRecordingClock(long long seconds);
// Whole seconds of an elapsed time: truncated toward zero, never negative, 0 for a non-finite value.
long long wholeRecordingSeconds(double elapsedSeconds);

// The inputs the next recording lacks, in the order system audio, microphone, camera.
std::vector<std::string> recordingInputWarnings(const InputControlState& state);

// The capture-typing switch and what it says.
inline constexpr std::string_view kCaptureTypingTitle = "Capture Typing (Sensitive)";
// Typed text is recorded as it is typed, passwords included: the switch says so where it is turned on.
inline constexpr std::string_view kCaptureTypingWarning =
    "Records every key you type while recording, including passwords.";

}  // namespace qf

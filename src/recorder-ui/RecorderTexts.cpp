/*
 * Turns plain values from the recorder's state into the labels, icon names, accessibility values,
 * notices and clock text that its windows show. Each group of functions reads the same state
 * struct but tests its conditions in its own order, so a label and an icon for one state may
 * stress different problems. The interrupted-recording title and message likewise rank the same
 * diagnostics differently. Nothing is kept between calls, and missing names, negative times and
 * non-finite times all have a defined result. Most branches return at the first match, so moving a
 * test changes what users read.
 */
#include "recorder-ui/RecorderTexts.h"

#include "platform/system/Sha256.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstdio>
#include <utility>

namespace qf {

std::string accessibilityIdentifierToken(std::string_view text) {
  const Sha256Digest digest = sha256(text);
  static constexpr char hex[] = "0123456789abcdef";
  std::string token;
  token.reserve(24);
  for (std::size_t i = 0; i < 12; ++i) {
    // The high four bits go first, so a byte 0xe3 becomes "e3" and the token equals the start of
    // the usual hexadecimal digest. Twelve bytes at two digits each fill the 24 characters
    // reserved above.
    token.push_back(hex[digest[i] >> 4]);
    token.push_back(hex[digest[i] & 0x0F]);
  }
  return token;
}

namespace {

// The order of the keyword list decides, not the position in the name: with "USB" listed first, a
// name that mentions usb last still gets "USB". When no keyword is found, the first word is used,
// limited to ten characters.
std::string shortLabel(std::string_view name, std::initializer_list<std::pair<const char*, const char*>> keywords) {
  const QString text = QString::fromUtf8(name.data(), static_cast<qsizetype>(name.size()));
  for (const auto& [word, label] : keywords) {
    if (text.contains(QString::fromUtf8(word), Qt::CaseInsensitive)) return label;
  }
  // A name that is empty or starts with a space leaves this at 0, so the label comes out empty.
  qsizetype end = 0;
  while (end < text.size() && !text.at(end).isSpace()) ++end;
  const QString firstWord = text.left(end);
  // Cut after ten user-perceived characters, never inside one.
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, firstWord);
  // The finder starts at position 0, so the first boundary it reports lies after the first
  // character and the tenth lies after the tenth character. A shorter word runs out of boundaries
  // first and keeps its full length.
  int count = 0;
  qsizetype cut = firstWord.size();
  while (graphemes.toNextBoundary() != -1) {
    if (++count == 10) {
      cut = graphemes.position();
      break;
    }
  }
  return firstWord.left(cut).toStdString();
}

}  // namespace

// "Internal" is mapped to "Built-in", so both spellings give one label. A name with two keywords
// takes the earlier entry, so reordering the list changes labels.
std::string shortMicrophoneLabel(std::string_view name) {
  return shortLabel(name, {{"USB", "USB"}, {"Built-in", "Built-in"}, {"Internal", "Built-in"}, {"AirPods", "AirPods"},
                           {"Bluetooth", "Bluetooth"}});
}

// The camera list has its own keywords and order, so one device name can get different labels as a
// camera and as a microphone.
std::string shortCameraLabel(std::string_view name) {
  return shortLabel(name, {{"FaceTime", "FaceTime"}, {"USB", "USB"}, {"Built-in", "Built-in"}, {"Internal", "Built-in"},
                           {"OBS", "OBS"}, {"Virtual", "Virtual"}});
}

std::string_view systemAudioIconName(const InputControlState& state) {
  return state.includeSystemAudio ? "speaker-on" : "speaker-off";
}

std::string systemAudioLabel(const InputControlState& state) { return state.includeSystemAudio ? "System" : "System Off"; }

// A missing device and a refused access share the warning symbol; the label and the accessibility
// value tell them apart.
std::string_view microphoneIconName(const InputControlState& state) {
  if (!state.includeMicrophone) return "microphone-off";
  if (!state.microphoneName) return "warning";
  return state.microphoneAccessGranted ? "microphone" : "warning";
}

std::string microphoneStatusLabel(const InputControlState& state) {
  // Access is tested before the device here, unlike the symbol and the accessibility value.
  if (!state.includeMicrophone) return "Mic Off";
  // With neither access nor a device the label is "Mic: Denied", while the accessibility value for
  // the same state speaks of the missing microphone.
  if (!state.microphoneAccessGranted) return "Mic: Denied";
  // On, but no microphone is there: Start will ask about it, so the bar must not call it off.
  if (!state.microphoneName) return "Mic: Not Found";
  return shortMicrophoneLabel(*state.microphoneName);
}

// True in exactly the case where the icon is "microphone". A name that is present but empty still
// counts as a device, because the optional is tested and not its text.
bool isMicrophoneActive(const InputControlState& state) {
  return state.includeMicrophone && state.microphoneName && state.microphoneAccessGranted;
}

// The device is tested before the access, which also guards the two reads of the name that follow.
std::string microphoneAccessibilityValue(const InputControlState& state) {
  if (!state.includeMicrophone) return "Off";
  if (!state.microphoneName) return "On. No microphone selected";
  if (state.microphoneAccessGranted) return *state.microphoneName + " selected";
  return *state.microphoneName + " selected. Microphone permission not granted";
}

// The symbol depends on the toggle state alone: state 2 without a name still shows "camera"
// although the label says "Unavailable". Any value other than 0 and 1 takes the default branch.
std::string_view cameraIconName(const InputControlState& state) {
  switch (state.cameraToggleState) {
    case 0: return "camera-off";
    case 1: return "warning";
    default: return "camera";
  }
}

std::string cameraStatusLabel(const InputControlState& state) {
  if (state.cameraToggleState == 0) return "Camera Off";
  // State 2 does not prove that a name is present, so the name is tested too before it is read.
  if (state.cameraToggleState == 1 || !state.cameraName) return "Unavailable";
  return shortCameraLabel(*state.cameraName);
}

// Unlike the short label, this gives the full device name and mentions a refused permission.
std::string cameraAccessibilityValue(const InputControlState& state) {
  if (state.cameraToggleState == 0) return "Off";
  if (state.cameraToggleState == 1 || !state.cameraName) return "On. Preferred camera unavailable";
  if (state.cameraAccessGranted) return *state.cameraName + " selected";
  return *state.cameraName + " selected. Camera permission not granted";
}

std::string windowPickerValue(std::size_t windowCount) { return std::to_string(windowCount) + " available"; }

// Discarding wins over everything else, then an interruption, then a recovery, then missing video.
// A recording that was both interrupted and recovered is therefore titled as interrupted.
std::string interruptedRecordingTitle(const RecordingDiagnostics& diagnostics, bool wasDiscarded) {
  using Reason = RecordingDiagnostics::TerminationReason;
  // A stream error caused by the user's own stop does not count as an interruption, so such a
  // recording can still reach the later titles.
  const bool interruptedBySystem = diagnostics.streamStopError && !diagnostics.isUserStoppedStream();
  if (wasDiscarded) return "Partial Recording Discarded";
  if (diagnostics.terminationReason == Reason::interrupted || interruptedBySystem) return "Recording Was Interrupted";
  if (diagnostics.didRecoverPartialMedia) return "Partial Recording Recovered";
  if (diagnostics.terminationReason == Reason::noVideoFrames) return "No Video Was Captured";
  return "Recording Couldn\u2019t Be Saved";
}

// The order differs from the title's: missing video is tested ahead of interruption. A recording
// without frames that also has a stream error gets the interrupted title with the no-video
// message.
std::string interruptedRecordingMessage(const RecordingDiagnostics& diagnostics, bool wasDiscarded) {
  using Reason = RecordingDiagnostics::TerminationReason;
  const bool interruptedBySystem = diagnostics.streamStopError && !diagnostics.isUserStoppedStream();
  if (wasDiscarded) {
    return "The partial recording was permanently deleted. Export diagnostics if you want support to investigate what "
           "happened.";
  }
  if (diagnostics.terminationReason == Reason::noVideoFrames) {
    return "The screen capture didn\u2019t deliver any video for this recording, so it was stopped. Recording an area or "
           "the whole display usually works. Please report this so we can look into it.";
  }
  // Disk space is looked for first and in any letter case, so "code -11800, disk full" gives the
  // disk message. A writer error that matches neither text falls through to the tests below.
  if (diagnostics.writerError) {
    const QString error = QString::fromStdString(*diagnostics.writerError);
    if (error.toLower().contains("disk full")) return "Your computer may have run out of disk space.";
    if (error.contains("-11800")) return "The media service was interrupted. Please try again.";
  }
  // An interrupted recording must not take this branch even when media was recovered, because its
  // text blames the finalization.
  if (diagnostics.terminationReason != Reason::interrupted && diagnostics.didRecoverPartialMedia && !interruptedBySystem) {
    return "Quillframe recovered a playable partial recording after finalization failed. Review it or export "
           "diagnostics for support.";
  }
  // Tested ahead of the system stop, whose text says that nothing usable could be recovered.
  if (diagnostics.isUsablePartialRecording()) {
    return "The system interrupted screen capture. Review any recovered recording, or export diagnostics for support.";
  }
  if (diagnostics.isSystemStoppedStream()) {
    return "The system interrupted screen capture and no usable recording could be recovered.";
  }
  if (diagnostics.streamStopError) return "Screen capture was interrupted. Export diagnostics so support can investigate.";
  // Reached when no more specific cause was found. The frame count separates a start that failed
  // from a later error: 9 frames still read as a failed start, 10 as a technical error.
  if (diagnostics.successfullyAppendedVideoFrameCount >= 10) return "A technical error occurred during the recording.";
  return "The capture session failed to start properly. Please try again.";
}

// Negative input shows as zero. 307 seconds give 307 / 60 = 5 and 307 % 60 = 7, so "05:07". The
// hours are not wrapped: 360000 seconds show as "100:00:00".
std::string formatRecordingClock(long long seconds) {
  if (seconds < 0) seconds = 0;
  char text[48];
  if (seconds < 3600) {
    std::snprintf(text, sizeof text, "%02lld:%02lld", seconds / 60, seconds % 60);
  } else {
    std::snprintf(text, sizeof text, "%02lld:%02lld:%02lld", seconds / 3600, (seconds / 60) % 60, seconds % 60);
  }
  return text;
}

long long wholeRecordingSeconds(double elapsedSeconds) {
  // Comparisons with NaN are false, so NaN would slip past the range tests and reach the cast; it
  // has to be caught here. Infinity gives 0 as well, not the upper limit.
  if (!std::isfinite(elapsedSeconds) || elapsedSeconds <= 0) return 0;
  // Beyond any real recording; keeps the conversion defined.
  if (elapsedSeconds > 9.0e15) return 9'000'000'000'000'000LL;
  return static_cast<long long>(std::trunc(elapsedSeconds));
}

// Each input adds at most one line, with the switch tested first, then the device, then the
// access. The camera is judged by includeCamera here, not by the toggle state that the camera
// labels use, so a caller must fill in both.
std::vector<std::string> recordingInputWarnings(const InputControlState& state) {
  std::vector<std::string> warnings;
  if (!state.includeSystemAudio) warnings.emplace_back("System audio will not be captured.");
  if (!state.includeMicrophone) {
    warnings.emplace_back("Microphone input is disabled for this recording.");
  } else if (!state.microphoneName) {
    warnings.emplace_back("Microphone recording is enabled, but no input is selected.");
  } else if (!state.microphoneAccessGranted) {
    warnings.emplace_back("Microphone permission is not granted. The track will be silent.");
  }
  if (!state.includeCamera) {
    warnings.emplace_back("Camera overlay is disabled for this recording.");
  } else if (!state.cameraName) {
    warnings.emplace_back("Camera overlay is enabled, but no camera device is available.");
  } else if (!state.cameraAccessGranted) {
    warnings.emplace_back("Camera permission is not granted. The overlay will be hidden.");
  }
  return warnings;
}

}  // namespace qf

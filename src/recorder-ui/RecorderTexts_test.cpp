/*
 * Checks the recorder's text rules with tables of states and expected strings, and checks that the
 * named icons really produce pixels. Most tests build an input state or a diagnostics value, run
 * several rules on it and compare the results, so a table row shows how the label, icon and value
 * differ for one state. Many rows satisfy two conditions at once and so pin down which one wins.
 * The clock rows pass through both time functions, and the icon test needs a working pixmap
 * environment.
 */
#include "recorder-ui/RecorderTexts.h"

#include "platform/system/Sha256.h"
#include "recorder-ui/RecorderIcons.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The inputs cover an empty text, plain ASCII and a character that takes two bytes in UTF-8, so
// the digest is checked over bytes and not over characters.
TEST(AccessibilityIdentifierToken, IsTheFirstTwelveDigestBytesInLowerCaseHex) {
  for (std::string_view input : {std::string_view(""), std::string_view("alsa_input.usb-mic"), std::string_view("Kamera \u00e9")}) {
    const std::string token = accessibilityIdentifierToken(input);
    ASSERT_EQ(token.size(), 24u) << input;
    EXPECT_EQ(token.find_first_not_of("0123456789abcdef"), std::string::npos);
    // Compared with the library's own hexadecimal form, which would expose swapped digits within a
    // byte or a wrong starting byte.
    EXPECT_EQ(token, toHex(sha256(input)).substr(0, 24));
    EXPECT_EQ(token, accessibilityIdentifierToken(input));
  }
  // Known value: SHA-256 of the empty text begins e3b0c442 98fc1c14 9afbf4c8.
  EXPECT_EQ(accessibilityIdentifierToken(""), "e3b0c44298fc1c149afbf4c8");
  // Two names that differ in their last letter must not share an identifier.
  EXPECT_NE(accessibilityIdentifierToken("mic-a"), accessibilityIdentifierToken("mic-b"));
}

// Rows with two keywords fix the list order, and rows without one fix the first-word rule. The
// headset row differs between the columns because the camera list has no Bluetooth entry. The
// accented row must keep ten characters although they take 15 bytes in UTF-8, so a cut by bytes
// would fail it.
TEST(ShortDeviceLabels, KeywordsInOrderThenTheFirstWordCutToTenCharacters) {
  struct Case {
    std::string name;
    std::string microphone;
    std::string camera;
  } cases[] = {
      {"MacBook Pro Microphone", "MacBook", "MacBook"},
      {"AirPods with usb dongle", "USB", "USB"},
      {"Internal Microphone", "Built-in", "Built-in"},
      {"Built-in FaceTime HD Camera", "Built-in", "FaceTime"},
      {"OBS Virtual Camera", "OBS", "OBS"},
      {"Some bluetooth headset", "Bluetooth", "Some"},
      {"Extraordinarily long name", "Extraordin", "Extraordin"},
      {"", "", ""},
      {" Leading space", "", ""},
      {"\u00c9l\u00e9gant\u00e9\u00e9\u00e9\u00e9\u00e9X mic", "\u00c9l\u00e9gant\u00e9\u00e9\u00e9", "\u00c9l\u00e9gant\u00e9\u00e9\u00e9"},
  };
  // Both functions run on each name, and the name is printed on failure to show which row broke.
  for (const auto& c : cases) {
    EXPECT_EQ(shortMicrophoneLabel(c.name), c.microphone) << c.name;
    EXPECT_EQ(shortCameraLabel(c.name), c.camera) << c.name;
  }
}

// The second row has neither device nor access: the label reports the access and the value reports
// the device. The fourth row has a keyword in its name, but the label must still say "Mic:
// Denied", since the access test returns before any shortening. The first row shows that a
// switched-off microphone hides both a device and a granted access.
TEST(InputControlTexts, MicrophoneRulesTestAccessAndDeviceInTheirOwnOrder) {
  struct Case {
    bool include;
    std::optional<std::string> name;
    bool granted;
    std::string_view icon;
    std::string label;
    bool active;
    std::string value;
  } cases[] = {
      {false, "USB Mic", true, "microphone-off", "Mic Off", false, "Off"},
      {true, std::nullopt, false, "warning", "Mic: Denied", false, "On. No microphone selected"},
      {true, std::nullopt, true, "warning", "Mic: Not Found", false, "On. No microphone selected"},
      {true, "External USB Mic", false, "warning", "Mic: Denied", false,
       "External USB Mic selected. Microphone permission not granted"},
      {true, "Studio Condenser", true, "microphone", "Studio", true, "Studio Condenser selected"},
  };
  for (const auto& c : cases) {
    // A fresh state for each row keeps fields of one row from leaking into the next.
    InputControlState state;
    state.includeMicrophone = c.include;
    state.microphoneName = c.name;
    state.microphoneAccessGranted = c.granted;
    EXPECT_EQ(microphoneIconName(state), c.icon) << c.value;
    EXPECT_EQ(microphoneStatusLabel(state), c.label) << c.value;
    EXPECT_EQ(isMicrophoneActive(state), c.active) << c.value;
    EXPECT_EQ(microphoneAccessibilityValue(state), c.value);
  }
}

// The third row has toggle state 2 without a name: the icon stays "camera" while both texts report
// it unavailable. The last two rows differ in the access alone, and only the accessibility value
// changes between them.
TEST(InputControlTexts, CameraTextIgnoresAccessButTheValueNamesIt) {
  struct Case {
    int toggle;
    std::optional<std::string> name;
    bool granted;
    std::string_view icon;
    std::string label;
    std::string value;
  } cases[] = {
      {0, "Cam", true, "camera-off", "Camera Off", "Off"},
      {1, "Cam", true, "warning", "Unavailable", "On. Preferred camera unavailable"},
      {2, std::nullopt, true, "camera", "Unavailable", "On. Preferred camera unavailable"},
      {2, "Logi Webcam", false, "camera", "Logi", "Logi Webcam selected. Camera permission not granted"},
      {2, "Logi Webcam", true, "camera", "Logi", "Logi Webcam selected"},
  };
  for (const auto& c : cases) {
    InputControlState state;
    state.cameraToggleState = c.toggle;
    state.cameraName = c.name;
    state.cameraAccessGranted = c.granted;
    EXPECT_EQ(cameraIconName(state), c.icon) << c.value;
    EXPECT_EQ(cameraStatusLabel(state), c.label) << c.value;
    EXPECT_EQ(cameraAccessibilityValue(state), c.value);
  }
  // A default state has system audio off, so the off texts are checked before the switch is set.
  InputControlState audio;
  EXPECT_EQ(systemAudioLabel(audio), "System Off");
  EXPECT_EQ(systemAudioIconName(audio), "speaker-off");
  audio.includeSystemAudio = true;
  EXPECT_EQ(systemAudioLabel(audio), "System");
  EXPECT_EQ(windowPickerValue(0), "0 available");
}

// Goes through icon names used by the text rules and by the recorder's controls. A new name must
// be added here by hand to be covered.
TEST(InputControlTexts, EveryIconTheRulesNameHasADrawing) {
  for (std::string_view name : {"speaker-on", "speaker-off", "microphone", "microphone-off", "warning", "camera", "camera-off",
                                "close", "display", "window-picker", "area", "notes", "settings", "refresh", "checkmark",
                                "stop", "pause", "play", "trash", "grip", "tray", "power", "camera-preview", "keyboard",
                                "shield-warning", "update", "report", "window", "area-select"}) {
    EXPECT_TRUE(hasRecorderIcon(name)) << name;
    // A size of 22 at a ratio of 2.0 has to give 22 * 2 = 44 real pixels on each side.
    const QPixmap pixmap = recorderIcon(name, Qt::red, QSize(22, 22), 2.0);
    // A null pixmap ends the whole test at this name, since the pixel checks below would have
    // nothing to read.
    ASSERT_FALSE(pixmap.isNull()) << name;
    EXPECT_EQ(pixmap.size(), QSize(44, 44)) << name;  // drawn at the device pixel ratio
    const QImage image = pixmap.toImage();
    // One pixel that is nearly opaque and strongly red is enough. This catches an icon that has
    // the right size but is blank or ignores the requested colour. Both loops stop at the first
    // hit.
    bool drawn = false;
    for (int y = 0; y < image.height() && !drawn; ++y)
      for (int x = 0; x < image.width() && !drawn; ++x) drawn = qAlpha(image.pixel(x, y)) > 200 && qRed(image.pixel(x, y)) > 200;
    EXPECT_TRUE(drawn) << name;
  }
  // An unknown name must give a null pixmap, not a blank one of the requested size.
  EXPECT_FALSE(hasRecorderIcon("no-such-icon"));
  EXPECT_TRUE(recorderIcon("no-such-icon", Qt::red, QSize(22, 22), 1).isNull());
}

// The rows sit on both sides of the switch to hours: 3599 gives "59:59" and 3600 gives "01:00:00".
// The value 1e300 is capped at 9e15 seconds, and 9e15 / 3600 is exactly 2500000000000 hours, so
// minutes and seconds are zero.
TEST(RecordingClockFormat, MinutesBelowAnHourThenHours) {
  struct Case {
    double elapsed;
    std::string text;
  } cases[] = {{0, "00:00"},     {59.9, "00:59"},        {60, "01:00"},        {307, "05:07"},
               {3599, "59:59"},  {3600, "01:00:00"},     {3661, "01:01:01"},   {360000, "100:00:00"},
               {-4, "00:00"},    {std::nan(""), "00:00"}, {1e300, "2500000000000:00:00"}};
  // Runs the conversion and the formatting together, so 59.9 must be truncated to 59 and not
  // rounded up to a minute.
  for (const auto& c : cases) EXPECT_EQ(formatRecordingClock(wholeRecordingSeconds(c.elapsed)), c.text) << c.elapsed;
}

// Builds diagnostics with just the fields that the notice rules read. The defaults stand for a
// failure without a stream error, recovery, writer error or frames, so a row names only what
// matters to it.
RecordingDiagnostics outcome(RecordingDiagnostics::TerminationReason reason, std::optional<std::string> streamError = std::nullopt,
                             std::optional<std::int64_t> code = std::nullopt, bool recovered = false,
                             std::optional<std::string> writerError = std::nullopt, std::int64_t frames = 0) {
  RecordingDiagnostics d;
  d.terminationReason = reason;
  d.streamStopError = streamError;
  // The code is stored together with its domain, so a row that gives a code describes a complete
  // stream error.
  if (code) {
    d.streamStopErrorDomain = std::string(RecordingDiagnostics::kStreamErrorDomain);
    d.streamStopErrorCode = code;
  }
  d.didRecoverPartialMedia = recovered;
  d.writerError = writerError;
  d.successfullyAppendedVideoFrameCount = frames;
  return d;
}

// Each row is chosen so that a swapped test would show. The third row has no frames and a stream
// error, so its title and message come from different causes. The row with both the -11800 code
// and "disk full" proves that disk space wins. The rows with 9 and 10 frames sit on either side of
// the threshold. The recovered row carries a stop by the user, which must not turn it into an
// interruption.
TEST(InterruptedRecordingNotice, TitleAndMessageFollowTheirOwnOrders) {
  using R = RecordingDiagnostics::TerminationReason;
  const auto userStop = RecordingDiagnostics::kUserStoppedStreamCode;
  struct Case {
    RecordingDiagnostics diagnostics;
    bool discarded;
    std::string title;
    std::string messageStart;
  } cases[] = {
      {outcome(R::interrupted, "gone", -1), true, "Partial Recording Discarded", "The partial recording was permanently deleted."},
      {outcome(R::noVideoFrames), false, "No Video Was Captured", "The screen capture didn\u2019t deliver any video"},
      {outcome(R::noVideoFrames, "display lost", -1), false, "Recording Was Interrupted", "The screen capture didn\u2019t deliver any video"},
      {outcome(R::failed, std::nullopt, std::nullopt, true, "Write failed: DISK FULL"), false, "Partial Recording Recovered",
       "Your computer may have run out of disk space."},
      {outcome(R::failed, std::nullopt, std::nullopt, false, "code -11800, disk full"), false, "Recording Couldn\u2019t Be Saved",
       "Your computer may have run out of disk space."},
      {outcome(R::failed, std::nullopt, std::nullopt, false, "error -11800"), false, "Recording Couldn\u2019t Be Saved",
       "The media service was interrupted."},
      {outcome(R::failed, std::nullopt, std::nullopt, false, std::nullopt, 9), false, "Recording Couldn\u2019t Be Saved",
       "The capture session failed to start properly."},
      {outcome(R::failed, std::nullopt, std::nullopt, false, std::nullopt, 10), false, "Recording Couldn\u2019t Be Saved",
       "A technical error occurred during the recording."},
      {outcome(R::recoveredPartial, "stopped", userStop, true), false, "Partial Recording Recovered",
       "Quillframe recovered a playable partial recording"},
      {outcome(R::interrupted, "stopped", RecordingDiagnostics::kSystemStoppedStreamCode), false, "Recording Was Interrupted",
       "The system interrupted screen capture and no usable recording"},
      {outcome(R::interrupted, "socket closed", -5), false, "Recording Was Interrupted", "Screen capture was interrupted."},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(interruptedRecordingTitle(c.diagnostics, c.discarded), c.title) << c.messageStart;
    // rfind with position 0 can match only at the start, so a result of 0 means that the message
    // begins with the expected words. The rest of the wording is free to change.
    EXPECT_EQ(interruptedRecordingMessage(c.diagnostics, c.discarded).rfind(c.messageStart, 0), 0u)
        << interruptedRecordingMessage(c.diagnostics, c.discarded);
  }
}

// Starts with all inputs off, then all on, then breaks the second state in two ways. Expected
// lists are compared whole, so an extra line or a changed order fails too.
TEST(ReadyPanelWarnings, OneLinePerMissingInputInOrder) {
  InputControlState off;
  EXPECT_EQ(recordingInputWarnings(off),
            (std::vector<std::string>{"System audio will not be captured.", "Microphone input is disabled for this recording.",
                                      "Camera overlay is disabled for this recording."}));
  InputControlState on{.includeSystemAudio = true, .includeMicrophone = true, .microphoneName = "Mic",
                       .microphoneAccessGranted = true, .cameraToggleState = 2, .includeCamera = true,
                       .cameraName = "Cam", .cameraAccessGranted = true};
  EXPECT_TRUE(recordingInputWarnings(on).empty());
  // Copied from the complete state, so the switches stay on and the result comes from the missing
  // names alone. System audio is still on and adds no line.
  InputControlState noDevices = on;
  noDevices.microphoneName.reset();
  noDevices.microphoneAccessGranted = false;  // the missing device wins over the permission
  noDevices.cameraName.reset();
  EXPECT_EQ(recordingInputWarnings(noDevices),
            (std::vector<std::string>{"Microphone recording is enabled, but no input is selected.",
                                      "Camera overlay is enabled, but no camera device is available."}));
  // Here the devices are present and the accesses are refused, which is the last test in each
  // chain.
  InputControlState denied = on;
  denied.microphoneAccessGranted = false;
  denied.cameraAccessGranted = false;
  EXPECT_EQ(recordingInputWarnings(denied),
            (std::vector<std::string>{"Microphone permission is not granted. The track will be silent.",
                                      "Camera permission is not granted. The overlay will be hidden."}));
}

}  // namespace
}  // namespace qf

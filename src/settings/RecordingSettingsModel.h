#pragma once
// The Recording tab's choices and texts: the chips of each row with the raw value each stores, how
// a stored text reads back and the line that explains the current choice.
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct SettingsChoice {
  std::string label;  // "30"
  std::string raw;    // "fps30"
};

struct RecordingSettingsModel {
  static const std::vector<SettingsChoice>& frameRateChoices();    // Auto, 30, 60
  static const std::vector<SettingsChoice>& cursorDetailChoices();  // Standard, Enhanced
  // The stored text when it is a raw value, else "auto" and "Enhanced".
  static std::string currentFrameRate(std::string_view stored);
  static std::string currentCursorDetail(std::string_view stored);
  static std::string frameRateExplanation(std::string_view stored);
  static std::string cursorDetailExplanation(std::string_view stored);
  // "settings.recording.frameRate.fps30", "settings.recording.cursorDetail.Standard".
  static std::string frameRateIdentifier(const SettingsChoice& choice);
  static std::string cursorDetailIdentifier(const SettingsChoice& choice);
};

}  // namespace qf

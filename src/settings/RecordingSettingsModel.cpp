/*
 * Turns the stored recording texts into what the page shows: the chips, the current choice and its
 * explanation. A stored text is parsed to its enum first, and one that does not parse falls back
 * to automatic or enhanced. The current-value and explanation functions share these fallbacks, so
 * the chip and the line below it agree.
 */
#include "settings/RecordingSettingsModel.h"

#include "model/CursorClickEffectsSettings.h"
#include "model/FrameRateMode.h"

namespace qf {

const std::vector<SettingsChoice>& RecordingSettingsModel::frameRateChoices() {
  static const std::vector<SettingsChoice> choices{{"Auto", "auto"}, {"30", "fps30"}, {"60", "fps60"}};
  return choices;
}

// The highest level has no chip; a stored one is still honoured.
const std::vector<SettingsChoice>& RecordingSettingsModel::cursorDetailChoices() {
  // The raw text is what a click stores and what the highlight is compared with, so it must match
  // the enum's text exactly, capitals included.
  static const std::vector<SettingsChoice> choices{{"Standard", "Standard"}, {"Enhanced", "Enhanced"}};
  return choices;
}

std::string RecordingSettingsModel::currentFrameRate(std::string_view stored) {
  // Parsing and printing again turns an unknown text into the fallback's raw value, so a chip is
  // still highlighted.
  return std::string(toString(frameRateModeFromString(stored).value_or(FrameRateMode::automatic)));
}

std::string RecordingSettingsModel::currentCursorDetail(std::string_view stored) {
  return std::string(toString(fromString<CursorDetailLevel>(stored).value_or(CursorDetailLevel::enhanced)));
}

std::string RecordingSettingsModel::frameRateExplanation(std::string_view stored) {
  // Parses for itself, so the stored text and the result of currentFrameRate() give the same line.
  switch (frameRateModeFromString(stored).value_or(FrameRateMode::automatic)) {
    case FrameRateMode::automatic: return "Chooses best frame rate based on display & performance";
    case FrameRateMode::fps30: return "Standard frame rate (balanced performance)";
    case FrameRateMode::fps60: return "High frame rate (smoother motion)";
  }
  return {};
}

std::string RecordingSettingsModel::cursorDetailExplanation(std::string_view stored) {
  switch (fromString<CursorDetailLevel>(stored).value_or(CursorDetailLevel::enhanced)) {
    // No chip stores this level, but a preference that already holds it still gets its own
    // explanation.
    case CursorDetailLevel::maximum: return "Highest precision cursor tracking (~45-60 FPS)";
    case CursorDetailLevel::enhanced: return "Balanced precision and performance (~25-35 FPS)";
    case CursorDetailLevel::standard: return "Basic cursor tracking (~10-20 FPS)";
  }
  return {};
}

std::string RecordingSettingsModel::frameRateIdentifier(const SettingsChoice& choice) {
  return "settings.recording.frameRate." + choice.raw;
}

// The raw value is the suffix, so a change to it also changes the chip's object name.
std::string RecordingSettingsModel::cursorDetailIdentifier(const SettingsChoice& choice) {
  return "settings.recording.cursorDetail." + choice.raw;
}

}  // namespace qf

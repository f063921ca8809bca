/*
 * Gives the recorder's code its two loggers and turns numbers, rectangles and session IDs into the
 * text used in log lines; rectText is built on fixedDecimals, with one decimal for each value.
 */
#include "recording/ScreenRecorderLogText.h"

#include "platform/system/Uuid.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

namespace qf {

const Logger& screenRecorderLog() {
  static const Logger log("com.quillframe", "ScreenRecorder");
  return log;
}

const Logger& cursorRecordingLog() {
  static const Logger log("com.quillframe", "CursorRecording");
  return log;
}

std::string fixedDecimals(double value, int decimals) {
  char text[64];
  std::snprintf(text, sizeof text, "%.*f", decimals, value);
  return text;
}

std::string rectText(const QRectF& rect) {
  return "(" + fixedDecimals(rect.x(), 1) + ", " + fixedDecimals(rect.y(), 1) + ", " + fixedDecimals(rect.width(), 1) +
         ", " + fixedDecimals(rect.height(), 1) + ")";
}

std::optional<std::string> lowercaseUuid(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto uuid = Uuid::fromString(*text);
  if (!uuid) return std::nullopt;
  std::string lower = uuid->toString();
  // tolower is defined for values an unsigned char can hold, hence the parameter type.
  std::ranges::transform(lower, lower.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return lower;
}

}  // namespace qf

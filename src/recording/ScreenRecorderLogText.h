#pragma once
// The recorder's log and the few text forms its lines and telemetry share: "YES"/"NO", fixed
// decimals, rectangles as "(x, y, w, h)" and session IDs as lower-case UUIDs.
#include "platform/system/Log.h"

#include <QRectF>

#include <optional>
#include <string>

namespace qf {

const Logger& screenRecorderLog();  // category "ScreenRecorder"
const Logger& cursorRecordingLog();  // category "CursorRecording"

inline const char* logYesNo(bool value) { return value ? "YES" : "NO"; }
std::string fixedDecimals(double value, int decimals);
std::string rectText(const QRectF& rect);
// Lower-case canonical text of a UUID; nothing when absent or not a UUID.
std::optional<std::string> lowercaseUuid(const std::optional<std::string>& text);

}  // namespace qf

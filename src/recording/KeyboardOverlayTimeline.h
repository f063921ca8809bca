#pragma once
// The recorded keys as the keyboard overlay and the cursor data file see them: on the movie's
// timeline, and filtered to shortcuts when the user did not agree to record typing.
#include "model/CursorDataPackage.h"
#include "model/KeyboardEvent.h"

#include <cstdint>
#include <optional>
#include <span>
#include <vector>

namespace qf {

// A keystroke that is a shortcut: Command or Control held, or Option with a navigation or
// function key (F1–F12, Home, End, Page Up/Down, Forward Delete, arrows, Return, Tab, Delete,
// Escape). Modifier keys alone never are. Any thread.
bool isShortcutKeystroke(std::uint16_t keyCode, std::uint64_t flags);

namespace KeyboardOverlayTimeline {

// Host-time key events moved onto the movie's timeline (origin and pauses removed); events that
// land before 0 or on no finite time are dropped; sorted by time, equal times in their order.
// Nothing without an origin.
std::vector<KeyboardEvent> eventsInOutputTime(std::span<const KeyboardEvent> events, std::optional<double> mediaOriginHostTimeSeconds,
                                              std::span<const CursorTimelinePauseSegment> pauseSegments);

}  // namespace KeyboardOverlayTimeline
}  // namespace qf

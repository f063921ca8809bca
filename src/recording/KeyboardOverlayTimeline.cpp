/*
 * Picks out shortcut keystrokes by key code and modifier flags, and separately moves key events
 * from host time onto the movie's timeline.
 */
#include "recording/KeyboardOverlayTimeline.h"

#include "model/CursorNormalization.h"

#include <algorithm>
#include <cmath>

namespace qf {

bool isShortcutKeystroke(std::uint16_t keyCode, std::uint64_t flags) {
  // Must come before the flag test: pressing a modifier can set its own flag and would otherwise
  // pass as a shortcut.
  if (keyCode >= 54 && keyCode <= 63) return false;  // the modifier keys themselves
  if (flags & 0x140000) return true;                 // Command or Control
  if (!(flags & 0x80000)) return false;              // no Option
  switch (keyCode) {
    case 96: case 97: case 98: case 99: case 100: case 101: case 103: case 109: case 111:
    case 36: case 48: case 51: case 53:
      return true;
    default:
      // Option with key code 123 falls in this range and counts; Option with 0 does not.
      return keyCode >= 115 && keyCode <= 126;
  }
}

std::vector<KeyboardEvent> KeyboardOverlayTimeline::eventsInOutputTime(std::span<const KeyboardEvent> events,
                                                                       std::optional<double> mediaOriginHostTimeSeconds,
                                                                       std::span<const CursorTimelinePauseSegment> pauseSegments) {
  std::vector<KeyboardEvent> mapped;
  if (!mediaOriginHostTimeSeconds) return mapped;
  mapped.reserve(events.size());
  for (KeyboardEvent event : events) {
    event.timestamp = mediaTimeForHostTime(event.timestamp, pauseSegments, *mediaOriginHostTimeSeconds);
    // Checked after the mapping, because only media time shows that a key came before the movie
    // began.
    if (!std::isfinite(event.timestamp) || event.timestamp < 0) continue;
    mapped.push_back(std::move(event));
  }
  std::stable_sort(mapped.begin(), mapped.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  return mapped;
}

}  // namespace qf

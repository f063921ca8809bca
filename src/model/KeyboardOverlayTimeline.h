#pragma once
// The recorded keys as the keyboard overlay sees them. Capture moves host-time key events onto the
// movie's timeline (filtered to shortcuts when the user did not agree to record typing); the
// overlay keeps them in time order (`KeyboardOverlayTimeline`), finds for an output time the
// recording time from which keys may show (`KeyboardOverlaySegmentBoundary`: a cut starts afresh,
// a speed change does not), and resolves per frame which keys to draw, how opaque and whether
// pressed (`KeyboardOverlayTimelineResolver`). Export and preview each own one resolver.
//
//   auto timeline = KeyboardOverlayTimeline::build(package.keyEvents);    // once per export
//   KeyboardOverlaySegmentBoundary boundary(mappings);
//   KeyboardOverlayTimelineResolver resolver;                             // one per consumer
//   auto state = resolver.resolve(timeline, settings, sourceTime, boundary.eventFloor(outputTime));
#include "model/CursorDataPackage.h"
#include "model/KeyboardEvent.h"
#include "model/KeyboardOverlaySettings.h"
#include "model/SegmentMapping.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qf {

// A keystroke that is a shortcut: Command or Control held, or Option with a navigation or
// function key (F1–F12, Home, End, Page Up/Down, Forward Delete, arrows, Return, Tab, Delete,
// Escape). Modifier keys alone never are. Any thread.
bool isShortcutKeystroke(std::uint16_t keyCode, std::uint64_t flags);

// Immutable once built; shared between threads by `std::shared_ptr<const …>`. Resolvers tell
// timelines apart by identity.
class KeyboardOverlayTimeline {
public:
  // Drops events without a finite time and sorts the rest by time, equal times in their order.
  static std::shared_ptr<const KeyboardOverlayTimeline> build(std::vector<KeyboardEvent> events);

  // Host-time key events moved onto the movie's timeline (origin and pauses removed); events that
  // land before 0 or on no finite time are dropped; sorted by time, equal times in their order.
  // Nothing without an origin.
  static std::vector<KeyboardEvent> eventsInOutputTime(std::span<const KeyboardEvent> events, std::optional<double> mediaOriginHostTimeSeconds,
                                                       std::span<const CursorTimelinePauseSegment> pauseSegments);
  // Fresh key presses (not repeats).
  static std::int64_t keyPressCount(std::span<const KeyboardEvent> events);
  static void sortEvents(std::vector<KeyboardEvent>& events);

  const std::vector<KeyboardEvent>& events() const { return events_; }
  // Index of the first event at or after `time`; the event count when there is none.
  std::size_t firstEventIndex(double time) const;

private:
  std::vector<KeyboardEvent> events_;
};

struct KeyboardOverlaySegmentBoundary {
  std::vector<double> outputEnds;
  std::vector<double> eventFloors;

  KeyboardOverlaySegmentBoundary() = default;
  explicit KeyboardOverlaySegmentBoundary(std::span<const SegmentMapping> mappings);
  // The recording time before which no key shows at `outputTime`: the source start of the run of
  // source-contiguous segments holding it (a segment's end belongs to the next one); 0 without
  // segments.
  double eventFloor(double outputTime) const;
  bool operator==(const KeyboardOverlaySegmentBoundary&) const = default;
};

struct KeyboardOverlayRenderState {
  std::vector<std::string> tokens;
  double opacity = 0;
  bool isVisible = false;
  bool isPressed = false;
  static const KeyboardOverlayRenderState& empty();
  bool operator==(const KeyboardOverlayRenderState&) const = default;
};

// The overlay's state carried from frame to frame of one consumer. Not thread-safe: one owner
// calls it from one thread at a time. A fresh resolver answers any time exactly as one that played
// forward to it, only slower, so a frame may be resolved on its own.
class KeyboardOverlayTimelineResolver {
public:
  // How long a held key shows pressed after its latest down or repeat event.
  static constexpr double kHeldKeyTimeoutSeconds = 4.0;
  static constexpr double kReleaseFlashSeconds = 0.12;
  static constexpr double kShortcutIntentWindowSeconds = 0.3;

  KeyboardOverlayRenderState resolve(const std::shared_ptr<const KeyboardOverlayTimeline>& timeline, const KeyboardOverlaySettings& settings,
                                     double time, double eventFloor);
  void reset();
  void clearKeyState();
  void apply(const KeyboardEvent& event);
  KeyboardOverlayRenderState renderState(double time, double lingerDurationSeconds, KeyboardOverlayDisplayMode mode) const;

private:
  std::shared_ptr<const KeyboardOverlayTimeline> timeline_;
  std::optional<double> eventFloor_;
  std::size_t nextEventIndex_ = 0;
  std::optional<double> lastResolvedTime_;
  std::map<std::uint16_t, KeyboardEvent> activeByKeyCode_;
  std::uint64_t currentModifiersRaw_ = 0;
  std::optional<KeyboardEvent> lastDown_;
  std::optional<KeyboardEvent> lastUp_;
  std::optional<double> lastShortcutIntentTimestamp_;
};

}  // namespace qf

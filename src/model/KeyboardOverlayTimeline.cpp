/*
 * Works out what the overlay shows at a given moment of the video. Events are first mapped to
 * media time and sorted, then held in an immutable timeline. The resolver replays them up to the
 * requested time, keeping the held keys and the last press and release, and turns that state into
 * tokens and an opacity. Playing forward applies only the new events; a step back, another
 * timeline or another floor starts the replay again. The segment boundary supplies the floor,
 * which keeps keys from before a cut out of the picture.
 */
#include "model/KeyboardOverlayTimeline.h"

#include "model/CursorNormalization.h"
#include "model/KeyboardOverlayKeys.h"

#include <algorithm>
#include <cmath>

namespace qf {

// Shift alone never makes a shortcut, and Option does so only with a named key: Option with F5
// counts, Option with K does not, because it normally types a character.
bool isShortcutKeystroke(std::uint16_t keyCode, std::uint64_t flags) {
  if (keyCode >= 54 && keyCode <= 63) return false;  // the modifier keys themselves
  if (flags & 0x140000) return true;                 // Command or Control
  if (!(flags & 0x80000)) return false;              // no Option
  return isNamedKeyCode(keyCode);
}

void KeyboardOverlayTimeline::sortEvents(std::vector<KeyboardEvent>& events) {
  // Stable, so events with equal times keep their given order and a press stays ahead of its
  // release. NaN times would break the ordering, which is why both callers drop non-finite times
  // first.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
}

std::shared_ptr<const KeyboardOverlayTimeline> KeyboardOverlayTimeline::build(std::vector<KeyboardEvent> events) {
  std::erase_if(events, [](const KeyboardEvent& e) { return !std::isfinite(e.timestamp); });
  sortEvents(events);
  auto timeline = std::make_shared<KeyboardOverlayTimeline>();
  timeline->events_ = std::move(events);
  return timeline;
}

std::vector<KeyboardEvent> KeyboardOverlayTimeline::eventsInOutputTime(std::span<const KeyboardEvent> events,
                                                                       std::optional<double> mediaOriginHostTimeSeconds,
                                                                       std::span<const CursorTimelinePauseSegment> pauseSegments) {
  std::vector<KeyboardEvent> mapped;
  // Without an origin, host times can't be placed in the media, so the result is empty.
  if (!mediaOriginHostTimeSeconds) return mapped;
  mapped.reserve(events.size());
  for (KeyboardEvent event : events) {
    event.timestamp = mediaTimeForHostTime(event.timestamp, pauseSegments, *mediaOriginHostTimeSeconds);
    // Negative times lie before the start of the media.
    if (!std::isfinite(event.timestamp) || event.timestamp < 0) continue;
    mapped.push_back(std::move(event));
  }
  sortEvents(mapped);
  return mapped;
}

std::int64_t KeyboardOverlayTimeline::keyPressCount(std::span<const KeyboardEvent> events) {
  return std::ranges::count_if(events, [](const KeyboardEvent& e) { return e.eventType == KeyboardEventType::down && !e.isRepeat; });
}

// Finds the first event at or after the time, so one exactly on the floor is included. When all
// are earlier, the result is the number of events.
std::size_t KeyboardOverlayTimeline::firstEventIndex(double time) const {
  return static_cast<std::size_t>(
      std::ranges::lower_bound(events_, time, {}, [](const KeyboardEvent& e) { return e.timestamp; }) - events_.begin());
}

KeyboardOverlaySegmentBoundary::KeyboardOverlaySegmentBoundary(std::span<const SegmentMapping> mappings) {
  // Sources closer than this are one continuous stretch (a speed change, not a cut).
  constexpr double kContiguousSeconds = 1e-6;
  if (mappings.empty()) return;
  double floor = mappings.front().sourceStartTime;
  for (std::size_t i = 0; i < mappings.size(); ++i) {
    const auto& m = mappings[i];
    outputEnds.push_back(m.outputStartTime + m.outputDuration);
    eventFloors.push_back(floor);
    // The floor moves only where the source jumps. For sources 0–5, 5–8 and 20–25 the floors are
    // 0, 0 and 20, so a key pressed at 4.9 can still show after the change at 5 but not after the
    // cut.
    if (i + 1 < mappings.size() && std::abs(mappings[i + 1].sourceStartTime - (m.sourceStartTime + m.sourceDuration)) > kContiguousSeconds)
      floor = mappings[i + 1].sourceStartTime;
  }
}

double KeyboardOverlaySegmentBoundary::eventFloor(double outputTime) const {
  // A time equal to a segment's end belongs to the next segment. The search needs the output ends
  // in ascending order. Past the last end, the last floor applies.
  const auto k = static_cast<std::size_t>(std::ranges::upper_bound(outputEnds, outputTime) - outputEnds.begin());
  if (k < eventFloors.size()) return eventFloors[k];
  if (!eventFloors.empty()) return eventFloors.back();
  return 0.0;
}

const KeyboardOverlayRenderState& KeyboardOverlayRenderState::empty() {
  static const KeyboardOverlayRenderState state;
  return state;
}

// Leaves the timeline and the event index alone, so a reset event in the middle of a replay
// forgets the keys without losing the position.
void KeyboardOverlayTimelineResolver::clearKeyState() {
  activeByKeyCode_.clear();
  currentModifiersRaw_ = 0;
  lastDown_.reset();
  lastUp_.reset();
  lastShortcutIntentTimestamp_.reset();
}

void KeyboardOverlayTimelineResolver::reset() {
  timeline_.reset();
  eventFloor_.reset();
  nextEventIndex_ = 0;
  lastResolvedTime_.reset();
  clearKeyState();
}

void KeyboardOverlayTimelineResolver::apply(const KeyboardEvent& event) {
  currentModifiersRaw_ = event.modifierFlags;
  switch (event.eventType) {
    case KeyboardEventType::down:
      // A repeat of a held key leaves lastDown_ and the shortcut time at the original press. A
      // repeat whose press was not seen, perhaps because it lies before the floor, is handled as a
      // new press.
      if (event.isRepeat && activeByKeyCode_.contains(event.keyCode)) {
        activeByKeyCode_[event.keyCode] = event;  // a repeat only refreshes the held key's time
        return;
      }
      activeByKeyCode_[event.keyCode] = event;
      lastDown_ = event;
      if (isShortcutKeystroke(event.keyCode, event.modifierFlags)) lastShortcutIntentTimestamp_ = event.timestamp;
      return;
    case KeyboardEventType::up:
      activeByKeyCode_.erase(event.keyCode);
      lastUp_ = event;
      return;
    case KeyboardEventType::flagsChanged:
      return;
    case KeyboardEventType::reset:
      clearKeyState();
      return;
  }
}

KeyboardOverlayRenderState KeyboardOverlayTimelineResolver::resolve(const std::shared_ptr<const KeyboardOverlayTimeline>& timeline,
                                                                    const KeyboardOverlaySettings& settings, double time, double eventFloor) {
  if (!settings.isVisible || !timeline || timeline->events().empty() || !std::isfinite(time) || !std::isfinite(eventFloor)) {
    reset();
    return KeyboardOverlayRenderState::empty();
  }
  // The key state can only be built forwards, so an earlier time needs a full replay from the
  // floor. Timelines are compared by pointer, not by content.
  if (timeline_ != timeline || !eventFloor_ || *eventFloor_ != eventFloor || (lastResolvedTime_ && time < *lastResolvedTime_)) {
    reset();
    timeline_ = timeline;
    eventFloor_ = eventFloor;
    nextEventIndex_ = timeline->firstEventIndex(eventFloor);
  }
  const auto& events = timeline->events();
  while (nextEventIndex_ < events.size() && events[nextEventIndex_].timestamp <= time) apply(events[nextEventIndex_++]);
  lastResolvedTime_ = time;
  // The index is zero only if no event lies before the floor and none has been reached yet.
  if (nextEventIndex_ < 1) return KeyboardOverlayRenderState::empty();
  return renderState(time, settings.lingerDurationSeconds, settings.displayMode);
}

namespace {
std::vector<std::string> tokensOf(const KeyboardEvent& event) {
  auto tokens = modifierTokens(event);
  tokens.push_back(keyToken(event));
  return tokens;
}
}  // namespace

KeyboardOverlayRenderState KeyboardOverlayTimelineResolver::renderState(double t, double linger, KeyboardOverlayDisplayMode mode) const {
  // NaN is tested first because clamp would pass it through.
  const double L = std::isnan(linger) ? 2.0 : std::clamp(linger, 0.4, 2.0);
  const bool allKeys = mode == KeyboardOverlayDisplayMode::allKeys;
  const KeyboardEvent* held = nullptr;
  for (const auto& [code, event] : activeByKeyCode_) {
    if (code >= 54 && code <= 63) continue;  // modifier keys show only as part of another key
    // The most recent press or repeat wins when several keys are held.
    if (!held || event.timestamp > held->timestamp) held = &event;
  }
  if (held) {
    // Repeats refresh the held key's time, so the timeout runs from the last one. A held key that
    // fails this test shows nothing, and older presses are not tried instead.
    if (t - held->timestamp <= kHeldKeyTimeoutSeconds && (allKeys || isShortcutKeystroke(held->keyCode, held->modifierFlags))) {
      auto tokens = tokensOf(*held);
      const bool visible = !tokens.empty();
      return {std::move(tokens), 1.0, visible, true};
    }
    return KeyboardOverlayRenderState::empty();
  }
  // The linger time runs from the press, not the release: with 1.0 second, a key pressed at 10.0
  // and released at 10.2 stays until 11.0.
  if (lastDown_ && t - lastDown_->timestamp <= L) {
    if (allKeys || isShortcutKeystroke(lastDown_->keyCode, lastDown_->modifierFlags)) return {tokensOf(*lastDown_), 0.92, true, false};
    return KeyboardOverlayRenderState::empty();
  }
  // Serves keys held longer than the linger time: pressed at 10.0 and released at 13.0, a key
  // flashes briefly from 13.0.
  if (lastUp_ && t - lastUp_->timestamp <= kReleaseFlashSeconds) {
    // The release is judged by its own flags, so letting go of Command before the key gives no
    // flash in shortcut mode. The press must also be recent enough, if one was seen.
    if (allKeys || (isShortcutKeystroke(lastUp_->keyCode, lastUp_->modifierFlags) &&
                    (!lastShortcutIntentTimestamp_ || t - *lastShortcutIntentTimestamp_ <= kShortcutIntentWindowSeconds)))
      return {tokensOf(*lastUp_), 0.65, true, false};
  }
  return KeyboardOverlayRenderState::empty();
}

}  // namespace qf

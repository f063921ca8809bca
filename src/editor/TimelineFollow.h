#pragma once
// What passes between the timeline's view model, its scroll host and the views that stop the
// playhead from being followed: scroll requests and their mode, the follow state and why the user
// suspended it.
#include <optional>
#include <string_view>

namespace qf {

struct TimelineScrollUpdateMode {
  enum class Kind { animated, instant, linear };
  Kind kind = Kind::instant;
  double duration = 0;  // animated only

  static TimelineScrollUpdateMode animated(double seconds) { return {Kind::animated, seconds}; }
  static TimelineScrollUpdateMode instant() { return {Kind::instant, 0}; }
  static TimelineScrollUpdateMode linear() { return {Kind::linear, 0}; }
  bool operator==(const TimelineScrollUpdateMode& other) const {
    return kind == other.kind && (kind != Kind::animated || duration == other.duration);
  }
};

// The wanted left edge of the visible area, in content pixels; each serial is applied once.
struct TimelineScrollRequest {
  int serial = 0;
  double x = 0;
  TimelineScrollUpdateMode mode = TimelineScrollUpdateMode::instant();
  bool operator==(const TimelineScrollRequest&) const = default;
};

enum class TimelineFollowState { idle, following, suspendedByUser };
std::string_view toString(TimelineFollowState state);

enum class TimelineFollowSuspendCause { scrollWheel, scrollTrackpad, scrollBar, dragScrub };
std::string_view toString(TimelineFollowSuspendCause cause);
std::optional<TimelineFollowSuspendCause> timelineFollowSuspendCauseFromString(std::string_view text);

enum class FollowEngagementSource { playFromIdle, reengagePill, reengageEscape, reengageSeek };
std::string_view toString(FollowEngagementSource source);

}  // namespace qf

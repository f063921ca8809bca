/*
 * Maps the follow enums to fixed strings and, for suspend causes, back again. The lookup compares
 * its input with what toString returns, so it needs no second table of spellings. A new suspend
 * cause has to be added both to the switch and to the lookup's list.
 */
#include "editor/TimelineFollow.h"

namespace qf {

std::string_view toString(TimelineFollowState state) {
  switch (state) {
    case TimelineFollowState::idle: return "idle";
    case TimelineFollowState::following: return "following";
    case TimelineFollowState::suspendedByUser: return "suspendedByUser";
  }
  // Reached only by a value outside the enumerators, such as one from a cast. With no default
  // label, compilers can warn when a case is missing.
  return "idle";
}

std::string_view toString(TimelineFollowSuspendCause cause) {
  switch (cause) {
    case TimelineFollowSuspendCause::scrollWheel: return "scroll_wheel";
    case TimelineFollowSuspendCause::scrollTrackpad: return "scroll_trackpad";
    case TimelineFollowSuspendCause::scrollBar: return "scroll_bar";
    case TimelineFollowSuspendCause::dragScrub: return "drag_scrub";
  }
  return "scroll_bar";
}

// The match is exact: "scroll_bar" gives scrollBar, while "scrollBar" or an empty text gives
// nullopt.
std::optional<TimelineFollowSuspendCause> timelineFollowSuspendCauseFromString(std::string_view text) {
  for (auto cause : {TimelineFollowSuspendCause::scrollWheel, TimelineFollowSuspendCause::scrollTrackpad,
                     TimelineFollowSuspendCause::scrollBar, TimelineFollowSuspendCause::dragScrub})
    if (toString(cause) == text) return cause;
  return std::nullopt;
}

std::string_view toString(FollowEngagementSource source) {
  switch (source) {
    case FollowEngagementSource::playFromIdle: return "play_from_idle";
    case FollowEngagementSource::reengagePill: return "reengage_pill";
    case FollowEngagementSource::reengageEscape: return "reengage_esc";
    case FollowEngagementSource::reengageSeek: return "reengage_seek";
  }
  return "play_from_idle";
}

}  // namespace qf

#pragma once
// The timeline's time texts: timecodes (minutes, seconds and sixtieths), the visible span of the
// zoom control, and the minutes-and-tenths text of layout sections.
#include <string>

namespace qf {

// "MM:SS:FF" with FF in sixtieths of a second; the minutes count on past an hour ("65:00:00"), so
// long recordings never read as their first hour. Not finite: "00:00:00".
std::string formatTimelineTimecode(double seconds);
// The scissors label's text, the same timecode.
inline std::string formatTimecode(double seconds) { return formatTimelineTimecode(seconds); }
// "0.5s", "45s", "1m 30s", "30m", "1h 30m", "24h"; not finite or not above 0: "0s".
std::string formatVisibleDuration(double seconds);
// "1:15.3": minutes, then seconds to a tenth.
std::string formatSectionTime(double seconds);

}  // namespace qf

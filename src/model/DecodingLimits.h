#pragma once
// The ranges of stored numbers that the code using them can handle. A project package comes from
// other people, so a number its documents hold is checked here before it reaches arithmetic or a
// conversion to an integer; anything outside fails decoding as damaged data.
#include "model/JsonCoding.h"

#include <string_view>

namespace qf {

// An area factor far beyond any zoom the editor offers (1.7 is proposed, 4 doubles the scale),
// small enough that the scaled picture's size stays a sane integer.
inline constexpr double kMaxStoredZoomLevel = 100;
// A normalized rectangle's values are fractions of the capture; far outside it is damage.
inline constexpr double kMaxStoredNormalizedMagnitude = 16;

// The number at `key`, required to be finite and within [lowest, highest].
double requiredWithin(const JsonObjectReader& reader, std::string_view key, double lowest, double highest);

}  // namespace qf

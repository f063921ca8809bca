#pragma once
// The log every audio collaborator of the capture writes to, and the rounding its telemetry uses.
#include "platform/system/Log.h"

#include <cmath>

namespace qf {

const Logger& audioLog();
// The log of the capture devices and the camera preview (category "AppDelegate", where the
// application's start-up objects write).
const Logger& deviceLog();

// `value` to `decimals` places, halves away from zero.
inline double roundedHalfAwayFromZero(double value, int decimals) {
  const double scale = std::pow(10.0, decimals);
  return std::round(value * scale) / scale;
}

}  // namespace qf

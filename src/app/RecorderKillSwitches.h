#pragma once
// The recording engine's kill switches, read from the user defaults when the engine is made.
#include "recording/ScreenRecorder.h"

namespace qf {

class UserDefaults;

// Fills the engine's kill switches of `settings` from `defaults`; the failed-start clean-up switch
// is asked at each start.
void applyRecorderKillSwitches(const UserDefaults& defaults, ScreenRecorder::Settings& settings);

}  // namespace qf

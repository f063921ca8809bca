#pragma once
// Test-only access to what a test may change in a recorder that production settings never do.
#include "recording/ScreenRecorder.h"

namespace qf {

struct ScreenRecorderTestSeam {
  // Every stream a start makes from now on delivers no screen frame (its audio still flows); a
  // stream the first-frame watchdog rebuilds does. Set before the start.
  static void withholdScreenOutputOfStartingStream(ScreenRecorder& recorder) {
    recorder.withholdScreenOutputOfStartingStream_ = true;
  }
};

}  // namespace qf

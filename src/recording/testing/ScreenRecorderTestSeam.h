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
  // The sample path writes to `session` as a start would have it: samples handed to
  // `streamDidOutputSample` from a stream the test activated in the admission reach it, no display
  // needed.
  static void useWriterSession(ScreenRecorder& recorder, std::shared_ptr<RecordingWriterSession> session) {
    recorder.writerSession_ = session;
    recorder.publishedWriterSession_.publish(std::move(session));
  }
  // The microphone lane's continuity record; read after `drainSampleQueues`.
  static AudioStreamContinuityGuard::Snapshot microphoneContinuity(const ScreenRecorder& recorder) {
    return recorder.microphoneLane_.guard().snapshot();
  }
};

}  // namespace qf

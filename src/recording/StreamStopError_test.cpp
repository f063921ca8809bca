/*
 * Checks that the domain and code StreamStopError takes from a capture error let the recording
 * diagnostics tell a user's stop from an interruption.
 */
#include "recording/StreamStopError.h"

#include "model/RecordingDiagnostics.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Code = ScreenCaptureError::Code;
using Reason = RecordingDiagnostics::TerminationReason;

// The diagnostics of a recording whose screen stream ended with `error`, as the recorder files them.
RecordingDiagnostics endedWith(const ScreenCaptureError& error) {
  const StreamStopError stop = StreamStopError::from(error);
  // The writer status is `completed` in each case, so a difference in the termination reason comes
  // from the stream error alone.
  return RecordingDiagnostics::make(MovieWriterStatus::completed, std::nullopt, 300, stop.description, stop.domain, stop.code, false,
                                    std::nullopt, {}, {});
}

TEST(StreamStopError, TheScreenStreamsOwnUserStopEndsARecordingNormally) {
  const auto user = endedWith(ScreenCaptureError{Code::userStopped, {}});
  EXPECT_TRUE(StreamStopError::from(ScreenCaptureError{Code::userStopped, {}}).isUserStop());
  EXPECT_TRUE(user.isUserStoppedStream());
  EXPECT_EQ(user.terminationReason, Reason::normal);
  EXPECT_FALSE(user.endedAbnormally());

  // Each of these codes must give `interrupted` even though the movie was finished. The code's
  // text is streamed into the expectations because a failure inside the loop would not show which
  // one broke.
  for (Code code : {Code::displayDisconnected, Code::windowDestroyed, Code::connectionLost, Code::grabFailed}) {
    const auto lost = endedWith(ScreenCaptureError{code, {}});
    EXPECT_FALSE(lost.isUserStoppedStream()) << toString(code);
    EXPECT_EQ(lost.terminationReason, Reason::interrupted) << toString(code);
  }
}

}  // namespace
}  // namespace qf

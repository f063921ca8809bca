/*
 * These tests pin down three value types by the text they produce and the changes they accept: the
 * phase of a recording, the holder that moves between phases, and the camera's state. The holder
 * is driven through transitions while a log capture and a publish callback record what came out,
 * so one sequence of calls checks the return value, the published labels and the log lines
 * together. The camera test works on state values alone, with no camera opened.
 */
#include "recording/RecordingFlowPhase.h"

#include "recording/testing/LogCapture.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

TEST(RecordingFlowPhase, LabelsAndEquality) {
  struct Case {
    RecordingFlowPhase phase;
    const char* label;
  } cases[] = {
      {RecordingFlowPhase::idle(), "idle"},
      {RecordingFlowPhase::preparing(), "preparing"},
      {RecordingFlowPhase::recording(), "recording"},
      {RecordingFlowPhase::paused(), "paused"},
      {RecordingFlowPhase::finishing(), "finishing"},
      {RecordingFlowPhase::failed("recording start failed"), "failed(recording start failed)"},
  };
  for (const auto& c : cases) EXPECT_EQ(c.phase.label(), c.label);
  // The reason is part of a failed phase's identity, which is what lets one failure follow another
  // as a real change in the next test.
  EXPECT_NE(RecordingFlowPhase::failed("project creation failed"), RecordingFlowPhase::failed("recording start failed"));
  EXPECT_TRUE(RecordingFlowPhase::preparing().isTransitioning());
  EXPECT_TRUE(RecordingFlowPhase::finishing().isTransitioning());
  EXPECT_FALSE(RecordingFlowPhase::recording().isTransitioning());
}

TEST(RecordingFlowPhaseState, LogsAndPublishesOnlyRealChanges) {
  test::LogCapture log;
  std::vector<std::string> published;
  RecordingFlowPhaseState state([&](const RecordingFlowPhase& phase) { published.push_back(phase.label()); });

  // The state starts out idle, so going to idle is no change: it returns false, publishes nothing
  // and logs nothing.
  EXPECT_FALSE(state.transition(RecordingFlowPhase::idle(), "start cancelled by unavailable-input preflight"));
  EXPECT_TRUE(state.transition(RecordingFlowPhase::preparing(), "startRecording accepted"));
  EXPECT_TRUE(state.transition(RecordingFlowPhase::failed("recording start failed"), "stop_capture"));
  // The phase is compared, not the log reason: "again" is a new reason, but the phase equals the
  // current one.
  EXPECT_FALSE(state.transition(RecordingFlowPhase::failed("recording start failed"), "again"));
  EXPECT_TRUE(state.transition(RecordingFlowPhase::failed("recording finalize failed"), "other reason"));

  EXPECT_EQ(published, (std::vector<std::string>{"preparing", "failed(recording start failed)",
                                                 "failed(recording finalize failed)"}));
  // Five calls, two of them without effect, leave three lines.
  auto lines = log.linesWithTag("[REC_FLOW][STATE]");
  ASSERT_EQ(lines.size(), 3u);
  // A reason containing spaces is quoted in the log line, while a single word such as stop_capture
  // below stays bare.
  EXPECT_EQ(lines[0]["message"], "[REC_FLOW][STATE] idle -> preparing reason=\"startRecording accepted\"");
  EXPECT_EQ(lines[1]["message"],
            "[REC_FLOW][STATE] preparing -> failed(recording start failed) reason=stop_capture");
  EXPECT_EQ(lines[0]["level"], "info");
  EXPECT_EQ(lines[0]["category"], "AppDelegate");
}

TEST(RecordingFlowPhaseState, PauseTogglesOnlyWhileRecording) {
  RecordingFlowPhaseState state;
  // Built without a publish callback, the state must still accept transitions.
  state.transition(RecordingFlowPhase::preparing(), "startRecording accepted");
  EXPECT_FALSE(state.setPaused(false, true));  // not recording: unchanged
  EXPECT_EQ(state.phase(), RecordingFlowPhase::preparing());

  state.transition(RecordingFlowPhase::recording(), "recording pipeline started");
  EXPECT_TRUE(state.setPaused(true, true));
  EXPECT_EQ(state.phase(), RecordingFlowPhase::paused());
  EXPECT_FALSE(state.setPaused(true, true));  // already paused
  EXPECT_TRUE(state.setPaused(true, false));
  EXPECT_EQ(state.phase(), RecordingFlowPhase::recording());
}

TEST(CameraState, TextAndInterruptionOfTheReadySessionOnly) {
  auto session = std::make_shared<const CameraSessionHandle>(CameraSessionHandle{"/dev/video0"});
  auto ready = CameraState::ready(session, "Integrated Camera");
  EXPECT_EQ(ready.text(), "ready(Integrated Camera)");
  EXPECT_EQ(CameraState::idle().text(), "idle");
  EXPECT_EQ(CameraState::initializing().text(), "initializing");
  EXPECT_EQ(CameraState::failed("busy").text(), "failed(busy)");

  // The copy has the same device path but is a different object, so sessions are matched by
  // pointer and not by content.
  EXPECT_EQ(ready.afterInterruption(std::make_shared<const CameraSessionHandle>(*session)), ready);  // another session
  EXPECT_EQ(CameraState::initializing().afterInterruption(session), CameraState::initializing());
  EXPECT_EQ(ready.afterInterruption(session).kind, CameraState::Case::failed);
}

}  // namespace
}  // namespace qf

#pragma once
// Leaves nothing running behind a start that failed after its stream or writer existed, and makes
// the next start wait a bounded time for, retry, or abandon a teardown that has not finished.
//
// How the recorder uses it (main thread):
//   // every start, before any capture work:
//   cleanup.waitForFailedStartCleanup(killSwitchOn, sessionID, [](std::optional<std::string> refusal) {
//     if (refusal) fail the start with stage *refusal ("start_cleanup_in_progress"); else go on });
//   // adding an output or starting the capture failed:
//   cleanup.tearDownFailedStart({stream, addedOutputs, startRequested, cancelWriter, sessionID}, killSwitchOn,
//                               [](FailedStartTeardownOutcome outcome) { ... outcome.text, outcome.elapsedMs });
//   // the video lane health report carries priorFailedStartCleanup() and startGateWaitMs().
// Every step worth knowing about (a teardown, a retried stop, a wait, an abandon, a late or
// abandoned return) goes to the reporter as a `FailedStartCleanupReport`.
// The recorder has already stopped sample admission and its input capture, and dropped its stream
// and configuration, before calling `tearDownFailedStart`.
#include "capture/FailedStartCaptureCleanup.h"
#include "capture/FailedStartCleanupReport.h"
#include "platform/screen/ScreenStream.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct FailedStartTeardown {
  std::shared_ptr<ScreenStream> stream;      // none when the start never made one
  std::vector<StreamOutputType> addedOutputs;
  bool startRequested = false;
  std::function<void()> cancelWriter;        // cancels the writer the failed start made (no-op without one)
  std::optional<std::string> recordingSessionID;
};

struct FailedStartTeardownOutcome {
  // "completed", "stop_unconfirmed", "timed_out", "kill_switch_legacy"; absent when the coordinator
  // was busy with an earlier teardown and nothing ran.
  std::optional<std::string> text;
  std::optional<std::int64_t> elapsedMs;
  int outputRemovalFailures = 0;
  std::optional<FailedStartCaptureCleanup::Failure> failure;
};

class ScreenRecorderFailedStartCleanup {
public:
  class Host {
  public:
    virtual ~Host() = default;
    // Main thread.
    virtual bool hasStream() const = 0;
    virtual void releaseWriterObjects() = 0;
    // Runs `done` on the main thread once every sample queued before the call has been processed.
    virtual void drainCaptureQueues(std::function<void()> done) = 0;
  };

  static constexpr double kTimeoutSeconds = 5.0;
  static constexpr double kAbandonSeconds = 10.0;

  using Reporter = std::function<void(const FailedStartCleanupReport&)>;

  // Without a reporter, reports go to the shared analytics and crash-reporting layers.
  explicit ScreenRecorderFailedStartCleanup(Host& host, Reporter reporter = {});
  ~ScreenRecorderFailedStartCleanup();

  void tearDownFailedStart(FailedStartTeardown teardown, bool killSwitchOn,
                           std::function<void(FailedStartTeardownOutcome)> done);
  void waitForFailedStartCleanup(bool killSwitchOn, std::optional<std::string> startingSessionID,
                                 std::function<void(std::optional<std::string> refusal)> done);

  const std::string& priorFailedStartCleanup() const;
  std::int64_t startGateWaitMs() const;
  const FailedStartCaptureCleanup& coordinator() const;

  // Time-outs may be shortened for tests of hung teardowns.
  void setTimeouts(double timeoutSeconds, double abandonSeconds);

private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace qf

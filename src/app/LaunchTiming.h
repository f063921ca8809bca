#pragma once
// How long the application takes to start, reported once per launch as "app_launch_completed":
// three milestones (delegate initialisation, crash-reporting and analytics set-up, the start-up
// sequence) and the duration of each named start-up phase, each phase also a child span of the
// "App Launch" transaction. Main thread only, except the hand-off of the finished report.
#include "app/AppReporting.h"

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class SerialQueue;

// A child span of the crash reporter's launch transaction.
class LaunchSpan {
public:
  virtual ~LaunchSpan() = default;
  virtual void finish() = 0;
};

class LaunchTransaction {
public:
  virtual ~LaunchTransaction() = default;
  // None when the crash reporter is not running.
  virtual std::unique_ptr<LaunchSpan> startChild(const std::string& operation) = 0;
};

class LaunchTiming {
public:
  enum class Phase { reconcilePreviousLaunch, deviceManager, windows, recentProjects, cameraPermissionCheck, openPendingProject };
  static std::string_view toString(Phase phase);  // "reconcile_previous_launch", …
  static std::optional<Phase> phaseFromString(std::string_view text);
  static const std::vector<Phase>& allPhases();

  class PhaseToken {
  public:
    PhaseToken(LaunchTiming& owner, Phase phase, double start, std::unique_ptr<LaunchSpan> span);
    // Records the phase's duration and finishes its span, once.
    void end();
    Phase phase() const { return phase_; }
    double start() const { return start_; }
    bool ended() const { return ended_; }

  private:
    LaunchTiming& owner_;
    Phase phase_;
    double start_;
    std::unique_ptr<LaunchSpan> span_;
    bool ended_ = false;
  };

  // `reporting` receives the event; `queue` sends it off the main thread.
  LaunchTiming(const AppReporting& reporting, SerialQueue& queue);
  // The process's timing, reporting through the shared reporting.
  static LaunchTiming& shared();

  // Whole milliseconds from `start` to `end` (seconds), halves away from zero; 0 for a difference
  // that is not a finite positive number.
  static std::int64_t mark(double start, double end);
  static Json reportProperties(std::optional<std::int64_t> appDelegateInitMs, std::optional<std::int64_t> sdkSetupMs,
                               std::optional<std::int64_t> didFinishLaunchingMs,
                               const std::map<std::string, std::int64_t>& phaseDurationsByRawValue);

  std::optional<std::int64_t> appDelegateInitMs;
  std::optional<std::int64_t> sdkSetupMs;
  std::optional<double> didFinishLaunchingStart;  // uptime seconds

  // `transaction` may be null (no crash reporter): the phase is still timed.
  std::shared_ptr<PhaseToken> beginPhase(Phase phase, LaunchTransaction* transaction);
  const std::map<Phase, std::int64_t>& phaseDurations() const { return phaseDurations_; }
  bool hasFinished() const { return hasFinished_; }
  // Sends what was recorded by now, once.
  void finish();

private:
  const AppReporting& reporting_;
  SerialQueue& queue_;
  std::map<Phase, std::int64_t> phaseDurations_;
  bool hasFinished_ = false;
};

// The utility-priority worker that sends reports after launch.
SerialQueue& utilityQueue();

}  // namespace qf

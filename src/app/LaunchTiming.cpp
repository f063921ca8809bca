/*
 * Times start-up and sends the result as one event. beginPhase hands out a token holding the start
 * time; ending it writes whole milliseconds into the owner's map, and finish turns that map and
 * the public milestone fields into JSON and queues the send. The map and the finished flag have no
 * lock, so tokens and finish belong on one thread; the queued job works from its own copy of the
 * properties.
 */
#include "app/LaunchTiming.h"

#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

#include <cmath>

namespace qf {

std::string_view LaunchTiming::toString(Phase phase) {
  switch (phase) {
    case Phase::reconcilePreviousLaunch: return "reconcile_previous_launch";
    case Phase::deviceManager: return "device_manager";
    case Phase::windows: return "windows";
    case Phase::recentProjects: return "recent_projects";
    case Phase::cameraPermissionCheck: return "camera_permission_check";
    case Phase::openPendingProject: return "open_pending_project";
  }
  return "";
}

// Searches allPhases, not the enum itself, so a new phase needs an entry in that list as well as a
// case in toString before its text is found here.
std::optional<LaunchTiming::Phase> LaunchTiming::phaseFromString(std::string_view text) {
  for (Phase phase : allPhases())
    if (toString(phase) == text) return phase;
  return std::nullopt;
}

const std::vector<LaunchTiming::Phase>& LaunchTiming::allPhases() {
  static const std::vector<Phase> phases = {Phase::reconcilePreviousLaunch, Phase::deviceManager,
                                            Phase::windows,                 Phase::recentProjects,
                                            Phase::cameraPermissionCheck,   Phase::openPendingProject};
  return phases;
}

LaunchTiming::PhaseToken::PhaseToken(LaunchTiming& owner, Phase phase, double start, std::unique_ptr<LaunchSpan> span)
    : owner_(owner), phase_(phase), start_(start), span_(std::move(span)) {}

void LaunchTiming::PhaseToken::end() {
  if (ended_) return;
  ended_ = true;
  if (span_) span_->finish();
  // Assignment replaces an earlier run of the same phase instead of adding to it. The clock is
  // read after the span has finished, so that call counts towards the duration. The owner is a
  // reference and must outlive the token.
  owner_.phaseDurations_[phase_] = mark(start_, hostTimeSeconds());
}

LaunchTiming::LaunchTiming(const AppReporting& reporting, SerialQueue& queue) : reporting_(reporting), queue_(queue) {}

LaunchTiming& LaunchTiming::shared() {
  // Never deleted, so tokens still held while the process exits keep a valid owner.
  static LaunchTiming* timing = new LaunchTiming(AppReporting::shared(), utilityQueue());
  return *timing;
}

std::int64_t LaunchTiming::mark(double start, double end) {
  const double milliseconds = (end - start) * 1000.0;
  // Tested before the cast because converting NaN or infinity to an integer is undefined; an end
  // before the start, such as 10 to 9, also gives 0.
  if (!std::isfinite(milliseconds) || milliseconds <= 0) return 0;
  // std::round rounds halves away from zero.
  return static_cast<std::int64_t>(std::round(milliseconds));
}

Json LaunchTiming::reportProperties(std::optional<std::int64_t> appDelegateInitMs, std::optional<std::int64_t> sdkSetupMs,
                                    std::optional<std::int64_t> didFinishLaunchingMs,
                                    const std::map<std::string, std::int64_t>& phaseDurationsByRawValue) {
  Json properties = {{"launch_timing_schema_version", 1}};
  // An unset milestone leaves its key out, which keeps "not measured" distinct from a measured 0.
  if (appDelegateInitMs) properties["app_delegate_init_ms"] = *appDelegateInitMs;
  if (sdkSetupMs) properties["sdk_setup_ms"] = *sdkSetupMs;
  if (didFinishLaunchingMs) properties["did_finish_launching_ms"] = *didFinishLaunchingMs;
  for (const auto& [rawValue, milliseconds] : phaseDurationsByRawValue)
    properties["phase_" + rawValue + "_ms"] = milliseconds;
  return properties;
}

std::shared_ptr<LaunchTiming::PhaseToken> LaunchTiming::beginPhase(Phase phase, LaunchTransaction* transaction) {
  const double start = hostTimeSeconds();
  std::unique_ptr<LaunchSpan> span;
  if (transaction) span = transaction->startChild("app.launch." + std::string(toString(phase)));
  return std::make_shared<PhaseToken>(*this, phase, start, std::move(span));
}

void LaunchTiming::finish() {
  if (hasFinished_) return;
  hasFinished_ = true;
  std::optional<std::int64_t> didFinishLaunchingMs;
  if (didFinishLaunchingStart) didFinishLaunchingMs = mark(*didFinishLaunchingStart, hostTimeSeconds());
  std::map<std::string, std::int64_t> phases;
  for (const auto& [phase, milliseconds] : phaseDurations_) phases[std::string(toString(phase))] = milliseconds;
  Json properties = reportProperties(appDelegateInitMs, sdkSetupMs, didFinishLaunchingMs, phases);
  // The job owns the properties but only refers to the reporting, which must outlive it.
  queue_.async([&reporting = reporting_, properties = std::move(properties)] {
    reporting.sendEvent("app_launch_completed", properties);
  });
}

SerialQueue& utilityQueue() {
  static SerialQueue* queue = new SerialQueue("org.quillframe.utility");  // serves until the process ends
  return *queue;
}

}  // namespace qf

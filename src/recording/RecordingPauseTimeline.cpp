#include "recording/RecordingPauseTimeline.h"

#include "recording/ScreenRecorderLogText.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace qf {

namespace {
constexpr double kNone = std::numeric_limits<double>::quiet_NaN();
}

RecordingPauseTimeline::RecordingPauseTimeline() {
  pendingResumeHostSeconds_.store(kNone);
  lastPauseBeganHostSeconds_.store(kNone);
}

void RecordingPauseTimeline::reset() {
  paused_ = false;
  needsBridge_ = false;
  pendingResumeHostSeconds_ = kNone;
  lastPauseBeganHostSeconds_ = kNone;
  pauseStartedSeconds_.reset();
  accumulatedPausedSeconds_ = 0;
  offset_ = MediaTime::zero();
  segments_.clear();
  bridgesWhilePaused_ = 0;
  skippedBridges_ = 0;
}

void RecordingPauseTimeline::beginPause(double now) {
  paused_ = true;
  if (!pauseStartedSeconds_) {
    pauseStartedSeconds_ = now;
    lastPauseBeganHostSeconds_ = now;
  }
}

void RecordingPauseTimeline::awaitBridge() { needsBridge_ = true; }

void RecordingPauseTimeline::endPause(double now) {
  paused_ = false;
  pendingResumeHostSeconds_ = now;
  if (pauseStartedSeconds_) {
    accumulatedPausedSeconds_ += std::max(0.0, now - *pauseStartedSeconds_);
    pauseStartedSeconds_.reset();
  }
}

double RecordingPauseTimeline::pausedSeconds(double now) const {
  double paused = accumulatedPausedSeconds_;
  if (pauseStartedSeconds_) paused += std::max(0.0, now - *pauseStartedSeconds_);
  return paused;
}

void RecordingPauseTimeline::bridge(MediaTime pts, MediaTime lastWritten, MediaTime frame, std::int64_t writtenFrames,
                                    double ptsHostOffsetSeconds) {
  if (!needsBridge_ || writtenFrames <= 0) return;
  const double pauseBegan = lastPauseBeganHostSeconds_;
  if (pts.isNumeric() && !std::isnan(pauseBegan) && pts.seconds() + ptsHostOffsetSeconds <= pauseBegan) return;
  const bool wasPaused = paused_;
  const double pendingValue = pendingResumeHostSeconds_;
  const std::optional<double> pending = std::isnan(pendingValue) ? std::nullopt : std::optional(pendingValue);
  const MediaTime oldOffset = offset_;
  MediaTime newOffset = oldOffset;
  if (!pts.isNumeric() || !offset_.isNumeric() || !lastWritten.isNumeric()) {
    ++skippedBridges_;
    screenRecorderLog().error("[PAUSE_BRIDGE] skipped: non-numeric timeline input",
                              {{"pts", pts.description()}, {"offset", offset_.description()}, {"last", lastWritten.description()}});
  } else {
    const MediaTime adjusted = pts - offset_;
    const MediaTime expected = lastWritten + frame;
    if (adjusted > expected) newOffset = offset_ + (adjusted - expected);
  }
  const double gap = (newOffset - oldOffset).seconds();
  offset_ = newOffset;
  if (wasPaused) ++bridgesWhilePaused_;
  screenRecorderLog().log(wasPaused ? LogLevel::error : LogLevel::info, "[PAUSE_BRIDGE] bridge",
                          {{"consumedWhilePaused", wasPaused ? "YES" : "no"},
                           {"pendingResumeHostTime", pending ? "set" : "nil"},
                           {"gapMs", gap * 1000},
                           {"totalMs", newOffset.seconds() * 1000}});
  segments_.push_back({pending ? *pending : pts.seconds() + ptsHostOffsetSeconds, std::max(0.0, newOffset.seconds())});
  pendingResumeHostSeconds_ = kNone;
  needsBridge_ = false;
}

}  // namespace qf

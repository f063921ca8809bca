/*
 * Keeps two separate measures of a pause. The paused seconds are summed from the times given to
 * beginPause and endPause, while the movie offset is measured in bridge from the sample times
 * themselves, so the two need not agree exactly. The main thread's marks reach bridge only through
 * the guarded flags.
 */
#include "recording/RecordingPauseTimeline.h"

#include "recording/ScreenRecorderLogText.h"

#include <algorithm>
#include <cmath>

namespace qf {

void RecordingPauseTimeline::reset() {
  flags_.with([](Flags& flags) { flags = Flags(); });
  pauseStartedSeconds_.reset();
  accumulatedPausedSeconds_ = 0;
  offset_ = MediaTime::zero();
  segments_.clear();
  bridgesWhilePaused_ = 0;
  skippedBridges_ = 0;
}

void RecordingPauseTimeline::beginPause(double now) {
  // A repeated mark keeps the first start: pauses marked at 10 and 12 and ended at 15 add 5 s.
  const bool first = !pauseStartedSeconds_;
  if (first) pauseStartedSeconds_ = now;
  flags_.with([&](Flags& flags) {
    flags.paused = true;
    if (first) flags.lastPauseBeganHostSeconds = now;
  });
}

void RecordingPauseTimeline::awaitBridge() { flags_.write(&Flags::needsBridge, true); }

void RecordingPauseTimeline::endPause(double now) {
  flags_.with([&](Flags& flags) {
    flags.paused = false;
    flags.pendingResumeHostSeconds = now;
  });
  // Without a running pause only the flags change and no time is added.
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
  // The flags are taken and the wait cleared in one step, so a resume marked meanwhile is either
  // wholly in this bridge or wholly after it.
  const std::optional<Flags> taken = flags_.with([&](Flags& flags) -> std::optional<Flags> {
    // Returning nothing leaves the flags untouched, so the next sample can still bridge. Before
    // the first written frame there is nothing to attach to.
    if (!flags.needsBridge || writtenFrames <= 0) return std::nullopt;
    // The pause's start outlives endPause, so a sample taken before the pause is recognised even
    // when it arrives after the resume.
    if (pts.isNumeric() && flags.lastPauseBeganHostSeconds &&
        pts.seconds() + ptsHostOffsetSeconds <= *flags.lastPauseBeganHostSeconds)
      return std::nullopt;
    Flags seen = flags;
    flags.pendingResumeHostSeconds.reset();
    flags.needsBridge = false;
    return seen;
  });
  if (!taken) return;
  const bool wasPaused = taken->paused;
  const std::optional<double> pending = taken->pendingResumeHostSeconds;
  const MediaTime oldOffset = offset_;
  MediaTime newOffset = oldOffset;
  if (!pts.isNumeric() || !offset_.isNumeric() || !lastWritten.isNumeric()) {
    ++skippedBridges_;
    screenRecorderLog().error("[PAUSE_BRIDGE] skipped: non-numeric timeline input",
                              {{"pts", pts.description()}, {"offset", offset_.description()}, {"last", lastWritten.description()}});
  } else {
    const MediaTime adjusted = pts - offset_;
    const MediaTime expected = lastWritten + frame;
    // With offset 0, the last frame at 10 s, a frame of 1/30 s and a sample at 15 s, the offset
    // grows by about 4.967 s and the sample lands at 10.033 s. A sample that isn't late changes
    // nothing, so the offset never shrinks here.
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
  // The segment holds the total offset, not this gap alone.
  segments_.push_back({pending ? *pending : pts.seconds() + ptsHostOffsetSeconds, std::max(0.0, newOffset.seconds())});
}

}  // namespace qf

/*
 * Polls the attached player on each refresh, turns its answers into health flags, and passes an
 * item's ready or failed outcome to the callback only when it differs from the last one reported.
 */
#include "render/PreviewPlayerHealthMonitor.h"

namespace qf {

PreviewPlayerHealthMonitor::PreviewPlayerHealthMonitor(std::function<void(const EditorPlayerItemOutcome&)> onItemOutcome)
    : onItemOutcome_(std::move(onItemOutcome)) {}

void PreviewPlayerHealthMonitor::attach(MoviePlayer* player) {
  player_ = player;
  state_ = {};
  // Forgetting the last outcome lets a new item report again even if its result equals the
  // previous item's.
  reportedItemOutcome_.reset();
  // The callback can therefore run before `attach` returns.
  refresh();
}

void PreviewPlayerHealthMonitor::refresh() {
  if (!player_) {
    state_ = {};
    return;
  }
  const auto status = player_->status();
  state_.isObserved = true;
  state_.itemReady = status == MoviePlayer::Status::readyToPlay;
  state_.playerWaiting = player_->timeControlStatus() == MoviePlayer::TimeControlStatus::waitingToPlayAtSpecifiedRate;
  state_.waitingReasonPresent = player_->reasonForWaitingToPlay().has_value();
  state_.bufferEmpty = player_->isPlaybackBufferEmpty();
  state_.likelyToKeepUp = player_->isPlaybackLikelyToKeepUp();
  std::optional<EditorPlayerItemOutcome> outcome;
  if (status == MoviePlayer::Status::readyToPlay) {
    outcome = EditorPlayerItemOutcome{};
  } else if (status == MoviePlayer::Status::failed) {
    outcome = EditorPlayerItemOutcome{false, std::nullopt, std::nullopt};
    if (auto error = player_->error()) {
      outcome->errorCategory = "other";
      outcome->errorCode = static_cast<std::int64_t>(error->code);
    }
  }
  // An item neither ready nor failed has no outcome yet.
  if (!outcome || outcome == reportedItemOutcome_) return;
  // Stored before the call, so a callback that refreshes again does not repeat the same report.
  reportedItemOutcome_ = outcome;
  if (onItemOutcome_) onItemOutcome_(*outcome);
}

}  // namespace qf

/*
 * Answers the timeline's clock questions from the preview's screen player and places boundary
 * callbacks on it. The player is looked up afresh at each call, so a preview that is gone or has
 * no player reads as rate, time and duration 0. Boundary handlers hop to the main thread, guarded
 * by a flag the destructor lowers.
 */
#include "editor/PreviewTimelinePlayers.h"

namespace qf {
namespace {
constexpr std::int32_t kBoundaryTimescale = 600000;
}

PreviewTimelinePlayers::~PreviewTimelinePlayers() { *alive_ = false; }

double PreviewTimelinePlayers::rate() const {
  const auto* player = preview_ ? preview_->player() : nullptr;
  return player ? player->rate() : 0;
}

double PreviewTimelinePlayers::currentSourceTime() const {
  const auto* player = preview_ ? preview_->player() : nullptr;
  return player ? player->currentTime().seconds() : 0;
}

double PreviewTimelinePlayers::itemDuration() const {
  const auto* player = preview_ ? preview_->player() : nullptr;
  // An indefinite or invalid duration is not numeric and reads as 0.
  return player && player->duration().isNumeric() ? player->duration().seconds() : 0;
}

std::uint64_t PreviewTimelinePlayers::addBoundaryObserver(std::vector<double> times, std::function<void()> handler) {
  auto* player = preview_ ? preview_->player() : nullptr;
  // Token 0 means nothing was registered; removeBoundaryObserver ignores it.
  if (!player) return 0;
  std::vector<MediaTime> boundaries;
  for (const double time : times) boundaries.push_back(MediaTime::fromSeconds(time, kBoundaryTimescale));
  // The player calls from its own thread: the handler runs on the main thread, while both live.
  return player->addBoundaryTimeObserver(std::move(boundaries), [preview = preview_.data(), alive = std::weak_ptr<bool>(alive_), handler](MediaTime) {
    QMetaObject::invokeMethod(preview, [alive, handler] {
      if (auto flag = alive.lock(); flag && *flag) handler();
    }, Qt::QueuedConnection);
  });
}

void PreviewTimelinePlayers::removeBoundaryObserver(std::uint64_t token) {
  if (auto* player = preview_ ? preview_->player() : nullptr; player && token) player->removeTimeObserver(token);
}

}  // namespace qf

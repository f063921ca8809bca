#pragma once
// Watches the editor's preview player: six flags the pacing recorder keeps next to every frame
// (observed, item ready, waiting, a reason for waiting, buffer empty, likely to keep up), and the
// outcome of each player item (ready, or failed with its error), reported once per item.
//
//   PreviewPlayerHealthMonitor health([&](const EditorPlayerItemOutcome& o) { sink(o); });
//   health.attach(&player);        // a new item: flags reset, outcome reported again
//   health.refresh();              // once per frame request, before reading `state()`
//
// Main thread. The player's own signals are read when asked (the player is polled per refresh,
// which is when the flags are needed).
#include <functional>
#include <optional>
#include <string>

#include "model/EditorPlayerItemOutcome.h"
#include "platform/media/MoviePlayer.h"
#include "render/PreviewPacingDiagnostics.h"

namespace qf {

class PreviewPlayerHealthMonitor {
public:
  explicit PreviewPlayerHealthMonitor(std::function<void(const EditorPlayerItemOutcome&)> onItemOutcome = {});

  void attach(MoviePlayer* player);
  void refresh();
  const PreviewPlayerHealthState& state() const { return state_; }

private:
  std::function<void(const EditorPlayerItemOutcome&)> onItemOutcome_;
  MoviePlayer* player_ = nullptr;
  PreviewPlayerHealthState state_;
  std::optional<EditorPlayerItemOutcome> reportedItemOutcome_;
};

}  // namespace qf

#pragma once
// The notes' system-wide key: Ctrl+Alt+Shift+Space toggles auto-scroll while another program has
// the focus. Registered only while the notes panel is shown, so the combination reaches other
// programs the rest of the time. The in-panel keys (Alt+Up/Down, Ctrl+[) are not global: they act
// while the panel has the focus. Main thread.
#include <cstdint>
#include <functional>
#include <memory>

namespace qf {

class GlobalKeyGrab;

class TeleprompterShortcuts {
public:
  enum class Action : std::uint32_t { toggleScroll = 1, previousParagraph = 2, nextParagraph = 3, rewind = 4 };

  TeleprompterShortcuts();
  ~TeleprompterShortcuts();

  std::function<void(Action)> onAction;

  // True when every global key is held; false leaves nothing registered. Twice in a row keeps one.
  bool registerAll();
  void unregisterAll();
  bool isRegistered() const { return grab_ != nullptr; }

private:
  std::unique_ptr<GlobalKeyGrab> grab_;
};

}  // namespace qf

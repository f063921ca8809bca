/*
 * Holds at most one system-wide key grab in `grab_` and turns its key press into
 * `onAction(toggleScroll)`. Registering releases an earlier grab first, so a failed attempt ends
 * with none held.
 */
#include "teleprompter/TeleprompterShortcuts.h"

#include "platform/screen/GlobalKeyGrab.h"
#include "platform/system/Log.h"

namespace qf {

namespace {

constexpr std::uint32_t kSpaceKeysym = 0x20;

const Logger& shortcutLog() {
  static const Logger logger("com.quillframe", "Teleprompter");
  return logger;
}

}  // namespace

TeleprompterShortcuts::TeleprompterShortcuts() = default;
TeleprompterShortcuts::~TeleprompterShortcuts() = default;

bool TeleprompterShortcuts::registerAll() {
  unregisterAll();
  // `onAction` is looked up at each press, so it can be set after registering.
  auto grab = GlobalKeyGrab::grab(kSpaceKeysym, GlobalKeyGrab::kControl | GlobalKeyGrab::kAlt | GlobalKeyGrab::kShift, [this] {
    if (onAction) onAction(Action::toggleScroll);
  });
  if (!grab) {
    shortcutLog().notice("[NOTES_SHORTCUT] register_failed", {{"reason", grab.error().message()}});
    return false;
  }
  grab_ = std::move(*grab);
  return true;
}

void TeleprompterShortcuts::unregisterAll() { grab_.reset(); }

}  // namespace qf

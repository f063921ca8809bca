#pragma once
// The editor window's preview keys (Space, Ctrl+0, Ctrl+Shift+F, and Escape, Left and Right in
// full screen), heard before any widget of the window gets them. One application event filter that
// acts only on key presses in the editor window, once per press (at the widget with the keyboard
// focus), and only when the key map (`resolvePreviewKeyCommand`) gives a command; every other key
// goes on untouched, so text fields and other windows keep theirs.
//
// The editor view owns one while it is shown. Main thread only.
#include "editor/PreviewKeyCommand.h"

#include <QObject>

#include <functional>

class QKeyEvent;
class QWidget;

namespace qf {

class EditorKeyMonitor final : public QObject {
public:
  struct Context {
    std::function<QWidget*()> editorWindow;
    std::function<PreviewViewAvailability()> availability;
    std::function<bool()> isPlayingFullScreen;
    std::function<void(PreviewKeyCommand)> perform;
    // Asked first while a mode owns the keys (cropping): true takes the press.
    std::function<bool(const QKeyEvent&, QWidget* focus)> modeKeyDown;
  };

  explicit EditorKeyMonitor(Context context);
  ~EditorKeyMonitor() override;

  // The facts the key map reads of a press, given the widget with the keyboard focus.
  static PreviewKeyFacts factsOf(const QKeyEvent& event, const QWidget* focus);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  Context context_;
};

}  // namespace qf

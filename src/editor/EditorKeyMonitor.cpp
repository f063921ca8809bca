/*
 * Turns key presses in the editor window into preview commands before the focused widget sees
 * them. The event filter narrows the press down to the right window and widget, offers it to
 * `modeKeyDown`, then passes the facts from `factsOf` to the key map. Returning true ends the
 * press there; returning false lets Qt deliver it as usual.
 */
#include "editor/EditorKeyMonitor.h"

#include <QAbstractButton>
#include <QAbstractSpinBox>
#include <QApplication>
#include <QComboBox>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

namespace qf {

EditorKeyMonitor::EditorKeyMonitor(Context context) : context_(std::move(context)) { qApp->installEventFilter(this); }

EditorKeyMonitor::~EditorKeyMonitor() {
  // `qApp` is null once the application object is gone, and then there is no filter left to
  // remove.
  if (qApp) qApp->removeEventFilter(this);
}

PreviewKeyFacts EditorKeyMonitor::factsOf(const QKeyEvent& event, const QWidget* focus) {
  PreviewKeyFacts facts;
  switch (event.key()) {
    case Qt::Key_Space: facts.key = PreviewKeyFacts::Key::space; break;
    case Qt::Key_F: facts.key = PreviewKeyFacts::Key::f; break;
    case Qt::Key_0: facts.key = PreviewKeyFacts::Key::zero; break;
    case Qt::Key_Escape: facts.key = PreviewKeyFacts::Key::escape; break;
    case Qt::Key_Left: facts.key = PreviewKeyFacts::Key::left; break;
    case Qt::Key_Right: facts.key = PreviewKeyFacts::Key::right; break;
    default: break;
  }
  const Qt::KeyboardModifiers modifiers = event.modifiers();
  facts.control = modifiers.testFlag(Qt::ControlModifier);
  facts.shift = modifiers.testFlag(Qt::ShiftModifier);
  facts.alt = modifiers.testFlag(Qt::AltModifier);
  facts.meta = modifiers.testFlag(Qt::MetaModifier);
  facts.isRepeat = event.isAutoRepeat();
  // A null focus makes each cast null, so both focus facts are false. An editable combo box sets
  // both this and `controlFocus`.
  facts.textFocus = qobject_cast<const QLineEdit*>(focus) || qobject_cast<const QTextEdit*>(focus) ||
                    qobject_cast<const QPlainTextEdit*>(focus) || qobject_cast<const QAbstractSpinBox*>(focus) ||
                    (qobject_cast<const QComboBox*>(focus) && static_cast<const QComboBox*>(focus)->isEditable());
  // Space presses a focused button or opens a focused list, as everywhere on the desktop.
  facts.controlFocus = qobject_cast<const QAbstractButton*>(focus) || qobject_cast<const QComboBox*>(focus);
  return facts;
}

bool EditorKeyMonitor::eventFilter(QObject* watched, QEvent* event) {
  // The widget test is what permits the static cast below, since an application filter also sees
  // objects that are not widgets.
  if (event->type() != QEvent::KeyPress || !watched->isWidgetType()) return false;
  auto* widget = static_cast<QWidget*>(watched);
  QWidget* window = context_.editorWindow ? context_.editorWindow() : nullptr;
  if (!window || widget->window() != window) return false;
  // A press not taken by its widget goes on to the parents; it is judged once, where it started.
  QWidget* focus = QApplication::focusWidget();
  // With nothing focused, the press is judged at the window itself.
  if (focus ? widget != focus : widget != window) return false;
  const auto& key = static_cast<const QKeyEvent&>(*event);
  if (context_.modeKeyDown && context_.modeKeyDown(key, focus)) return true;
  const PreviewViewAvailability availability = context_.availability ? context_.availability() : PreviewViewAvailability{};
  const bool fullScreen = context_.isPlayingFullScreen && context_.isPlayingFullScreen();
  const PreviewKeyCommand command = resolvePreviewKeyCommand(factsOf(key, focus), availability, fullScreen);
  if (command == PreviewKeyCommand::notHandled) return false;
  // `swallow` performs nothing, yet the press is still taken and does not reach the widget.
  if (command != PreviewKeyCommand::swallow && context_.perform) context_.perform(command);
  return true;
}

}  // namespace qf

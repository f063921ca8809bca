/*
 * Follows the Shift key by reading the modifiers of key and mouse events that pass through an
 * application-wide filter. The state starts from the keyboard itself, is corrected by later
 * events, and is announced only when it differs from before. Events are observed and passed on,
 * never consumed.
 */
#include "settings/ShiftKeyState.h"

#include <QCoreApplication>
#include <QGuiApplication>
#include <QInputEvent>
#include <QKeyEvent>

namespace qf {

ShiftKeyState::ShiftKeyState(QObject* parent) : QObject(parent) {
  // Covers a Shift that was already down before the filter existed, for which no press event will
  // come.
  shiftDown_ = QGuiApplication::queryKeyboardModifiers().testFlag(Qt::ShiftModifier);
  if (auto* application = QCoreApplication::instance()) application->installEventFilter(this);
}

ShiftKeyState::~ShiftKeyState() {
  if (auto* application = QCoreApplication::instance()) application->removeEventFilter(this);
}

bool ShiftKeyState::eventFilter(QObject* watched, QEvent* event) {
  switch (event->type()) {
    case QEvent::KeyPress:
    case QEvent::KeyRelease:
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonRelease:
    case QEvent::MouseMove: {
      auto* input = static_cast<QInputEvent*>(event);
      // Mouse events correct the state when a release went to another application.
      bool down = input->modifiers().testFlag(Qt::ShiftModifier);
      // A key event carries the modifiers from before the key changed them.
      if (event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) {
        const int key = static_cast<QKeyEvent*>(event)->key();
        if (key == Qt::Key_Shift) down = event->type() == QEvent::KeyPress;
      }
      if (down != shiftDown_) {
        shiftDown_ = down;
        emit changed();
      }
      break;
    }
    default: break;
  }
  return QObject::eventFilter(watched, event);
}

}  // namespace qf

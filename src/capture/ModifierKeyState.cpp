#include "capture/ModifierKeyState.h"

#include <QCoreApplication>
#include <QKeyEvent>

namespace qf {

namespace {
bool isModifierKey(int key) {
  switch (key) {
    case Qt::Key_Shift: case Qt::Key_Control: case Qt::Key_Alt: case Qt::Key_AltGr: case Qt::Key_Meta:
    case Qt::Key_CapsLock: case Qt::Key_Super_L: case Qt::Key_Super_R:
      return true;
    default:
      return false;
  }
}
}  // namespace

ModifierKeyState::ModifierKeyState(QObject* parent) : QObject(parent) {
  setOptionDown(false);
  if (QCoreApplication* app = QCoreApplication::instance()) app->installEventFilter(this);
}

ModifierKeyState::~ModifierKeyState() {
  if (QCoreApplication* app = QCoreApplication::instance()) app->removeEventFilter(this);
}

void ModifierKeyState::setOptionDown(bool down) {
  emit objectWillChange();
  optionDown_ = down;
  emit optionDownPublished(down);
}

bool ModifierKeyState::eventFilter(QObject* watched, QEvent* event) {
  // A key event reaches the window first and is then passed on to widgets; the window sees each
  // event exactly once.
  if ((event->type() == QEvent::KeyPress || event->type() == QEvent::KeyRelease) && watched->isWindowType()) {
    const auto* key = static_cast<const QKeyEvent*>(event);
    if (isModifierKey(key->key())) handleModifierChange(*key);
  }
  return QObject::eventFilter(watched, event);  // the application still receives every event
}

void ModifierKeyState::handleModifierChange(const QKeyEvent& event) {
  const bool remembered = optionDown_;
  // The Alt key's own event may report the state before or after it; its press or release is
  // what changes Option. Other modifier keys carry the Alt state in their flags.
  const bool down = event.key() == Qt::Key_Alt ? event.type() == QEvent::KeyPress
                                               : event.modifiers().testFlag(Qt::AltModifier);
  setOptionDown(down);
  if (down != remembered) emit objectWillChange();
}

}  // namespace qf

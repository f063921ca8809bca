/*
 * Sends synthetic key events to a native window and checks what the application-wide event filter
 * makes of them: the Option state, the published values and the number of change notifications.
 * Events are delivered synchronously, so results can be checked right after each send.
 */
#include "capture/ModifierKeyState.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QWidget>
#include <QWindow>
#include <gtest/gtest.h>

namespace qf {
namespace {

struct ModifierKeyStateFixture : ::testing::Test {
  QWidget window;
  ModifierKeyState state;
  std::vector<bool> published;
  int changeNotifications = 0;

  // The connections are made after state has published its initial false, so that assignment is
  // not counted in any test.
  ModifierKeyStateFixture() {
    window.winId();  // key events arrive through the native window
    QObject::connect(&state, &ModifierKeyState::optionDownPublished, [this](bool v) { published.push_back(v); });
    QObject::connect(&state, &ModifierKeyState::objectWillChange, [this] { ++changeNotifications; });
  }
  void send(QEvent::Type type, int key, Qt::KeyboardModifiers modifiers) {
    QKeyEvent event(type, key, modifiers);
    // Goes to the QWindow and not to the widget, because the filter heeds only window objects.
    QCoreApplication::sendEvent(window.windowHandle(), &event);
  }
};

TEST_F(ModifierKeyStateFixture, ShiftAloneAssignsFalseWithoutAnExtraNotification) {
  send(QEvent::KeyPress, Qt::Key_Shift, Qt::ShiftModifier);
  send(QEvent::KeyRelease, Qt::Key_Shift, Qt::NoModifier);
  EXPECT_EQ(published, (std::vector<bool>{false, false}));
  EXPECT_EQ(changeNotifications, 2);  // one per assignment, none extra
  EXPECT_FALSE(state.optionDown());
}

TEST_F(ModifierKeyStateFixture, OptionPressAndReleaseEachSendAnExtraNotification) {
  send(QEvent::KeyPress, Qt::Key_Alt, Qt::AltModifier);
  EXPECT_TRUE(state.optionDown());
  // One notification before the assignment and one after it, as false became true.
  EXPECT_EQ(changeNotifications, 2);
  send(QEvent::KeyPress, Qt::Key_Shift, Qt::AltModifier | Qt::ShiftModifier);
  EXPECT_TRUE(state.optionDown());
  // Shift assigns true again, which adds only the one before the assignment.
  EXPECT_EQ(changeNotifications, 3);
  send(QEvent::KeyRelease, Qt::Key_Alt, Qt::ShiftModifier);
  EXPECT_FALSE(state.optionDown());
  EXPECT_EQ(changeNotifications, 5);
  EXPECT_EQ(published, (std::vector<bool>{true, true, false}));
}

TEST_F(ModifierKeyStateFixture, OrdinaryKeysChangeNothing) {
  // The event carries the Alt flag, but A is not a modifier key, so the flag is not read.
  send(QEvent::KeyPress, Qt::Key_A, Qt::AltModifier);
  EXPECT_TRUE(published.empty());
  EXPECT_FALSE(state.optionDown());
}

}  // namespace
}  // namespace qf

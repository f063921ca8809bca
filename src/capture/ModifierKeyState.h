#pragma once
// Tells the user interface whether Option (Alt) is held, so a view can change what it offers
// while the key is down (the issue-report and settings windows). It watches only this
// application's own key events, so it knows nothing of keys pressed while another application is
// active, and Alt held while the application becomes active is noticed at the next modifier change.
// Main thread only.
#include <QObject>

class QKeyEvent;

namespace qf {

class ModifierKeyState : public QObject {
  Q_OBJECT
public:
  // Starts monitoring at once.
  explicit ModifierKeyState(QObject* parent = nullptr);
  ~ModifierKeyState() override;

  bool optionDown() const { return optionDown_; }
  // Assigns and publishes the value, changed or not.
  void setOptionDown(bool down);

signals:
  // Sent before every assignment, and once more after one that changed the value.
  void objectWillChange();
  // The published value, after every assignment.
  void optionDownPublished(bool down);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void handleModifierChange(const QKeyEvent& event);

  bool optionDown_ = false;
};

}  // namespace qf

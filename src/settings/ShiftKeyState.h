#pragma once
// Whether Shift is held, as the last input event the application saw says. Window managers take
// Alt+click for themselves, so Shift is the modifier that widens "Restore Defaults…" to every
// tab. Lives as long as its owner; its application-wide event filter goes with it. Main thread.
#include <QObject>

namespace qf {

class ShiftKeyState : public QObject {
  Q_OBJECT
public:
  explicit ShiftKeyState(QObject* parent = nullptr);
  ~ShiftKeyState() override;

  bool shiftDown() const { return shiftDown_; }

signals:
  void changed();

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  bool shiftDown_ = false;
};

}  // namespace qf

#pragma once
// The strip at the bottom of the notes while reading: paragraph steps, three lines back, the speed
// stepper (or "Start over" at the end of the notes), the auto-scroll switch and the two popover
// buttons. It holds no state: `show` fills it from plain values and every control calls one of
// the actions it was given. One row from 420 pixels wide, two rows below. Main thread.
#include <QWidget>

#include <functional>

class QBoxLayout;
class QLabel;
class QPushButton;
class QToolButton;

namespace qf {

class TeleprompterReadingFooter : public QWidget {
  Q_OBJECT
public:
  struct Values {
    bool isAutoScrollOn = false;
    double speed = 1.0;
    bool canGoPrevious = false;
    bool canGoNext = false;
    bool canRewind = false;
    bool offersStartOver = false;
    bool isFinishing = false;
  };
  struct Actions {
    std::function<void(bool)> setAutoScroll;
    std::function<void(double)> setSpeed;
    std::function<void()> previous, next, rewind, startOver, showAppearance, showMore;
  };

  explicit TeleprompterReadingFooter(Actions actions, QWidget* parent = nullptr);
  void show(const Values& values);
  bool usesOneRow() const { return oneRow_; }
  QWidget* appearanceButton() const;
  QWidget* moreButton() const;

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  void arrange(bool oneRow);

  Actions actions_;
  Values values_;
  bool oneRow_ = true;
  QToolButton* previous_ = nullptr;
  QToolButton* next_ = nullptr;
  QToolButton* rewind_ = nullptr;
  QPushButton* startOver_ = nullptr;
  QToolButton* slower_ = nullptr;
  QLabel* readout_ = nullptr;
  QToolButton* faster_ = nullptr;
  QPushButton* autoScroll_ = nullptr;
  QToolButton* appearance_ = nullptr;
  QToolButton* more_ = nullptr;
  QWidget* navigation_ = nullptr;
  QWidget* speedSlot_ = nullptr;
  QWidget* tools_ = nullptr;
};

}  // namespace qf

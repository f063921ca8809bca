#pragma once
#include <QAbstractButton>

namespace qf {

// One choice of a row: its label on a rounded fill, tinted with the accent while it is current.
class ChoiceChip : public QAbstractButton {
  Q_OBJECT
public:
  explicit ChoiceChip(const QString& label, QWidget* parent = nullptr);
  bool current() const { return current_; }
  void setCurrent(bool current);
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  bool current_ = false;
};

}  // namespace qf

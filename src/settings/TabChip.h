#pragma once
// The button of one settings tab: its title on a rounded fill, the accent colour while selected,
// a lighter fill while the pointer is over it. The whole chip takes the click.
#include <QAbstractButton>

namespace qf {

class TabChip : public QAbstractButton {
  Q_OBJECT
public:
  TabChip(const QString& label, QWidget* parent = nullptr);

  bool selected() const { return selected_; }
  void setSelected(bool selected);
  bool hovering() const { return hovering_; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  QFont labelFont() const;

  bool selected_ = false;
  bool hovering_ = false;
};

}  // namespace qf

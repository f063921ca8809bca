#pragma once
// The "Text appearance" popup: font size, column, reading guide, dark contrast and a translucent
// background with its opacity. Every control writes one reading setting of the store, which
// clamps and keeps it; the popup holds no setting of its own. Main thread.
#include <QFrame>

class QCheckBox;
class QComboBox;
class QLabel;
class QSlider;

namespace qf {

class TeleprompterStore;

class TeleprompterAppearancePopover : public QFrame {
  Q_OBJECT
public:
  explicit TeleprompterAppearancePopover(TeleprompterStore& store, QWidget* parent = nullptr);
  void refresh();

private:
  TeleprompterStore& store_;
  QSlider* fontSize_ = nullptr;
  QLabel* fontSizeValue_ = nullptr;
  QComboBox* column_ = nullptr;
  QCheckBox* guide_ = nullptr;
  QCheckBox* dark_ = nullptr;
  QCheckBox* translucent_ = nullptr;
  QWidget* opacityGroup_ = nullptr;
  QLabel* opacityValue_ = nullptr;
  QSlider* opacity_ = nullptr;
  bool refreshing_ = false;
};

}  // namespace qf

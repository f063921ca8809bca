#pragma once
// The building blocks of the control bar and its popovers, so every control has one look: the
// tile button (icon and short label, square or pill, soft highlight under the pointer), the popover
// that opens below (or, at the bottom of a screen, above) a tile, the popover menu's container,
// row and divider, and the square quit button that turns red under the pointer. Main thread.
//
// Accessibility: every control carries an identifier ("quillframe.<area>.<item>"), a label and a
// value. The identifier is the widget's object name and its accessible name, the label its
// accessible description, the value what Qt's accessibility reports as the element's value.
#include <QAbstractButton>
#include <QFrame>
#include <QPointer>

#include <functional>
#include <optional>
#include <string>
#include <string_view>

class QVBoxLayout;

namespace qf {

void setAccessibilityTexts(QWidget* widget, std::string_view identifier, std::string_view label = {},
                           std::optional<std::string_view> value = std::nullopt);
void setAccessibilityValue(QWidget* widget, std::optional<std::string_view> value);
// The value set above; none when the widget has none.
std::optional<std::string> accessibilityValue(const QWidget* widget);
// Lets Qt's accessibility (AT-SPI on Linux) report the values above. Idempotent.
void installRecorderAccessibility();

// The colours the recorder draws with, from the widget's palette.
QColor primaryColor(const QWidget* widget);
QColor secondaryColor(const QWidget* widget);
QColor accentColor(const QWidget* widget);

// A frameless popup below (or above, when there is no room below) an anchor widget. It owns its
// content; closing it from outside or from a row tells the anchor through `onClosed`.
class Popover : public QFrame {
  Q_OBJECT
public:
  Popover(QWidget* anchor, QWidget* content);
  void present();
  std::function<void()> onClosed;

protected:
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QPointer<QWidget> anchor_;
};

class ControlBarButton : public QAbstractButton {
  Q_OBJECT
public:
  struct HitShape {
    enum class Kind { square, pill };
    Kind kind = Kind::square;
    double side = 64;
    static HitShape square(double side) { return {Kind::square, side}; }
    static HitShape pill() { return {Kind::pill, 0}; }
  };
  enum class Layout { vertical, horizontal };

  // With an action the button runs it on click; without one it toggles its popover, built by
  // `popoverContent` each time it opens.
  ControlBarButton(std::string iconName, std::string labelText, Layout layout, bool isActive, HitShape hitShape,
                   std::function<void()> actionHandler, std::function<QWidget*()> popoverContent = {},
                   QWidget* parent = nullptr);

  void setIconName(std::string name);
  void setLabelText(std::string text);
  void setActive(bool active);
  const std::string& iconName() const { return iconName_; }
  const std::string& labelText() const { return labelText_; }
  bool isActive() const { return isActive_; }
  bool isHovering() const { return isHovering_; }
  bool isPopoverPresented() const { return popover_ != nullptr; }
  Popover* popover() const { return popover_; }
  void closePopover();

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;
  // The label's font: the bar's 13 pixels, or the desktop's font where that is larger.
  QFont labelFont() const;
  // Where the label is drawn. The button is as wide as its label needs, so the text fits whole.
  QRect labelRect() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

private:
  void handleClick();
  QPainterPath tileShape() const;
  int labelAdvance() const;

  std::string iconName_;
  std::string labelText_;
  Layout layout_;
  bool isActive_;
  HitShape hitShape_;
  std::function<void()> actionHandler_;
  std::function<QWidget*()> popoverContent_;
  bool isHovering_ = false;
  QPointer<Popover> popover_;
};

// The column of a popover menu: at least `width` wide and wider where a row's text needs it
// (wrapped notes take the width they are given), 6 × 8 margins; with a maximum height it scrolls.
class PopoverMenuContainer : public QFrame {
  Q_OBJECT
public:
  PopoverMenuContainer(double width, std::optional<double> maxHeight, QWidget* parent = nullptr);
  QVBoxLayout* column() const { return column_; }
  void addWidget(QWidget* widget);
  bool scrolls() const { return maxHeight_.has_value(); }

private:
  void fitWidth();

  int minimumWidth_;
  std::optional<double> maxHeight_;
  QVBoxLayout* column_ = nullptr;
};

class PopoverMenuButtonRow : public QAbstractButton {
  Q_OBJECT
public:
  // `action` returns whether the popover may close; it closes only when the row dismisses
  // automatically too.
  PopoverMenuButtonRow(std::optional<std::string> iconName, std::string title, bool isSelected,
                       bool dismissesAutomatically, std::function<bool()> action, QWidget* parent = nullptr);
  bool isSelected() const { return isSelected_; }
  const std::string& title() const { return title_; }
  bool isHovered() const { return isHovered_; }
  QSize sizeHint() const override;
  QFont titleFont() const;
  // Where the title is drawn; the row asks for the width its whole title needs.
  QRect titleRect() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  void press();

  std::optional<std::string> iconName_;
  std::string title_;
  bool isSelected_;
  bool dismissesAutomatically_;
  std::function<bool()> action_;
  bool isHovered_ = false;
};

class PopoverMenuDivider : public QWidget {
public:
  explicit PopoverMenuDivider(QWidget* parent = nullptr);
  QSize sizeHint() const override { return {0, 9}; }

protected:
  void paintEvent(QPaintEvent* event) override;
};

// A secondary-coloured square that turns red under the pointer and redder while pressed.
class DestructiveSquareButton : public QAbstractButton {
  Q_OBJECT
public:
  DestructiveSquareButton(std::string iconName, double side, double cornerRadius, QWidget* parent = nullptr);
  bool isHovered() const { return isHovered_; }
  QColor currentForeground() const;
  QColor currentBackground() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;
  bool hitButton(const QPoint& pos) const override;

private:
  std::string iconName_;
  double side_;
  double cornerRadius_;
  bool isHovered_ = false;
};

}  // namespace qf

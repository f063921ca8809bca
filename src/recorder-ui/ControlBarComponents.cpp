/*
 * Builds the recorder's control bar from hand-painted widgets: tile buttons, the popovers they
 * open, the menus inside those, and a red-tinted square button. A tile click either runs its
 * action or opens a Popover around freshly built content; a menu row runs its own action and may
 * then close the popover it sits in. Closing comes back to the tile through onClosed, which drops
 * its pointer and repaints it. Colours come mostly from the widget's palette, and sizes are
 * measured from the same fonts that paint the text. A dynamic property on each widget holds the
 * value that assistive technology reads.
 */
#include "recorder-ui/ControlBarComponents.h"

#include "recorder-ui/RecorderIcons.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QGuiApplication>
#include <QHideEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QScrollArea>
#include <QStyle>
#include <QVBoxLayout>

namespace qf {

namespace {

// Does two jobs: it stores the value, and its presence is what makes the factory below choose our
// accessible element for a widget.
constexpr const char* kValueProperty = "qfAccessibilityValue";

// The length is passed because a string_view need not end in a zero byte.
QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

// Reports the value the recorder set, and presses buttons, for assistive technology.
class RecorderAccessibleWidget : public QAccessibleWidget {
public:
  RecorderAccessibleWidget(QWidget* widget, QAccessible::Role role) : QAccessibleWidget(widget, role) {}

  // Reads the property at each query, so a changed value needs no new element. Once the property
  // is removed, the stock Qt text is answered instead.
  QString text(QAccessible::Text kind) const override {
    if (kind == QAccessible::Value) {
      const QVariant value = widget()->property(kValueProperty);
      if (value.isValid()) return value.toString();
    }
    return QAccessibleWidget::text(kind);
  }
  QStringList actionNames() const override {
    if (qobject_cast<QAbstractButton*>(widget())) return {pressAction()};
    return QAccessibleWidget::actionNames();
  }
  // A press goes through click(), so it takes the same path as a mouse click. Other actions, and a
  // press on a disabled button, go to the base class.
  void doAction(const QString& action) override {
    auto* button = qobject_cast<QAbstractButton*>(widget());
    if (button && action == pressAction() && button->isEnabled()) button->click();
    else QAccessibleWidget::doAction(action);
  }
};

// Answers null for an object that carries no value, which leaves Qt to find another element for
// it. Buttons get the Button role and other widgets are reported as groupings.
QAccessibleInterface* recorderAccessibleFactory(const QString&, QObject* object) {
  if (!object || !object->isWidgetType() || !object->property(kValueProperty).isValid()) return nullptr;
  auto* widget = static_cast<QWidget*>(object);
  return new RecorderAccessibleWidget(widget, qobject_cast<QAbstractButton*>(widget) ? QAccessible::Button : QAccessible::Grouping);
}

// Scales the alpha the colour already has, so calls multiply: secondaryColor() is 0.6 of an opaque
// text colour, and 0.25 of that gives 0.15.
QColor withAlpha(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

}  // namespace

void installRecorderAccessibility() {
  // A function-local static is initialised once, so repeated calls do not install the factory
  // again.
  static const bool installed = (QAccessible::installFactory(recorderAccessibleFactory), true);
  (void)installed;
}

void setAccessibilityTexts(QWidget* widget, std::string_view identifier, std::string_view label,
                           std::optional<std::string_view> value) {
  installRecorderAccessibility();
  // The value goes in before the name: setting an accessible name raises an accessibility event
  // that may build the element, and the factory picks ours only when the property is already
  // there.
  setAccessibilityValue(widget, value);
  widget->setObjectName(qs(identifier));
  widget->setAccessibleName(qs(identifier));
  // An empty label leaves any earlier description in place.
  if (!label.empty()) widget->setAccessibleDescription(qs(label));
}

void setAccessibilityValue(QWidget* widget, std::optional<std::string_view> value) {
  installRecorderAccessibility();
  // An invalid QVariant removes the dynamic property, so no value and an empty value stay
  // different: accessibilityValue() answers nullopt for the first and an empty string for the
  // second.
  widget->setProperty(kValueProperty, value ? QVariant(qs(*value)) : QVariant());
  if (!value) return;
  // Qt may have built and cached a stock element already (a button's text change does); drop it so
  // the next query builds the one that reports the value.
  QAccessibleInterface* element = QAccessible::queryAccessibleInterface(widget);
  if (element && !dynamic_cast<RecorderAccessibleWidget*>(element)) {
    QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(element));
  }
}

std::optional<std::string> accessibilityValue(const QWidget* widget) {
  const QVariant value = widget->property(kValueProperty);
  if (!value.isValid()) return std::nullopt;
  return value.toString().toStdString();
}

QColor primaryColor(const QWidget* widget) { return widget->palette().color(QPalette::WindowText); }
QColor secondaryColor(const QWidget* widget) { return withAlpha(primaryColor(widget), 0.6); }
QColor accentColor(const QWidget* widget) { return widget->palette().color(QPalette::Highlight); }

// MARK: Popover

Popover::Popover(QWidget* anchor, QWidget* content) : QFrame(nullptr, Qt::Popup | Qt::FramelessWindowHint), anchor_(anchor) {
  // The popover has no parent to delete it, so it deletes itself on close. The content is owned by
  // it through the layout and goes with it.
  setAttribute(Qt::WA_DeleteOnClose);
  auto* layout = new QVBoxLayout(this);
  // One pixel on each side keeps the content off the border drawn in paintEvent().
  layout->setContentsMargins(1, 1, 1, 1);
  layout->addWidget(content);
}

// Works in global coordinates: centred under the anchor with a small gap, flipped above if the
// bottom would leave the screen, then pushed sideways to fit. Without an anchor it opens at the
// origin.
void Popover::present() {
  adjustSize();
  QRect frame(QPoint(0, 0), sizeHint());
  if (anchor_) {
    const QRect anchorFrame(anchor_->mapToGlobal(QPoint(0, 0)), anchor_->size());
    QScreen* screen = anchor_->screen();
    const QRect available = screen ? screen->availableGeometry() : QRect(anchorFrame.topLeft(), QSize(4096, 4096));
    frame.moveTopLeft(QPoint(anchorFrame.center().x() - frame.width() / 2, anchorFrame.bottom() + 4));
    // Below the anchor where the screen allows, else above it.
    if (frame.bottom() > available.bottom()) frame.moveBottom(anchorFrame.top() - 4);
    // QRect::right() is the last pixel inside, hence the +1: on a screen spanning 0 to 1919, a
    // popover 200 wide may start at 1720 at most. The inner max keeps the upper bound from falling
    // below the lower one, which std::clamp requires, so a popover wider than the screen starts at
    // its left edge.
    frame.moveLeft(std::clamp(frame.left(), available.left(), std::max(available.left(), available.right() - frame.width() + 1)));
  }
  setGeometry(frame);
  show();
}

void Popover::hideEvent(QHideEvent* event) {
  QFrame::hideEvent(event);
  // Catches each way of disappearing, not just closePopover(). The callback is moved out and
  // cleared before it runs, so a second hide cannot call it again.
  if (onClosed) {
    auto closed = std::move(onClosed);
    onClosed = nullptr;
    closed();
  }
  // A popover that was only hidden is closed as well, so that WA_DeleteOnClose frees it.
  close();
}

void Popover::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(withAlpha(primaryColor(this), 0.2), 1));
  painter.setBrush(palette().color(QPalette::Window));
  // Half a pixel inward puts the middle of the one-pixel pen on pixel centres, so the straight
  // edges come out sharp.
  painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 8, 8);
}

// MARK: ControlBarButton

ControlBarButton::ControlBarButton(std::string iconName, std::string labelText, Layout layout, bool isActive,
                                   HitShape hitShape, std::function<void()> actionHandler,
                                   std::function<QWidget*()> popoverContent, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)), labelText_(std::move(labelText)), layout_(layout),
      isActive_(isActive), hitShape_(hitShape), actionHandler_(std::move(actionHandler)),
      popoverContent_(std::move(popoverContent)) {
  // Focus comes by keyboard and not by click, so the focus tint in paintEvent() does not linger
  // after a mouse press.
  setFocusPolicy(Qt::TabFocus);
  setAttribute(Qt::WA_Hover);
  setText(QString::fromStdString(labelText_));
  if (hitShape_.kind == HitShape::Kind::square) {
    // A square at least; wider where its label needs it.
    setFixedHeight(static_cast<int>(hitShape_.side));
    setMinimumWidth(static_cast<int>(hitShape_.side));
  } else {
    setMinimumHeight(64);
  }
  setSizePolicy(QSizePolicy::Fixed, hitShape_.kind == HitShape::Kind::square ? QSizePolicy::Fixed : QSizePolicy::Preferred);
  connect(this, &QAbstractButton::clicked, this, &ControlBarButton::handleClick);
}

void ControlBarButton::setIconName(std::string name) {
  if (name == iconName_) return;
  iconName_ = std::move(name);
  update();
}

void ControlBarButton::setLabelText(std::string text) {
  if (text == labelText_) return;
  labelText_ = std::move(text);
  setText(QString::fromStdString(labelText_));
  // Unlike a new icon, new text changes sizeHint(), so the layout has to ask for it again.
  updateGeometry();
  update();
}

void ControlBarButton::setActive(bool active) {
  if (active == isActive_) return;
  isActive_ = active;
  update();
}

// An action handler wins: when one is set, popover content is never built. Otherwise clicks
// alternate between opening and closing the popover.
void ControlBarButton::handleClick() {
  if (actionHandler_) {
    actionHandler_();
    return;
  }
  if (popover_) {
    closePopover();
    return;
  }
  if (!popoverContent_) return;
  // The content is built anew for each opening, because the popover owns it and deletes it on
  // close.
  auto* popover = new Popover(this, popoverContent_());
  popover_ = popover;
  // The popover is not a child of this button and may outlive it, so the callback checks a guarded
  // pointer. It clears popover_ at the moment of hiding, as the popover object itself is deleted a
  // little later.
  QPointer<ControlBarButton> self(this);
  popover->onClosed = [self] {
    if (!self) return;
    self->popover_ = nullptr;
    self->update();
  };
  popover->present();
  update();
}

void ControlBarButton::closePopover() {
  // The pointer is not reset here; close() hides the popover, and its onClosed callback does that.
  if (popover_) popover_->close();
}

namespace {
// The label's room inside the tile: vertical tiles keep 5 pixels at either side, horizontal ones
// 8, after the 22-pixel icon frame and a 6-pixel gap.
constexpr int kVerticalLabelInset = 5;
constexpr int kHorizontalInset = 8;
constexpr int kHorizontalIconFrame = 22;
constexpr int kIconLabelSpacing = 6;
constexpr int kLabelPixels = 13;
}  // namespace

QFont ControlBarButton::labelFont() const {
  QFont result = font();
  // QFontInfo gives the size in pixels even for a font set in points, where QFont::pixelSize()
  // would answer -1. The label is at least 13 pixels and follows a larger inherited font: 10
  // becomes 13, 18 stays 18.
  result.setPixelSize(std::max(kLabelPixels, QFontInfo(font()).pixelSize()));
  result.setWeight(layout_ == Layout::vertical ? QFont::DemiBold : QFont::Medium);
  return result;
}

int ControlBarButton::labelAdvance() const {
  // Rounded up, and one spare pixel: the advance of a text is fractional where it is drawn.
  return text().isEmpty() ? 0 : QFontMetrics(labelFont()).horizontalAdvance(text()) + 1;
}

// A horizontal tile whose label advance is 60 asks for 8 + 22 + 6 + 60 + 8 + 2 = 106 pixels, and
// one without a label for 40. A vertical tile with the same label asks for 60 + 10 = 70. Square
// tiles grow past their side when the label needs it, but keep it as their height.
QSize ControlBarButton::sizeHint() const {
  const int side = static_cast<int>(hitShape_.side);
  const int advance = labelAdvance();
  if (layout_ == Layout::horizontal) {
    const int width = kHorizontalInset + kHorizontalIconFrame + (advance ? kIconLabelSpacing + advance : 0) + kHorizontalInset + 2;
    return {hitShape_.kind == HitShape::Kind::square ? std::max(side, width) : width, hitShape_.kind == HitShape::Kind::square ? side : 64};
  }
  const int width = std::max(26, advance) + 2 * kVerticalLabelInset;
  if (hitShape_.kind == HitShape::Kind::square) return {std::max(side, width), side};
  return {width, 64};
}

QSize ControlBarButton::minimumSizeHint() const {
  return hitShape_.kind == HitShape::Kind::square ? sizeHint() : QSize(44, 64);
}

QRect ControlBarButton::labelRect() const {
  const bool square = hitShape_.kind == HitShape::Kind::square;
  const QFontMetrics metrics(labelFont());
  if (layout_ == Layout::vertical) {
    const QRect inner = rect().adjusted(kVerticalLabelInset, square ? 8 : 12, -kVerticalLabelInset, square ? -8 : -12);
    const int iconSide = 22;
    const int contentHeight = iconSide + (labelText_.empty() ? 0 : kIconLabelSpacing + metrics.height());
    // Centres icon, gap and text as one block and answers where the text begins. In a square tile
    // 64 high with text 16 high, the block is 44 and the middle is y 31, so the text starts at 38
    // and the icon at 10, leaving 10 pixels above and below.
    const int top = inner.center().y() - contentHeight / 2 + 1 + iconSide + kIconLabelSpacing;
    return {inner.left(), top, inner.width(), metrics.height()};
  }
  const QRect inner = rect().adjusted(kHorizontalInset, square ? 8 : 12, -kHorizontalInset, square ? -8 : -12);
  const int spacing = labelText_.empty() ? 0 : kIconLabelSpacing;
  const int available = std::max(0, inner.width() - kHorizontalIconFrame - spacing);
  // In a tile narrower than its hint the label gives way and the icon keeps its frame;
  // paintEvent() then shortens the text with an ellipsis.
  const int labelWidth = std::min(labelAdvance(), available);
  const int contentWidth = kHorizontalIconFrame + (labelWidth ? spacing + labelWidth : 0);
  // At the hinted width of 106 with an advance of 60, the inner area runs from 8 to 97 and the
  // content is 88 wide, so the label starts at x 36 and has 62 pixels.
  const int left = std::max(inner.left(), inner.center().x() - contentWidth / 2) + kHorizontalIconFrame + spacing;
  return {left, inner.top(), std::max(0, inner.right() - left + 1), inner.height()};
}

QPainterPath ControlBarButton::tileShape() const {
  QPainterPath path;
  path.addRoundedRect(QRectF(rect()), 10, 10);
  return path;
}

// Clicks count only inside the rounded tile, so the extreme corners miss: (0, 0) is about 14
// pixels from the corner's centre, beyond its radius of 10.
bool ControlBarButton::hitButton(const QPoint& pos) const { return tileShape().contains(QPointF(pos)); }

void ControlBarButton::enterEvent(QEnterEvent* event) {
  isHovering_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void ControlBarButton::leaveEvent(QEvent* event) {
  isHovering_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void ControlBarButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  // A tile stays highlighted while its popover is open, even after the pointer has moved into the
  // popover.
  const bool highlighted = isHovering_ || isPopoverPresented();
  painter.setClipPath(tileShape());
  if (highlighted || hasFocus()) {
    painter.fillPath(tileShape(), withAlpha(secondaryColor(this), highlighted ? 0.25 : 0.15));
  }
  QColor foreground = (isActive_ || highlighted) ? primaryColor(this) : secondaryColor(this);
  if (!isEnabled()) foreground = withAlpha(foreground, 0.4);

  const bool vertical = layout_ == Layout::vertical;
  const int iconSide = vertical ? 22 : 18;
  const QFont font = labelFont();
  painter.setFont(font);
  const QFontMetrics metrics(font);
  const QPixmap icon = recorderIcon(iconName_, foreground, QSize(iconSide, iconSide), devicePixelRatioF());
  painter.setPen(foreground);
  // The icon is placed backwards from this rectangle, so the gaps and frame widths used below must
  // stay the same as in labelRect().
  const QRect label = labelRect();
  const QString shown = metrics.elidedText(text(), Qt::ElideRight, label.width());
  if (vertical) {
    const int iconTop = label.top() - (labelText_.empty() ? 0 : kIconLabelSpacing) - iconSide;
    painter.drawPixmap(QPoint(label.center().x() - iconSide / 2 + 1, iconTop), icon);
    painter.drawText(label, Qt::AlignHCenter | Qt::AlignTop, shown);
  } else {
    const int frameLeft = label.left() - (labelText_.empty() ? 0 : kIconLabelSpacing) - kHorizontalIconFrame;
    // The 18-pixel icon sits in the middle of its 22-pixel frame, 2 pixels in from the left.
    painter.drawPixmap(QPoint(frameLeft + (kHorizontalIconFrame - iconSide) / 2, label.center().y() - iconSide / 2 + 1), icon);
    painter.drawText(label, Qt::AlignLeft | Qt::AlignVCenter, shown);
  }
}

// MARK: PopoverMenuContainer

PopoverMenuContainer::PopoverMenuContainer(double width, std::optional<double> maxHeight, QWidget* parent)
    : QFrame(parent), minimumWidth_(static_cast<int>(width)), maxHeight_(maxHeight) {
  setFixedWidth(minimumWidth_);
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* inner = new QWidget;
  column_ = new QVBoxLayout(inner);
  column_->setContentsMargins(8, 6, 8, 6);
  column_->setSpacing(0);
  // Rows stay together at the top when the column is given more height than they need.
  column_->setAlignment(Qt::AlignTop);
  if (maxHeight_) {
    auto* scroll = new QScrollArea;
    scroll->setFrameShape(QFrame::NoFrame);
    // Lets the rows take the width of the viewport; with the horizontal bar off there is no way to
    // scroll sideways, so fitWidth() must make the menu wide enough.
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setWidget(inner);
    scroll->setMaximumHeight(static_cast<int>(*maxHeight_));
    outer->addWidget(scroll);
  } else {
    outer->addWidget(inner);
  }
}

void PopoverMenuContainer::addWidget(QWidget* widget) {
  column_->addWidget(widget);
  fitWidth();
  if (!maxHeight_) return;
  // The scroll area follows its rows up to the menu's limit; beyond it the rows scroll.
  auto* scroll = findChild<QScrollArea*>();
  // Recalculates the layout first, so that the size hint includes the row just added. With a limit
  // of 300, rows wanting 122 set a minimum of 122, and rows wanting 500 set 300.
  column_->activate();
  const int wanted = column_->sizeHint().height() + 2;
  scroll->setMinimumHeight(std::min(wanted, static_cast<int>(*maxHeight_)));
}

void PopoverMenuContainer::fitWidth() {
  // Rows and single-line texts ask for their whole width; wrapped notes wrap within what the
  // others need.
  int needed = 0;
  for (int i = 0; i < column_->count(); ++i) {
    QWidget* widget = column_->itemAt(i)->widget();
    // Layout items such as spacers have no widget and ask for no width here.
    if (!widget) continue;
    if (auto* label = qobject_cast<QLabel*>(widget); label && label->wordWrap()) continue;
    needed = std::max(needed, widget->sizeHint().width());
  }
  const QMargins margins = column_->contentsMargins();
  // A column that scrolls keeps room for its scroll bar.
  const int scrollBar = maxHeight_ ? style()->pixelMetric(QStyle::PM_ScrollBarExtent) : 0;
  // The width passed to the constructor is a floor. With a floor of 200, a widest row of 240 and
  // no scrolling, the menu becomes 240 + 8 + 8 = 256 wide.
  setFixedWidth(std::max(minimumWidth_, needed + margins.left() + margins.right() + scrollBar));
}

// MARK: PopoverMenuButtonRow

PopoverMenuButtonRow::PopoverMenuButtonRow(std::optional<std::string> iconName, std::string title, bool isSelected,
                                           bool dismissesAutomatically, std::function<bool()> action, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)), title_(std::move(title)), isSelected_(isSelected),
      dismissesAutomatically_(dismissesAutomatically), action_(std::move(action)) {
  setText(QString::fromStdString(title_));
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  connect(this, &QAbstractButton::clicked, this, &PopoverMenuButtonRow::press);
}

void PopoverMenuButtonRow::press() {
  // The action's answer decides whether the menu may close: false keeps it open for another
  // choice. A row without an action counts as true.
  const bool mayClose = action_ ? action_() : true;
  if (dismissesAutomatically_ && mayClose) {
    // The cast gives null when the row is not inside a Popover, and nothing is closed. Closing
    // from within the row's own click works because Qt defers the deletion until control is back
    // in the event loop.
    if (auto* popover = qobject_cast<Popover*>(window())) popover->close();
  }
}

namespace {
// A row: 10 pixels at either side, a 16-pixel icon in an 18-pixel frame and 8 pixels before the
// title, and room for the 14-pixel check mark and 4 pixels before it.
constexpr int kRowInset = 10;
constexpr int kRowIconWidth = 18 + 8;
constexpr int kRowCheckWidth = 14 + 4;
}  // namespace

QFont PopoverMenuButtonRow::titleFont() const {
  QFont result = font();
  result.setPixelSize(std::max(13, QFontInfo(font()).pixelSize()));
  result.setWeight(isSelected_ ? QFont::DemiBold : QFont::Normal);
  return result;
}

QSize PopoverMenuButtonRow::sizeHint() const {
  // Measured in the heavier weight, so a row keeps its width whether it is selected or not.
  QFont bold = titleFont();
  bold.setWeight(QFont::DemiBold);
  const QFontMetrics metrics(bold);
  // The check mark's room is counted even for an unselected row, so selecting it does not widen
  // the menu. With an icon and a title of 160 this is 10 + 26 + 160 + 1 + 4 + 18 + 10 = 229;
  // narrower rows are raised to 200.
  const int width = kRowInset + (iconName_ ? kRowIconWidth : 0) + metrics.horizontalAdvance(text()) + 1 + 4 + kRowCheckWidth + kRowInset;
  return {std::max(200, width), std::max(18, QFontMetrics(titleFont()).height()) + 12};
}

// Only a selected row gives up room for the check mark. In that 229-pixel row the title starts at
// 36 and gets 160 pixels when selected, or 178 when not.
QRect PopoverMenuButtonRow::titleRect() const {
  const QRect inner = rect().adjusted(kRowInset, 6, -kRowInset, -6);
  const int left = inner.left() + (iconName_ ? kRowIconWidth : 0);
  const int right = inner.right() - (isSelected_ ? kRowCheckWidth : 0);
  return {left, inner.top(), std::max(0, right - left - 4), inner.height()};
}

void PopoverMenuButtonRow::enterEvent(QEnterEvent* event) {
  // A disabled row keeps the hover state it had.
  if (isEnabled()) {
    isHovered_ = true;
    update();
  }
  QAbstractButton::enterEvent(event);
}

void PopoverMenuButtonRow::leaveEvent(QEvent* event) {
  if (isEnabled()) {
    isHovered_ = false;
    update();
  }
  QAbstractButton::leaveEvent(event);
}

void PopoverMenuButtonRow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool enabled = isEnabled();
  // Tested together with the enabled state, so a hover kept from before the row was disabled is
  // not painted.
  if ((isHovered_ || hasFocus()) && enabled) {
    QPainterPath background;
    background.addRoundedRect(QRectF(rect()), 6, 6);
    painter.fillPath(background, withAlpha(accentColor(this), 0.15));
  }
  const QFont font = titleFont();
  painter.setFont(font);
  const QRect inner = rect().adjusted(kRowInset, 6, -kRowInset, -6);
  if (iconName_) {
    const QColor iconColor = enabled ? accentColor(this) : withAlpha(accentColor(this), 0.4);
    painter.drawPixmap(QPoint(inner.left() + 1, inner.center().y() - 7), recorderIcon(*iconName_, iconColor, QSize(16, 16), devicePixelRatioF()));
  }
  if (isSelected_) {
    // In a row 229 wide the inner area ends at 218, so the mark starts at 203, clear of the title,
    // which ends at 195.
    painter.drawPixmap(QPoint(inner.right() - 15, inner.center().y() - 7), recorderIcon("checkmark", accentColor(this), QSize(14, 14), devicePixelRatioF()));
  }
  painter.setPen(enabled ? primaryColor(this) : withAlpha(secondaryColor(this), 0.5));
  const QRect title = titleRect();
  painter.drawText(title, Qt::AlignLeft | Qt::AlignVCenter, QFontMetrics(font).elidedText(text(), Qt::ElideRight, title.width()));
}

// MARK: PopoverMenuDivider

PopoverMenuDivider::PopoverMenuDivider(QWidget* parent) : QWidget(parent) {
  setFixedHeight(9);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
}

void PopoverMenuDivider::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  // The line sits at y 4 of the 9 pixels, leaving 4 clear on either side.
  painter.fillRect(QRect(0, 4, width(), 1), withAlpha(primaryColor(this), 0.15));
}

// MARK: DestructiveSquareButton

DestructiveSquareButton::DestructiveSquareButton(std::string iconName, double side, double cornerRadius, QWidget* parent)
    : QAbstractButton(parent), iconName_(std::move(iconName)), side_(side), cornerRadius_(cornerRadius) {
  setAttribute(Qt::WA_Hover);
  setFocusPolicy(Qt::TabFocus);
  // Fixed in both directions, so a layout can neither stretch nor squeeze the button.
  setFixedSize(static_cast<int>(side_), static_cast<int>(side_));
}

QSize DestructiveSquareButton::sizeHint() const { return {static_cast<int>(side_), static_cast<int>(side_)}; }

QColor DestructiveSquareButton::currentForeground() const {
  return (isHovered_ || isDown()) ? QColor(Qt::red) : secondaryColor(this);
}

QColor DestructiveSquareButton::currentBackground() const {
  // Tested before hover, because a button pressed with the mouse is normally hovered too and
  // should show the stronger tint.
  if (isDown()) return withAlpha(QColor(Qt::red), 0.25);
  if (isHovered_) return withAlpha(QColor(Qt::red), 0.18);
  return Qt::transparent;
}

// Uses the same rounded shape that paintEvent() fills, so the clickable area matches the tint;
// change both together.
bool DestructiveSquareButton::hitButton(const QPoint& pos) const {
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  return shape.contains(QPointF(pos));
}

void DestructiveSquareButton::enterEvent(QEnterEvent* event) {
  isHovered_ = true;
  update();
  QAbstractButton::enterEvent(event);
}

void DestructiveSquareButton::leaveEvent(QEvent* event) {
  isHovered_ = false;
  update();
  QAbstractButton::leaveEvent(event);
}

void DestructiveSquareButton::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), cornerRadius_, cornerRadius_);
  painter.fillPath(shape, currentBackground());
  if (hasFocus()) painter.strokePath(shape, QPen(withAlpha(accentColor(this), 0.6), 1.5));
  const int iconSide = 22;
  // Centres the icon: with a side of 44 it starts 11 pixels in from the left and the top.
  painter.drawPixmap(QPoint((width() - iconSide) / 2, (height() - iconSide) / 2),
                     recorderIcon(iconName_, currentForeground(), QSize(iconSide, iconSide), devicePixelRatioF()));
}

}  // namespace qf

/*
 * Shows the "Ready to Record" panel for a screen, and a click-through outline that marks a
 * recording target. The panel builds its widgets once; `reload()` then refills the target line and
 * the input warnings from the shell, the recording controls and the device manager whenever one of
 * them signals a change. Starting and cancelling are handed to the shell, so the panel does not
 * close itself. While it is visible it filters the events of the whole application to catch
 * Escape, which ties the filter to showing, hiding and destruction.
 */
#include "recorder-ui/RecordingPreviewOverlayView.h"

#include "platform/screen/DesktopWindowHints.h"
#include "platform/system/Log.h"
#include "recorder-ui/ControlBarComponents.h"
#include "recorder-ui/RecorderIcons.h"
#include "platform/system/AppLog.h"

#include <QApplication>
#include <QDateTime>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace qf {

namespace {

QString qs(const std::string& text) { return QString::fromStdString(text); }

// Shared by the panel's hover border and the target outline, so a change here affects both.
const QColor kPurple(175, 82, 222);
const QColor kStartColor = QColor::fromRgbF(0.596f, 0.063f, 0.98f);

}  // namespace

// Formats a frame for the log as (x, y, width, height). The casts cut fractions toward zero: an x
// of 10.9 becomes 10, and -0.5 becomes 0.
std::string describeFrame(const Rect& frame) {
  return "(" + std::to_string(static_cast<long long>(frame.origin.x)) + ", " + std::to_string(static_cast<long long>(frame.origin.y)) +
         ", " + std::to_string(static_cast<long long>(frame.width())) + ", " + std::to_string(static_cast<long long>(frame.height())) + ")";
}

// `controls` and `devices` may be null; the panel then works without input warnings. The shell is
// held by reference and must outlive the view.
RecordingPreviewOverlayView::RecordingPreviewOverlayView(RecorderShell& shell, RecordingControls* controls, DeviceManager* devices,
                                                         DisplayScreen screen, bool exposesAutomationIdentifiers,
                                                         Presentation presentation, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), shell_(shell), controls_(controls),
      devices_(devices), screen_(std::move(screen)), exposesAutomationIdentifiers_(exposesAutomationIdentifiers),
      presentation_(presentation) {
  setAttribute(Qt::WA_Hover);
  hasCompositor_ = compositingManagerRunning();
  // Translucency depends on a compositor, and only the compact form has rounded corners that need
  // it. `paintEvent` tests the same two conditions before it lowers the background's alpha.
  if (hasCompositor_ && presentation_ == Presentation::compactPanel) setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle("Ready to Record");
  // Lets automation tell panels apart: without the flag the panel's name becomes
  // "quillframe.panel.recording-ready.noncanonical".
  const std::string suffix = exposesAutomationIdentifiers_ ? "" : ".noncanonical";
  setAccessibilityTexts(this, "quillframe.panel.recording-ready" + suffix, "Ready to record");

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(20, 20, 20, 20);
  column->setSpacing(25);
  // This stretch and the one added last share the spare height equally, which keeps the content
  // vertically centred.
  column->addStretch(1);
  auto* title = new QLabel("Ready to Record:");
  QFont titleFont = title->font();
  titleFont.setPixelSize(22);
  title->setFont(titleFont);
  title->setAlignment(Qt::AlignCenter);
  column->addWidget(title);
  targetLine_ = new QLabel;
  QFont headline = targetLine_->font();
  headline.setPixelSize(15);
  headline.setWeight(QFont::DemiBold);
  targetLine_->setFont(headline);
  targetLine_->setForegroundRole(QPalette::PlaceholderText);
  targetLine_->setAlignment(Qt::AlignCenter);
  targetLine_->setWordWrap(true);
  targetLine_->setContentsMargins(16, 0, 16, 10);
  setAccessibilityTexts(targetLine_, "quillframe.recording.ready.target" + suffix, "Recording target");
  column->addWidget(targetLine_);

  warningBlock_ = new QWidget;
  warningRows_ = new QVBoxLayout(warningBlock_);
  warningRows_->setContentsMargins(16, 0, 16, 0);
  warningRows_->setSpacing(8);
  setAccessibilityTexts(warningBlock_, "quillframe.recording.ready.warnings" + suffix, "Missing inputs");
  column->addWidget(warningBlock_);

  auto* buttons = new QHBoxLayout;
  buttons->setSpacing(20);
  buttons->addStretch(1);
  cancelButton_ = new QPushButton("Cancel / Change");
  cancelButton_->setMinimumHeight(36);
  cancelButton_->setAutoDefault(false);
  setAccessibilityTexts(cancelButton_, "quillframe.recording.ready.cancel", "Cancel recording selection");
  connect(cancelButton_, &QPushButton::clicked, this, &RecordingPreviewOverlayView::cancelPreview);
  startButton_ = new QPushButton("Start Recording");
  startButton_->setMinimumHeight(36);
  startButton_->setDefault(true);
  // `darker(120)` divides the colour's brightness by 1.2, so the pressed button goes from 0.98 to
  // about 0.82.
  startButton_->setStyleSheet(QString("QPushButton { background-color: %1; color: white; border-radius: 8px; padding: 6px 16px; "
                                      "font-weight: 600; } QPushButton:pressed { background-color: %2; }")
                                  .arg(kStartColor.name(), kStartColor.darker(120).name()));
  setAccessibilityTexts(startButton_, exposesAutomationIdentifiers_ ? "quillframe.recording.start" : "quillframe.recording.start.noncanonical",
                        "Start Recording", "Ready");
  connect(startButton_, &QPushButton::clicked, this, &RecordingPreviewOverlayView::startRecording);
  buttons->addWidget(cancelButton_);
  buttons->addWidget(startButton_);
  buttons->addStretch(1);
  column->addLayout(buttons);
  column->addStretch(1);

  // All three sources lead to the same slot, which reads the current state afresh, so the order of
  // their signals does not matter. Passing `this` as receiver ends the connections with the view.
  if (controls_) connect(controls_, &RecordingControls::changed, this, &RecordingPreviewOverlayView::reload);
  if (devices_) connect(devices_, &DeviceManager::devicesChanged, this, &RecordingPreviewOverlayView::reload);
  connect(&shell_, &RecorderShell::changed, this, &RecordingPreviewOverlayView::reload);
  reload();
}

// Covers deletion while the panel is visible: when the base destructor hides the widget, this
// class's `hideEvent` can no longer run.
RecordingPreviewOverlayView::~RecordingPreviewOverlayView() { removeEscapeMonitor(); }

// Centres the panel on the target, then pushes it back inside the work area less a margin. Take a
// margin of 24, a width of 500 and a work area from 0 to 1920: the allowed range is 24 to 1896. A
// target centred at 1900 asks for a left edge of 1650, which is clamped to 1396.
QRect RecordingPreviewOverlayView::compactPanelFrame(const QRectF& target, const QRect& workArea) {
  const double inset = std::min(kCompactScreenInset, std::min(workArea.width(), workArea.height()) / 2.0);
  QRectF allowed = QRectF(workArea).adjusted(inset, inset, -inset, -inset);
  // On a tiny work area the margin is capped at half the shorter side, which leaves no room at
  // all. The margin is then dropped and the full work area used.
  if (allowed.width() <= 0 || allowed.height() <= 0) allowed = QRectF(workArea);
  // Limiting the size to the allowed area also keeps the upper bound of each clamp below from
  // falling under its lower bound, which `std::clamp` requires.
  const double width = std::min(kCompactMaxWidth, allowed.width());
  const double height = std::min(kCompactMaxHeight, allowed.height());
  QRectF frame(0, 0, width, height);
  frame.moveCenter(target.center());
  frame.moveLeft(std::clamp(frame.left(), allowed.left(), allowed.right() - width));
  frame.moveTop(std::clamp(frame.top(), allowed.top(), allowed.bottom() - height));
  return frame.toRect();
}

// The shell's current target wins; the screen given at construction is only the fallback.
std::string RecordingPreviewOverlayView::targetDescription() const {
  const auto target = shell_.currentPreviewTarget();
  if (!target) return "Display: " + screen_.localizedName;
  return target->description();
}

// Collects a snapshot for `recordingInputWarnings`, which decides what is missing: switches come
// from the controls, device names from the device manager, access rights from the shell. A name
// keeps its default when no device is selected.
std::vector<std::string> RecordingPreviewOverlayView::inputWarnings() const {
  if (!controls_ || !devices_) return {};
  InputControlState state;
  state.includeSystemAudio = controls_->includeSystemAudio();
  state.includeMicrophone = controls_->includeMicrophone();
  if (devices_->selectedMicrophone()) state.microphoneName = devices_->selectedMicrophone()->localizedName;
  state.microphoneAccessGranted = shell_.microphoneAccessGranted();
  state.includeCamera = controls_->includeCamera();
  state.cameraToggleState = controls_->cameraToggleState();
  if (devices_->selectedCamera()) state.cameraName = devices_->selectedCamera()->localizedName;
  state.cameraAccessGranted = shell_.cameraAccessGranted();
  return recordingInputWarnings(state);
}

// Rebuilds the warning rows from scratch on each call, so it can be called at any time and
// repeated calls do not pile up rows.
void RecordingPreviewOverlayView::reload() {
  targetLine_->setText(qs(targetDescription()));
  // `takeAt` returns null once the layout is empty, which ends the loop. A layout item does not
  // own its widget, so both are deleted; the row's labels and inner layout go with the widget.
  while (QLayoutItem* item = warningRows_->takeAt(0)) {
    delete item->widget();
    delete item;
  }
  const auto warnings = inputWarnings();
  for (std::size_t index = 0; index < warnings.size(); ++index) {
    auto* row = new QWidget;
    row->setObjectName("warningRow");
    row->setAttribute(Qt::WA_StyledBackground);
    // The `#warningRow` selector keeps the background on the row; a bare rule would also apply to
    // the labels inside it. An alpha of 77 out of 255 is about 30 percent.
    row->setStyleSheet("#warningRow { background-color: rgba(255, 204, 0, 77); border-radius: 8px; }");
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(6);
    auto* icon = new QLabel;
    icon->setPixmap(recorderIcon("warning", QColor(255, 149, 0), QSize(14, 14), devicePixelRatioF()));
    icon->setAlignment(Qt::AlignTop);
    auto* text = new QLabel(qs(warnings[index]));
    text->setWordWrap(true);
    // Identifiers count from one and go by position: if the first of two warnings disappears, the
    // second becomes number 1 at the next reload.
    setAccessibilityTexts(text, "quillframe.recording.ready.warning." + std::to_string(index + 1) +
                                    (exposesAutomationIdentifiers_ ? "" : ".noncanonical"),
                          warnings[index]);
    layout->addWidget(icon, 0, Qt::AlignTop);
    layout->addWidget(text, 1);
    // The layout belongs to `warningBlock_`, so adding the row also makes that block its parent
    // and owner.
    warningRows_->addWidget(row);
  }
  // No block at all when nothing is missing, not an empty one.
  warningBlock_->setVisible(!warnings.empty());
}

// The trigger is logged before the shell is called, so the log has it whatever the start leads to.
// The screen name goes in as a private field.
void RecordingPreviewOverlayView::startRecording() {
  appDelegateLog().info("[REC_TRIGGER] Start Recording tapped",
                    {{"at", QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString()},
                     privateField("screen", screen_.localizedName),
                     {"frame", describeFrame(screen_.frame)}});
  shell_.startRecording(screen_);
}

// Makes the same call as Escape does in `eventFilter`, so both ways out end alike.
void RecordingPreviewOverlayView::cancelPreview() { shell_.dismissPreviewOverlays(true); }

// Enter and leave both come through here; a repaint is requested only when the state really
// changes.
void RecordingPreviewOverlayView::updateHover(bool hovering) {
  if (isHovering_ == hovering) return;
  isHovering_ = hovering;
  update();
}

void RecordingPreviewOverlayView::enterEvent(QEnterEvent* event) {
  updateHover(true);
  QWidget::enterEvent(event);
}

void RecordingPreviewOverlayView::leaveEvent(QEvent* event) {
  updateHover(false);
  QWidget::leaveEvent(event);
}

// A default button answers Return for its whole window only in a `QDialog`, and this is a plain
// widget. Return on the panel is therefore turned into a start here. With a modifier held, the key
// goes to the base class.
void RecordingPreviewOverlayView::keyPressEvent(QKeyEvent* event) {
  if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) && event->modifiers() == Qt::NoModifier) {
    startRecording();
    return;
  }
  QWidget::keyPressEvent(event);
}

void RecordingPreviewOverlayView::showEvent(QShowEvent* event) {
  // `winId()` creates the native window if there is none yet, so the hint has a window to apply
  // to.
  keepOnAllDesktops(static_cast<std::uint32_t>(winId()));
  QWidget::showEvent(event);
  // The filter lives only while the panel is shown; otherwise a hidden preview would swallow
  // Escape everywhere in the application.
  installEscapeMonitor();
}

void RecordingPreviewOverlayView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  removeEscapeMonitor();
}

void RecordingPreviewOverlayView::installEscapeMonitor() {
  // A window can receive further show events, for example after being minimised. The flag keeps
  // install and remove paired.
  if (escapeMonitorInstalled_) return;
  qApp->installEventFilter(this);
  escapeMonitorInstalled_ = true;
}

void RecordingPreviewOverlayView::removeEscapeMonitor() {
  if (!escapeMonitorInstalled_) return;
  qApp->removeEventFilter(this);
  escapeMonitorInstalled_ = false;
}

bool RecordingPreviewOverlayView::eventFilter(QObject* watched, QEvent* event) {
  // Escape anywhere in the application ends the preview; the key reaches no window.
  if (event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    QPointer<RecordingPreviewOverlayView> self(this);
    shell_.dismissPreviewOverlays(true);
    // Returning true stops delivery. Keep member access out of the lines after the dismissal,
    // since the view may be gone by then.
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

void RecordingPreviewOverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool compact = presentation_ == Presentation::compactPanel;
  QPainterPath shape;
  if (compact) shape.addRoundedRect(QRectF(rect()), 16, 16);
  else shape.addRect(QRectF(rect()));
  QColor background = palette().color(QPalette::Window);
  if (hasCompositor_ && compact) background.setAlphaF(0.94f);
  painter.fillPath(shape, background);
  QColor border = isHovering_ ? kPurple : QColor(142, 142, 147);
  border.setAlphaF(isHovering_ ? 0.8f : 0.5f);
  QPen pen(border, 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin);
  painter.setPen(pen);
  painter.setBrush(Qt::NoBrush);
  // The 6 pixel pen is centred on its path, so an inset of 3 keeps the whole stroke inside the
  // window. The radius shrinks by the same 3, from 16 to 13, so that the stroke's outer edge
  // follows the rounded background.
  const QRectF inset = QRectF(rect()).adjusted(3, 3, -3, -3);
  if (compact) painter.drawRoundedRect(inset, 13, 13);
  else painter.drawRect(inset);
}

// MARK: RecordingTargetHighlightOverlayView

RecordingTargetHighlightOverlayView::RecordingTargetHighlightOverlayView(const QRect& frame)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::WindowDoesNotAcceptFocus | Qt::X11BypassWindowManagerHint) {
  // The outline must not disturb the window it marks: showing it leaves the focus where it was,
  // and mouse events pass through it.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setWindowTitle("Recording target");
  // The geometry comes before the mask, which is computed from `rect()`. The mask is set once, so
  // a later resize would need a new one.
  setGeometry(frame);
  if (compositingManagerRunning()) {
    setAttribute(Qt::WA_TranslucentBackground);
  } else {
    // Without a compositor a see-through window paints black: only the border is part of the window.
    QRegion border(rect());
    // The ring is 6 pixels wide, as wide as the pen in `paintEvent`. A frame of 800 by 600 keeps
    // its edge and loses an inner area of 788 by 588.
    setMask(border.subtracted(QRegion(rect().adjusted(6, 6, -6, -6))));
  }
}

void RecordingTargetHighlightOverlayView::showEvent(QShowEvent* event) {
  keepOnAllDesktops(static_cast<std::uint32_t>(winId()));
  QWidget::showEvent(event);
}

void RecordingTargetHighlightOverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  QColor fill = kPurple;
  fill.setAlphaF(0.08f);
  // The faint fill covers the full window, so it is painted first and the stronger border goes
  // over it. Where the mask is set, only the part under the ring shows.
  painter.fillRect(rect(), fill);
  QColor border = kPurple;
  border.setAlphaF(0.8f);
  painter.setPen(QPen(border, 6, Qt::SolidLine, Qt::FlatCap, Qt::MiterJoin));
  painter.drawRect(QRectF(rect()).adjusted(3, 3, -3, -3));
}

}  // namespace qf

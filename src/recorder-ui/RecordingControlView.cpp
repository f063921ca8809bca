/*
 * Shows the small floating panel that controls a running recording: stop with its clock, pause,
 * discard, teleprompter and an optional microphone warning. State flows one way: the controller's
 * change signal runs reload, which rewrites the widgets from the controller's current values.
 * Clicks go the other way, through handlers that test the lock again before they call the
 * controller. Stop and discard are queued to the event loop, while pause is called directly. The
 * width of the button row sets the width of the warning, and showing or hiding the warning refits
 * the window to its screen.
 */
#include "recorder-ui/RecordingControlView.h"

#include "platform/screen/DesktopWindowHints.h"
#include "platform/system/Log.h"
#include "recorder-ui/RecorderIcons.h"
#include "platform/system/AppLog.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QTimer>
#include <QVBoxLayout>

namespace qf {

namespace {

const QColor kRed(255, 59, 48);
const QColor kOrange(255, 149, 0);

// Multiplies the alpha the colour already has: a colour at 0.5 faded by 0.5 ends at 0.25.
QColor faded(QColor color, double alpha) {
  color.setAlphaF(static_cast<float>(color.alphaF() * alpha));
  return color;
}

// A plain icon button of the transport row: only its symbol is drawn.
class TransportIconButton : public QAbstractButton {
public:
  TransportIconButton(std::string icon, int side, QWidget* parent = nullptr) : QAbstractButton(parent), icon_(std::move(icon)), side_(side) {
    // The extra 8 leave a margin of 4 on each side, which matches the offset used when painting: a
    // symbol of 16 sits in a button of 24.
    setFixedSize(side_ + 8, side_ + 8);
    // Without focus, a click on the button does not take the keyboard focus from another widget.
    setFocusPolicy(Qt::NoFocus);
  }
  void setIconName(std::string icon) {
    icon_ = std::move(icon);
    update();
  }

protected:
  // The symbol is fetched at paint time with the current colour, enabled state and pixel ratio, so
  // a change of any of them needs no more than a repaint.
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    QColor color = secondaryColor(this);
    if (!isEnabled()) color = faded(color, 0.45);
    painter.drawPixmap(QPoint(4, 4), recorderIcon(icon_, color, QSize(side_, side_), devicePixelRatioF()));
  }

private:
  std::string icon_;
  int side_;
};

// A small turning arc: the saving is under way.
class Spinner : public QWidget {
public:
  // At 30 degrees every 80 ms a full turn takes 12 steps, or 960 ms.
  explicit Spinner(QWidget* parent = nullptr) : QWidget(parent) {
    setFixedSize(14, 14);
    setAttribute(Qt::WA_TransparentForMouseEvents);
    timer_.setInterval(80);
    connect(&timer_, &QTimer::timeout, this, [this] {
      angle_ = (angle_ + 30) % 360;
      update();
    });
  }

protected:
  // The timer runs just while the widget is shown, so a hidden spinner causes no repaints.
  void showEvent(QShowEvent*) override { timer_.start(); }
  void hideEvent(QHideEvent*) override { timer_.stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(Qt::white, 2, Qt::SolidLine, Qt::RoundCap));
    // Qt counts arc angles in sixteenths of a degree and counterclockwise, hence the factor 16 and
    // the minus sign for a clockwise turn. The span of 270 degrees leaves a gap of a quarter,
    // without which no motion would be seen.
    painter.drawArc(QRectF(1.5, 1.5, 11, 11), -angle_ * 16, 270 * 16);
  }

private:
  QTimer timer_;
  int angle_ = 0;
};

}  // namespace

// The stop button: the clock and the stop symbol in white on red, or the saving indication on orange.
class RecordingStopButton : public QAbstractButton {
public:
  // Creates the widgets of both states side by side. setFinishing must run afterwards to choose
  // which of them show; the panel's constructor does this through its first reload.
  RecordingStopButton(RecordingControls& controls, QWidget* parent = nullptr) : QAbstractButton(parent), controls_(controls) {
    setAttribute(Qt::WA_Hover);
    setFocusPolicy(Qt::NoFocus);
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(18, 8, 10, 8);
    layout->setSpacing(8);
    clock = new NativeRecordingClockView(controls, false);
    stopIcon = new QLabel;
    // The press must reach the button underneath, not end at the label.
    stopIcon->setAttribute(Qt::WA_TransparentForMouseEvents);
    stopIcon->setPixmap(recorderIcon("stop", Qt::white, QSize(14, 14), devicePixelRatioF()));
    spinner = new Spinner;
    finishingText = new QLabel("Finishing recording...");
    finishingText->setAttribute(Qt::WA_TransparentForMouseEvents);
    QFont font = finishingText->font();
    font.setPixelSize(14);
    font.setWeight(QFont::DemiBold);
    finishingText->setFont(font);
    QPalette white = finishingText->palette();
    white.setColor(QPalette::WindowText, Qt::white);
    finishingText->setPalette(white);
    layout->addWidget(clock);
    layout->addWidget(stopIcon);
    layout->addWidget(spinner);
    layout->addWidget(finishingText);
  }

  // Swaps the clock and stop symbol for the spinner and its text. Showing and hiding the spinner
  // also starts and stops its timer.
  void setFinishing(bool finishing) {
    finishing_ = finishing;
    clock->setVisible(!finishing);
    stopIcon->setVisible(!finishing);
    spinner->setVisible(finishing);
    finishingText->setVisible(finishing);
    update();
  }
  bool isHovered() const { return hovered_; }
  // Saving wins over hovering, so the orange does not react to the pointer.
  QColor background() const {
    if (finishing_) return faded(kOrange, 0.9);
    return hovered_ ? faded(kRed, 0.9) : kRed;
  }
  // The layout leaves hidden widgets out, so the wanted size changes when setFinishing swaps the
  // contents.
  QSize sizeHint() const override { return layout()->sizeHint(); }

  // The layout makes these children of the button, which deletes them with itself; the pointers
  // are for access and must not be deleted by hand.
  NativeRecordingClockView* clock = nullptr;
  QLabel* stopIcon = nullptr;
  Spinner* spinner = nullptr;
  QLabel* finishingText = nullptr;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 10, 10);
    painter.fillPath(shape, background());
  }
  void enterEvent(QEnterEvent* event) override {
    setHover(true);
    QAbstractButton::enterEvent(event);
  }
  void leaveEvent(QEvent* event) override {
    setHover(false);
    QAbstractButton::leaveEvent(event);
  }

private:
  // Both pointer handlers come through here. Clearing the flag while locked also drops a hover
  // that began before the lock.
  void setHover(bool hovering) {
    // While locked the button keeps its full red and writes nothing.
    if (controls_.isFlowTransitioning()) {
      hovered_ = false;
      update();
      return;
    }
    hovered_ = hovering;
    update();
  }

  // Held by reference, so the controller has to outlive the button.
  RecordingControls& controls_;
  bool finishing_ = false;
  bool hovered_ = false;
};

// Builds the hidden warning above the row of buttons, connects the handlers and then loads the
// first state. The panel stays above other windows and has no frame, so it draws its own border
// and handles dragging itself.
RecordingControlView::RecordingControlView(RecordingControls& controls, RecorderShell& shell, QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), controls_(controls), shell_(shell) {
  // Showing the panel must not take the focus from the window the user is working in.
  setAttribute(Qt::WA_ShowWithoutActivating);
  // Asked once and kept: the translucent background, the mask in resizeEvent and the alpha in
  // paintEvent all have to agree on the answer.
  hasCompositor_ = compositingManagerRunning();
  if (hasCompositor_) setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle("Recording");
  setAccessibilityTexts(this, "quillframe.panel.recording-active", "Recording controls");

  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(14, 8, 14, 8);
  column->setSpacing(8);
  // Ties the window's size to the layout's wish, so the panel grows and shrinks with its contents
  // and the user cannot resize it.
  column->setSizeConstraint(QLayout::SetFixedSize);

  warning_ = new QWidget;
  auto* warningLayout = new QVBoxLayout(warning_);
  warningLayout->setContentsMargins(0, 0, 0, 0);
  warningLayout->setSpacing(2);
  auto* headlineRow = new QHBoxLayout;
  headlineRow->setSpacing(4);
  auto* warningIcon = new QLabel;
  warningIcon->setPixmap(recorderIcon("warning", kOrange, QSize(12, 12), devicePixelRatioF()));
  warningHeadline_ = new QLabel;
  QFont headlineFont = warningHeadline_->font();
  headlineFont.setPixelSize(12);
  headlineFont.setWeight(QFont::DemiBold);
  warningHeadline_->setFont(headlineFont);
  QPalette orange = warningHeadline_->palette();
  orange.setColor(QPalette::WindowText, kOrange);
  warningHeadline_->setPalette(orange);
  // A long headline would otherwise widen the whole panel. With its width ignored by the layout,
  // it takes the space it gets, and reload shortens the text to fit.
  warningHeadline_->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
  headlineRow->addWidget(warningIcon);
  headlineRow->addWidget(warningHeadline_, 1);
  auto* sentence = new QLabel(
      "Your video is still recording. If you meant to record your voice, check the microphone and its input level.");
  QFont sentenceFont = sentence->font();
  sentenceFont.setPixelSize(11);
  sentence->setFont(sentenceFont);
  sentence->setWordWrap(true);
  sentence->setForegroundRole(QPalette::PlaceholderText);
  warningLayout->addLayout(headlineRow);
  warningLayout->addWidget(sentence);
  setAccessibilityTexts(warning_, "quillframe.recording.no-microphone-signal", "No microphone signal");
  // A starting width for use before the button row has been measured; eventFilter replaces it at
  // the row's first resize. The wrapped sentence needs a set width to work out its height.
  warning_->setFixedWidth(kUnmeasuredWarningWidth);
  warning_->hide();
  column->addWidget(warning_);

  transportRow_ = new QWidget;
  // The row is a plain widget, so its resize is observed from here instead of in a subclass.
  transportRow_->installEventFilter(this);
  auto* row = new QHBoxLayout(transportRow_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  // Makes a new separator on each call, because a widget can stand in just one place of a layout.
  auto rule = [] {
    auto* line = new QWidget;
    line->setFixedSize(1, 20);
    line->setAttribute(Qt::WA_StyledBackground);
    line->setStyleSheet("background-color: rgba(128, 128, 128, 77);");
    return line;
  };
  stopButton_ = new RecordingStopButton(controls_);
  // A second pointer to the clock inside the stop button, which stays its owner.
  clock_ = stopButton_->clock;
  connect(stopButton_, &QAbstractButton::clicked, this, &RecordingControlView::stopRecording);
  auto* pause = new TransportIconButton("pause", 16);
  // reload casts this pointer back to TransportIconButton, so the object stored here has to remain
  // of that class.
  pauseButton_ = pause;
  connect(pause, &QAbstractButton::clicked, this, &RecordingControlView::togglePause);
  auto* discard = new TransportIconButton("trash", 16);
  discardButton_ = discard;
  connect(discard, &QAbstractButton::clicked, this, &RecordingControlView::discardAndRestart);
  auto* notes = new TransportIconButton("notes", 16);
  notesButton_ = notes;
  notes->setToolTip("Show or hide teleprompter");
  setAccessibilityTexts(notes, "quillframe.recording.notes", "Show or hide teleprompter");
  connect(notes, &QAbstractButton::clicked, this, &RecordingControlView::toggleTeleprompter);
  grip_ = new QLabel;
  grip_->setPixmap(recorderIcon("grip", faded(secondaryColor(this), 0.5), QSize(20, 20), devicePixelRatioF()));
  grip_->setToolTip("Drag to move");
  // The grip has no action: pressing it drags the window like its background.
  grip_->setAttribute(Qt::WA_TransparentForMouseEvents);
  row->addWidget(stopButton_);
  row->addWidget(rule());
  row->addWidget(pause);
  row->addWidget(rule());
  row->addWidget(discard);
  row->addWidget(rule());
  row->addWidget(notes);
  row->addWidget(rule());
  row->addWidget(grip_);
  column->addWidget(transportRow_);

  // The shortcut ends in the same handler as the button, so it meets the same lock test and the
  // same confirmation.
  discardShortcut_ = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Backspace), this);
  connect(discardShortcut_, &QShortcut::activated, this, &RecordingControlView::discardAndRestart);

  connect(&controls_, &RecordingControls::changed, this, &RecordingControlView::reload);
  // The signal reports later changes only, so the present state has to be read once directly.
  reload();
}

RecordingControlView::~RecordingControlView() = default;

// Asking for the id makes Qt create the native window if there is none yet, so this can be called
// before the panel is first shown.
std::uint32_t RecordingControlView::captureExcludedWindowID() { return static_cast<std::uint32_t>(winId()); }

void RecordingControlView::showEvent(QShowEvent* event) {
  // Repeated at each show with the id of that moment, because Qt can replace the native window
  // during the widget's life.
  keepOnAllDesktops(captureExcludedWindowID());
  QWidget::showEvent(event);
}

void RecordingControlView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (hasCompositor_) return;
  // Without a compositor the rounded panel is cut out of its window.
  QPainterPath shape;
  // A mask does not scale with its window, so the shape is worked out again for each new size. Its
  // radius of 12 matches the one in paintEvent.
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

bool RecordingControlView::eventFilter(QObject* watched, QEvent* event) {
  if (watched == transportRow_ && event->type() == QEvent::Resize) {
    // The warning is as wide as the row of buttons once the row has been laid out.
    const int width = transportRow_->width();
    // Acts on a real change only. Setting the warning's width starts another layout pass, and the
    // comparison keeps an unchanged row from starting one again.
    if (width > 0 && width != transportRowWidth_) {
      transportRowWidth_ = width;
      warning_->setFixedWidth(transportRowWidth_);
    }
  }
  // The event is passed on, so the row still handles its own resize.
  return QWidget::eventFilter(watched, event);
}

// Rewrites the widgets from the controller's values each time, so it can run at any moment and
// repeated calls do no harm. The lock disables the buttons, while finishing chooses the wording;
// the two are read separately because a lock does not have to mean that saving is under way.
void RecordingControlView::reload() {
  const bool locked = controlsLocked();
  const bool finishing = controls_.recordingFlowPhase().kind() == RecordingFlowPhase::Case::finishing;
  const bool paused = controls_.isPaused();

  stopButton_->setEnabled(!locked);
  stopButton_->setFinishing(finishing);
  stopButton_->setToolTip(finishing ? "Saving screen, cursor, and audio" : "Stop Recording");
  setAccessibilityTexts(stopButton_, "quillframe.recording.stop", finishing ? "Finishing Recording" : "Stop Recording",
                        finishing ? "Finishing" : "Ready");
  // The clock runs only while recorded time is growing; a pause or the saving phase stops it even
  // if the controller still reports a recording.
  clock_->setActive(controls_.isRecording() && !paused && !finishing);

  pauseButton_->setEnabled(!locked);
  static_cast<TransportIconButton*>(pauseButton_)->setIconName(paused ? "play" : "pause");
  pauseButton_->setToolTip(finishing ? "Unavailable while finishing" : (paused ? "Resume Recording" : "Pause Recording"));
  // The identifier and the name tell what the next press will do, while the value tells the
  // present state: a paused recording has the identifier for resume and the value "Paused".
  setAccessibilityTexts(pauseButton_, paused ? "quillframe.recording.resume" : "quillframe.recording.pause",
                        paused ? "Resume Recording" : "Pause Recording", paused ? "Paused" : "Recording");

  discardButton_->setEnabled(!locked);
  discardButton_->setToolTip(finishing ? "Unavailable while finishing" : "Discard & Restart (Ctrl+Backspace)");
  discardButton_->setObjectName("quillframe.recording.discard");
  notesButton_->setEnabled(!locked);

  const bool showWarning = controls_.showsNoMicrophoneSignalWarning();
  if (showWarning) {
    const QString text = QString::fromStdString(controls_.noMicrophoneSignalWarningText());
    // The 16 taken off are the icon's 12 and the spacing of 4, so a warning 300 wide leaves 284
    // for the text. The lower limit of 40 keeps the width usable when the warning is very narrow.
    warningHeadline_->setText(warningHeadline_->fontMetrics().elidedText(text, Qt::ElideMiddle, std::max(40, warning_->width() - 16)));
  }
  // reload runs at each change of the controller; refitting just when the warning appears or goes
  // keeps the window from being adjusted each time.
  if (showWarning != warningShown_) {
    warningShown_ = showWarning;
    warning_->setVisible(showWarning);
    // Refit after the layout pass that added or removed the warning.
    QMetaObject::invokeMethod(this, &RecordingControlView::fitWindow, Qt::QueuedConnection);
  }
}

// Sizes the window to its contents, then pushes it back inside the usable part of its screen if
// growth took it over an edge.
void RecordingControlView::fitWindow() {
  adjustSize();
  QScreen* screen = this->screen();
  if (!screen) return;
  const QRect work = screen->availableGeometry();
  QRect frame = geometry();
  // right() is the last pixel inside the area, hence the + 1: an area from 0 to 1919 and a width
  // of 400 allow a left edge of up to 1520. The inner maximum covers a window wider than the area,
  // where the upper limit would fall below the lower one and clamp would be undefined; the window
  // then sits at the left edge.
  frame.moveLeft(std::clamp(frame.left(), work.left(), std::max(work.left(), work.right() - frame.width() + 1)));
  frame.moveTop(std::clamp(frame.top(), work.top(), std::max(work.top(), work.bottom() - frame.height() + 1)));
  if (frame.topLeft() != pos()) move(frame.topLeft());
}

void RecordingControlView::stopRecording() {
  // The button is disabled while locked, but the state is read again here, so the decision rests
  // on the controller's present phase and not on the last reload.
  if (controlsLocked()) {
    appDelegateLog().info("[RCA_PATH][REC_STOP_IGNORED] RecordingControl: Stop ignored while controls are locked.");
    return;
  }
  appDelegateLog().info("RecordingControl: Stop button clicked.");
  // The click returns at once; the controller runs the stop and locks the controls.
  QMetaObject::invokeMethod(&controls_, [controls = QPointer<RecordingControls>(&controls_)] {
    // The pointer turns null if the controller is destroyed before the event loop gets here, and
    // the late call then does nothing.
    if (controls) controls->stopRecording();
  }, Qt::QueuedConnection);
}

void RecordingControlView::togglePause() {
  if (controlsLocked()) {
    appDelegateLog().info("RecordingControl: Pause/Resume ignored while controls are locked.");
    return;
  }
  appDelegateLog().info("RecordingControl: Pause/Resume button clicked.");
  // Called directly, unlike stop and discard, so the controller has handled the change before the
  // click returns.
  controls_.togglePause();
}

// Runs in two stages: this call only asks, and the deletion is requested from the box's signal
// once the user has agreed. The lock is tested in both.
void RecordingControlView::discardAndRestart() {
  if (controlsLocked()) {
    appDelegateLog().info("[RCA_PATH][REC_DISCARD_IGNORED] RecordingControl: Discard ignored while controls are locked.");
    return;
  }
  appDelegateLog().info("RecordingControl: Discard & Restart clicked.");
  // The button and the shortcut can both ask again while the question is open; the existing box is
  // then raised and no second one is stacked on it.
  if (discardConfirmation_ && discardConfirmation_->isVisible()) {
    discardConfirmation_->raise();
    return;
  }
  // Deleting a recording cannot be undone: the user confirms it first.
  auto* box = new QMessageBox(this);
  // The box deletes itself when it closes. As a child of the panel it also goes away if the panel
  // is destroyed first.
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Warning);
  box->setWindowTitle("Discard Recording");
  box->setText("Discard this recording?");
  box->setInformativeText("The recording is deleted and cannot be recovered. You can then start again.");
  QPushButton* discard = box->addButton("Discard", QMessageBox::DestructiveRole);
  discard->setObjectName("quillframe.recording.discard.confirm");
  QPushButton* keep = box->addButton("Keep Recording", QMessageBox::RejectRole);
  keep->setObjectName("quillframe.recording.discard.cancel");
  // Enter and Escape both lead to keeping the recording, so deleting it takes a deliberate choice.
  box->setDefaultButton(keep);
  box->setEscapeButton(keep);
  discardConfirmation_ = box;
  connect(box, &QMessageBox::buttonClicked, this, [this, discard](QAbstractButton* clicked) {
    if (clicked != discard) return;
    // The recording may have begun to finish while the question stood open, so the answer is
    // checked against the state of this moment.
    if (controlsLocked()) {
      appDelegateLog().info("[RCA_PATH][REC_DISCARD_IGNORED] RecordingControl: Discard ignored while controls are locked.");
      return;
    }
    // Queued so that the box's signal handling is over before the controller starts to discard.
    QMetaObject::invokeMethod(&controls_, [controls = QPointer<RecordingControls>(&controls_)] {
      if (controls) controls->discardRecording();
    }, Qt::QueuedConnection);
  });
  // Returns at once and does not wait for the answer, so the panel goes on receiving changes from
  // the controller while the question is shown.
  box->open();
}

// Goes to the shell, not the controller, and tests no lock itself; during a lock the disabled
// button holds back the click.
void RecordingControlView::toggleTeleprompter() { shell_.toggleTeleprompterPanel(); }

void RecordingControlView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  QPainterPath shape;
  // Half a pixel is taken off each side so that the border line, which is centred on the path,
  // stays inside the window.
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  QColor background = palette().color(QPalette::Window);
  if (hasCompositor_) background.setAlphaF(0.92f);
  painter.fillPath(shape, background);
  painter.strokePath(shape, QPen(faded(primaryColor(this), 0.25), 0.75));
}

void RecordingControlView::mousePressEvent(QMouseEvent* event) {
  // Remembers where inside the window the press fell: a press at (510, 320) on a window at (500,
  // 300) stores (10, 20). Moving the pointer to (600, 400) then puts the window at (590, 380), so
  // it does not jump to the pointer.
  if (event->button() == Qt::LeftButton) dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
  QWidget::mousePressEvent(event);
}

void RecordingControlView::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the set of held buttons is tested instead.
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
  QWidget::mouseMoveEvent(event);
}

}  // namespace qf

#include "recorder-ui/ControlBarView.h"

#include "capture/DeviceManager.h"
#include "looks/LookStore.h"
#include "platform/screen/DesktopWindowHints.h"
#include "platform/system/Log.h"
#include "recorder-ui/RecorderIcons.h"
#include "recording/RecordingViewModel.h"
#include "platform/system/AppLog.h"

#include <QComboBox>
#include <QCursor>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QResizeEvent>
#include <QScreen>
#include <QStackedLayout>
#include <QThreadPool>
#include <QVBoxLayout>

namespace qf {

namespace {

QString qs(std::string_view text) { return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size())); }

QWidget* divider() {
  auto* line = new QWidget;
  line->setFixedSize(1, 40);
  line->setAutoFillBackground(false);
  line->setAttribute(Qt::WA_StyledBackground);
  line->setStyleSheet("background-color: rgba(128, 128, 128, 51);");
  return line;
}

QWidget* gap(int width) {
  auto* spacer = new QWidget;
  spacer->setFixedWidth(width);
  return spacer;
}

QLabel* iconLabel(std::string_view name, const QColor& color, int side, QWidget* reference) {
  auto* label = new QLabel;
  label->setPixmap(recorderIcon(name, color, QSize(side, side), reference->devicePixelRatioF()));
  label->setFixedSize(side, side);
  return label;
}

QWidget* emptyStateText(const char* text) {
  auto* label = new QLabel(text);
  QFont font = label->font();
  font.setPixelSize(12);
  label->setFont(font);
  label->setContentsMargins(10, 8, 10, 8);
  label->setForegroundRole(QPalette::PlaceholderText);
  return label;
}

const QColor kOrange(255, 149, 0);

}  // namespace

ControlBarView::ControlBarView(RecordingControls& controls, RecorderShell& shell, DeviceManager& devices, LookStore& looks,
                               QWidget* parent)
    : QWidget(parent, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint), controls_(controls), shell_(shell),
      devices_(devices), looks_(looks) {
  hasCompositor_ = compositingManagerRunning();
  if (hasCompositor_) setAttribute(Qt::WA_TranslucentBackground);
  setWindowTitle("Quillframe");
  setFixedHeight(kHeight);
  setAccessibilityTexts(this, "quillframe.panel.capture-controls", "Capture controls");
  stack_ = new QStackedLayout(this);
  stack_->setStackingMode(QStackedLayout::StackAll);
  stack_->setContentsMargins(0, 0, 0, 0);
  buildRow();
  buildNotices();
  connect(&controls_, &RecordingControls::changed, this, &ControlBarView::reload);
  connect(&shell_, &RecorderShell::changed, this, &ControlBarView::reload);
  connect(&devices_, &DeviceManager::devicesChanged, this, &ControlBarView::reload);
  reload();
}

ControlBarView::~ControlBarView() = default;

QRect ControlBarView::frameForWorkArea(const QRect& workArea, const QSize& size) {
  return {workArea.left() + (workArea.width() - size.width()) / 2, workArea.top() + workArea.height() - kBottomGap - size.height(),
          size.width(), size.height()};
}

void ControlBarView::placeOnPointerScreen() {
  QScreen* screen = QGuiApplication::screenAt(QCursor::pos());
  if (!screen) screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  setGeometry(frameForWorkArea(screen->availableGeometry(), size()));
}

void ControlBarView::fitWidthToRow() {
  // The row's natural width: each control as wide as its label needs. Notices lie over it.
  row_->layout()->invalidate();
  setFixedWidth(row_->sizeHint().width());
}

void ControlBarView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  if (hasCompositor_) return;
  // Without a compositor the window cannot be see-through: its rounded shape is cut instead.
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()), 12, 12);
  setMask(QRegion(shape.toFillPolygon().toPolygon()));
}

void ControlBarView::showEvent(QShowEvent* event) {
  keepOnAllDesktops(static_cast<std::uint32_t>(winId()));
  QWidget::showEvent(event);
  prepareCaptureLists();
}

void ControlBarView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  clearPendingWindowSelection();
}

void ControlBarView::keyPressEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Escape || event->modifiers() != Qt::NoModifier) {
    QWidget::keyPressEvent(event);
    return;
  }
  event->accept();
  if (interruptedNotice_->isVisible()) dismissInterruptedRecordingNotice();
  else if (row_->isEnabled()) requestQuit();
}

void ControlBarView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  const bool dark = palette().color(QPalette::Window).lightness() < 128;
  QPainterPath shape;
  shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
  QColor background = palette().color(QPalette::Window);
  if (hasCompositor_) background.setAlphaF(0.92f);
  painter.fillPath(shape, background);
  QColor border(255, 255, 255);
  border.setAlphaF(dark ? 0.25f : 0.55f);
  if (!dark) border = QColor(0, 0, 0, 40);  // a white line on a light bar would vanish without the shadow
  painter.strokePath(shape, QPen(border, 1));
}

void ControlBarView::buildRow() {
  row_ = new QWidget;
  auto* layout = new QHBoxLayout(row_);
  layout->setContentsMargins(4, 6, 4, 6);
  layout->setSpacing(0);

  quitButton_ = new DestructiveSquareButton("close", 64, 12);
  quitButton_->setToolTip("Quit Quillframe");
  setAccessibilityTexts(quitButton_, "quillframe.app.quit", "Quit Quillframe");
  connect(quitButton_, &QAbstractButton::clicked, this, &ControlBarView::requestQuit);
  layout->addWidget(quitButton_);
  layout->addWidget(divider());

  auto* targets = new QHBoxLayout;
  targets->setSpacing(6);
  using Shape = ControlBarButton::HitShape;
  using Layout = ControlBarButton::Layout;
  auto* display = new ControlBarButton("display", "Display", Layout::vertical, false, Shape::square(64), [this] { chooseDisplayTarget(); });
  display->setToolTip("Select a display to record");
  setAccessibilityTexts(display, "quillframe.capture.display", "Display capture", "Ready");
  displayButton_ = display;
  windowButton_ = new ControlBarButton("window-picker", "Window", Layout::vertical, false, Shape::square(64), nullptr,
                                       [this] { return windowPickerMenu(); });
  windowButton_->setToolTip("Select window to record");
  setAccessibilityTexts(windowButton_, "quillframe.capture.window-picker", "Window capture picker", "0 available");
  auto* area = new ControlBarButton("area", "Area", Layout::vertical, false, Shape::square(64), [this] { chooseAreaTarget(); });
  area->setToolTip("Select custom area to record");
  setAccessibilityTexts(area, "quillframe.capture.area", "Area capture", "Ready");
  areaButton_ = area;
  targets->addWidget(display);
  targets->addWidget(windowButton_);
  targets->addWidget(area);
  layout->addLayout(targets);
  layout->addWidget(gap(6));
  layout->addWidget(divider());
  layout->addWidget(gap(6));

  systemAudioButton_ = new ControlBarButton("speaker-on", "System", Layout::horizontal, true, Shape::pill(), [this] { toggleSystemAudio(); });
  setAccessibilityTexts(systemAudioButton_, "quillframe.input.system-audio", "System audio", "On");
  microphoneButton_ = new ControlBarButton("microphone", "Mic", Layout::horizontal, false, Shape::pill(), nullptr,
                                           [this] { return microphonePickerMenu(); });
  setAccessibilityTexts(microphoneButton_, "quillframe.input.microphone-picker", "Microphone input picker", "Off");
  cameraButton_ = new ControlBarButton("camera-off", "Camera Off", Layout::horizontal, false, Shape::pill(), nullptr,
                                       [this] { return cameraPickerMenu(); });
  setAccessibilityTexts(cameraButton_, "quillframe.input.camera-picker", "Camera input picker", "Off");
  for (ControlBarButton* button : {systemAudioButton_, microphoneButton_, cameraButton_}) {
    button->setMinimumWidth(kInputButtonWidth);
    button->setFixedHeight(64);
    layout->addWidget(button);
  }
  layout->addWidget(gap(6));
  layout->addWidget(divider());
  layout->addWidget(gap(6));

  notesButton_ = new ControlBarButton("notes", "Notes", Layout::vertical, false, Shape::square(64), [this] { showNotes(); });
  notesButton_->setToolTip("Teleprompter and speaker notes");
  setAccessibilityTexts(notesButton_, "quillframe.teleprompter.open", "Teleprompter and speaker notes", "Empty");
  layout->addWidget(notesButton_);
  settingsButton_ = new ControlBarButton("settings", "", Layout::horizontal, false, Shape::pill(), nullptr,
                                         [this] { return settingsPopoverContent(); });
  settingsButton_->setFixedWidth(56);
  settingsButton_->setToolTip("Settings");
  setAccessibilityTexts(settingsButton_, "quillframe.settings.open", "Settings");
  layout->addWidget(settingsButton_);
  stack_->addWidget(row_);
}

void ControlBarView::buildNotices() {
  auto makeNotice = [this](QLabel*& title, QLabel*& message, QHBoxLayout*& buttons) {
    auto* notice = new QWidget;
    auto* outer = new QVBoxLayout(notice);
    outer->setContentsMargins(10, 4, 10, 4);
    auto* strip = new QWidget;
    strip->setAttribute(Qt::WA_StyledBackground);
    strip->setObjectName("noticeStrip");
    strip->setStyleSheet("#noticeStrip { background-color: rgba(255, 149, 0, 38); border-radius: 12px; }");
    auto* layout = new QHBoxLayout(strip);
    layout->setContentsMargins(12, 6, 12, 6);
    layout->setSpacing(10);
    layout->addWidget(iconLabel("warning", kOrange, 22, this));
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    title = new QLabel;
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    message = new QLabel;
    QFont caption = message->font();
    caption.setPixelSize(11);
    message->setFont(caption);
    message->setWordWrap(true);
    message->setForegroundRole(QPalette::PlaceholderText);
    texts->addWidget(title);
    texts->addWidget(message);
    layout->addLayout(texts, 1);
    buttons = new QHBoxLayout;
    layout->addLayout(buttons);
    outer->addWidget(strip);
    return notice;
  };

  QHBoxLayout* buttons = nullptr;
  interruptedNotice_ = makeNotice(interruptedTitle_, interruptedMessage_, buttons);
  auto* report = new QPushButton("Report This Issue\u2026");
  report->setObjectName("quillframe.recording-notice.report");
  connect(report, &QPushButton::clicked, this, &ControlBarView::reportInterruptedRecording);
  auto* dismiss = new QPushButton("Dismiss");
  dismiss->setObjectName("quillframe.recording-notice.dismiss");
  connect(dismiss, &QPushButton::clicked, this, &ControlBarView::dismissInterruptedRecordingNotice);
  buttons->addWidget(report);
  buttons->addWidget(dismiss);
  setAccessibilityTexts(interruptedNotice_, "quillframe.recording-notice", "Recording notice");
  stack_->addWidget(interruptedNotice_);

  QLabel* recoveryTitle = nullptr;
  windowRecoveryPanel_ = makeNotice(recoveryTitle, windowRecoveryMessage_, buttons);
  recoveryTitle->setText("Window No Longer Available");
  auto* back = new QPushButton("Back");
  setAccessibilityTexts(back, "quillframe.capture.window-recovery.back", "Back");
  connect(back, &QPushButton::clicked, this, [this] { controls_.setWindowSelectionRecoveryMessage(std::nullopt); });
  buttons->addWidget(back);
  setAccessibilityTexts(windowRecoveryPanel_, "quillframe.capture.window-recovery", "Window No Longer Available");
  stack_->addWidget(windowRecoveryPanel_);
}

InputControlState ControlBarView::inputControlState() const {
  InputControlState state;
  state.includeSystemAudio = controls_.includeSystemAudio();
  state.includeMicrophone = controls_.includeMicrophone();
  if (devices_.selectedMicrophone()) state.microphoneName = devices_.selectedMicrophone()->localizedName;
  state.microphoneAccessGranted = shell_.microphoneAccessGranted();
  state.cameraToggleState = controls_.cameraToggleState();
  state.includeCamera = controls_.includeCamera();
  if (devices_.selectedCamera()) state.cameraName = devices_.selectedCamera()->localizedName;
  state.cameraAccessGranted = shell_.cameraAccessGranted();
  return state;
}

bool ControlBarView::isNoticeShown() const { return !row_->isVisible() && isVisible(); }

void ControlBarView::updateNotice() {
  const auto error = controls_.lastRecordingError();
  const auto recovery = controls_.windowSelectionRecoveryMessage();
  // The interrupted-recording notice wins when both apply.
  QWidget* notice = error ? interruptedNotice_ : (recovery ? windowRecoveryPanel_ : nullptr);
  if (error) {
    const bool discarded = controls_.lastRecordingErrorWasDiscarded();
    interruptedTitle_->setText(qs(interruptedRecordingTitle(*error, discarded)));
    interruptedMessage_->setText(qs(interruptedRecordingMessage(*error, discarded)));
  }
  if (recovery) windowRecoveryMessage_->setText(qs(*recovery));
  interruptedNotice_->setVisible(notice == interruptedNotice_);
  windowRecoveryPanel_->setVisible(notice == windowRecoveryPanel_);
  row_->setEnabled(notice == nullptr);
  row_->setVisible(notice == nullptr);
}

void ControlBarView::reload() {
  updateNotice();
  const InputControlState state = inputControlState();

  const bool processing = shell_.isProcessingSelection();
  windowButton_->setEnabled(!processing && !pendingWindowSelectionToken_);
  setAccessibilityValue(windowButton_, pendingWindowSelectionToken_
                                           ? std::string("Checking selected window")
                                           : windowPickerValue(shell_.availableWindows().size()));
  areaButton_->setEnabled(!processing);
  setAccessibilityValue(areaButton_, processing ? "Selecting" : "Ready");

  systemAudioButton_->setIconName(std::string(systemAudioIconName(state)));
  systemAudioButton_->setLabelText(systemAudioLabel(state));
  systemAudioButton_->setActive(state.includeSystemAudio);
  setAccessibilityValue(systemAudioButton_, state.includeSystemAudio ? "On" : "Off");

  microphoneButton_->setIconName(std::string(microphoneIconName(state)));
  microphoneButton_->setLabelText(microphoneStatusLabel(state));
  microphoneButton_->setActive(isMicrophoneActive(state));
  setAccessibilityValue(microphoneButton_, microphoneAccessibilityValue(state));

  cameraButton_->setIconName(std::string(cameraIconName(state)));
  cameraButton_->setLabelText(cameraStatusLabel(state));
  cameraButton_->setActive(state.cameraToggleState == 2);
  setAccessibilityValue(cameraButton_, cameraAccessibilityValue(state));

  const bool hasScript = !shell_.teleprompterText().empty();
  notesButton_->setLabelText(hasScript ? "Notes \u2713" : "Notes");
  notesButton_->setActive(hasScript);
  setAccessibilityValue(notesButton_, hasScript ? "Script ready" : "Empty");
  settingsButton_->setActive(settingsButton_->isPopoverPresented());
  fitWidthToRow();
}

// MARK: Capture targets

void ControlBarView::chooseDisplayTarget() {
  pendingWindowSelectionToken_.reset();
  controls_.setWindowSelectionRecoveryMessage(std::nullopt);
  shell_.showRecordingPreviewOnAllDisplays();
  reload();
}

void ControlBarView::chooseAreaTarget() {
  if (shell_.isProcessingSelection()) return;
  pendingWindowSelectionToken_.reset();
  controls_.setWindowSelectionRecoveryMessage(std::nullopt);
  shell_.showAreaSelectionOverlay();
  reload();
}

QWidget* ControlBarView::windowPickerMenu() {
  auto* menu = new PopoverMenuContainer(260, 320);
  setAccessibilityTexts(menu, "quillframe.capture.window-picker.menu", "Windows");
  const auto& windows = shell_.availableWindows();
  if (windows.empty()) menu->addWidget(emptyStateText("No windows found."));
  for (const WindowInfo& window : windows) {
    auto* row = new PopoverMenuButtonRow("window-picker", window.displayName(), false, true, [this, window] {
      if (shell_.isProcessingSelection()) return false;
      return selectWindow(window);
    });
    setAccessibilityTexts(row, "quillframe.capture.window." + std::to_string(window.id), window.displayName(), "Available");
    menu->addWidget(row);
  }
  menu->addWidget(new PopoverMenuDivider);
  auto* refresh = new PopoverMenuButtonRow("refresh", "Refresh Window List", false, true, [this] { return refreshWindowList(); });
  setAccessibilityTexts(refresh, "quillframe.capture.window-picker.refresh", "Refresh Window List");
  menu->addWidget(refresh);
  return menu;
}

bool ControlBarView::refreshWindowList() {
  QPointer<ControlBarView> self(this);
  RecorderShell* shell = &shell_;
  QPointer<RecorderShell> shellGuard(shell);
  QThreadPool::globalInstance()->start([self, shell, shellGuard] {
    std::vector<WindowInfo> fresh = shell->fetchEligibleWindows();
    QMetaObject::invokeMethod(
        qApp, [shellGuard, fresh = std::move(fresh)]() mutable {
          // The fresh list is kept only while the shell still exists.
          if (shellGuard) shellGuard->setAvailableWindows(std::move(fresh));
        },
        Qt::QueuedConnection);
  });
  return true;
}

bool ControlBarView::selectWindow(const WindowInfo& window) {
  if (pendingWindowSelectionToken_) return false;
  const Uuid token = Uuid::random();
  pendingWindowSelectionToken_ = token;
  controls_.setWindowSelectionRecoveryMessage(std::nullopt);
  revalidateWindowSelection(window, token);
  reload();
  return true;
}

void ControlBarView::revalidateWindowSelection(const WindowInfo& window, const Uuid& token) {
  QPointer<ControlBarView> self(this);
  const RecorderShell* shell = &shell_;
  QThreadPool::globalInstance()->start([self, shell, window, token] {
    std::vector<WindowInfo> fresh = shell->fetchEligibleWindows();
    QMetaObject::invokeMethod(
        qApp, [self, window, token, fresh = std::move(fresh)]() mutable {
          if (self) self->applyRevalidation(window, token, std::move(fresh));
        },
        Qt::QueuedConnection);
  });
}

void ControlBarView::applyRevalidation(const WindowInfo& window, const Uuid& token, std::vector<WindowInfo> fresh) {
  // A newer check, a display or area choice, or the bar leaving the screen made this one stale.
  if (pendingWindowSelectionToken_ != token) return;
  const auto count = static_cast<long long>(fresh.size());
  std::optional<WindowInfo> match;
  for (const WindowInfo& candidate : fresh) {
    if (candidate.id == window.id) {
      match = candidate;
      break;
    }
  }
  shell_.setAvailableWindows(std::move(fresh));
  pendingWindowSelectionToken_.reset();
  if (!match) {
    controls_.setWindowSelectionRecoveryMessage(std::string(RecordingViewModel::kWindowSelectionRecoveryMessage));
    appDelegateLog().info("[WINDOW_PICKER_REVALIDATION]", {{"status", "unavailable"}, {"refreshedCount", count}});
    reload();
    emit windowSelectionRevalidated(false);
    return;
  }
  const Rect frame = shell_.convertWindowFrameToScreen(*match);
  controls_.setWindowSelectionRecoveryMessage(std::nullopt);
  appDelegateLog().info("[WINDOW_PICKER_REVALIDATION]",
                {{"status", "resolved"},
                 {"refreshedCount", count},
                 {"captureKind", match->captureKind == WindowCaptureKind::grouped ? "grouped" : "single"}});
  shell_.showTargetHighlight(frame, AppStateTarget::window(*match));
  reload();
  emit windowSelectionRevalidated(true);
}

void ControlBarView::prepareCaptureLists() {
  if (shell_.availableWindows().empty()) refreshWindowList();
  controls_.setIncludeScreen(true);
  if (devices_.availableCameras().empty() && devices_.availableMicrophones().empty()) devices_.refreshDevices();
}

void ControlBarView::clearPendingWindowSelection() {
  pendingWindowSelectionToken_.reset();
}

// MARK: Inputs

void ControlBarView::toggleSystemAudio() { controls_.setIncludeSystemAudio(!controls_.includeSystemAudio()); }

void ControlBarView::showNotes() { shell_.showTeleprompterPanel(); }

std::string ControlBarView::systemDefaultMicrophoneTitle() const {
  const auto& device = devices_.systemDefaultMicrophone();
  if (!device) return "System Default";
  if (devices_.systemDefaultMicrophoneIsSystemDefault()) return "System Default (" + device->localizedName + ")";
  return "System Default (using " + device->localizedName + ")";
}

bool ControlBarView::isSystemDefaultMicrophoneSelected() const {
  return controls_.includeMicrophone() && !devices_.hasExplicitMicrophonePreference();
}

bool ControlBarView::isMicrophoneRowSelected(const CaptureDeviceInfo& device) const {
  if (!controls_.includeMicrophone()) return false;
  const auto& selected = devices_.selectedMicrophone();
  if (!selected || selected->uniqueID != device.uniqueID) return false;
  if (!devices_.selectionFixEnabled()) return true;
  if (!devices_.hasExplicitMicrophonePreference()) return false;
  const auto& explicitID = devices_.explicitMicrophoneUniqueID();
  if (!explicitID) return true;
  for (const auto& available : devices_.availableMicrophones()) {
    if (available.uniqueID == *explicitID) return true;
  }
  return false;
}

bool ControlBarView::savedMicrophoneNoticeShown() const {
  const auto& explicitID = devices_.explicitMicrophoneUniqueID();
  if (!explicitID || !devices_.selectedMicrophone()) return false;
  for (const auto& available : devices_.availableMicrophones()) {
    if (available.uniqueID == *explicitID) return false;
  }
  return true;
}

QWidget* ControlBarView::microphonePickerMenu() {
  auto* menu = new PopoverMenuContainer(260, 320);
  setAccessibilityTexts(menu, "quillframe.input.microphone-picker.menu", "Microphones");
  auto selectionValue = [](bool selected) { return selected ? "Selected" : "Not selected"; };
  const auto& microphones = devices_.availableMicrophones();
  if (microphones.empty()) {
    menu->addWidget(emptyStateText("No microphones detected"));
  } else {
    if (devices_.selectionFixEnabled()) {
      const bool selected = isSystemDefaultMicrophoneSelected();
      auto* row = new PopoverMenuButtonRow("microphone", systemDefaultMicrophoneTitle(), selected, true, [this] {
        controls_.setIncludeMicrophone(true);
        devices_.useSystemDefaultMicrophone();
        return true;
      });
      setAccessibilityTexts(row, "quillframe.input.microphone.system-default", systemDefaultMicrophoneTitle(), selectionValue(selected));
      menu->addWidget(row);
      if (savedMicrophoneNoticeShown()) {
        auto* notice = new QLabel(qs("Your chosen microphone isn't connected. Using " +
                                     devices_.selectedMicrophone()->localizedName + " for now."));
        QFont font = notice->font();
        font.setPixelSize(11);
        notice->setFont(font);
        notice->setWordWrap(true);
        notice->setContentsMargins(10, 4, 10, 4);
        notice->setForegroundRole(QPalette::PlaceholderText);
        setAccessibilityTexts(notice, "quillframe.input.microphone.saved-unavailable", "Saved microphone unavailable");
        menu->addWidget(notice);
      }
      menu->addWidget(new PopoverMenuDivider);
    }
    for (const CaptureDeviceInfo& device : microphones) {
      const bool selected = isMicrophoneRowSelected(device);
      auto* row = new PopoverMenuButtonRow("microphone", device.localizedName, selected, true, [this, device] {
        controls_.setIncludeMicrophone(true);
        devices_.selectMicrophone(device);
        return true;
      });
      setAccessibilityTexts(row, "quillframe.input.microphone.device." + accessibilityIdentifierToken(device.uniqueID),
                            device.localizedName, selectionValue(selected));
      menu->addWidget(row);
    }
  }
  menu->addWidget(new PopoverMenuDivider);
  const bool off = !controls_.includeMicrophone();
  auto* offRow = new PopoverMenuButtonRow("microphone-off", "No Microphone", off, true, [this] {
    controls_.setIncludeMicrophone(false);
    return true;
  });
  setAccessibilityTexts(offRow, "quillframe.input.microphone.off", "No Microphone", selectionValue(off));
  menu->addWidget(offRow);
  menu->addWidget(new PopoverMenuDivider);
  auto* refresh = new PopoverMenuButtonRow("refresh", "Refresh Microphone List", false, true, [this] {
    devices_.refreshDevices();
    return true;
  });
  setAccessibilityTexts(refresh, "quillframe.input.microphone-picker.refresh", "Refresh Microphone List");
  menu->addWidget(refresh);
  return menu;
}

QWidget* ControlBarView::cameraPickerMenu() {
  auto* menu = new PopoverMenuContainer(260, 320);
  setAccessibilityTexts(menu, "quillframe.input.camera-picker.menu", "Cameras");
  auto selectionValue = [](bool selected) { return selected ? "Selected" : "Not selected"; };
  const auto& cameras = devices_.availableCameras();
  if (cameras.empty()) menu->addWidget(emptyStateText("No cameras detected"));
  for (const CaptureDeviceInfo& device : cameras) {
    const bool selected = controls_.includeCamera() && devices_.selectedCamera() && devices_.selectedCamera()->uniqueID == device.uniqueID;
    auto* row = new PopoverMenuButtonRow("camera", device.localizedName, selected, true, [this, device] {
      controls_.selectCamera(device);
      return true;
    });
    setAccessibilityTexts(row, "quillframe.input.camera.device." + accessibilityIdentifierToken(device.uniqueID),
                          device.localizedName, selectionValue(selected));
    menu->addWidget(row);
  }
  menu->addWidget(new PopoverMenuDivider);
  const bool off = controls_.cameraToggleState() == 0;
  auto* offRow = new PopoverMenuButtonRow("camera-off", "No Camera", off, true, [this] {
    controls_.selectCamera(std::nullopt);
    return true;
  });
  setAccessibilityTexts(offRow, "quillframe.input.camera.off", "No Camera", selectionValue(off));
  menu->addWidget(offRow);
  menu->addWidget(new PopoverMenuDivider);
  const bool previewVisible = shell_.cameraPreviewVisible().value_or(false);
  auto* preview = new PopoverMenuButtonRow("camera-preview", "Show Camera Preview", previewVisible, true, [this] {
    // Before a preview controller exists the row does nothing.
    if (shell_.cameraPreviewVisible()) shell_.toggleCameraPreview();
    return true;
  });
  preview->setEnabled(!controls_.isRecording());
  setAccessibilityTexts(preview, "quillframe.input.camera-preview", "Show Camera Preview", previewVisible ? "Visible" : "Hidden");
  menu->addWidget(preview);
  auto* refresh = new PopoverMenuButtonRow("refresh", "Refresh Camera List", false, true, [this] {
    devices_.refreshDevices();
    return true;
  });
  setAccessibilityTexts(refresh, "quillframe.input.camera-picker.refresh", "Refresh Camera List");
  menu->addWidget(refresh);
  return menu;
}

// MARK: Settings popover

bool ControlBarView::toggleCaptureShortcuts() {
  if (controls_.isRecording()) return false;
  if (controls_.recordKeystrokes()) {
    shell_.cancelInputMonitoringRequest();
    controls_.setRecordKeystrokes(false);
    controls_.setCaptureTypingSensitive(false);
    return false;
  }
  QPointer<ControlBarView> self(this);
  const bool granted = shell_.requestInputMonitoring([self] {
    // A grant that arrives later turns capture on only while the feature is on and nothing records.
    if (self && self->shell_.keyboardOverlayFeatureEnabled() && !self->controls_.isRecording()) {
      self->controls_.setRecordKeystrokes(true);
    }
  });
  if (granted) {
    controls_.setRecordKeystrokes(true);
  } else {
    controls_.setRecordKeystrokes(false);
    controls_.setCaptureTypingSensitive(false);
  }
  return false;
}

bool ControlBarView::toggleCaptureTyping() {
  if (!controls_.isRecording()) controls_.setCaptureTypingSensitive(!controls_.captureTypingSensitive());
  return false;
}

QWidget* ControlBarView::settingsPopoverContent() {
  auto* menu = new PopoverMenuContainer(260, std::nullopt);
  setAccessibilityTexts(menu, "quillframe.settings.menu", "Settings");

  auto* lookSection = new QWidget;
  auto* lookLayout = new QVBoxLayout(lookSection);
  lookLayout->setContentsMargins(10, 10, 10, 10);
  lookLayout->setSpacing(6);
  auto* caption = new QLabel("Look for next recording");
  caption->setForegroundRole(QPalette::PlaceholderText);
  auto* picker = new QComboBox;
  setAccessibilityTexts(picker, "recording.lookOverride", "Look for next recording");
  picker->addItem(qs("Default \u00b7 " + looks_.defaultLook().name), QString());
  picker->addItem("Quillframe Default", QString::fromStdString(SavedLook::builtInDefaultID().toString()));
  for (const SavedLook& look : looks_.looks()) picker->addItem(qs(look.name), QString::fromStdString(look.id.toString()));
  const auto chosen = controls_.nextRecordingLookID();
  picker->setCurrentIndex(chosen ? std::max(0, picker->findData(QString::fromStdString(chosen->toString()))) : 0);
  connect(picker, &QComboBox::currentIndexChanged, this, [this, picker](int index) {
    const QString data = picker->itemData(index).toString();
    controls_.setNextRecordingLookID(data.isEmpty() ? std::nullopt : Uuid::fromString(data.toStdString()));
  });
  auto* hint = new QLabel("Choose once. Your default stays the same.");
  hint->setForegroundRole(QPalette::PlaceholderText);
  lookLayout->addWidget(caption);
  lookLayout->addWidget(picker);
  lookLayout->addWidget(hint);
  menu->addWidget(lookSection);
  menu->addWidget(new PopoverMenuDivider);

  auto* cameraOnLaunch = new PopoverMenuButtonRow("camera-preview", "Show Camera on Launch", shell_.showCameraOnLaunch(), false, [this] {
    shell_.setShowCameraOnLaunch(!shell_.showCameraOnLaunch());
    return false;
  });
  menu->addWidget(cameraOnLaunch);
  menu->addWidget(new PopoverMenuDivider);
  if (shell_.keyboardOverlayFeatureEnabled()) {
    auto* shortcuts = new PopoverMenuButtonRow("keyboard", "Capture Shortcuts", controls_.recordKeystrokes(), false,
                                               [this] { return toggleCaptureShortcuts(); });
    shortcuts->setEnabled(!controls_.isRecording());
    menu->addWidget(shortcuts);
    auto* typing = new PopoverMenuButtonRow("shield-warning", std::string(kCaptureTypingTitle), controls_.captureTypingSensitive(),
                                            false, [this] { return toggleCaptureTyping(); });
    typing->setEnabled(!controls_.isRecording() && controls_.recordKeystrokes());
    typing->setToolTip(qs(kCaptureTypingWarning));
    menu->addWidget(typing);
    auto* warning = new QLabel(qs(kCaptureTypingWarning));
    QFont font = warning->font();
    font.setPixelSize(11);
    warning->setFont(font);
    warning->setWordWrap(true);
    warning->setContentsMargins(36, 0, 10, 4);
    warning->setForegroundRole(QPalette::PlaceholderText);
    setAccessibilityTexts(warning, "quillframe.settings.capture-typing.warning", "Capture typing warning");
    menu->addWidget(warning);
  }
  menu->addWidget(new PopoverMenuDivider);
  // The File menu lives in the editor's window; with no project open this is the way back to one.
  auto* open = new PopoverMenuButtonRow("folder-open", "Open...", false, true, [this] {
    // After the popover has closed: the panel is modal.
    QMetaObject::invokeMethod(this, [this] { shell_.showOpenProjectPanel(); }, Qt::QueuedConnection);
    return true;
  });
  setAccessibilityTexts(open, "quillframe.file.open", "Open...");
  menu->addWidget(open);
  QPointer<QMenu> recent = shell_.recentProjectsMenu();
  auto* openRecent = new PopoverMenuButtonRow("recent", "Open Recent", false, true, [this, recent] {
    const QPoint at = QCursor::pos();
    QMetaObject::invokeMethod(this, [recent, at] {
      if (recent) recent->popup(at);
    }, Qt::QueuedConnection);
    return true;
  });
  openRecent->setEnabled(recent != nullptr);
  setAccessibilityTexts(openRecent, "quillframe.file.open-recent", "Open Recent");
  menu->addWidget(openRecent);
  menu->addWidget(new PopoverMenuDivider);
  menu->addWidget(new PopoverMenuButtonRow("update", "Check for Updates", false, true, [this] {
    shell_.checkForUpdates();
    return true;
  }));
  menu->addWidget(new PopoverMenuDivider);
  menu->addWidget(new PopoverMenuButtonRow("report", "Report an Issue\u2026", false, true, [this] {
    QMetaObject::invokeMethod(this, [this] { shell_.reportIssue(std::nullopt); }, Qt::QueuedConnection);
    return true;
  }));
  menu->addWidget(new PopoverMenuDivider);
  auto* preferences = new PopoverMenuButtonRow("settings", "Preferences...", false, true, [this] {
    shell_.showSettingsWindow();
    return true;
  });
  preferences->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Comma));
  menu->addWidget(preferences);
  return menu;
}

// MARK: Notices and quit

void ControlBarView::dismissInterruptedRecordingNotice() { controls_.clearLastRecordingError(); }

void ControlBarView::reportInterruptedRecording() {
  const auto error = controls_.lastRecordingError();
  // After the current event: the notice stays, the report panel opens on a later turn.
  QMetaObject::invokeMethod(this, [this, error] { shell_.reportIssue(error); }, Qt::QueuedConnection);
}

void ControlBarView::requestQuit() {
  if (quitConfirmation_ && quitConfirmation_->isVisible()) {
    quitConfirmation_->raise();
    return;
  }
  const bool recording = controls_.isRecording();
  auto* box = new QMessageBox(this);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setIcon(QMessageBox::Question);
  box->setWindowTitle("Quit Quillframe");
  if (recording) {
    box->setText("A recording is running.");
    box->setInformativeText("Stop and save the recording, then quit Quillframe?");
  } else {
    box->setText("Quit Quillframe?");
  }
  QPushButton* quit = box->addButton(recording ? "Stop, Save and Quit" : "Quit", QMessageBox::AcceptRole);
  quit->setObjectName("quillframe.app.quit.confirm");
  QPushButton* cancel = box->addButton(QMessageBox::Cancel);
  cancel->setObjectName("quillframe.app.quit.cancel");
  // Escape and Return both keep the application running: quitting takes a deliberate choice.
  box->setDefaultButton(cancel);
  box->setEscapeButton(cancel);
  quitConfirmation_ = box;
  connect(box, &QMessageBox::buttonClicked, this, [this, quit](QAbstractButton* clicked) {
    if (clicked != quit) return;
    if (!controls_.isRecording()) {
      shell_.quit();
      return;
    }
    // Quit once the stop has saved the recording and the controller is idle again.
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(&controls_, &RecordingControls::changed, this, [this, connection] {
      if (controls_.isRecording() || controls_.isFlowTransitioning()) return;
      disconnect(*connection);
      shell_.quit();
    });
    controls_.stopRecording();
  });
  box->open();
}

}  // namespace qf

#pragma once
// The floating control bar: the recorder's home surface while no recording runs. From left to right
// it offers quit, the three capture targets (display, window, area), the inputs (system audio,
// microphone, camera), the teleprompter and the settings popover; after an interrupted recording,
// or when the chosen window has gone, a notice covers the row. The bar keeps only view state (the
// pending window check); everything it shows comes from the recording controls, the shell and the
// device manager, and it is rebuilt from them whenever one of them changes.
//
// The bar is its own window: frameless, above other windows, on every desktop, 80 pixels high in
// every state and as wide as its controls' labels need, centred on the pointer's screen 60 pixels
// above the bottom of that screen's work area. Main thread.
#include "recorder-ui/ControlBarComponents.h"
#include "recorder-ui/RecorderServices.h"
#include "recorder-ui/RecorderTexts.h"
#include "platform/system/Uuid.h"

#include <QMessageBox>
#include <QPointer>
#include <QWidget>

#include <optional>

class QLabel;

class QStackedLayout;

namespace qf {

class DeviceManager;
class LookStore;
struct CaptureDeviceInfo;

class ControlBarView : public QWidget {
  Q_OBJECT
public:
  // The width the bar's window starts with, before it fits the bar.
  static constexpr int kInitialWidth = 760;
  static constexpr int kHeight = 80;
  static constexpr int kBottomGap = 60;
  // The input buttons' least width; a longer label widens its button.
  static constexpr int kInputButtonWidth = 112;

  ControlBarView(RecordingControls& controls, RecorderShell& shell, DeviceManager& devices, LookStore& looks,
                 QWidget* parent = nullptr);
  ~ControlBarView() override;

  // The frame of a bar of `size` on a screen whose work area is `workArea`.
  static QRect frameForWorkArea(const QRect& workArea, const QSize& size);
  // Places the bar on the screen under the pointer (else the primary screen).
  void placeOnPointerScreen();

  // Rebuilds every control from the current state.
  void reload();

  // The member actions, as the bar's controls run them.
  void chooseDisplayTarget();
  void chooseAreaTarget();
  bool selectWindow(const WindowInfo& window);
  bool refreshWindowList();
  void prepareCaptureLists();
  void clearPendingWindowSelection();
  void toggleSystemAudio();
  void showNotes();
  void dismissInterruptedRecordingNotice();
  void reportInterruptedRecording();
  // Quit from the bar: asks first; during a recording it offers to stop and save before quitting.
  void requestQuit();

  // The popover contents, built afresh each time a popover opens.
  QWidget* windowPickerMenu();
  QWidget* microphonePickerMenu();
  QWidget* cameraPickerMenu();
  QWidget* settingsPopoverContent();

  const std::optional<Uuid>& pendingWindowSelectionToken() const { return pendingWindowSelectionToken_; }
  bool isNoticeShown() const;
  QMessageBox* quitConfirmation() const { return quitConfirmation_; }
  InputControlState inputControlState() const;

signals:
  // A window check finished (matched or not); tests and the shell wait on it.
  void windowSelectionRevalidated(bool matched);

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void fitWidthToRow();
  void buildRow();
  void buildNotices();
  void revalidateWindowSelection(const WindowInfo& window, const Uuid& token);
  void applyRevalidation(const WindowInfo& window, const Uuid& token, std::vector<WindowInfo> fresh);
  void updateNotice();

  // Microphone picker members.
  std::string systemDefaultMicrophoneTitle() const;
  bool isSystemDefaultMicrophoneSelected() const;
  bool isMicrophoneRowSelected(const CaptureDeviceInfo& device) const;
  bool savedMicrophoneNoticeShown() const;

  bool toggleCaptureShortcuts();
  bool toggleCaptureTyping();

  RecordingControls& controls_;
  RecorderShell& shell_;
  DeviceManager& devices_;
  LookStore& looks_;
  std::optional<Uuid> pendingWindowSelectionToken_;
  bool hasCompositor_ = false;

  QWidget* row_ = nullptr;
  QWidget* interruptedNotice_ = nullptr;
  QLabel* interruptedTitle_ = nullptr;
  QLabel* interruptedMessage_ = nullptr;
  QWidget* windowRecoveryPanel_ = nullptr;
  QLabel* windowRecoveryMessage_ = nullptr;
  QStackedLayout* stack_ = nullptr;

  DestructiveSquareButton* quitButton_ = nullptr;
  QAbstractButton* displayButton_ = nullptr;
  ControlBarButton* windowButton_ = nullptr;
  QAbstractButton* areaButton_ = nullptr;
  ControlBarButton* systemAudioButton_ = nullptr;
  ControlBarButton* microphoneButton_ = nullptr;
  ControlBarButton* cameraButton_ = nullptr;
  ControlBarButton* notesButton_ = nullptr;
  ControlBarButton* settingsButton_ = nullptr;
  QPointer<QMessageBox> quitConfirmation_;
};

}  // namespace qf

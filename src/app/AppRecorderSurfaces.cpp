// The real parts in the shell's seams: the recorder's windows (the control bar, the recording
// control, the ready panel and the area selection, all over the one recording controller) and the
// editor.
#include "app/AppDelegate.h"
#include "app/AppEditor.h"
#include "app/AppRecordingController.h"
#include "app/AppSurfaces.h"
#include "looks/LookStore.h"
#include "recorder-ui/ControlBarView.h"
#include "recorder-ui/OverlayView.h"
#include "recorder-ui/RecordingControlView.h"
#include "recorder-ui/RecordingPreviewOverlayView.h"

#include <QScreen>
#include <QShortcut>

namespace qf {

namespace {

AppRecordingController* controllerOf(AppDelegate& delegate) {
  return dynamic_cast<AppRecordingController*>(delegate.recordingController());
}

// Without the application's controller (a shell test's stand-in) there is nothing to control.
QWidget* emptyContent(int width, int height) {
  auto* content = new QWidget;
  content->setFixedSize(width, height);
  return content;
}

}  // namespace

AppSurfaceFactories applicationSurfaces() {
  AppSurfaceFactories factories = placeholderSurfaces();
  factories.makeRecordingController = [](AppDelegate& delegate, std::shared_ptr<ScreenRecorder> recorder) {
    return std::make_unique<AppRecordingController>(delegate, std::move(recorder));
  };
  factories.makeControlBarContent = [](AppDelegate& delegate) -> QWidget* {
    auto* controller = controllerOf(delegate);
    if (!controller || !delegate.deviceManager()) return emptyContent(ControlBarView::kInitialWidth, ControlBarView::kHeight);
    controller->ensureTrayItem();
    return new ControlBarView(controller->controls(), controller->shell(), *delegate.deviceManager(), LookStore::shared());
  };
  factories.makeRecordingControlContent = [](AppDelegate& delegate) -> QWidget* {
    auto* controller = controllerOf(delegate);
    if (!controller) return emptyContent(320, 70);
    return new RecordingControlView(controller->controls(), controller->shell());
  };
  factories.makeReadyPanel = [](AppDelegate& delegate, QScreen* screen, bool exposesAutomationIdentifiers, bool compact) -> QWidget* {
    auto* controller = controllerOf(delegate);
    if (!controller) return emptyContent(420, 180);
    DisplayScreen display = controller->shell().displayScreen(screen).value_or(DisplayScreen{});
    auto* panel = new RecordingPreviewOverlayView(controller->shell(), &controller->controls(), delegate.deviceManager(), display,
                                           exposesAutomationIdentifiers,
                                           compact ? RecordingPreviewOverlayView::Presentation::compactPanel
                                                   : RecordingPreviewOverlayView::Presentation::fullOverlay);
    if (exposesAutomationIdentifiers) {
      // Return starts from anywhere in the overlay window, not only while the panel has the focus.
      for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
        auto* confirm = new QShortcut(QKeySequence(key), panel);
        confirm->setContext(Qt::WindowShortcut);
        QObject::connect(confirm, &QShortcut::activated, panel, &RecordingPreviewOverlayView::startRecording);
      }
    }
    return panel;
  };
  factories.makeEditor = [](AppDelegate& delegate, const std::filesystem::path& video) -> std::unique_ptr<EditorSurface> {
    return std::make_unique<AppEditor>(delegate, video);
  };
  factories.showSpeakerNotes = [](AppDelegate& delegate) {
    if (auto* controller = controllerOf(delegate)) controller->speakerNotes().show();
  };
  factories.flushSpeakerNotes = [](AppDelegate& delegate) {
    auto* controller = controllerOf(delegate);
    return !controller || controller->speakerNotes().flushForQuit();
  };
  factories.tearDownSpeakerNotes = [](AppDelegate& delegate) {
    if (auto* controller = controllerOf(delegate)) controller->speakerNotes().tearDown();
  };
  factories.makeAreaSelectionContent = [](AppDelegate&, std::function<void(const QRect&)> onSelect) -> QWidget* {
    // The shell's overlay window owns the screen; the view only draws and reports the drag.
    return new OverlayView(nullptr, [onSelect = std::move(onSelect)](const QRectF& rect, OverlayView*) {
      onSelect(rect.isNull() || rect.isEmpty() ? QRect() : rect.toRect());
    });
  };
  return factories;
}

}  // namespace qf

// The shell's own minimal parts for each seam, until the recording controller, the recorder
// controls, the editor, the settings window, the issue report and the speaker notes are
// connected: enough to record a target into a package, stop it, open it and close it.
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/AppSurfaces.h"
#include "app/QuillframeFileCommands.h"
#include "app/ScreenGeometry.h"
#include "platform/system/Uuid.h"
#include "recording/ScreenRecorder.h"

#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QMenu>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QShortcut>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>
#include <cstdlib>

namespace qf {

namespace {

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

// Records the chosen target straight into a new package and opens it when stopped.
class ShellRecordingController final : public RecordingControllerSurface {
public:
  ShellRecordingController(AppDelegate& delegate, std::shared_ptr<ScreenRecorder> recorder)
      : delegate_(&delegate), recorder_(std::move(recorder)) {}

  bool isRecording() const override { return recording_; }

  void startRecording() override {
    if (!delegate_ || !recorder_ || recording_ || starting_) return;
    const auto target = delegate_->currentPreviewTarget();
    if (!target) return;
    auto created = ProjectStore::createPackage(ProjectStore::kDefaultPackageName, Uuid::random().toString(), std::nullopt);
    if (!created) {
      log().error("[REC_TRIGGER] could not create the recording's package", {{"error", created.error().message()}});
      delegate_->showWindow(AppState::role(AppState::Role::controlBar));
      return;
    }
    package_ = *created;
    recorder_->setRecordingOutputURLOverride(package_->paths.screenRecordingURL);
    recorder_->setCursorDataOutputURLOverride(package_->paths.cursorDataURL);
    starting_ = true;
    QPointer<AppDelegate> delegate = delegate_;
    recorder_->startRecording({.target = *target, .baseFileName = "screen"}, [this, delegate](RecordingStartOutcome outcome) {
      starting_ = false;
      if (!delegate) return;
      if (!outcome.didStart) {
        log().error("[REC_TRIGGER] recording did not start", {{"stage", outcome.failureStage.value_or("unknown")}});
        if (package_) ProjectStore::removeOwnedPartialPackage(package_->paths);
        package_.reset();
        delegate->showWindow(AppState::role(AppState::Role::controlBar));
        return;
      }
      recording_ = true;
      delegate->showWindow(AppState::role(AppState::Role::recordingControl));
    });
  }

  void stop(bool openAfterwards, std::function<void()> done) {
    auto token = recorder_ ? recorder_->acquireStopToken(RecordingStopOwnership::Route::manual) : std::nullopt;
    if (!recording_ || !token) {
      if (done) done();
      return;
    }
    QPointer<AppDelegate> delegate = delegate_;
    recorder_->stopRecording(*token, [this, delegate, token = *token, openAfterwards, done](ScreenRecorder::StopOutcome) {
      recorder_->releaseStopToken(token, [](bool) {});
      recording_ = false;
      auto package = std::move(package_);
      package_.reset();
      if (delegate && package) {
        ProjectStore::touchManifest(package->paths.manifestURL);
        if (openAfterwards) delegate->openProject(package->paths.packageURL);
        else delegate->setCurrentProject(package->paths, package->manifest, true);
      }
      if (done) done();
    });
  }

  void useProjectMedia(const ProjectMedia& media) override { media_ = media; }
  bool isFallbackMicrophoneSidecar(const std::filesystem::path&) const override { return false; }
  void releaseCameraResources() override {}
  void finishRecordingForQuit(std::function<void()> done) override { stop(false, std::move(done)); }
  std::string flowPhaseLabel() const override { return recording_ ? "recording" : (starting_ ? "preparing" : "idle"); }
  const std::optional<ProjectMedia>& media() const { return media_; }

private:
  QPointer<AppDelegate> delegate_;
  std::shared_ptr<ScreenRecorder> recorder_;
  std::optional<ProjectStore::CreatedPackage> package_;
  std::optional<ProjectMedia> media_;
  bool recording_ = false;
  bool starting_ = false;
};

QPushButton* button(const QString& title, QWidget* parent) {
  auto* result = new QPushButton(title, parent);
  result->setAccessibleName(title);
  result->setFocusPolicy(Qt::NoFocus);
  return result;
}

QWidget* makeControlBar(AppDelegate& delegate) {
  auto* bar = new QWidget;
  bar->setObjectName(QStringLiteral("controlBarContent"));
  bar->setAutoFillBackground(true);
  bar->setFixedSize(760, 72);
  auto* layout = new QHBoxLayout(bar);
  QPointer<AppDelegate> d(&delegate);
  auto* display = button(QStringLiteral("Display"), bar);
  QObject::connect(display, &QPushButton::clicked, bar, [d] { if (d) d->showRecordingPreviewOnAllDisplays(); });
  auto* window = button(QStringLiteral("Window"), bar);
  auto* windows = new QMenu(window);
  QObject::connect(windows, &QMenu::aboutToShow, windows, [d, windows] {
    windows->clear();
    if (!d) return;
    if (d->availableWindows().empty()) windows->addAction(QStringLiteral("No Windows"))->setEnabled(false);
    for (const auto& info : d->availableWindows()) {
      QObject::connect(windows->addAction(QString::fromStdString(info.displayName())), &QAction::triggered, windows, [d, info] {
        if (!d) return;
        const Rect frame = ScreenGeometry::current().convertWindowPixelFrameToScreen(info.displayID, info.frame);
        d->showWindow(AppState::previewingTarget(AppStateTarget::window(info), frame));
      });
    }
    d->refreshAvailableWindows();
  });
  window->setMenu(windows);
  auto* area = button(QStringLiteral("Area"), bar);
  QObject::connect(area, &QPushButton::clicked, bar, [d] { if (d) d->showWindow(AppState::role(AppState::Role::areaSelectionOverlay)); });
  auto* menu = new QToolButton(bar);
  menu->setText(QStringLiteral("Menu"));
  menu->setAccessibleName(QStringLiteral("Menu"));
  menu->setPopupMode(QToolButton::InstantPopup);
  auto* menus = new QMenu(menu);
  if (delegate.fileCommands()) {
    menus->addMenu(delegate.fileCommands()->fileMenu());
    menus->addMenu(delegate.fileCommands()->helpMenu());
  }
  menu->setMenu(menus);
  for (QWidget* item : std::initializer_list<QWidget*>{display, window, area}) layout->addWidget(item);
  layout->addStretch();
  layout->addWidget(menu);
  return bar;
}

QWidget* makeRecordingControl(AppDelegate& delegate) {
  auto* content = new QWidget;
  content->setAutoFillBackground(true);
  content->setMinimumSize(320, 70);
  auto* layout = new QHBoxLayout(content);
  layout->addWidget(new QLabel(QStringLiteral("Recording")));
  auto* stop = button(QStringLiteral("Stop Recording"), content);
  QPointer<AppDelegate> d(&delegate);
  QObject::connect(stop, &QPushButton::clicked, content, [d] {
    if (!d) return;
    if (auto* controller = dynamic_cast<ShellRecordingController*>(d->recordingController())) controller->stop(true, {});
  });
  layout->addWidget(stop);
  return content;
}

QWidget* makeReadyPanel(AppDelegate& delegate, QScreen* screen, bool exposesAutomationIdentifiers, bool compact) {
  auto* panel = new QWidget;
  panel->setObjectName(exposesAutomationIdentifiers ? QStringLiteral("readyPanel") : QStringLiteral("readyPanelSecondary"));
  auto* outer = new QVBoxLayout(panel);
  auto* box = new QWidget(panel);
  box->setAutoFillBackground(true);
  box->setMaximumSize(compact ? 460 : 420, compact ? 400 : 180);
  auto* layout = new QVBoxLayout(box);
  layout->addWidget(new QLabel(QStringLiteral("Ready to record"), box));
  auto* start = button(QStringLiteral("Start Recording"), box);
  auto* cancel = button(QStringLiteral("Cancel"), box);
  layout->addWidget(start);
  layout->addWidget(cancel);
  outer->addWidget(box, 0, Qt::AlignCenter);
  QPointer<AppDelegate> d(&delegate);
  QPointer<QScreen> s(screen);
  QObject::connect(start, &QPushButton::clicked, panel, [d, s] { if (d) d->startRecording(s); });
  QObject::connect(cancel, &QPushButton::clicked, panel, [d] { if (d) d->dismissPreviewOverlays(true); });
  auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), panel);
  escape->setContext(Qt::WindowShortcut);
  QObject::connect(escape, &QShortcut::activated, panel, [d] { if (d) d->dismissPreviewOverlays(true); });
  if (exposesAutomationIdentifiers) {
    // Return starts, as the panel's default button.
    start->setDefault(true);
    for (auto key : {Qt::Key_Return, Qt::Key_Enter}) {
      auto* confirm = new QShortcut(QKeySequence(key), panel);
      confirm->setContext(Qt::WindowShortcut);
      QObject::connect(confirm, &QShortcut::activated, panel, [d, s] { if (d) d->startRecording(s); });
    }
  }
  return panel;
}

// Drag out a rectangle; a drag under 10 points either way reports an empty rectangle.
class AreaDragView : public QWidget {
public:
  explicit AreaDragView(std::function<void(const QRect&)> onSelect) : onSelect_(std::move(onSelect)) {
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    setCursor(Qt::CrossCursor);
  }

protected:
  void mousePressEvent(QMouseEvent* event) override {
    start_ = end_ = event->position().toPoint();
    dragging_ = true;
  }
  void mouseMoveEvent(QMouseEvent* event) override {
    if (!dragging_) return;
    end_ = event->position().toPoint();
    update();
  }
  void mouseReleaseEvent(QMouseEvent* event) override {
    if (!dragging_) return onSelect_(QRect());
    dragging_ = false;
    end_ = event->position().toPoint();
    // Sized by the distance dragged (a QRect between two points would count both end pixels).
    const QRect rect(QPoint(std::min(start_.x(), end_.x()), std::min(start_.y(), end_.y())),
                     QSize(std::abs(end_.x() - start_.x()), std::abs(end_.y() - start_.y())));
    onSelect_(rect.width() < 10 || rect.height() < 10 ? QRect() : rect);
  }
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), QColor(0, 0, 0, 60));
    if (dragging_) {
      painter.setPen(QPen(QColor(64, 140, 255), 2));
      painter.drawRect(QRect(start_, end_).normalized());
    }
  }

private:
  std::function<void(const QRect&)> onSelect_;
  QPoint start_;
  QPoint end_;
  bool dragging_ = false;
};

class PlaceholderEditor final : public EditorSurface {
public:
  PlaceholderEditor(AppDelegate& delegate, const std::filesystem::path& video) : delegate_(&delegate) {
    widget_ = new QLabel(QStringLiteral("Recording: %1").arg(QString::fromStdString(video.filename().string())));
    widget_->setObjectName(QStringLiteral("editorPlaceholder"));
    widget_->setAlignment(Qt::AlignCenter);
  }
  QWidget* takeWidget() override { return widget_; }
  void carryOut(SaveRequest request) override {
    if (!delegate_) return;
    // Without the editor there are no edits: a save or flush has nothing to write. Save As needs
    // the editor to write the copy.
    if (request == SaveRequest::saveAs) {
      delegate_->completePendingProjectAction(
          request, ProjectSaveOutcome::failed("Project Wasn’t Saved", "Save As is not available in this build yet."));
      return;
    }
    delegate_->completePendingProjectAction(request, ProjectSaveOutcome::saved());
  }

private:
  QPointer<AppDelegate> delegate_;
  QLabel* widget_ = nullptr;
};

}  // namespace

AppSurfaceFactories placeholderSurfaces() {
  AppSurfaceFactories factories;
  factories.makeRecordingController = [](AppDelegate& delegate, std::shared_ptr<ScreenRecorder> recorder) {
    return std::make_unique<ShellRecordingController>(delegate, std::move(recorder));
  };
  factories.makeControlBarContent = makeControlBar;
  factories.makeRecordingControlContent = makeRecordingControl;
  factories.makeReadyPanel = makeReadyPanel;
  factories.makeAreaSelectionContent = [](AppDelegate&, std::function<void(const QRect&)> onSelect) -> QWidget* {
    return new AreaDragView(std::move(onSelect));
  };
  factories.makeEditor = [](AppDelegate& delegate, const std::filesystem::path& video) -> std::unique_ptr<EditorSurface> {
    return std::make_unique<PlaceholderEditor>(delegate, video);
  };
  factories.makeSettingsContent = [](AppDelegate&) -> QWidget* {
    return new QLabel(QStringLiteral("Settings"));
  };
  factories.presentIssueReport = [](AppDelegate&) {
    log().info("[REPORT_ISSUE] presentation=standalone reason=missingAnchor");
  };
  factories.showSpeakerNotes = [](AppDelegate&) { log().info("[SPEAKER_NOTES] panel requested"); };
  return factories;
}

}  // namespace qf

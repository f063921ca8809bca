// The editor window's content: the session over the open project, the preview that plays it, the
// transport under it, and the project and export commands above it.
#include "app/AppEditor.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/ExportAudioReviewNotice.h"
#include "app/RecentProjects.h"
#include "app/RemoteKillSwitch.h"
#include "editor/EditorSession.h"
#include "export/ExportFrameComposer.h"
#include "export/ExportVideoCompositionSetup.h"
#include "export/ExportPipeline.h"
#include "export/ExportPresetManager.h"
#include "export/GIFExportFlow.h"
#include "model/CursorDataPackage.h"
#include "platform/media/MovieReader.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "render/VideoPreviewArea.h"
#include "telemetry/ModalHangMonitor.h"

#include <QApplication>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QShortcut>
#include <QSlider>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QTimer>
#include <QUrl>
#include <QVBoxLayout>

#include <fmt/format.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <thread>

namespace qf {

namespace fs = std::filesystem;

namespace {

const Logger& log() { return appLog(AppLogCategory::exportUX); }

// The engine goes back to idle once every observer has seen the state that ended the export (the
// GIF flow among them), never in the middle of telling them.
void resetExportStateAfterObservers(ExportManager& manager) {
  QTimer::singleShot(0, qApp, [manager = &manager, expected = manager.state()] {
    if (manager->state() == expected) manager->setState(ExportState::idle());
  });
}

// A look's named wallpapers are the application's data: "wallpapers" under its data folders.
std::function<std::optional<fs::path>(const std::string&)> bundledWallpaperFinder() {
  std::vector<fs::path> folders;
  for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::AppDataLocation, QStringLiteral("wallpapers"),
                                                         QStandardPaths::LocateDirectory))
    folders.emplace_back(folder.toStdString());
  return [folders](const std::string& name) { return findBundledWallpaper(name, folders); };
}

QString timeText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const int tenths = static_cast<int>(std::lround(seconds * 10));
  return QStringLiteral("%1:%2.%3").arg(tenths / 600).arg((tenths / 10) % 60, 2, 10, QLatin1Char('0')).arg(tenths % 10);
}

std::optional<CursorDataPackage> readCursorData(const fs::path& url) {
  auto bytes = readFile(url, 256ull * 1024 * 1024);
  if (!bytes) return std::nullopt;
  auto json = parseJson(*bytes);
  if (!json) return std::nullopt;
  auto decoded = CursorDataPackage::decode(*json);
  if (!decoded) return std::nullopt;
  return *decoded;
}

bool isDoubtful(const ExportAudioHealth& health) {
  return health.status == ExportAudioHealth::Status::anomalous || health.status == ExportAudioHealth::Status::unknown;
}

// Selects the file in the desktop's file manager; without one, opens its folder.
void revealInFileManager(const fs::path& file) {
  auto message = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
                                                QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
  message << QStringList{QUrl::fromLocalFile(QString::fromStdString(file.string())).toString()} << QString();
  const auto reply = QDBusConnection::sessionBus().call(message, QDBus::Block, 3000);
  if (reply.type() == QDBusMessage::ReplyMessage) return;
  QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.parent_path().string())));
}

// A save panel of our own widgets (the same on every desktop), modal on the editor window.
std::optional<fs::path> runSavePanel(QWidget* parent, const QString& objectName, const QString& title, const QString& folder,
                                     const std::string& suggestedName, const QString& filter) {
  QFileDialog dialog(parent, title);
  dialog.setObjectName(objectName);
  dialog.setOption(QFileDialog::DontUseNativeDialog, true);
  dialog.setAcceptMode(QFileDialog::AcceptSave);
  dialog.setFileMode(QFileDialog::AnyFile);
  if (!filter.isEmpty()) dialog.setNameFilter(filter);
  dialog.setDirectory(folder);
  dialog.selectFile(QString::fromStdString(suggestedName));
  int result = QDialog::Rejected;
  {
    ModalHangScope modal(dialog.acceptMode() == QFileDialog::AcceptOpen ? "open_panel" : "save_panel");
    result = dialog.exec();
  }
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return std::nullopt;
  return fs::path(dialog.selectedFiles().front().toStdString());
}

// An alert as a sheet on the editor window: window-modal, gone when answered.
QMessageBox* makeEditorAlert(QWidget* window, QMessageBox::Icon icon, const QString& title, const QString& objectName, const QString& text) {
  auto* box = new QMessageBox(icon, QStringLiteral("Quillframe"), title, QMessageBox::NoButton, window);
  box->setObjectName(objectName);
  box->setAccessibleName(title);
  box->setAttribute(Qt::WA_DeleteOnClose);
  box->setWindowModality(Qt::WindowModal);
  box->setInformativeText(text);
  return box;
}

// "Export Failed" with the reason; "Report This Issue…" opens the issue report.
void showExportFailedAlert(QWidget* window, QPointer<AppDelegate> delegate, const std::string& details,
                           const std::optional<std::string>& technicalDetails) {
  QMessageBox* box = makeEditorAlert(window, QMessageBox::Warning, QStringLiteral("Export Failed"), QStringLiteral("exportFailedAlert"),
                                     QStringLiteral("The video could not be exported. Please try again.\n\nDetails: ") + QString::fromStdString(details));
  if (technicalDetails) box->setDetailedText(QString::fromStdString(*technicalDetails));
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QAbstractButton* report = box->addButton(QStringLiteral("Report This Issue\u2026"), QMessageBox::ActionRole);
  QObject::connect(box, &QMessageBox::buttonClicked, box, [delegate, report](QAbstractButton* button) {
    if (button == report && delegate && delegate->services().surfaces.presentIssueReport) delegate->services().surfaces.presentIssueReport(*delegate);
  });
  ModalHangScope::open(*box, "alert");
}

// The export sheet's last settings; the window has no sheet of its own yet.
ExportSettings storedSheet(const AppDelegate& delegate, ExportSettings::Mode mode) {
  ExportSettings sheet = ExportPresetManager(delegate.services().defaults).loadPresets();
  sheet.mode = mode;
  return sheet;
}

}  // namespace

PreviewRendererMode previewRendererModeSetting(const UserDefaults* defaults) {
  const UserDefaults& store = defaults ? *defaults : UserDefaults::standard();
  std::string text = store.stringValue("previewRendererMode").value_or("auto");
  std::ranges::transform(text, text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return previewRendererModeFromString(text).value_or(PreviewRendererMode::automatic);
}

AppExportService::AppExportService() {
  manager_.observeState([this](const ExportState&) { emit stateChanged(); });
}

// ---- the window's content ----

class EditorWindowContent;

// The session's preview players: the live preview of the window, made once the project's look and
// edit are known. Releasing for an export pauses and freezes it; restoring thaws it where it was.
class AppPreviewPlayers final : public EditorPreviewPlayers {
public:
  void installPreviewItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, const Uuid& loadID,
                          std::function<void(bool ready)> ready) override;
  std::optional<Uuid> currentItemLoadID() const override { return loadID_; }
  void clearItems() override;
  ExportPlaybackSnapshot releaseForExport() override;
  void restoreAfterExport(const ExportPlaybackSnapshot& snapshot) override;

  void reportOutcome(const EditorPlayerItemOutcome& outcome) {
    if (!ready_) return;
    auto ready = std::move(ready_);
    ready_ = {};
    ready(outcome.ready);
  }
  const std::optional<fs::path>& screenURL() const { return screenURL_; }

  QPointer<EditorWindowContent> content;

private:
  std::optional<Uuid> loadID_;
  std::optional<fs::path> screenURL_;
  std::optional<fs::path> microphoneURL_;
  std::function<void(bool)> ready_;
};

struct AppEditor::Parts {
  AppDelegate* delegate = nullptr;
  AppExportService* exports = nullptr;
  EditorApplicationContext context;
  std::shared_ptr<AppPreviewPlayers> players = std::make_shared<AppPreviewPlayers>();
  std::shared_ptr<EditorExportStarter> starter;
  std::unique_ptr<ExportPipeline> pipeline;
  std::unique_ptr<EditorSession> session;
  QPointer<EditorWindowContent> content;
  bool widgetTaken = false;
  std::unique_ptr<GIFExportFlow> gifFlow;

  bool isGIFExportInProgress() const { return gifFlow && gifFlow->isGIFExportInProgress(); }

  QWidget* window() const;
  ExportPipeline::Sources sources() const;
};

class EditorWindowContent final : public QWidget {
public:
  explicit EditorWindowContent(AppEditor::Parts& parts);
  ~EditorWindowContent() override;

  // The editor goes away before its widget: nothing here touches the session afterwards.
  void detach();
  void dropPreview();
  VideoPreviewArea* preview() const { return preview_; }
  void handleExportState();

private:
  void refresh();
  void buildPreview();
  void togglePlay(std::optional<PreviewViewActionTrigger> trigger = std::nullopt);
  void startExport(ExportSettings::Mode mode);
  void showExportComplete(const fs::path& url, const ExportAudioHealth& health);
  void showExportFailed(const std::string& details);
  void setExporting(bool exporting);
  void setAccessibilityState(const char* value);
  void updateReviewNotice();

  AppEditor::Parts* parts_;
  QPushButton* saveButton_ = nullptr;
  QPushButton* saveAsButton_ = nullptr;
  QPushButton* exportButton_ = nullptr;
  QPushButton* exportGIFButton_ = nullptr;
  QPushButton* playButton_ = nullptr;
  QSlider* timeline_ = nullptr;
  QLabel* timeLabel_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* previewPage_ = nullptr;
  VideoPreviewArea* preview_ = nullptr;
  std::optional<Uuid> previewLoadID_;
  QWidget* progressRow_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancelExportButton_ = nullptr;
  QLabel* persistenceLabel_ = nullptr;
  ExportAudioReviewNotice* reviewNotice_ = nullptr;
  QTimer refreshTimer_;
  bool scrubbing_ = false;
  bool exporting_ = false;
  bool pushedUnsavedChanges_ = false;
};

QWidget* AppEditor::Parts::window() const { return delegate ? static_cast<QWidget*>(delegate->videoEditorWindow()) : nullptr; }

ExportPipeline::Sources AppEditor::Parts::sources() const {
  ExportPipeline::Sources sources;
  sources.projectPaths = context.currentProjectPaths;
  sources.projectURL = context.currentProjectURL;
  sources.manifest = context.currentProjectManifest;
  std::error_code ec;
  if (context.currentProjectPaths) {
    const auto& paths = *context.currentProjectPaths;
    sources.screenOutputURL = paths.screenRecordingURL;
    if (fs::is_regular_file(paths.cameraRecordingURL, ec)) sources.cameraOutputURL = paths.cameraRecordingURL;
    if (fs::is_regular_file(paths.cursorDataURL, ec)) sources.latestCursorDataURL = paths.cursorDataURL;
  }
  if (delegate && delegate->projectMedia()) sources.microphoneOutputURL = delegate->projectMedia()->microphoneRecordingURL;
  sources.isGIFExportInProgress = isGIFExportInProgress();
  return sources;
}

void AppPreviewPlayers::installPreviewItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, const Uuid& loadID,
                                           std::function<void(bool ready)> ready) {
  loadID_ = loadID;
  screenURL_ = screenURL;
  microphoneURL_ = microphoneURL;
  ready_ = std::move(ready);
  // The item of an earlier load goes; the window makes the new one once the project is editable.
  if (content) content->dropPreview();
}

void AppPreviewPlayers::clearItems() {
  loadID_.reset();
  screenURL_.reset();
  microphoneURL_.reset();
  ready_ = {};
  if (content) content->dropPreview();
}

ExportPlaybackSnapshot AppPreviewPlayers::releaseForExport() {
  ExportPlaybackSnapshot snapshot{screenURL_, microphoneURL_, 0, false};
  if (VideoPreviewArea* preview = content ? content->preview() : nullptr) {
    snapshot.currentTimeSeconds = preview->currentTime();
    snapshot.wasPlaying = preview->isPlaying();
    preview->pause();
    preview->setPreviewFrozen(true);
  }
  log().info(fmt::format("[EXPORT_PREVIEW] Releasing preview players before export. mainItem={} micSidecar={} cameraItem=NO",
                         screenURL_ ? "YES" : "NO", microphoneURL_ ? "YES" : "NO"));
  return snapshot;
}

void AppPreviewPlayers::restoreAfterExport(const ExportPlaybackSnapshot& snapshot) {
  log().info("[EXPORT_PREVIEW] Restoring preview players after export.");
  if (VideoPreviewArea* preview = content ? content->preview() : nullptr) {
    preview->setPreviewFrozen(false);
    preview->seek(snapshot.currentTimeSeconds);
  }
}

// The export run of the window: video exports go to the pipeline; a GIF is a video export into a
// temporary movie, turned into the GIF once that movie is complete.
class AppExportStarter final : public EditorExportStarter {
public:
  explicit AppExportStarter(AppEditor::Parts& parts) : parts_(parts) {}

  void startVideoExport(EditorExportRequest request) override {
    if (!parts_.pipeline || !parts_.session) return;
    parts_.pipeline->exportVideo(request.settings, request.destination, parts_.session->segmentManager(), request.editorSessionID,
                                 request.requestID);
  }

  void startGIFExport(const ExportSettings& sheet, const fs::path& destination) override {
    if (!parts_.session) return;
    auto intermediate = parts_.session->makeGIFIntermediateSettings(sheet);
    if (!intermediate) {
      ModalHangScope modal("alert");
      QMessageBox::warning(parts_.window(), QStringLiteral("Export Failed"), QString::fromStdString(intermediate.error().message));
      return;
    }
    startGIFExport(EditorGIFExportRequest{sheet, EditorSession::gifExporterSettings(sheet), *intermediate, destination, {}});
  }

  // The recording side's GIF flow: the styled movie first, then the GIF made from it.
  void startGIFExport(const EditorGIFExportRequest& request) override {
    if (!parts_.gifFlow || !parts_.session) return;
    std::optional<std::string> editorSessionID;
    if (!request.editorSessionID.empty()) editorSessionID = request.editorSessionID;
    // A GIF is never wider than the recording it shows.
    GIFExporter::Settings gif = request.gif;
    if (const auto source = parts_.session->sourceVideoSize(); source && source->width >= 16)
      gif.width = std::min(gif.width, static_cast<int>(std::lround(source->width)));
    parts_.gifFlow->exportGIF(gif, request.intermediate, request.destination, parts_.session->segmentManager(), editorSessionID);
  }

private:
  AppEditor::Parts& parts_;
};

EditorWindowContent::EditorWindowContent(AppEditor::Parts& parts) : parts_(&parts), pushedUnsavedChanges_(parts.context.hasUnsavedChanges) {
  setObjectName(QStringLiteral("editorWindowContent"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(12, 10, 12, 12);
  layout->setSpacing(8);

  // Project and export commands.
  auto* toolbar = new QHBoxLayout;
  auto makeButton = [this](const QString& text, const char* name, const QString& accessible) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(accessible);
    return button;
  };
  saveButton_ = makeButton(QStringLiteral("Save"), "editor.save", QStringLiteral("Save"));
  saveAsButton_ = makeButton(QStringLiteral("Save As\u2026"), "editor.saveAs", QStringLiteral("Save As"));
  exportGIFButton_ = makeButton(QStringLiteral("Export GIF\u2026"), "editor.exportGIF", QStringLiteral("Export GIF"));
  exportButton_ = makeButton(QStringLiteral("Export"), "editor.export", QStringLiteral("Export"));
  exportButton_->setDefault(true);
  exportButton_->setStyleSheet(QStringLiteral("QPushButton { font-weight: 600; padding: 5px 12px; }"));
  setAccessibilityState("Ready to export");
  toolbar->addWidget(saveButton_);
  toolbar->addWidget(saveAsButton_);
  toolbar->addStretch(1);
  toolbar->addWidget(exportGIFButton_);
  toolbar->addWidget(exportButton_);
  layout->addLayout(toolbar);

  // The audio review of the last export, while it asks for attention.
  reviewNotice_ = new ExportAudioReviewNotice(
      {.listen =
           [this] {
             if (!parts_ || !parts_->session || !parts_->session->exportAudioReview()) return;
             parts_->session->openExportedFile(parts_->session->exportAudioReview()->exportURL);
             updateReviewNotice();
           },
       .dismiss =
           [this] {
             if (!parts_ || !parts_->session) return;
             parts_->session->dismissExportAudioReview();
             updateReviewNotice();
           }},
      this);
  layout->addWidget(reviewNotice_);

  // The preview, or what stands in its place while loading or after a failure.
  stack_ = new QStackedWidget(this);
  loadingLabel_ = new QLabel(QStringLiteral("Loading\u2026"), stack_);
  loadingLabel_->setAlignment(Qt::AlignCenter);
  loadingLabel_->setAccessibleName(QStringLiteral("Loading project"));
  errorLabel_ = new QLabel(stack_);
  errorLabel_->setObjectName(QStringLiteral("editor.loadError"));
  errorLabel_->setAlignment(Qt::AlignCenter);
  errorLabel_->setWordWrap(true);
  previewPage_ = new QWidget(stack_);
  previewPage_->setObjectName(QStringLiteral("editor.previewPage"));
  auto* previewLayout = new QVBoxLayout(previewPage_);
  previewLayout->setContentsMargins(0, 0, 0, 0);
  stack_->addWidget(loadingLabel_);
  stack_->addWidget(errorLabel_);
  stack_->addWidget(previewPage_);
  layout->addWidget(stack_, 1);

  // The transport: play and pause, the timeline, the time.
  auto* transport = new QHBoxLayout;
  playButton_ = makeButton(QStringLiteral("Play"), "editor.play", QStringLiteral("Play"));
  playButton_->setEnabled(false);
  timeline_ = new QSlider(Qt::Horizontal, this);
  timeline_->setObjectName(QStringLiteral("editor.timeline"));
  timeline_->setAccessibleName(QStringLiteral("Timeline"));
  timeline_->setEnabled(false);
  timeline_->setRange(0, 0);
  timeLabel_ = new QLabel(QStringLiteral("0:00.0 / 0:00.0"), this);
  timeLabel_->setObjectName(QStringLiteral("editor.time"));
  timeLabel_->setAccessibleName(QStringLiteral("Current time"));
  timeLabel_->setMinimumWidth(timeLabel_->fontMetrics().horizontalAdvance(QStringLiteral("00:00.0 / 00:00.0")));
  transport->addWidget(playButton_);
  transport->addWidget(timeline_, 1);
  transport->addWidget(timeLabel_);
  layout->addLayout(transport);

  // The export's progress while it runs.
  progressRow_ = new QWidget(this);
  auto* progressLayout = new QHBoxLayout(progressRow_);
  progressLayout->setContentsMargins(0, 0, 0, 0);
  progressLabel_ = new QLabel(QStringLiteral("Exporting\u2026"), progressRow_);
  progressBar_ = new QProgressBar(progressRow_);
  progressBar_->setObjectName(QStringLiteral("editor.exportProgress"));
  progressBar_->setAccessibleName(QStringLiteral("Export progress"));
  progressBar_->setRange(0, 1000);
  cancelExportButton_ = makeButton(QStringLiteral("Cancel"), "editor.cancelExport", QStringLiteral("Cancel Export"));
  progressLayout->addWidget(progressLabel_);
  progressLayout->addWidget(progressBar_, 1);
  progressLayout->addWidget(cancelExportButton_);
  progressRow_->hide();
  layout->addWidget(progressRow_);

  persistenceLabel_ = new QLabel(this);
  persistenceLabel_->setObjectName(QStringLiteral("editor.persistenceError"));
  persistenceLabel_->setWordWrap(true);
  persistenceLabel_->setStyleSheet(QStringLiteral("QLabel { color: #c0392b; }"));
  persistenceLabel_->hide();
  layout->addWidget(persistenceLabel_);

  connect(playButton_, &QPushButton::clicked, this, [this] { togglePlay(); });
  auto* space = new QShortcut(QKeySequence(Qt::Key_Space), this);
  space->setContext(Qt::WindowShortcut);
  connect(space, &QShortcut::activated, this, [this] { togglePlay(PreviewViewActionTrigger::shortcut); });
  connect(timeline_, &QSlider::sliderPressed, this, [this] { scrubbing_ = true; });
  connect(timeline_, &QSlider::sliderReleased, this, [this] { scrubbing_ = false; });
  connect(timeline_, &QSlider::valueChanged, this, [this](int value) {
    // Only the user's moves seek; the refresh sets the value with signals blocked.
    if (preview_) preview_->seek(value / 1000.0);
    timeLabel_->setText(timeText(value / 1000.0) + QStringLiteral(" / ") + timeText(preview_ ? preview_->totalDuration() : 0));
  });
  connect(saveButton_, &QPushButton::clicked, this, [this] {
    if (parts_ && parts_->delegate) parts_->delegate->requestSave(SaveRequest::save);
  });
  connect(saveAsButton_, &QPushButton::clicked, this, [this] {
    if (parts_ && parts_->delegate) parts_->delegate->requestSave(SaveRequest::saveAs);
  });
  connect(exportButton_, &QPushButton::clicked, this, [this] { startExport(ExportSettings::Mode::video); });
  connect(exportGIFButton_, &QPushButton::clicked, this, [this] { startExport(ExportSettings::Mode::gif); });
  connect(cancelExportButton_, &QPushButton::clicked, this, [this] {
    if (!parts_) return;
    setAccessibilityState("Cancelling export");
    // One Cancel serves both: it marks a GIF attempt cancelled and cancels the engine and the converter.
    if (parts_->gifFlow) parts_->gifFlow->cancelGIFExport();
    else if (parts_->exports) parts_->exports->manager().cancelExport();
  });
  if (parts_->exports) connect(parts_->exports, &AppExportService::stateChanged, this, &EditorWindowContent::handleExportState);
  // A newly delivered kill switch lets the preview decide its renderer again.
  connect(&KillSwitchNotifier::shared(), &KillSwitchNotifier::didMirror, this, [this] {
    if (preview_) preview_->renderer().reevaluatePath();
  });

  refreshTimer_.setInterval(50);
  connect(&refreshTimer_, &QTimer::timeout, this, &EditorWindowContent::refresh);
  refreshTimer_.start();
  refresh();
}

EditorWindowContent::~EditorWindowContent() {
  if (parts_) parts_->content = nullptr;
}

void EditorWindowContent::detach() {
  refreshTimer_.stop();
  dropPreview();
  parts_ = nullptr;
}

void EditorWindowContent::dropPreview() {
  if (!preview_) return;
  delete preview_;
  preview_ = nullptr;
  previewLoadID_.reset();
}

void EditorWindowContent::refresh() {
  if (!parts_ || !parts_->session) return;
  EditorSession& session = *parts_->session;
  AppDelegate* delegate = parts_->delegate;
  if (delegate) {
    parts_->context.autosaveEnabled = delegate->autosaveEnabled();
    // The session's changes reach the delegate; the delegate's own answers (a cancelled save
    // keeps the project unsaved) stand until the session changes again.
    if (parts_->context.hasUnsavedChanges != pushedUnsavedChanges_) {
      pushedUnsavedChanges_ = parts_->context.hasUnsavedChanges;
      delegate->setHasUnsavedChanges(pushedUnsavedChanges_);
    }
  }

  if (session.projectSessionLoadErrorMessage()) {
    errorLabel_->setText(QString::fromStdString(*session.projectSessionLoadErrorMessage()));
    errorLabel_->setAccessibleName(errorLabel_->text());
    stack_->setCurrentWidget(errorLabel_);
  } else if (session.isEditable() && parts_->players->currentItemLoadID()) {
    if (!preview_ || previewLoadID_ != parts_->players->currentItemLoadID()) buildPreview();
    if (preview_) stack_->setCurrentWidget(previewPage_);
  } else {
    const QString text = session.showLargeProjectLoading() && session.largeProjectSizeLabel()
                             ? QStringLiteral("Loading a large project (%1)\u2026").arg(QString::fromStdString(*session.largeProjectSizeLabel()))
                             : QStringLiteral("Loading\u2026");
    loadingLabel_->setText(text);
    stack_->setCurrentWidget(loadingLabel_);
  }

  const bool ready = preview_ != nullptr && !exporting_;
  playButton_->setEnabled(ready);
  timeline_->setEnabled(ready);
  saveButton_->setEnabled(session.isEditable() && !exporting_);
  saveAsButton_->setEnabled(session.isEditable() && !exporting_);
  exportButton_->setEnabled(session.isEditable() && !exporting_);
  exportGIFButton_->setEnabled(session.isEditable() && !exporting_);
  if (preview_) {
    const QString play = preview_->isPlaying() ? QStringLiteral("Pause") : QStringLiteral("Play");
    if (playButton_->text() != play) {
      playButton_->setText(play);
      playButton_->setAccessibleName(play);
    }
    const double total = preview_->totalDuration();
    const int maximum = static_cast<int>(std::lround(total * 1000));
    if (timeline_->maximum() != maximum) timeline_->setRange(0, maximum);
    if (!scrubbing_) {
      const QSignalBlocker block(timeline_);
      timeline_->setValue(static_cast<int>(std::lround(preview_->currentTime() * 1000)));
      timeLabel_->setText(timeText(preview_->currentTime()) + QStringLiteral(" / ") + timeText(total));
    }
  }
  const auto& persistence = session.persistenceErrorMessage();
  persistenceLabel_->setVisible(persistence.has_value());
  if (persistence) persistenceLabel_->setText(QString::fromStdString(*persistence));
  updateReviewNotice();
}

void EditorWindowContent::updateReviewNotice() {
  if (!parts_ || !parts_->session) return;
  reviewNotice_->showReview(parts_->session->exportAudioReview(), parts_->session->exportAudioReviewError());
}

void EditorWindowContent::buildPreview() {
  dropPreview();
  EditorSession& session = *parts_->session;
  const auto& screen = parts_->players->screenURL();
  const UserDefaults* defaults = parts_->delegate ? parts_->delegate->services().defaults : nullptr;
  if (!screen || !session.projectPaths()) return;

  // The preview draws the export's recipe: the same mapping of the project's look, the same
  // cursor data and the same edit.
  auto mapped = mapExportSettings(session.exportMappingInput(storedSheet(*parts_->delegate, ExportSettings::Mode::video)));
  if (!mapped) {
    errorLabel_->setText(QString::fromStdString(mapped.error().message));
    stack_->setCurrentWidget(errorLabel_);
    return;
  }
  const Size source = session.sourceVideoSize().value_or(Size{0, 0});
  const auto cursorData = readCursorData(session.projectPaths()->cursorDataURL);
  Size capture = source;
  if (cursorData && cursorData->originalCaptureWidth_points > 0 && cursorData->originalCaptureHeight_points > 0)
    capture = {cursorData->originalCaptureWidth_points, cursorData->originalCaptureHeight_points};
  double frameRate = 30;
  double movieSeconds = 0;
  if (auto reader = MovieReader::open(*screen); reader && reader->videoTrack()) {
    if (reader->videoTrack()->nominalFrameRate > 0) frameRate = reader->videoTrack()->nominalFrameRate;
    movieSeconds = std::max(0.0, (reader->videoTrack()->endTime - reader->videoTrack()->startTime).seconds());
  }
  auto inputs = exportVideoCompositionInputs(*mapped, cursorData, capture, source, frameRate, session.segmentManager().segmentMappings());
  if (!inputs.duration.isNumeric() || inputs.duration <= MediaTime::zero())
    inputs.duration = MediaTime::fromSeconds(movieSeconds, 600);
  inputs.bundledWallpaper = bundledWallpaperFinder();
  inputs.shadowSilhouetteKilled = defaults ? isKilled(*defaults, RemoteKillSwitch::exportShadowSilhouette)
                                           : isKilledInStandardDefaults(RemoteKillSwitch::exportShadowSilhouette);
  auto built = makeExportRenderingData(inputs);
  if (!built) {
    errorLabel_->setText(QStringLiteral("The crop does not fit the recording: %1").arg(QString::fromStdString(built.error().description())));
    stack_->setCurrentWidget(errorLabel_);
    return;
  }
  auto data = std::make_shared<CursorRenderingData>(std::move(*built));

  VideoPreviewArea::Options options;
  options.screenMovie = *screen;
  // The package's camera recording plays beside the screen and is drawn into its card.
  if (std::error_code error; std::filesystem::is_regular_file(session.projectPaths()->cameraRecordingURL, error))
    options.cameraMovie = session.projectPaths()->cameraRecordingURL;
  options.renderingData = data;
  options.mode = previewRendererModeSetting(defaults);
  options.killSwitchProvider = [defaults] {
    return defaults ? isKilled(*defaults, RemoteKillSwitch::previewRenderer) : isKilledInStandardDefaults(RemoteKillSwitch::previewRenderer);
  };
  options.onItemOutcome = [players = std::weak_ptr<AppPreviewPlayers>(parts_->players)](const EditorPlayerItemOutcome& outcome) {
    if (auto shared = players.lock()) shared->reportOutcome(outcome);
  };
  preview_ = new VideoPreviewArea(std::move(options), previewPage_);
  preview_->setObjectName(QStringLiteral("editor.preview"));
  preview_->setAccessibleName(QStringLiteral("Preview"));
  previewPage_->layout()->addWidget(preview_);
  previewLoadID_ = parts_->players->currentItemLoadID();
  log().info(fmt::format("[EDITOR_PREVIEW] Preview ready canvas={}x{} segments={}", data->renderPlan.finalCanvasSize.width,
                         data->renderPlan.finalCanvasSize.height, session.segmentManager().segments().size()));
}

void EditorWindowContent::togglePlay(std::optional<PreviewViewActionTrigger> trigger) {
  if (!preview_ || exporting_) return;
  // At the end, play starts over.
  if (!preview_->isPlaying() && preview_->currentTime() >= preview_->totalDuration() - 0.05) preview_->seek(0);
  // The key is a view action of its own, reported as such; the button only plays or pauses.
  if (trigger) preview_->performViewAction(PreviewViewAction::playToggleKey, *trigger);
  else if (preview_->isPlaying()) preview_->pause();
  else preview_->play();
  refresh();
}

void EditorWindowContent::startExport(ExportSettings::Mode mode) {
  if (!parts_ || !parts_->session || exporting_) return;
  if (preview_ && preview_->isPlaying()) preview_->pause();
  auto result = parts_->session->startExport(storedSheet(*parts_->delegate, mode));
  if (result.refusal) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillframe"), QStringLiteral("Export Unavailable"), QMessageBox::Ok, parts_->window());
    box.setInformativeText(QString::fromStdString(*result.refusal));
    ModalHangScope modal("alert");
    box.exec();
  }
}

void EditorWindowContent::setAccessibilityState(const char* value) {
  exportButton_->setAccessibleDescription(QString::fromLatin1(value));
}

void EditorWindowContent::setExporting(bool exporting) {
  if (exporting_ == exporting) return;
  exporting_ = exporting;
  progressRow_->setVisible(exporting);
  if (exporting) progressBar_->setValue(0);
  if (parts_ && parts_->session) {
    parts_->session->isExportBlockingEdits = exporting;
    if (exporting) parts_->session->releasePreviewPlayersForExport();
    else parts_->session->restorePreviewPlayersAfterExport();
  }
  refresh();
}

void EditorWindowContent::handleExportState() {
  if (!parts_ || !parts_->exports) return;
  ExportManager& manager = parts_->exports->manager();
  const ExportState state = manager.state();
  switch (state.kind) {
    case ExportState::Case::preparing:
    case ExportState::Case::exporting:
      setExporting(true);
      setAccessibilityState("Exporting");
      progressLabel_->setText(parts_->isGIFExportInProgress() ? QStringLiteral("Exporting GIF\u2026") : QStringLiteral("Exporting\u2026"));
      // A GIF's movie is the first half of its work; the conversion reports the second half itself.
      progressBar_->setValue(static_cast<int>(
          std::lround(state.progress * (parts_->isGIFExportInProgress() && !parts_->gifFlow->isConverting() ? 500 : 1000))));
      break;
    case ExportState::Case::cancelling:
      setAccessibilityState("Cancelling export");
      break;
    case ExportState::Case::completed:
      // The GIF's intermediate movie is not the user's result: the GIF flow goes on from it.
      if (parts_->isGIFExportInProgress()) {
        log().info(fmt::format("GIF export in progress - ignoring intermediate completion for {}", state.url.filename().string()));
        return;
      }
      {
        const fs::path url = state.url;
        const ExportAudioHealth health = state.audioHealth;
        setExporting(false);
        setAccessibilityState("Export completed");
        if (parts_->session) parts_->session->handleExportCompleted(url, health);
        resetExportStateAfterObservers(manager);
        showExportComplete(url, health);
      }
      break;
    case ExportState::Case::failed: {
      const std::string details = state.error ? state.error->localizedDescription : std::string("Unknown error");
      setExporting(false);
      setAccessibilityState("Export failed");
      resetExportStateAfterObservers(manager);
      showExportFailed(details);
      break;
    }
    case ExportState::Case::idle:
      // A preparation that failed or was cancelled ends here (its alert is the pipeline's); a GIF
      // ends once its flow has let the attempt go.
      if (exporting_ && !parts_->isGIFExportInProgress()) {
        setExporting(false);
        if (exportButton_->accessibleDescription() == QStringLiteral("Cancelling export")) setAccessibilityState("Export cancelled");
      }
      break;
  }
}

void EditorWindowContent::showExportComplete(const fs::path& url, const ExportAudioHealth& health) {
  QString text = QStringLiteral("Your video has been exported to %1.").arg(QString::fromStdString(url.filename().string()));
  const bool doubtful = isDoubtful(health);
  if (doubtful && parts_ && parts_->session && parts_->session->exportAudioReview())
    text += QStringLiteral("\n\n") + QString::fromStdString(parts_->session->exportAudioReview()->userMessage());
  QMessageBox* box = makeEditorAlert(parts_ ? parts_->window() : nullptr, QMessageBox::Information, QStringLiteral("Export Complete"),
                                     QStringLiteral("exportCompleteAlert"), text);
  QAbstractButton* listen = doubtful ? box->addButton(QStringLiteral("Listen to Export"), QMessageBox::ActionRole) : nullptr;
  QAbstractButton* reveal = box->addButton(QStringLiteral("Show in File Manager"), QMessageBox::ActionRole);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QPointer<EditorWindowContent> self(this);
  connect(box, &QMessageBox::buttonClicked, this, [self, listen, reveal, url](QAbstractButton* button) {
    if (button == listen && self && self->parts_ && self->parts_->session) {
      const auto fileURL = QUrl::fromLocalFile(QString::fromStdString(fs::absolute(url).string())).toString().toStdString();
      self->parts_->session->openExportedFile(fileURL);
      return;
    }
    if (button == reveal) revealInFileManager(url);
    appLog(AppLogCategory::exportDiagnostics).info("[EXPORT_DIAG:MEMORY] ALERT_DISMISSED");
  });
  ModalHangScope::open(*box, "alert");
}

void EditorWindowContent::showExportFailed(const std::string& details) {
  showExportFailedAlert(parts_ ? parts_->window() : nullptr, parts_ ? QPointer<AppDelegate>(parts_->delegate) : nullptr, details, std::nullopt);
}

// ---- the editor ----

AppEditor::AppEditor(AppDelegate& delegate, const fs::path& video) : parts_(std::make_unique<Parts>()) {
  Parts& parts = *parts_;
  parts.delegate = &delegate;
  parts.exports = &delegate.exportService();
  parts.context.currentProjectURL = delegate.currentProjectURL();
  parts.context.currentProjectPaths = delegate.currentProjectPaths();
  parts.context.currentProjectManifest = delegate.currentProjectManifest();
  parts.context.autosaveEnabled = delegate.autosaveEnabled();
  parts.context.hasUnsavedChanges = delegate.hasUnsavedChanges();
  if (!delegate.currentProjectPaths()) {
    // A recording that is not (yet) an opened project: the recorder's file.
    parts.context.recorder = EditorApplicationContext::Recorder{};
    parts.context.recorder->outputURL = video;
  }
  QPointer<AppDelegate> weakDelegate(&delegate);
  parts.context.presentOpenProjectError = [weakDelegate](const std::string&, const std::string& text) {
    if (weakDelegate) weakDelegate->presentOpenProjectError(text, weakDelegate->videoEditorWindow());
  };
  parts.context.isCameraRestoreAfterExportKilled = [defaults = delegate.services().defaults] {
    return defaults ? isKilled(*defaults, RemoteKillSwitch::cameraRestoreAfterExport)
                    : isKilledInStandardDefaults(RemoteKillSwitch::cameraRestoreAfterExport);
  };
  parts.context.noteRecentProject = [weakDelegate](const fs::path& packageURL) {
    if (!weakDelegate) return;
    if (weakDelegate->services().recents) weakDelegate->services().recents->noteNewRecentDocumentURL(packageURL);
    weakDelegate->refreshRecentProjects();
  };

  ExportPipeline::Options pipelineOptions;
  pipelineOptions.sources = [&parts] { return parts.sources(); };
  pipelineOptions.presenter.presentExportFailureAlert = [&parts](const ExportFailureAlert& alert) {
    showExportFailedAlert(parts.window(), parts.delegate, alert.message, alert.technicalDetails);
  };
  pipelineOptions.presenter.confirmVideoOnlyExport = [&parts](std::string_view reason) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillframe"), QStringLiteral("Export without audio?"), QMessageBox::NoButton,
                    parts.window());
    box.setInformativeText(QString::fromUtf8(reason.data(), static_cast<qsizetype>(reason.size())));
    QAbstractButton* go = box.addButton(QStringLiteral("Export Without Audio"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    {
      ModalHangScope modal("alert");
      box.exec();
    }
    return box.clickedButton() == go;
  };
  pipelineOptions.presenter.confirmDegradedAudio = [&parts](const AudioRoleSet&, bool) {
    QMessageBox box(QMessageBox::Warning, QStringLiteral("Quillframe"), QStringLiteral("Audio Couldn\u2019t Be Prepared"), QMessageBox::NoButton,
                    parts.window());
    box.setInformativeText(QStringLiteral("Some of the recording's audio could not be prepared. Export with the audio that is available?"));
    QAbstractButton* go = box.addButton(QStringLiteral("Export Anyway"), QMessageBox::AcceptRole);
    box.addButton(QMessageBox::Cancel);
    {
      ModalHangScope modal("alert");
      box.exec();
    }
    return box.clickedButton() == go;
  };
  pipelineOptions.bundledWallpaper = bundledWallpaperFinder();
  pipelineOptions.isShadowSilhouetteKilled = [] { return isKilledInStandardDefaults(RemoteKillSwitch::exportShadowSilhouette); };
  parts.pipeline = std::make_unique<ExportPipeline>(parts.exports->manager(), std::move(pipelineOptions));
  GIFExportFlow::Options gifOptions;
  gifOptions.sources = [&parts] { return parts.sources(); };
  gifOptions.onChange = [&parts] {
    if (parts.content) parts.content->handleExportState();
  };
  parts.gifFlow = std::make_unique<GIFExportFlow>(parts.exports->manager(), *parts.pipeline, std::move(gifOptions));
  parts.starter = std::make_shared<AppExportStarter>(parts);

  EditorSession::Options options;
  options.players = parts.players;
  options.exporter = parts.starter;
  options.panels.chooseProjectLocation = [&parts](const std::string& suggestedName) {
    QString folder = QStandardPaths::writableLocation(QStandardPaths::MoviesLocation);
    if (parts.context.currentProjectURL) folder = QString::fromStdString(parts.context.currentProjectURL->parent_path().string());
    return runSavePanel(parts.window(), QStringLiteral("saveProjectPanel"), QStringLiteral("Save Project As"), folder, suggestedName, {});
  };
  options.panels.chooseExportLocation = [&parts](const std::string& suggestedName, const ExportSettings& sheet) {
    const bool gif = sheet.mode == ExportSettings::Mode::gif;
    const bool mp4 = sheet.formatString != "com.apple.quicktime-movie";
    const QString filter = gif ? QStringLiteral("GIF image (*.gif)") : mp4 ? QStringLiteral("MPEG-4 movie (*.mp4)") : QStringLiteral("QuickTime movie (*.mov)");
    return runSavePanel(parts.window(), QStringLiteral("exportSavePanel"), QStringLiteral("Export"),
                        QStandardPaths::writableLocation(QStandardPaths::MoviesLocation), suggestedName, filter);
  };
  options.openLocalFile = [](const fs::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  };
  parts.session = std::make_unique<EditorSession>(parts.context, std::move(options));

  auto* content = new EditorWindowContent(parts);
  parts.content = content;
  parts.players->content = content;
  parts.session->handleAppear();
  parts.session->handleProjectURL(parts.context.currentProjectURL);
}

AppEditor::~AppEditor() {
  Parts& parts = *parts_;
  parts.gifFlow.reset();
  if (parts.content) parts.content->detach();
  parts.session.reset();
  parts.pipeline.reset();
  // A widget the window never took is ours to delete.
  if (!parts.widgetTaken && parts.content) delete parts.content.data();
}

QWidget* AppEditor::takeWidget() {
  parts_->widgetTaken = true;
  return parts_->content;
}

EditorSession& AppEditor::session() { return *parts_->session; }

void AppEditor::recordingPackageWillBeDiscarded(const EditorDiscardTransition& transition) {
  parts_->session->handleDiscardTransition(transition);
}

VideoPreviewArea* AppEditor::preview() const { return parts_->content ? parts_->content->preview() : nullptr; }

void AppEditor::carryOut(SaveRequest request) {
  Parts& parts = *parts_;
  AppDelegate* delegate = parts.delegate;
  ProjectSaveOutcome outcome = ProjectSaveOutcome::saved();
  switch (request) {
    case SaveRequest::save: outcome = parts.session->saveProject(); break;
    case SaveRequest::saveAs:
      outcome = parts.session->saveProjectAs();
      if (outcome.kind == ProjectSaveOutcome::Kind::saved && parts.context.currentProjectPaths && parts.context.currentProjectManifest) {
        // The copy is now the open project.
        delegate->setCurrentProject(*parts.context.currentProjectPaths, *parts.context.currentProjectManifest, parts.context.autosaveEnabled);
        if (auto* window = delegate->videoEditorWindow())
          window->setWindowTitle(QString::fromStdString("Editing: " + parts.context.currentProjectManifest->displayName));
      }
      break;
    case SaveRequest::flushAutosave:
      if (parts.session->hasPendingAutosave()) parts.session->autosaveProject("project_transition");
      break;
  }
  delegate->completePendingProjectAction(request, outcome);
}

}  // namespace qf

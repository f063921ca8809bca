// The editor window's content: the session over the open project, the preview that plays it, the
// transport under it, and the project and export commands above it.
#include "app/AppEditor.h"
#include "looks/BuiltInWallpapers.h"
#include "app/AppTimelineHost.h"
#include "app/SettingsManager.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/ExportAudioReviewNotice.h"
#include "app/RecentProjects.h"
#include "app/RemoteKillSwitch.h"
#include "editor/EditorAlert.h"
#include "editor/EditorSession.h"
#include "editor/VideoEditorView.h"
#include "editor/MoviePreviewPlayers.h"
#include "export/ExportFrameComposer.h"
#include "export/ExportVideoCompositionSetup.h"
#include "export/ExportPipeline.h"
#include "export/ExportPresetManager.h"
#include "export/GIFExportFlow.h"
#include "model/CursorDataPackage.h"
#include "project/PackageFile.h"
#include "platform/media/MovieReader.h"
#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Json.h"
#include "render/VideoPreviewArea.h"
#include "telemetry/ModalHangMonitor.h"
#include "telemetry/ProductAnalytics.h"

#include <QApplication>
#include <QClipboard>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QMainWindow>
#include <QMessageBox>
#include <QPainter>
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

// A look's named wallpapers: the application's own ("BgWallpaper/…"), else "wallpapers" under its
// data folders.
std::function<std::optional<fs::path>(const std::string&)> bundledWallpaperFinder() {
  std::vector<fs::path> folders;
  for (const QString& folder : QStandardPaths::locateAll(QStandardPaths::AppDataLocation, QStringLiteral("wallpapers"),
                                                         QStandardPaths::LocateDirectory))
    folders.emplace_back(folder.toStdString());
  return [folders](const std::string& name) {
    if (auto builtIn = BuiltInWallpapers::resolve(name)) return builtIn;
    return findBundledWallpaper(name, folders);
  };
}

QString timeText(double seconds) {
  if (!std::isfinite(seconds) || seconds < 0) seconds = 0;
  const int tenths = static_cast<int>(std::lround(seconds * 10));
  return QStringLiteral("%1:%2.%3").arg(tenths / 600).arg((tenths / 10) % 60, 2, 10, QLatin1Char('0')).arg(tenths % 10);
}

std::optional<CursorDataPackage> readCursorData(const fs::path& url) {
  auto decoded = PackageFile::readCursorData(url);
  if (!decoded) return std::nullopt;
  return std::move(*decoded);
}

bool isDoubtful(const ExportAudioHealth& health) {
  return health.status == ExportAudioHealth::Status::anomalous || health.status == ExportAudioHealth::Status::unknown;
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

// "Export Failed" with the reason; "Report This Issue…" opens the issue report.
void showExportFailedAlert(QWidget* window, QPointer<AppDelegate> delegate, const std::string& details,
                           const std::optional<std::string>& technicalDetails, IssueReportRequest report) {
  QMessageBox* box = makeEditorAlert(window, QMessageBox::Warning, QStringLiteral("Export Failed"), QStringLiteral("exportFailedAlert"),
                                     QStringLiteral("The video could not be exported. Please try again.\n\nDetails: ") + QString::fromStdString(details));
  if (technicalDetails) box->setDetailedText(QString::fromStdString(*technicalDetails));
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  QAbstractButton* reportButton = box->addButton(QStringLiteral("Report This Issue\u2026"), QMessageBox::ActionRole);
  QObject::connect(box, &QMessageBox::buttonClicked, box, [delegate, reportButton, report](QAbstractButton* button) {
    if (button != reportButton) return;
    // The report comes once the alert has gone.
    QTimer::singleShot(0, qApp, [delegate, report] {
      if (delegate && delegate->services().surfaces.presentIssueReport) delegate->services().surfaces.presentIssueReport(*delegate, report);
    });
  });
  presentEditorAlert(*box);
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

class AppPreviewPlayers;

// The camera overlay of the window's preview, as the session sees it. The preview opens the camera
// movie beside the screen and plays it as recorded (a gap-compensated asset plays as its movie);
// the item is the session's and outlives the preview: while no preview is built (before the first
// one, or released for an export) it has no picture yet and keeps the position it had.
class AppCameraPlayer final : public EditorCameraPlayer {
public:
  explicit AppCameraPlayer(AppPreviewPlayers& players) : players_(players) {}
  std::uint64_t install(const CameraAsset& asset) override;
  void clear() override;
  CameraOverlayLook look() const override;
  void seek(double seconds, std::function<void(bool finished)> done) override;

  // The camera movie a preview is to play; none without an item.
  const std::optional<fs::path>& movie() const { return movie_; }
  // The preview is about to go: where its camera stood is kept.
  void keepPosition();

private:
  // The built preview's camera player when that preview plays this item's movie.
  MoviePlayer* livePlayer(bool* previewOpened = nullptr) const;

  AppPreviewPlayers& players_;
  std::uint64_t item_ = 0;
  std::uint64_t nextItem_ = 0;
  std::optional<fs::path> movie_;
  double seconds_ = 0;
  // Answers of a replaced item are dropped: each item gets its own token.
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

// The session's preview players: the live preview of the window, made once the project's look and
// edit are known. Its screen and camera players live inside the preview, so releasing them for an
// export takes the preview down (a still of its last frame stands in its place) and restoring
// builds it anew where playback stood.
class AppPreviewPlayers final : public EditorPreviewPlayers {
public:
  void installPreviewItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, const Uuid& loadID,
                          std::function<void(bool ready)> ready) override;
  std::optional<Uuid> currentItemLoadID() const override { return loadID_; }
  void clearItems() override;
  ExportPlaybackSnapshot releaseForExport() override;
  void restoreAfterExport(const ExportPlaybackSnapshot& snapshot) override;
  void restorePreviewPlayerItem(const PreviewPlayerItem& item, const ExportPlaybackSnapshot& snapshot,
                                std::function<void(bool ready)> ready) override;
  EditorCameraPlayer* cameraPlayer() override { return &camera_; }

  void reportOutcome(const EditorPlayerItemOutcome& outcome) {
    if (!ready_) return;
    auto ready = std::move(ready_);
    ready_ = {};
    ready(outcome.ready);
  }
  const std::optional<fs::path>& screenURL() const { return screenURL_; }
  AppCameraPlayer& camera() { return camera_; }
  VideoPreviewArea* preview() const;
  // The camera movie the built preview was opened with.
  std::optional<fs::path> previewCamera() const;
  // Takes the preview down (both players with it); the window makes a new one when it may.
  void dropPreview();
  // Between the release for an export and the restore no preview is made.
  bool isReleasedForExport() const { return released_; }
  // Where the next preview starts: the restored position, once.
  std::optional<double> takeStartSeconds() { return std::exchange(startSeconds_, std::nullopt); }

  QPointer<EditorWindowContent> content;

private:
  std::optional<Uuid> loadID_;
  std::optional<fs::path> screenURL_;
  std::optional<fs::path> microphoneURL_;
  std::function<void(bool)> ready_;
  AppCameraPlayer camera_{*this};
  bool released_ = false;
  std::optional<double> startSeconds_;
};

// What stands in the preview's place while its players are released for an export: the last frame
// it showed, fitted, under the badge the preview shows when it is paused for an export.
class FrozenPreviewStill final : public QWidget {
public:
  explicit FrozenPreviewStill(QWidget* parent) : QWidget(parent) {
    setObjectName(QStringLiteral("editor.frozenPreview"));
    setAccessibleName(QStringLiteral("Preview paused during export"));
    auto* layout = new QVBoxLayout(this);
    auto* badge = new QLabel(QStringLiteral("Preview paused during export"), this);
    badge->setStyleSheet(QStringLiteral("QLabel { color: white; background: rgba(0, 0, 0, 150); padding: 4px 10px; border-radius: 6px; }"));
    layout->addWidget(badge, 0, Qt::AlignHCenter | Qt::AlignTop);
  }
  void setStill(QImage still) {
    still_ = std::move(still);
    update();
  }
  const QImage& still() const { return still_; }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.fillRect(rect(), Qt::black);
    if (still_.isNull()) return;
    const QSize fitted = still_.size().scaled(size(), Qt::KeepAspectRatio);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(QRect(QPoint((width() - fitted.width()) / 2, (height() - fitted.height()) / 2), fitted), still_);
  }

private:
  QImage still_;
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
  QPointer<VideoEditorView> view;
  bool widgetTaken = false;
  std::unique_ptr<GIFExportFlow> gifFlow;

  bool isGIFExportInProgress() const { return gifFlow && gifFlow->isGIFExportInProgress(); }
  void cancelExportOnClose();
  void endOrphanedPreparation();

  QWidget* window() const;
  ExportPipeline::Sources sources() const;
  // The open project's facts for an issue report; none without a project.
  std::optional<IssueReportRequest::ProjectFacts> projectFacts() const;
  // A report about a failed export: its incident and the project's facts.
  IssueReportRequest exportFailureReport(std::optional<std::string> domain, std::optional<long long> code, std::optional<std::string> stage) const;
};

class EditorWindowContent final : public QWidget {
public:
  explicit EditorWindowContent(AppEditor::Parts& parts);
  ~EditorWindowContent() override;

  // The editor goes away before its widget: nothing here touches the session afterwards.
  void detach();
  void dropPreview();
  VideoPreviewArea* preview() const { return preview_; }
  // The camera movie the preview was opened with; none without a preview or a camera.
  const std::optional<fs::path>& previewCamera() const { return previewCamera_; }
  // Released for an export: the preview goes and a still of its last frame stands in its place.
  void releasePreview();
  // Restored: a new preview is made now when the project allows it.
  void restorePreview() { refresh(); }
  void handleExportState();
  void startExport(ExportSettings::Mode mode);
  void pausePlayback() {
    if (preview_ && preview_->isPlaying()) togglePlay();
  }
  // A preview key's command (the editor's key monitor decided it is one).
  void performPreviewCommand(PreviewKeyCommand command);
  // The preview is made again where playback stood (the cursor data on disk or the edit changed).
  void rebuildPreview();
  // The review of the last export's audio, shown above the editor's working area.
  ExportAudioReviewNotice* reviewNotice() const { return reviewNotice_; }

private:
  void refresh();
  void buildPreview();
  void togglePlay(std::optional<PreviewViewActionTrigger> trigger = std::nullopt);
  void showExportComplete(const fs::path& url, const ExportAudioHealth& health);
  void showRevealFailed(const fs::path& url);
  void showExportFailed(const ExportState& state);
  void setExporting(bool exporting);
  void setAccessibilityState(EditorExportAccessibilityState state);
  void updateReviewNotice();

  AppEditor::Parts* parts_;
  QPushButton* playButton_ = nullptr;
  QSlider* timeline_ = nullptr;
  QLabel* timeLabel_ = nullptr;
  QStackedWidget* stack_ = nullptr;
  QLabel* loadingLabel_ = nullptr;
  QLabel* errorLabel_ = nullptr;
  QWidget* previewPage_ = nullptr;
  VideoPreviewArea* preview_ = nullptr;
  std::optional<Uuid> previewLoadID_;
  std::optional<EditorDocument> previewDocument_;
  std::optional<fs::path> previewCamera_;
  FrozenPreviewStill* frozen_ = nullptr;
  QWidget* progressRow_ = nullptr;
  QLabel* progressLabel_ = nullptr;
  QProgressBar* progressBar_ = nullptr;
  QPushButton* cancelExportButton_ = nullptr;
  QLabel* persistenceLabel_ = nullptr;
  ExportAudioReviewNotice* reviewNotice_ = nullptr;
  QTimer refreshTimer_;
  // The timeline under the preview, made again with each preview.
  std::unique_ptr<AppTimelineHost> timelineHost_;
  bool scrubbing_ = false;
  bool exporting_ = false;
  bool pushedUnsavedChanges_ = false;
};

QWidget* AppEditor::Parts::window() const { return delegate ? static_cast<QWidget*>(delegate->videoEditorWindow()) : nullptr; }

std::optional<IssueReportRequest::ProjectFacts> AppEditor::Parts::projectFacts() const {
  std::optional<fs::path> package;
  if (context.currentProjectPaths) package = context.currentProjectPaths->packageURL;
  else if (context.currentProjectURL) package = context.currentProjectURL;
  if (!package) return std::nullopt;
  IssueReportRequest::ProjectFacts facts{*package, {}, {}, {}};
  if (session) {
    facts.totalDurationSeconds = session->totalDuration();
    facts.segmentCount = session->segmentManager().segments().size();
    facts.zoomRegionCount = session->zoomRegions().size();
  }
  return facts;
}

IssueReportRequest AppEditor::Parts::exportFailureReport(std::optional<std::string> domain, std::optional<long long> code,
                                                         std::optional<std::string> stage) const {
  IssueReportRequest report;
  report.trigger = IssueReportRequest::Trigger::exportFailure;
  report.category = IssueReportRequest::Category::exportFailure;
  if (context.currentProjectManifest) {
    report.incident.projectId = context.currentProjectManifest->projectId;
    report.incident.recordingSessionId = context.currentProjectManifest->recordingSessionID;
  }
  if (pipeline) report.incident.exportAttemptId = pipeline->lastExportAttemptID();
  report.incident.errorDomain = std::move(domain);
  report.incident.errorCode = code;
  report.incident.stage = std::move(stage);
  report.project = projectFacts();
  return report;
}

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

// ---- the preview players ----

MoviePlayer* AppCameraPlayer::livePlayer(bool* previewOpened) const {
  VideoPreviewArea* preview = players_.preview();
  const bool opened = preview && item_ && players_.previewCamera() == movie_;
  if (previewOpened) *previewOpened = opened;
  return opened ? preview->cameraPlayer() : nullptr;
}

std::uint64_t AppCameraPlayer::install(const CameraAsset& asset) {
  const bool sameMovie = item_ && movie_ == asset.moviePath;
  token_ = std::make_shared<int>(0);
  item_ = ++nextItem_;
  movie_ = asset.moviePath;
  if (!sameMovie) seconds_ = 0;
  // A preview opened with another camera (or none) is made again with this one.
  if (players_.preview() && players_.previewCamera() != movie_) players_.dropPreview();
  return item_;
}

void AppCameraPlayer::clear() {
  keepPosition();
  token_ = std::make_shared<int>(0);
  item_ = 0;
  movie_.reset();
  // The camera's decoder goes with the preview it lives in; the window makes one without it.
  if (players_.preview() && players_.previewCamera()) players_.dropPreview();
}

void AppCameraPlayer::keepPosition() {
  if (MoviePlayer* player = livePlayer()) seconds_ = player->currentTime().seconds();
}

CameraOverlayLook AppCameraPlayer::look() const {
  CameraOverlayLook look;
  look.item = item_;
  if (!item_) return look;
  look.plainMovie = movie_;
  look.seconds = seconds_;
  bool opened = false;
  MoviePlayer* player = livePlayer(&opened);
  if (!opened) {
    // No preview holds the item now: nothing is decoded yet.
    look.statusUnknown = true;
    return look;
  }
  if (!player) {
    // The preview could not open the camera movie.
    look.failed = true;
    return look;
  }
  describeCameraPlayer(*player, look);
  return look;
}

void AppCameraPlayer::seek(double seconds, std::function<void(bool finished)> done) {
  seconds_ = seconds;
  MoviePlayer* player = livePlayer();
  if (!player) {
    // Kept for the next preview, which starts where the screen stood (the camera follows it).
    if (done) QMetaObject::invokeMethod(qApp, [done] { done(false); }, Qt::QueuedConnection);
    return;
  }
  std::weak_ptr<int> token = token_;
  player->seek(MediaTime::fromSeconds(seconds, 600000), [token, done](bool finished) {
    if (!done) return;
    QMetaObject::invokeMethod(qApp, [token, done, finished] { done(finished && !token.expired()); }, Qt::QueuedConnection);
  });
}

VideoPreviewArea* AppPreviewPlayers::preview() const { return content ? content->preview() : nullptr; }

std::optional<fs::path> AppPreviewPlayers::previewCamera() const { return content ? content->previewCamera() : std::nullopt; }

void AppPreviewPlayers::dropPreview() {
  camera_.keepPosition();
  if (content) content->dropPreview();
}

void AppEditor::Parts::cancelExportOnClose() {
  if (!exports) return;
  ExportManager& manager = exports->manager();
  const auto kind = manager.state().kind;
  if (kind != ExportState::Case::preparing && kind != ExportState::Case::exporting && !isGIFExportInProgress()) return;
  log().info("[EXPORT] The editor is closing during an export; cancelling it.");
  // The GIF flow's cancel covers the engine and the conversion alike.
  if (isGIFExportInProgress()) gifFlow->cancelGIFExport();
  else manager.cancelExport();
}

void AppEditor::Parts::endOrphanedPreparation() {
  if (!exports) return;
  // A preparation cut off with the pipeline never hands its attempt to the engine nor ends it: the
  // engine would stay admitted in "cancelling" and refuse every later export.
  ExportManager& manager = exports->manager();
  const auto& attempt = manager.attemptAdmission().activeAttemptID;
  if (manager.state().kind != ExportState::Case::cancelling || manager.hasRunningExport() || !attempt) return;
  const std::string attemptID = *attempt;
  if (manager.finishCancelledPreparation(attemptID)) log().info("[EXPORT] Ended the cancelled preparation of the closed editor.");
}

void AppPreviewPlayers::installPreviewItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, const Uuid& loadID,
                                           std::function<void(bool ready)> ready) {
  loadID_ = loadID;
  screenURL_ = screenURL;
  microphoneURL_ = microphoneURL;
  ready_ = std::move(ready);
  released_ = false;
  startSeconds_.reset();
  // The item of an earlier load goes; the window makes the new one once the project is editable.
  dropPreview();
}

void AppPreviewPlayers::clearItems() {
  loadID_.reset();
  screenURL_.reset();
  microphoneURL_.reset();
  ready_ = {};
  released_ = false;
  startSeconds_.reset();
  camera_.clear();
  dropPreview();
}

ExportPlaybackSnapshot AppPreviewPlayers::releaseForExport() {
  ExportPlaybackSnapshot snapshot{screenURL_, microphoneURL_, 0, false};
  if (VideoPreviewArea* preview = this->preview()) {
    snapshot.currentTimeSeconds = preview->currentTime();
    snapshot.wasPlaying = preview->isPlaying();
  }
  const bool cameraItem = camera_.look().item != 0;
  released_ = true;
  camera_.keepPosition();
  // The screen's and the camera's decoders, the sound and their file handles go with the preview.
  if (content) content->releasePreview();
  log().info(fmt::format("[EXPORT_PREVIEW] Releasing preview players before export. mainItem={} micSidecar={} cameraItem={}",
                         screenURL_ ? "YES" : "NO", microphoneURL_ ? "YES" : "NO", cameraItem ? "YES" : "NO"));
  return snapshot;
}

void AppPreviewPlayers::restoreAfterExport(const ExportPlaybackSnapshot& snapshot) {
  if (snapshot.screenURL) {
    screenURL_ = snapshot.screenURL;
    microphoneURL_ = snapshot.microphoneURL;
  }
  released_ = false;
  startSeconds_ = std::isfinite(snapshot.currentTimeSeconds) ? std::max(0.0, snapshot.currentTimeSeconds) : 0.0;
  if (content) content->restorePreview();
}

void AppPreviewPlayers::restorePreviewPlayerItem(const PreviewPlayerItem& item, const ExportPlaybackSnapshot& snapshot,
                                                 std::function<void(bool ready)> ready) {
  // The new preview reports when its item is ready, which ends the session's freeze.
  ready_ = std::move(ready);
  ExportPlaybackSnapshot restored = snapshot;
  restored.screenURL = item.screenURL;
  restored.microphoneURL = item.microphoneURL;
  restoreAfterExport(restored);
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
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(8);

  auto makeButton = [this](const QString& text, const char* name, const QString& accessible) {
    auto* button = new QPushButton(text, this);
    button->setObjectName(QString::fromLatin1(name));
    button->setAccessibleName(accessible);
    return button;
  };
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
  frozen_ = new FrozenPreviewStill(stack_);
  stack_->addWidget(frozen_);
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
  connect(timeline_, &QSlider::sliderPressed, this, [this] { scrubbing_ = true; });
  connect(timeline_, &QSlider::sliderReleased, this, [this] { scrubbing_ = false; });
  connect(timeline_, &QSlider::valueChanged, this, [this](int value) {
    // Only the user's moves seek; the refresh sets the value with signals blocked.
    if (preview_) preview_->seek(value / 1000.0);
    timeLabel_->setText(timeText(value / 1000.0) + QStringLiteral(" / ") + timeText(preview_ ? preview_->totalDuration() : 0));
  });
  connect(cancelExportButton_, &QPushButton::clicked, this, [this] {
    if (!parts_) return;
    setAccessibilityState(EditorExportAccessibilityState::cancelRequested);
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
  if (timelineHost_) timelineHost_->detach();
  delete preview_;
  preview_ = nullptr;
  previewLoadID_.reset();
  previewCamera_.reset();
}

void EditorWindowContent::performPreviewCommand(PreviewKeyCommand command) {
  if (!preview_) return;
  switch (command) {
    case PreviewKeyCommand::togglePlayback: togglePlay(PreviewViewActionTrigger::shortcut); break;
    case PreviewKeyCommand::seekBackward:
    case PreviewKeyCommand::seekForward: {
      const double step = command == PreviewKeyCommand::seekForward ? kPreviewSeekStepSeconds : -kPreviewSeekStepSeconds;
      preview_->seek(std::clamp(preview_->currentTime() + step, 0.0, std::max(0.0, preview_->totalDuration())));
      break;
    }
    case PreviewKeyCommand::toggleActualSize: {
      const bool actual = preview_->previewScaleMode() == PreviewScaleMode::fit;
      preview_->performViewAction(actual ? PreviewViewAction::zoom100 : PreviewViewAction::zoomFit, PreviewViewActionTrigger::shortcut);
      break;
    }
    case PreviewKeyCommand::playFullScreen:
      preview_->performViewAction(PreviewViewAction::playFullScreen, PreviewViewActionTrigger::shortcut);
      if (!preview_->isPlaying()) togglePlay();
      break;
    case PreviewKeyCommand::exitFullScreen:
      if (preview_->isPlaying()) togglePlay();
      break;
    case PreviewKeyCommand::notHandled:
    case PreviewKeyCommand::swallow: break;
  }
  refresh();
}

void EditorWindowContent::rebuildPreview() {
  if (!preview_) return;
  const double at = preview_->currentTime();
  const bool playing = preview_->isPlaying();
  // Through the players, so the camera keeps where it stood.
  if (parts_) parts_->players->dropPreview();
  refresh();
  if (!preview_) return;
  preview_->seek(at);
  if (playing) preview_->play();
}

void EditorWindowContent::releasePreview() {
  QImage still;
  if (preview_ && preview_->shownFrame()) still = preview_->shownFrame()->image;
  frozen_->setStill(std::move(still));
  dropPreview();
  stack_->setCurrentWidget(frozen_);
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
  } else if (parts_->players->isReleasedForExport()) {
    // Without a frame of the preview's own, the session's still of where playback stood.
    if (frozen_->still().isNull() && session.exportPreviewSnapshot()) frozen_->setStill(*session.exportPreviewSnapshot());
    stack_->setCurrentWidget(frozen_);
  } else if (session.isEditable() && parts_->players->currentItemLoadID()) {
    if (!preview_ || previewLoadID_ != parts_->players->currentItemLoadID()) buildPreview();
    // An edit (undo and redo included) shows at once: the preview draws the document it was made from.
    // Not while a menu is open: the timeline it may belong to goes with the preview.
    else if (previewDocument_ != session.makeEditorDocument() && !QApplication::activePopupWidget()) rebuildPreview();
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
  // The session's camera item plays beside the screen and is drawn into its card.
  if (const auto& camera = parts_->players->camera().movie()) options.cameraMovie = *camera;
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
  previewCamera_ = parts_->players->camera().movie();
  previewDocument_ = session.makeEditorDocument();
  if (const auto start = parts_->players->takeStartSeconds()) preview_->seek(*start);
  if (!timelineHost_) {
    AppTimelineHost::Options timeline;
    timeline.place = [this](QWidget* pane) {
      if (parts_ && parts_->view) parts_->view->setTimelinePane(pane);
    };
    timeline.areEditsDisabled = [this] { return exporting_; };
    // The settings window's "timeline hover preview" choice, read as the pointer hovers.
    timeline.hoverPreviewEnabled = [this] {
      UserDefaults* stored = parts_ && parts_->delegate ? parts_->delegate->services().defaults : nullptr;
      return stored ? SettingsManager(*stored).timelineHoverPreviewEnabled() : true;
    };
    timelineHost_ = std::make_unique<AppTimelineHost>(std::move(timeline));
  }
  timelineHost_->attach(*preview_, session);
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

void EditorWindowContent::setAccessibilityState(EditorExportAccessibilityState state) {
  if (parts_ && parts_->view) parts_->view->state().update([state](VideoEditorState::Values& values) { values.exportAccessibilityState = state; });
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
      setAccessibilityState(EditorExportAccessibilityState::exporting);
      progressLabel_->setText(parts_->isGIFExportInProgress() ? QStringLiteral("Exporting GIF\u2026") : QStringLiteral("Exporting\u2026"));
      // A GIF's movie is the first half of its work; the conversion reports the second half itself.
      progressBar_->setValue(static_cast<int>(
          std::lround(state.progress * (parts_->isGIFExportInProgress() && !parts_->gifFlow->isConverting() ? 500 : 1000))));
      break;
    case ExportState::Case::cancelling:
      setAccessibilityState(EditorExportAccessibilityState::cancelRequested);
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
        setAccessibilityState(EditorExportAccessibilityState::completed);
        if (parts_->session) parts_->session->handleExportCompleted(url, health);
        resetExportStateAfterObservers(manager);
        showExportComplete(url, health);
      }
      break;
    case ExportState::Case::failed: {
      setExporting(false);
      setAccessibilityState(EditorExportAccessibilityState::failed);
      resetExportStateAfterObservers(manager);
      showExportFailed(state);
      break;
    }
    case ExportState::Case::idle:
      // A preparation that failed or was cancelled ends here (its alert is the pipeline's); a GIF
      // ends once its flow has let the attempt go.
      if (exporting_ && !parts_->isGIFExportInProgress()) {
        setExporting(false);
        if (parts_->view && parts_->view->state().values().exportAccessibilityState == EditorExportAccessibilityState::cancelRequested)
          setAccessibilityState(EditorExportAccessibilityState::cancelled);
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
    if (button == reveal && self && self->parts_ && self->parts_->session && !self->parts_->session->revealExportedFile(url))
      self->showRevealFailed(url);
    appLog(AppLogCategory::exportDiagnostics).info("[EXPORT_DIAG:MEMORY] ALERT_DISMISSED");
  });
  presentEditorAlert(*box);
}

void EditorWindowContent::showRevealFailed(const fs::path& url) {
  // No file manager on this desktop (a bare window manager has none): the window says where the
  // file is instead of failing without a word.
  const QString folder = QString::fromStdString(fs::absolute(url).parent_path().string());
  QMessageBox* box = makeEditorAlert(parts_ ? parts_->window() : nullptr, QMessageBox::Information, QStringLiteral("No File Manager"),
                                     QStringLiteral("revealFailedAlert"),
                                     QStringLiteral("No file manager could show %1. It is in %2.")
                                         .arg(QString::fromStdString(url.filename().string()), folder));
  QAbstractButton* copy = box->addButton(QStringLiteral("Copy Path"), QMessageBox::ActionRole);
  box->addButton(QStringLiteral("OK"), QMessageBox::AcceptRole);
  const QString path = QString::fromStdString(fs::absolute(url).string());
  connect(box, &QMessageBox::buttonClicked, box, [copy, path](QAbstractButton* button) {
    if (button == copy) QGuiApplication::clipboard()->setText(path);
  });
  ModalHangScope::open(*box, "alert");
}

void EditorWindowContent::showExportFailed(const ExportState& state) {
  if (!parts_) return;
  const std::string details = state.error ? state.error->localizedDescription : std::string("Unknown error");
  std::optional<std::string> domain;
  std::optional<long long> code;
  if (state.error) {
    domain = state.error->domain;
    code = state.error->code;
  }
  showExportFailedAlert(parts_->window(), parts_->delegate, details, std::nullopt, parts_->exportFailureReport(domain, code, "export_state_failed"));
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
    IssueReportRequest report = parts.exportFailureReport(alert.errorDomain, alert.errorCode, alert.stage);
    if (alert.exportAttemptID) report.incident.exportAttemptId = alert.exportAttemptID;
    showExportFailedAlert(parts.window(), parts.delegate, alert.message, alert.technicalDetails, std::move(report));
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
    QString folder = QString::fromStdString(Folders::videosOrHome().string());
    if (parts.context.currentProjectURL) folder = QString::fromStdString(parts.context.currentProjectURL->parent_path().string());
    return runSavePanel(parts.window(), QStringLiteral("saveProjectPanel"), QStringLiteral("Save Project As"), folder, suggestedName, {});
  };
  options.panels.chooseExportLocation = [&parts](const std::string& suggestedName, const ExportSettings& sheet) {
    const bool gif = sheet.mode == ExportSettings::Mode::gif;
    const bool mp4 = sheet.formatString != "com.apple.quicktime-movie";
    const QString filter = gif ? QStringLiteral("GIF image (*.gif)") : mp4 ? QStringLiteral("MPEG-4 movie (*.mp4)") : QStringLiteral("QuickTime movie (*.mov)");
    return runSavePanel(parts.window(), QStringLiteral("exportSavePanel"), QStringLiteral("Export"),
                        QString::fromStdString(Folders::videosOrHome().string()), suggestedName, filter);
  };
  options.openLocalFile = [](const fs::path& file) {
    return QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
  };
  parts.session = std::make_unique<EditorSession>(parts.context, std::move(options));

  auto* content = new EditorWindowContent(parts);
  parts.content = content;
  parts.players->content = content;
  VideoEditorView::Actions actions;
  actions.save = [weakDelegate] {
    if (weakDelegate) weakDelegate->requestSave(SaveRequest::save);
  };
  actions.saveAs = [weakDelegate] {
    if (weakDelegate) weakDelegate->requestSave(SaveRequest::saveAs);
  };
  actions.exportVideo = [&parts] {
    if (parts.content) parts.content->startExport(ExportSettings::Mode::video);
  };
  actions.exportGIF = [&parts] {
    if (parts.content) parts.content->startExport(ExportSettings::Mode::gif);
  };
  actions.reportIssue = [weakDelegate, &parts] {
    if (!weakDelegate || !weakDelegate->services().surfaces.presentIssueReport) return;
    IssueReportRequest report;
    report.project = parts.projectFacts();
    weakDelegate->services().surfaces.presentIssueReport(*weakDelegate, report);
  };
  actions.keyboardDataDeleted = [&parts] {
    if (parts.content) parts.content->rebuildPreview();
    captureAnalyticsEvent("keyboard_overlay_data_deleted",
                          TelemetryProperties{{"feature_flag_enabled", TelemetryValue(parts.context.keyboardOverlayFeatureEnabled)}});
  };
  actions.previewCommand = [&parts](PreviewKeyCommand command) {
    if (parts.content) parts.content->performPreviewCommand(command);
  };
  actions.pausePlayback = [&parts] {
    if (parts.content) parts.content->pausePlayback();
  };
  auto* view = new VideoEditorView(*parts.session, std::move(actions));
  view->addNotice(content->reviewNotice());
  view->setPreviewPane(content);
  parts.view = view;
  parts.session->handleAppear();
  parts.session->handleProjectURL(parts.context.currentProjectURL);
}

AppEditor::~AppEditor() {
  Parts& parts = *parts_;
  // An export belongs to the editor that started it: closing the editor cancels it, so the engine
  // never goes on to finish a file nobody waits for any more.
  parts.cancelExportOnClose();
  parts.gifFlow.reset();
  // The screen's pending changes reach the session before it closes and writes them.
  if (parts.view) parts.view->detach();
  if (parts.content) parts.content->detach();
  parts.session.reset();
  parts.pipeline.reset();
  parts.endOrphanedPreparation();
  // A widget the window never took is ours to delete.
  if (!parts.widgetTaken && parts.view) delete parts.view.data();
}

QWidget* AppEditor::takeWidget() {
  parts_->widgetTaken = true;
  return parts_->view;
}

EditorSession& AppEditor::session() { return *parts_->session; }

void AppEditor::recordingPackageWillBeDiscarded(const EditorDiscardTransition& transition) {
  parts_->session->handleDiscardTransition(transition);
}

VideoPreviewArea* AppEditor::preview() const { return parts_->content ? parts_->content->preview() : nullptr; }

void AppEditor::carryOut(SaveRequest request) {
  Parts& parts = *parts_;
  AppDelegate* delegate = parts.delegate;
  // A save sees the settings change still waiting for its quiet time as an entry of its own.
  if (parts.view && parts.view->changes()) parts.view->changes()->recordPendingChanges();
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

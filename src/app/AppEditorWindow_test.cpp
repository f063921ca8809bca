// The editor window of the running application: a package opened in the real delegate shows its
// recording in the live preview, plays, seeks from the timeline, exports through the window's
// button (its preview players released meanwhile and restored after), cancels an export when the
// window closes, and keeps an edit saved through the window's Save; the editor screen's toolbar,
// More Options, undo and redo, preview keys and keyboard data deletion as a user drives them.
#include "app/AppDelegate.h"
#include "app/AppEditor.h"
#include "app/ExportAudioReviewNotice.h"
#include "app/testing/ShellTestSupport.h"
#include "editor/EditorSession.h"
#include "editor/ExportAudioReview.h"
#include "editor/VideoEditorView.h"
#include "export/ExportAttemptDiagnostics.h"
#include "model/FileUrl.h"
#include "platform/media/MovieReader.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "project/ProjectStore.h"
#include "render/VideoPreviewArea.h"

#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <QAbstractButton>
#include <QApplication>
#include <QClipboard>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QMouseEvent>
#include <QGuiApplication>

#include "editor/TimelinePane.h"
#include "editor/TimelineScrollHost.h"
#include "editor/TimelineControlsBar.h"

#include <QLabel>
#include <QMainWindow>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QSlider>
#include <QTest>
#include <QTimer>
#include <QToolButton>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <set>

#include <sys/stat.h>
#include <sstream>

namespace qf {
namespace {

namespace fs = std::filesystem;
using test::spinUntil;

// A recording at 30 fps, red for the first second and blue after, with a 1 kHz tone: 3 s at
// 320×180 by default.
fs::path makeRedThenBlueMovie(const fs::path& folder, const std::string& name = "red-then-blue.mov", int blueSeconds = 2,
                              const std::string& size = "320x180") {
  const fs::path movie = folder / name;
  const std::string output = test::runCommand(
      "ffmpeg -v error -y -f lavfi -i color=c=red:s=" + size + ":r=30:d=1 -f lavfi -i color=c=blue:s=" + size + ":r=30:d=" +
      std::to_string(blueSeconds) + " -f lavfi -i sine=frequency=1000:sample_rate=48000:duration=" + std::to_string(blueSeconds + 1) +
      " -filter_complex '[0:v][1:v]concat=n=2:v=1:a=0[v]' -map '[v]' -map 2:a -c:v libx264 -preset ultrafast -pix_fmt yuv420p "
      "-c:a aac -shortest '" + movie.string() + "' 2>&1");
  EXPECT_EQ(output, "");
  return movie;
}

// A camera movie as a recording leaves it in the package: a bright grey picture, 30 fps, 3 s.
fs::path makeCameraMovie(const fs::path& folder) {
  const fs::path movie = folder / "camera.mov";
  EXPECT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i color=c=0xC0C0C0:s=64x48:r=30:d=3 -c:v libx264 -preset ultrafast "
                             "-pix_fmt yuv420p '" + movie.string() + "' 2>&1"),
            "");
  return movie;
}

QColor centreOf(const QImage& image) { return image.pixelColor(image.width() / 2, image.height() / 2); }
bool isRed(QColor c) { return c.red() > 170 && c.green() < 90 && c.blue() < 90; }
bool isBlue(QColor c) { return c.blue() > 170 && c.red() < 90 && c.green() < 90; }

// Answers the next save panel of `objectName` with `path`, as a user typing the name would;
// `openedIn` gets the folder the panel opened in.
std::shared_ptr<bool> answerSavePanel(const QString& objectName, const fs::path& path, std::shared_ptr<fs::path> openedIn = {}) {
  auto answered = std::make_shared<bool>(false);
  auto* timer = new QTimer(qApp);
  timer->setInterval(50);
  QObject::connect(timer, &QTimer::timeout, [timer, objectName, path, answered, openedIn] {
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* dialog = qobject_cast<QFileDialog*>(widget);
      if (!dialog || dialog->objectName() != objectName || !dialog->isVisible()) continue;
      timer->stop();
      timer->deleteLater();
      if (openedIn) *openedIn = dialog->directory().absolutePath().toStdString();
      // The dialog leaves its name field alone while the field has focus, which it may already
      // have by now.
      if (QWidget* focused = dialog->focusWidget()) focused->clearFocus();
      dialog->selectFile(QString::fromStdString(path.string()));
      *answered = true;
      auto* buttons = dialog->findChild<QDialogButtonBox*>();
      for (QAbstractButton* button : buttons ? buttons->buttons() : QList<QAbstractButton*>{})
        if (buttons->buttonRole(button) == QDialogButtonBox::AcceptRole) QTest::mouseClick(button, Qt::LeftButton);
      return;
    }
  });
  timer->start();
  return answered;
}

QMessageBox* visibleBox(const QString& objectName) {
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->objectName() == objectName && box->isVisible()) return box;
  return nullptr;
}

// What the visible alerts say, for a failure's message.
std::string visibleAlerts() {
  std::string text;
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* box = qobject_cast<QMessageBox*>(widget); box && box->isVisible())
      text += "[" + box->text().toStdString() + ": " + box->informativeText().toStdString() + "]";
  for (QWidget* widget : QApplication::topLevelWidgets())
    if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) text += "[file dialog " + dialog->objectName().toStdString() + "]";
  return text;
}

// The GIF flow's intermediate movies in the temporary folder.
std::set<fs::path> gifIntermediates() {
  std::set<fs::path> names;
  for (const auto& entry : fs::directory_iterator(fs::temp_directory_path()))
    if (entry.path().filename().string().starts_with("gif-temp-")) names.insert(entry.path());
  return names;
}

QAbstractButton* buttonTitled(QMessageBox* box, const QString& title) {
  for (QAbstractButton* button : box->buttons())
    if (button->text() == title) return button;
  return nullptr;
}

// Opens `button`'s menu with a click and picks the item titled `title` with another, as a user
// would; answers whether the item was there, visible and enabled.
bool chooseFromMenu(QToolButton* button, const QString& title) {
  auto chosen = std::make_shared<bool>(false);
  auto* timer = new QTimer(qApp);
  timer->setInterval(30);
  QObject::connect(timer, &QTimer::timeout, [timer, title, chosen] {
    auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
    if (!menu || !menu->isVisible()) return;
    timer->stop();
    timer->deleteLater();
    for (QAction* action : menu->actions()) {
      if (action->text() != title || !action->isVisible() || !action->isEnabled()) continue;
      *chosen = true;
      QTest::mouseClick(menu, Qt::LeftButton, {}, menu->actionGeometry(action).center());
      return;
    }
    menu->close();
  });
  timer->start();
  QTest::mouseClick(button, Qt::LeftButton);
  return *chosen;
}

// What a package's history file holds of one kind of edit.
std::size_t historyLinesOf(const fs::path& package, const std::string& kind) {
  std::size_t count = 0;
  std::istringstream lines(readFile(package / "history.jsonl").value_or(""));
  for (std::string line; std::getline(lines, line);)
    if (line.find("\"" + kind + "\"") != std::string::npos) ++count;
  return count;
}

Json currentDocumentOf(const fs::path& package) {
  auto json = parseJson(readFile(package / "project.json").value_or("{}"));
  return json && json->contains("currentDocument") ? (*json)["currentDocument"] : Json::object();
}

class AppEditorWindow : public ::testing::Test {
protected:
  AppEditorWindow() : app_(folder_.path()) {}

  static void SetUpTestSuite() {
    movies_ = new test::TempDir;
    movie_ = makeRedThenBlueMovie(movies_->path());
    cameraMovie_ = makeCameraMovie(movies_->path());
  }
  // 40 s at 640×360: long enough that its export is still writing when the test acts.
  static const fs::path& longMovie() {
    if (longMovie_.empty()) longMovie_ = makeRedThenBlueMovie(movies_->path(), "long.mov", 39, "640x360");
    return longMovie_;
  }
  static void TearDownTestSuite() {
    longMovie_.clear();
    delete movies_;
    movies_ = nullptr;
  }

  void launch() {
    app_.defaults.setBool("accessibility_prompt_shown_v1", true);
    // The plain path: the preview's GL path has tests of its own.
    app_.defaults.setString("previewRendererMode", "Performance");
    app_.defaults.setBool("QFKillSwitchOverride.preview-renderer", true);
    AppSurfaceFactories surfaces = applicationSurfaces();
    // The report panel is not part of the application yet: what it would open with is kept.
    surfaces.presentIssueReport = [this](AppDelegate&, const IssueReportRequest& report) { reports_.push_back(report); };
    delegate_ = std::make_unique<AppDelegate>(app_.services(surfaces));
    delegate_->setPermissionCoordinator(&app_.coordinator);
    delegate_->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return delegate_->isInitialized(); }, 60));
  }

  fs::path writePackage(const std::string& name, bool withCamera = false, const fs::path& screen = movie_) {
    auto created = ProjectStore::createPackage(folder_.path(), name, Uuid::random().toString(), Uuid::random().toString());
    EXPECT_TRUE(created) << created.error().message();
    fs::copy_file(screen, created->paths.screenRecordingURL);
    if (withCamera) fs::copy_file(cameraMovie_, created->paths.cameraRecordingURL);
    return created->paths.packageURL;
  }

  // A recording the recorder just made: the counting movie with clicks in its cursor data (so it
  // has automatic zooms), open in the editor with autosave on.
  fs::path openRecordedPackage(const std::string& name) {
    auto created = ProjectStore::createPackage(folder_.path(), name, Uuid::random().toString(), Uuid::random().toString());
    EXPECT_TRUE(created);
    if (!created) return {};
    fs::create_directories(folder_.path() / "movies");
    fs::copy_file(test::makeCountingMovie(folder_.path() / "movies"), created->paths.screenRecordingURL);
    const Json cursor{{"schemaVersion", 2}, {"originalCaptureWidth_points", 64}, {"originalCaptureHeight_points", 48}, {"events", Json::array()},
                      {"clickTimestamps", {0.3, 1.4}}, {"insideClickTimestamps", {0.3, 1.4}}};
    EXPECT_TRUE(writeFileAtomically(created->paths.cursorDataURL, cursor.dump()));
    delegate_->setCurrentProject(created->paths, created->manifest, true);
    openAndWaitForPreview(created->paths.packageURL);
    return created->paths.packageURL;
  }

  AppEditor* editor() const { return dynamic_cast<AppEditor*>(delegate_->editor()); }
  VideoPreviewArea* preview() const { return editor() ? editor()->preview() : nullptr; }
  QMainWindow* window() const { return delegate_->videoEditorWindow(); }
  template <typename T>
  T* child(const char* name) const {
    // The content of the editor shown now (a replaced one lingers until its deferred deletion).
    return window() && window()->centralWidget() ? window()->centralWidget()->findChild<T*>(QString::fromLatin1(name)) : nullptr;
  }

  // Opens the package and waits for its first frame in the preview.
  void openAndWaitForPreview(const fs::path& package) {
    delegate_->openProject(package);
    ASSERT_TRUE(spinUntil([&] { return window() && window()->isVisible() && preview() && preview()->shownFrame(); }, 60))
        << "no preview frame: editor " << (editor() ? "made" : "none") << ", editable "
        << (editor() && editor()->session().isEditable()) << ", error "
        << (editor() ? editor()->session().projectSessionLoadErrorMessage().value_or("none") : "n/a") << ", preview "
        << (preview() ? "made" : "none") << ", status "
        << (preview() && preview()->statusOverlayText() ? preview()->statusOverlayText()->toStdString() : "none") << ", window "
        << (window() && window()->isVisible());
  }

  test::TempDir folder_;
  test::AppTestServices app_;
  std::unique_ptr<AppDelegate> delegate_;
  std::vector<IssueReportRequest> reports_;
  static inline test::TempDir* movies_ = nullptr;
  static inline fs::path movie_;
  static inline fs::path cameraMovie_;
  static inline fs::path longMovie_;
};

// The timeline under the preview is the window's: a click in cut mode on its video lane splits the
// recording, the window draws the edit, and the timeline made again over the new preview shows two
// blocks; Ctrl+Z in the window brings one block back.
TEST_F(AppEditorWindow, TheTimelineUnderThePreviewCutsTheRecordingAndFollowsUndo) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Demo")));
  auto pane = [&] { return child<TimelinePane>("editor.timelinePane"); };
  ASSERT_TRUE(spinUntil([&] { return pane() && pane()->isVisible(); }, 10));
  EXPECT_GE(pane()->mapTo(window(), QPoint(0, 0)).y(), preview()->mapTo(window(), QPoint(0, preview()->height())).y());

  QTest::mouseClick(pane()->controls()->scissorsButton(), Qt::LeftButton);
  TimelineScrollHost* host = pane()->scrollHost();
  const QPoint atOneSecond(static_cast<int>(std::lround(host->xForTime(1.0))), host->rowTop(0) + TimelineScrollHost::kLaneHeight / 2);
  QTest::mouseClick(host->viewport(), Qt::LeftButton, {}, atOneSecond);
  EditorSession& session = editor()->session();
  EXPECT_EQ(session.segmentManager().enabledSegments().size(), 2u);
  // The window draws the edit with a new preview and a new timeline over it, which shows both blocks.
  ASSERT_TRUE(spinUntil([&] {
    return pane() && pane()->isVisible() && pane()->scrollHost()->blockRect(session.segmentManager().enabledSegments()[1].id).has_value();
  }, 10));

  window()->activateWindow();
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  ASSERT_TRUE(spinUntil([&] { return session.segmentManager().enabledSegments().size() == 1u; }, 5));
  ASSERT_TRUE(spinUntil([&] {
    return pane() && pane()->isVisible() && pane()->scrollHost()->blockRect(session.segmentManager().enabledSegments()[0].id).has_value();
  }, 10));
}

// Hovering the ruler shows the frame under the pointer only while the settings window's hover preview
// choice is on; the editor reads the choice as the pointer moves.
TEST_F(AppEditorWindow, TheTimelinesHoverPreviewFollowsTheSettingsChoice) {
  app_.defaults.setBool("editor.timelineHoverPreviewEnabled", false);
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Demo")));
  auto pane = [&] { return child<TimelinePane>("editor.timelinePane"); };
  ASSERT_TRUE(spinUntil([&] { return pane() && pane()->isVisible(); }, 10));
  auto hoverTwice = [&](double t) {
    TimelineScrollHost* host = pane()->scrollHost();
    const QPoint at(static_cast<int>(std::lround(host->xForTime(t))), TimelineScrollHost::kRulerHeight / 2);
    for (int i = 0; i < 2; ++i) {  // the second move, after the dwell, asks for the frame
      QMouseEvent move(QEvent::MouseMove, at + QPoint(i, 0), host->viewport()->mapToGlobal(at), Qt::NoButton, Qt::NoButton, Qt::NoModifier);
      QApplication::sendEvent(host->viewport(), &move);
      QTest::qWait(300);
    }
  };
  hoverTwice(1.5);
  QTest::qWait(500);
  EXPECT_LT(preview()->currentTime(), 0.2);
  app_.defaults.setBool("editor.timelineHoverPreviewEnabled", true);
  hoverTwice(1.5);
  EXPECT_TRUE(spinUntil([&] { return std::abs(preview()->currentTime() - 1.5) < 0.2; }, 5)) << preview()->currentTime();
}

TEST_F(AppEditorWindow, AnOpenedPackageShowsItsFirstFramePlaysAndSeeksFromTheTimeline) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Demo")));
  EXPECT_EQ(window()->windowTitle(), QStringLiteral("Editing: Demo"));

  // The first frame: the recording's red, drawn on the window's canvas.
  EXPECT_TRUE(isRed(centreOf(preview()->shownFrame()->image))) << centreOf(preview()->shownFrame()->image).name().toStdString();
  ASSERT_TRUE(spinUntil([&] { return isRed(centreOf(preview()->grabCanvas())); }, 10));
  auto* play = child<QPushButton>("editor.play");
  auto* timeline = child<QSlider>("editor.timeline");
  auto* time = child<QLabel>("editor.time");
  ASSERT_TRUE(play && timeline && time);
  EXPECT_EQ(play->accessibleName(), QStringLiteral("Play"));
  EXPECT_EQ(timeline->accessibleName(), QStringLiteral("Timeline"));
  ASSERT_TRUE(spinUntil([&] { return play->isEnabled() && time->text().endsWith(QStringLiteral("0:03.0")); }, 10)) << time->text().toStdString();

  // Play: time runs and the blue part of the recording comes up.
  QTest::mouseClick(play, Qt::LeftButton);
  EXPECT_TRUE(spinUntil([&] { return play->accessibleName() == QStringLiteral("Pause"); }, 5));
  ASSERT_TRUE(spinUntil([&] { return preview()->currentTime() > 1.4 && isBlue(centreOf(preview()->shownFrame()->image)); }, 20))
      << "at " << preview()->currentTime();
  EXPECT_GT(timeline->value(), 1000);
  QTest::mouseClick(play, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !preview()->isPlaying(); }, 5));

  // Home on the timeline goes back to the start: red again, and the time reads 0.
  timeline->setFocus();
  QTest::keyClick(timeline, Qt::Key_Home);
  ASSERT_TRUE(spinUntil([&] { return preview()->currentTime() < 0.05 && isRed(centreOf(preview()->shownFrame()->image)); }, 10));
  EXPECT_TRUE(time->text().startsWith(QStringLiteral("0:00.0"))) << time->text().toStdString();
}

TEST_F(AppEditorWindow, ExportThroughTheWindowWritesThePlayableMovieAndReleasesThePreviewMeanwhile) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Demo")));
  auto* exportButton = child<QPushButton>("editor.export");
  ASSERT_TRUE(exportButton);
  ASSERT_TRUE(spinUntil([&] { return exportButton->isEnabled(); }, 10));
  EXPECT_EQ(exportButton->accessibleDescription(), QStringLiteral("Ready to export"));

  const fs::path destination = folder_.path() / "exports" / "Demo export.mp4";
  fs::create_directories(destination.parent_path());
  // A home without a videos folder: the panel opens in the home folder, not the working folder.
  test::ScopedEnvironment environment;
  environment.setHome(folder_.path() / "home");
  auto openedIn = std::make_shared<fs::path>();
  answerSavePanel(QStringLiteral("exportSavePanel"), destination, openedIn);
  bool sawReleased = false, sawProgress = false;
  QTest::mouseClick(exportButton, Qt::LeftButton);
  QMessageBox* done = nullptr;
  ASSERT_TRUE(spinUntil([&] {
    // Released, not only paused: the preview and its players are gone and a still stands in.
    if (auto* still = child<QWidget>("editor.frozenPreview"); !preview() && still && still->isVisible()) sawReleased = true;
    if (auto* progress = child<QWidget>("editor.exportProgress"); progress && progress->isVisible()) sawProgress = true;
    return (done = visibleBox(QStringLiteral("exportCompleteAlert"))) != nullptr || visibleBox(QStringLiteral("exportFailedAlert"));
  }, 300));
  ASSERT_NE(done, nullptr) << visibleBox(QStringLiteral("exportFailedAlert"))->informativeText().toStdString();
  EXPECT_TRUE(sawReleased);
  EXPECT_TRUE(sawProgress);
  // A package made without the recorder has no source audio diagnostics, so the audio verdict is
  // doubtful: the alert says why and offers to listen, and the review notice shows.
  const auto& review = editor()->session().exportAudioReview();
  ASSERT_TRUE(review);
  EXPECT_EQ(review->health.status, ExportAudioHealth::Status::unknown);
  EXPECT_EQ(done->informativeText().toStdString(), "Your video has been exported to Demo export.mp4.\n\n" + review->userMessage());
  EXPECT_NE(buttonTitled(done, QStringLiteral("Listen to Export")), nullptr);
  EXPECT_NE(buttonTitled(done, QStringLiteral("Show in File Manager")), nullptr);
  EXPECT_EQ(exportButton->accessibleDescription(), QStringLiteral("Export completed"));
  EXPECT_EQ(*openedIn, folder_.path() / "home");
  QAbstractButton* ok = buttonTitled(done, QStringLiteral("OK"));
  ASSERT_TRUE(ok);
  QTest::mouseClick(ok, Qt::LeftButton);
  EXPECT_TRUE(spinUntil([&] { return preview() && !preview()->isPreviewFrozen() && preview()->shownFrame(); }, 10));
  auto* notice = child<QWidget>("exportAudioReviewNotice");
  ASSERT_TRUE(notice);
  EXPECT_TRUE(spinUntil([&] { return notice->isVisible(); }, 5));

  // The file plays: one video track of the recording's length, red at its start.
  auto reader = MovieReader::open(destination, {.readsVideo = true});
  ASSERT_TRUE(reader) << "not readable";
  ASSERT_TRUE(reader->videoTrack());
  EXPECT_NEAR((reader->videoTrack()->endTime - reader->videoTrack()->startTime).seconds(), 3.0, 0.1);
  auto frame = reader->nextVideoFrame();
  ASSERT_TRUE(frame && *frame);
  const PixelBuffer& pixels = (*frame)->pixels;
  const auto* centre = pixels.planeData(0) + static_cast<std::ptrdiff_t>(pixels.height() / 2) * pixels.bytesPerRow(0) + (pixels.width() / 2) * 4;
  EXPECT_GT(centre[2], 170);  // BGRA
  EXPECT_LT(centre[0], 90);
  // Around the card lies the default look's wallpaper, a light picture, not an empty black canvas.
  const auto* corner = pixels.planeData(0) + 4 * pixels.bytesPerRow(0) + 4 * 4;
  EXPECT_GT(corner[0] + corner[1] + corner[2], 450);
  const std::string probed = test::runCommand("ffprobe -v error -show_entries format=duration -of csv=p=0 '" + destination.string() + "'");
  EXPECT_NEAR(std::stod(probed), 3.0, 0.1);
}

// An export takes both preview players down, the screen's and the camera's, and builds them again
// where playback stood once it is over, whether it completed or was cancelled; the camera's return
// is checked and reported once, and the preview plays again.
TEST_F(AppEditorWindow, AnExportReleasesAndRestoresBothPreviewPlayersAndVerifiesTheCameraOnce) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ExportManager& manager = delegate_->exportService().manager();
  const struct {
    const char* name;
    bool cancelled;
  } cases[] = {{"completed", false}, {"cancelled", true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A cancelled export must still be writing when Cancel is pressed: the long recording.
    ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage(std::string("Camera ") + c.name, true, c.cancelled ? longMovie() : movie_)));
    ASSERT_TRUE(spinUntil([&] { return preview()->cameraPlayer() && preview()->cameraPlayer()->status() == MoviePlayer::Status::readyToPlay; }, 10));

    // Playback stands at 1.5 s, in the blue part, moved there on the timeline.
    auto* timeline = child<QSlider>("editor.timeline");
    ASSERT_TRUE(timeline);
    ASSERT_TRUE(spinUntil([&] { return timeline->isEnabled() && timeline->maximum() >= 3000; }, 10));
    timeline->setValue(1500);
    ASSERT_TRUE(spinUntil([&] {
      return std::abs(preview()->currentTime() - 1.5) < 0.02 && preview()->shownFrame() && isBlue(centreOf(preview()->shownFrame()->image));
    }, 10));
    const double cameraSeconds = preview()->cameraPlayer()->currentTime().seconds();
    const QPointer<VideoPreviewArea> before = preview();

    test::LogCapture log;
    const fs::path destination = folder_.path() / (std::string("Camera ") + c.name + ".mp4");
    answerSavePanel(QStringLiteral("exportSavePanel"), destination);
    auto* exportButton = child<QPushButton>("editor.export");
    ASSERT_TRUE(exportButton && exportButton->isEnabled());
    bool sawBlueStill = false;
    auto lookAtStill = [&] {
      if (auto* still = child<QWidget>("editor.frozenPreview"); still && still->isVisible() && !preview())
        if (isBlue(centreOf(still->grab().toImage()))) sawBlueStill = true;
    };
    QTest::mouseClick(exportButton, Qt::LeftButton);
    // Released at once: the preview, its two players with it, is gone; its last frame stands in.
    EXPECT_FALSE(before);
    EXPECT_EQ(preview(), nullptr);
    if (c.cancelled) {
      ASSERT_TRUE(spinUntil([&] {
        lookAtStill();
        return manager.state().kind == ExportState::Case::exporting && manager.state().progress > 0;
      }, 120)) << visibleAlerts();
      ASSERT_LT(manager.state().progress, 1.0f);
      auto* cancel = child<QPushButton>("editor.cancelExport");
      ASSERT_TRUE(cancel && cancel->isVisible());
      QTest::mouseClick(cancel, Qt::LeftButton);
      ASSERT_TRUE(spinUntil([&] {
        lookAtStill();
        return manager.state().kind == ExportState::Case::idle && !manager.hasRunningExport();
      }, 120));
      EXPECT_EQ(exportButton->accessibleDescription(), QStringLiteral("Export cancelled"));
      EXPECT_FALSE(fs::exists(destination));
    } else {
      QMessageBox* done = nullptr;
      ASSERT_TRUE(spinUntil([&] {
        lookAtStill();
        return (done = visibleBox(QStringLiteral("exportCompleteAlert"))) != nullptr || visibleBox(QStringLiteral("exportFailedAlert"));
      }, 300)) << visibleAlerts();
      ASSERT_NE(done, nullptr) << visibleAlerts();
      QTest::mouseClick(buttonTitled(done, QStringLiteral("OK")), Qt::LeftButton);
    }
    EXPECT_TRUE(sawBlueStill) << "the still shows where playback stood";

    // The camera item played the package's file: that is what it comes back from.
    ASSERT_TRUE(delegate_->currentProjectPaths());
    const fs::path camera = delegate_->currentProjectPaths()->cameraRecordingURL;
    const auto bytes = static_cast<std::int64_t>(fs::file_size(camera));
    EXPECT_EQ(log.linesWithTag(fmt::format("[EXPORT_PREVIEW][CAMERA] snapshot source=item_url fileExists=YES fileBytes={} cameraSeconds={:.2f}",
                                           bytes, cameraSeconds)).size(), 1u);
    EXPECT_EQ(log.linesWithTag("[EXPORT_PREVIEW] Releasing preview players before export. mainItem=YES micSidecar=NO cameraItem=YES").size(), 1u);

    // A new preview where playback stood, with its camera decoding again.
    ASSERT_TRUE(spinUntil([&] { return preview() && preview()->shownFrame() && !preview()->isPreviewFrozen(); }, 20));
    EXPECT_NEAR(preview()->currentTime(), 1.5, 0.02);
    EXPECT_TRUE(isBlue(centreOf(preview()->shownFrame()->image)));
    ASSERT_TRUE(preview()->cameraPlayer());
    EXPECT_TRUE(spinUntil([&] { return preview()->cameraPlayer()->copyPixelBuffer(MediaTime::fromSeconds(1.5)).has_value(); }, 10));

    // One verdict: restored, from the item's file, with a picture, at its position.
    ASSERT_TRUE(spinUntil([&] { return !log.linesWithTag("[EXPORT_PREVIEW][CAMERA] verified").empty(); }, 20));
    const auto verdicts = log.linesWithTag("[EXPORT_PREVIEW][CAMERA] verified");
    ASSERT_EQ(verdicts.size(), 1u);
    const std::string verdict = verdicts.front().value("message", std::string()) + " ";
    const std::string succeeded = c.cancelled ? " export_succeeded=false " : " export_succeeded=true ";
    for (const std::string part : {" camera_restore_outcome=restored ", " camera_restore_source=item_url ", " camera_has_picture=true ",
                                   " camera_item_status_unknown=false ", " camera_restore_failed=false ", succeeded.c_str()})
      EXPECT_NE(verdict.find(part), std::string::npos) << part << " in " << verdict;

    // And it plays: time runs from there and later frames are shown.
    auto* play = child<QPushButton>("editor.play");
    ASSERT_TRUE(play);
    ASSERT_TRUE(spinUntil([&] { return play->isEnabled(); }, 10));
    const std::uint64_t serial = preview()->shownFrame()->serial;
    QTest::mouseClick(play, Qt::LeftButton);
    EXPECT_TRUE(spinUntil([&] { return preview()->currentTime() > 2.0 && preview()->shownFrame()->serial > serial; }, 20))
        << "at " << preview()->currentTime();
    QTest::mouseClick(play, Qt::LeftButton);
    // Still one verdict once more has happened.
    EXPECT_EQ(log.linesWithTag("[EXPORT_PREVIEW][CAMERA] verified").size(), 1u);
    delegate_->closeCurrentProject();
  }
}

TEST_F(AppEditorWindow, GIFExportThroughTheWindowWritesTheAnimationAndLeavesNoIntermediate) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Demo")));
  auto* exportGIF = child<QPushButton>("editor.exportGIF");
  ASSERT_TRUE(exportGIF);
  ASSERT_TRUE(spinUntil([&] { return exportGIF->isEnabled(); }, 10));
  const auto before = gifIntermediates();

  const fs::path destination = folder_.path() / "Demo.gif";
  // The user's videos folder is where the panel opens.
  test::ScopedEnvironment environment;
  environment.setHome(folder_.path() / "home");
  fs::create_directories(folder_.path() / "home" / "Videos");
  auto openedIn = std::make_shared<fs::path>();
  answerSavePanel(QStringLiteral("exportSavePanel"), destination, openedIn);
  // The user's umask decides the file's mode, as for any file the user makes.
  const mode_t umaskBefore = ::umask(027);
  QTest::mouseClick(exportGIF, Qt::LeftButton);
  QMessageBox* done = nullptr;
  const bool ended = spinUntil([&] {
    return (done = visibleBox(QStringLiteral("exportCompleteAlert"))) != nullptr || visibleBox(QStringLiteral("exportFailedAlert"));
  }, 300);
  ::umask(umaskBefore);
  ASSERT_TRUE(ended) << visibleAlerts();
  ASSERT_NE(done, nullptr) << visibleAlerts();
  EXPECT_EQ(done->informativeText().toStdString(), "Your video has been exported to Demo.gif.");
  EXPECT_EQ(*openedIn, folder_.path() / "home" / "Videos");
  EXPECT_EQ(fs::status(destination).permissions() & fs::perms::all, fs::perms(0640));

  // "Show in File Manager" where no file manager answers and no program opens folders: the window
  // says where the file is.
  QMessageBox* note = nullptr;
  {
    test::ScopedEnvironment noPrograms;
    noPrograms.set("PATH", (folder_.path() / "no-programs").string());
    QTest::mouseClick(buttonTitled(done, QStringLiteral("Show in File Manager")), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return (note = visibleBox(QStringLiteral("revealFailedAlert"))) != nullptr; }, 20)) << visibleAlerts();
  }
  EXPECT_EQ(note->text(), QStringLiteral("No File Manager"));
  EXPECT_EQ(note->informativeText().toStdString(), "No file manager could show Demo.gif. It is in " + folder_.path().string() + ".");
  EXPECT_EQ(note->windowModality(), Qt::WindowModal);
  QTest::mouseClick(buttonTitled(note, QStringLiteral("Copy Path")), Qt::LeftButton);
  EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), destination.string());

  // An animated GIF of the recording's length whose first picture is the recording's red.
  EXPECT_EQ(readFile(destination).value_or("").substr(0, 6), "GIF89a");
  const std::string probed = test::runCommand("ffprobe -v error -select_streams v:0 -show_entries stream=codec_name,width -show_entries "
                                              "format=duration -of default=nw=1 '" + destination.string() + "'");
  EXPECT_NE(probed.find("codec_name=gif"), std::string::npos) << probed;
  EXPECT_NE(probed.find("width=320"), std::string::npos) << probed;
  const auto at = probed.find("duration=");
  ASSERT_NE(at, std::string::npos) << probed;
  EXPECT_NEAR(std::stod(probed.substr(at + 9)), 3.0, 0.2);
  const std::string firstPixel = test::runCommand("ffmpeg -v error -i '" + destination.string() +
                                                  "' -frames:v 1 -vf crop=1:1:160:90 -f rawvideo -pix_fmt rgb24 - | od -An -tu1");
  std::istringstream rgb(firstPixel);
  int r = 0, g = 0, b = 0;
  rgb >> r >> g >> b;
  EXPECT_TRUE(isRed(QColor(r, g, b))) << firstPixel;
  EXPECT_EQ(gifIntermediates(), before) << "the intermediate movie stayed behind";
  EXPECT_TRUE(spinUntil([&] { return preview() && !preview()->isPreviewFrozen() && preview()->shownFrame(); }, 10));
}

TEST_F(AppEditorWindow, AnEditSavedFromTheWindowIsThereAfterReopeningAndSaveAsRetitlesTheWindow) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = writePackage("Demo");
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(package));
  auto* save = child<QPushButton>("editor.save");
  ASSERT_TRUE(save);
  ASSERT_TRUE(spinUntil([&] { return save->isEnabled(); }, 10));

  // An opened project saves on request: the edit is unsaved until Save.
  const ZoomRegion region = ZoomRegion::make(0.5, 1.0, 2.0, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt);
  editor()->session().addZoomRegion(region);
  ASSERT_TRUE(spinUntil([&] { return delegate_->hasUnsavedChanges(); }, 5));
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !delegate_->hasUnsavedChanges(); }, 10));

  delegate_->closeCurrentProject();
  ASSERT_EQ(delegate_->editor(), nullptr);
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(package));
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  const auto& regions = editor()->session().zoomRegions();
  ASSERT_EQ(regions.size(), 1u);
  EXPECT_EQ(regions.front().id, region.id);

  // Save As: the copy becomes the open project and names the window.
  const fs::path copy = folder_.path() / "Copy.quillframe";
  const auto answered = answerSavePanel(QStringLiteral("saveProjectPanel"), copy);
  auto* saveAs = child<QPushButton>("editor.saveAs");
  ASSERT_TRUE(saveAs);
  ASSERT_TRUE(spinUntil([&] { return saveAs->isEnabled() && saveAs->isVisible() && !saveAs->rect().isEmpty(); }, 10))
      << saveAs->isEnabled() << saveAs->isVisible() << saveAs->width() << "x" << saveAs->height();
  QTest::mouseClick(saveAs, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return delegate_->currentProjectURL() && fs::equivalent(*delegate_->currentProjectURL(), copy); }, 20))
      << "panel answered: " << *answered << " " << visibleAlerts();
  EXPECT_EQ(window()->windowTitle().toStdString(), "Editing: " + delegate_->currentProjectManifest()->displayName);
  EXPECT_TRUE(fs::exists(copy / "project.json"));
}

// Closing the editor window during an export cancels it, whether the export was still being
// prepared or already writing: the engine ends the attempt cancelled and is free for the next one,
// and neither the movie nor a partial file is left where it was going.
TEST_F(AppEditorWindow, ClosingTheWindowDuringAnExportCancelsIt) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ExportManager& manager = delegate_->exportService().manager();
  auto states = std::make_shared<std::vector<ExportState::Case>>();
  manager.observeState([states](const ExportState& state) { states->push_back(state.kind); });

  enum class When { preparing, writing };
  const struct {
    const char* name;
    When when;
    bool gif;  // a GIF's intermediate movie is being written
  } cases[] = {{"preparing", When::preparing, false}, {"writing", When::writing, false}, {"writing a GIF", When::writing, true}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage(std::string("Closed while ") + c.name, false, longMovie())));
    auto* exportButton = child<QPushButton>(c.gif ? "editor.exportGIF" : "editor.export");
    ASSERT_TRUE(exportButton);
    ASSERT_TRUE(spinUntil([&] { return exportButton->isEnabled(); }, 10));
    const fs::path folder = folder_.path() / (std::string("exports ") + c.name);
    fs::create_directories(folder);
    const fs::path destination = folder / (c.gif ? "Closed.gif" : "Closed.mp4");
    const std::set<fs::path> intermediatesBefore = gifIntermediates();
    answerSavePanel(QStringLiteral("exportSavePanel"), destination);
    states->clear();
    QTest::mouseClick(exportButton, Qt::LeftButton);
    if (c.when == When::writing) {
      ASSERT_TRUE(spinUntil([&] { return manager.state().kind == ExportState::Case::exporting && manager.state().progress > 0; }, 120))
          << visibleAlerts();
    }
    // The window closes with the export in the stage this case is about.
    ASSERT_EQ(manager.state().kind, c.when == When::writing ? ExportState::Case::exporting : ExportState::Case::preparing);
    ASSERT_LT(manager.state().progress, 1.0f);
    const std::optional<std::string> attempt = manager.attemptAdmission().activeAttemptID;
    ASSERT_TRUE(attempt);

    window()->close();
    ASSERT_EQ(delegate_->editor(), nullptr);
    ASSERT_TRUE(spinUntil([&] { return manager.state().kind == ExportState::Case::idle && !manager.hasRunningExport(); }, 120));
    EXPECT_NE(std::ranges::find(*states, ExportState::Case::cancelling), states->end());
    EXPECT_EQ(std::ranges::find(*states, ExportState::Case::completed), states->end());
    EXPECT_EQ(std::ranges::find(*states, ExportState::Case::failed), states->end());
    EXPECT_EQ(manager.attemptAdmission(), ExportAttemptAdmission{});
    std::optional<ExportAttemptDiagnostics::Phase> phase;
    for (const auto& receipt : ExportAttemptDiagnostics::shared().receipts())
      if (receipt.attemptID == *attempt) phase = receipt.phase;
    EXPECT_EQ(phase, ExportAttemptDiagnostics::Phase::cancelled);
    EXPECT_FALSE(fs::exists(destination));
    EXPECT_TRUE(fs::is_empty(folder)) << "a partial file stayed beside the destination";
    EXPECT_TRUE(spinUntil([&] { return gifIntermediates() == intermediatesBefore; }, 10)) << "the GIF's intermediate movie stayed behind";
    EXPECT_EQ(visibleBox(QStringLiteral("exportCompleteAlert")), nullptr);
    EXPECT_EQ(visibleBox(QStringLiteral("exportFailedAlert")), nullptr);
  }
}

// A project whose last export's audio was doubtful opens with the review notice: it names the
// exported file and says why, "Listen to Export" reports a file that has gone, and "Dismiss" hides
// the notice for good (a message about saving the choice stays on its own).
TEST_F(AppEditorWindow, TheAudioReviewNoticeNamesTheExportReportsAMovedFileAndStaysDismissed) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = writePackage("Demo");
  const fs::path gone = folder_.path() / "exports" / "Demo export.mp4";
  const ExportAudioReview stored{FileUrl::fromPath(gone)->toString(),
                                 {ExportAudioHealth::Status::unknown, {"source_audio_health_unavailable"}}, false};
  ASSERT_TRUE(writeExportAudioReview(stored, package));
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(package));

  auto* notice = child<QWidget>("exportAudioReviewNotice");
  auto* headline = child<QLabel>("exportAudioReviewNotice.headline");
  auto* fileName = child<QLabel>("exportAudioReviewNotice.fileName");
  auto* health = child<QLabel>("exportAudioReviewNotice.health");
  auto* noticeError = child<QLabel>("exportAudioReviewNotice.error");
  auto* listen = child<QPushButton>("exportAudioReviewNotice.listen");
  auto* dismiss = child<QPushButton>("exportAudioReviewNotice.dismiss");
  auto* aloneError = child<QLabel>("exportAudioReviewError");
  ASSERT_TRUE(notice && headline && fileName && health && noticeError && listen && dismiss && aloneError);
  ASSERT_TRUE(spinUntil([&] { return notice->isVisible(); }, 10));
  EXPECT_EQ(headline->text(), QStringLiteral("Review audio from the last export"));
  EXPECT_EQ(fileName->text(), QStringLiteral("Demo export.mp4"));
  EXPECT_EQ(health->text().toStdString(),
            "Source audio diagnostics are unavailable. The export was sampled, but its full audio continuity could not be confirmed. "
            "Listen before sharing.");
  EXPECT_FALSE(noticeError->isVisible());
  EXPECT_FALSE(aloneError->isVisible());
  EXPECT_EQ(listen->text(), QStringLiteral("Listen to Export"));

  // The export was moved away since: the notice says so under its sentence and stays.
  const QString goneText = QStringLiteral("The exported file could not be opened. It may have been moved or removed.");
  QTest::mouseClick(listen, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return noticeError->isVisible(); }, 5));
  EXPECT_EQ(noticeError->text(), goneText);
  EXPECT_TRUE(notice->isVisible());

  // Dismissed: the notice goes. An opened project does not save on its own, so the choice waits
  // for Save and the package still holds the review as it was.
  QTest::mouseClick(dismiss, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !notice->isVisible(); }, 5));
  EXPECT_FALSE(aloneError->isVisible());
  EXPECT_TRUE(editor()->session().exportAudioReview()->dismissed);
  EXPECT_FALSE(readExportAudioReview(package).review->dismissed);

  // Save while the review cannot be written (a folder stands where its file goes): the failure is
  // shown on its own, the choice kept for the session.
  const fs::path reviewFile = package / std::string(kExportAudioReviewFileName);
  fs::remove(reviewFile);
  fs::create_directory(reviewFile);
  auto* save = child<QPushButton>("editor.save");
  ASSERT_TRUE(save);
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return aloneError->isVisible(); }, 10));
  EXPECT_EQ(aloneError->text(), QStringLiteral("The audio review could not be saved. Your review choice is kept for this session."));
  EXPECT_FALSE(notice->isVisible());

  // Saved again once it can be written: the dismissed review is in the package and the message goes.
  fs::remove(reviewFile);
  QTest::mouseClick(save, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return readExportAudioReview(package).review.has_value() && !aloneError->isVisible(); }, 10));
  const auto written = readExportAudioReview(package);
  EXPECT_TRUE(written.review->dismissed);
  EXPECT_EQ(written.review->exportURL, stored.exportURL);

  delegate_->closeCurrentProject();
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(package));
  ASSERT_TRUE(editor()->session().exportAudioReview());
  EXPECT_TRUE(editor()->session().exportAudioReview()->dismissed);
  auto* reopened = child<QWidget>("exportAudioReview");
  ASSERT_TRUE(reopened);
  // The window has refreshed from the reopened session (its transport is live) without the notice.
  ASSERT_TRUE(spinUntil([&] { return child<QPushButton>("editor.play") && child<QPushButton>("editor.play")->isEnabled(); }, 10));
  EXPECT_FALSE(reopened->isVisible());
}

// The editor's toolbar as a user meets it: its commands by name, what each says to assistive
// technology, and undo and redo following the project's history.
TEST_F(AppEditorWindow, TheToolbarNamesItsCommandsAndFollowsTheHistory) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = openRecordedPackage("Toolbar");
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));

  const struct {
    const char* name;
    const char* text;
    const char* accessible;
    const char* help;
  } controls[] = {
      {"quillframe.editor.sourceCrop", "Crop", "Crop", "Crop the recording throughout the video"},
      {"editor.undo", "Undo", "Undo", "Undo (Ctrl+Z)"},
      {"editor.redo", "Redo", "Redo", "Redo (Ctrl+Shift+Z)"},
      {"editor.closeProject", "Close", "Close Project", "Close Project"},
      {"editor.moreOptions", "More Options", "More Options", "More Options"},
      {"editor.layouts", "Layouts", "Layouts", "Choose the authored layout format"},
      {"editor.export", "Export", "Export Video", "Export video"},
  };
  for (const auto& c : controls) {
    SCOPED_TRACE(c.name);
    auto* control = child<QAbstractButton>(c.name);
    ASSERT_TRUE(control);
    EXPECT_TRUE(control->isVisible());
    EXPECT_EQ(control->text().toStdString(), c.text);
    EXPECT_EQ(control->accessibleName().toStdString(), c.accessible);
    EXPECT_EQ(control->toolTip().toStdString(), c.help);
  }
  auto* title = child<QLabel>("editor.title");
  ASSERT_TRUE(title);
  EXPECT_EQ(title->text(), QStringLiteral("Quillframe Editor"));
  // No crop yet: nothing to remove. A fresh history: nothing to undo or redo.
  EXPECT_FALSE(child<QWidget>("editor.removeCrop")->isVisible());
  auto* undo = child<QPushButton>("editor.undo");
  auto* redo = child<QPushButton>("editor.redo");
  ASSERT_TRUE(spinUntil([&] { return child<QWidget>("quillframe.editor.sourceCrop")->isEnabled(); }, 5));
  EXPECT_FALSE(undo->isEnabled());
  EXPECT_FALSE(redo->isEnabled());

  // An edit: Undo comes alive; clicking it takes the edit back and offers Redo.
  const auto before = editor()->session().zoomRegions();
  editor()->session().addZoomRegion(ZoomRegion::make(0.2, 0.5, 2.0, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt));
  ASSERT_TRUE(spinUntil([&] { return undo->isEnabled(); }, 5));
  QTest::mouseClick(undo, Qt::LeftButton);
  EXPECT_EQ(editor()->session().zoomRegions(), before);
  ASSERT_TRUE(spinUntil([&] { return redo->isEnabled(); }, 5));
  QTest::mouseClick(redo, Qt::LeftButton);
  EXPECT_EQ(editor()->session().zoomRegions().size(), before.size() + 1);

  // Close asks the window to close, which closes the project.
  QTest::mouseClick(child<QPushButton>("editor.closeProject"), Qt::LeftButton);
  EXPECT_TRUE(spinUntil([&] { return delegate_->editor() == nullptr; }, 10));
}

// "Disable All Zooms" and "Delete All Zooms…" from More Options: each one entry in the history,
// undone with Ctrl+Z, and the autosave writes each state to project.json.
TEST_F(AppEditorWindow, MoreOptionsSwitchesAndDeletesAllZoomsAsOneUndoableStep) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = openRecordedPackage("Zooms");
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  const std::vector<ZoomRegion> regions = editor()->session().zoomRegions();
  ASSERT_FALSE(regions.empty()) << "the clicks make automatic zooms";
  auto* more = child<QToolButton>("editor.moreOptions");
  ASSERT_TRUE(more);
  ASSERT_TRUE(spinUntil([&] { return more->isEnabled(); }, 5));
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));

  const QPointer<VideoPreviewArea> drawnWithZooms = preview();
  ASSERT_TRUE(chooseFromMenu(more, QStringLiteral("Disable All Zooms")));
  EXPECT_FALSE(editor()->session().zoomEffectsEnabled());
  // The preview draws the edit at once: it is made again from the changed document.
  EXPECT_TRUE(spinUntil([&] { return !drawnWithZooms && preview() && preview()->shownFrame(); }, 10));
  EXPECT_EQ(editor()->session().zoomRegions(), regions) << "the regions stay; only the switch flips";
  EXPECT_EQ(historyLinesOf(package, "zoomStateReplace"), 1u);
  EXPECT_TRUE(spinUntil([&] { return currentDocumentOf(package).value("zoomEffectsEnabled", true) == false; }, 5));

  // Ctrl+Z: zooms on again, still one entry in the history, and saved so 0.6 s later.
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(editor()->session().zoomEffectsEnabled());
  EXPECT_EQ(historyLinesOf(package, "zoomStateReplace"), 1u);
  EXPECT_TRUE(spinUntil([&] { return currentDocumentOf(package).value("zoomEffectsEnabled", false) == true; }, 5));
  // The menu now offers to disable again, never to enable.
  ASSERT_TRUE(chooseFromMenu(more, QStringLiteral("Disable All Zooms")));
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_FALSE(chooseFromMenu(more, QStringLiteral("Enable All Zooms")));

  // Delete All Zooms…: asked first; Cancel keeps them.
  ASSERT_TRUE(chooseFromMenu(more, QStringLiteral("Delete All Zooms\u2026")));
  QMessageBox* ask = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (ask = visibleBox(QStringLiteral("deleteAllZoomsAlert"))) != nullptr; }, 5));
  EXPECT_EQ(ask->text(), QStringLiteral("Delete all zooms?"));
  EXPECT_EQ(ask->informativeText(), QStringLiteral("This removes all zoom segments from the project. You can undo this action."));
  EXPECT_EQ(ask->windowModality(), Qt::WindowModal);
  QTest::mouseClick(buttonTitled(ask, QStringLiteral("Cancel")), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return !visibleBox(QStringLiteral("deleteAllZoomsAlert")); }, 5));
  EXPECT_EQ(editor()->session().zoomRegions(), regions);

  ASSERT_TRUE(chooseFromMenu(more, QStringLiteral("Delete All Zooms\u2026")));
  ASSERT_TRUE(spinUntil([&] { return (ask = visibleBox(QStringLiteral("deleteAllZoomsAlert"))) != nullptr; }, 5));
  QTest::mouseClick(buttonTitled(ask, QStringLiteral("Delete All")), Qt::LeftButton);
  EXPECT_TRUE(editor()->session().zoomRegions().empty());
  EXPECT_TRUE(editor()->session().zoomEffectsEnabled());
  EXPECT_TRUE(spinUntil([&] { return currentDocumentOf(package).value("zoomRegions", Json::array({1})).empty(); }, 5));
  // Without zooms the menu has no zoom items.
  EXPECT_FALSE(chooseFromMenu(more, QStringLiteral("Delete All Zooms\u2026")));

  ASSERT_TRUE(spinUntil([&] { return !visibleBox(QStringLiteral("deleteAllZoomsAlert")); }, 5));
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor()->session().zoomRegions(), regions) << "all " << regions.size() << " come back";
  EXPECT_TRUE(spinUntil([&] { return currentDocumentOf(package)["zoomRegions"].size() == regions.size(); }, 5));
  // Ctrl+Shift+Z deletes them again.
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier | Qt::ShiftModifier);
  EXPECT_TRUE(editor()->session().zoomRegions().empty());
}

// While an export is prepared or written the project cannot be edited: Crop, Undo, Redo and More
// Options are disabled, Ctrl+Z does nothing, and the export control says an export runs; Close
// waits only while the preview is frozen for it. Cancelled, all of it comes back.
TEST_F(AppEditorWindow, AnExportRunningBlocksEveryEditCommand) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Blocked", false, longMovie())));
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  editor()->session().addZoomRegion(ZoomRegion::make(0.2, 0.5, 2.0, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt));
  const auto regions = editor()->session().zoomRegions();
  auto* crop = child<QPushButton>("quillframe.editor.sourceCrop");
  auto* undo = child<QPushButton>("editor.undo");
  auto* more = child<QToolButton>("editor.moreOptions");
  auto* close = child<QPushButton>("editor.closeProject");
  auto* exportButton = child<QPushButton>("editor.export");
  auto* exporting = child<QLabel>("editor.exportingIndicator");
  ASSERT_TRUE(crop && undo && more && close && exportButton && exporting);
  ASSERT_TRUE(spinUntil([&] { return crop->isEnabled() && undo->isEnabled() && more->isEnabled(); }, 5));
  EXPECT_FALSE(exporting->isVisible());

  answerSavePanel(QStringLiteral("exportSavePanel"), folder_.path() / "Blocked.mp4");
  QTest::mouseClick(exportButton, Qt::LeftButton);
  ExportManager& manager = delegate_->exportService().manager();
  ASSERT_TRUE(spinUntil([&] { return manager.state().kind == ExportState::Case::exporting && manager.state().progress > 0; }, 120))
      << visibleAlerts();
  ASSERT_TRUE(spinUntil([&] { return exporting->isVisible(); }, 5));
  EXPECT_EQ(exporting->text(), QStringLiteral("Exporting..."));
  EXPECT_EQ(exporting->toolTip(), QStringLiteral("An export is currently in progress."));
  EXPECT_FALSE(exportButton->isVisible());
  EXPECT_EQ(exportButton->accessibleDescription(), QStringLiteral("Exporting"));
  for (QWidget* control : std::initializer_list<QWidget*>{crop, undo, child<QPushButton>("editor.redo"), more, close})
    EXPECT_FALSE(control->isEnabled()) << control->objectName().toStdString();
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor()->session().zoomRegions(), regions);

  QTest::mouseClick(child<QPushButton>("editor.cancelExport"), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return manager.state().kind == ExportState::Case::idle && !manager.hasRunningExport(); }, 120));
  EXPECT_TRUE(spinUntil([&] { return crop->isEnabled() && undo->isEnabled() && more->isEnabled() && close->isEnabled(); }, 20));
  EXPECT_TRUE(exportButton->isVisible());
  EXPECT_FALSE(exporting->isVisible());
  QTest::keyClick(window(), Qt::Key_Z, Qt::ControlModifier);
  EXPECT_NE(editor()->session().zoomRegions(), regions) << "Ctrl+Z works again";
}

// "Report This Issue…" of a failed export opens the report in the export category with the
// failure's incident and the project's facts; "Report an Issue…" of More Options opens a plain one
// about the same project.
TEST_F(AppEditorWindow, IssueReportsFromTheEditorCarryTheProjectAndAFailedExportsIncident) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = writePackage("Broken");
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(package));
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  const auto paths = *editor()->session().projectPaths();
  const std::string projectId = delegate_->currentProjectManifest()->projectId;

  auto* more = child<QToolButton>("editor.moreOptions");
  ASSERT_TRUE(more);
  ASSERT_TRUE(chooseFromMenu(more, QStringLiteral("Report an Issue\u2026")));
  ASSERT_EQ(reports_.size(), 1u);
  EXPECT_EQ(reports_[0].trigger, IssueReportRequest::Trigger::menu);
  EXPECT_EQ(reports_[0].category, IssueReportRequest::Category::other);
  EXPECT_EQ(reports_[0].incident, IssueReportRequest::Incident{});
  ASSERT_TRUE(reports_[0].project);
  EXPECT_TRUE(fs::equivalent(reports_[0].project->packageURL, package));
  EXPECT_EQ(reports_[0].project->segmentCount, editor()->session().segmentManager().segments().size());
  EXPECT_EQ(reports_[0].project->zoomRegionCount, 0u);
  EXPECT_NEAR(reports_[0].project->totalDurationSeconds.value_or(0), 3.0, 0.1);

  // The recording goes bad on disk after it was opened: the export cannot read it.
  ASSERT_TRUE(writeFileAtomically(paths.screenRecordingURL, "not a movie"));
  answerSavePanel(QStringLiteral("exportSavePanel"), folder_.path() / "Broken.mp4");
  QTest::mouseClick(child<QPushButton>("editor.export"), Qt::LeftButton);
  QMessageBox* failed = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (failed = visibleBox(QStringLiteral("exportFailedAlert"))) != nullptr; }, 120)) << visibleAlerts();
  EXPECT_TRUE(failed->informativeText().startsWith(QStringLiteral("The video could not be exported. Please try again.\n\nDetails: ")));
  QTest::mouseClick(buttonTitled(failed, QStringLiteral("Report This Issue\u2026")), Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return reports_.size() == 2; }, 5));
  const IssueReportRequest& report = reports_[1];
  EXPECT_EQ(report.trigger, IssueReportRequest::Trigger::exportFailure);
  EXPECT_EQ(report.category, IssueReportRequest::Category::exportFailure);
  EXPECT_EQ(toString(report.category), "export");
  EXPECT_EQ(report.incident.projectId, projectId);
  EXPECT_TRUE(report.incident.exportAttemptId.has_value());
  ASSERT_TRUE(report.project);
  EXPECT_TRUE(fs::equivalent(report.project->packageURL, package));
}

// A setting changed just before the window closes is not lost: the editor records it while
// closing, and the reopened project has it, as a step that can be undone.
TEST_F(AppEditorWindow, ASettingChangedJustBeforeClosingIsKeptAndUndoable) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = openRecordedPackage("Closing");
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  auto* view = dynamic_cast<VideoEditorView*>(window()->centralWidget());
  ASSERT_TRUE(view);
  view->changeSettings([](SettingsSnapshot& settings) { settings.paddingPercent = 12; });
  // Still inside its quiet time: nothing recorded yet, the project marked changed already.
  EXPECT_EQ(editor()->session().settings().paddingPercent, 5);
  EXPECT_EQ(historyLinesOf(package, "settingsUpdate"), 0u);
  EXPECT_TRUE(spinUntil([&] { return delegate_->hasUnsavedChanges(); }, 0.2));
  EXPECT_EQ(historyLinesOf(package, "settingsUpdate"), 0u);
  window()->close();
  ASSERT_TRUE(spinUntil([&] { return delegate_->editor() == nullptr; }, 10));
  EXPECT_EQ(historyLinesOf(package, "settingsUpdate"), 1u);
  EXPECT_EQ(currentDocumentOf(package)["settings"].value("paddingPercent", 0.0), 12);

  delegate_->openProject(package);
  ASSERT_TRUE(spinUntil([&] { return editor() && editor()->session().isEditable(); }, 30));
  EXPECT_EQ(editor()->session().settings().paddingPercent, 12);
  ASSERT_TRUE(spinUntil([&] { return child<QPushButton>("editor.undo") && child<QPushButton>("editor.undo")->isEnabled(); }, 10));
  QTest::mouseClick(child<QPushButton>("editor.undo"), Qt::LeftButton);
  EXPECT_EQ(editor()->session().settings().paddingPercent, 5);
}

// Deleting the recorded keys, confirmed in the real alert: cursor.json loses only "keyEvents"; a
// file that is not an object is refused in "Keyboard Data Error" and left as it was.
TEST_F(AppEditorWindow, KeyboardDataIsDeletedOnlyAfterConfirmingAndABrokenFileIsLeftAlone) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = openRecordedPackage("Keys");
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  auto* view = dynamic_cast<VideoEditorView*>(window()->centralWidget());
  ASSERT_TRUE(view);
  const fs::path cursor = editor()->session().projectPaths()->cursorDataURL;
  Json withKeys = *parseJson(readFile(cursor).value_or("{}"));
  withKeys["keyEvents"] = Json::array({Json{{"timestamp", 0.5}, {"keyCode", 0}, {"characters", "a"}}});
  ASSERT_TRUE(writeFileAtomically(cursor, withKeys.dump()));

  const struct {
    const char* button;
    bool deleted;
  } answers[] = {{"Cancel", false}, {"Delete", true}};
  for (const auto& answer : answers) {
    SCOPED_TRACE(answer.button);
    view->confirmDeleteKeyboardData();
    QMessageBox* ask = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (ask = visibleBox(QStringLiteral("deleteKeyboardDataAlert"))) != nullptr; }, 5));
    EXPECT_EQ(ask->text(), QStringLiteral("Delete Keyboard Data?"));
    EXPECT_EQ(ask->informativeText(), QStringLiteral("This will permanently remove recorded keyboard events from this project."));
    QTest::mouseClick(buttonTitled(ask, QString::fromLatin1(answer.button)), Qt::LeftButton);
    ASSERT_TRUE(spinUntil([&] { return !visibleBox(QStringLiteral("deleteKeyboardDataAlert")); }, 5));
    if (!answer.deleted) {
      test::spinFor(0.3);
      EXPECT_EQ(visibleBox(QStringLiteral("keyboardDataDeletedAlert")), nullptr);
      EXPECT_EQ(*parseJson(readFile(cursor).value_or("")), withKeys);
      continue;
    }
    QMessageBox* done = nullptr;
    ASSERT_TRUE(spinUntil([&] { return (done = visibleBox(QStringLiteral("keyboardDataDeletedAlert"))) != nullptr; }, 5)) << visibleAlerts();
    EXPECT_EQ(done->text(), QStringLiteral("Keyboard Data Deleted"));
    EXPECT_EQ(done->informativeText(), QStringLiteral("Recorded keyboard events were removed from this project."));
    QTest::mouseClick(buttonTitled(done, QStringLiteral("OK")), Qt::LeftButton);
    Json expected = withKeys;
    expected.erase("keyEvents");
    EXPECT_EQ(readFile(cursor).value_or(""), *toPrettyJson(expected));
    // The preview is made again from the file and shows a frame.
    EXPECT_TRUE(spinUntil([&] { return preview() && preview()->shownFrame(); }, 10));
  }

  const std::string broken = R"([{"keyEvents": []}])";
  ASSERT_TRUE(writeFileAtomically(cursor, broken));
  view->confirmDeleteKeyboardData();
  QMessageBox* ask = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (ask = visibleBox(QStringLiteral("deleteKeyboardDataAlert"))) != nullptr; }, 5));
  QTest::mouseClick(buttonTitled(ask, QStringLiteral("Delete")), Qt::LeftButton);
  QMessageBox* error = nullptr;
  ASSERT_TRUE(spinUntil([&] { return (error = visibleBox(QStringLiteral("keyboardDataErrorAlert"))) != nullptr; }, 5)) << visibleAlerts();
  EXPECT_EQ(error->text(), QStringLiteral("Keyboard Data Error"));
  EXPECT_EQ(error->informativeText(), QStringLiteral("The file \u201ccursor.json\u201d couldn\u2019t be opened because it isn\u2019t in the correct format."));
  EXPECT_EQ(readFile(cursor).value_or(""), broken);
  QTest::mouseClick(buttonTitled(error, QStringLiteral("OK")), Qt::LeftButton);
}

// The preview keys as a user presses them in the editor window: a held Space toggles playback
// once; Ctrl+Shift+F plays full screen with the rail, inspector and timeline gone; Left jumps back
// 10 s; Escape leaves full screen and brings the panes back.
TEST_F(AppEditorWindow, PreviewKeysPlayOnceWhenHeldAndDriveFullScreenPlayback) {
  ASSERT_NO_FATAL_FAILURE(launch());
  ASSERT_NO_FATAL_FAILURE(openAndWaitForPreview(writePackage("Keys")));
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  auto* view = dynamic_cast<VideoEditorView*>(window()->centralWidget());
  ASSERT_TRUE(view);
  // The panes the application puts in; stand-ins here, each a plain widget.
  auto* rail = new QLabel(QStringLiteral("Rail"));
  auto* inspector = new QLabel(QStringLiteral("Inspector"));
  auto* timeline = new QLabel(QStringLiteral("Timeline"));
  view->setRail(rail);
  view->setInspector(inspector);
  view->setTimelinePane(timeline);
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  preview()->setFocus();
  auto target = [&]() -> QWidget* { return QApplication::focusWidget() ? QApplication::focusWidget() : window(); };
  auto pressAndRepeat = [&](Qt::Key key, Qt::KeyboardModifiers modifiers, int repeats) {
    QWidget* to = target();
    QTest::simulateEvent(to, true, key, modifiers, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), false);
    for (int i = 0; i < repeats; ++i) QTest::simulateEvent(to, true, key, modifiers, key == Qt::Key_Space ? QStringLiteral(" ") : QString(), true);
    QTest::simulateEvent(to, false, key, modifiers, QString(), false);
  };

  // Held: one press and five repeats play, and only once.
  ASSERT_FALSE(preview()->isPlaying());
  pressAndRepeat(Qt::Key_Space, Qt::NoModifier, 5);
  EXPECT_TRUE(spinUntil([&] { return preview()->isPlaying(); }, 5));
  pressAndRepeat(Qt::Key_Space, Qt::NoModifier, 0);
  ASSERT_TRUE(spinUntil([&] { return !preview()->isPlaying(); }, 5));

  // Full screen: the preview alone, playing.
  ASSERT_TRUE(rail->isVisible() && inspector->isVisible() && timeline->isVisible());
  pressAndRepeat(Qt::Key_F, Qt::ControlModifier | Qt::ShiftModifier, 0);
  EXPECT_TRUE(view->state().values().isPlayingFullScreen);
  EXPECT_TRUE(spinUntil([&] { return preview()->isPlaying(); }, 5));
  EXPECT_FALSE(rail->isVisible());
  EXPECT_FALSE(inspector->isVisible());
  EXPECT_FALSE(timeline->isVisible());
  EXPECT_FALSE(child<QWidget>("editor.toolbar")->isVisible());
  EXPECT_TRUE(preview()->isVisible());
  // Paused at 2.5 s, Left goes 10 s back: to the start.
  pressAndRepeat(Qt::Key_Space, Qt::NoModifier, 0);
  ASSERT_TRUE(spinUntil([&] { return !preview()->isPlaying(); }, 5));
  preview()->seek(2.5);
  ASSERT_TRUE(spinUntil([&] { return std::abs(preview()->currentTime() - 2.5) < 0.05; }, 5));
  pressAndRepeat(Qt::Key_Left, Qt::NoModifier, 0);
  EXPECT_TRUE(spinUntil([&] { return preview()->currentTime() < 0.05; }, 5)) << preview()->currentTime();

  pressAndRepeat(Qt::Key_Escape, Qt::NoModifier, 0);
  EXPECT_FALSE(view->state().values().isPlayingFullScreen);
  EXPECT_TRUE(spinUntil([&] { return rail->isVisible() && inspector->isVisible() && timeline->isVisible(); }, 5));
  EXPECT_TRUE(child<QWidget>("editor.toolbar")->isVisible());
  // Out of full screen, Left and Escape are not the preview's.
  preview()->seek(2.0);
  ASSERT_TRUE(spinUntil([&] { return std::abs(preview()->currentTime() - 2.0) < 0.05; }, 5));
  pressAndRepeat(Qt::Key_Left, Qt::NoModifier, 0);
  test::spinFor(0.2);
  EXPECT_GT(preview()->currentTime(), 1.5);
}

// Cropping as a user does it: Crop, a draft of the left half, Shift+Right three times, Return. The
// crop moved 30 source pixels, is one history entry, and the banner says how many automatic zooms
// it leaves without a target. Ctrl+Z does nothing while cropping; Escape drops a nudged draft.
TEST_F(AppEditorWindow, CropModeAppliesANudgedDraftAsOneUndoableEdit) {
  ASSERT_NO_FATAL_FAILURE(launch());
  const fs::path package = openRecordedPackage("Crop");
  ASSERT_FALSE(package.empty());
  ASSERT_TRUE(spinUntil([&] { return editor()->session().isEditable(); }, 10));
  auto* view = dynamic_cast<VideoEditorView*>(window()->centralWidget());
  ASSERT_TRUE(view);
  ASSERT_FALSE(editor()->session().zoomRegions().empty());
  window()->activateWindow();
  ASSERT_TRUE(QTest::qWaitForWindowActive(window()));
  auto press = [&](Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
    QTest::keyClick(QApplication::focusWidget() ? QApplication::focusWidget() : window(), key, modifiers);
  };
  auto* crop = child<QPushButton>("quillframe.editor.sourceCrop");
  ASSERT_TRUE(crop);
  ASSERT_TRUE(spinUntil([&] { return crop->isEnabled(); }, 5));
  const std::size_t settingsLines = historyLinesOf(package, "settingsUpdate");

  QTest::mouseClick(crop, Qt::LeftButton);
  ASSERT_TRUE(view->cropEditor());
  EXPECT_TRUE(spinUntil([&] { return !crop->isEnabled() && !child<QToolButton>("editor.moreOptions")->isEnabled(); }, 5));
  EXPECT_FALSE(child<QPushButton>("editor.export")->isEnabled());
  EXPECT_EQ(child<QPushButton>("editor.export")->toolTip(), QStringLiteral("Apply or cancel crop before exporting."));
  view->setCropDraft({0, 0, 0.5, 1});
  const SettingsSnapshot before = editor()->session().settings();
  const auto zooms = editor()->session().zoomRegions();
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_TRUE(view->cropEditor()) << "Ctrl+Z leaves the crop mode alone";
  EXPECT_EQ(editor()->session().settings(), before);
  EXPECT_EQ(editor()->session().zoomRegions(), zooms);
  for (int i = 0; i < 3; ++i) press(Qt::Key_Right, Qt::ShiftModifier);
  ASSERT_TRUE(view->cropEditor());
  EXPECT_EQ(view->cropEditor()->pixelRect(), Rect(30, 0, 32, 48));
  auto* draft = child<QLabel>("editor.cropDraft");
  ASSERT_TRUE(draft);
  EXPECT_TRUE(draft->isVisible());
  EXPECT_TRUE(draft->text().startsWith(QStringLiteral("Crop 32 \u00d7 48 px at 30, 0."))) << draft->text().toStdString();
  press(Qt::Key_Return);
  EXPECT_FALSE(draft->isVisible());
  EXPECT_FALSE(view->cropEditor());
  const auto& applied = editor()->session().settings().sourceCropSettings;
  ASSERT_TRUE(applied.rect());
  EXPECT_DOUBLE_EQ(applied.rect()->x, 30.0 / 64);
  EXPECT_DOUBLE_EQ(applied.rect()->width, 0.5);
  EXPECT_EQ(historyLinesOf(package, "settingsUpdate"), settingsLines + 1);
  auto* banner = child<QLabel>("editor.cropStatusMessage");
  ASSERT_TRUE(banner);
  EXPECT_TRUE(spinUntil([&] { return banner->isVisible(); }, 5));
  EXPECT_TRUE(banner->text().startsWith(QStringLiteral("Crop applied. ")) && banner->text().endsWith(QStringLiteral(" automatic zooms inactive with this crop.")))
      << banner->text().toStdString();
  QTest::mouseClick(child<QToolButton>("editor.dismissCropMessage"), Qt::LeftButton);
  EXPECT_FALSE(banner->isVisible());

  // Nudged, then Escape: the project's crop stays as applied.
  const SourceCropSettings kept = applied;
  ASSERT_TRUE(spinUntil([&] { return crop->isEnabled(); }, 5));
  QTest::mouseClick(crop, Qt::LeftButton);
  ASSERT_TRUE(view->cropEditor());
  press(Qt::Key_Left, Qt::ShiftModifier);
  press(Qt::Key_Escape);
  EXPECT_FALSE(view->cropEditor());
  EXPECT_EQ(editor()->session().settings().sourceCropSettings, kept);
  EXPECT_EQ(historyLinesOf(package, "settingsUpdate"), settingsLines + 1);

  // Remove Crop, then Ctrl+Z brings the crop back.
  auto* remove = child<QPushButton>("editor.removeCrop");
  ASSERT_TRUE(spinUntil([&] { return remove->isVisible() && remove->isEnabled(); }, 5));
  QTest::mouseClick(remove, Qt::LeftButton);
  EXPECT_FALSE(editor()->session().settings().sourceCropSettings.hasCrop());
  EXPECT_TRUE(spinUntil([&] { return !remove->isVisible(); }, 5));
  press(Qt::Key_Z, Qt::ControlModifier);
  EXPECT_EQ(editor()->session().settings().sourceCropSettings, kept);
}

TEST(ExportAudioReviewNotice, TheFileNameIsTheURLsLastComponentDecoded) {
  EXPECT_EQ(ExportAudioReviewNotice::exportedFileName("file:///home/u/Movies/Demo%20export.mp4"), QStringLiteral("Demo export.mp4"));
  EXPECT_EQ(ExportAudioReviewNotice::exportedFileName("file:///tmp/caf%C3%A9.mov"), QStringLiteral("caf\u00e9.mov"));
  EXPECT_EQ(ExportAudioReviewNotice::exportedFileName("not a url/"), QString());
}

}  // namespace
}  // namespace qf

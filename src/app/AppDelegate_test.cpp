// The application object under a real X display: its windows, menus, project opening, the save
// question and quitting, driven as a user would (real alerts clicked, real windows closed).
#include "app/AppDelegate.h"

#include "app/AppPermissionCoordinator.h"
#include "app/AppReporting.h"
#include "app/LaunchTiming.h"
#include "app/OverlayWindows.h"
#include "app/QuillframeFileCommands.h"
#include "app/RecentProjects.h"
#include "app/AppSoftwareUpdate.h"
#include "app/SettingsManager.h"
#include "app/testing/ShellTestSupport.h"
#include "platform/system/SerialQueue.h"
#include "project/PackageEditLock.h"
#include "platform/system/UserDefaults.h"
#include "support/FileLocks.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "telemetry/ModalHangMonitor.h"
#include "teleprompter/TeleprompterStore.h"

#include <QAction>
#include <QCursor>
#include <QGuiApplication>
#include <QMainWindow>
#include <QMenu>
#include <QScreen>
#include <QStandardPaths>
#include <QTest>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

using test::spinUntil;

// A recording controller that records nothing: what the shell hands it is all these tests read.
class RecordingControllerDouble final : public RecordingControllerSurface {
public:
  // Tests flip the flag by hand. Asking the double to start only counts the request and leaves
  // this answer unchanged, so a test that needs a running recording must set the flag itself.
  bool isRecording() const override { return recording; }
  void startRecording() override { ++starts; }
  void useProjectMedia(const ProjectMedia& given) override { media = given; }
  bool isFallbackMicrophoneSidecar(const std::filesystem::path&) const override { return false; }
  void releaseCameraResources() override {}
  void finishRecordingForQuit(std::function<void()> done) override {
    // The completion is kept and not called, so the test decides when the recording counts as
    // finished by invoking the stored function.
    finishRequests.push_back(std::move(done));
  }
  std::string flowPhaseLabel() const override { return recording ? "recording" : "idle"; }

  bool recording = false;
  int starts = 0;
  // Empty until the shell hands media over. Each later hand-over replaces the whole value, so
  // nothing from an earlier project can linger here unless the shell passed it again.
  std::optional<ProjectMedia> media;
  std::vector<std::function<void()>> finishRequests;
};

// Each test gets its own temporary folder, settings file and services, but no delegate until it
// calls launch(). Anything that must exist before start-up, such as packages or handedOver_, has
// to be prepared before that call.
class AppDelegateTest : public testing::Test {
protected:
  // Members are initialised in declaration order, and several take a reference to an earlier one:
  // the settings file lies in folder_, recents_ and coordinator_ use defaults_, and timing_ uses
  // reporting_ and timingQueue_. Moving a declaration can therefore hand out an object that is not
  // constructed yet.
  AppDelegateTest()
      : defaults_(folder_ / "settings.ini"),
        recents_(defaults_),
        timingQueue_("qf.test.launch-timing"),
        timing_(reporting_, timingQueue_),
        coordinator_(defaults_, reporting_, std::make_shared<SessionPermissionProbe>()) {}

  // Builds the delegate from real surfaces with the editor and the recording controller replaced,
  // runs the launch call and waits until the permissions are reported as granted. A failed ASSERT
  // in here leaves only this helper; the calling test goes on with its next line.
  void launch(std::function<void(AppSurfaceFactories&)> adjust = {}) {
    // Starts every launch with the pointer on the primary screen, whose geometry the placement
    // checks measure against, wherever an earlier test left it.
    QCursor::setPos(QGuiApplication::primaryScreen()->geometry().center());
    AppDelegate::Services services;
    services.defaults = &defaults_;
    services.reporting = &reporting_;
    services.recents = &recents_;
    services.launchTiming = &timing_;
    services.checkInstallLocation = false;
    services.surfaces = applicationSurfaces();
    // The shell's packages hold no real movie: the shell's own editor stands in (the real editor's
    // window has its own tests).
    services.surfaces.makeEditor = placeholderSurfaces().makeEditor;
    // Ownership passes to the caller through the returned pointer, while controller_ keeps a plain
    // view of the same object. That view is good only as long as the owner keeps the controller
    // alive.
    services.surfaces.makeRecordingController = [this](AppDelegate&, std::shared_ptr<ScreenRecorder>) {
      auto controller = std::make_unique<RecordingControllerDouble>();
      controller_ = controller.get();
      return controller;
    };
    // Runs after the replacements above, so a test's own surfaces win over them, and before the
    // services are moved into the delegate, after which a change here would reach nothing.
    if (adjust) adjust(services.surfaces);
    delegate_ = std::make_unique<AppDelegate>(std::move(services));
    delegate_->setPermissionCoordinator(&coordinator_);
    // Each path goes over in a call of its own, and before launching has finished. Two entries
    // thus stand for two separate hand-overs, not for one hand-over of two files.
    for (const auto& url : handedOver_) delegate_->applicationOpenFiles({url}, "openFiles");
    delegate_->applicationDidFinishLaunching();
    ASSERT_TRUE(spinUntil([&] { return coordinator_.allEssentialPermissionsGranted(); }));
  }

  // Finds an item by its exact visible text and returns null when there is none. Tests that look
  // for an absent item rely on the null; those that use the result directly need the item to
  // exist.
  QAction* fileItem(const QString& title) const {
    for (QAction* action : delegate_->fileCommands()->fileMenu()->actions()) {
      if (action->text() == title) return action;
    }
    return nullptr;
  }
  // Gives the title and enabled state of each entry in menu order, without separators. Pending
  // events are processed first so that a menu update still waiting in the queue is included.
  std::vector<std::pair<std::string, bool>> recentItems() const {
    QCoreApplication::processEvents();
    std::vector<std::pair<std::string, bool>> items;
    for (QAction* action : delegate_->fileCommands()->openRecentMenu()->actions()) {
      if (!action->isSeparator()) items.emplace_back(action->text().toStdString(), action->isEnabled());
    }
    return items;
  }
  // The editor window must already exist, because the pointer is used without a check; call this
  // only after a project has been opened.
  std::string editorTitle() const { return delegate_->videoEditorWindow()->windowTitle().toStdString(); }

  test::TempDir folder_;
  UserDefaults defaults_;
  RecentProjects recents_;
  AppReporting reporting_;
  SerialQueue timingQueue_;
  LaunchTiming timing_;
  AppPermissionCoordinator coordinator_;
  // Read once, inside launch(), so paths added later are not handed over.
  std::vector<std::filesystem::path> handedOver_;
  // Declared after the services it holds pointers to, so it is destroyed before them.
  std::unique_ptr<AppDelegate> delegate_;
  // Does not own the controller, and stays null until the factory set up in launch() has run.
  RecordingControllerDouble* controller_ = nullptr;
  // The answer is set before the action that raises the alert, because some calls, such as opening
  // a damaged package, come back only when the alert has been dealt with.
  test::AlertAnswerer alerts_;
};

// Constructs a delegate without launch(), so the checks describe what the constructor alone leaves
// behind: the starting state is set and the init time is recorded, but no control bar or recorder
// exists yet.
TEST_F(AppDelegateTest, FreshDelegateStartsOnTheControlBarWithNothingCreated) {
  AppDelegate::Services services;
  services.defaults = &defaults_;
  services.reporting = &reporting_;
  services.launchTiming = &timing_;
  AppDelegate delegate(std::move(services));
  EXPECT_EQ(AppDelegate::shared(), &delegate);
  EXPECT_EQ(delegate.currentState(), AppState::role(AppState::Role::controlBar));
  EXPECT_TRUE(delegate.autosaveEnabled());
  EXPECT_FALSE(delegate.isInitialized());
  EXPECT_TRUE(delegate.canPresentControlBar());
  EXPECT_EQ(delegate.lastWindowReassertionReason(), "none");
  EXPECT_EQ(delegate.controlBarWindow(), nullptr);
  EXPECT_EQ(delegate.screenRecorder(), nullptr);
  EXPECT_TRUE(timing_.appDelegateInitMs.has_value());
}

TEST_F(AppDelegateTest, LaunchWithoutAProjectShowsThePlacedControlBarAndDisablesTheProjectCommands) {
  launch();
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  QWidget* bar = delegate_->controlBarWindow();
  ASSERT_NE(bar, nullptr);
  ASSERT_TRUE(spinUntil([&] { return bar->isVisible(); }));
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  const QRect visible = QGuiApplication::primaryScreen()->availableGeometry();
  EXPECT_EQ(bar->size(), QSize(760, 80));
  // Centred across the available area but placed by the full screen height, 60 above the bottom
  // edge. With a 1920 by 1080 screen at the origin and no side panels, x is (1920 - 760) / 2 = 580
  // and y is 1080 - 60 - 80 = 940.
  EXPECT_EQ(bar->pos().x(), visible.x() + (visible.width() - 760) / 2);
  EXPECT_EQ(bar->pos().y(), screen.y() + screen.height() - 60 - 80);

  for (const char* title : {"Save", "Save As...", "Close Project", "Reveal in File Manager"}) {
    ASSERT_NE(fileItem(title), nullptr) << title;
    EXPECT_FALSE(fileItem(title)->isEnabled()) << title;
  }
  for (const char* title : {"Teleprompter and Speaker Notes", "Open...", "Open Recent"}) {
    ASSERT_NE(fileItem(title), nullptr) << title;
    EXPECT_TRUE(fileItem(title)->isEnabled()) << title;
  }
  EXPECT_EQ(fileItem("New"), nullptr);
  // An empty list still shows one entry, disabled, so the submenu is never blank.
  EXPECT_EQ(recentItems(), (std::vector<std::pair<std::string, bool>>{{"No Recent Projects", false}}));
  const auto help = delegate_->fileCommands()->helpMenu()->actions();
  ASSERT_EQ(help.size(), 1);
  EXPECT_EQ(help.front()->text().toStdString(), "Report an Issue…");
  // Ors the result over the whole menu, so the report item is noticed wherever it stands; it
  // belongs to the Help menu alone.
  bool inFile = false;
  for (QAction* action : delegate_->fileCommands()->fileMenu()->actions()) inFile |= action->text() == "Report an Issue…";
  EXPECT_FALSE(inFile);
}

TEST_F(AppDelegateTest, OpeningAProjectEnablesItsCommandsTitlesTheEditorAndListsItAsRecent) {
  const auto package = test::makePackage(folder_.path(), "Client Demo", true);
  launch();
  delegate_->openProject(package);
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::videoEditor));
  EXPECT_EQ(editorTitle(), "Editing: Client Demo");
  // A fresh delegate reports autosave as on, so this checks that opening the project changed it.
  EXPECT_FALSE(delegate_->autosaveEnabled());
  for (const char* title : {"Save", "Save As...", "Close Project", "Reveal in File Manager"}) {
    EXPECT_TRUE(fileItem(title)->isEnabled()) << title;
  }
  // The comparison is exact: one project and the clearing entry, both enabled, and no trace of the
  // placeholder for an empty list.
  EXPECT_EQ(recentItems(), (std::vector<std::pair<std::string, bool>>{{"Client Demo", true}, {"Clear Menu", true}}));
  for (QAction* action : delegate_->fileCommands()->openRecentMenu()->actions()) {
    if (action->text() == "Clear Menu") action->trigger();
  }
  EXPECT_EQ(recentItems(), (std::vector<std::pair<std::string, bool>>{{"No Recent Projects", false}}));
}

TEST_F(AppDelegateTest, PackagesThatCannotBeOpenedShowTheirAlertAndChangeNothing) {
  std::ofstream(folder_ / "notes.txt") << "plain text";
  // This package gets a valid manifest but no movie, while the Bare one below gets neither. The
  // pair shows that the missing manifest decides the alert's title when both are absent.
  const auto noMovie = folder_ / "Hollow.quillframe";
  std::filesystem::create_directories(noMovie);
  PackageManifest manifest;
  manifest.projectId = "X";
  manifest.displayName = "Hollow";
  ASSERT_TRUE(ProjectStore::writeManifest(manifest, noMovie / "manifest.json"));
  const auto noManifestNoMovie = folder_ / "Bare.quillframe";
  std::filesystem::create_directories(noManifestNoMovie);
  launch();
  const struct {
    std::filesystem::path url;
    std::string text;
    std::string informative;
    std::vector<std::string> buttons;
  } cases[] = {
      {folder_ / "notes.txt", "Unable to Open Project", "That file isn’t a Quillframe project.", {"OK"}},
      {noMovie, "Missing screen recording", "The screen recording for this project is missing.",
       {"Reveal in File Manager", "Move to Trash", "Cancel"}},
      {noManifestNoMovie, "This project needs repair", "This project is missing its manifest file.",
       {"Reveal in File Manager", "Move to Trash", "Cancel"}},
  };
  // Each alert runs as one bracketed modal session.
  const int idleDepth = ModalHangMonitor::shared().depth();
  std::vector<int> depthsWhileShown;
  // Samples the session depth while an alert is on screen, which cannot be seen from the loop
  // because openProject() has already returned by then.
  alerts_.onShown = [&](const auto&) { depthsWhileShown.push_back(ModalHangMonitor::shared().depth()); };
  for (const auto& c : cases) {
    // The last button of each row is OK or Cancel, the choice that leaves the package where it is,
    // so the following checks can expect no open project.
    alerts_.answer(c.buttons.back());
    delegate_->openProject(c.url);
    ASSERT_FALSE(alerts_.seen().empty());
    EXPECT_EQ(alerts_.seen().back().text, c.text) << c.url;
    EXPECT_EQ(alerts_.seen().back().informative, c.informative) << c.url;
    EXPECT_EQ(alerts_.seen().back().buttons, c.buttons) << c.url;
    EXPECT_FALSE(delegate_->currentProjectURL());
    // Back to the starting depth after each alert: a session left open would raise the baseline
    // for the next case.
    EXPECT_EQ(ModalHangMonitor::shared().depth(), idleDepth) << c.url;
  }
  // Three cases must give exactly three samples, each one above idle. A missing, additional or
  // nested session would change the count or a value.
  EXPECT_EQ(depthsWhileShown, std::vector<int>(std::size(cases), idleDepth + 1));
}

// Here the movie is present and only the manifest is missing, which is what makes the Repair Copy
// button appear; a package without a movie is offered no such button.
TEST_F(AppDelegateTest, RepairCopyOpensANewCopyEachTimeAndLeavesTheDamagedPackageAlone) {
  const auto damaged = test::makePackage(folder_.path(), "Demo", /*withManifest=*/false);
  const auto before = test::snapshotFiles(damaged);
  launch();
  std::set<std::string> projectIds;
  // Both passes open the same damaged package. In the second the first name is already taken by
  // the earlier copy, so the new one gets a 2 instead of overwriting it.
  for (const char* copy : {"Demo repaired.quillframe", "Demo repaired 2.quillframe"}) {
    alerts_.answer("Repair Copy");
    delegate_->openProject(damaged);
    ASSERT_FALSE(alerts_.seen().empty());
    EXPECT_EQ(alerts_.seen().back().text, "This project needs repair");
    EXPECT_EQ(alerts_.seen().back().buttons,
              (std::vector<std::string>{"Repair Copy", "Reveal in File Manager", "Move to Trash", "Cancel"}));
    ASSERT_TRUE(delegate_->currentProjectURL());
    EXPECT_EQ(delegate_->currentProjectURL()->filename(), copy);
    EXPECT_EQ(delegate_->currentProjectManifest()->displayName, "Demo");
    EXPECT_EQ(delegate_->currentProjectManifest()->schemaVersion, 1);
    // A set drops duplicates, so a size of two at the end proves that each copy received its own
    // project id.
    projectIds.insert(delegate_->currentProjectManifest()->projectId);
    EXPECT_EQ(editorTitle(), "Editing: Demo");
    delegate_->closeCurrentProject();
  }
  EXPECT_EQ(projectIds.size(), 2u);
  EXPECT_EQ(test::snapshotFiles(damaged), before);
}

TEST_F(AppDelegateTest, MoveToTrashPutsTheDamagedPackageInTheTrash) {
  // The random part keeps the name unique in a trash that other programs and earlier runs also
  // use, so the search below cannot match a foreign entry and the clean-up cannot delete one.
  const auto damaged = test::makePackage(folder_.path(), "Junk " + Uuid::random().toString(), false);
  launch();
  alerts_.answer("Move to Trash");
  delegate_->openProject(damaged);
  EXPECT_EQ(alerts_.seen().size(), 1u);  // no failure alert followed
  EXPECT_FALSE(std::filesystem::exists(damaged));
  // The home trash, or the trash at the top of the file system the folder is on.
  const std::filesystem::path candidates[] = {
      QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation).toStdString() + "/Trash/files",
      "/tmp/.Trash-" + std::to_string(getuid()) + "/files"};
  bool found = false;
  for (const auto& trash : candidates) {
    const auto moved = trash / damaged.filename();
    // Looks for the movie inside the package and not just for the folder, which shows that the
    // contents moved along with it.
    if (std::filesystem::exists(moved / "media" / "screen.mov")) {
      found = true;
      // The trash lies outside the temporary folder, so it is not emptied with the fixture and has
      // to be tidied here.
      std::filesystem::remove_all(moved);
    }
  }
  EXPECT_TRUE(found);
}

// Another Quillframe process has the project open (a child process holding the claim an open
// project holds): this window says so plainly and reads and writes nothing of it; once the other
// one has gone, the project opens here.
TEST_F(AppDelegateTest, AProjectOpenInAnotherWindowIsRefusedPlainlyAndOpensOnceThatWindowHasGone) {
  const auto package = test::makePackage(folder_.path(), "Shared Demo", true);
  const auto before = test::snapshotFiles(package);
  // The pipe is the handshake between the processes: the parent's read blocks until the child has
  // tried to take the claim and reports y or n. Launching earlier would let the two race for the
  // package.
  int ready[2];
  ASSERT_EQ(::pipe(ready), 0);
  // Forked before launch(), so the child carries no copy of a delegate or its windows.
  const pid_t other = ::fork();
  if (other == 0) {
    auto claim = PackageEditLock::acquire(package);
    const char answer = claim ? 'y' : 'n';
    // Leaves with _exit so that the child runs no exit handlers or static destructors, which
    // belong to the parent's copy of the process.
    if (::write(ready[1], &answer, 1) != 1) ::_exit(1);
    // Keeps the claim alive until the parent kills the process. The child must never fall through
    // into the rest of the test.
    for (;;) ::pause();
  }
  char answer = 0;
  ASSERT_EQ(::read(ready[0], &answer, 1), 1);
  ASSERT_EQ(answer, 'y');
  launch();
  alerts_.answer("OK");
  delegate_->openProject(package);
  ASSERT_EQ(alerts_.seen().size(), 1u);
  EXPECT_EQ(alerts_.seen().back().text, "Project Is Already Open");
  EXPECT_EQ(alerts_.seen().back().informative,
            "\u201cShared Demo\u201d is open in another Quillframe window. Close it there, or switch to that window to keep working on it.");
  EXPECT_EQ(alerts_.seen().back().buttons, std::vector<std::string>{"OK"});
  EXPECT_FALSE(delegate_->currentProjectURL());
  EXPECT_EQ(test::snapshotFiles(package), before);

  ::kill(other, SIGKILL);
  ::waitpid(other, nullptr, 0);
  ::close(ready[0]);
  ::close(ready[1]);
  // The child has been killed and waited for, so it no longer exists and holds nothing when this
  // second attempt is made.
  delegate_->openProject(package);
  // Still the one alert from the refused attempt: the second opening asked and reported nothing.
  EXPECT_EQ(alerts_.seen().size(), 1u);
  EXPECT_EQ(delegate_->currentProjectURL(), package);
  EXPECT_TRUE(test::lockedByAnotherProcess(package)) << "now this window holds it";
}

TEST_F(AppDelegateTest, ReopeningThroughALinkOnlyRaisesTheEditor) {
  const auto package = test::makePackage(folder_.path(), "Demo", true);
  std::filesystem::create_directory_symlink(package, folder_ / "Shortcut.quillframe");
  launch();
  delegate_->openProject(package);
  // With unsaved changes marked, a real change of project would raise the save question, so
  // silence below proves that the link was recognised as the same package.
  delegate_->setHasUnsavedChanges(true);
  // Moves away from the editor first; otherwise the final state check would pass even if reopening
  // did nothing.
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  delegate_->openProject(folder_ / "Shortcut.quillframe");
  EXPECT_TRUE(alerts_.seen().empty());  // no save question: nothing is left
  EXPECT_EQ(delegate_->currentProjectURL(), package);
  EXPECT_TRUE(delegate_->hasUnsavedChanges());
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::videoEditor));
}

TEST_F(AppDelegateTest, PackagesHandedOverDuringLaunchOpenAfterItAndOnlyTheFirstOfSeveral) {
  const auto first = test::makePackage(folder_.path(), "First", true);
  const auto second = test::makePackage(folder_.path(), "Second", true);
  const auto third = test::makePackage(folder_.path(), "Third", true);
  // Two rules are covered: between separate calls the last wins, giving Third, while within a
  // single call the first path wins, as the list of First and Second below shows.
  handedOver_ = {first, third};  // the later hand-over replaces the earlier
  launch();
  EXPECT_EQ(delegate_->currentProjectURL(), third);
  delegate_->closeCurrentProject();
  delegate_->applicationOpenFiles({first, second}, "openFiles");
  EXPECT_EQ(delegate_->currentProjectURL(), first);
  EXPECT_EQ(editorTitle(), "Editing: First");
}

TEST_F(AppDelegateTest, AProjectWithoutCursorDataClearsThePreviousProjectsPointerData) {
  const auto withCursor = test::makePackage(folder_.path(), "Pointer", true, /*withCursorData=*/true);
  const auto without = test::makePackage(folder_.path(), "Plain", true, false);
  launch();
  delegate_->openProject(withCursor);
  ASSERT_TRUE(controller_->media);
  EXPECT_EQ(controller_->media->cursorDataURL, withCursor / "media" / "cursor.json");
  delegate_->closeCurrentProject();
  delegate_->openProject(without);
  ASSERT_TRUE(controller_->media);
  EXPECT_EQ(controller_->media->screenRecordingURL, without / "media" / "screen.mov");
  // The media is checked as a whole after the second project: its own movie, and empty optionals
  // where the first project had pointer data.
  EXPECT_FALSE(controller_->media->cursorDataURL);
  EXPECT_FALSE(controller_->media->cameraRecordingURL);
}

TEST_F(AppDelegateTest, ClosingWithUnsavedChangesAsksAndEachAnswerDoesWhatItSays) {
  const auto package = test::makePackage(folder_.path(), "Demo", true);
  const auto before = test::snapshotFiles(package);
  launch();
  delegate_->openProject(package);
  // The window must be visible before the question is raised, since only then does it appear as a
  // sheet on the editor.
  ASSERT_TRUE(spinUntil([&] { return delegate_->videoEditorWindow()->isVisible(); }));
  delegate_->setHasUnsavedChanges(true);

  alerts_.answer("Cancel");
  delegate_->videoEditorWindow()->close();
  // close() returns before the question has been answered, so the test has to let events run until
  // the alert has been seen.
  ASSERT_TRUE(spinUntil([&] { return alerts_.seen().size() == 1; }));
  EXPECT_EQ(alerts_.seen()[0].text, "Save changes to this project?");
  EXPECT_EQ(alerts_.seen()[0].buttons, (std::vector<std::string>{"Save", "Save As...", "Discard", "Cancel"}));
  EXPECT_TRUE(alerts_.seen()[0].windowModal);  // a sheet on the visible editor window
  // A new transition is refused while one is active, so the cancelled one must be over before the
  // next close is tried.
  ASSERT_TRUE(spinUntil([&] { return !delegate_->transitionActive(); }));
  EXPECT_EQ(delegate_->currentProjectURL(), package);
  EXPECT_TRUE(delegate_->hasUnsavedChanges());
  EXPECT_TRUE(delegate_->videoEditorWindow()->isVisible());

  // A second close while the question shows is ignored.
  alerts_.answer("Discard");
  fileItem("Close Project")->trigger();
  // The menu item has just started a transition and no events have run since, so this direct
  // request finds it active and is turned down.
  EXPECT_FALSE(delegate_->beginProjectTransition(AppDelegate::PendingProjectAction::closeEditor()));
  ASSERT_TRUE(spinUntil([&] { return !delegate_->currentProjectURL(); }));
  // One question for the cancelled close and one for the discarded one; the refused request added
  // none.
  EXPECT_EQ(alerts_.seen().size(), 2u);
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::controlBar));
  EXPECT_FALSE(delegate_->videoEditorWindow()->isVisible());
  EXPECT_EQ(test::snapshotFiles(package), before);
}

TEST_F(AppDelegateTest, SaveInTheQuestionWaitsForTheEditorsReport) {
  const auto package = test::makePackage(folder_.path(), "Demo", true);
  launch();
  delegate_->openProject(package);
  delegate_->setHasUnsavedChanges(true);
  alerts_.answer("Save");
  fileItem("Close Project")->trigger();
  // The placeholder editor has nothing to write and reports the save as done; the close follows.
  ASSERT_TRUE(spinUntil([&] { return !delegate_->currentProjectURL(); }));
  EXPECT_FALSE(delegate_->saveRequest());
  EXPECT_FALSE(delegate_->hasUnsavedChanges());

  // Two quick saves: the second is refused while the first is pending.
  delegate_->openProject(package);
  EXPECT_TRUE(delegate_->requestSave(SaveRequest::save));
  // No events run between the two calls, so the first save cannot have been reported yet. Letting
  // events through here would make the second call legitimate and break the check.
  EXPECT_FALSE(delegate_->requestSave(SaveRequest::save));
  ASSERT_TRUE(spinUntil([&] { return !delegate_->saveRequest(); }));
}

TEST_F(AppDelegateTest, QuitWithUnsavedChangesCancelKeepsRunningAndDiscardQuitsOnlyAfterTheAnswer) {
  const auto package = test::makePackage(folder_.path(), "Demo", true);
  launch();
  delegate_->openProject(package);
  delegate_->setHasUnsavedChanges(true);
  test::spinFor(0.5);  // the editor's deferred activation has run
  delegate_->videoEditorWindow()->hide();  // the question then runs application-modal
  bool quit = false;
  QObject::connect(delegate_.get(), &AppDelegate::quitting, [&] { quit = true; });

  alerts_.answer("Cancel");
  delegate_->requestQuit();
  EXPECT_EQ(alerts_.seen().back().text, "Save changes to this project?");
  // A quit that was wrongly queued would arrive while events run, so the test waits a little
  // before claiming that none came.
  test::spinFor(0.2);
  EXPECT_FALSE(quit);
  EXPECT_EQ(delegate_->currentProjectURL(), package);

  // An optional tells three outcomes apart: empty if the question never appeared, true if quitting
  // came first, and false for the right order. The comparison with false below fails for the other
  // two.
  std::optional<bool> quitBeforeAnswer;
  alerts_.onShown = [&](const test::SeenAlert&) { quitBeforeAnswer = quit; };
  alerts_.answer("Discard");
  delegate_->requestQuit();
  ASSERT_TRUE(spinUntil([&] { return quit; }));
  EXPECT_EQ(quitBeforeAnswer, false);
  EXPECT_FALSE(alerts_.seen().back().windowModal);
}

TEST_F(AppDelegateTest, NotesThatCannotBeSavedAreAskedAboutBeforeQuitting) {
  // The notes' folder lies under a file, so no draft can ever be written there.
  std::ofstream(folder_ / "not-a-folder") << "x";
  TeleprompterStore notes(folder_ / "not-a-folder" / "notes", defaults_, TeleprompterTelemetry{});
  int notesShown = 0;
  // The surfaces capture locals by reference, so notes and notesShown have to be declared before
  // this call and the closures may be used only while the test body runs.
  launch([&](AppSurfaceFactories& surfaces) {
    surfaces.flushSpeakerNotes = [&](AppDelegate&) { return notes.flushDraftForTermination(); };
    surfaces.showSpeakerNotes = [&](AppDelegate&) { ++notesShown; };
  });
  // Set after launch so that there is an unsaved draft for the quit request to flush, and the
  // flush fails.
  notes.setText("My script");
  bool quit = false;
  QObject::connect(delegate_.get(), &AppDelegate::quitting, [&] { quit = true; });

  alerts_.answer("Keep Open");
  delegate_->requestQuit();
  ASSERT_FALSE(alerts_.seen().empty());
  EXPECT_EQ(alerts_.seen().back().text, "Speaker notes could not be saved");
  EXPECT_EQ(alerts_.seen().back().informative, "Keep Quillframe open to copy your script or retry saving before quitting.");
  EXPECT_EQ(alerts_.seen().back().buttons, (std::vector<std::string>{"Keep Open", "Quit Without Saving Notes"}));
  test::spinFor(0.2);
  EXPECT_FALSE(quit);
  // Keeping the application open also brings the notes forward, once, so the script can be copied.
  EXPECT_EQ(notesShown, 1);
  EXPECT_EQ(notes.text(), "My script");

  alerts_.answer("Quit Without Saving Notes");
  delegate_->requestQuit();
  ASSERT_TRUE(spinUntil([&] { return quit; }));
}

TEST_F(AppDelegateTest, QuittingDuringARecordingAsksThenWaitsForItToBeFinalised) {
  launch();
  controller_->recording = true;
  bool quit = false;
  QObject::connect(delegate_.get(), &AppDelegate::quitting, [&] { quit = true; });
  alerts_.answer("Cancel");
  delegate_->requestQuit();
  EXPECT_EQ(alerts_.seen().back().text, "A recording is in progress");
  // Cancelling must not reach the controller at all; a stored request would mean the recording was
  // already being stopped.
  EXPECT_TRUE(controller_->finishRequests.empty());

  alerts_.answer("Stop and Quit");
  delegate_->requestQuit();
  ASSERT_EQ(controller_->finishRequests.size(), 1u);
  test::spinFor(0.2);
  EXPECT_FALSE(quit);  // not before the recording is finalised
  // The flag falls before the completion runs, so anything that asks during the completion already
  // sees the recording as over.
  controller_->recording = false;
  controller_->finishRequests.front()();
  ASSERT_TRUE(spinUntil([&] { return quit; }));
}

TEST_F(AppDelegateTest, AreaSelectionByDraggingAcceptsFiftyPointsAndRefusesLess) {
  launch();
  // The first drag is 149 - 100 = 49 wide and 200 tall, so one short side is enough to refuse it.
  // The second is exactly 50 by 50 and is accepted, which makes the limit inclusive.
  const struct {
    QPoint from;
    QPoint to;
    bool accepted;
  } cases[] = {{{100, 100}, {149, 300}, false}, {{200, 200}, {250, 250}, true}};
  for (const auto& c : cases) {
    // Returns to the control bar first so that each pass starts from the same state, whatever the
    // previous drag left behind.
    delegate_->showWindow(AppState::role(AppState::Role::controlBar));
    delegate_->showWindow(AppState::role(AppState::Role::areaSelectionOverlay));
    ASSERT_FALSE(delegate_->areaSelectionScreenOverlayWindows().empty());
    auto* overlay = delegate_->areaSelectionScreenOverlayWindows().front().data();
    ASSERT_TRUE(spinUntil([&] { return overlay->isVisible(); }));
    QWidget* content = overlay->contentWidget();
    // The cases are in global coordinates but mouse events take widget coordinates, hence the
    // mapping for each of the three events.
    QTest::mousePress(content, Qt::LeftButton, {}, content->mapFromGlobal(c.from));
    QTest::mouseMove(content, content->mapFromGlobal(c.to));
    QTest::mouseRelease(content, Qt::LeftButton, {}, content->mapFromGlobal(c.to));
    ASSERT_TRUE(spinUntil([&] { return !delegate_->isProcessingSelection(); }));
    EXPECT_TRUE(delegate_->areaSelectionScreenOverlayWindows().empty());
    if (c.accepted) {
      // Position and size, not two corners: the accepted drag from 200, 200 to 250, 250 becomes a
      // 50 by 50 area at 200, 200.
      const Rect expected(c.from.x(), c.from.y(), c.to.x() - c.from.x(), c.to.y() - c.from.y());
      EXPECT_EQ(delegate_->currentPreviewTarget(), AppStateTarget::area(expected));
      EXPECT_TRUE(delegate_->isShowingPreviewOverlays());
      EXPECT_EQ(delegate_->previewOverlayWindows().size(), 2u);
      delegate_->dismissPreviewOverlays(true);
    } else {
      EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::controlBar));
      EXPECT_FALSE(delegate_->currentPreviewTarget());
    }
  }
}

TEST_F(AppDelegateTest, EscapeCancelsTheAreaSelectionAndASecondRequestOpensNoSecondSet) {
  launch();
  delegate_->showWindow(AppState::role(AppState::Role::areaSelectionOverlay));
  const auto count = delegate_->areaSelectionScreenOverlayWindows().size();
  // Called while a set is already up; the count must stay the same, as a second set would lie over
  // the first and need its own cancelling.
  delegate_->createAreaSelectionOverlaysOnAllScreens();
  EXPECT_EQ(delegate_->areaSelectionScreenOverlayWindows().size(), count);
  auto* overlay = delegate_->areaSelectionScreenOverlayWindows().front().data();
  ASSERT_TRUE(spinUntil([&] { return overlay->isVisible(); }));
  QTest::keyClick(overlay, Qt::Key_Escape);
  EXPECT_TRUE(delegate_->areaSelectionScreenOverlayWindows().empty());
  ASSERT_TRUE(spinUntil([&] { return !delegate_->isProcessingSelection(); }));
  EXPECT_EQ(delegate_->areaSelectionHostingControllerCount(), 0u);
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::controlBar));
}

TEST_F(AppDelegateTest, RolesMoveTheTargetAndTheTaskbarEntryAsTheyShould) {
  launch();
  delegate_->showRecordingPreviewOnAllDisplays();
  EXPECT_EQ(delegate_->previewOverlayWindows().size(), static_cast<std::size_t>(QGuiApplication::screens().size()));
  // The control bar is refused while a preview is listed.
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  EXPECT_EQ(delegate_->currentState(), AppState::role(AppState::Role::multiDisplayPreview));
  EXPECT_EQ(delegate_->lastWindowReassertionReason(), "showWindow.controlBarSuppressedByPreviewOverlay");
  // Start on the display: that display becomes the target and the controller is asked to record.
  delegate_->startRecording(QGuiApplication::primaryScreen());
  ASSERT_TRUE(delegate_->currentPreviewTarget());
  EXPECT_EQ(delegate_->currentPreviewTarget()->kindName(), "display");
  EXPECT_EQ(controller_->starts, 1);
  EXPECT_TRUE(delegate_->previewOverlayWindows().empty());

  delegate_->showWindow(AppState::role(AppState::Role::recordingControl));
  EXPECT_TRUE(delegate_->currentPreviewTarget());
  EXPECT_FALSE(delegate_->dockIconVisible());
  const QRect screen = QGuiApplication::primaryScreen()->geometry();
  QWidget* control = delegate_->recordingControlWindow();
  // QRect::bottom() is the last row inside the rectangle, one less than top plus height, hence the
  // + 1. On a 1080 high screen at the origin the window ends at 1079 + 1 - 20 = 1060, leaving a
  // gap of 20.
  EXPECT_EQ(control->y() + control->height(), screen.bottom() + 1 - 20);
  delegate_->showWindow(AppState::role(AppState::Role::controlBar));
  // Going to the recording control kept the target; returning to the control bar is what clears it
  // and brings the taskbar entry back.
  EXPECT_FALSE(delegate_->currentPreviewTarget());
  EXPECT_TRUE(delegate_->dockIconVisible());
}

TEST_F(AppDelegateTest, SettingsOpensOnTheRememberedTabAndUpdateHoldsSeeTheRecording) {
  launch();
  SettingsManager::shared().setLastSelectedTabRaw("general");
  delegate_->showSettingsWindow();
  QWidget* window = delegate_->settingsWindow();
  ASSERT_TRUE(window && window->isVisible());
  EXPECT_EQ(window->windowTitle(), "Quillframe Settings");
  EXPECT_GE(window->width(), 680);
  auto* recording = window->findChild<QWidget*>("settings.tab.recording");
  ASSERT_TRUE(recording);
  QTest::mouseClick(recording, Qt::LeftButton);
  EXPECT_EQ(SettingsManager::shared().lastSelectedTabRaw(), "recording");
  window->close();
  // Closing makes the delegate forget the window, but possibly only after events have run. The
  // local pointer must not be used beyond this point.
  ASSERT_TRUE(spinUntil([&] { return delegate_->settingsWindow() == nullptr; }));
  delegate_->showSettingsWindow();
  ASSERT_TRUE(delegate_->settingsWindow());
  // This control belongs to the recording tab, so finding it shows that the new window opened on
  // the tab clicked in the old one.
  EXPECT_TRUE(delegate_->settingsWindow()->findChild<QWidget*>("settings.recording.frameRate.fps30"));
  delegate_->settingsWindow()->close();

  // The update holds read the running recording through the delegate.
  EXPECT_FALSE(currentUpdateBusyState().isBusy());
  controller_->recording = true;
  EXPECT_EQ(currentUpdateBusyState().reason(), "recording");
  // Cleared again so that the fixture is not torn down with a recording that appears to be
  // running.
  controller_->recording = false;
}

}  // namespace
}  // namespace qf

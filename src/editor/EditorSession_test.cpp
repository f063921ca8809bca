/*
 * Drives the editor session against real packages in a temporary folder and checks what it leaves
 * behind: files on disk, telemetry events, log lines, alerts and its own state. The session
 * fixture writes packages, builds sessions whose callbacks append to the fixture's lists, and
 * opens a package until it is editable or has failed; the sound fixture adds tone recordings and
 * movie players on top. Much of the session's work is answered through the main loop, so a test
 * has to spin the loop before it checks such a result. Sessions refer to the fixture's application
 * context and callbacks and must therefore end before the fixture does.
 */
#include "editor/EditorSession.h"

#include "editor/MoviePreviewPlayers.h"
#include "layouts/LayoutsEditorActions.h"

#include "platform/audio/SinkRecorder.h"
#include "platform/audio/TestTone.h"
#include "support/LogCapture.h"
#include "support/StandInFileManager.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include "support/Command.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <QUrl>

#include <chrono>
#include <fstream>
#include <thread>
#include <map>
#include <sys/stat.h>
#include <unistd.h>

namespace qf {
namespace {

namespace fs = std::filesystem;
using test::spinUntil;
using test::TempDir;

// One telemetry event as the capture callback received it. The fixture keeps them in order of
// arrival, so the last match is the newest.
struct Sent {
  std::string event;
  Json properties;
};

// Every file of a package with its bytes and modification time, to show that nothing changed.
std::map<std::string, std::pair<std::string, fs::file_time_type>> snapshotOf(const fs::path& folder) {
  // Keyed by the path relative to the package, so two snapshots compare equal whatever order the
  // directory is walked in, and an added or removed file shows as a missing key.
  std::map<std::string, std::pair<std::string, fs::file_time_type>> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    // Directories and special files are left out, so the comparison speaks for regular files
    // alone.
    if (!entry.is_regular_file()) continue;
    // The modification time is part of the value, so a file rewritten with the same bytes still
    // counts as changed.
    files[fs::relative(entry.path(), folder).string()] = {readFile(entry.path()).value_or("<unreadable>"), fs::last_write_time(entry.path())};
  }
  return files;
}

// Base fixture for the session tests. The lists are filled by lambdas that capture the fixture,
// and sessions hold the shared application context, so a test keeps its sessions as locals, which
// end before the fixture is torn down. Several sessions in one test write to the same lists; tests
// that count events per case clear them first.
class EditorSessionTest : public ::testing::Test {
protected:
  // The movie is made once for the suite and copied into the packages, so a test may damage its
  // copy but must leave movie_ itself alone. The sound fixture inherits this pair; gtest runs a
  // suite's tests together, so the folder of one suite is gone before the next makes its own.
  static void SetUpTestSuite() {
    movies_ = new TempDir;
    movie_ = test::makeCountingMovie(movies_->path());
  }
  static void TearDownTestSuite() {
    delete movies_;
    movies_ = nullptr;
  }

  void SetUp() override {
    app.presentOpenProjectError = [this](const std::string& title, const std::string& text) { alerts.push_back({title, text}); };
  }

  // A package as a recording leaves it: manifest, media/screen.mov, optionally cursor data; no
  // project.json. Its manifest was last touched long ago, so a touch shows.
  ProjectStore::Paths writePackage(const std::string& name = "Demo", bool withMovie = true) {
    // The project gets fresh random identifiers on each call, so two packages of one test never
    // pass for the same project.
    auto created = ProjectStore::createPackage(dir.path(), name, Uuid::random().toString(), Uuid::random().toString());
    EXPECT_TRUE(created) << created.error().message();
    auto manifest = created->manifest;
    manifest.lastModifiedAt = Date(std::chrono::seconds(1'600'000'000));
    EXPECT_TRUE(ProjectStore::writeManifest(manifest, created->paths.manifestURL));
    // Tests that bring their own screen recording, or want it to appear later, pass false and
    // place the file themselves.
    if (withMovie) fs::copy_file(movie_, created->paths.screenRecordingURL);
    return ProjectStore::Paths::make(created->paths.packageURL, created->paths.projectId);
  }

  std::unique_ptr<EditorSession> makeSession(EditorSession::Options options = {}) {
    // Overwrites just these two telemetry callbacks; whatever else the caller put into the options
    // goes through to the session unchanged.
    options.telemetry.capture = [this](std::string_view event, const Json& properties) { sent.push_back({std::string(event), properties}); };
    options.telemetry.addBreadcrumb = [this](std::string_view category, std::string_view message, const Json&) {
      breadcrumbs.push_back(std::string(category) + ": " + std::string(message));
    };
    return std::make_unique<EditorSession>(app, std::move(options));
  }

  // Publishes the package as the application's project and waits until the session is editable
  // or has failed.
  void open(EditorSession& session, const fs::path& packageURL) {
    app.currentProjectURL = packageURL;
    // The paths of a project opened earlier in the test are dropped, so the session has to derive
    // them from the new package.
    app.currentProjectPaths.reset();
    session.handleProjectURL(packageURL);
    // Waits for either end of the opening, so it serves the failure tests too. A failed ASSERT
    // returns from this helper only, not from the test, which is why callers check isEditable or
    // the error message themselves.
    ASSERT_TRUE(spinUntil([&] { return session.isEditable() || session.projectSessionLoadErrorMessage().has_value(); }));
  }

  // The desktop's opener, as the session would call it: the files are noted, not opened.
  OpenLocalFile recordOpenedFiles() {
    return [this](const fs::path& file) {
      // The callback captures the fixture, and its true answer tells the session that the file was
      // opened, so no error is shown.
      opened.push_back(file);
      return true;
    };
  }

  std::vector<Json> eventsNamed(std::string_view name) const {
    // Answers copies of the properties in the order they were sent. They stay usable after the
    // list is cleared or grows.
    std::vector<Json> result;
    for (const auto& s : sent)
      if (s.event == name) result.push_back(s.properties);
    return result;
  }

  static inline TempDir* movies_ = nullptr;
  static inline fs::path movie_;
  TempDir dir;
  EditorApplicationContext app;
  std::vector<Sent> sent;
  std::vector<std::string> breadcrumbs;
  std::vector<std::pair<std::string, std::string>> alerts;
  std::vector<fs::path> opened;
};

// With autosave at its default, opening alone writes project.json, without any edit. The stored
// document must equal what the session would save now, the event must call the project new and not
// edited, and the undo history must be allowed to write.
TEST_F(EditorSessionTest, PackageWithoutProjectDocumentIsPersistedWithAutosaveOn) {
  const auto paths = writePackage();
  const auto before = ProjectStore::readManifest(paths.manifestURL);
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable()) << session->projectSessionLoadErrorMessage().value_or("");

  auto json = parseJson(readFile(paths.projectDocumentURL).value_or(""));
  ASSERT_TRUE(json) << "project.json was not written";
  EXPECT_TRUE(json->contains("baseDocument"));
  EXPECT_TRUE(json->contains("currentDocument"));
  auto stored = ProjectStore::ProjectDocument::read(*json);
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->currentDocument, session->makeEditorDocument());
  EXPECT_NEAR(session->totalDuration(), 2.0, 0.1);
  // The manifest may be touched after the session has become editable, so the change is waited
  // for. The old date set by writePackage makes even a touch within the same second visible.
  ASSERT_TRUE(spinUntil([&] { return ProjectStore::readManifest(paths.manifestURL)->lastModifiedAt != before->lastModifiedAt; }));
  const auto loaded = eventsNamed("editor_project_loaded");
  ASSERT_EQ(loaded.size(), 1u);
  EXPECT_EQ(loaded[0]["project_persistence"], "persisted_new");
  EXPECT_EQ(loaded[0]["project_edited"], false);
  EXPECT_EQ(session->persistenceOutcome(), EditorProjectPersistenceOutcome::persistedNew);
  EXPECT_TRUE(session->undoRedoManager()->isPersistenceEnabled());
}

// The counterpart with autosave off: the session makes the document in memory and the package must
// not change, even after an edit and after the session has ended.
TEST_F(EditorSessionTest, PackageWithoutProjectDocumentStaysByteIdenticalWithAutosaveOff) {
  const auto paths = writePackage();
  const auto before = snapshotOf(paths.packageURL);
  app.autosaveEnabled = false;
  test::LogCapture log;
  {
    // The session lives in an inner block so that it is destroyed before the second snapshot;
    // anything written while it ends would show up as well.
    auto session = makeSession();
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->isEditable());
    EXPECT_EQ(session->persistenceOutcome(), EditorProjectPersistenceOutcome::synthesizedInMemory);
    EXPECT_EQ(eventsNamed("editor_project_loaded").at(0)["project_persistence"], "synthesized_in_memory");
    // Edits stay in memory: no history, no document, no manifest touch.
    session->addZoomRegion(ZoomRegion::make(0.2, 1, 1.7, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt));
    // Gives a write that was wrongly scheduled a full second to happen, since the point is that
    // nothing follows.
    test::spinFor(1.0);
  }
  EXPECT_EQ(snapshotOf(paths.packageURL), before);
  // The tag searched for is also the beginning of the ENABLED line, so the full message is
  // compared.
  bool disabledLogged = false;
  for (const auto& line : log.linesWithTag("[UNDO_REDO] Persistence"))
    disabledLogged = disabledLogged || line.value("message", std::string()) == "[UNDO_REDO] Persistence DISABLED";
  EXPECT_TRUE(disabledLogged);
}

TEST_F(EditorSessionTest, OpenFailuresEndInTheAlertWithTheirTexts) {
  struct Case {
    std::string name;
    std::function<void(const ProjectStore::Paths&)> damage;
    std::string message;
  } cases[] = {
      {"schema 9",
       [](const ProjectStore::Paths& paths) {
         auto manifest = *ProjectStore::readManifest(paths.manifestURL);
         manifest.schemaVersion = 9;
         Json json = manifest;
         // An ASSERT inside this lambda ends the lambda only; a failed write is still recorded as
         // a failure of the test.
         ASSERT_TRUE(writeFileAtomically(paths.manifestURL, json.dump()));
       },
       "This project was created with a newer format (schema v9). Please update Quillframe."},
      {"no screen", [](const ProjectStore::Paths& paths) { fs::remove(paths.screenRecordingURL); },
       "The screen recording for this project is missing."},
      {"no manifest", [](const ProjectStore::Paths& paths) { fs::remove(paths.manifestURL); }, "This project is missing its manifest file."},
      {"not a movie", [](const ProjectStore::Paths& paths) { ASSERT_TRUE(writeFileAtomically(paths.screenRecordingURL, "not a movie")); }, ""},
  };
  for (const auto& c : cases) {
    // The list belongs to the fixture, not to the case, so the count of one below needs it
    // emptied.
    alerts.clear();
    const auto paths = writePackage(c.name);
    c.damage(paths);
    auto session = makeSession();
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->projectSessionLoadErrorMessage()) << c.name;
    // An empty expected message means the wording is left open, as for the file that is not a
    // movie. That a message exists and that the alert repeats it is checked all the same.
    if (!c.message.empty()) {
      EXPECT_EQ(*session->projectSessionLoadErrorMessage(), c.message) << c.name;
    }
    ASSERT_TRUE(spinUntil([&] { return !alerts.empty(); })) << c.name;
    // The first alert has already arrived; this short wait lets a second one appear, which the
    // exact count would then catch.
    test::spinFor(0.05);
    ASSERT_EQ(alerts.size(), 1u) << c.name;
    EXPECT_EQ(alerts[0].first, "Unable to Open Project");
    EXPECT_EQ(alerts[0].second, *session->projectSessionLoadErrorMessage());
    EXPECT_FALSE(session->projectDocument());
    EXPECT_FALSE(session->undoRedoManager());
    EXPECT_FALSE(fs::exists(paths.projectDocumentURL)) << c.name;
  }
}

// With the editor window hidden the failure is kept in the session, so it can be shown later, but
// no alert is raised. The recording is removed to force the failure.
TEST_F(EditorSessionTest, HiddenEditorWindowKeepsTheMessageWithoutAnAlert) {
  const auto paths = writePackage();
  fs::remove(paths.screenRecordingURL);
  app.editorWindowVisible = false;
  auto session = makeSession();
  open(*session, paths.packageURL);
  test::spinFor(0.1);
  EXPECT_TRUE(session->projectSessionLoadErrorMessage());
  EXPECT_TRUE(alerts.empty());
}

// While the recorder names the package's screen file as still being written, its absence is no
// failure. The session is then in none of the end states: no error, not initializing, not
// editable. Once the file is there it must open by itself, without a second call and without an
// alert.
TEST_F(EditorSessionTest, ScreenStillBeingWrittenIsRetriedUntilReady) {
  const auto paths = writePackage("Bootstrap", false);
  app.recorder = EditorApplicationContext::Recorder{};
  app.recorder->pendingBootstrapScreenURL = paths.screenRecordingURL;
  auto session = makeSession();
  app.currentProjectURL = paths.packageURL;
  session->handleProjectURL(paths.packageURL);
  EXPECT_FALSE(session->projectSessionLoadErrorMessage());
  EXPECT_FALSE(session->isProjectInitializing());
  EXPECT_FALSE(session->isEditable());
  // Keeps the loop running without the file, so that a session that gives up early would have
  // reported its error by now.
  test::spinFor(0.6);
  EXPECT_FALSE(session->projectSessionLoadErrorMessage()) << "a recording still being finished is no failure";
  fs::copy_file(movie_, paths.screenRecordingURL);
  ASSERT_TRUE(spinUntil([&] { return session->isEditable(); }));
  EXPECT_TRUE(alerts.empty());
}

// Makes three edits of different kinds (split, zoom region, padding), lets them autosave and
// closes. A second session must read the same document and a history of three operations, which
// are then undone in reverse order.
TEST_F(EditorSessionTest, EditsAutosaveCloseAndReopenWithTheWholeHistory) {
  const auto paths = writePackage();
  EditorDocument saved;
  {
    auto session = makeSession();
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->isEditable());
    test::spinFor(0.05);  // the programmatic guard of the opening ends
    ASSERT_TRUE(session->segmentManager().splitAtSourceTime(1.0));
    session->addZoomRegion(ZoomRegion::make(0.1, 0.8, 2.0, ZoomType::custom, ZoomOrigin::manual, FollowStyle::tight, std::nullopt));
    auto settings = session->settings();
    settings.paddingPercent = 12;
    session->updateSettings(settings);
    // The flag is set at once by the edit, while the file is written later by the autosave; the
    // wait below ends when the flag drops.
    EXPECT_TRUE(app.hasUnsavedChanges);
    EXPECT_TRUE(session->hasPendingAutosave());
    ASSERT_TRUE(spinUntil([&] { return !app.hasUnsavedChanges; }, 5));
    saved = session->makeEditorDocument();
    auto onDisk = ProjectStore::ProjectDocument::read(*parseJson(readFile(paths.projectDocumentURL).value_or("")));
    ASSERT_TRUE(onDisk);
    EXPECT_EQ(onDisk->currentDocument, saved);
    // Closed explicitly before a second session opens the same package, so the two never work on
    // its files together.
    session->close();
  }
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  EXPECT_EQ(session->makeEditorDocument(), saved);
  EXPECT_EQ(session->persistenceOutcome(), EditorProjectPersistenceOutcome::loadedExisting);
  EXPECT_EQ(eventsNamed("editor_project_loaded").back()["project_edited"], true);
  // One operation per edit. Undo takes back the padding first, then the zoom region, then the
  // split, which leaves a single segment; a fourth undo has nothing left and answers false, and
  // one redo brings the second segment back.
  ASSERT_EQ(session->undoRedoManager()->operations().size(), 3u);
  ASSERT_TRUE(session->undo());
  EXPECT_EQ(session->settings().paddingPercent, SettingsSnapshot::defaultSnapshot().paddingPercent);
  ASSERT_TRUE(session->undo());
  EXPECT_TRUE(session->zoomRegions().empty());
  ASSERT_TRUE(session->undo());
  EXPECT_EQ(session->segmentManager().segments().size(), 1u);
  EXPECT_FALSE(session->undo());
  ASSERT_TRUE(session->redo());
  EXPECT_EQ(session->segmentManager().segments().size(), 2u);
}

// A speed change waits for a debounce before it becomes an operation. Closing within that time has
// to push it through to document and history, and exactly once: the reopened project has speed 2
// and a single operation.
TEST_F(EditorSessionTest, SpeedChangeJustBeforeCloseReachesTheHistory) {
  const auto paths = writePackage();
  {
    auto session = makeSession();
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->isEditable());
    test::spinFor(0.05);  // the programmatic guard of the opening ends
    const auto id = session->segmentManager().segments().front().id;
    ASSERT_TRUE(session->segmentManager().setSpeed(id, 2.0f));
    // Proves that the change is still waiting at this point. Without it the test could pass on a
    // change that had already been recorded.
    EXPECT_FALSE(session->segmentManager().pendingSpeedChanges().empty());
    session->close();  // before the speed debounce and the autosave run
  }
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  EXPECT_EQ(session->segmentManager().segments().front().playbackSpeed, 2.0f);
  ASSERT_EQ(session->undoRedoManager()->operations().size(), 1u);
  EXPECT_EQ(session->undoRedoManager()->operations()[0].operation.caseName(), "segmentSpeedChange");
}

// A failed autosave must leave the edit in memory, the project marked unsaved and an error
// showing. When the obstacle is gone, the session has to save by itself, as the test makes no
// further edit and no save call.
TEST_F(EditorSessionTest, FailedDocumentWriteIsShownAndTheEditIsSavedAgain) {
  const auto paths = writePackage();
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  // The package refuses the next write of project.json.
  fs::remove(paths.projectDocumentURL);
  // A directory under the document's name stands in the way of writing a file there, and works
  // whatever user runs the test, unlike withdrawn write permission.
  fs::create_directory(paths.projectDocumentURL);
  const auto region = ZoomRegion::make(0.3, 1, 1.7, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt);
  session->addZoomRegion(region);
  ASSERT_TRUE(spinUntil([&] { return session->persistenceErrorMessage().has_value(); }, 5));
  EXPECT_TRUE(app.hasUnsavedChanges);
  EXPECT_EQ(session->zoomRegions().size(), 1u) << "the edit is kept in memory";
  fs::remove(paths.projectDocumentURL);
  // Allows more time than the first wait, since the error goes away only when a later attempt has
  // succeeded.
  ASSERT_TRUE(spinUntil([&] { return !session->persistenceErrorMessage().has_value(); }, 15));
  EXPECT_FALSE(app.hasUnsavedChanges);
  auto onDisk = ProjectStore::ProjectDocument::read(*parseJson(readFile(paths.projectDocumentURL).value_or("")));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(onDisk->currentDocument.zoomRegions, std::vector<ZoomRegion>{region});
}

// A directory in place of the history file makes the operation's write fail. The error is expected
// right after the edit, without spinning the loop, and an explicit save must fail as well and tell
// the user that the project stays open.
TEST_F(EditorSessionTest, HistoryThatCannotBeWrittenIsShown) {
  const auto paths = writePackage();
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  fs::create_directory(paths.historyURL);
  session->addZoomRegion(ZoomRegion::make(0.3, 1, 1.7, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt));
  EXPECT_TRUE(session->persistenceErrorMessage());
  EXPECT_EQ(session->zoomRegions().size(), 1u);
  const auto outcome = session->saveProject();
  EXPECT_EQ(outcome.kind, ProjectSaveOutcome::Kind::failed);
  EXPECT_EQ(outcome.title, "Project Wasn\u2019t Saved");
  EXPECT_TRUE(outcome.message.starts_with("Quillframe kept the project open so your changes are not discarded. ")) << outcome.message;
}

// Loads a movie that lies beside a package path that does not exist. The load must end with a
// message instead of staying in the initializing state forever.
TEST_F(EditorSessionTest, ScreenOutsideAnyPackageEndsWithAMessage) {
  fs::copy_file(movie_, dir / "loose.mov");
  app.currentProjectPaths = ProjectStore::Paths::make(dir / "Gone.quillframe", "P");
  auto session = makeSession();
  const auto loadID = Uuid::random();
  session->loadEditorMedia(dir / "loose.mov", std::nullopt, loadID);
  ASSERT_TRUE(spinUntil([&] { return session->projectSessionLoadErrorMessage().has_value(); }));
  EXPECT_FALSE(session->isProjectInitializing());
  EXPECT_FALSE(session->isEditable());
}

// Zoom proposals held by the recorder may be used only if its output is the very screen file being
// opened. Otherwise the session has to make regions from the package's own cursor data.
TEST_F(EditorSessionTest, ZoomRegionsComeOnlyFromThePackagesOwnRecording) {
  // The recorder still holds proposals of another recording.
  app.recorder = EditorApplicationContext::Recorder{};
  app.recorder->outputURL = dir / "Other.quillframe" / "media" / "screen.mov";
  app.recorder->generatedZoomRegions = {ZoomRegion::make(0, 1, 1.7, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt)};
  const auto paths = writePackage();
  // A capture of 64 by 48 points with one click at 0.2 s. It leads to one region starting at 0.2
  // and to a click count of 1 in the event, neither of which the recorder's proposal, starting at
  // 0, could give.
  Json cursor{{"schemaVersion", 2}, {"originalCaptureWidth_points", 64}, {"originalCaptureHeight_points", 48}, {"events", Json::array()},
              {"clickTimestamps", {0.2}}, {"insideClickTimestamps", {0.2}}};
  ASSERT_TRUE(writeFileAtomically(paths.cursorDataURL, cursor.dump()));
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  ASSERT_EQ(session->zoomRegions().size(), 1u);
  // A different ID shows that the region was newly made and is not the foreign proposal carried
  // over.
  EXPECT_NE(session->zoomRegions()[0].id, app.recorder->generatedZoomRegions[0].id);
  EXPECT_NEAR(session->zoomRegions()[0].startTime, 0.2, 1e-9);
  EXPECT_EQ(eventsNamed("editor_project_loaded").at(0)["click_count"], 1);

  // The recorder's own recording takes its proposals.
  const auto own = writePackage("Own");
  app.recorder->outputURL = own.screenRecordingURL;
  auto second = makeSession();
  open(*second, own.packageURL);
  ASSERT_TRUE(second->isEditable());
  EXPECT_EQ(second->zoomRegions(), app.recorder->generatedZoomRegions);
}

// Runs the refused destinations first and a good one last in the same session, and compares the
// source package byte for byte after each. So a refusal may neither alter the source nor keep the
// later Save As from working.
TEST_F(EditorSessionTest, SaveAsRefusesUnsafeDestinationsAndLeavesTheSourceAlone) {
  const auto paths = writePackage();
  const auto existing = writePackage("Existing");
  // The link's target is missing, so the plain exists check does not see it and the destination
  // protection has to refuse it. That is why its title differs from that of the pipe, which does
  // exist.
  fs::create_symlink(dir / "nowhere", dir / "Dangling.quillframe");
  ASSERT_EQ(::mkfifo((dir / "Pipe.quillframe").c_str(), 0644), 0);
  fs::path chosen;
  EditorSession::Options options;
  // Reads chosen when the panel is asked, so changing the variable steers the next Save As of the
  // same session.
  options.panels.chooseProjectLocation = [&](const std::string&) { return std::optional(chosen); };
  auto session = makeSession(options);
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  session->addZoomRegion(ZoomRegion::make(0.3, 1, 1.7, ZoomType::custom, ZoomOrigin::manual, FollowStyle::balanced, std::nullopt));
  // The edit's autosave has to be finished before the snapshot is taken, or its write would look
  // like damage done by Save As.
  ASSERT_TRUE(spinUntil([&] { return !app.hasUnsavedChanges; }, 5));
  const auto before = snapshotOf(paths.packageURL);

  // The open package itself is not strictly inside itself, so it gets the title for an existing
  // name; the path below its media folder gets the one for a location inside the project.
  struct Case {
    fs::path location;
    std::string title;
  } cases[] = {
      {existing.packageURL, "Choose a New Project Name"},
      {paths.packageURL, "Choose a New Project Name"},
      {paths.mediaDirectoryURL / "Copy", "Choose a Location Outside This Project"},
      {dir / "Dangling.quillframe", "Choose a Different Project Location"},
      {dir / "Pipe.quillframe", "Choose a New Project Name"},
  };
  for (const auto& c : cases) {
    chosen = c.location;
    const auto outcome = session->saveProjectAs();
    EXPECT_EQ(outcome.kind, ProjectSaveOutcome::Kind::failed) << c.location;
    EXPECT_EQ(outcome.title, c.title) << c.location;
    EXPECT_EQ(snapshotOf(paths.packageURL), before) << c.location;
    EXPECT_EQ(session->projectPaths()->packageURL, paths.packageURL);
  }
  EXPECT_TRUE(fs::is_symlink(dir / "Dangling.quillframe"));
  // Looks for the name with the extension added, because that is the path Save As would have
  // created.
  EXPECT_FALSE(fs::exists(paths.mediaDirectoryURL / "Copy.quillframe"));

  // Chosen without an extension, so the new package is expected as Copy.quillframe and its display
  // name as Copy.
  chosen = dir / "Copy";
  const auto outcome = session->saveProjectAs();
  ASSERT_EQ(outcome.kind, ProjectSaveOutcome::Kind::saved) << outcome.message;
  const auto copy = dir / "Copy.quillframe";
  EXPECT_EQ(session->projectPaths()->packageURL, copy);
  EXPECT_EQ(app.currentProjectManifest->displayName, "Copy");
  EXPECT_EQ(readFile(copy / "media" / "screen.mov"), readFile(paths.screenRecordingURL));
  auto onDisk = ProjectStore::ProjectDocument::read(*parseJson(readFile(copy / "project.json").value_or("")));
  ASSERT_TRUE(onDisk);
  // The session's document is read after the adoption, so this also shows that the edit made in
  // the source came along into the copy.
  EXPECT_EQ(onDisk->currentDocument, session->makeEditorDocument());
  EXPECT_TRUE(fs::exists(copy / "history.jsonl"));
  EXPECT_EQ(snapshotOf(paths.packageURL), before);
  EXPECT_FALSE(app.hasUnsavedChanges);

  // Every attempt is reported once, after its volume classes are known.
  ASSERT_TRUE(spinUntil([&] { return eventsNamed("project_save_as_completed").size() == std::size(cases) + 1; }, 10));
  const auto completed = eventsNamed("project_save_as_completed");
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    EXPECT_EQ(completed[i]["outcome"], "failed");
    EXPECT_EQ(completed[i]["terminal_phase"], "destination_validation");
  }
  const auto& success = completed.back();
  EXPECT_EQ(success["outcome"], "succeeded");
  EXPECT_EQ(success["terminal_phase"], "adoption");
  EXPECT_EQ(success["source_volume_class"], "local");
  std::vector<std::string> phases;
  for (const auto& event : eventsNamed("project_save_as_phase_completed"))
    if (event["save_as_attempt_id"] == success["save_as_attempt_id"]) phases.push_back(event["phase"]);
  EXPECT_EQ(phases, (std::vector<std::string>{"preflight", "panel_wait", "destination_validation", "package_creation", "media_copy",
                                              "document_write"}));
}

// Follows the notice about an export's sound through its life: raised by an anomalous result,
// stored in the package, used to open the export, dismissed, and still dismissed when a new
// session reads it back.
TEST_F(EditorSessionTest, AnomalousExportAudioIsReviewedDismissedAndStaysDismissed) {
  const auto paths = writePackage();
  fs::copy_file(movie_, dir / "export.mp4");
  EditorSession::Options options;
  options.openLocalFile = recordOpenedFiles();
  {
    auto session = makeSession(options);
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->isEditable());
    session->handleExportCompleted(dir / "export.mp4", {ExportAudioHealth::Status::anomalous, {"sampled_export_near_silent"}});
    auto stored = readExportAudioReview(paths.packageURL);
    ASSERT_TRUE(stored.review);
    // The export is stored as URL text rather than as a plain path, and openExportedFile takes the
    // same form back.
    EXPECT_EQ(stored.review->exportURL, FileUrl::fromPath(dir / "export.mp4")->toString());
    EXPECT_FALSE(stored.review->dismissed);
    EXPECT_TRUE(session->showsAudioReviewNotice());
    EXPECT_TRUE(session->exportAudioReview()->userMessage().starts_with("The sampled audio is silent or very quiet."));
    session->openExportedFile(session->exportAudioReview()->exportURL);
    EXPECT_EQ(opened, std::vector<fs::path>{dir / "export.mp4"});
    session->dismissExportAudioReview();
    EXPECT_FALSE(session->showsAudioReviewNotice());
    // Read from the file itself, so the dismissal is known to be on disk before the session ends.
    auto dismissed = parseJson(readFile(paths.packageURL / "export-audio-review.json").value_or(""));
    ASSERT_TRUE(dismissed);
    EXPECT_EQ((*dismissed)["dismissed"], true);
  }
  auto session = makeSession(options);
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  // The review is still loaded after reopening; only its notice stays hidden. A missing review
  // would hide the notice too, so both are checked.
  ASSERT_TRUE(session->exportAudioReview());
  EXPECT_TRUE(session->exportAudioReview()->dismissed);
  EXPECT_FALSE(session->showsAudioReviewNotice());
}

// The stored location is text from a file and may name anything, so only a regular local file with
// a video extension may reach the opener. Links, folders, pipes, other extensions and web
// addresses get one common message; a proper name with no file behind it gets its own.
TEST_F(EditorSessionTest, ListenToExportOpensOnlyALocalRegularVideoFile) {
  // The upper-case extension shows that its spelling does not matter. The same file reached
  // through link.mp4 is refused, so the link itself is what counts there.
  fs::copy_file(movie_, dir / "clip.MP4");
  fs::create_directory(dir / "folder.mp4");
  ASSERT_EQ(::mkfifo((dir / "pipe.mp4").c_str(), 0644), 0);
  fs::create_symlink(dir / "clip.MP4", dir / "link.mp4");
  EditorSession::Options options;
  options.openLocalFile = recordOpenedFiles();
  const std::string unsupported = "The saved export location is not a supported local video file.";
  struct Case {
    std::string url;
    std::optional<std::string> message;
  } cases[] = {
      {FileUrl::fromPath(dir / "clip.MP4")->toString(), std::nullopt},
      {"https://example.com/clip.mp4", unsupported},
      {FileUrl::fromPath(dir / "notes.txt")->toString(), unsupported},
      {FileUrl::fromPath(dir / "folder.mp4")->toString(), unsupported},
      {FileUrl::fromPath(dir / "pipe.mp4")->toString(), unsupported},
      {FileUrl::fromPath(dir / "link.mp4")->toString(), unsupported},
      {FileUrl::fromPath(dir / "moved.mp4")->toString(), "The exported file could not be opened. It may have been moved or removed."},
  };
  for (const auto& c : cases) {
    opened.clear();
    // A new session for each case, so an error from the case before cannot be mistaken for this
    // one. No project is open, as opening an export does not need one.
    EditorSession fresh(app, options);
    fresh.openExportedFile(c.url);
    EXPECT_EQ(fresh.exportAudioReviewError(), c.message) << c.url;
    EXPECT_EQ(opened.size(), c.message ? 0u : 1u) << c.url;
  }
}

// Stands in for the export run and stores the requests. Both GIF overloads are overridden: the one
// taking a full request would otherwise forward to the plain one and drop the GIF and intermediate
// settings, and overriding a single one would hide the other from calls through this class.
class RecordedExportRequests : public EditorExportStarter {
public:
  void startVideoExport(EditorExportRequest request) override { video.push_back(std::move(request)); }
  void startGIFExport(const ExportSettings&, const fs::path& destination) override { gif.push_back(destination); }
  void startGIFExport(const EditorGIFExportRequest& request) override { gifRequests.push_back(request); }
  std::vector<EditorExportRequest> video;
  std::vector<fs::path> gif;
  std::vector<EditorGIFExportRequest> gifRequests;
};

// Export requests noted, and a save panel that answers `destination` (none: cancelled) and notes
// the name it was offered.
struct ExportHarness {
  // Shared with the session through the options, so the requests can still be read here after the
  // hand-over.
  std::shared_ptr<RecordedExportRequests> exporter = std::make_shared<RecordedExportRequests>();
  std::optional<fs::path> destination;
  std::string suggested;
  EditorSession::Options options() {
    EditorSession::Options options;
    options.exporter = exporter;
    // Captures the harness, whose destination is read at the time of the call. The harness has to
    // outlive the session and stay where it is; the tests declare it before the session, so it is
    // destroyed after it.
    options.panels.chooseExportLocation = [this](const std::string& name, const ExportSettings&) {
      suggested = name;
      return destination;
    };
    return options;
  }
};

// A GIF is made from an intermediate video, so one confirmed sheet must yield one request carrying
// both plans. The cases fix the GIF width, the intermediate size and bitrate, and the file name
// that results from what the user typed.
TEST_F(EditorSessionTest, GIFExportPlansAnIntermediateVideoWithoutSound) {
  const auto paths = writePackage();
  ExportHarness harness;
  auto session = makeSession(harness.options());
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  using P = ExportSettings::ResolutionPreset;
  struct Case {
    const char* name;
    P size;
    int fps;
    std::string chosen;
    int gifWidth;
    Size intermediate;
    double bitrate;
    std::string destination;
  };
  // From 15 to 60 fps the expected bitrate grows fourfold, from 2.5 to 10 million. Scaled in the
  // same way, 4K at 90 fps has nine times the pixels and six times the frames, 135 million, so the
  // expected 50 million is the cap. For names, a missing extension is added, .GIF is kept and .png
  // is replaced.
  const Case cases[] = {
      {"720p at 15 fps", P::p720, 15, "Demo", 640, {1280, 720}, 2'500'000, "Demo.gif"},
      {"720p at 60 fps", P::p720, 60, "Demo.GIF", 640, {1280, 720}, 10'000'000, "Demo.GIF"},
      {"4K at 90 fps is capped", P::p4k, 90, "Demo.png", 1080, {3840, 2160}, 50'000'000, "Demo.gif"},
  };
  for (const Case& c : cases) {
    // One session serves all the cases, so events and requests are emptied to make the counts of
    // one hold for each case.
    sent.clear();
    harness.exporter->gifRequests.clear();
    ExportSettings sheet;
    sheet.mode = ExportSettings::Mode::gif;
    sheet.gifSize = c.size;
    sheet.gifFPS = c.fps;
    sheet.gifLoop = false;
    harness.destination = dir / c.chosen;
    const auto started = session->startExport(sheet);
    ASSERT_FALSE(started.refusal) << c.name;
    EXPECT_TRUE(harness.suggested.starts_with("Quillframe-") && harness.suggested.ends_with(".gif")) << harness.suggested;
    // Checked with ASSERT because the next line takes the first element.
    ASSERT_EQ(harness.exporter->gifRequests.size(), 1u) << c.name;
    const auto& request = harness.exporter->gifRequests[0];
    EXPECT_EQ(request.destination, dir / c.destination) << c.name;
    EXPECT_EQ(request.gif.width, c.gifWidth) << c.name;
    EXPECT_EQ(request.gif.fps, c.fps) << c.name;
    // With looping switched off the GIF is to play once, which is a loop count of 1.
    EXPECT_EQ(request.gif.loopCount, 1) << c.name;
    EXPECT_EQ(request.intermediate.outputResolution, c.intermediate) << c.name;
    EXPECT_EQ(request.intermediate.customFrameRate, static_cast<float>(c.fps)) << c.name;
    EXPECT_NEAR(request.intermediate.targetVideoBitrate, c.bitrate, 1) << c.name;
    EXPECT_EQ(request.intermediate.outputCodec, VideoCodec::h264) << c.name;
    EXPECT_EQ(request.intermediate.targetAudioBitrate, 0) << c.name;
    // A GIF has no sound, so switches, gains and audio bitrate must all be off in the intermediate
    // video.
    EXPECT_FALSE(request.intermediate.isSystemAudioEnabled || request.intermediate.isMicAudioEnabled || request.intermediate.autoDuckEnabled);
    EXPECT_EQ(request.intermediate.systemGainPercent + request.intermediate.micGainPercent, 0) << c.name;
    EXPECT_EQ(eventsNamed("export_save_panel_opened").size(), 1u) << c.name;
    EXPECT_EQ(eventsNamed("export_save_panel_confirmed").size(), 1u) << c.name;
  }
  // Cancelled: nothing is exported.
  sent.clear();
  harness.exporter->gifRequests.clear();
  // No destination is how the panel reports that the user cancelled. That is neither a refusal nor
  // an error: one cancelled event, no request.
  harness.destination.reset();
  ExportSettings sheet;
  sheet.mode = ExportSettings::Mode::gif;
  session->startExport(sheet);
  EXPECT_TRUE(harness.exporter->gifRequests.empty());
  EXPECT_EQ(eventsNamed("export_save_panel_cancelled").size(), 1u);
}

// Takes one sheet through the three ways a start can go: blocked by the session's state, handed
// over to the exporter, and cancelled in the panel.
TEST_F(EditorSessionTest, ExportStartChecksMapsAndHandsOver) {
  const auto paths = writePackage();
  ExportHarness harness;
  harness.destination = dir / "Out";
  auto session = makeSession(harness.options());
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  ASSERT_EQ(session->sourceVideoSize(), (Size{64, 48}));

  ExportSettings sheet;
  sheet.resolutionPreset = ExportSettings::ResolutionPreset::p720;
  // An open crop adjustment blocks the export before the panel appears, and the event names the
  // reason. It is switched off again below so that the same sheet can pass.
  session->isAdjustingSourceCrop = true;
  auto refused = session->startExport(sheet);
  EXPECT_TRUE(refused.refusal);
  EXPECT_EQ(eventsNamed("export_blocked").back()["reason"], "crop_editing");
  session->isAdjustingSourceCrop = false;

  auto started = session->startExport(sheet);
  ASSERT_FALSE(started.refusal);
  ASSERT_EQ(harness.exporter->video.size(), 1u);
  // The user's name had no extension and gets the one of the sheet's format. The output size comes
  // from the preset, not from the 64 by 48 source.
  EXPECT_EQ(harness.exporter->video[0].destination, dir / "Out.mp4");
  EXPECT_EQ(harness.exporter->video[0].settings.outputResolution, (Size{1280, 720}));
  EXPECT_TRUE(harness.suggested.starts_with("Quillframe-") && harness.suggested.ends_with(".mp4")) << harness.suggested;
  EXPECT_EQ(eventsNamed("export_save_panel_confirmed").size(), 1u);

  harness.destination.reset();
  session->startExport(sheet);
  // Still the one request from before, so the cancelled panel added none.
  EXPECT_EQ(harness.exporter->video.size(), 1u);
  EXPECT_EQ(eventsNamed("export_save_panel_cancelled").size(), 1u);
}

// A preset needs the source's picture size to be mapped. If the probe could not tell it, the
// project still opens, but the export has to be refused with its own reason instead of going ahead
// with a guessed size.
TEST_F(EditorSessionTest, UnknownSourceSizeRefusesAPresetExport) {
  const auto paths = writePackage();
  auto exporter = std::make_shared<RecordedExportRequests>();
  EditorSession::Options options;
  options.exporter = exporter;
  // The panel would answer a valid destination, so an empty exporter can only come from the
  // refusal.
  options.panels.chooseExportLocation = [&](const std::string&, const ExportSettings&) { return std::optional(dir / "Out.mp4"); };
  // A probe that reads the duration but not the picture size.
  options.probeScreenMedia = [](const fs::path&, std::function<void(ScreenMediaFacts)> answer) {
    // Answers on a later turn of the main loop, after the probe call has returned, with a duration
    // of 2 s and nothing else.
    QTimer::singleShot(0, [answer] { answer(ScreenMediaFacts{2.0, std::nullopt, std::nullopt, std::nullopt}); });
  };
  auto session = makeSession(options);
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  ExportSettings sheet;
  sheet.resolutionPreset = ExportSettings::ResolutionPreset::p1080;
  auto result = session->startExport(sheet);
  ASSERT_TRUE(result.refusal);
  EXPECT_TRUE(exporter->video.empty());
  EXPECT_EQ(eventsNamed("export_blocked").back()["reason"], "unknown_source_size");
}

// Follows the main player from its first frame through an export and back. During the export the
// player is released and a still picture takes its place; afterwards the player returns at the old
// position and the still goes away.
TEST_F(EditorSessionTest, FirstPreviewFrameIsAskedForAndPlayersComeBackAfterAnExport) {
  const auto paths = writePackage();
  auto players = std::make_shared<MoviePreviewPlayers>();
  EditorSession::Options options;
  options.players = players;
  auto session = makeSession(options);
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  // Waits for an answer of either kind; whether it was true is checked separately, so a failed
  // item reports as such and not as a timeout.
  ASSERT_TRUE(spinUntil([&] { return session->previewReady().has_value(); }));
  EXPECT_EQ(session->previewReady(), true);
  EXPECT_EQ(players->currentItemLoadID(), session->activeVideoLoadID());
  ASSERT_TRUE(players->mainPlayer());
  ASSERT_TRUE(spinUntil([&] { return players->mainPlayer()->copyPixelBuffer(MediaTime::zero()).has_value(); }));

  // Parked 1.5 s in (frame 45) when the export starts.
  bool sought = false;
  // The callback writes to a local, which is fine because the test waits for it before going on.
  players->mainPlayer()->seek(MediaTime::fromSeconds(1.5), [&](bool finished) { sought = finished; });
  ASSERT_TRUE(spinUntil([&] { return sought; }));
  test::LogCapture log;
  session->releasePreviewPlayersForExport();
  // The player is gone as soon as the release returns, while the still arrives later and has to be
  // waited for.
  EXPECT_EQ(players->mainPlayer(), nullptr) << "the decoder's memory is given back during the export";
  EXPECT_TRUE(session->isPreviewFrozenForExport());
  ASSERT_TRUE(spinUntil([&] { return session->exportPreviewSnapshot().has_value(); }));
  EXPECT_EQ(session->exportPreviewSnapshotSize(), QSize(64, 48));
  const QImage still = *session->exportPreviewSnapshot();
  // The counting movie carries the frame number in its picture: green divided by 4 gives it back,
  // so about 180 at the centre means frame 45. The tolerance of 1 allows for rounding in the video
  // coding.
  EXPECT_NEAR(qGreen(still.pixel(32, 24)) / 4.0, 45, 1) << "the still shows where playback stood";
  EXPECT_EQ(log.linesWithTag("[EXPORT_PREVIEW] Snapshot captured size={64, 48} time=1.500s").size(), 1u);

  session->restorePreviewPlayersAfterExport();
  // Both conditions are needed: the still has to be taken away and a main player has to be there
  // again.
  ASSERT_TRUE(spinUntil([&] { return !session->isPreviewFrozenForExport() && players->mainPlayer(); }));
  EXPECT_FALSE(session->exportPreviewSnapshot());
  EXPECT_FALSE(session->exportPreviewSnapshotSize());
  EXPECT_TRUE(spinUntil([&] { return players->mainPlayer()->copyPixelBuffer(MediaTime::fromSeconds(1.5)).has_value(); }));
  EXPECT_EQ(log.linesWithTag("[AUDIO_PREVIEW] Export restore prepared preview item. sidecarMic=NO screenAudio=1 previewAudio=1").size(), 1u);

  // A failed load empties the players.
  session->failProjectLoad("gone", EditorInitializationFailureStage::previewGeometry, EditorInitializationFailureReason::invalidPreviewGeometry);
  EXPECT_EQ(players->mainPlayer(), nullptr);
}

// Camera movies as a recording leaves them in the package: `darkSeconds` of black while the camera
// warms up, then a bright grey picture, 30 fps.
fs::path writeCameraMovie(const fs::path& path, double darkSeconds, double brightSeconds) {
  // Joins a black and a grey clip into one. For 0.5 and 1.5 s that makes 15 black and 45 grey
  // frames at 30 fps, 2 s in all; with no dark time the first input and the filter are left out
  // and the grey clip is encoded alone.
  std::string command = "ffmpeg -v error -y ";
  if (darkSeconds > 0) command += "-f lavfi -i \"color=c=black:s=64x48:r=30:d=" + std::to_string(darkSeconds) + "\" ";
  command += "-f lavfi -i \"color=c=0xC0C0C0:s=64x48:r=30:d=" + std::to_string(brightSeconds) + "\" ";
  if (darkSeconds > 0) command += "-filter_complex \"[0:v][1:v]concat=n=2:v=1[v]\" -map \"[v]\" ";
  command += "-c:v libx264 -preset ultrafast -pix_fmt yuv420p '" + path.string() + "' 2>&1";
  // ffmpeg prints errors only, and they are redirected into the output, so any text at all means
  // that the movie was not made properly.
  EXPECT_EQ(test::runCommand(command), "");
  return path;
}

// A camera movie whose first half second is dark plays from its first good frame: the overlay's
// item is swapped for the compensated one and shows the bright picture at 0.1 s.
TEST_F(EditorSessionTest, TheCameraOverlayHoldsTheFirstGoodFrameOverAHeadGap) {
  const auto paths = writePackage("Camera");
  writeCameraMovie(paths.cameraRecordingURL, 0.5, 1.5);
  auto players = std::make_shared<MoviePreviewPlayers>();
  EditorSession::Options options;
  options.players = players;
  auto session = makeSession(options);
  test::LogCapture log;
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  // The swap follows a scan of the movie and comes some time after the session is editable.
  ASSERT_TRUE(spinUntil([&] { return players->camera().look().gapCompensated; }));
  const CameraOverlayLook look = players->camera().look();
  EXPECT_FALSE(look.plainMovie);
  EXPECT_FALSE(look.failed);
  ASSERT_TRUE(players->camera().player());
  std::optional<MoviePlayer::Frame> frame;
  // At 30 fps 0.1 s is frame 3, well inside the 15 dark frames of the file. A bright picture there
  // can therefore only be the later frame held over the gap. The lambda stores the frame it found,
  // for the brightness check that follows.
  ASSERT_TRUE(spinUntil([&] { return (frame = players->camera().player()->copyPixelBuffer(MediaTime::fromSeconds(0.1))).has_value(); }));
  EXPECT_GE(meanLuma(frame->pixels), CameraHeadGap::kGoodFrameLuma) << "the dark head is not shown";
  EXPECT_EQ(log.linesWithTag("[CAMERA_GAP_FIX] Camera head gap detected").size(), 1u);
}

// The camera overlay comes back after an export and one verdict reports how: from the file the
// item played, or from the package when the item was the compensated one; a player that plays,
// or stands where it stood, is restored; one left elsewhere, without an item, or on a file gone is
// not.
TEST_F(EditorSessionTest, TheCameraRestoreAfterAnExportIsVerifiedOnce) {
  // Static, so each movie is encoded once for the whole test. Both last 12 s, which leaves room
  // after the position of 10 s for playing on and for the seeks to 10.2 and 10.3.
  static const fs::path plainCamera = writeCameraMovie(movies_->path() / "camera-12s.mov", 0, 12);
  static const fs::path lateCamera = writeCameraMovie(movies_->path() / "camera-late.mov", 0.5, 11.5);
  enum class After { playing, nothing, seekTo1030, seekTo1020, dropItem, removeFile };
  // Describes one export: the movie, whether the restore is switched off, what happens to the
  // camera afterwards, and the source, outcome and failure flag that must be reported. The pair
  // 0.2 and 0.3 s encloses the allowed drift: the first still counts as restored, the second as
  // off position, which is reported but is no failure.
  struct Case {
    const char* name;
    fs::path movie;
    bool killed;
    After after;
    const char* source;
    const char* outcome;
    bool failed;
  } cases[] = {
      {"playing", plainCamera, false, After::playing, "item_url", "restored", false},
      {"in place", plainCamera, false, After::nothing, "item_url", "restored", false},
      {"0.3 s off", plainCamera, false, After::seekTo1030, "item_url", "restored_off_position", false},
      {"0.2 s off", plainCamera, false, After::seekTo1020, "item_url", "restored", false},
      {"item gone", plainCamera, false, After::dropItem, "item_url", "item_missing", true},
      {"file gone", plainCamera, false, After::removeFile, "item_url", "item_failed", true},
      {"compensated", lateCamera, false, After::nothing, "package_fallback", "restored", false},
      {"switched off", lateCamera, true, After::nothing, "disabled", "disabled", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto paths = writePackage(std::string("Restore ") + c.name);
    fs::copy_file(c.movie, paths.cameraRecordingURL);
    auto players = std::make_shared<MoviePreviewPlayers>();
    std::vector<TelemetryProperties> reported;
    std::vector<std::string> failures;
    EditorSession::Options options;
    options.players = players;
    // Short times, so that the verdict comes quickly even where the camera never recovers; giving
    // up after 2 s still leaves many looks at intervals of 0.05 s.
    options.cameraRestoreProbe = {.firstLook = 0.3, .interval = 0.05, .giveUp = 2.0};
    options.cameraRestoreReporting.captureAnalytics = [&](std::string_view event, const TelemetryProperties& properties) {
      EXPECT_EQ(event, "editor_camera_restore_after_export");
      reported.push_back(properties);
    };
    options.cameraRestoreReporting.captureFailure = [&](CrashLevel, std::string_view message, const std::vector<std::string>&,
                                                        const TelemetryTags&, const TelemetryProperties&) { failures.emplace_back(message); };
    // Refers to the current case, and is set anew on the shared application context before each
    // session is opened.
    app.isCameraRestoreAfterExportKilled = [&] { return c.killed; };
    auto session = makeSession(options);
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->isEditable());
    // The first preview item is in: a main item installed later would rightly silence the probe.
    ASSERT_TRUE(spinUntil([&] { return session->previewReady().has_value(); }));
    const bool compensated = c.movie == lateCamera;
    // Waits until the item is the one the case is about and its picture is known. Seeking earlier
    // could reach a plain item that is about to be exchanged for the compensated one.
    ASSERT_TRUE(spinUntil([&] { return players->camera().look().gapCompensated == compensated && players->camera().look().hasPicture; }));
    bool sought = false;
    players->camera().seek(10.0, [&](bool finished) { sought = finished; });
    ASSERT_TRUE(spinUntil([&] { return sought; }));

    test::LogCapture log;
    session->releasePreviewPlayersForExport();
    EXPECT_EQ(players->camera().look().item, 0u) << "the camera's decoder is given back too";
    // Taken before the file may be removed, as the event must report the size at the release.
    const auto bytes = static_cast<std::int64_t>(fs::file_size(paths.cameraRecordingURL));
    EXPECT_EQ(log.linesWithTag(fmt::format("[EXPORT_PREVIEW][CAMERA] snapshot source={} fileExists=YES fileBytes={} cameraSeconds=10.00",
                                           c.source, bytes)).size(), 1u);
    // Removed between release and restore, so the file exists at the first check and is gone at
    // the second.
    if (c.after == After::removeFile) fs::remove(paths.cameraRecordingURL);
    // The result is reported before the players are restored, which is how the verdict comes to
    // say that the export succeeded.
    session->handleExportCompleted(dir / "export.mp4", ExportAudioHealth{});
    session->restorePreviewPlayersAfterExport();
    // These changes are made without spinning the loop after the restore call, so they are in
    // place before the probe takes its first look.
    if (c.after == After::playing) players->setRate(1.0);
    if (c.after == After::seekTo1030) players->camera().seek(10.3, {});
    if (c.after == After::seekTo1020) players->camera().seek(10.2, {});
    if (c.after == After::dropItem) players->camera().clear();

    // Only the event matters here, so the wait is generous; the probe itself gives up much sooner.
    ASSERT_TRUE(spinUntil([&] { return !reported.empty(); }, 30));
    const TelemetryProperties& p = reported.front();
    EXPECT_EQ(p.at("camera_restore_probe_schema_version"), TelemetryValue(1));
    EXPECT_EQ(p.at("camera_restore_source"), TelemetryValue(c.source));
    EXPECT_EQ(p.at("camera_restore_outcome"), TelemetryValue(c.outcome));
    EXPECT_EQ(p.at("camera_restore_failed"), TelemetryValue(c.failed));
    // A failure report goes out only for the outcomes marked as failed. Being off position or
    // switched off is told through the analytics event alone.
    EXPECT_EQ(failures.size(), c.failed ? 1u : 0u);
    EXPECT_EQ(p.at("export_succeeded"), TelemetryValue(true));
    EXPECT_EQ(p.at("camera_restore_kill_switch"), TelemetryValue(c.killed));
    EXPECT_EQ(p.at("camera_file_probed"), TelemetryValue(true));
    EXPECT_EQ(p.at("camera_file_exists_at_quiesce"), TelemetryValue(true));
    EXPECT_EQ(p.at("camera_file_bytes_at_quiesce"), TelemetryValue(bytes));
    EXPECT_EQ(p.at("camera_file_exists_at_verify"), TelemetryValue(c.after != After::removeFile));
    EXPECT_EQ(p.at("camera_was_playing"), TelemetryValue(c.after == After::playing));
    // Measured from the 10 s at which the camera stood before the export: 10.3 gives a drift of
    // 0.3, and 10.2 one of 0.2.
    if (c.after == After::seekTo1030) { EXPECT_EQ(p.at("camera_position_drift_seconds"), TelemetryValue(0.3)); }
    if (c.after == After::seekTo1020) { EXPECT_EQ(p.at("camera_position_drift_seconds"), TelemetryValue(0.2)); }
    if (c.after == After::removeFile) EXPECT_NE(p.at("camera_item_error_domain"), TelemetryValue("none"));
    else EXPECT_EQ(p.at("camera_item_error_domain"), TelemetryValue("none"));
    EXPECT_EQ(p.at("camera_has_picture"), TelemetryValue(!c.failed && !c.killed));
    if (c.killed) {
      EXPECT_EQ(players->camera().look().item, 0u) << "switched off: the camera stays empty";
    } else if (compensated) {
      // Restored from the package as the plain file, then swapped for the compensated item at the
      // position it stood.
      EXPECT_TRUE(spinUntil([&] { return players->camera().look().gapCompensated; }));
      EXPECT_NEAR(players->camera().look().seconds, 10.0, 1e-6);
    }
    // Checked at the end, after the extra waiting in the compensated case, so a second verdict
    // caused by the later swap would be counted.
    EXPECT_EQ(log.linesWithTag("[EXPORT_PREVIEW][CAMERA] verified").size(), 1u);
  }
}

// One session opens a good package and then a broken one, and each attempt must leave its own
// outcome. The first is an editor opening, the second a project switch, because the same session
// already had a project.
TEST_F(EditorSessionTest, EveryOpeningAttemptLeavesAReceipt) {
  const auto paths = writePackage();
  const auto broken = writePackage("Broken");
  // The recording is taken away beforehand, which makes the second attempt fail while the screen
  // file is being resolved.
  fs::remove(broken.screenRecordingURL);
  std::vector<Json> outcomes;
  auto diagnostics = std::make_shared<EditorInitializationDiagnosticsRuntime>(
      dir / "Diagnostics", EditorInitializationDiagnosticsRuntime::Sinks{[&](const Json& p) { outcomes.push_back(p); }, {}, {}});
  EditorSession::Options options;
  options.players = std::make_shared<MoviePreviewPlayers>();
  options.diagnostics = diagnostics;
  auto session = makeSession(options);
  session->handleAppear();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  // The session can be editable before the outcome is written, so it is waited for. The failed
  // attempt below needs no such wait: its outcome is there when its error message is.
  ASSERT_TRUE(spinUntil([&] { return !outcomes.empty(); }));
  EXPECT_EQ(outcomes[0]["terminal_outcome"], "ready");
  EXPECT_EQ(outcomes[0]["project_persistence"], "persisted_new");
  EXPECT_EQ(outcomes[0]["transition_context"], "editor_opening");

  open(*session, broken.packageURL);
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(outcomes[1]["terminal_outcome"], "project_failed");
  EXPECT_EQ(outcomes[1]["failure_stage"], "screen_resolution");
  EXPECT_EQ(outcomes[1]["failure_reason"], "missing_screen_recording");
  EXPECT_EQ(outcomes[1]["transition_context"], "project_switch");
}

// The threshold belongs to the large side: a file of exactly that many bytes counts as large, one
// byte less does not. Both the loading state and the size label have to follow.
TEST_F(EditorSessionTest, LargeProjectStateFromTheScreenFileSize) {
  struct Case {
    std::uintmax_t bytes;
    bool large;
  } cases[] = {{EditorSession::kLargeProjectThresholdBytes, true}, {EditorSession::kLargeProjectThresholdBytes - 1, false}};
  for (const auto& c : cases) {
    const auto paths = writePackage("Large", false);
    fs::copy_file(movie_, paths.screenRecordingURL);
    fs::resize_file(paths.screenRecordingURL, c.bytes);  // sparse: no gigabyte is written
    // A probe that never answers keeps the load where the loader left it.
    EditorSession::Options options;
    options.probeScreenMedia = [](const fs::path&, std::function<void(ScreenMediaFacts)>) {};
    auto session = makeSession(options);
    app.currentProjectURL = paths.packageURL;
    session->handleProjectURL(paths.packageURL);
    // Read straight after the call, without spinning the loop, so the state has to be set before
    // the media are measured.
    EXPECT_EQ(session->showLargeProjectLoading(), c.large) << c.bytes;
    EXPECT_EQ(session->largeProjectSizeLabel().has_value(), c.large) << c.bytes;
    EXPECT_TRUE(session->isProjectInitializing());
  }
}

// Needs no session: both functions work from the sheet and the path alone. The default name
// contains the current date, so only its beginning, its separator and its extension are compared.
TEST(EditorExportNames, DefaultNameAndForcedExtension) {
  ExportSettings mp4;
  ExportSettings mov;
  // The QuickTime type selects .mov; the sheet left at its defaults gives .mp4.
  mov.formatString = "com.apple.quicktime-movie";
  const auto name = EditorSession::defaultExportFileName(mp4, currentDate());
  EXPECT_TRUE(name.starts_with("Quillframe-") && name.find(" at ") != std::string::npos && name.ends_with(".mp4")) << name;
  EXPECT_TRUE(EditorSession::defaultExportFileName(mov, currentDate()).ends_with(".mov"));
  // Only the last extension is replaced, so Demo.tar.gz becomes Demo.tar.mp4. One that already
  // fits apart from upper and lower case is kept, as with Demo.MP4.
  struct Case {
    fs::path in;
    const ExportSettings* sheet;
    fs::path out;
  } cases[] = {{"/t/Demo", &mp4, "/t/Demo.mp4"},       {"/t/Demo.mov", &mp4, "/t/Demo.mp4"},       {"/t/Demo.MP4", &mp4, "/t/Demo.MP4"},
               {"/t/Demo.mp4", &mov, "/t/Demo.mov"},   {"/t/Demo.tar.gz", &mp4, "/t/Demo.tar.mp4"}};
  for (const auto& c : cases) EXPECT_EQ(EditorSession::forcedExportExtension(c.in, *c.sheet), c.out) << c.in;
}

// A missing screen file is transient only while something is known to be writing that very file;
// otherwise it is a hard failure. Paths are compared by meaning, so the spelling with a dot
// component still matches. If the paths belong to package A but the project is B, even a matching
// pending file does not help.
TEST(EditorScreenLoad, Classification) {
  const fs::path screen = "/p/A.quillframe/media/screen.mov";
  struct Case {
    EditorScreenLoadContext context;
    EditorScreenLoadClassification expected;
  } cases[] = {
      {{}, EditorScreenLoadClassification::hardFailure},
      {{screen, std::nullopt, std::nullopt, std::nullopt, std::nullopt, true}, EditorScreenLoadClassification::ready},
      {{screen, std::nullopt, std::nullopt, screen, std::nullopt, false}, EditorScreenLoadClassification::transientBootstrap},
      {{screen, std::nullopt, std::nullopt, std::nullopt, fs::path("/p/A.quillframe/./media/screen.mov"), false},
       EditorScreenLoadClassification::transientBootstrap},
      {{screen, ProjectStore::Paths::make("/p/A.quillframe", "A"), fs::path("/p/B.quillframe"), screen, std::nullopt, false},
       EditorScreenLoadClassification::hardFailure},
      {{screen, std::nullopt, std::nullopt, std::nullopt, std::nullopt, false}, EditorScreenLoadClassification::hardFailure},
  };
  for (const auto& c : cases) EXPECT_EQ(classify(c.context), c.expected);
}

}  // namespace
}  // namespace qf

// --- preview sound ---

namespace qf {
namespace {

// Adds recordings with known tones and players that really produce sound. Because it derives from
// the session fixture, the packages, events and open helper work as they do there.
class EditorPreviewSoundTest : public EditorSessionTest {
protected:
  // A package whose screen recording carries the tagged tracks of `recording` and, when
  // `sidecarTone` is set, a microphone sidecar playing that tone.
  ProjectStore::Paths writeSoundPackage(const test::ToneRecording& recording, std::optional<double> sidecarTone = std::nullopt) {
    // Created without the standard movie, since the tone recording takes its place under the same
    // name.
    const auto paths = writePackage("Sound", false);
    test::makeToneRecording(paths.screenRecordingURL, recording);
    // The sidecar lasts as long as the recording and is mono at 48 kHz. ffmpeg's sine source has
    // an amplitude of 1/8, which is what the expected levels in the tests build on.
    if (sidecarTone)
      test::runCommand("ffmpeg -v error -y -f lavfi -i \"sine=frequency=" + std::to_string(*sidecarTone) + ":sample_rate=48000:duration=" +
                       std::to_string(recording.seconds) + "\" -c:a aac -b:a 128k -ac 1 '" + paths.microphoneRecordingURL.string() + "' 2>&1");
    return paths;
  }

  // One set of players for the whole test, so a second session opened through the helper installs
  // its item into the same players.
  std::shared_ptr<MoviePreviewPlayers> players = std::make_shared<MoviePreviewPlayers>();

  std::unique_ptr<EditorSession> openWithPlayers(const ProjectStore::Paths& paths) {
    EditorSession::Options options;
    options.players = players;
    auto session = makeSession(options);
    open(*session, paths.packageURL);
    EXPECT_TRUE(session->isEditable());
    // Tests dereference the build straight away, so it is waited for together with the readiness
    // of the first item.
    EXPECT_TRUE(spinUntil([&] { return session->previewReady().has_value() && session->previewBuild().has_value(); }));
    return session;
  }
};

// Frequencies no other test plays into the shared sink.
constexpr double kSystemTone = 820;
// Kept well apart from the system tone, so that the two can be measured separately in one
// recording of the sink.
constexpr double kSidecarTone = 1340;

TEST_F(EditorPreviewSoundTest, SystemAudioAndTheMicrophoneSidecarAreHeardAtTheirLevels) {
  test::LogCapture log;
  // The 820 in the expression is the system tone written out. It has to be changed together with
  // the constant, or the measurement looks for a tone that is not played.
  const auto paths = writeSoundPackage({.seconds = 12, .system = "0.25*sin(2*PI*820*t)"}, kSidecarTone);
  auto session = openWithPlayers(paths);
  ASSERT_EQ(session->previewReady(), true);
  const auto& built = *session->previewBuild();
  EXPECT_TRUE(built.usedMicrophoneSidecar);
  EXPECT_EQ(built.screenAudioTrackCount, 1);
  // The recording brings one audio track and the sidecar a second, which gives two in the preview.
  EXPECT_EQ(built.previewAudioTrackCount, 2);
  EXPECT_EQ(built.duckCacheURL, std::nullopt);
  // The video track is the joined item's track 1; the screen's audio and the sidecar follow.
  EXPECT_EQ(session->editorAudioState().roleByTrackID,
            (std::map<std::int32_t, AudioTrackRole>{{2, AudioTrackRole::system}, {3, AudioTrackRole::microphone}}));
  const auto diagnosed = eventsNamed("preview_audio_path_diagnosed");
  ASSERT_EQ(diagnosed.size(), 1u);
  EXPECT_EQ(diagnosed[0]["preview_path_cause"], "none");
  EXPECT_EQ(diagnosed[0]["used_microphone_sidecar"], true);
  EXPECT_EQ(diagnosed[0]["preview_audio_track_count"], 2);
  EXPECT_TRUE(spinUntil([&] { return !log.linesWithTag("[AUDIO_PREVIEW] Player item ready. reason=editor bootstrap sidecar composition").empty(); }));
  EXPECT_TRUE(spinUntil([&] { return eventsNamed("preview_color_observed").size() == 1; }));

  // Both sources at 100 %: half each, so the two never add up past full scale.
  ASSERT_TRUE(session->previewAudioMixPlan());
  // Each source at 100 % is weighted with one half, so two full-scale signals together reach 1.0
  // at most.
  EXPECT_NEAR(session->previewAudioMixPlan()->systemLinear, 0.5, 1e-6);
  EXPECT_NEAR(session->previewAudioMixPlan()->microphoneLinear, 0.5, 1e-6);
  ASSERT_TRUE(players->sound());
  EXPECT_EQ(players->sound()->audioMix(), session->previewAudioMixPlan()->mix);
  players->setRate(1.0);
  auto amplitudes = [](const std::vector<float>& window) {
    return std::pair(test::toneAmplitude(window, 48000, kSystemTone), test::toneAmplitude(window, 48000, kSidecarTone));
  };
  // Half of each: the system tone (0.25) at about 0.12 and the sidecar's (1/8) at about 0.06 (the monitor is
  // mono, a little lower).
  auto heard = amplitudes(test::recordSinkUntil([&](const auto& w) { return amplitudes(w).first > 0.06 && amplitudes(w).second > 0.03; }));
  EXPECT_GT(heard.first, 0.06);
  EXPECT_GT(heard.second, 0.03);
  // Played at full weight the system tone would come near 0.25, so this upper limit would catch a
  // missing halving.
  EXPECT_LT(heard.first, 0.15) << "both sources at 100 % play at half";

  // The microphone switched off: the system track alone, at full volume.
  session->updateEditorAudioState([](EditorAudioState& state) { state.isMicEnabled = false; });
  EXPECT_NEAR(session->previewAudioMixPlan()->systemLinear, 1.0, 1e-6);
  EXPECT_EQ(players->sound()->audioMix(), session->previewAudioMixPlan()->mix);
  // The sink can still hold sound from before the switch, so recording goes on until the sidecar's
  // tone has faded and the system tone has risen.
  heard = amplitudes(test::recordSinkUntil([&](const auto& w) { return amplitudes(w).first > 0.15 && amplitudes(w).second < 0.01; }));
  EXPECT_GT(heard.first, 0.15);
  EXPECT_LT(heard.second, 0.01);
  // Stops the sound before the next session opens, as the sink is shared.
  players->setRate(0);

  // Opened again in the same run: diagnosed again, its colour not reported again.
  auto again = openWithPlayers(paths);
  EXPECT_EQ(eventsNamed("preview_audio_path_diagnosed").size(), 2u);
  // Leaves time for a second colour event to arrive, so the unchanged count means something.
  test::spinFor(0.3);
  EXPECT_EQ(eventsNamed("preview_color_observed").size(), 1u);
}

// A source the file does not carry is switched off in the audio state, which here concerns the
// system audio. The microphone switch stays on even where there is no microphone track. In none of
// the cases is this reported as a fault of the preview path.
TEST_F(EditorPreviewSoundTest, AudioPathDiagnosisSwitchesOffWhatTheFileLacks) {
  struct Case {
    const char* name;
    test::ToneRecording recording;
    int previewTracks;
    bool systemEnabled;
  };
  const Case cases[] = {
      {"no audio at all", {.seconds = 2}, 0, false},
      {"microphone track only", {.seconds = 2, .microphone = "0.1*sin(2*PI*300*t)"}, 1, false},
      {"system track only", {.seconds = 2, .system = "0"}, 1, true},
  };
  for (const Case& c : cases) {
    sent.clear();
    // The system track of the last case holds pure silence. It still counts as a track, so what
    // decides is that it is there, not how loud it is.
    const auto paths = writeSoundPackage(c.recording);
    // No players are given: the diagnosis comes from the file and has to work without them.
    EditorSession::Options options;
    auto session = makeSession(options);
    open(*session, paths.packageURL);
    ASSERT_TRUE(spinUntil([&] { return !eventsNamed("preview_audio_path_diagnosed").empty(); })) << c.name;
    const auto diagnosed = eventsNamed("preview_audio_path_diagnosed");
    EXPECT_EQ(diagnosed[0]["preview_path_cause"], "none") << c.name;
    EXPECT_EQ(diagnosed[0]["preview_audio_track_count"], c.previewTracks) << c.name;
    EXPECT_EQ(diagnosed[0]["system_enabled"], c.systemEnabled) << c.name;
    EXPECT_EQ(session->editorAudioState().isSystemEnabled, c.systemEnabled) << c.name;
    EXPECT_TRUE(session->editorAudioState().isMicEnabled) << c.name << ": the microphone switch is left alone";
  }
}

// Ducking lowers the system audio while the microphone carries speech. The test counts the
// analysis runs through the log: one for the first use, none when ducking is switched off and on
// again, and a second after the roles were swapped.
TEST_F(EditorPreviewSoundTest, DuckingAnalysesTheMicrophoneOnceAndRampsTheSystemTrack) {
  test::LogCapture log;
  // Speech on the microphone for 2 s in every 4 s.
  const auto paths = writeSoundPackage({.seconds = 12, .system = "0.2*sin(2*PI*820*t)", .microphone = "0.3*sin(2*PI*300*t)*(1+sgn(sin(2*PI*t/4)))/2"});
  auto session = openWithPlayers(paths);
  EXPECT_EQ(session->previewBuild()->duckCacheURL, paths.screenRecordingURL);
  // Both parts are needed, since segments alone do not say that no analysis is running any more.
  auto analysed = [&] { return session->editorAudioState().previewDuckSegments.has_value() && !session->editorAudioState().isPreviewDuckAnalyzing; };
  auto started = [&] { return log.linesWithTag("[DUCK_PREVIEW] Analysis started").size(); };

  session->updateEditorAudioState([](EditorAudioState& state) { state.autoDuckEnabled = true; });
  ASSERT_TRUE(spinUntil(analysed, 60));
  // Copied, because switching ducking off and on below changes the audio state while the number of
  // segments is still compared.
  const auto segments = *session->editorAudioState().previewDuckSegments;
  ASSERT_FALSE(segments.empty());
  EXPECT_LT(segments.front().first, 0.5);
  const auto plan = *session->previewAudioMixPlan();
  ASSERT_TRUE(plan.duckSegmentCount);
  EXPECT_EQ(*plan.duckSegmentCount, segments.size());
  ASSERT_TRUE(plan.systemTrackID);
  EXPECT_FALSE(plan.mix.parameters(*plan.systemTrackID)->volumeRamps.empty());
  EXPECT_EQ(players->sound()->audioMix(), plan.mix);
  EXPECT_EQ(started(), 1u);

  // Off: no ramps. On again for the same file: the stored speech is used, nothing is analysed again.
  session->updateEditorAudioState([](EditorAudioState& state) { state.autoDuckEnabled = false; });
  // With ducking off the plan has no count at all, which is different from a count of zero,
  // ducking with no speech found.
  EXPECT_FALSE(session->previewAudioMixPlan()->duckSegmentCount);
  session->updateEditorAudioState([](EditorAudioState& state) { state.autoDuckEnabled = true; });
  // Time in which a needless second analysis would have started and been logged.
  test::spinFor(0.2);
  EXPECT_EQ(started(), 1u);
  EXPECT_FALSE(session->editorAudioState().isPreviewDuckAnalyzing);
  EXPECT_EQ(session->previewAudioMixPlan()->duckSegmentCount, segments.size());

  // Swap: the roles change places, the speech is dropped and the new microphone is analysed.
  const auto systemBefore = session->editorAudioState().trackID(AudioTrackRole::system);
  session->swapPreviewAudioRoles();
  // The microphone role now belongs to the track that was the system's, so the stored speech
  // describes the wrong track and cannot be used again.
  EXPECT_EQ(session->editorAudioState().trackID(AudioTrackRole::microphone), systemBefore);
  ASSERT_TRUE(spinUntil([&] { return started() == 2u && analysed(); }, 60));
}

}  // namespace
}  // namespace qf

// --- the export sheet ---

namespace qf {
namespace {

// A 1 s movie whose video track carries the given colour tags (ffmpeg's names).
fs::path makeTaggedMovie(const fs::path& path, const std::string& primaries, const std::string& transfer, const std::string& matrix,
                         int videoTracks = 1) {
  // Adds one input and one mapping per video track. For two tracks the maps are 0:v and 1:v, which
  // puts two separate video tracks into one file.
  std::string inputs, maps;
  for (int i = 0; i < videoTracks; ++i) {
    inputs += " -f lavfi -i \"color=gray:s=64x48:r=30:d=1\"";
    maps += " -map " + std::to_string(i) + ":v";
  }
  test::runCommand("ffmpeg -v error -y" + inputs + maps + " -c:v libx264 -preset ultrafast -pix_fmt yuv420p -color_primaries " + primaries +
                   " -color_trc " + transfer + " -colorspace " + matrix + " '" + path.string() + "' 2>&1");
  return path;
}

using Summary = EditorSession::ExportColorSourceSummary;

// The sheet sums up the colours of screen and camera in one line. An HDR camera prevails over a
// Rec. 709 screen, a camera that cannot be read is ignored, and a screen file with two video
// tracks gives unknown, whatever the camera is.
TEST_F(EditorSessionTest, ExportSheetColourLineMergesScreenAndCamera) {
  struct Case {
    const char* name;
    std::string screen[3];
    int screenTracks;
    std::optional<std::array<std::string, 3>> camera;  // none: no camera; empty strings: not a movie
    Summary expected;
  };
  const std::array<std::string, 3> hdr{"bt709", "smpte2084", "bt709"};
  const std::array<std::string, 3> broken{"", "", ""};
  const Case cases[] = {
      {"Rec. 709 screen", {"bt709", "bt709", "bt709"}, 1, std::nullopt, Summary::rec709},
      {"Display P3 screen", {"smpte432", "iec61966-2-1", "bt709"}, 1, std::nullopt, Summary::displayP3},
      {"HDR camera wins", {"bt709", "bt709", "bt709"}, 1, hdr, Summary::hdr},
      {"unreadable camera is left out", {"bt709", "bt709", "bt709"}, 1, broken, Summary::rec709},
      {"two screen video tracks", {"bt709", "bt709", "bt709"}, 2, hdr, Summary::unknown},
  };
  for (const Case& c : cases) {
    const auto paths = writePackage(c.name, false);
    makeTaggedMovie(paths.screenRecordingURL, c.screen[0], c.screen[1], c.screen[2], c.screenTracks);
    // Empty strings stand for a camera file that is not a movie, which differs from the case
    // without any camera file.
    if (c.camera && (*c.camera)[0].empty()) writeFileAtomically(paths.cameraRecordingURL, "not a movie");
    else if (c.camera) makeTaggedMovie(paths.cameraRecordingURL, (*c.camera)[0], (*c.camera)[1], (*c.camera)[2]);
    auto session = makeSession();
    open(*session, paths.packageURL);
    ASSERT_TRUE(session->isEditable()) << c.name;
    session->prepareExportSheet();
    // Checked without spinning the loop, so the sheet has to show the checking state before the
    // probe answers.
    EXPECT_EQ(session->exportColorSourceSummary(), Summary::checking) << c.name;
    // Opened again at once: only the newest probe writes.
    session->prepareExportSheet();
    ASSERT_TRUE(spinUntil([&] { return session->exportColorSourceSummary() != Summary::checking; })) << c.name;
    EXPECT_EQ(session->exportColorSourceSummary(), c.expected) << c.name;
  }
}

// Covers what the session answers to the export sheet: whether there is sound to offer, what
// cancelling and confirming report, and the watermark as the export receives it.
TEST_F(EditorSessionTest, ExportSheetHandOff) {
  auto session = makeSession();
  // Before any project: no screen recording, no audio, no probe.
  EXPECT_FALSE(session->screenRecordingHasAudioTracks());
  // Without a project there is nothing to probe, so the summary goes straight to unknown and never
  // stays at checking.
  session->prepareExportSheet();
  EXPECT_EQ(session->exportColorSourceSummary(), Summary::unknown);

  const auto silent = writePackage("Silent", false);
  // No tone is given for either source, so the file is made without an audio track.
  test::makeToneRecording(silent.screenRecordingURL, {.seconds = 1});
  open(*session, silent.packageURL);
  EXPECT_FALSE(session->screenRecordingHasAudioTracks()) << "a video-only recording";
  const auto withSound = writePackage("Sound");
  auto other = makeSession();
  open(*other, withSound.packageURL);
  EXPECT_TRUE(other->screenRecordingHasAudioTracks());

  sent.clear();
  other->handleExportSheetCancel();
  auto cancelled = eventsNamed("export_settings_cancelled");
  ASSERT_EQ(cancelled.size(), 1u);
  EXPECT_FALSE(cancelled[0].contains("codec")) << "a cancelled sheet reports no settings";
  EXPECT_TRUE(cancelled[0].contains("editor_session_id"));

  // Confirmed, then refused by the checks: the confirmation is reported all the same.
  other->isAdjustingSourceCrop = true;
  const auto refused = other->handleExportSheetConfirm(ExportSettings{});
  EXPECT_TRUE(refused.refusal);
  const auto confirmed = eventsNamed("export_settings_confirmed");
  ASSERT_EQ(confirmed.size(), 1u);
  EXPECT_EQ(confirmed[0]["codec"], "h264");
  EXPECT_EQ(eventsNamed("export_blocked").size(), 1u);

  // The watermark is copied as it stands: switched off, its image still travels with it.
  const auto image = dir.path() / "mark.png";
  ASSERT_TRUE(writeFileAtomically(image, "PNG bytes"));
  auto settings = other->settings();
  // Switched off, with an opacity outside the usual percentage. Both values and the image bytes
  // must come through untouched, so whoever draws the watermark has to deal with them.
  settings.watermarkEnabled = false;
  settings.watermarkImageURL = FileUrl::fromPath(image);
  settings.watermarkOpacityPercent = 140;
  other->updateSettings(settings);
  const auto watermark = other->exportWatermarkConfiguration();
  EXPECT_FALSE(watermark.isEnabled);
  ASSERT_TRUE(watermark.imageData);
  EXPECT_EQ(std::string(watermark.imageData->begin(), watermark.imageData->end()), "PNG bytes");
  EXPECT_EQ(watermark.opacityPercent, 140) << "nothing is clamped here";
}

// A layout that shows the camera cannot be exported without camera media. The refusal names the
// output ranges that lack a picture: here a single one up to the end, as the base presentation
// applies to the whole video.
TEST_F(EditorSessionTest, ALayoutShowingTheCameraWithoutCameraMediaRefusesTheExport) {
  const auto paths = writePackage();
  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable());
  EXPECT_EQ(session->cameraMediaDuration(), std::nullopt);
  auto input = std::make_shared<SelectedVariantRenderInput>();
  input->variant.basePresentation.mode = LayoutMode::camera;
  // The session is handed the shared input, so the change of mode further down works on the same
  // object.
  session->setSelectedVariantRenderInput(input);
  sent.clear();
  const auto result = session->startExport(ExportSettings{});
  ASSERT_TRUE(result.refusal);
  ASSERT_EQ(result.missingCameraRanges.size(), 1u);
  EXPECT_NEAR(result.missingCameraRanges[0].outputEnd, session->totalDuration(), 0.05);
  const auto blocked = eventsNamed("export_blocked");
  ASSERT_EQ(blocked.size(), 1u);
  EXPECT_EQ(blocked[0]["reason"], "layout_needs_camera");
  // The number of ranges travels as text in this event, hence the string.
  EXPECT_EQ(blocked[0]["missing_ranges"], "1");
  EXPECT_EQ(blocked[0]["has_camera_media"], false);

  // A screen layout needs no camera.
  input->variant.basePresentation.mode = LayoutMode::screen;
  EXPECT_TRUE(session->missingCameraRanges(input.get()).empty());
}

// The layout stored in project.json is what preview and export draw: its selected format, its
// sections, the source geometry, with nothing else setting it.
TEST_F(EditorSessionTest, TheStoredLayoutsSelectedFormatIsWhatPreviewAndExportDraw) {
  // A first session opens and closes the package just to have project.json written; the layout is
  // then put into that file by hand, and a second session has to draw it.
  const auto paths = writePackage();
  {
    auto first = makeSession();
    open(*first, paths.packageURL);
    ASSERT_TRUE(first->isEditable());
    EXPECT_EQ(first->exportMappingInput(ExportSettings{}).selectedVariantInput, nullptr);  // no layout stored
  }
  LayoutDocumentState layout = LayoutsEditorActions::makeForEditor(1, CameraSettings{}, false);
  ASSERT_FALSE(layout.variants.empty());
  LayoutVariant cameraFull = layout.variants.front();
  // The copy needs an ID of its own: with the one it was copied from, the selection below could
  // not tell the two variants apart.
  cameraFull.id = LayoutVariantID::random();
  cameraFull.name = "Camera";
  cameraFull.basePresentation.mode = LayoutMode::camera;
  layout.variants.push_back(cameraFull);
  // The selected variant is the last one, not the first, so code that simply took the first would
  // fail here.
  layout.selectedVariantID = cameraFull.id;
  auto json = parseJson(readFile(paths.projectDocumentURL).value_or(""));
  ASSERT_TRUE(json);
  // A project as it was saved with this layout and no edits since: base and current documents agree.
  (*json)["baseDocument"]["layoutState"] = layout;
  (*json)["currentDocument"]["layoutState"] = layout;
  ASSERT_TRUE(writeFileAtomically(paths.projectDocumentURL, json->dump()));
  // A package whose manifest says it may hold layouts.
  auto manifest = ProjectStore::readManifest(paths.manifestURL);
  ASSERT_TRUE(manifest);
  manifest->schemaVersion = PackageManifest::kHighestSchemaVersion;
  ASSERT_TRUE(ProjectStore::writeManifest(*manifest, paths.manifestURL));

  auto session = makeSession();
  open(*session, paths.packageURL);
  ASSERT_TRUE(session->isEditable()) << session->projectSessionLoadErrorMessage().value_or("");
  const auto drawn = session->exportMappingInput(ExportSettings{}).selectedVariantInput;
  ASSERT_TRUE(drawn);
  EXPECT_EQ(drawn->variant.id, cameraFull.id);
  EXPECT_EQ(drawn->variant.basePresentation.mode, LayoutMode::camera);
  EXPECT_EQ(drawn->sections, layout.sections);
  EXPECT_TRUE(drawn->isAuthoredLayout);
  // The identity begins with the project ID and a separator, which keeps the geometry of different
  // projects apart.
  EXPECT_TRUE(drawn->sourceIdentity.starts_with(paths.projectId + "|"));
  EXPECT_EQ(drawn->sourceCanvasSize, session->sourceVideoSize().value_or(Size{}));
  // The camera format needs camera media this recording lacks: the export says so.
  const auto result = session->startExport(ExportSettings{});
  EXPECT_TRUE(result.refusal);
  EXPECT_EQ(result.missingCameraRanges.size(), 1u);
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// Runs once with a file manager that answers and once with one that does not. In the first case it
// is asked to show the file and nothing is opened; in the second the opener gets the folder, not
// the movie.
TEST_F(EditorSessionTest, ShowInFilesAsksTheFileManagerAndFallsBackToTheFolder) {
  // The space in the name is deliberate use of a character that needs encoding: the URL sent has
  // to contain it as %20, which the fully encoded form below expects.
  const auto exported = dir.path() / "Export 1.mp4";
  ASSERT_TRUE(writeFileAtomically(exported, "movie"));
  for (const bool answering : {true, false}) {
    test::StandInFileManager fileManager(answering);
    ASSERT_TRUE(fileManager.ready()) << "this test needs dbus-daemon";
    test::LogCapture log;
    opened.clear();
    EditorSession::Options options;
    options.openLocalFile = recordOpenedFiles();
    auto session = makeSession(options);
    session->revealExportedFile(exported);
    if (answering) {
      ASSERT_EQ(fileManager.shown().size(), 1u);
      EXPECT_EQ(fileManager.shown()[0].join(" ").toStdString(),
                QUrl::fromLocalFile(QString::fromStdString(exported.string())).toString(QUrl::FullyEncoded).toStdString());
      EXPECT_TRUE(opened.empty());
    } else {
      EXPECT_EQ(opened, std::vector<fs::path>{dir.path()}) << "without a file manager the folder opens";
    }
    // The two log lines are expected in both rounds, so they do not depend on how the file was
    // shown.
    EXPECT_EQ(log.linesWithTag("[EXPORT_DIAG:MEMORY] ALERT_DISMISSED:").size(), 1u);
    EXPECT_EQ(log.linesWithTag("[MEMORY_LIFECYCLE] PLAYER_STATE at dismiss: mainPlayer.hasItem=false").size(), 1u);
  }
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

// The audio switches and gains of the settings are the levels the preview plays and the export
// mixes: a settings edit reaches the audio state and the preview mix.
TEST_F(EditorPreviewSoundTest, SettingsEditsReachThePreviewMixAndTheExportLevels) {
  // Both sources start at 100 % and so at 0.5 each. With the microphone off and the system gain at
  // 60 % the system alone plays at 0.6, not halved; the undo brings both switches and the 0.5
  // back.
  const auto paths = writeSoundPackage({.seconds = 2, .system = "0.2*sin(2*PI*820*t)", .microphone = "0.2*sin(2*PI*300*t)"});
  auto session = openWithPlayers(paths);
  ASSERT_TRUE(session->previewAudioMixPlan());
  auto settings = session->settings();
  settings.audioMicEnabled = false;
  settings.audioSystemGainPercent = 60;
  session->updateSettings(settings);
  EXPECT_FALSE(session->editorAudioState().isMicEnabled);
  EXPECT_EQ(session->editorAudioState().systemGainPercent, 60);
  EXPECT_NEAR(session->previewAudioMixPlan()->systemLinear, 0.6, 1e-6);
  EXPECT_EQ(session->previewAudioMixPlan()->microphoneLinear, 0);
  // Compares with what the player really uses, so a plan that was worked out but never handed on
  // would fail.
  EXPECT_EQ(players->sound()->audioMix(), session->previewAudioMixPlan()->mix);
  // Undone: the levels come back with the document.
  ASSERT_TRUE(session->undo());
  EXPECT_TRUE(session->editorAudioState().isMicEnabled);
  EXPECT_NEAR(session->previewAudioMixPlan()->systemLinear, 0.5, 1e-6);
}

}  // namespace
}  // namespace qf

/*
 * Runs Save As against real packages in a temporary directory and checks both the files it leaves
 * and the order in which it calls back. The fixture's callbacks append to one list of steps, so a
 * test can tell a panel that was never shown from one that was cancelled, and a resumed autosave
 * from one left off. The later tests compare digests of whole folders before and after a refused
 * or killed run, then repeat the save under the same name to show that nothing left behind blocks
 * it.
 */
#include "editor/ProjectSaveAs.h"

#include "platform/system/Files.h"
#include "platform/system/Sha256.h"
#include "project/StagedPackage.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <map>
#include <vector>

namespace qf {
namespace {

namespace fs = std::filesystem;

// Save As built alone, with the editor's side played by the test: what it settles, resumes and
// adopts, and when.
class ProjectSaveAsTest : public ::testing::Test {
protected:
  // Builds a source package on disk with placeholder media. The document's duration and zoom flag
  // are set only in memory, so finding them in a saved copy shows that the copy was written from
  // what request.document returned.
  void SetUp() override {
    auto created = ProjectStore::createPackage(dir.path(), "Source", Uuid::random().toString(), Uuid::random().toString());
    ASSERT_TRUE(created) << created.error().message();
    source = ProjectStore::Paths::make(created->paths.packageURL, created->paths.projectId);
    ASSERT_TRUE(writeFileAtomically(source.screenRecordingURL, "screen bytes"));
    ASSERT_TRUE(writeFileAtomically(source.microphoneRecordingURL, "microphone bytes"));
    document.currentDocument.totalSourceDuration = 2;
    document.currentDocument.zoomEffectsEnabled = false;
  }

  // The callbacks capture the fixture and read its members when they are called, so a test may set
  // `chosen` or `autosavePending` before or after building the request. Asking for the document is
  // the one callback that leaves no entry in `steps`.
  ProjectSaveAs::Request request() {
    ProjectSaveAs::Request request;
    request.source = source;
    request.chooseLocation = [this](const std::string& suggested) {
      steps.push_back("panel " + suggested);
      return chosen;
    };
    // The answer tells Save As whether an autosave was waiting, which decides if a refusal has to
    // call resumeAutosave.
    request.settlePendingEdits = [this] {
      steps.push_back("settle");
      return autosavePending;
    };
    request.resumeAutosave = [this] { steps.push_back("resume"); };
    request.document = [this] { return document; };
    request.copyAudioReview = [this](const fs::path& packageURL) { steps.push_back("review " + packageURL.filename().string()); };
    request.adopt = [this](const ProjectSaveAs::Adoption& adoption) {
      steps.push_back("adopt");
      adopted = adoption;
    };
    return request;
  }

  test::TempDir dir;
  ProjectStore::Paths source;
  ProjectStore::ProjectDocument document;
  // Empty stands for a panel the user cancelled.
  std::optional<fs::path> chosen;
  bool autosavePending = true;
  std::vector<std::string> steps;
  std::optional<ProjectSaveAs::Adoption> adopted;
  // Declared after `dir` because its initializer uses that path, and members are initialized in
  // declaration order. It is also destroyed before the directory goes away.
  ProjectSaveAs saveAs{HistoryTelemetry{}, dir / "unfinished"};
};

TEST_F(ProjectSaveAsTest, CancelledPanelAndRefusalsNeverAdopt) {
  auto cancelled = request();
  // The other requests leave the name unset, and the panel is then offered "Quillframe Project".
  cancelled.suggestedName = "Demo";
  EXPECT_EQ(saveAs.run(cancelled).kind, ProjectSaveOutcome::Kind::cancelled);
  EXPECT_EQ(steps, (std::vector<std::string>{"panel Demo"})) << "nothing settled before a location is chosen";

  // A refused destination gives a pending autosave back; one that was not pending stays off.
  for (const bool pending : {true, false}) {
    // The list is cleared on each pass, so the expected steps are those of one run: pending ends
    // in "resume", not pending stops after "settle".
    steps.clear();
    autosavePending = pending;
    // A destination within the source's own media folder, which would put the copy inside the
    // package being copied.
    chosen = source.mediaDirectoryURL / "Inside";
    const auto outcome = saveAs.run(request());
    EXPECT_EQ(outcome.kind, ProjectSaveOutcome::Kind::failed);
    EXPECT_EQ(outcome.title, "Choose a Location Outside This Project");
    const std::vector<std::string> expected =
        pending ? std::vector<std::string>{"panel Quillframe Project", "settle", "resume"} : std::vector<std::string>{"panel Quillframe Project", "settle"};
    EXPECT_EQ(steps, expected);
  }
  // Checked after both passes, since `adopted` is not reset between them and would show an
  // adoption from either.
  EXPECT_FALSE(adopted);

  steps.clear();
  auto failedLoad = request();
  failedLoad.loadError = "The project could not be opened.";
  const auto outcome = saveAs.run(failedLoad);
  EXPECT_EQ(outcome.message, "The project could not be opened.");
  EXPECT_TRUE(steps.empty()) << "a project that did not open is never offered a panel";
}

TEST_F(ProjectSaveAsTest, WrittenCopyIsReadBackAndAdoptedOnce) {
  // The chosen name has no extension: "Copy" becomes the package Copy.quillframe, while the
  // display name stays "Copy".
  chosen = dir / "Copy";
  auto withoutMicrophone = request();
  withoutMicrophone.microphoneUnusable = true;
  const auto outcome = saveAs.run(withoutMicrophone);
  ASSERT_EQ(outcome.kind, ProjectSaveOutcome::Kind::saved) << outcome.message;
  EXPECT_EQ(steps, (std::vector<std::string>{"panel Quillframe Project", "settle", "review Copy.quillframe", "adopt"}));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->paths.packageURL, dir / "Copy.quillframe");
  EXPECT_EQ(adopted->manifest.displayName, "Copy");
  // The copy is a project of its own with a new id, and the adopted paths must carry that id
  // rather than the source's.
  EXPECT_NE(adopted->manifest.projectId, source.projectId);
  EXPECT_EQ(adopted->paths.projectId, adopted->manifest.projectId);
  EXPECT_EQ(adopted->document, document);
  EXPECT_EQ(readFile(adopted->paths.screenRecordingURL), readFile(source.screenRecordingURL));
  EXPECT_FALSE(fs::exists(adopted->paths.microphoneRecordingURL)) << "an unusable sidecar is not copied";
  // The document is parsed again from project.json, because the equality above only shows what was
  // handed to adopt, not what reached the disk.
  auto onDisk = ProjectStore::ProjectDocument::read(*parseJson(readFile(adopted->paths.projectDocumentURL).value_or("")));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, document);
  EXPECT_EQ(readFile(source.screenRecordingURL), "screen bytes") << "the source is left as it was";
}

// Every regular file under `folder` with its digest, links listed as links: the state a test
// compares before and after.
std::map<std::string, std::string> snapshot(const fs::path& folder) {
  // Keys are paths relative to the folder. The symlink test comes first because is_regular_file
  // follows links and would digest the target instead. The iterator does not descend into linked
  // directories by default, so a linked media folder is one entry. Plain directories are not
  // recorded.
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(folder)) {
    const std::string name = entry.path().lexically_relative(folder).generic_string();
    if (entry.is_symlink()) files[name] = "link to " + fs::read_symlink(entry.path()).string();
    else if (entry.is_regular_file()) files[name] = toHex(sha256OfFile(entry.path()).value());
  }
  return files;
}

// A received package whose files link out of it: Save As refuses, names the link, and leaves
// neither a new package nor a byte of the outside file anywhere it wrote.
TEST_F(ProjectSaveAsTest, LinksOutOfThePackageAreRefusedAndNothingIsKept) {
  // The outside folder has its own media/screen.mov, so when the whole media directory is replaced
  // by a link, the movie still resolves and a refusal cannot be put down to a missing file.
  const fs::path outside = dir / "outside";
  fs::create_directories(outside / "media");
  const std::string secret = "private bytes the package must never carry";
  ASSERT_TRUE(writeFileAtomically(outside / "secret.txt", secret));
  ASSERT_TRUE(writeFileAtomically(outside / "media" / "screen.mov", secret));
  struct Case {
    std::string plant;  // what is made a link
    fs::path target;
    std::string named;  // the name the message gives
  };
  const Case cases[] = {
      {"media/cursor.json", outside / "secret.txt", "media/cursor.json"},
      {"media/camera.mov", outside / "secret.txt", "media/camera.mov"},
      {"media/screen.mov", outside / "secret.txt", "media/screen.mov"},
      {"media", outside / "media", "media"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.plant);
    const fs::path planted = source.packageURL / c.plant;
    const fs::path kept = dir / "kept";
    // Something already at that path is moved aside, since create_symlink fails on an existing
    // name. For the "media" case this moves the whole folder.
    const bool had = fs::exists(planted);
    if (had) fs::rename(planted, kept);
    fs::create_symlink(c.target, planted);
    const auto sourceBefore = snapshot(source.packageURL);
    const auto outsideBefore = snapshot(outside);
    // Cleared for each case, so an adoption can only come from the run below.
    adopted.reset();
    chosen = dir / "Shared Copy";

    const auto outcome = saveAs.run(request());
    EXPECT_EQ(outcome.kind, ProjectSaveOutcome::Kind::failed);
    EXPECT_EQ(outcome.title, "Project Wasn\u2019t Saved");
    EXPECT_NE(outcome.message.find("\u201c" + c.named + "\u201d in the project is a symbolic link"), std::string::npos) << outcome.message;
    EXPECT_FALSE(adopted);
    // symlink_status looks at the name itself, so even a dangling link left there would count as
    // existing.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "Shared Copy.quillframe"))) << "the partial copy is removed";
    EXPECT_EQ(snapshot(source.packageURL), sourceBefore);
    EXPECT_EQ(snapshot(outside), outsideBefore);
    // Searches the whole temporary directory, including hidden copies and the "unfinished" folder.
    // Links are skipped because reading the planted one would find the secret in its target, and
    // the outside folder is skipped because the secret belongs there.
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      if (!entry.is_symlink() && entry.is_regular_file() && !entry.path().string().starts_with(outside.string())) {
        EXPECT_EQ(readFile(entry.path()).value_or("").find(secret), std::string::npos) << entry.path();
      }
    }

    // Removes the link and not its target, then puts the original back so that the next case
    // starts from an intact package.
    fs::remove(planted);
    if (had) fs::rename(kept, planted);
  }
  // With the links gone, the same package saves.
  chosen = dir / "Shared Copy";
  // The package now holds a real cursor file at a path that was refused as a link, so its arrival
  // in the copy shows that the link was the reason for the refusal.
  ASSERT_TRUE(writeFileAtomically(source.cursorDataURL, "{}"));
  EXPECT_EQ(saveAs.run(request()).kind, ProjectSaveOutcome::Kind::saved);
  EXPECT_EQ(readFile(dir / "Shared Copy.quillframe" / "media" / "cursor.json"), "{}");
}

// A Save As killed half-way (here as the project document is asked for, after the movie was
// copied) leaves no project under the chosen name: the copy it made is hidden, removed at the next
// start, and the same name then saves. The child runs in a fresh process so the writer queue it
// needs is its own.
TEST(ProjectSaveAsInterrupted, AKilledSaveAsLeavesNoProjectAndTheNextStartRemovesItsCopy) {
  // In this style the child starts the test binary again and runs this test from the top until it
  // reaches EXPECT_EXIT. The environment variable gives it the parent's directory, so both
  // processes work on the same package.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  constexpr const char* kShared = "QF_TEST_INTERRUPTED_SAVE_AS";
  // Stays empty in the child, so the parent alone owns the directory and removes it.
  std::optional<test::TempDir> own;
  fs::path root;
  if (const char* shared = std::getenv(kShared)) {
    root = shared;
  } else {
    own.emplace();
    root = own->path();
    auto created = ProjectStore::createPackage(root, "Source", Uuid::random().toString(), std::nullopt);
    ASSERT_TRUE(created);
    ASSERT_TRUE(writeFileAtomically(created->paths.screenRecordingURL, std::string(3 << 20, 's')));
    ::setenv(kShared, root.c_str(), 1);
  }
  const fs::path package = root / "Source.quillframe";
  // The child did not create the package, so the project id is read from disk, and the parent
  // takes the same route.
  const auto manifest = ProjectStore::readManifest(package / "manifest.json");
  ASSERT_TRUE(manifest);
  const auto source = ProjectStore::Paths::make(package, manifest->projectId);
  ProjectSaveAs saveAs{HistoryTelemetry{}, root / "unfinished"};
  ProjectSaveAs::Request request;
  request.source = source;
  request.chooseLocation = [&](const std::string&) { return std::optional(root / "Copy"); };
  // Captured by reference: still true when the child runs the save, and set to false by the parent
  // before it saves with the same request.
  bool killed = true;
  request.document = [&] {
    if (killed) ::raise(SIGKILL);
    ProjectStore::ProjectDocument document;
    document.currentDocument.totalSourceDuration = 2;
    return document;
  };
  const auto sourceBefore = snapshot(package);
  // The save runs only in the child. The parent just waits for the signal, so its own `saveAs` has
  // not been used yet when it saves further down.
  EXPECT_EXIT(saveAs.run(request), ::testing::KilledBySignal(SIGKILL), "");
  ::unsetenv(kShared);

  EXPECT_FALSE(fs::exists(root / "Copy.quillframe")) << "nothing under the chosen name";
  // The hidden copy lies beside the chosen destination, so listing the root without recursion
  // finds it.
  std::vector<fs::path> hidden;
  for (const auto& entry : fs::directory_iterator(root))
    if (entry.path().filename().string().starts_with(".Copy.quillframe.saving-")) hidden.push_back(entry.path());
  ASSERT_EQ(hidden.size(), 1u);
  EXPECT_TRUE(fs::exists(hidden[0] / "media" / "screen.mov")) << "the child got as far as the movie";
  EXPECT_FALSE(fs::exists(hidden[0] / "project.json"));

  // Given the same folder that `saveAs` was built with, this finds the killed run's copy in the
  // root and answers how many it removed.
  EXPECT_EQ(StagedPackage::removeLeftovers(root / "unfinished"), 1);
  EXPECT_FALSE(fs::exists(hidden[0]));
  EXPECT_EQ(snapshot(package), sourceBefore);

  killed = false;
  const auto outcome = saveAs.run(request);
  EXPECT_EQ(outcome.kind, ProjectSaveOutcome::Kind::saved) << outcome.message;
  EXPECT_EQ(readFile(root / "Copy.quillframe" / "media" / "screen.mov"), readFile(source.screenRecordingURL));
}

}  // namespace
}  // namespace qf

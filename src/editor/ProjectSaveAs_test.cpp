#include "editor/ProjectSaveAs.h"

#include "platform/system/Files.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <vector>

namespace qf {
namespace {

namespace fs = std::filesystem;

// Save As built alone, with the editor's side played by the test: what it settles, resumes and
// adopts, and when.
class ProjectSaveAsTest : public ::testing::Test {
protected:
  void SetUp() override {
    auto created = ProjectStore::createPackage(dir.path(), "Source", Uuid::random().toString(), Uuid::random().toString());
    ASSERT_TRUE(created) << created.error().message();
    source = ProjectStore::Paths::make(created->paths.packageURL, created->paths.projectId);
    ASSERT_TRUE(writeFileAtomically(source.screenRecordingURL, "screen bytes"));
    ASSERT_TRUE(writeFileAtomically(source.microphoneRecordingURL, "microphone bytes"));
    document.currentDocument.totalSourceDuration = 2;
    document.currentDocument.zoomEffectsEnabled = false;
  }

  ProjectSaveAs::Request request() {
    ProjectSaveAs::Request request;
    request.source = source;
    request.chooseLocation = [this](const std::string& suggested) {
      steps.push_back("panel " + suggested);
      return chosen;
    };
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
  std::optional<fs::path> chosen;
  bool autosavePending = true;
  std::vector<std::string> steps;
  std::optional<ProjectSaveAs::Adoption> adopted;
  ProjectSaveAs saveAs{HistoryTelemetry{}};
};

TEST_F(ProjectSaveAsTest, CancelledPanelAndRefusalsNeverAdopt) {
  auto cancelled = request();
  cancelled.suggestedName = "Demo";
  EXPECT_EQ(saveAs.run(cancelled).kind, ProjectSaveOutcome::Kind::cancelled);
  EXPECT_EQ(steps, (std::vector<std::string>{"panel Demo"})) << "nothing settled before a location is chosen";

  // A refused destination gives a pending autosave back; one that was not pending stays off.
  for (const bool pending : {true, false}) {
    steps.clear();
    autosavePending = pending;
    chosen = source.mediaDirectoryURL / "Inside";
    const auto outcome = saveAs.run(request());
    EXPECT_EQ(outcome.kind, ProjectSaveOutcome::Kind::failed);
    EXPECT_EQ(outcome.title, "Choose a Location Outside This Project");
    const std::vector<std::string> expected =
        pending ? std::vector<std::string>{"panel Quillframe Project", "settle", "resume"} : std::vector<std::string>{"panel Quillframe Project", "settle"};
    EXPECT_EQ(steps, expected);
  }
  EXPECT_FALSE(adopted);

  steps.clear();
  auto failedLoad = request();
  failedLoad.loadError = "The project could not be opened.";
  const auto outcome = saveAs.run(failedLoad);
  EXPECT_EQ(outcome.message, "The project could not be opened.");
  EXPECT_TRUE(steps.empty()) << "a project that did not open is never offered a panel";
}

TEST_F(ProjectSaveAsTest, WrittenCopyIsReadBackAndAdoptedOnce) {
  chosen = dir / "Copy";
  auto withoutMicrophone = request();
  withoutMicrophone.microphoneUnusable = true;
  const auto outcome = saveAs.run(withoutMicrophone);
  ASSERT_EQ(outcome.kind, ProjectSaveOutcome::Kind::saved) << outcome.message;
  EXPECT_EQ(steps, (std::vector<std::string>{"panel Quillframe Project", "settle", "review Copy.quillframe", "adopt"}));
  ASSERT_TRUE(adopted);
  EXPECT_EQ(adopted->paths.packageURL, dir / "Copy.quillframe");
  EXPECT_EQ(adopted->manifest.displayName, "Copy");
  EXPECT_NE(adopted->manifest.projectId, source.projectId);
  EXPECT_EQ(adopted->paths.projectId, adopted->manifest.projectId);
  EXPECT_EQ(adopted->document, document);
  EXPECT_EQ(readFile(adopted->paths.screenRecordingURL), readFile(source.screenRecordingURL));
  EXPECT_FALSE(fs::exists(adopted->paths.microphoneRecordingURL)) << "an unusable sidecar is not copied";
  auto onDisk = ProjectStore::ProjectDocument::read(*parseJson(readFile(adopted->paths.projectDocumentURL).value_or("")));
  ASSERT_TRUE(onDisk);
  EXPECT_EQ(*onDisk, document);
  EXPECT_EQ(readFile(source.screenRecordingURL), "screen bytes") << "the source is left as it was";
}

}  // namespace
}  // namespace qf

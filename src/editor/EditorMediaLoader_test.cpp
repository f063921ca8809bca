/*
 * Drives a real media loader through complete loads and checks the order of its callbacks and what
 * it remembers afterwards. The fixture's context writes most callbacks as lines in `steps` and
 * keeps the probe's answer function in `pendingAnswer`, so a test decides when measuring ends.
 * `current` plays the session's load ID, and changing it is how a test replaces a load. The loader
 * looks for the files on disk, so each test works in its own temporary folder.
 */
#include "editor/EditorMediaLoader.h"

#include "platform/system/Files.h"
#include "project/EditorDiscardTransition.h"
#include "support/TempDir.h"

#include <fmt/format.h>

#include <gtest/gtest.h>

#include <limits>
#include <vector>

namespace qf {
namespace {

namespace fs = std::filesystem;

// The loader built alone: the session's side is played by the test, and the measuring of the
// screen recording answers when the test says so.
class EditorMediaLoaderTest : public ::testing::Test {
protected:
  void SetUp() override {
    screen = dir / "screen.mov";
    // The text is 12 bytes long, which is where `bytes=12` in the first test comes from.
    ASSERT_TRUE(writeFileAtomically(screen, "screen bytes"));
  }

  EditorMediaLoader::Context context() {
    EditorMediaLoader::Context context;
    // Keeping the answer instead of calling it holds the load in its measuring state, so a test
    // can inspect the status or change `current` before answering.
    context.probe = [this](const fs::path& url, std::function<void(ScreenMediaFacts)> answer) {
      steps.push_back("measure " + url.filename().string());
      pendingAnswer = std::move(answer);
    };
    context.currentLoadID = [this] { return current; };
    context.isClosed = [] { return false; };
    context.reload = [this](const fs::path&, const std::optional<ProjectStore::Paths>&, const Uuid&) { steps.push_back("reload"); };
    context.resetForLoad = [this](const std::optional<ProjectStore::Paths>&) { steps.push_back("reset"); };
    context.screenMissing = [this] { steps.push_back("missing"); };
    context.mediaFound = [this](const Uuid&, const EditorMediaLoader::Media&, std::optional<std::int64_t> bytes, bool hasCursorData) {
      // An absent size prints as -1, which can't be mistaken for an empty file of 0 bytes.
      steps.push_back(fmt::format("found bytes={} cursor={}", bytes.value_or(-1), hasCursorData));
    };
    context.measureFailed = [this](const std::string& description) { steps.push_back("failed " + description); };
    context.measured = [this](const Uuid& loadID, const fs::path&, const std::optional<ProjectStore::Paths>&, double seconds) {
      steps.push_back(fmt::format("measured {} {:.1f}", loadID == current ? "current" : "other", seconds));
    };
    return context;
  }

  test::TempDir dir;
  fs::path screen;
  EditorApplicationContext app;
  Uuid current = Uuid::random();
  std::function<void(ScreenMediaFacts)> pendingAnswer;
  std::vector<std::string> steps;
};

TEST_F(EditorMediaLoaderTest, FilesBesideTheRecordingAndItsMeasuredFacts) {
  ASSERT_TRUE(writeFileAtomically(dir / "camera.mov", "camera"));
  ASSERT_TRUE(writeFileAtomically(dir / "microphone.m4a", "microphone"));
  app.recorder.emplace();
  // The entry is put in standard form because the set is searched by standardized path.
  app.recorder->unusableMicrophoneSidecars.insert(standardizedURL(dir / "microphone.m4a"));
  EditorMediaLoader loader(app, context());
  loader.load(screen, std::nullopt, current);
  // The order is part of the contract: old state is cleared before the new files are announced,
  // and they are announced before measuring starts.
  EXPECT_EQ(steps, (std::vector<std::string>{"reset", "found bytes=12 cursor=false", "measure screen.mov"}));
  EXPECT_TRUE(loader.status().initializing);
  EXPECT_EQ(loader.media().screenURL, screen);
  EXPECT_EQ(loader.media().cameraURL, dir / "camera.mov");
  EXPECT_FALSE(loader.media().microphoneURL) << "a sidecar marked unusable is not offered";

  // A length that is not a number opens as one second; the picture size is kept.
  pendingAnswer(ScreenMediaFacts{.durationSeconds = std::numeric_limits<double>::quiet_NaN(), .videoSize = Size{64, 48}});
  EXPECT_EQ(steps.back(), "measured current 1.0");
  EXPECT_EQ(loader.media().sourceVideoSize, (Size{64, 48}));

  // The load ID is unchanged, so it is `load` itself that clears the measured size, not a change
  // of ID.
  loader.load(screen, std::nullopt, current);
  EXPECT_FALSE(loader.media().sourceVideoSize) << "a new load measures again";
  pendingAnswer(ScreenMediaFacts{.error = "The screen recording could not be read: bad header"});
  EXPECT_EQ(steps.back(), "failed The screen recording could not be read: bad header");
}

TEST_F(EditorMediaLoaderTest, AnswersAboutAReplacedLoadAreDropped) {
  EditorMediaLoader loader(app, context());
  loader.load(screen, std::nullopt, current);
  // The answer is taken while its load is current and called after `current` has moved on, as a
  // slow worker's answer would be.
  const auto answer = pendingAnswer;
  current = Uuid::random();
  const auto before = steps;
  answer(ScreenMediaFacts{.durationSeconds = 2.0, .videoSize = Size{64, 48}});
  EXPECT_EQ(steps, before);
  EXPECT_FALSE(loader.media().sourceVideoSize);

  // A recording nobody is writing that is missing ends the load.
  steps.clear();
  loader.load(dir / "gone.mov", std::nullopt, current);
  EXPECT_EQ(steps, (std::vector<std::string>{"reset", "missing"}));
}

}  // namespace
}  // namespace qf

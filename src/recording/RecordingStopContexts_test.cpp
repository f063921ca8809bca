/*
 * Checks when a remembered recording package counts as the one at hand, and what the snapshot of a
 * stop holds. The package tests start from a common context and vary one property at a time. The
 * snapshot test uses a real ownership object and movie writer, and fills the sources in two
 * stages: first without the two callbacks, then with them.
 */
#include "recording/RecordingStopContexts.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

const std::string kProject = "0B7E2C4A-1D3F-4E5A-8B6C-9D0E1F2A3B4C";

ProjectStore::Paths pathsOf(std::string project, std::filesystem::path package,
                           std::optional<ProjectPackageIdentity> identity) {
  return ProjectStore::Paths::make(package, std::move(project), identity);
}

// Places the screen and cursor files inside the given package and leaves the camera and microphone
// files absent. The project is fixed, so callers vary only the package and its identity.
RecordingPackageCleanupContext contextFor(std::filesystem::path package, std::optional<ProjectPackageIdentity> identity) {
  return {pathsOf(kProject, package, identity), package / "screen.mov", std::nullopt, std::nullopt,
          package / "cursor.json"};
}

TEST(RecordingPackageCleanupContext, SamePackageByProjectStandardisedURLAndIdentity) {
  const ProjectPackageIdentity identity{2049, 77};
  auto context = contextFor("/data/Projects/Rec.qfproj", identity);
  // Each row after the first changes one thing. The two respelled paths still match; at the same
  // path, identity 2049/78 in place of 2049/77, or no identity at all, does not.
  struct Case {
    const char* name;
    ProjectStore::Paths paths;
    bool same;
  } cases[] = {
      {"identical", pathsOf(kProject, "/data/Projects/Rec.qfproj", identity), true},
      {"trailing slash", pathsOf(kProject, "/data/Projects/Rec.qfproj/", identity), true},
      {"dot component", pathsOf(kProject, "/data/./Projects/Rec.qfproj", identity), true},
      {"replaced on disk", pathsOf(kProject, "/data/Projects/Rec.qfproj", ProjectPackageIdentity{2049, 78}), false},
      {"identity missing", pathsOf(kProject, "/data/Projects/Rec.qfproj", std::nullopt), false},
      {"other project", pathsOf(Uuid::random().toString(), "/data/Projects/Rec.qfproj", identity), false},
      {"other package", pathsOf(kProject, "/data/Projects/Other.qfproj", identity), false},
  };
  for (const auto& c : cases) EXPECT_EQ(isSameRecordingPackageContext(c.paths, context), c.same) << c.name;
  EXPECT_FALSE(isSameRecordingPackageContext(pathsOf(kProject, "/data/Projects/Rec.qfproj", identity), std::nullopt));

  // Two absent identities are equal, so a package remembered without one can still match by
  // project and path.
  auto noIdentity = contextFor("/data/Projects/Rec.qfproj", std::nullopt);
  EXPECT_TRUE(isSameRecordingPackageContext(pathsOf(kProject, "/data/Projects/Rec.qfproj", std::nullopt), noIdentity));
}

TEST(RecordingPackageCleanupContext, OwnsOnlyItsOwnScreenFile) {
  auto context = contextFor("/data/Rec.qfproj", std::nullopt);
  // This path has a dot component that the context's path lacks, so comparing the two
  // unstandardized would fail.
  EXPECT_TRUE(context.ownsScreenFile(std::filesystem::path("/data/./Rec.qfproj/screen.mov")));
  EXPECT_FALSE(context.ownsScreenFile(std::filesystem::path("/data/Other.qfproj/screen.mov")));
  EXPECT_FALSE(context.ownsScreenFile(std::nullopt));  // even before the screen file exists
}

TEST(RecordingStopViewModelCompletionContext, SnapshotTakenOnlyWhileTheTokenIsCurrent) {
  RecordingStopOwnership ownership;
  auto token = *ownership.begin(std::nullopt, RecordingStopOwnership::Route::manual);
  test::TempDir folder;
  std::shared_ptr<MovieWriter> cameraWriter = MovieWriter::create(folder / "camera.mov").value();
  RecordingStopCompletionSources sources;
  sources.activeRecordingPackageContext = contextFor("/data/Rec.qfproj", std::nullopt);
  sources.cameraWriter = cameraWriter;
  sources.cameraWasUsed = true;
  sources.includeMicrophone = true;
  sources.currentRecordingAttemptNumber = 4;
  sources.look = SavedLook::builtInDefault();
  sources.look.name = "Studio";

  // No engine and no fallback microphone.
  auto context = makeRecordingStopCompletionContext(ownership, token, sources);
  ASSERT_TRUE(context);
  EXPECT_EQ(context->token, token);
  // Both callbacks are still empty; the snapshot reads that as false and absent instead of calling
  // them.
  EXPECT_FALSE(context->streamCapturedMicrophone);
  EXPECT_FALSE(context->fallbackMicrophoneAttempt);
  // The snapshot shares the writer with the sources; both point to the same object.
  EXPECT_EQ(context->cameraWriter, cameraWriter);
  EXPECT_EQ(context->cameraWriter->outputPath(), folder / "camera.mov");
  EXPECT_EQ(context->attemptNumber, 4);
  EXPECT_TRUE(context->microphoneRequested);
  EXPECT_EQ(context->look, sources.look);

  sources.streamCapturesMicrophone = [] { return std::optional<bool>(true); };
  FallbackMicrophoneAttemptIdentity attempt{Uuid::random(), 4, "s", *Uuid::fromString(kProject), "/data/Rec.qfproj",
                                            std::nullopt,
                                            "/data/Rec.qfproj/microphone.m4a"};
  sources.finalizeFallbackMicrophoneForStop = [&] { return std::optional(attempt); };
  // Taking a snapshot does not use the token up, so the same one serves again while it is current.
  context = makeRecordingStopCompletionContext(ownership, token, sources);
  ASSERT_TRUE(context);
  EXPECT_TRUE(context->streamCapturedMicrophone);
  EXPECT_EQ(context->fallbackMicrophoneAttempt, attempt);

  // A token that is no longer current yields no snapshot.
  RecordingStopOwnership newer;
  // This token comes from another ownership object. Its generation is 1, like that of the token
  // above, so the refusal rests on the id alone.
  auto stale = *newer.begin(std::nullopt, RecordingStopOwnership::Route::manual);
  EXPECT_FALSE(makeRecordingStopCompletionContext(ownership, stale, sources));
}

}  // namespace
}  // namespace qf

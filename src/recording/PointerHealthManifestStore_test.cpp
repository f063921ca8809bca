/*
 * Exercises the manifest store against real files in a temporary folder. The fixture writes a
 * manifest whose project and session ids match the snapshot and the binding, so persist succeeds
 * by default and each test then disturbs one thing. Refusals are judged by the empty result and by
 * what is on disk afterwards.
 */
#include "recording/PointerHealthManifestStore.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/TempDir.h"

namespace qf {
namespace {

struct ManifestStoreFixture : ::testing::Test {
  test::TempDir dir;
  std::filesystem::path package = dir / "Recording.qfproj";
  ProjectStore::Paths paths;
  PointerHealthSnapshot snapshot;
  PackageManifest manifest;

  void SetUp() override {
    std::filesystem::create_directories(package);
    paths = ProjectStore::Paths::make(package, "P-1");
    snapshot.recordingSessionID = "S-1";
    snapshot.downCount = 3;
    manifest.projectId = "P-1";
    manifest.displayName = "Recording";
    manifest.recordingSessionID = "S-1";
    // An ASSERT, since without this manifest the refusal tests would pass for the wrong reason.
    ASSERT_TRUE(ProjectStore::writeManifest(manifest, paths.manifestURL));
  }
  PointerHealthManifestStore::Binding binding() const { return {"P-1", paths.manifestURL}; }
};

TEST_F(ManifestStoreFixture, StoresTheSnapshotInTheBoundManifest) {
  auto written = PointerHealthManifestStore::persist(snapshot, binding(), paths);
  ASSERT_TRUE(written);
  auto read = ProjectStore::readManifest(paths.manifestURL);
  ASSERT_TRUE(read && read->recordingPointerHealth);
  // Compares the whole snapshot, including the notes count that was never set: it is left out of
  // the JSON and comes back empty.
  EXPECT_EQ(PointerHealthSnapshot::decode(*read->recordingPointerHealth), snapshot);
  // Shows that the rest of the manifest survives the rewrite.
  EXPECT_EQ(read->displayName, "Recording");
}

TEST_F(ManifestStoreFixture, RefusesEverySnapshotThatIsNotThisRecordingsAndWritesNothing) {
  auto otherSession = snapshot;
  otherSession.recordingSessionID = "S-2";
  auto unknown = snapshot;
  unknown.recordingSessionID = "unknown";
  auto otherProject = paths;
  otherProject.projectId = "P-2";
  struct Case {
    const char* name;
    PointerHealthSnapshot snapshot;
    PointerHealthManifestStore::Binding binding;
    std::optional<ProjectStore::Paths> current;
  };
  // Each case changes one argument of a call that would otherwise succeed, so the refusal can be
  // traced to that argument.
  const Case cases[] = {
      {"unknown session", unknown, binding(), paths},
      {"another recording", otherSession, binding(), paths},
      {"no binding", snapshot, {}, paths},
      {"no current project", snapshot, binding(), std::nullopt},
      {"another current project", snapshot, binding(), otherProject},
      {"another manifest", snapshot, {"P-1", dir / "elsewhere.json"}, paths},
  };
  for (const auto& c : cases) EXPECT_FALSE(PointerHealthManifestStore::persist(c.snapshot, c.binding, c.current)) << c.name;
  // Checked once after all the cases, because a write by any of them would still be visible here.
  EXPECT_FALSE(ProjectStore::readManifest(paths.manifestURL)->recordingPointerHealth);

  // From here the arguments are all valid and only the file is wrong: first undecodable, then
  // gone.
  std::ofstream(paths.manifestURL) << "{ damaged";
  EXPECT_FALSE(PointerHealthManifestStore::persist(snapshot, binding(), paths));
  std::filesystem::remove(paths.manifestURL);
  EXPECT_FALSE(PointerHealthManifestStore::persist(snapshot, binding(), paths));
  // A refusal must not create the manifest anew.
  EXPECT_FALSE(std::filesystem::exists(paths.manifestURL));
}

}  // namespace
}  // namespace qf

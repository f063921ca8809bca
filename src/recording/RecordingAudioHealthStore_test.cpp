// The audio health store against real packages on disk: what it writes, and what it refuses to
// write into a project that is not the recording's.
#include "recording/RecordingAudioHealthStore.h"

#include "platform/system/Uuid.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace qf {
namespace {

struct Package {
  ProjectStore::Paths paths;
  Package(const std::filesystem::path& folder, const std::string& name, const std::string& sessionID) {
    std::filesystem::create_directories(folder);
    auto created = ProjectStore::createPackage(folder, name, Uuid::random().toLowerString(), sessionID);
    EXPECT_TRUE(created) << created.error().message();
    if (created) paths = created->paths;
  }
  std::optional<Json> health() const {
    auto manifest = ProjectStore::readManifest(paths.manifestURL);
    EXPECT_TRUE(manifest);
    return manifest ? manifest->recordingAudioHealth : std::nullopt;
  }
};

RecordingAudioHealthSnapshot snapshotOf(const std::string& sessionID) {
  RecordingAudioHealthSnapshot snapshot;
  snapshot.recordingSessionID = sessionID;
  snapshot.writerCompleted = true;
  return snapshot;
}

struct AudioHealthStoreFixture : ::testing::Test {
  test::TempDir dir;
  std::string sessionID = Uuid::random().toLowerString();
  Package recorded{dir / "recorded", "recorded", sessionID};
  std::optional<ProjectStore::Paths> openProject = recorded.paths;
  std::vector<PackageManifest> told;
  RecordingAudioHealthStore store;

  void SetUp() override {
    store.setProjectAccess({[this] { return openProject; }, [this](const PackageManifest& m) { told.push_back(m); }});
  }
};

// The snapshot goes into the manifest of the project open at the start, and the application is
// given the new manifest.
TEST_F(AudioHealthStoreFixture, SavesIntoTheProjectBoundAtTheStart) {
  store.bindToOpenProject();
  EXPECT_EQ(store.boundProjectID(), recorded.paths.projectId);
  ASSERT_TRUE(store.save(snapshotOf(sessionID)));
  const auto health = recorded.health();
  ASSERT_TRUE(health);
  EXPECT_EQ((*health)["recordingSessionID"], sessionID);
  ASSERT_EQ(told.size(), 1u);
  EXPECT_EQ(told[0].recordingAudioHealth, health);
  ASSERT_TRUE(store.current());
  EXPECT_EQ(store.current()->recordingSessionID, sessionID);
}

// Whatever no longer matches the recording is refused and nothing is written or told: the
// recording's project is never confused with another.
TEST_F(AudioHealthStoreFixture, RefusesAnyProjectButTheRecordingsOwn) {
  Package other(dir / "other", "other", sessionID);
  struct Case {
    const char* what;
    std::function<void()> change;
    std::string snapshotSession;
  };
  const Case cases[] = {
      {"no project was open at the start", [&] { openProject.reset(); store.bindToOpenProject(); openProject = recorded.paths; },
       sessionID},
      {"another project is open now", [&] { store.bindToOpenProject(); openProject = other.paths; }, sessionID},
      {"the snapshot is another recording's", [&] { store.bindToOpenProject(); }, Uuid::random().toLowerString()},
      {"the recording ended", [&] { store.bindToOpenProject(); store.unbind(); }, sessionID},
      {"the manifest is gone", [&] { store.bindToOpenProject(); std::filesystem::remove(recorded.paths.manifestURL); },
       sessionID},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    openProject = recorded.paths;
    told.clear();
    c.change();
    EXPECT_FALSE(store.save(snapshotOf(c.snapshotSession)));
    EXPECT_TRUE(told.empty());
    if (std::filesystem::exists(recorded.paths.manifestURL)) { EXPECT_FALSE(recorded.health()); }
    EXPECT_FALSE(other.health());
  }
}

}  // namespace
}  // namespace qf

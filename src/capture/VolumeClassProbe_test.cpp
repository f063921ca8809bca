/*
 * Checks the classification rules from a table of paths and flags, then against the real file
 * system, and finally the probe's answers over time. The probe tests gather answers in a shared
 * recorder, which also notes whether each one arrived on the requested queue. A classification
 * held back by a promise makes the time-out case independent of how fast the disk is.
 */
#include "capture/VolumeClassProbe.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <condition_variable>
#include <future>
#include <mutex>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Flags = VolumeClassProbe::VolumeFlags;

TEST(VolumeClassProbe, ClassifyPathRules) {
  // The values follow the field order: local, removable, ejectable, internal.
  const Flags internalDisk{true, false, false, true};
  struct Case {
    const char* path;
    std::optional<Flags> flags;
    const char* volumeClass;
  };
  // Where the same path appears with different flags, the flags decide: /media/ana/disk is "local"
  // on an internal disk, though the mount folder alone would make it "external".
  const Case cases[] = {
      {"/home/ana/Library/Mobile Documents/com~apple~CloudDocs/a.mov", internalDisk, "icloud"},
      {"/home/ana/My iCloud Drive/a.mov", internalDisk, "icloud"},
      {"/home/ana/Library/CloudStorage/Drive/a.mov", internalDisk, "cloud_storage"},
      {"/home/ana/Library/CloudStorage/ICLOUD-copy/a.mov", internalDisk, "icloud"},
      {"/home/ana/Videos/a.mov", std::nullopt, "local"},
      {"/media/ana/STICK/a.mov", std::nullopt, "external"},
      {"/run/media/ana/STICK/a.mov", std::nullopt, "external"},
      {"/mnt/share/a.mov", std::nullopt, "external"},
      {"/media/ana/disk/a.mov", internalDisk, "local"},
      {"/media/ana/disk/a.mov", Flags{true, true, true, false}, "external"},
      {"/home/ana/a.mov", Flags{false, false, false, true}, "network"},
      {"/home/ana/a.mov", Flags{std::nullopt, false, false, true}, "local"},
      {"/home/ana/a.mov", Flags{true, false, true, true}, "external"},
      {"/home/ana/a.mov", Flags{true, false, false, false}, "external"},
      {"/home/ana/a.mov", Flags{}, "local"},
  };
  for (const auto& c : cases) EXPECT_EQ(VolumeClassProbe::classifyPath(c.path, c.flags), c.volumeClass) << c.path;
}

TEST(VolumeClassProbe, ClassifiesRealLocationsByTheirNearestExistingAncestor) {
  test::TempDir dir;
  auto flags = VolumeClassProbe::readVolumeFlags(dir.path());
  ASSERT_TRUE(flags);
  EXPECT_EQ(flags->isLocal, true);
  // The test machine writes to a fixed disk.
  EXPECT_EQ(VolumeClassProbe::classify(dir / "export.mp4"), "local");
  // Compares all four optionals, unset ones included, so the missing folders must lead back to the
  // same volume as the folder itself.
  EXPECT_EQ(VolumeClassProbe::readVolumeFlags(dir / "not" / "yet" / "made.mp4"), flags);
  EXPECT_EQ(VolumeClassProbe::classify(dir / "not" / "yet" / "made.mp4"), "local");
  // A memory file system has no block device: it is local, nothing says otherwise.
  auto memory = VolumeClassProbe::readVolumeFlags("/dev/shm");
  ASSERT_TRUE(memory);
  EXPECT_EQ(memory->isLocal, true);
  // Tests that the optional is unset; a flag holding false would fail here.
  EXPECT_FALSE(memory->isRemovable);
  // The iCloud folder is never created: the name in the path is enough.
  EXPECT_EQ(VolumeClassProbe::classify(dir / "iCloud" / "x.mov"), "icloud");
}

// Collects answers from the queue's thread for the test's thread to wait on. The completions keep
// a plain pointer to this object, so it must outlive any that can still run.
struct Answers {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> values;
  std::vector<bool> onQueue;
  VolumeClassProbe::Completion collect(std::shared_ptr<SerialQueue> queue) {
    return [this, queue](std::string value) {
      std::lock_guard lock(mutex);
      values.push_back(value);
      onQueue.push_back(queue->isCurrent());
      changed.notify_all();
    };
  }
  bool waitFor(std::size_t count) {
    std::unique_lock lock(mutex);
    // The predicate also holds when the answers came before the wait began, and the limit turns a
    // lost answer into a failed test instead of a hang.
    return changed.wait_for(lock, 10s, [&] { return values.size() >= count; });
  }
};

TEST(VolumeClassProbe, ProbeWithoutAPathAnswersNone) {
  auto queue = std::make_shared<SerialQueue>("test.volume.answers");
  auto probe = VolumeClassProbe::create(std::nullopt, std::make_shared<SerialQueue>("test.volume.classify"));
  Answers answers;
  probe->volumeClass(queue, 1.0, answers.collect(queue));
  // A zero time-out still gives "none", because a probe without a path has its result from the
  // start.
  probe->volumeClass(queue, 0.0, answers.collect(queue));
  ASSERT_TRUE(answers.waitFor(2));
  EXPECT_EQ(answers.values, (std::vector<std::string>{"none", "none"}));
  EXPECT_EQ(answers.onQueue, (std::vector<bool>{true, true}));
}

TEST(VolumeClassProbe, RequestsWaitTimeOutAndLaterOnesGetTheClass) {
  std::promise<void> release;
  // The classification is stored in a std::function, which must be copyable; a shared future is, a
  // plain one is not.
  auto released = release.get_future().share();
  auto queue = std::make_shared<SerialQueue>("test.volume.answers");
  auto probe = VolumeClassProbe::create("/srv/exports/a.mp4", std::make_shared<SerialQueue>("test.volume.classify"),
                                        [released](const std::filesystem::path& path) {
                                          released.wait();
                                          return VolumeClassProbe::classify(path);
                                        });
  Answers answers;
  // The classification is still blocked, so this request can only time out.
  probe->volumeClass(queue, 0.05, answers.collect(queue));
  ASSERT_TRUE(answers.waitFor(1));
  EXPECT_EQ(answers.values.front(), "timeout");

  // Both requests are queued before the release and are answered by the same publication. The
  // timed-out request is still in the waiter list too, but its completion is already spent, so it
  // adds no second value.
  probe->volumeClass(queue, 10.0, answers.collect(queue));
  probe->volumeClass(queue, 10.0, answers.collect(queue));
  release.set_value();
  ASSERT_TRUE(answers.waitFor(3));
  // The class is known by now, so it is returned at once despite the zero time-out.
  probe->volumeClass(queue, 0.0, answers.collect(queue));
  ASSERT_TRUE(answers.waitFor(4));
  queue->drain();
  EXPECT_EQ(answers.values, (std::vector<std::string>{"timeout", "local", "local", "local"}));
  EXPECT_EQ(answers.onQueue, (std::vector<bool>(4, true)));
  // Each request was answered once: nothing arrives after its time-outs pass.
  std::this_thread::sleep_for(100ms);
  queue->drain();
  EXPECT_EQ(answers.values.size(), 4u);
}

}  // namespace
}  // namespace qf

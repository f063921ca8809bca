#include "platform/camera/CameraDeviceWatcher.h"

#include "platform/camera/testing/FakeCameraNodes.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <thread>
#include <vector>

using namespace qf;
using namespace std::chrono_literals;

namespace {

// The events a watcher delivered, waited for by count.
struct Events {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<CameraDeviceWatcher::Event> list;

  void add(const CameraDeviceWatcher::Event& event) {
    std::lock_guard lock(mutex);
    list.push_back(event);
    changed.notify_all();
  }
  bool waitFor(std::size_t count, std::chrono::seconds limit = 10s) {
    std::unique_lock lock(mutex);
    return changed.wait_for(lock, limit, [&] { return list.size() >= count; });
  }
  std::vector<CameraDeviceWatcher::Event> snapshot() {
    std::lock_guard lock(mutex);
    return list;
  }
};

}  // namespace

// Real files in a real folder under a real inotify watch; only what a node is comes from the fake.
TEST(CameraDeviceWatcher, ReportsCamerasPluggedAndUnpluggedButNotThoseAlreadyThere) {
  test::TempDir dir;
  test::FakeCameraNodes nodes{dir.path()};
  nodes.plug(0, "usb-0000:00:14.0-1", "Built-in camera");
  Events events;
  auto watcher = CameraDeviceWatcher::start([&](const auto& event) { events.add(event); },
                                            {.folder = dir.path(), .describe = test::FakeCameraNodes::describe});
  ASSERT_TRUE(watcher) << watcher.error();

  // A camera with two nodes comes once, with its first node.
  nodes.plug(2, "usb-0000:00:14.0-3", "Desk camera");
  nodes.plug(3, "usb-0000:00:14.0-3", "Desk camera");
  // Not a capture node, and not a video node at all: nothing.
  nodes.plug(4, "", "");
  std::ofstream(dir / "audio1") << "usb-x\nnot video\n";
  ASSERT_TRUE(events.waitFor(1));
  // A node that udev opens to us a moment after creating it counts then.
  nodes.makeReadable(4, "usb-0000:00:14.0-4", "Late camera");
  ASSERT_TRUE(events.waitFor(2));
  // The two-node camera goes with its last node; the camera present at the start goes too.
  nodes.unplug(2);
  nodes.unplug(0);
  ASSERT_TRUE(events.waitFor(3));
  nodes.unplug(3);
  ASSERT_TRUE(events.waitFor(4));

  struct Expected {
    bool connected;
    const char* uniqueID;
    const char* bus;
  } expected[] = {
      {true, "usb-0000:00:14.0-3", "usb"},
      {true, "usb-0000:00:14.0-4", "usb"},
      {false, "usb-0000:00:14.0-1", "usb"},
      {false, "usb-0000:00:14.0-3", "usb"},
  };
  std::this_thread::sleep_for(200ms);  // room for any event that should not come
  const auto seen = events.snapshot();
  ASSERT_EQ(seen.size(), std::size(expected));
  for (std::size_t i = 0; i < seen.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(seen[i].connected, expected[i].connected);
    EXPECT_EQ(seen[i].device.uniqueID, expected[i].uniqueID);
    EXPECT_EQ(seen[i].device.bus, expected[i].bus);
  }
  EXPECT_EQ(seen[0].device.localizedName, "Desk camera");
}

TEST(CameraDeviceWatcher, AFolderThatCannotBeWatchedIsAnErrorAndAStoppedWatcherReportsNothing) {
  test::TempDir dir;
  auto missing = CameraDeviceWatcher::start([](const auto&) {}, {.folder = dir / "missing"});
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().find("missing"), std::string::npos);

  Events events;
  test::FakeCameraNodes nodes{dir.path()};
  {
    auto watcher = CameraDeviceWatcher::start([&](const auto& event) { events.add(event); },
                                              {.folder = dir.path(), .describe = test::FakeCameraNodes::describe});
    ASSERT_TRUE(watcher);
  }
  nodes.plug(0, "usb-1", "After the watcher");
  EXPECT_FALSE(events.waitFor(1, 1s));
}

// The system's own device folder can be watched, as the application does.
TEST(CameraDeviceWatcher, WatchesTheSystemDeviceFolder) {
  auto watcher = CameraDeviceWatcher::start([](const auto&) {});
  EXPECT_TRUE(watcher) << watcher.error();
}

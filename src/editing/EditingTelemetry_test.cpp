/*
 * Runs a real split and a failing checkpoint save, then reads back from a local HTTP server the
 * analytics events they cause. The test hands neither the segment manager nor the history an
 * analytics object, so the events have to travel through the process-wide one, which the helper
 * starts on first use. They stay queued until the test flushes, and only then are the server's
 * requests searched by event name.
 */
#include "editing/SegmentManager.h"
#include "editing/UndoRedoManager.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/testing/LoopbackHttpServer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

// The shared analytics of this test process, sending to a local server that stays up until exit.
test::LoopbackHttpServer& sharedAnalyticsServer() {
  // The server is built first because the configuration below needs its URL. Both statics are
  // initialised once, so later calls only return the running server.
  static test::LoopbackHttpServer server;
  static const bool started = [] {
    ProductAnalytics::Configuration configuration;
    configuration.ingestionHost = server.url("/batch");
    configuration.projectKey = "qfk_editing";
    // The test reaches neither 1000 queued events nor an hour, so its explicit flush is what sends
    // them.
    configuration.flushAt = 1000;
    configuration.flushInterval = std::chrono::hours(1);
    ProductAnalytics::Services services;
    services.mainScreen = [] { return std::optional(std::pair<double, std::string>{1, "1920x1080"}); };
    ProductAnalytics::shared().start(configuration, services, Environment{{"PATH", "/usr/bin"}});
    return ProductAnalytics::shared().isStarted();
  }();
  EXPECT_TRUE(started);
  return server;
}

// Searches every request received so far; a body without a batch adds nothing.
std::vector<Json> receivedEvents(const test::LoopbackHttpServer& server, const std::string& name) {
  std::vector<Json> events;
  for (const auto& request : server.requests())
    for (const auto& item : request.json().value("batch", Json::array()))
      if (item.value("event", "") == name) events.push_back(item);
  return events;
}

TEST(EditingTelemetry, TrimAndHistoryEventsReachTheSharedAnalyticsByDefault) {
  auto& server = sharedAnalyticsServer();
  test::TempDir dir;
  auto history = std::make_shared<UndoRedoManager>(dir / "history.jsonl", UndoRedoManager::atomicWrite(),
                                                   UndoRedoManager::exclusiveWrite(), nullptr);
  {
    SegmentManager manager;
    manager.setUndoRedoManager(history);
    manager.initializeSingleSegment(10);
    ASSERT_TRUE(manager.splitAtSourceTime(4));
  }
  // A checkpoint into a package whose folder is a plain file fails, and says so.
  ASSERT_TRUE(writeFileAtomically(dir / "Blocked.quillframe", "not a folder"));
  ASSERT_FALSE(history->saveCheckpoint(dir / "Blocked.quillframe" / "history.jsonl"));
  ASSERT_TRUE(ProductAnalytics::shared().flush());

  const auto trims = receivedEvents(server, "editor_trim_action");
  ASSERT_EQ(trims.size(), 1u);
  EXPECT_EQ(trims[0]["properties"]["action"], "split_segment");
  const auto failures = receivedEvents(server, "history_checkpoint_save_failed");
  ASSERT_EQ(failures.size(), 1u);
  EXPECT_EQ(failures[0]["properties"]["stage"], "render");
}

}  // namespace
}  // namespace qf

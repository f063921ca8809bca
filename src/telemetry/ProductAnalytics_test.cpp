/*
 * Runs the analytics layer against an HTTP server on the loopback interface and checks the JSON
 * that arrives there. The fixture gives each test its own server and its own `ProductAnalytics`
 * instead of the shared one, so no started state leaks from one test to the next. A typical test
 * starts the layer, captures, calls `flush` and then reads the server's requests; `flush` must
 * come first, because sending happens on another thread. The last tests check the endpoint rule,
 * the release properties and the size labels without a server.
 */
#include "telemetry/ProductAnalytics.h"

#include "telemetry/TelemetryUploader.h"
#include "telemetry/testing/LoopbackHttpServer.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

#include <thread>

namespace qf {
namespace {

using test::LoopbackHttpServer;

// Lacks the disabling variable, so `start` goes through.
const Environment kPlainEnvironment{{"PATH", "/usr/bin"}};

// Every item the server received, in order.
std::vector<Json> receivedItems(const LoopbackHttpServer& server) {
  std::vector<Json> items;
  for (const auto& request : server.requests()) {
    // A request without "batch" adds nothing instead of throwing. `value` returns a copy, so the
    // loop does not depend on the temporary made by `json()`.
    for (const auto& item : request.json().value("batch", Json::array())) items.push_back(item);
  }
  return items;
}

std::vector<Json> receivedEvents(const LoopbackHttpServer& server, const std::string& name) {
  std::vector<Json> events;
  // The type is compared as well as the name, since identify items arrive in the same batches and
  // carry no event name.
  for (auto& item : receivedItems(server))
    if (item.value("type", "") == "capture" && item.value("event", "") == name) events.push_back(item);
  return events;
}

class ProductAnalyticsTest : public ::testing::Test {
protected:
  ProductAnalytics::Configuration configuration() const {
    ProductAnalytics::Configuration configuration;
    // The test server speaks plain http, which the uploader accepts because the host is a loopback
    // address.
    configuration.ingestionHost = server.url("/batch");
    configuration.projectKey = "qfk_test";
    // Long enough that only a full batch or flush() sends.
    configuration.flushInterval = std::chrono::hours(1);
    return configuration;
  }

  // Declared before `analytics` and therefore destroyed after it, so the layer never outlives the
  // server it posts to.
  LoopbackHttpServer server;
  ProductAnalytics analytics;
};

TEST_F(ProductAnalyticsTest, EventsArriveFilteredWithTheSuperProperties) {
  analytics.start(configuration(), {}, kPlainEnvironment);
  ASSERT_TRUE(analytics.isStarted());
  // The properties mix keys that must vanish, look-alikes that must stay, and allowed keys whose
  // text or nested members need cleaning.
  analytics.capture("export_finished", TelemetryProperties{
                                           {"count", 3},
                                           {"filePath", "/home/ann/out.mp4"},
                                           {"sourceURL", TelemetryUrl{"file:///home/ann/a.mov"}},
                                           {"output_path", "/tmp/x"},
                                           {"device_name", "ann's laptop"},
                                           {"$device_name", "kept"},
                                           {"export_url_kind", "local"},
                                           {"NSLocalizedDescription", "The file could not be saved"},
                                           {"note", "saved to /home/ann/Videos/take.mp4"},
                                           {"detail", TelemetryProperties{{"token", "qfk_x"}, {"frames", 120}}},
                                       });
  ASSERT_TRUE(analytics.flush());

  auto requests = server.requests();
  // One event is below the batch size of 20 and the timer is an hour away, so `flush` alone caused
  // this request. No identifier service was given, so no identify item joins it.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/batch");
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer qfk_test");
  auto events = receivedEvents(server, "export_finished");
  ASSERT_EQ(events.size(), 1u);
  const Json& properties = events[0]["properties"];
  EXPECT_EQ(properties["count"], 3);
  EXPECT_EQ(properties["$device_name"], "kept");
  EXPECT_EQ(properties["export_url_kind"], "local");
  EXPECT_EQ(properties["note"], "saved to [redacted]");
  // The key rule reaches into nested dictionaries: "token" is gone and its neighbour stays.
  EXPECT_EQ(properties["detail"], (Json{{"frames", 120}}));
  for (auto key : {"filePath", "sourceURL", "output_path", "device_name", "NSLocalizedDescription"})
    EXPECT_FALSE(properties.contains(key)) << key;

  // From here on the values are super properties, which the caller never passed and the worker
  // merged in.
  EXPECT_EQ(properties["build_type"], "release");
  for (auto key : {"app_version", "app_build", "release_commit", "macos_version", "cpu_type", "locale", "timezone"})
    EXPECT_TRUE(properties[key].is_string() && !properties[key].get<std::string>().empty()) << key;
  EXPECT_GT(properties["ram_gb"].get<double>(), 0.0);
  // Needs a running QGuiApplication with a screen. Qt reports the geometry in device-independent
  // pixels, so the scale is compared on its own and not multiplied in.
  QScreen* screen = QGuiApplication::primaryScreen();
  ASSERT_NE(screen, nullptr);
  EXPECT_EQ(properties["screen_size"],
            std::to_string(screen->geometry().width()) + "x" + std::to_string(screen->geometry().height()));
  EXPECT_EQ(properties["screen_scale"], screen->devicePixelRatio());
  // `start` registers without permissions, so the key must be missing rather than empty.
  EXPECT_FALSE(properties.contains("permissions_status"));
}

TEST_F(ProductAnalyticsTest, NothingBeforeStartIsRemembered) {
  analytics.capture("before_start", TelemetryProperties{{"count", 1}});
  analytics.identify("someone");
  // If these were remembered, the permissions would show up on each later capture.
  analytics.registerSuperProperties(TelemetryTags{{"camera", "granted"}}, "early");
  EXPECT_EQ(analytics.pendingEventCount(), 0u);

  analytics.start(configuration(), {}, kPlainEnvironment);
  analytics.capture("after_start");
  ASSERT_TRUE(analytics.flush());
  EXPECT_TRUE(receivedEvents(server, "before_start").empty());
  ASSERT_EQ(receivedEvents(server, "after_start").size(), 1u);
  // All items are searched, because a remembered identify would arrive as an item of its own,
  // while remembered permissions would ride along on "after_start".
  for (const auto& item : receivedItems(server)) {
    EXPECT_NE(item.value("type", ""), "identify");
    EXPECT_FALSE(item.value("properties", Json::object()).contains("permissions_status"));
  }
}

TEST_F(ProductAnalyticsTest, TheDisablingVariableKeepsTheLayerSilent) {
  // The mere presence of the variable disables the layer, so "0" and an empty value work just like
  // "1".
  for (auto value : {"1", "0", ""}) {
    ProductAnalytics silent;
    Environment environment = kPlainEnvironment;
    environment.emplace(kTelemetryDisabledVariable, value);
    silent.start(configuration(), {}, environment);
    EXPECT_FALSE(silent.isStarted()) << value;
    silent.capture("while_disabled", TelemetryProperties{{"count", 1}});
    silent.identify("someone");
    EXPECT_EQ(silent.pendingEventCount(), 0u);
    // A layer that never started has nothing to send, so `flush` succeeds at once instead of
    // waiting for its timeout.
    EXPECT_TRUE(silent.flush());
  }
  // A started layer on the same server shows the server would have seen the events.
  analytics.start(configuration(), {}, kPlainEnvironment);
  analytics.capture("control");
  ASSERT_TRUE(analytics.flush());
  EXPECT_TRUE(receivedEvents(server, "while_disabled").empty());
  EXPECT_EQ(receivedEvents(server, "control").size(), 1u);

  EXPECT_TRUE(isOutsideTestHost({}));
  EXPECT_TRUE(isOutsideTestHost(kPlainEnvironment));
  EXPECT_FALSE(isOutsideTestHost({{std::string(kTelemetryDisabledVariable), ""}}));
}

TEST_F(ProductAnalyticsTest, StartingTwiceSetsTheClientUpOnce) {
  LoopbackHttpServer other;
  int switchRegistrations = 0;
  ProductAnalytics::Services services;
  // Capturing the local counter by reference works because `start` calls this function before it
  // returns.
  services.registerActiveSwitches = [&] { ++switchRegistrations; };
  analytics.start(configuration(), services, kPlainEnvironment);
  auto second = configuration();
  // The other address makes a second client visible: if the second `start` took effect, "once"
  // would arrive at `other`.
  second.ingestionHost = other.url("/batch");
  analytics.start(second, services, kPlainEnvironment);
  // The count would be 2 if the second call got past the check at the top of `start`.
  EXPECT_EQ(switchRegistrations, 1);
  analytics.capture("once");
  ASSERT_TRUE(analytics.flush());
  EXPECT_EQ(receivedEvents(server, "once").size(), 1u);
  EXPECT_TRUE(other.requests().empty());
}

TEST_F(ProductAnalyticsTest, PropertiesAbsentOrEmptyCarryOnlyTheSuperProperties) {
  analytics.start(configuration(), {}, kPlainEnvironment);
  analytics.capture("bare");
  analytics.capture("empty", TelemetryProperties{});
  analytics.capture("one", TelemetryProperties{{"count", 1}});
  ASSERT_TRUE(analytics.flush());
  // `at(0)` throws when the event did not arrive, which fails the test instead of reading past the
  // end.
  auto bare = receivedEvents(server, "bare").at(0)["properties"];
  // An absent and an empty dictionary give the same result on the wire, since the super properties
  // are merged into both.
  EXPECT_EQ(receivedEvents(server, "empty").at(0)["properties"], bare);
  auto one = receivedEvents(server, "one").at(0)["properties"];
  // One more member than the bare event, which has no "count", means that the caller's single
  // property was added and none of the super properties was lost.
  EXPECT_EQ(one.size(), bare.size() + 1);
  EXPECT_FALSE(bare.contains("count"));
}

TEST_F(ProductAnalyticsTest, SuperPropertiesMergeAcrossRegistrations) {
  analytics.start(configuration(), {}, kPlainEnvironment);
  analytics.registerSuperProperties(TelemetryTags{{"camera", "granted"}, {"microphone", "denied"}}, "/opt/Quillframe");
  // Passes neither permissions nor a location; the values of the call before must survive this
  // merge.
  analytics.registerSuperProperties();
  analytics.capture("after_registrations");
  ASSERT_TRUE(analytics.flush());
  auto properties = receivedEvents(server, "after_registrations").at(0)["properties"];
  EXPECT_EQ(properties["permissions_status"], (Json{{"camera", "granted"}, {"microphone", "denied"}}));
  // A system location is no user path; the before-send hook leaves it.
  EXPECT_EQ(properties["app_location"], "/opt/Quillframe");
}

TEST_F(ProductAnalyticsTest, DeviceIdentityFallsBackAndAttributesLaterEvents) {
  ProductAnalytics::Services services;
  // The loader finds nothing, which forces the fallback below.
  services.loadDeviceIdentifier = [] { return std::optional<std::string>(); };
  services.fallbackDeviceIdentifier = [] { return std::string("5b0e2c1e-0000-4000-8000-000000000001"); };
  analytics.start(configuration(), services, kPlainEnvironment);
  // The identification runs on the layer's utility queue.
  Json identify;
  // Polls up to 200 times with 10 ms of sleep between tries, about two seconds in all, and ends as
  // soon as the item is there.
  for (int attempt = 0; attempt < 200 && identify.is_null(); ++attempt) {
    // Needed in each round, because one waiting item would otherwise stay queued for the hour set
    // in the fixture. The result is ignored, as an empty queue is normal here.
    analytics.flush();
    for (const auto& item : receivedItems(server))
      if (item.value("type", "") == "identify") identify = item;
    if (identify.is_null()) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  ASSERT_FALSE(identify.is_null());
  EXPECT_EQ(identify["distinctId"], "5b0e2c1e-0000-4000-8000-000000000001");
  EXPECT_EQ(identify["personProperties"], (Json{{"device_id", "5b0e2c1e-0000-4000-8000-000000000001"}}));
  // By now the identify item has arrived, and the layer sets the new id before queueing that item,
  // so this event has to carry it.
  analytics.capture("attributed");
  ASSERT_TRUE(analytics.flush());
  EXPECT_EQ(receivedEvents(server, "attributed").at(0)["distinctId"], "5b0e2c1e-0000-4000-8000-000000000001");
}

TEST_F(ProductAnalyticsTest, ASilentServerNeverBlocksTheCallerAndTheQueueStaysBounded) {
  auto bounded = configuration();
  // A small limit makes the overflow easy to count; the batch size stays at 20.
  bounded.maxQueuedEvents = 50;
  analytics.start(bounded, {}, kPlainEnvironment);
  server.holdResponses(true);
  // The first full batch goes out and hangs on the server; everything after it waits in memory.
  for (int i = 0; i < 20; ++i) analytics.capture("burst", TelemetryProperties{{"index", i}});
  // The first 20 events must have left the queue before more are added. Without this wait they
  // could be dropped too, and the exact counts below would vary from run to run.
  ASSERT_TRUE(server.waitForRequests(1));
  for (int i = 20; i < 2000; ++i) analytics.capture("burst", TelemetryProperties{{"index", i}});
  // Capture returned 2,000 times while the server answered nothing.
  EXPECT_LE(analytics.pendingEventCount(), 50u + 1u);
  // Of 2,000 events, 20 are in the request that hangs and 50 fit in the queue, so 1,930 were
  // dropped.
  EXPECT_EQ(analytics.droppedEventCount(), 2000u - 20u - 50u);

  // Must come before `flush`, which waits for the batch that is still hanging on the server.
  server.holdResponses(false);
  ASSERT_TRUE(analytics.flush());
  auto events = receivedEvents(server, "burst");
  // The 20 events of the first batch, with index 0 to 19, and the 50 that waited, with index 1950
  // to 1999.
  EXPECT_EQ(events.size(), 70u);
  // The oldest waiting events were the ones dropped; the newest arrived.
  EXPECT_EQ(events.back()["properties"]["index"], 1999);
}

TEST_F(ProductAnalyticsTest, AFailingServerDropsItsBatchAndLaterEventsStillArrive) {
  analytics.start(configuration(), {}, kPlainEnvironment);
  server.setStatus(500);
  for (int i = 0; i < 3; ++i) analytics.capture("lost");
  // True in spite of the 500 answer: `flush` reports that the queue is empty after the attempt,
  // not that the server accepted the batch.
  ASSERT_TRUE(analytics.flush());
  // Events are counted here, not batches, so the one failed request adds 3.
  EXPECT_EQ(analytics.droppedEventCount(), 3u);
  // From here the server accepts again, which shows that one failed batch does not stop the
  // worker.
  server.setStatus(200);
  analytics.capture("later");
  ASSERT_TRUE(analytics.flush());
  EXPECT_EQ(receivedEvents(server, "later").size(), 1u);
}

TEST(ProductAnalyticsSending, OnlyHttpsOrLoopbackEndpointsAreUsed) {
  // "localhost.example.org" merely begins with a loopback name and must be refused, so the whole
  // host has to match. The IPv6 loopback address is written in brackets, as URLs require.
  const std::pair<const char*, bool> cases[] = {
      {"https://ingest.example.org/batch", true}, {"http://127.0.0.1:8080/batch", true},
      {"http://[::1]:8080/batch", true},          {"http://localhost:9/x", true},
      {"http://ingest.example.org/batch", false}, {"http://localhost.example.org/x", false},
      {"ftp://ingest.example.org/", false},       {"not a url", false},
  };
  // `refusalReason` returns nothing for an accepted address, hence the negation.
  for (auto [url, accepted] : cases) EXPECT_EQ(!TelemetryUploader::refusalReason(url).has_value(), accepted) << url;

  // A refused host leaves the layer started but sending nothing.
  ProductAnalytics analytics;
  ProductAnalytics::Configuration configuration;
  configuration.ingestionHost = "http://ingest.example.org/batch";
  analytics.start(configuration, {}, kPlainEnvironment);
  EXPECT_TRUE(analytics.isStarted());
  analytics.capture("nowhere");
  // Zero because the event is discarded before it reaches any queue, not because it was sent.
  EXPECT_EQ(analytics.pendingEventCount(), 0u);
}

TEST(ProductAnalyticsValues, ReleaseProperties) {
  struct Case {
    std::optional<TelemetryProperties> info;
    const char* version;
    const char* build;
    const char* commit;
  };
  // The commit rows walk along the limits: "abcde1" has 6 digits, one too few; "abcdefg" is long
  // enough, but g is no hexadecimal digit; 41 digits are one too many and 40 are still accepted.
  // In the row with the number 14, the version has the wrong type and counts as missing.
  const Case cases[] = {
      {std::nullopt, "unknown", "unknown", "unknown"},
      {TelemetryProperties{{"applicationVersion", "1.4.2"}, {"buildNumber", "187"},
                           {"buildCommit", "ABCDEF1"}},
       "1.4.2", "187", "abcdef1"},
      {TelemetryProperties{{"applicationVersion", 14}, {"buildCommit", "abcde1"}}, "unknown",
       "unknown", "unknown"},
      {TelemetryProperties{{"buildCommit", "abcdefg"}}, "unknown", "unknown", "unknown"},
      {TelemetryProperties{{"buildCommit", std::string(41, 'a')}}, "unknown", "unknown", "unknown"},
      {TelemetryProperties{{"buildCommit", std::string(40, 'A')}}, "unknown", "unknown",
       "aaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaaa"},
  };
  for (const auto& entry : cases) {
    auto properties = ProductAnalytics::releaseProperties(entry.info);
    // Comparing whole dictionaries also catches an additional key, which separate lookups would
    // miss.
    EXPECT_EQ(properties, (TelemetryProperties{{"app_version", entry.version},
                                               {"app_build", entry.build},
                                               {"release_commit", entry.commit}}));
  }
}

TEST(ProductAnalyticsValues, SizeBucketLabel) {
  using Size = std::optional<std::pair<double, double>>;
  // With step 100, 1920 gives 19.2 and rounds down to 1900, while 1080 gives 10.8 and rounds up to
  // 1100. One side that is zero or negative makes the whole label "unknown", and so does a step of
  // 0, which would otherwise be a divisor.
  const std::tuple<Size, double, const char*> cases[] = {
      {std::pair{1920.0, 1080.0}, 100, "1900x1100"}, {std::pair{1950.0, 1049.0}, 100, "2000x1000"},
      {std::nullopt, 100, "unknown"},                {std::pair{0.0, 1080.0}, 100, "unknown"},
      {std::pair{1920.0, 1080.0}, 0, "unknown"},     {std::pair{1920.0, -1.0}, 100, "unknown"},
  };
  for (const auto& [size, step, label] : cases) EXPECT_EQ(sizeBucketLabel(size, step), label);
}

}  // namespace
}  // namespace qf

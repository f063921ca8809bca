// The update feed as fetched from a loopback HTTPS server with a certificate authority of the
// test's own: what a signed feed gives, and every way a feed is refused.
#include "settings/UpdateFeedClient.h"

#include "settings/UpdateFailureClassifier.h"
#include "settings/testing/LoopbackHttpsServer.h"
#include "support/MainLoopWait.h"

#include <QCoreApplication>
#include <QThread>

#include <curl/curl.h>
#include <gtest/gtest.h>

namespace qf {
namespace {

using Server = test::LoopbackHttpsServer;

// Takes the key and the certificate authority from the test server, so these fetches pass both
// checks unless a test changes an option.
UpdateFeedClient::Options optionsFor(const Server& server, const std::string& path) {
  UpdateFeedClient::Options options;
  options.url = server.url(path);
  options.publicKey = server.publicKey();
  options.certificateAuthorityFile = server.certificateAuthorityFile();
  options.timeout = std::chrono::seconds(20);
  return options;
}

// Runs the worker's body on the test's own thread with a flag that stays false, so no client,
// event loop or waiting is needed.
UpdateFeedClient::Result fetch(const UpdateFeedClient::Options& options) {
  std::atomic<bool> cancelled{false};
  return UpdateFeedClient::fetchNow(options, cancelled);
}

// Calls verify directly, without a transfer, so a refusal here can come just from the body or the
// key.
TEST(UpdateFeed, OnlyAnIntactFeedSignedWithOurKeyIsRead) {
  Server server;
  const std::string feed = server.signedFeed("0.2.0", "57");
  const auto offer = UpdateFeed::verify(feed, server.publicKey());
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_EQ(*offer, (UpdateOffer{"0.2.0", "57", false, "https://quillframe.example/download"}));

  // Every single changed byte of the signed payload or its signature is refused.
  const Json envelope = Json::parse(feed);
  for (const char* field : {"payload", "signature"}) {
    std::string text = envelope[field].get<std::string>();
    // Samples the start, the middle and the first character of the last base64 group. That last
    // one is a data character even when the group ends in padding, so changing it does change the
    // decoded bytes.
    for (std::size_t at : {std::size_t(0), text.size() / 2, text.size() - 4}) {
      Json altered = envelope;
      std::string changed = text;
      // Both replacements are base64 letters, so the text still decodes and the refusal has to
      // come from the signature check. An "A" becomes "B" because writing "A" again would change
      // nothing.
      changed[at] = changed[at] == 'A' ? 'B' : 'A';
      altered[field] = changed;
      const auto refused = UpdateFeed::verify(altered.dump(), server.publicKey());
      ASSERT_FALSE(refused) << field << " byte " << at;
      EXPECT_EQ(refused.error().domain, UpdateFeedError::kFeedDomain);
      // The appcast stage covers both 1000 and 1002, so this holds for an unreadable feed as well
      // as for a bad signature.
      EXPECT_EQ(UpdateFailureClassifier::classify(refused.error().domain, refused.error().code), SoftwareUpdateFailureStage::appcast);
    }
  }
  // Another key, the built-in one included, does not accept the test's feed; nor does an unsigned one.
  EXPECT_FALSE(UpdateFeed::verify(feed, UpdateFeed::builtInPublicKey()));
  EXPECT_EQ(UpdateFeed::builtInPublicKey().size(), 32u);
  // The offer's fields sit at the top level without payload or signature, so verify stops at the
  // envelope.
  EXPECT_FALSE(UpdateFeed::verify(R"({"version":"9.0","build":"1","downloadURL":"https://x.example"})", server.publicKey()));
  // A signed offer whose download link is not https is not used.
  EXPECT_FALSE(UpdateFeed::verify(server.signedFeed("0.2.0", "57", "http://quillframe.example/download"), server.publicKey()));
}

// "0.10.0" against "0.9.9" is the pair that a comparison as text would get wrong. "0.1" and
// "0.1.0" are equal once padded, so neither is newer. "1.0.0-rc1" is read as 1.0.0, and the last
// two candidates give no parts at all, which is never newer.
TEST(UpdateFeed, VersionsCompareByTheirNumbers) {
  struct Case {
    const char* candidate;
    const char* current;
    bool newer;
  } cases[] = {{"0.2.0", "0.1.0", true},   {"0.10.0", "0.9.9", true}, {"0.1.0", "0.1.0", false},
               {"0.1", "0.1.0", false},    {"0.1.1", "0.1", true},    {"0.0.9", "0.1.0", false},
               {"1.0.0-rc1", "0.9", true}, {"", "0.1.0", false},      {"abc", "0.1.0", false}};
  for (const auto& c : cases) EXPECT_EQ(UpdateFeed::isNewer(c.candidate, c.current), c.newer) << c.candidate << " vs " << c.current;
}

// Covers two good paths, then five answers that must be refused with the right domain and stage,
// then two fetches that must fail before the server sees a request.
TEST(UpdateFeedClient, ASignedFeedComesOverVerifiedHttpsAndFollowsOnlySameHostHttpsRedirects) {
  Server server;
  server.answer("/feed", {200, {}, server.signedFeed("0.2.0", "57")});
  // A relative Location, so this also shows that the target is resolved against the feed's address
  // before its host is compared.
  server.answer("/moved", {302, {{"Location", "/feed"}}, ""});
  server.answer("/to-http", {302, {{"Location", "http://127.0.0.1:" + std::to_string(server.port()) + "/feed"}}, ""});
  // The port is the same and the name is loopback too, but hosts are compared as text, so another
  // name counts as another host.
  server.answer("/to-other-host", {302, {{"Location", "https://localhost:" + std::to_string(server.port()) + "/feed"}}, ""});
  server.answer("/missing", {404, {}, "no"});
  // One byte over the default limit of 1 MiB.
  server.answer("/huge", {200, {}, std::string(1024 * 1024 + 1, 'x')});
  server.answer("/altered", {200, {}, [&] {
                  std::string feed = server.signedFeed("0.2.0", "57");
                  // In compact JSON the value begins 10 characters after the start of the key's
                  // name, so this flips one bit in its third character. The envelope stays
                  // readable, and the refusal comes from decoding or from the signature, which
                  // share one code.
                  feed[feed.find("payload") + 12] ^= 0x01;
                  return feed;
                }()});

  auto offer = fetch(optionsFor(server, "/feed"));
  ASSERT_TRUE(offer) << offer.error().message;
  EXPECT_EQ(offer->version, "0.2.0");
  offer = fetch(optionsFor(server, "/moved"));
  ASSERT_TRUE(offer) << offer.error().message;

  struct Case {
    std::string path;
    std::string domain;
    SoftwareUpdateFailureStage stage;
    // Left empty where the status is not compared, as for the body that is too large.
    std::optional<long> status;
  } cases[] = {
      {"/to-http", std::string(UpdateFeedError::kNetworkDomain), SoftwareUpdateFailureStage::network, 302},
      {"/to-other-host", std::string(UpdateFeedError::kNetworkDomain), SoftwareUpdateFailureStage::network, 302},
      {"/missing", std::string(UpdateFeedError::kNetworkDomain), SoftwareUpdateFailureStage::network, 404},
      {"/huge", std::string(UpdateFeedError::kNetworkDomain), SoftwareUpdateFailureStage::network, std::nullopt},
      {"/altered", std::string(UpdateFeedError::kFeedDomain), SoftwareUpdateFailureStage::appcast, 200},
  };
  for (const auto& c : cases) {
    const auto result = fetch(optionsFor(server, c.path));
    ASSERT_FALSE(result) << c.path;
    EXPECT_EQ(result.error().domain, c.domain) << c.path << ": " << result.error().message;
    EXPECT_EQ(UpdateFailureClassifier::classify(result.error().domain, result.error().code), c.stage) << c.path;
    if (c.status) {
      EXPECT_EQ(result.error().httpStatus, c.status) << c.path;
    }
  }

  // An http address is never asked; a server the test's authority did not sign is not trusted.
  const std::size_t before = server.requestCount();
  auto plain = optionsFor(server, "/feed");
  // Same server and path under http: the refusal comes from the scheme check at the start of
  // fetchNow, which gives the code expected below.
  plain.url = "http://127.0.0.1:" + std::to_string(server.port()) + "/feed";
  const auto refused = fetch(plain);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, CURLE_UNSUPPORTED_PROTOCOL);
  auto untrusted = optionsFor(server, "/feed");
  // An empty file name falls back to the system's authorities, which do not know the test's own,
  // so the TLS handshake fails before a request is sent.
  untrusted.certificateAuthorityFile.clear();
  const auto unverified = fetch(untrusted);
  ASSERT_FALSE(unverified);
  EXPECT_EQ(unverified.error().domain, UpdateFeedError::kNetworkDomain);
  EXPECT_NE(unverified.error().code, CURLE_OK);
  // Covers both fetches above: neither may have reached the server as a request.
  EXPECT_EQ(server.requestCount(), before);
}

// The first scope follows a result back to the main thread; the second destroys a client in the
// middle of a fetch.
TEST(UpdateFeedClient, AResultComesBackOnTheMainThreadAndASilentServerIsAbandonedWhenTheClientGoes) {
  Server server;
  server.answer("/feed", {200, {}, server.signedFeed("0.3.0", "60")});
  {
    UpdateFeedClient client(optionsFor(server, "/feed"));
    std::optional<UpdateFeedClient::Result> result;
    int answers = 0;
    // The callback writes to locals of the test without a lock, which works because it runs on
    // this same thread.
    client.fetch([&](const UpdateFeedClient::Result& r) {
      EXPECT_EQ(QThread::currentThread(), qApp->thread());
      result = r;
      ++answers;
    });
    client.fetch([&](const UpdateFeedClient::Result&) { ++answers; });  // joins the running fetch
    // Results arrive through a queued call, so this thread has to process its events before either
    // callback can run.
    ASSERT_TRUE(test::spinUntil([&] { return answers == 2; }, 30));
    ASSERT_TRUE(result && *result);
    EXPECT_EQ((*result)->build, "60");
  }
  server.holdResponses(true);
  // Declared outside the scope below, so it is still there to be read after the client has gone.
  bool answered = false;
  {
    UpdateFeedClient client(optionsFor(server, "/feed"));
    client.fetch([&](const UpdateFeedClient::Result&) { answered = true; });
    // Counts the first scope's request too: when its second call joins the first, that scope makes
    // one, and reaching 2 means that this client's request has arrived. Leaving earlier could
    // destroy the client before its transfer was under way.
    ASSERT_TRUE(test::spinUntil([&] { return server.requestCount() >= 2; }, 30));
  }  // gone while the server stays silent: the fetch is abandoned, nothing is answered
  // Gives a wrongly posted result the chance to run before the flag is read.
  test::spinFor(0.2);
  EXPECT_FALSE(answered);
  server.holdResponses(false);
}

// Checks the code ranges at their edges, then the exceptions, the size buckets and finally two
// whole reports, one with an HTTP status and one without.
TEST(UpdateFailureClassifier, ErrorsMapToStagesCategoriesAndReports) {
  const std::string feed(UpdateFeedError::kFeedDomain), network(UpdateFeedError::kNetworkDomain);
  struct Case {
    std::string domain;
    std::int64_t code;
    SoftwareUpdateFailureStage stage;
    // The word expected from appcastParseOutcome: of the feed's codes in the appcast stage, 1000
    // is "failed" and 1002 is "not_parse_failure".
    const char* parse;
  } cases[] = {
      {feed, 1003, SoftwareUpdateFailureStage::configuration, "not_appcast_stage"},
      {feed, 1000, SoftwareUpdateFailureStage::appcast, "failed"},
      {feed, 1002, SoftwareUpdateFailureStage::appcast, "not_parse_failure"},
      {feed, 999, SoftwareUpdateFailureStage::configuration, "not_appcast_stage"},
      {feed, 5999, SoftwareUpdateFailureStage::api, "not_appcast_stage"},
      {feed, 0, SoftwareUpdateFailureStage::unknown, "not_appcast_stage"},
      {feed, 6000, SoftwareUpdateFailureStage::unknown, "not_appcast_stage"},
      {network, 1000, SoftwareUpdateFailureStage::network, "not_appcast_stage"},
      {"elsewhere", 1000, SoftwareUpdateFailureStage::unknown, "not_appcast_stage"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(UpdateFailureClassifier::classify(c.domain, c.code), c.stage) << c.domain << " " << c.code;
    EXPECT_EQ(UpdateFailureClassifier::toString(UpdateFailureClassifier::appcastParseOutcome(c.domain, c.code)), c.parse)
        << c.domain << " " << c.code;
  }
  for (std::int64_t code : {1001, 4007, 4008}) EXPECT_TRUE(UpdateFailureClassifier::isExpectedNonFailure(feed, code));
  // The direct neighbours of 4007 and 4008, so widening the pair to a range would fail here.
  for (std::int64_t code : {4006, 4009}) EXPECT_FALSE(UpdateFailureClassifier::isExpectedNonFailure(feed, code));
  // The same number in another domain has no such meaning.
  EXPECT_FALSE(UpdateFailureClassifier::isExpectedNonFailure(network, 1001));

  struct Bytes {
    std::optional<std::size_t> bytes;
    // Each limit is tested with its own value, which belongs to the lower bucket; 102401 is the
    // first size past the last limit.
    const char* bucket;
  } buckets[] = {{std::nullopt, "unavailable"}, {0, "0"},  {1024, "1_to_1kb"}, {10240, "1kb_to_10kb"},
                 {102400, "10kb_to_100kb"},     {102401, "over_100kb"}};
  for (const auto& b : buckets) EXPECT_EQ(UpdateFailureClassifier::responseByteBucket(b.bytes), b.bucket);

  // A status of 503 and a body of 300 bytes: the status adds the ninth property, and 300 falls in
  // the bucket up to 1024.
  auto payload = UpdateFailureClassifier::payload(SoftwareUpdateCheckType::background,
                                                  {network, 22, "error", 503, 300});
  EXPECT_EQ(payload.properties.size(), 9u);
  EXPECT_EQ(payload.properties.at("http_status"), TelemetryValue(503));
  EXPECT_EQ(payload.properties.at("failure_stage"), TelemetryValue("network"));
  EXPECT_EQ(payload.properties.at("update_check_type"), TelemetryValue("background"));
  EXPECT_EQ(payload.crashReportTags.at("update_response_byte_bucket"), "1_to_1kb");
  // No status and no byte count: http_status drops out and eight properties remain, while the tags
  // still number seven because theirs says "unavailable".
  payload = UpdateFailureClassifier::payload(SoftwareUpdateCheckType::userInitiated, {feed, 1002, "bad", std::nullopt, std::nullopt});
  EXPECT_EQ(payload.properties.size(), 8u);
  EXPECT_EQ(payload.properties.at("http_status_available"), TelemetryValue(false));
  EXPECT_EQ(payload.crashReportTags.at("update_http_status"), "unavailable");
  EXPECT_EQ(payload.errorDomainCategory, "updater");
  EXPECT_EQ(payload.crashReportTags.size(), 7u);
}

}  // namespace
}  // namespace qf

/*
 * Checks the receipt's JSON coding and drives the runtime through whole attempts in temporary
 * folders. Sinks that collect properties in vectors stand in for the product ones, so a test can
 * compare what was reported with what lies on disk. The runtime tests cover a ready attempt,
 * failures with their grouping, leftovers with numbering and trimming, and a writer that refuses.
 * RecentJourneyFailureStore is shared by the process, so its content can come from an earlier
 * test.
 */
#include "editor/EditorInitializationDiagnosticsRuntime.h"

#include "platform/system/Files.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include "telemetry/RecentJourneyFailure.h"

#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

namespace fs = std::filesystem;
using Runtime = EditorInitializationDiagnosticsRuntime;
using Outcome = EditorInitializationTerminalOutcome;

// The sinks hold this pointer, so a Reports object must stay in place and outlive the runtimes
// using it; the tests declare it before them.
struct Reports {
  std::vector<Json> analytics, breadcrumbs, failures;
  Runtime::Sinks sinks() {
    return {[this](const Json& p) { analytics.push_back(p); }, [this](const Json& p) { breadcrumbs.push_back(p); },
            [this](const Json& p) { failures.push_back(p); }};
  }
};

// Sorted because directory iteration has no fixed order. A missing folder gives an empty list, the
// same as an empty one.
std::vector<std::string> receiptFiles(const fs::path& directory) {
  std::vector<std::string> names;
  std::error_code ec;
  for (fs::directory_iterator it(directory / Runtime::kReceiptsFolderName, ec), end; !ec && it != end; it.increment(ec))
    names.push_back(it->path().filename().string());
  std::sort(names.begin(), names.end());
  return names;
}

const std::string kSession = "6b1e3c1e-9b49-4e1a-8f4e-0e0c6a7a1b11";
// Upper case on purpose of the check below: the reported project_id is expected in lower case.
const std::string kProject = "1F0E6D4C-2B3A-4988-9C7D-6E5F4A3B2C1D";

TEST(EditorInitializationReceiptCoding, MinimalReceiptsReadAsVersionOneAndRoundTrip) {
  const Uuid attempt = Uuid::random(), load = Uuid::random();
  // Leaves out the schema version, transition context and open ID, which decoding has to fill with
  // defaults or leave empty.
  const std::string minimal = R"({"identity":{"attemptID":")" + attempt.toString() + R"(","videoLoadID":")" + load.toString() +
                              R"(","editorSessionID":"unknown"},"updatedAt":12.5})";
  auto receipt = EditorInitializationReceipt::decode(minimal);
  ASSERT_TRUE(receipt);
  EXPECT_EQ(receipt->schemaVersion, 1);
  EXPECT_EQ(receipt->identity.transitionContext, EditorInitializationTransitionContext::editorOpening);
  EXPECT_FALSE(receipt->identity.projectOpenID);
  auto ended = receipt->settingTerminalOutcome(Outcome::ready, 13);
  EXPECT_EQ(ended.schemaVersion, 2);
  // Comparing whole receipts catches a field that encoding or decoding drops.
  EXPECT_EQ(EditorInitializationReceipt::decode(*ended.encode()), ended);
  // An ended receipt cannot be abandoned, which is what lets abandonActiveAttempt() leave an
  // earlier outcome alone.
  EXPECT_FALSE(ended.abandoning(EditorInitializationTransitionContext::intentionalDiscard, 14));

  // In turn: no identity, an empty identity, and IDs that are not UUIDs.
  for (std::string_view bad : {R"({"updatedAt":1})", R"({"identity":{}})",
                               R"({"identity":{"attemptID":"x","videoLoadID":"y","editorSessionID":"unknown"},"updatedAt":1})"})
    EXPECT_FALSE(EditorInitializationReceipt::decode(bad)) << bad;
  // Inserts the outcome just before the closing brace of the minimal receipt, at size() - 1.
  auto withOutcome = [&](std::string_view outcome) {
    std::string text = minimal;
    text.insert(text.size() - 1, std::string(R"(,"playerOutcome":)") + std::string(outcome));
    return EditorInitializationReceipt::decode(text);
  };
  // A player outcome needs exactly one of the two keys. An empty object is enough even for
  // "failed", so error details are optional.
  EXPECT_TRUE(withOutcome(R"({"ready":{}})"));
  EXPECT_TRUE(withOutcome(R"({"failed":{}})"));
  EXPECT_FALSE(withOutcome(R"({})"));
  EXPECT_FALSE(withOutcome(R"({"ready":{},"failed":{}})"));
}

TEST(EditorInitializationReceiptCoding, DomainsAndSizeBuckets) {
  struct DomainCase {
    std::string domain;
    // A domain with a slash, a space or a non-ASCII letter is replaced as a whole, not trimmed.
    // Length 64 is still kept and 65 is not.
    std::string kept;
  } domains[] = {{"NSCocoaErrorDomain", "NSCocoaErrorDomain"}, {"a/b", "unknown"}, {"a b", "unknown"}, {"caf\u00e9", "unknown"},
                 {std::string(65, 'a'), "unknown"},            {std::string(64, 'a'), std::string(64, 'a')}};
  for (const auto& c : domains) EXPECT_EQ(EditorInitializationErrorDetail::sanitizedDomain(c.domain), c.kept);
  struct SizeCase {
    std::optional<std::int64_t> bytes;
    // Each bucket includes its lower bound: 999,999 bytes is still "lt_1mb" and 1,000,000 is
    // already "1_to_50mb". A negative size is treated like an unknown one, while 0 has its own
    // bucket.
    std::string bucket;
  } sizes[] = {{std::nullopt, "unknown"}, {-1, "unknown"},          {0, "0"},           {999'999, "lt_1mb"},
               {1'000'000, "1_to_50mb"},  {49'999'999, "1_to_50mb"}, {50'000'000, "50_to_500mb"}, {499'999'999, "50_to_500mb"},
               {500'000'000, "gte_500mb"}};
  for (const auto& c : sizes) EXPECT_EQ(screenMediaSizeBucket(c.bytes), c.bucket);
}

TEST(EditorInitializationRuntime, ReadyAttemptIsFiledOnceAndReported) {
  test::TempDir dir;
  Reports reports;
  Runtime runtime(dir.path(), reports.sinks());
  // Remembered instead of expected to be empty, because another test in the same process may have
  // stored a failure.
  const auto journeyBefore = RecentJourneyFailureStore::shared().latest();
  const Uuid load = Uuid::random();
  runtime.beginAttempt(load, kSession, kProject, EditorInitializationTransitionContext::editorOpening, dir / "A.quillframe");
  EXPECT_TRUE(fs::exists(dir / Runtime::kActiveFileName));
  runtime.noteMediaFacts(load, 2'000'000, true);
  runtime.admitProject(load, kProject, std::nullopt);
  // Persistence alone leaves the attempt running; the player outcome for the same load completes
  // it.
  runtime.noteProjectPersistence(load, EditorProjectPersistenceOutcome::loadedExisting);
  EXPECT_TRUE(reports.analytics.empty()) << "not ready before the player";
  // running() finds no receipt for this random load, so its ready outcome must not complete the
  // attempt.
  runtime.notePlayerItemOutcome(Uuid::random(), {true, {}, {}});  // another load: ignored
  EXPECT_TRUE(reports.analytics.empty());
  runtime.notePlayerItemOutcome(load, {true, {}, {}});
  ASSERT_EQ(reports.analytics.size(), 1u);
  const auto& p = reports.analytics[0];
  EXPECT_EQ(p["terminal_outcome"], "ready");
  EXPECT_EQ(p["project_id"], "1f0e6d4c-2b3a-4988-9c7d-6e5f4a3b2c1d");
  EXPECT_EQ(p["project_persistence"], "loaded_existing");
  EXPECT_EQ(p["screen_media_size"], "1_to_50mb");
  EXPECT_EQ(p["receipt_persistence_result"], "persisted");
  // A ready receipt still carries the failure field, with "none" as its value.
  EXPECT_EQ(p["failure_stage"], "none");
  EXPECT_EQ(reports.breadcrumbs.size(), 1u);
  EXPECT_TRUE(reports.failures.empty());
  EXPECT_EQ(RecentJourneyFailureStore::shared().latest(), journeyBefore) << "a ready opening is no journey failure";
  // Once the receipt is filed the running copy is removed, so the next start finds no leftover.
  EXPECT_FALSE(fs::exists(dir / Runtime::kActiveFileName));
  const auto files = receiptFiles(dir.path());
  ASSERT_EQ(files.size(), 1u);
  // The folder began empty, so numbering starts at 1, padded to twenty digits.
  EXPECT_TRUE(files[0].starts_with("00000000000000000001-")) << files[0];
  // Filing the same receipt again reports nothing.
  runtime.finishLeftoverReceipt();
  // Filing cleared active_, so finishLeftoverReceipt() has nothing to hand to record().
  EXPECT_EQ(reports.analytics.size(), 1u);
}

TEST(EditorInitializationRuntime, FailuresMismatchesAndOpenGroups) {
  test::TempDir dir;
  Reports reports;
  Runtime runtime(dir.path(), reports.sinks());
  std::vector<std::int64_t> indexes;
  std::set<std::string> openIDs;
  for (int i = 0; i < 3; ++i) {
    const Uuid load = Uuid::random();
    runtime.beginAttempt(load, kSession, std::nullopt, EditorInitializationTransitionContext::editorOpening, dir / "A.quillframe");
    // Identity is read before the failure is recorded, since a successful filing resets active_.
    indexes.push_back(*runtime.active()->identity.openAttemptIndex);
    openIDs.insert(runtime.active()->identity.projectOpenID->toString());
    runtime.recordProjectFailure(load, EditorInitializationFailureStage::projectAdmission, EditorInitializationFailureReason::newerSchemaVersionRequired,
                                 EditorInitializationErrorDetail::make("QuillframeDocumentError", 0));
  }
  // A failure does not close the group, so three tries at the same package count up under the
  // single open ID checked next.
  EXPECT_EQ(indexes, (std::vector<std::int64_t>{0, 1, 2}));
  EXPECT_EQ(openIDs.size(), 1u);
  ASSERT_EQ(reports.failures.size(), 3u);
  EXPECT_EQ(reports.failures[0]["failure_reason"], "newer_schema_version_required");
  EXPECT_EQ(reports.failures[0]["media_error_category"], "other");

  // A project that is not the requested one fails admission.
  const Uuid load = Uuid::random();
  runtime.beginAttempt(load, kSession, kProject, EditorInitializationTransitionContext::projectSwitch, dir / "B.quillframe");
  // Another package has another group key, so counting starts again at 0 although the tries before
  // it failed.
  EXPECT_EQ(runtime.active()->identity.openAttemptIndex, 0);
  // A random ID cannot match the requested kProject, so admission ends the attempt as a project
  // failure.
  runtime.admitProject(load, Uuid::random().toString(), std::nullopt);
  EXPECT_EQ(reports.failures.back()["failure_reason"], "project_identity_mismatch");

  // A player failure ends the attempt at once.
  const Uuid player = Uuid::random();
  runtime.beginAttempt(player, kSession, std::nullopt, EditorInitializationTransitionContext::editorOpening, std::nullopt);
  // No project persistence was noted, yet the failed player is enough to end the attempt.
  runtime.notePlayerItemOutcome(player, {false, "posix", 5});
  EXPECT_EQ(reports.failures.back()["terminal_outcome"], "player_failed");
  EXPECT_EQ(reports.failures.back()["failure_stage"], "player_readiness");
  EXPECT_EQ(reports.failures.back()["player_error_code"], 5);
  // The failed opening is what a following issue report mentions.
  const auto journey = RecentJourneyFailureStore::shared().latest();
  ASSERT_TRUE(journey);
  EXPECT_EQ(journey->stage, RecentJourneyFailure::Stage::editorInitialization);
  EXPECT_EQ(journey->attemptID, reports.failures.back()["editor_initialization_attempt_id"].get<std::string>());
  EXPECT_EQ(journey->context.editorSessionID, normalizedTelemetryID(std::string(kSession)));
  // This attempt neither requested nor admitted a project, so there is no ID to fall back on.
  EXPECT_EQ(journey->context.projectID, std::nullopt);
  EXPECT_EQ(journey->context.exportAttemptID, std::nullopt);
}

TEST(EditorInitializationRuntime, LeftoversSequencesAndRetention) {
  test::TempDir dir;
  fs::create_directories(dir / Runtime::kReceiptsFolderName);
  // Two numbered receipts and a file without a number, which must affect neither the numbering nor
  // the trimming.
  for (std::string name : {"00000000000000000007-a.json", "00000000000000000012-b.json", "notes.txt"}) std::ofstream(dir / Runtime::kReceiptsFolderName / name) << "{}";
  Reports reports;
  {
    Runtime first(dir.path(), reports.sinks());
    // The largest number found is 12, so the next one is 13.
    EXPECT_EQ(first.nextReceiptSequence(), 13u);
    // The runtime goes out of scope without ending the attempt, which leaves the running file
    // behind as a crash would.
    first.beginAttempt(Uuid::random(), kSession, std::nullopt, EditorInitializationTransitionContext::editorOpening, std::nullopt);
  }
  // The next process finds the running attempt and abandons it when it begins its own.
  Runtime second(dir.path(), reports.sinks());
  // The constructor loads the leftover but reports nothing; the single report counted below comes
  // from beginAttempt().
  ASSERT_TRUE(second.active());
  second.beginAttempt(Uuid::random(), kSession, std::nullopt, EditorInitializationTransitionContext::editorOpening, std::nullopt);
  ASSERT_EQ(reports.analytics.size(), 1u);
  EXPECT_EQ(reports.analytics[0]["terminal_outcome"], "abandoned");
  EXPECT_EQ(reports.breadcrumbs.size(), 1u);
  // Each call abandons the attempt before it. With the leftover, 13 receipts are filed as numbers
  // 13 to 25; together with 7 and 12 that makes 15, of which 16 to 25 remain.
  for (int i = 0; i < 12; ++i) second.beginAttempt(Uuid::random(), kSession, std::nullopt, EditorInitializationTransitionContext::editorOpening, std::nullopt);
  const auto files = receiptFiles(dir.path());
  EXPECT_EQ(files.size(), Runtime::kRetainedReceipts + 1) << "ten receipts and the file that is no receipt";
  // Trimming looks at .json files alone, so the text file survives and does not use up one of the
  // ten places.
  EXPECT_TRUE(std::find(files.begin(), files.end(), "notes.txt") != files.end());
  EXPECT_TRUE(std::find(files.begin(), files.end(), "00000000000000000007-a.json") == files.end());

  // An attempt discarded on purpose names the discard.
  second.abandonActiveAttempt(EditorInitializationTransitionContext::intentionalDiscard);
  EXPECT_EQ(reports.analytics.back()["transition_context"], "intentional_discard");
}

// A disk that refuses the receipts: the running receipt's failure is reported once until a write
// works again, and the filed receipt's failure reaches the analytics event and the log.
TEST(EditorInitializationRuntime, RefusedWritesAreReported) {
  test::TempDir dir;
  Reports reports;
  bool refuse = true;
  // The lambda reads refuse by reference, so the test can switch the disk between refusing and
  // working while the runtime lives.
  Runtime runtime(dir.path(), reports.sinks(), [&](std::string_view bytes, const fs::path& url) {
    return !refuse && Runtime::defaultDataWriter()(bytes, url);
  });
  test::LogCapture log;
  const Uuid load = Uuid::random();
  runtime.beginAttempt(load, kSession, kProject, EditorInitializationTransitionContext::editorOpening, dir / "A.quillframe");
  runtime.noteMediaFacts(load, 2'000'000, true);
  runtime.admitProject(load, kProject, std::nullopt);
  // Begin, media facts and admission each tried to write and were refused, so three failures stand
  // behind the single log line expected next.
  EXPECT_FALSE(fs::exists(dir / Runtime::kActiveFileName));
  EXPECT_EQ(log.linesWithTag("[EDITOR_INIT_RECEIPT] Running receipt could not be written").size(), 1u) << "one line for the whole run of failures";

  refuse = false;
  // Persistence without a player outcome keeps the attempt running, so this step does no more than
  // write the running file, and that success ends the run of failures.
  runtime.noteProjectPersistence(load, EditorProjectPersistenceOutcome::loadedExisting);
  EXPECT_TRUE(fs::exists(dir / Runtime::kActiveFileName));
  EXPECT_EQ(log.linesWithTag("[EDITOR_INIT_RECEIPT] Running receipt written again").size(), 1u);

  refuse = true;
  // Ending the attempt meets two refusals: first the running file, which starts a new run of
  // failures, then the filed receipt.
  runtime.notePlayerItemOutcome(load, {true, {}, {}});
  // The report goes out although nothing could be filed, and says so in
  // receipt_persistence_result.
  ASSERT_EQ(reports.analytics.size(), 1u);
  EXPECT_EQ(reports.analytics[0]["receipt_persistence_result"], "failed");
  EXPECT_EQ(log.linesWithTag("[EDITOR_INIT_RECEIPT] Finished receipt could not be written").size(), 1u);
  EXPECT_EQ(log.linesWithTag("[EDITOR_INIT_RECEIPT] Running receipt could not be written").size(), 2u) << "a new run of failures";
  EXPECT_TRUE(receiptFiles(dir.path()).empty());
}

}  // namespace
}  // namespace qf

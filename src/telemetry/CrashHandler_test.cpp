/*
 * Tests the crash handler from the signal to the sent event. Real crashes happen in a separate
 * probe program, started by runProbe, because a fatal signal would end the test process too; the
 * tests then read the folder it leaves behind. Some tests pass that folder to CrashReporting with
 * a loopback server as the endpoint, which plays the next start of the application. Others write
 * record files by hand to check how damaged or hostile ones are handled.
 */
#include "telemetry/CrashHandler.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/testing/LoopbackHttpServer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <fstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

using test::LoopbackHttpServer;
using test::TempDir;

// Leaves out the variable that disables telemetry, so reporting stays on whatever the real
// environment holds.
const Environment kPlainEnvironment{{"PATH", "/usr/bin"}};

// Runs the crash probe in a process of its own and returns how it ended.
int runProbe(const std::string& mode, const std::filesystem::path& folder) {
  // The child replaces itself by exec, so the probe installs its handler in a fresh process and
  // not in a copy of the test runner.
  pid_t child = ::fork();
  if (child == 0) {
    // Under AddressSanitizer the probe must own the fatal signals: its handler replaces the
    // sanitizer's, as the product's does (allow_user_segv_handler), and it must not be stopped by
    // the sanitizer's own report first.
    std::string options = "allow_user_segv_handler=1:handle_abort=0:detect_leaks=0";
    if (const char* existing = std::getenv("ASAN_OPTIONS"); existing && *existing)
      options = std::string(existing) + ":" + options;
    ::setenv("ASAN_OPTIONS", options.c_str(), 1);
    ::execl(QF_CRASH_PROBE_PATH, QF_CRASH_PROBE_PATH, mode.c_str(), folder.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  // If exec fails, the child exits normally with 127, so the callers' WIFSIGNALED check fails and
  // a missing probe cannot pass for a crash.
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

// Looks at the top level of the folder only: records moved to "pending" or "sent" are not counted.
std::vector<std::filesystem::path> recordsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (CrashHandler::isRecordFile(entry.path())) records.push_back(entry.path());
  return records;
}

// Settings for the start that follows a crash. The release name equals the one the tests expect
// from the probe's record.
CrashReporting::Configuration nextStart(const std::filesystem::path& folder, const std::string& endpoint) {
  CrashReporting::Configuration configuration;
  configuration.options.endpoint = endpoint;
  configuration.options.releaseName = "com.quillframe.Quillframe@0.1.0+1";
  configuration.crashFolder = folder;
  // The test process keeps its own signal handling.
  configuration.installCrashHandler = false;
  return configuration;
}

// Each mode makes the probe crash in another way; the exit status must name the original signal,
// which shows that it was raised again with the default action.
TEST(CrashHandler, AFatalSignalLeavesARecordAndTheProcessStillDiesOfIt) {
  struct Case {
    const char* mode;
    int signal;
    const char* signalName;
    bool hasAddress;
  };
  const Case cases[] = {
      {"segv", SIGSEGV, "SIGSEGV", true},
      {"thread-segv", SIGSEGV, "SIGSEGV", true},
      // Only the alternate stack leaves the handler room to run.
      {"stack-overflow", SIGSEGV, "SIGSEGV", true},
      {"abort", SIGABRT, "SIGABRT", false},
      {"bus", SIGBUS, "SIGBUS", true},
      {"fpe", SIGFPE, "SIGFPE", true},
  };
  for (auto [mode, signal, signalName, hasAddress] : cases) {
    // A new folder for each mode, so exactly one record is expected below.
    TempDir folder;
    int status = runProbe(mode, folder.path());
    ASSERT_TRUE(WIFSIGNALED(status)) << mode << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal) << mode;

    auto records = recordsIn(folder.path());
    ASSERT_EQ(records.size(), 1u) << mode;
    auto record = CrashHandler::readRecord(records[0]);
    ASSERT_TRUE(record) << mode;
    EXPECT_EQ(record->signal, signal);
    EXPECT_EQ(record->signalName, signalName);
    EXPECT_EQ(record->faultAddress.has_value(), hasAddress);
    // Matches "segv" and "thread-segv", whose faulting address is known to be 0x10. A stack
    // overflow faults at an address that cannot be known beforehand.
    if (std::string(mode).ends_with("segv")) {
      EXPECT_EQ(record->faultAddress, 0x10u);
    }
    EXPECT_FALSE(record->backtrace.empty());
    EXPECT_EQ(record->scope["release"], "com.quillframe.Quillframe@0.1.0+1");
    EXPECT_EQ(record->scope["tags"]["recording_session_id"], "rec-1");
    EXPECT_EQ(record->scope["tags"]["recording_phase"], "recording");
    // The probe's breadcrumb must be the last one, as the record lists the oldest first.
    ASSERT_FALSE(record->breadcrumbs.empty());
    EXPECT_EQ(record->breadcrumbs.back()["category"], "probe");
    // Breadcrumbs are scrubbed before they are kept, so the record holds no user path.
    EXPECT_EQ(record->breadcrumbs.back()["message"], "about to crash in [redacted]");
    EXPECT_EQ(record->breadcrumbs.back()["data"], (Json{{"step", 3}}));
  }
}

// Starts reporting three times on one folder: the first send is refused, the second is accepted
// and the third must send nothing.
TEST(CrashHandler, TheNextStartReportsTheCrashOnceAndSetsCrashedLastRun) {
  TempDir folder;
  ASSERT_TRUE(WIFSIGNALED(runProbe("segv", folder.path())));
  LoopbackHttpServer server;

  {
    // The service is down at the next start: the crash counts, the record waits.
    server.setStatus(503);
    CrashReporting reporting;
    reporting.start(nextStart(folder.path(), server.url("/events")), kPlainEnvironment);
    EXPECT_TRUE(reporting.crashedLastRun());
    ASSERT_TRUE(reporting.flush());
    // One request only: after a 503, flush returns without trying the record again in the same
    // run.
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    // The start after: no new crash, the waiting record is sent.
    server.setStatus(200);
    CrashReporting reporting;
    reporting.start(nextStart(folder.path(), server.url("/events")), kPlainEnvironment);
    // The waiting record was counted at the start before, so it no longer marks the last run as
    // crashed.
    EXPECT_FALSE(reporting.crashedLastRun());
    ASSERT_TRUE(reporting.flush());
  }
  {
    CrashReporting reporting;
    reporting.start(nextStart(folder.path(), server.url("/events")), kPlainEnvironment);
    EXPECT_FALSE(reporting.crashedLastRun());
    ASSERT_TRUE(reporting.flush());
  }
  auto requests = server.requests();
  // One request from each of the first two starts. The second, at index 1, is the accepted one and
  // is checked below.
  ASSERT_EQ(requests.size(), 2u);
  auto event = requests[1].json();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "com.quillframe.Quillframe@0.1.0+1");
  EXPECT_EQ(event["exceptions"][0]["type"], "SIGSEGV");
  EXPECT_EQ(event["exceptions"][0]["mechanism"]["type"], "signalhandler");
  // The address went from the handler's text to a number and back to text, and must come out
  // unchanged.
  EXPECT_EQ(event["exceptions"][0]["mechanism"]["data"]["fault_address"], "0x10");
  EXPECT_FALSE(event["exceptions"][0]["stacktrace"]["frames"].empty());
  EXPECT_EQ(event["tags"]["recording_session_id"], "rec-1");
  EXPECT_EQ(event["contexts"]["recording_correlation"]["recording_mode"], "display");
  EXPECT_EQ(event["breadcrumbs"].back()["message"], "about to crash in [redacted]");
  EXPECT_TRUE(std::filesystem::is_empty(folder / "pending"));
  // The sent record is kept a while for diagnostics bundles, and is not sent again.
  ASSERT_TRUE(std::filesystem::is_directory(folder / "sent"));
  const auto kept = std::distance(std::filesystem::directory_iterator(folder / "sent"), std::filesystem::directory_iterator());
  EXPECT_EQ(kept, 1);
}

// With the variable set, flush still succeeds because nothing waits, and the record stays where
// the handler left it.
TEST(CrashHandler, WhileTelemetryIsDisabledNoRecordIsReadOrSent) {
  TempDir folder;
  ASSERT_TRUE(WIFSIGNALED(runProbe("abort", folder.path())));
  LoopbackHttpServer server;
  CrashReporting reporting;
  reporting.start(nextStart(folder.path(), server.url("/events")),
                  {{"PATH", "/usr/bin"}, {std::string(kTelemetryDisabledVariable), "1"}});
  EXPECT_FALSE(reporting.isEnabled());
  EXPECT_FALSE(reporting.crashedLastRun());
  EXPECT_TRUE(reporting.flush());
  EXPECT_TRUE(server.requests().empty());
  EXPECT_EQ(recordsIn(folder.path()).size(), 1u);
}

// A record as the handler writes it, with `overrides` put over its keys.
Json crashRecordJson(const Json& overrides = Json::object()) {
  // The breadcrumbs use Json::array because a braced list of key and value pairs would become an
  // object; the two plain strings of the backtrace make an array without it.
  Json record = {{"schema", 1},          {"signal", 11},          {"signalName", "SIGSEGV"},
                 {"code", 1},            {"faultAddress", "0x10"}, {"crashedAt", 1700000000},
                 {"processId", 42},      {"backtrace", {"0x1", "0xabc"}},
                 {"scope", {{"release", "r"}}}, {"breadcrumbs", Json::array({{{"category", "c"}}})}};
  // Replaces the whole value of a key, or adds the key; nested objects are not merged.
  for (auto& [key, value] : overrides.items()) record[key] = value;
  return record;
}

// The temporary stream is closed at the end of the statement, so the file is complete before the
// next line reads it.
void writeText(const std::filesystem::path& path, const std::string& text) {
  std::ofstream(path, std::ios::binary) << text;
}

// Reads a good record first, so that the refusals below can only come from the one key each
// override changes.
TEST(CrashHandler, RecordNumbersAreReadOnlyWhenTheyFitTheirType) {
  TempDir folder;
  const auto file = folder / "crash-1-1.json";
  writeText(file, crashRecordJson().dump());
  auto record = CrashHandler::readRecord(file);
  ASSERT_TRUE(record);
  EXPECT_EQ(record->signal, 11);
  EXPECT_EQ(record->code, 1);
  EXPECT_EQ(record->faultAddress, 0x10u);
  EXPECT_EQ(record->backtrace, (std::vector<std::uint64_t>{0x1, 0xabc}));
  EXPECT_EQ(record->crashedAt.time_since_epoch().count(), 1700000000);
  EXPECT_EQ(record->processId, 42);

  // Each of these would be an out-of-range conversion if it were read blindly.
  for (const char* overrides : {R"({"signal":1e10})", R"({"signal":-1e300})", R"({"signal":2147483648})",
                                R"({"signal":"11"})", R"({"code":1e19})", R"({"crashedAt":1e300})",
                                R"({"crashedAt":9.3e18})", R"({"processId":-1e19})", R"({"signal":0.5})"}) {
    // 2147483648 is one more than a 32-bit int holds, and 9.3e18 is just over the 64-bit limit of
    // about 9.22e18. "11" is text and 0.5 is not whole. Each one refuses the entire record.
    writeText(file, crashRecordJson(Json::parse(overrides)).dump());
    EXPECT_FALSE(CrashHandler::readRecord(file)) << overrides;
  }
  // A whole number written with a fraction still reads.
  writeText(file, crashRecordJson(Json::parse(R"({"signal":6.0})")).dump());
  ASSERT_TRUE(CrashHandler::readRecord(file));
  EXPECT_EQ(CrashHandler::readRecord(file)->signal, 6);
}

TEST(CrashHandler, DeepOrNonRegularRecordsAreRefusedAndDeepRawPartsDropped) {
  TempDir folder;
  const auto file = folder / "crash-1-1.json";
  std::string record = crashRecordJson().dump();
  // Goes in before the closing brace, so the text remains valid JSON and only its depth of 6000
  // arrays can be the reason for refusal.
  record.insert(record.size() - 1, ",\"deep\":" + std::string(6000, '[') + std::string(6000, ']'));
  writeText(file, record);
  EXPECT_FALSE(CrashHandler::readRecord(file));

  Json deepScope = Json::object();
  // Wraps the object in itself until it is a few levels past the limit for raw parts, yet shallow
  // enough for the file to parse.
  for (std::size_t i = 0; i < kMaxRawRecordDepth + 5; ++i) deepScope = Json{{"level", std::move(deepScope)}};
  writeText(file, crashRecordJson({{"scope", deepScope}, {"breadcrumbs", Json::array({deepScope, {{"category", "kept"}}})}}).dump());
  auto shallow = CrashHandler::readRecord(file);
  ASSERT_TRUE(shallow);
  // The record survives without its deep scope, and the deep breadcrumb is dropped while its
  // shallow neighbour stays.
  EXPECT_TRUE(shallow->scope.is_null());
  ASSERT_EQ(shallow->breadcrumbs.size(), 1u);
  EXPECT_EQ(shallow->breadcrumbs[0]["category"], "kept");

  // Opening a FIFO for reading normally blocks until a writer comes, so a reader that did not
  // refuse it could hang the start. The link checks that the same file is not reached by another
  // name.
  const auto fifo = folder / "crash-2-2.json";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  EXPECT_FALSE(CrashHandler::readRecord(fifo));
  std::filesystem::create_symlink(fifo, folder / "crash-3-3.json");
  EXPECT_FALSE(CrashHandler::readRecord(folder / "crash-3-3.json"));
}

// Mixes three bad records with a good one: the bad ones must neither stop the start nor keep the
// good one from being sent.
TEST(CrashHandler, ARecordThatCannotBeReadIsSetAsideAndNeverReadAgain) {
  TempDir folder;
  LoopbackHttpServer server;
  std::filesystem::create_directories(folder / "pending");
  // A record whose reading never finished at the last start, a FIFO named like a record, a record
  // nested too deep, and one good record.
  writeText(folder / "pending" / "crash-1-1.json.reading", crashRecordJson().dump());
  ASSERT_EQ(::mkfifo((folder / "crash-2-2.json").c_str(), 0600), 0);
  writeText(folder / "crash-3-3.json", std::string(100000, '[') + std::string(100000, ']'));
  // SIGBUS differs from the helper's default SIGSEGV, so the request checked below can only come
  // from this file.
  writeText(folder / "crash-4-4.json", crashRecordJson({{"signalName", "SIGBUS"}, {"signal", 7}}).dump());

  CrashReporting reporting;
  reporting.start(nextStart(folder.path(), server.url("/events")), kPlainEnvironment);
  EXPECT_TRUE(reporting.crashedLastRun());
  ASSERT_TRUE(reporting.flush());
  auto requests = server.requests();
  // One request for four files. The interrupted ".reading" file holds valid JSON and still must
  // not be sent.
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].json()["exceptions"][0]["type"], "SIGBUS");
  // Nothing may wait here for another try, including the file that was put in by hand.
  EXPECT_TRUE(std::filesystem::is_empty(folder / "pending"));
}

}  // namespace
}  // namespace qf

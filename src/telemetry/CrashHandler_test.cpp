#include "telemetry/CrashHandler.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/testing/LoopbackHttpServer.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <csignal>
#include <cstdlib>
#include <sys/wait.h>
#include <unistd.h>

namespace qf {
namespace {

using test::LoopbackHttpServer;
using test::TempDir;

const Environment kPlainEnvironment{{"PATH", "/usr/bin"}};

// Runs the crash probe in a process of its own and returns how it ended.
int runProbe(const std::string& mode, const std::filesystem::path& folder) {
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
  int status = 0;
  ::waitpid(child, &status, 0);
  return status;
}

std::vector<std::filesystem::path> recordsIn(const std::filesystem::path& folder) {
  std::vector<std::filesystem::path> records;
  for (const auto& entry : std::filesystem::directory_iterator(folder))
    if (CrashHandler::isRecordFile(entry.path())) records.push_back(entry.path());
  return records;
}

CrashReporting::Configuration nextStart(const std::filesystem::path& folder, const std::string& endpoint) {
  CrashReporting::Configuration configuration;
  configuration.options.endpoint = endpoint;
  configuration.options.releaseName = "com.quillframe.Quillframe@0.1.0+1";
  configuration.crashFolder = folder;
  // The test process keeps its own signal handling.
  configuration.installCrashHandler = false;
  return configuration;
}

TEST(CrashHandler, AFatalSignalLeavesARecordAndTheProcessStillDiesOfIt) {
  const std::tuple<const char*, int, bool> cases[] = {
      {"segv", SIGSEGV, true}, {"abort", SIGABRT, false}, {"bus", SIGBUS, true}, {"fpe", SIGFPE, true}};
  for (auto [mode, signal, hasAddress] : cases) {
    TempDir folder;
    int status = runProbe(mode, folder.path());
    ASSERT_TRUE(WIFSIGNALED(status)) << mode << " status " << status;
    EXPECT_EQ(WTERMSIG(status), signal) << mode;

    auto records = recordsIn(folder.path());
    ASSERT_EQ(records.size(), 1u) << mode;
    auto record = CrashHandler::readRecord(records[0]);
    ASSERT_TRUE(record) << mode;
    EXPECT_EQ(record->signal, signal);
    EXPECT_EQ(record->signalName, std::string("SIG") + (std::string(mode) == "segv" ? "SEGV"
                                                        : std::string(mode) == "abort" ? "ABRT"
                                                        : std::string(mode) == "bus"   ? "BUS"
                                                                                       : "FPE"));
    EXPECT_EQ(record->faultAddress.has_value(), hasAddress);
    if (std::string(mode) == "segv") EXPECT_EQ(record->faultAddress, 0x10u);
    EXPECT_FALSE(record->backtrace.empty());
    EXPECT_EQ(record->scope["release"], "com.quillframe.Quillframe@0.1.0+1");
    EXPECT_EQ(record->scope["tags"]["recording_session_id"], "rec-1");
    EXPECT_EQ(record->scope["tags"]["recording_phase"], "recording");
    ASSERT_FALSE(record->breadcrumbs.empty());
    EXPECT_EQ(record->breadcrumbs.back()["category"], "probe");
    // Breadcrumbs are scrubbed before they are kept, so the record holds no user path.
    EXPECT_EQ(record->breadcrumbs.back()["message"], "about to crash in [redacted]");
    EXPECT_EQ(record->breadcrumbs.back()["data"], (Json{{"step", 3}}));
  }
}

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
    EXPECT_EQ(server.requests().size(), 1u);
  }
  {
    // The start after: no new crash, the waiting record is sent.
    server.setStatus(200);
    CrashReporting reporting;
    reporting.start(nextStart(folder.path(), server.url("/events")), kPlainEnvironment);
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
  ASSERT_EQ(requests.size(), 2u);
  auto event = requests[1].json();
  EXPECT_EQ(event["level"], "fatal");
  EXPECT_EQ(event["release"], "com.quillframe.Quillframe@0.1.0+1");
  EXPECT_EQ(event["exceptions"][0]["type"], "SIGSEGV");
  EXPECT_EQ(event["exceptions"][0]["mechanism"]["type"], "signalhandler");
  EXPECT_EQ(event["exceptions"][0]["mechanism"]["data"]["fault_address"], "0x10");
  EXPECT_FALSE(event["exceptions"][0]["stacktrace"]["frames"].empty());
  EXPECT_EQ(event["tags"]["recording_session_id"], "rec-1");
  EXPECT_EQ(event["contexts"]["recording_correlation"]["recording_mode"], "display");
  EXPECT_EQ(event["breadcrumbs"].back()["message"], "about to crash in [redacted]");
  EXPECT_TRUE(std::filesystem::is_empty(folder / "pending"));
}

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

}  // namespace
}  // namespace qf

/*
 * Checks the exception observer at two levels. Most tests build an observer whose clock and sinks
 * are plain lambdas, so a minute passes by setting a number and reports are counted in memory. A
 * throw goes in through recordThrow, and its results are read back from snapshot(), the captured
 * log or the report lists. The last test uses the process-wide observer and a real uncaught
 * exception, so it runs in child processes that end.
 */
#include "recording/NativeExceptionObserver.h"

#include "support/LogCapture.h"
#include "telemetry/PrivacyFilters.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <exception>
#include <filesystem>
#include <map>
#include <memory>
#include <regex>
#include <stdexcept>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

namespace qf {
namespace {

constexpr std::uint64_t kSecond = 1'000'000'000ULL;

// An observer on a hand-driven clock; work runs at once, reports land in the two lists.
struct Harness {
  struct Report {
    std::string name;
    std::string message;
    TelemetryProperties properties;
  };

  // The lambdas hold this harness's address, so it must stay where it was built; after a move the
  // observer would still read the old object. The members below already have their default values
  // when this body runs.
  Harness() {
    NativeExceptionObserver::Environment environment;
    environment.uptimeNanoseconds = [this] { return now; };
    environment.symbolicate = [this](const std::vector<std::uint64_t>& addresses) {
      return symbols ? *symbols : symbolicateAddresses(addresses);
    };
    environment.scheduleSymbolication = [](NativeExceptionObserver::Work work) { work(); };
    environment.scheduleReport = [](NativeExceptionObserver::Work work) { work(); };
    // Copied by value here, unlike the clock, session and symbols, which are read at each call.
    // Setting outsideTestHost on a built harness changes nothing.
    environment.outsideTestHost = outsideTestHost;
    environment.recordingSessionID = [this] { return session; };
    environment.captureAnalytics = [this](std::string_view name, const TelemetryProperties& properties) {
      analytics.push_back({std::string(name), {}, properties});
    };
    environment.addBreadcrumb = [this](std::string_view category, std::string_view message, const TelemetryProperties& data) {
      breadcrumbs.push_back({std::string(category), std::string(message), data});
    };
    observer = std::make_unique<NativeExceptionObserver>(environment);
  }

  void raise(const std::string& name, const std::string& reason = "boom", std::vector<std::uint64_t> addresses = {0x1000}) {
    observer->recordThrow(name, reason, true, "main", [addresses] { return addresses; });
  }

  std::uint64_t now = 5 * kSecond;
  bool outsideTestHost = true;
  std::optional<std::string> session;
  // The default empty list gives no frames, which keeps results independent of where code is
  // loaded; std::nullopt runs the real symboliser instead.
  std::optional<std::vector<std::string>> symbols = std::vector<std::string>{};
  std::vector<Report> analytics;
  std::vector<Report> breadcrumbs;
  std::unique_ptr<NativeExceptionObserver> observer;
};

std::vector<std::int64_t> sequences(const NativeExceptionObserver::Snapshot& snapshot) {
  std::vector<std::int64_t> result;
  for (const auto& item : snapshot.detailed) result.push_back(item.sequence);
  return result;
}

TEST(NativeExceptionObserver, RateWindowRecordsTwentyAndKeepsTheNewestTwelve) {
  test::LogCapture log;
  Harness h;
  // 25 throws 0.1 s apart run from 5.0 to 7.4 s, all in the window the first one opened. Numbers 1
  // to 20 are recorded, 21 to 25 only counted, and of the recorded ones the newest twelve, 9 to
  // 20, stay.
  for (int i = 0; i < 25; ++i) {
    h.raise("std::runtime_error");
    h.now += kSecond / 10;
  }
  auto snapshot = h.observer->snapshot();
  EXPECT_EQ(snapshot.totalCount, 25);
  EXPECT_EQ(sequences(snapshot), (std::vector<std::int64_t>{9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20}));
  const auto lines = log.linesWithTag("[NATIVE_EXCEPTION] throw");
  ASSERT_EQ(lines.size(), 20u);
  EXPECT_EQ(lines[0].value("category", std::string()), "AppDelegate");
  EXPECT_EQ(lines[0].value("message", std::string()), "[NATIVE_EXCEPTION] throw seq=1 name=std::runtime_error main=YES queue=main reason=boom");

  // 59.9 s after the window opened: still full, only counted.
  h.now = 5 * kSecond + 59'900'000'000ULL;
  h.raise("std::runtime_error");
  EXPECT_EQ(h.observer->snapshot().detailed.back().sequence, 20);
  // 60 s after it opened: a new window.
  h.now = 5 * kSecond + 60 * kSecond;
  h.raise("std::runtime_error");
  snapshot = h.observer->snapshot();
  EXPECT_EQ(snapshot.totalCount, 27);
  // A sequence number is the total count at the throw, so it also advances for throws that are
  // only counted: 21 to 26 leave a gap and the next record is 27.
  EXPECT_EQ(snapshot.detailed.back().sequence, 27);
  EXPECT_EQ(snapshot.detailed.back().uptimeMilliseconds, 65'000u);
}

TEST(NativeExceptionObserver, RecordedTextsAreRedactedAndCut) {
  Harness raw;
  raw.symbols = std::nullopt;
  raw.observer->recordThrow("Error at /home/alice/secret.txt", std::string(300, 'r'), false, std::string(100, 'q'),
                            [] { return std::vector<std::uint64_t>(40, 0xABCDEFULL); });
  auto item = raw.observer->snapshot().detailed.at(0);
  EXPECT_EQ(item.name, redactSensitiveText("Error at /home/alice/secret.txt"));
  EXPECT_NE(item.name.find("[redacted]"), std::string::npos) << item.name;
  EXPECT_EQ(item.reason, std::string(240, 'r'));
  EXPECT_EQ(item.queueLabel, std::string(80, 'q'));
  EXPECT_FALSE(item.isMainThread);
  ASSERT_EQ(item.callStackSymbols.size(), 32u);  // 0xABCDEF is placed nowhere: "???" frames
  EXPECT_EQ(item.callStackSymbols[0], "0 ??? 0x0000000000abcdef");

  Harness quoted;
  quoted.symbols = std::vector<std::string>{std::string(200, 'f')};
  quoted.observer->recordThrow("Bad \"name\"", std::string_view("Could not open \"Quarterly plan\" now"), true, "",
                               [] { return std::vector<std::uint64_t>{0x10}; });
  item = quoted.observer->snapshot().detailed.at(0);
  EXPECT_EQ(item.reason.find("Quarterly"), std::string::npos) << item.reason;
  EXPECT_NE(item.reason.find("[redacted]"), std::string::npos) << item.reason;
  EXPECT_EQ(item.name, redactSensitiveText("Bad \"name\""));
  EXPECT_EQ(item.callStackSymbols, std::vector<std::string>{std::string(160, 'f')});

  // Before symbolication: "0x" and 16 lower-case hexadecimal digits.
  std::vector<NativeExceptionObserver::Work> queued;
  NativeExceptionObserver::Environment environment;
  environment.uptimeNanoseconds = [] { return std::uint64_t{1}; };
  // The queue is filled but never run, so the snapshot shows what a throw holds between being
  // recorded and being symbolicated. The symboliser can stay unset for the same reason.
  environment.scheduleSymbolication = [&](NativeExceptionObserver::Work work) { queued.push_back(std::move(work)); };
  NativeExceptionObserver waiting(environment);
  waiting.recordThrow("E", std::nullopt, true, "", [] { return std::vector<std::uint64_t>{0xBEEF}; });
  EXPECT_EQ(waiting.snapshot().detailed.at(0).callStackSymbols, std::vector<std::string>{"0x000000000000beef"});
  EXPECT_EQ(waiting.snapshot().detailed.at(0).reason, "");
}

TEST(NativeExceptionObserver, FramesOfThisProgramNameTheirImageAndSymbol) {
  const auto addresses = currentCallStackReturnAddresses();
  ASSERT_FALSE(addresses.empty());
  const auto texts = symbolicateAddresses(addresses);
  ASSERT_EQ(texts.size(), addresses.size());
  // The innermost frame lies in a shared library: image, address, symbol, offset and image offset.
  EXPECT_TRUE(std::regex_match(texts[0], std::regex(R"(0 \S+ 0x[0-9a-f]{16} \S+ \+ \d+ \(\S+ \+ 0x[0-9a-f]+\))"))) << texts[0];
  // The number of library frames inside the test's own is not fixed, so a match in any frame will
  // do.
  const std::string program = std::filesystem::read_symlink("/proc/self/exe").filename().string();
  const bool ours = std::any_of(texts.begin(), texts.end(),
                                [&](const std::string& t) { return t.find(" " + program + " 0x") != std::string::npos; });
  EXPECT_TRUE(ours) << program;
  std::map<std::string, std::uint64_t> cache;
  EXPECT_EQ(describeFrame(3, 0, cache), "3 ??? 0x0000000000000000");
}

TEST(NativeExceptionObserver, ReportsEachKeyOnceWithinTheCaps) {
  struct Case {
    const char* label;
    bool recording;
    int distinct;
    int repeats;
    std::size_t analytics;
    std::size_t breadcrumbs;
  };
  // The caps are 3 analytics keys and 20 breadcrumb keys. Four names while recording give 3 events
  // but 4 breadcrumbs; twenty-one names without a recording give no event and 20 breadcrumbs. A
  // hundred repeats of one name spend one key of each.
  for (const Case c : {Case{"same throw while recording", true, 1, 100, 1, 1},
                       Case{"four throws while recording", true, 4, 1, 3, 4},
                       Case{"no recording", false, 4, 2, 0, 4},
                       Case{"twenty-one keys", false, 21, 1, 0, 20}}) {
    Harness h;
    if (c.recording) h.session = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
    for (int k = 0; k < c.distinct; ++k)
      for (int r = 0; r < c.repeats; ++r) {
        h.raise("E" + std::to_string(k));
        // Closer together, the twenty-one keys would meet the limit of twenty throws per window
        // first, and the breadcrumb cap of twenty would pass untested.
        h.now += 61 * kSecond;  // each in a window of its own
      }
    EXPECT_EQ(h.analytics.size(), c.analytics) << c.label;
    EXPECT_EQ(h.breadcrumbs.size(), c.breadcrumbs) << c.label;
    EXPECT_EQ(h.observer->snapshot().totalCount, c.distinct * c.repeats) << c.label;
    for (const auto& event : h.analytics) {
      EXPECT_EQ(event.name, "recording_native_exception_thrown");
      EXPECT_FALSE(event.properties.contains("throw_frames")) << c.label;
      EXPECT_EQ(event.properties.size(), 7u) << c.label;
    }
    for (const auto& crumb : h.breadcrumbs) {
      EXPECT_EQ(crumb.name, "native_exception");
      EXPECT_EQ(crumb.message, c.recording ? "C++ exception thrown during recording" : "C++ exception thrown") << c.label;
      EXPECT_TRUE(crumb.properties.contains("throw_frames"));
    }
  }

  // Not recording: the analytics keys are left for a later recording.
  Harness h;
  h.raise("A");
  h.session = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  h.raise("A");
  EXPECT_EQ(h.analytics.size(), 1u);
  // The first throw already spent the breadcrumb key for A, so the second, though now in a
  // recording, adds an event but no breadcrumb.
  EXPECT_EQ(h.breadcrumbs.size(), 1u);

  NativeExceptionObserver::Environment environment;
  environment.uptimeNanoseconds = [] { return std::uint64_t{1}; };
  environment.scheduleSymbolication = [](NativeExceptionObserver::Work work) { work(); };
  // With this off a throw is still counted but reaches neither sink, even with a session present.
  // Both sinks add to one counter, so a single check covers them.
  environment.outsideTestHost = false;
  int reports = 0;
  environment.addBreadcrumb = [&](std::string_view, std::string_view, const TelemetryProperties&) { ++reports; };
  environment.captureAnalytics = [&](std::string_view, const TelemetryProperties&) { ++reports; };
  environment.recordingSessionID = [] { return std::optional<std::string>("6F9619FF-8B86-D011-B42D-00C04FC964FF"); };
  NativeExceptionObserver hosted(environment);
  hosted.recordThrow("E", "r", true, "", [] { return std::vector<std::uint64_t>{}; });
  EXPECT_EQ(reports, 0);
  EXPECT_EQ(hosted.snapshot().totalCount, 1);
}

TEST(NativeExceptionObserver, CrashReportContextHoldsTheSevenEntries) {
  Harness h;
  NativeExceptionThrow recorded{5, "std::logic_error", "bad", false, "worker", 9, {}};
  auto context = h.observer->crashReportContext(recorded, false);
  EXPECT_EQ(context, (TelemetryProperties{{"exception_name", "std::logic_error"},
                                          {"exception_reason", "bad"},
                                          {"exception_on_main_thread", false},
                                          {"exception_queue", "worker"},
                                          {"exception_sequence", "2_to_9"},
                                          {"exception_during_recording", false},
                                          {"recording_session_id", "unknown"}}));
  recorded.sequence = 1;
  h.session = "6F9619FF-8B86-D011-B42D-00C04FC964FF";
  context = h.observer->crashReportContext(recorded, true);
  EXPECT_EQ(context.at("exception_sequence"), TelemetryValue("1"));
  EXPECT_EQ(context.at("recording_session_id"), TelemetryValue("6f9619ff-8b86-d011-b42d-00c04fc964ff"));
  // A session that does not parse as a UUID is reported like an absent one, so its raw text does
  // not reach the report.
  h.session = "not-a-uuid";
  EXPECT_EQ(h.observer->crashReportContext(recorded, true).at("recording_session_id"), TelemetryValue("unknown"));
}

// The handler that was installed before the observer: it says what the observer saw, then ends
// the process with a code of its own.
[[noreturn]] void previousHandler() {
  const auto snapshot = NativeExceptionObserver::shared().snapshot();
  std::fprintf(stderr, "previous handler total=%lld name=%s\n", static_cast<long long>(snapshot.totalCount),
               snapshot.detailed.empty() ? "-" : snapshot.detailed.back().name.c_str());
  std::fflush(stderr);
  // _exit skips exit handlers and stdio flushing, hence the flush before it. The code 3 tells this
  // end from an abort, which ends the process by a signal.
  _exit(3);
}

// Does not return: join waits while the runtime ends the process. Without it the destructor of the
// still joinable thread would call std::terminate itself, perhaps before the thread's own throw.
void throwFromThread(bool nativeException) {
  // An exception that leaves a thread's function ends in the terminate handler.
  std::thread([nativeException] {
    if (nativeException) throw std::runtime_error("device vanished");
    // An int is no std::exception, so it offers no message to read; the death test expects it to
    // go uncounted.
    throw 42;
  }).join();
}

TEST(NativeExceptionObserverDeathTest, AnUncaughtExceptionIsObservedThenHandedOn) {
  // The threadsafe style starts the test program anew for each death statement, so the terminate
  // handler and the shared observer of one case do not reach the next.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  struct Case {
    const char* label;
    bool killed;
    bool installTwice;
    bool nativeException;
    const char* expected;
  };
  // A second install must not count the throw twice, hence a total of 1. With the kill switch on,
  // the previous handler still runs and sees a total of 0.
  for (const Case c : {Case{"installed", false, true, true, "previous handler total=1 name=std::runtime_error"},
                       Case{"kill switch on", true, false, true, "previous handler total=0 name=-"},
                       Case{"not an exception object", false, false, false, "previous handler total=0 name=-"}}) {
    // The order matters: previousHandler has to be in place before install, which hands on to the
    // handler it finds. The expected text is matched against the child's stderr.
    EXPECT_EXIT(
        {
          std::set_terminate(previousHandler);
          NativeExceptionObserver::install(c.killed);
          if (c.installTwice) NativeExceptionObserver::install(false);
          throwFromThread(c.nativeException);
        },
        testing::ExitedWithCode(3), c.expected)
        << c.label;
  }
}

}  // namespace
}  // namespace qf

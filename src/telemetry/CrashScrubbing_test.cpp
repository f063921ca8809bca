#include "telemetry/CrashReporting.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

CrashEvent hangEvent() {
  CrashEvent event;
  CrashException exception;
  exception.type = "App Hanging";
  exception.mechanism = CrashMechanism{"AppHang", std::nullopt, std::nullopt};
  event.exceptions.push_back(exception);
  return event;
}

std::vector<CrashStackFrame> frames(std::initializer_list<const char*> functions) {
  std::vector<CrashStackFrame> result;
  for (auto function : functions) result.push_back({std::string(function), 0x1000});
  return result;
}

TEST(CrashScrubbing, EventFieldsAreRedactedAndPersonalFieldsCleared) {
  CrashEvent event;
  event.tags = TelemetryTags{{"output_path", "/home/ann/a.mp4"}, {"recording_session_id", "rec-1"},
                             {"note", "in /home/ann/x"}};
  event.extra = TelemetryProperties{{"state", "\"ready\""}, {"api_key", "qfk_1"}};
  event.contexts = TelemetryContexts{{"export_failure", {{"reason", "see https://example.org/x"}}}};
  event.message = "Could not save 'Plan' to /home/ann";
  CrashException exception{"Error", std::nullopt, CrashMechanism{"generic", "opened \"x\"", TelemetryProperties{{"k", "'v'"}}},
                           std::nullopt};
  event.exceptions.push_back(exception);
  event.serverName = "ann-laptop";
  event.user = CrashUser{"ann@example.org", "ann", "10.0.0.2", TelemetryProperties{{"email", "a@b.co"}, {"plan", "pro"}}};

  auto scrubbed = CrashReporting::scrubEvent(event);
  EXPECT_EQ(scrubbed.tags, (TelemetryTags{{"note", "in [redacted]"}, {"recording_session_id", "rec-1"}}));
  EXPECT_EQ(scrubbed.extra, (TelemetryProperties{{"state", "[redacted]"}}));
  EXPECT_EQ(scrubbed.contexts->at("export_failure"), (TelemetryProperties{{"reason", "see [redacted]"}}));
  EXPECT_EQ(scrubbed.message, "Could not save [redacted] to [redacted]");
  EXPECT_EQ(scrubbed.exceptions[0].value, "");
  EXPECT_EQ(scrubbed.exceptions[0].mechanism->description, "opened [redacted]");
  EXPECT_EQ(scrubbed.exceptions[0].mechanism->data, (TelemetryProperties{{"k", "[redacted]"}}));
  EXPECT_EQ(scrubbed.serverName, std::nullopt);
  EXPECT_EQ(scrubbed.user, (CrashUser{std::nullopt, std::nullopt, std::nullopt, TelemetryProperties{{"plan", "pro"}}}));
  // Not a hang: no classification tags.
  EXPECT_FALSE(scrubbed.tags->contains("swallowed_exception_thread"));
  EXPECT_TRUE(scrubbed.fingerprint.empty());
}

TEST(CrashScrubbing, RequestKeepsOnlySchemeHostAndPath) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"https://ann:secret@api.example.org/v1/items?token=abc#part", "https://api.example.org/v1/items"},
      {"file:///home/ann/a.mov", "[redacted]"},
      {"http://[broken", "http://[broken"},  // does not parse: unchanged
  };
  for (const auto& [url, expected] : cases) {
    CrashEvent event;
    event.request = CrashRequest{url, "session=1", TelemetryTags{{"Cookie", "x"}}, "a=b", "frag"};
    auto scrubbed = CrashReporting::scrubEvent(event);
    EXPECT_EQ(scrubbed.request, (CrashRequest{expected, std::nullopt, std::nullopt, std::nullopt, std::nullopt})) << url;
  }
}

TEST(CrashScrubbing, HangsAreClassifiedByThreadsAndFrames) {
  {
    auto event = CrashReporting::scrubEvent(hangEvent());
    EXPECT_EQ(event.fingerprint,
              (std::vector<std::string>{"{{ default }}", "swallowed_exception_thread:false", "swiftui_update_lock:false"}));
    EXPECT_EQ(event.tags, (TelemetryTags{{"swallowed_exception_thread", "false"}, {"swiftui_update_lock", "false"}}));
  }
  {
    // Without threads the first exception's frames are inspected.
    auto hang = hangEvent();
    hang.exceptions[0].stackTrace = frames({"main", "_MovableLockLock_slow"});
    hang.fingerprint = {"quillframe", "hang"};
    auto event = CrashReporting::scrubEvent(hang);
    EXPECT_EQ(event.fingerprint, (std::vector<std::string>{"quillframe", "hang", "swallowed_exception_thread:false",
                                                           "swiftui_update_lock:true"}));
  }
  {
    // The current thread wins over the main thread and the exception; a thread named HIE: marks a
    // swallowed exception.
    auto hang = hangEvent();
    hang.exceptions[0].stackTrace = frames({"_MovableLockLock"});
    hang.threads = {CrashThread{"HIE: worker", false, false, std::nullopt},
                    CrashThread{"main", false, true, frames({"_MovableLockLock"})},
                    CrashThread{"busy", true, false, frames({"render"})}};
    auto event = CrashReporting::scrubEvent(hang);
    EXPECT_EQ(event.tags->at("swallowed_exception_thread"), "true");
    EXPECT_EQ(event.tags->at("swiftui_update_lock"), "false");
  }
  {
    // No current thread: the main thread's frames.
    auto hang = hangEvent();
    hang.threads = {CrashThread{"main", false, true, frames({"_MovableLockLock"})}};
    EXPECT_EQ(CrashReporting::scrubEvent(hang).tags->at("swiftui_update_lock"), "true");
  }
  {
    // An exception without a mechanism is no hang.
    CrashEvent event;
    event.exceptions.push_back(CrashException{"AppHang", std::nullopt, std::nullopt, frames({"_MovableLockLock"})});
    auto scrubbed = CrashReporting::scrubEvent(event);
    EXPECT_TRUE(scrubbed.fingerprint.empty());
    EXPECT_EQ(scrubbed.tags, std::nullopt);
  }
}

TEST(CrashScrubbing, BreadcrumbMessageAndDataPassTheStrictRedactor) {
  Breadcrumb breadcrumb{"editor", "opened \"Draft\" from https://example.org/a",
                        TelemetryProperties{{"name", "'Draft'"}, {"count", 2}}, CrashLevel::warning, "navigation", {}};
  auto scrubbed = CrashReporting::scrubBreadcrumb(breadcrumb);
  EXPECT_EQ(scrubbed.message, "opened [redacted] from [redacted]");
  EXPECT_EQ(scrubbed.data, (TelemetryProperties{{"name", "[redacted]"}, {"count", 2}}));
  EXPECT_EQ(scrubbed.category, "editor");
  EXPECT_EQ(scrubbed.level, CrashLevel::warning);
  EXPECT_EQ(scrubbed.type, "navigation");
}

}  // namespace
}  // namespace qf

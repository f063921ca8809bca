#pragma once
// The records of the crash-reporting client: the process-wide scope of tags and named contexts,
// breadcrumbs, and the event that is sent (a typed error event, a message, or a crash found at
// the next launch). Events are sent as one JSON envelope each.
#include "platform/system/Clock.h"
#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

enum class CrashLevel { debug, info, warning, error, fatal };
std::string_view toString(CrashLevel level);  // "debug", "info", "warning", "error", "fatal"

using TelemetryContexts = std::map<std::string, TelemetryProperties, std::less<>>;

// Tags and named contexts attached to events. The process-wide scope lives in the client; a
// typed event's scope block works on a copy that applies to that event only.
struct CrashScope {
  TelemetryTags tags;
  TelemetryContexts contexts;

  void setTag(std::string_view key, std::string_view value) { tags.insert_or_assign(std::string(key), std::string(value)); }
  void removeTag(std::string_view key);
  void setContext(std::string_view key, TelemetryProperties context) {
    contexts.insert_or_assign(std::string(key), std::move(context));
  }
  void removeContext(std::string_view key);
  bool operator==(const CrashScope&) const = default;
};

struct Breadcrumb {
  std::string category;
  std::optional<std::string> message;
  std::optional<TelemetryProperties> data;
  CrashLevel level = CrashLevel::info;
  std::optional<std::string> type;
  Date timestamp{};
  bool operator==(const Breadcrumb&) const = default;
};

struct CrashStackFrame {
  std::optional<std::string> function;
  std::uint64_t instructionAddress = 0;
  bool operator==(const CrashStackFrame&) const = default;
};

struct CrashMechanism {
  std::string type;  // "signalhandler", "AppHang", ...
  std::optional<std::string> description;
  std::optional<TelemetryProperties> data;
  bool operator==(const CrashMechanism&) const = default;
};

struct CrashException {
  std::string type;
  std::optional<std::string> value;
  std::optional<CrashMechanism> mechanism;
  std::optional<std::vector<CrashStackFrame>> stackTrace;
  bool operator==(const CrashException&) const = default;
};

struct CrashThread {
  std::optional<std::string> name;
  bool current = false;
  bool main = false;
  std::optional<std::vector<CrashStackFrame>> stackTrace;
  bool operator==(const CrashThread&) const = default;
};

struct CrashUser {
  std::optional<std::string> email;
  std::optional<std::string> username;
  std::optional<std::string> ipAddress;
  std::optional<TelemetryProperties> data;
  bool operator==(const CrashUser&) const = default;
};

struct CrashRequest {
  std::optional<std::string> url;
  std::optional<std::string> cookies;
  std::optional<TelemetryTags> headers;
  std::optional<std::string> queryString;
  std::optional<std::string> fragment;
  bool operator==(const CrashRequest&) const = default;
};

struct CrashEvent {
  std::string eventId;  // lower-case UUID without dashes
  Date timestamp{};
  CrashLevel level = CrashLevel::error;
  std::optional<std::string> message;  // the formatted text; no template, no parameters
  std::vector<std::string> fingerprint;  // empty: the service groups by its default
  std::optional<TelemetryTags> tags;
  std::optional<TelemetryContexts> contexts;
  std::optional<TelemetryProperties> extra;
  std::vector<CrashException> exceptions;
  std::vector<CrashThread> threads;
  std::optional<std::string> serverName;
  std::optional<CrashUser> user;
  std::optional<CrashRequest> request;
  std::vector<Breadcrumb> breadcrumbs;
  std::optional<std::string> release;
  std::string environment = "production";
  bool operator==(const CrashEvent&) const = default;
};

Json toJson(const Breadcrumb& breadcrumb);
// The envelope posted to the crash-reporting endpoint.
Json toJson(const CrashEvent& event);

}  // namespace qf

/*
 * Turns breadcrumbs and crash events into the JSON that is sent, and supplies the level names and
 * the scope's removal functions. The event's toJson builds the envelope field by field and hands
 * nested parts to the conversions for breadcrumbs, stack frames and property maps. An optional
 * field without a value, or an empty list, leaves its key out of the event instead of writing
 * null. The functions keep no state between calls.
 */
#include "telemetry/CrashEvent.h"

#include <cstdio>

namespace qf {

// The switch has no default, so a compiler that warns about unhandled enumerators points here when
// a level is added.
std::string_view toString(CrashLevel level) {
  switch (level) {
    case CrashLevel::debug: return "debug";
    case CrashLevel::info: return "info";
    case CrashLevel::warning: return "warning";
    case CrashLevel::error: return "error";
    case CrashLevel::fatal: return "fatal";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast, which then reads
  // as an error.
  return "error";
}

// Erases through the iterator that find returns, so the string_view key needs no temporary string.
// An absent key changes nothing.
void CrashScope::removeTag(std::string_view key) {
  if (auto found = tags.find(key); found != tags.end()) tags.erase(found);
}

void CrashScope::removeContext(std::string_view key) {
  if (auto found = contexts.find(key); found != contexts.end()) contexts.erase(found);
}

namespace {

std::string hexAddress(std::uint64_t address) {
  // A 64-bit value needs at most 19 bytes here: "0x", sixteen digits and the final null.
  char text[24];
  std::snprintf(text, sizeof text, "0x%llx", static_cast<unsigned long long>(address));
  return text;
}

// Starts from an explicit array so that a trace without frames becomes [] and not null. Addresses
// go out as text, 16 as "0x10", which keeps all 64 bits even in readers that hold JSON numbers as
// doubles.
Json toJson(const std::vector<CrashStackFrame>& frames) {
  Json array = Json::array();
  for (const auto& frame : frames) {
    Json entry{{"instructionAddress", hexAddress(frame.instructionAddress)}};
    if (frame.function) entry["function"] = *frame.function;
    array.push_back(std::move(entry));
  }
  return array;
}

}  // namespace

Json toJson(const Breadcrumb& breadcrumb) {
  Json json{{"category", breadcrumb.category}, {"level", toString(breadcrumb.level)},
            {"timestamp", formatIsoDate(breadcrumb.timestamp)}};
  if (breadcrumb.message) json["message"] = *breadcrumb.message;
  if (breadcrumb.data) json["data"] = toJson(*breadcrumb.data);
  if (breadcrumb.type) json["type"] = *breadcrumb.type;
  return json;
}

Json toJson(const CrashEvent& event) {
  // These five keys are in every event; each key added below depends on its field having something
  // to send.
  Json json{{"eventId", event.eventId},
            {"timestamp", formatIsoDate(event.timestamp)},
            {"level", toString(event.level)},
            {"environment", event.environment},
            {"platform", "linux"}};
  if (event.message) json["message"] = {{"formatted", *event.message}};
  if (!event.fingerprint.empty()) json["fingerprint"] = event.fingerprint;
  if (event.tags) json["tags"] = toJson(*event.tags);
  // Contexts that are set but empty still give {}, while unset ones give no key at all.
  if (event.contexts) {
    Json contexts = Json::object();
    for (const auto& [name, context] : *event.contexts) contexts[name] = toJson(context);
    json["contexts"] = std::move(contexts);
  }
  if (event.extra) json["extra"] = toJson(*event.extra);
  if (!event.exceptions.empty()) {
    Json exceptions = Json::array();
    for (const auto& exception : event.exceptions) {
      Json entry{{"type", exception.type}};
      if (exception.value) entry["value"] = *exception.value;
      if (exception.mechanism) {
        Json mechanism{{"type", exception.mechanism->type}};
        if (exception.mechanism->description) mechanism["description"] = *exception.mechanism->description;
        if (exception.mechanism->data) mechanism["data"] = toJson(*exception.mechanism->data);
        entry["mechanism"] = std::move(mechanism);
      }
      // The double braces make an object with one key, so the list sits at stacktrace.frames, the
      // same shape the threads use below.
      if (exception.stackTrace) entry["stacktrace"] = {{"frames", toJson(*exception.stackTrace)}};
      exceptions.push_back(std::move(entry));
    }
    json["exceptions"] = std::move(exceptions);
  }
  if (!event.threads.empty()) {
    Json threads = Json::array();
    for (const auto& thread : event.threads) {
      Json entry{{"current", thread.current}, {"main", thread.main}};
      if (thread.name) entry["name"] = *thread.name;
      if (thread.stackTrace) entry["stacktrace"] = {{"frames", toJson(*thread.stackTrace)}};
      threads.push_back(std::move(entry));
    }
    json["threads"] = std::move(threads);
  }
  if (event.serverName) json["serverName"] = *event.serverName;
  // A user with no field filled in is still sent, as an empty object; the request below behaves
  // the same way.
  if (event.user) {
    Json user = Json::object();
    if (event.user->email) user["email"] = *event.user->email;
    if (event.user->username) user["username"] = *event.user->username;
    if (event.user->ipAddress) user["ipAddress"] = *event.user->ipAddress;
    if (event.user->data) user["data"] = toJson(*event.user->data);
    json["user"] = std::move(user);
  }
  if (event.request) {
    Json request = Json::object();
    if (event.request->url) request["url"] = *event.request->url;
    if (event.request->cookies) request["cookies"] = *event.request->cookies;
    if (event.request->headers) request["headers"] = toJson(*event.request->headers);
    if (event.request->queryString) request["queryString"] = *event.request->queryString;
    if (event.request->fragment) request["fragment"] = *event.request->fragment;
    json["request"] = std::move(request);
  }
  if (!event.breadcrumbs.empty()) {
    Json breadcrumbs = Json::array();
    for (const auto& breadcrumb : event.breadcrumbs) breadcrumbs.push_back(toJson(breadcrumb));
    json["breadcrumbs"] = std::move(breadcrumbs);
  }
  if (event.release) json["release"] = *event.release;
  return json;
}

}  // namespace qf

#pragma once
// Where the application's services send what they report: analytics events, crash-reporting
// breadcrumbs, scope tags and contexts, super properties, and the per-flag feature query the kill
// switches mirror. The process uses `shared()`, which forwards to ProductAnalytics and
// CrashReporting; tests give a service an instance of their own and read what it received.
#include "platform/system/Json.h"
#include "telemetry/ProductAnalytics.h"

#include <functional>
#include <string>
#include <string_view>

namespace qf {

struct AppReporting {
  std::function<void(const std::string& event, const Json& properties)> capture;
  std::function<void(const std::string& category, const std::string& message, const Json& data)> addBreadcrumb;
  std::function<void(const std::string& key, const std::string& value)> setCrashTag;
  std::function<void(const std::string& key, const Json& context)> setCrashContext;
  std::function<void(const Json& properties)> registerSuperProperties;
  std::function<bool(const std::string& flag)> isFeatureFlagEnabled;

  // Each call does nothing when its function is empty.
  void sendEvent(const std::string& event, const Json& properties) const {
    if (capture) capture(event, properties);
  }
  void breadcrumb(const std::string& category, const std::string& message, const Json& data) const {
    if (addBreadcrumb) addBreadcrumb(category, message, data);
  }
  void crashTag(const std::string& key, const std::string& value) const {
    if (setCrashTag) setCrashTag(key, value);
  }
  void crashContext(const std::string& key, const Json& context) const {
    if (setCrashContext) setCrashContext(key, context);
  }
  void superProperties(const Json& properties) const {
    if (registerSuperProperties) registerSuperProperties(properties);
  }
  bool featureFlag(const std::string& flag) const { return isFeatureFlagEnabled && isFeatureFlagEnabled(flag); }

  static const AppReporting& shared();
};

// What the analytics layer asks of the application at its start: the kill-switch tag and the
// device identifier (keychain without user interaction, else the fallback in the user defaults).
ProductAnalytics::Services applicationAnalyticsServices();

}  // namespace qf

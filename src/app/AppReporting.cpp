/*
 * Connects the reporting functions to the analytics and crash-reporting singletons, and gives
 * analytics what it needs when it starts. JSON is converted to telemetry values on the way
 * through. The singletons are looked up inside the lambdas, so building either object touches none
 * of them. The two halves meet in the switch registration, which reports through the same shared
 * instance.
 */
#include "app/AppReporting.h"

#include "app/DeviceIdentifier.h"
#include "app/RemoteKillSwitch.h"
#include "telemetry/CrashReporting.h"

namespace qf {

namespace {

TelemetryTags tagsFromJson(const Json& object) {
  TelemetryTags tags;
  // Strings are taken as they are, because dump() would add quotes; other values become their JSON
  // text, so true gives "true" and 3 gives "3".
  for (const auto& [key, value] : object.items()) tags[key] = value.is_string() ? value.get<std::string>() : value.dump();
  return tags;
}

}  // namespace

const AppReporting& AppReporting::shared() {
  static const AppReporting reporting{
      .capture = [](const std::string& event,
                    const Json& properties) { ProductAnalytics::shared().capture(event, telemetryPropertiesFromJson(properties)); },
      .addBreadcrumb =
          [](const std::string& category, const std::string& message, const Json& data) {
            CrashReporting::shared().addBreadcrumb(category, message, telemetryPropertiesFromJson(data));
          },
      .setCrashTag =
          [](const std::string& key, const std::string& value) {
            // The inner lambda captures key and value by reference, so it must run before
            // configureScope returns.
            CrashReporting::shared().configureScope([&](CrashScope& scope) { CrashReporting::setTag(scope, value, key); });
          },
      .setCrashContext =
          [](const std::string& key, const Json& context) {
            CrashReporting::shared().configureScope(
                [&](CrashScope& scope) { CrashReporting::setContext(scope, telemetryPropertiesFromJson(context), key); });
          },
      // The analytics layer registers the permission statuses and the location among its super
      // properties; it has no general registration yet, so other keys stay with the crash scope.
      .registerSuperProperties =
          [](const Json& properties) {
            // The two keys are handled independently: either may be missing, and one of the wrong
            // type is skipped without affecting the other.
            if (const auto permissions = properties.find("permissions_status");
                permissions != properties.end() && permissions->is_object())
              ProductAnalytics::shared().registerSuperProperties(tagsFromJson(*permissions));
            if (const auto location = properties.find("app_location"); location != properties.end() && location->is_string())
              ProductAnalytics::shared().registerSuperProperties(std::nullopt, location->get<std::string>());
          },
      // The analytics client fetches no feature flags yet: every remote flag reads off.
      .isFeatureFlagEnabled = {},
  };
  return reporting;
}

ProductAnalytics::Services applicationAnalyticsServices() {
  ProductAnalytics::Services services;
  services.registerActiveSwitches = [] { registerActiveSwitches(UserDefaults::standard(), AppReporting::shared()); };
  services.loadDeviceIdentifier = []() -> std::optional<std::string> {
    // Non-interactive, so a start never stops at a keychain prompt.
    const auto loaded =
        loadOrCreateDeviceID(KeychainService::shared(), KeychainInteractionPolicy::nonInteractive, UserDefaults::standard());
    // Copied out here, because the pointer leads into `loaded`, which ends with this call.
    if (const std::string* identifier = loaded.identifier()) return *identifier;
    return std::nullopt;
  };
  services.fallbackDeviceIdentifier = [] { return storeFallbackDeviceID(UserDefaults::standard()); };
  return services;
}

}  // namespace qf

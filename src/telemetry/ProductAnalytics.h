#pragma once
// The one road to the analytics service. Every subsystem sends its events through
// `ProductAnalytics::shared().capture(name, properties)` (or `captureAnalyticsEvent`); the gate
// drops blocked property keys and sanitises values before the event is queued. Nothing is sent,
// queued or remembered before `start`, or when the environment holds QF_TELEMETRY_DISABLED.
//
// Events wait in a bounded in-memory queue and go out in batches over HTTPS on the client's own
// worker thread (20 events or every 30 seconds), with the super properties registered at start and
// the device identity; the caller never waits for the network. Only the events our code captures
// are sent: no automatic screen views, screenshots or interposition.
#include "telemetry/TelemetryEnvironment.h"
#include "telemetry/TelemetryValue.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qf {

class ProductAnalytics {
public:
  // The client's configuration (`makeConfiguration` fills it from the build settings).
  struct Configuration {
    std::string projectKey;
    // Where batches are posted ("https://host[/path]"); empty turns sending off. Plain http is
    // accepted only for a loopback host (127.0.0.1, ::1, localhost), which never leaves the machine.
    std::string ingestionHost;
    bool captureApplicationLifecycleEvents = false;
    // Off in a screen recorder: automatic screen views and interposed interactions could carry what
    // is on the user's screen.
    bool captureScreenViews = false;
    bool captureElementInteractions = false;
    std::size_t flushAt = 20;
    std::chrono::milliseconds flushInterval{30'000};
    bool debug = false;
    // Beyond this many waiting events the oldest are dropped (and counted).
    std::size_t maxQueuedEvents = 1000;
  };

  // What the application shell supplies at start (all optional).
  struct Services {
    // Publishes the active kill switches on the crash-reporting scope; called once, right after the
    // client was set up.
    std::function<void()> registerActiveSwitches;
    // The device identifier from the keychain without user interaction; nothing when it cannot be read.
    std::function<std::optional<std::string>()> loadDeviceIdentifier;
    // The fallback identifier kept in the user defaults.
    std::function<std::string()> fallbackDeviceIdentifier;
    // Process information for the super properties; defaults read the running system.
    std::function<std::optional<std::pair<double, std::string>>()> mainScreen;  // scale, "WxH"
  };

  // One event as the client is about to send it.
  struct Event {
    std::string name;
    std::optional<TelemetryProperties> properties;
    bool operator==(const Event&) const = default;
  };

  ProductAnalytics();
  ~ProductAnalytics();
  ProductAnalytics(const ProductAnalytics&) = delete;
  ProductAnalytics& operator=(const ProductAnalytics&) = delete;

  // The process-wide layer every subsystem reports through.
  static ProductAnalytics& shared();

  static Configuration makeConfiguration();
  // Replaces the event's properties by their standard redaction; never drops an event.
  static Event beforeSend(Event event);
  // "app_version", "app_build", "release_commit" of an info dictionary (see mainBundleInfo()).
  static TelemetryProperties releaseProperties(const std::optional<TelemetryProperties>& info);

  // Once per process, main thread; idempotent. Stays silent for good when `environment` holds
  // QF_TELEMETRY_DISABLED. The first form uses the build settings and the process environment.
  void start();
  void start(const Configuration& configuration, Services services, const Environment& environment);
  bool isStarted() const { return started_.load(std::memory_order_acquire); }

  // The gate. Any thread; never blocks on the network, never fails.
  void capture(std::string_view eventName, const std::optional<TelemetryProperties>& properties = std::nullopt);
  void capture(std::string_view eventName, const TelemetryProperties& properties);
  // Any thread.
  void identify(std::string_view distinctId, const std::optional<TelemetryProperties>& properties = std::nullopt);
  // Identifies with the device identifier (keychain, else fallback). Runs on the caller's thread.
  void identifyDevice();
  // Adds or replaces the super properties; keys not given keep their earlier values. Any thread.
  void registerSuperProperties(const std::optional<TelemetryTags>& permissions = std::nullopt,
                               const std::optional<std::string>& appLocation = std::nullopt);

  // Sends what is queued now and waits until it was attempted, at most `timeout`; true when the
  // queue is empty afterwards. Any thread but the client's.
  bool flush(std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));
  // Events waiting to be sent, and events dropped because the queue was full or a send failed.
  std::size_t pendingEventCount() const;
  std::size_t droppedEventCount() const;

private:
  struct Client;
  std::atomic<bool> started_{false};
  std::unique_ptr<Client> client_;
};

// The default analytics hook of the small telemetry values: forwards to the shared layer.
void captureAnalyticsEvent(std::string_view eventName, const std::optional<TelemetryProperties>& properties);

// "WxH" of a size rounded to `step` (halves away from zero); "unknown" for an absent or empty
// size or a step that is not positive.
std::string sizeBucketLabel(const std::optional<std::pair<double, double>>& size, double step);

}  // namespace qf

#pragma once
// The one road to the crash-reporting service. Breadcrumbs (`addBreadcrumb`), scope tags and
// contexts (`configureScope` with the scope operations below) and typed error events
// (`captureTypedEvent` and the catalogue of `capture…` operations) reach the client here; every
// breadcrumb passes `scrubBreadcrumb` before it is stored and every event passes `scrubEvent`
// before it is sent.
//
// `start` installs a handler for fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) that runs
// on an alternate stack and, with async-signal-safe calls only, writes a crash record (signal,
// faulting address, backtrace addresses, release, tags, last breadcrumbs) into the crash folder
// under Application Support. The next start turns pending records into crash events, sends them
// and sets `crashedLastRun`. Events are sent one JSON envelope per request over HTTPS on the
// client's worker thread; the caller never waits for the network.
//
// Before `start`, and for the whole process when the environment holds QF_TELEMETRY_DISABLED, the
// client is not running and every operation here has no effect.
#include "telemetry/CrashEvent.h"
#include "telemetry/TelemetryEnvironment.h"
#include "telemetry/TelemetryValue.h"
#include "telemetry/SoftwareUpdateFailureTelemetryPayload.h"
#include "telemetry/TypedEventInputs.h"
#include "telemetry/UnexpectedStreamStopTelemetryPayload.h"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class CrashReporting {
public:
  using ScopeBlock = std::function<void(CrashScope&)>;

  // The client's options (`configureOptions` fills them from the info dictionary and build settings).
  struct Options {
    // Where events are posted; empty turns sending off. Plain http only for a loopback host.
    std::string endpoint;
    std::string key;
    std::string environment = "production";
    std::optional<std::string> releaseName;  // "<identifier>@<version>+<build>"
    double tracesSampleRate = 0.9;
    bool enableAutoSessionTracking = true;
    bool attachStacktrace = true;
    bool sendDefaultPii = false;
  };

  struct Configuration {
    Options options;
    // Crash records are written here ("<Application Support>/Crashes" when empty).
    std::filesystem::path crashFolder;
    bool installCrashHandler = true;
    // The breadcrumb ring; the newest ones also go into a crash record.
    std::size_t maxBreadcrumbs = 100;
    // Beyond this many unsent events the oldest are dropped (and counted).
    std::size_t maxQueuedEvents = 100;
  };

  CrashReporting();
  ~CrashReporting();
  CrashReporting(const CrashReporting&) = delete;
  CrashReporting& operator=(const CrashReporting&) = delete;

  // The process-wide layer every subsystem reports through.
  static CrashReporting& shared();

  static Options configureOptions(const std::optional<TelemetryProperties>& info);

  // The build's options and the default crash folder.
  static Configuration defaultConfiguration();

  // Once per process, main thread, before ProductAnalytics::start. Idempotent. The first form
  // uses defaultConfiguration() and the process environment.
  void start();
  void start(const Configuration& configuration, const Environment& environment);
  // The client is running (started outside a test host).
  bool isEnabled() const { return enabled_.load(std::memory_order_acquire); }
  // A crash record of an earlier run was found at start.
  bool crashedLastRun() const { return crashedLastRun_.load(std::memory_order_acquire); }

  // Changes the process-wide scope. Any thread.
  void configureScope(const ScopeBlock& block);
  // A copy of the process-wide scope. Any thread.
  CrashScope currentScope() const;

  // A breadcrumb of level info; `data` passes the capture filter. Any thread.
  void addBreadcrumb(std::string_view category, std::string_view message,
                     const std::optional<TelemetryProperties>& data = std::nullopt);
  // A breadcrumb as given (other writers choose the level). Any thread.
  void addBreadcrumb(Breadcrumb breadcrumb);
  // The breadcrumbs kept, oldest first (already scrubbed).
  std::vector<Breadcrumb> breadcrumbs() const;

  // The recipe of every typed event: level, fixed sentence, fingerprint = area word ("quillframe"
  // unless given), kind, grouping values; the block sets tags and contexts for this event only.
  void captureTypedEvent(CrashLevel level, std::string_view message, std::string_view kind,
                         std::vector<std::string> groupingValues, const ScopeBlock& block = {},
                         std::string_view area = "quillframe");
  // Any event: the process-wide scope and breadcrumbs are attached, then the block runs on the copy.
  void captureEvent(CrashEvent event, const ScopeBlock& block = {});

  // Sends what is queued now and waits until it was attempted, at most `timeout`; true when nothing
  // is left. Any thread but the client's.
  bool flush(std::chrono::milliseconds timeout = std::chrono::milliseconds(10'000));
  std::size_t pendingEventCount() const;
  std::size_t droppedEventCount() const;

  // Hooks: installed by start; they never drop what they are given.
  static CrashEvent scrubEvent(CrashEvent event);
  static Breadcrumb scrubBreadcrumb(Breadcrumb breadcrumb);
  static void classifyHangEvent(CrashEvent& event);

  // Release tags: "app_version", "build_number", "release_commit", "macos_version", "macos_major".
  static void setReleaseTags(CrashScope& scope, std::string_view appVersion, std::string_view build,
                             std::string_view osVersion, int osMajorVersion);

  // Scope operations, used process-wide through configureScope or inside a typed event's block.
  static void setTag(CrashScope& scope, std::string_view value, std::string_view key);
  static void setContext(CrashScope& scope, TelemetryProperties dictionary, std::string_view key);
  static void setRecordingContext(CrashScope& scope, std::string_view recordingSessionId, std::string_view phase,
                                  std::string_view mode, std::string_view route);
  static void setRecordingPhase(CrashScope& scope, std::string_view phase);
  static void clearRecordingContext(CrashScope& scope);
  static void clearExportContext(CrashScope& scope);
  // Sets "export_destination_volume_class" only while `attemptId` is the attempt held by
  // ExportVolumeClassAttempt::shared().
  static void applyExportDestinationVolumeClass(CrashScope& scope, std::string_view attemptId,
                                                std::string_view volumeClass);
  static void clearExportDestinationVolumeClass(CrashScope& scope);
  static void clearCaptureGeometry(CrashScope& scope);
  static void applyUnexpectedStreamStopScope(CrashScope& scope, const UnexpectedStreamStopTelemetryPayload& payload);
  static void applyPreviousRecordingLivenessScope(CrashScope& scope, const TelemetryTags& tags,
                                                  TelemetryProperties context);
  static void applySoftwareUpdateFailureScope(CrashScope& scope, const SoftwareUpdateFailureTelemetryPayload& payload);
  static void applyDiagnosticsExportLimitationScope(CrashScope& scope, TelemetryProperties dictionary);
  static void clearDiagnosticsExportContext(CrashScope& scope);
  static void applyRecordingStartFailureScope(CrashScope& scope, std::string_view stage,
                                              const TelemetryProperties& context);

  // Typed error events. Any thread; no effect while the client is not running.
  void capturePreviewRendererFallback(std::string_view reason, const std::optional<std::string>& errorKind,
                                      const TelemetryProperties& context);
  void captureDiagnosticsExportLimitations(const TelemetryProperties& context);
  void captureExportAudioAnomaly(std::string_view reason, const TelemetryProperties& context);
  void captureMicrophoneCallbackStall(std::string_view eventName, const TelemetryProperties& properties,
                                      const TelemetryTags& tags);
  void captureMicrophoneCallbackRecovery(std::string_view eventName, const TelemetryProperties& properties,
                                         const TelemetryTags& tags);
  void captureMicrophoneRecoveryLateCleanup(std::string_view eventName, const TelemetryProperties& properties,
                                            const TelemetryTags& tags);
  void captureMicrophoneRecoveryLatePhysicalUpdate(std::string_view eventName, const TelemetryProperties& properties,
                                                   const TelemetryTags& tags);
  void captureRecordingAudioSilence(std::string_view reason, const TelemetryProperties& context);
  void captureGIFTimelineAnomaly(std::string_view reason, const TelemetryProperties& context);
  // `gifFrameTags`: the GIF frame-failure tags the export planner derives from the context.
  void captureGIFConversionFailure(const TelemetryError& error, const TelemetryProperties& context,
                                   const TelemetryTags& gifFrameTags = {});
  void captureMicrophoneCaptureIncomplete(std::string_view reason, const TelemetryProperties& context);
  void captureVideoLaneIssue(const VideoLaneHealthFacts& health, const TelemetryProperties& context);
  void captureUnexpectedStreamStop(const UnexpectedStreamStopTelemetryPayload& payload);
  void captureSoftwareUpdateFailure(const SoftwareUpdateFailureTelemetryPayload& payload);
  void captureLayoutEditFailure(std::string_view stage, std::string_view errorCase, const TelemetryProperties& context);
  void addFailedStartCleanupBreadcrumb(const FailedStartCleanupFacts& report, std::string_view category);

private:
  struct Client;
  std::atomic<bool> enabled_{false};
  std::atomic<bool> crashedLastRun_{false};
  std::unique_ptr<Client> client_;
};

// The smallest telemetry bundle of a feature: an analytics hook, a breadcrumb hook and a failure
// hook, each replaceable (tests, previews). A default value reports to the shared layers
// (captureAnalyticsEvent, CrashReporting::shared().addBreadcrumb, captureFailureEvent below).
struct KeyboardOverlayFeatureTelemetry {
  std::function<void(std::string_view, const std::optional<TelemetryProperties>&)> analytics = defaultAnalytics;
  std::function<void(std::string_view, std::string_view, const std::optional<TelemetryProperties>&)> breadcrumb =
      defaultBreadcrumb;
  std::function<void(const TelemetryProperties&)> captureFailure = defaultCaptureFailure;

  // The same as a default-constructed value.
  static KeyboardOverlayFeatureTelemetry live() { return {}; }
  // "Keyboard capture could not start": fingerprint keyboard-capture, stage, error_code.
  static void captureFailureEvent(CrashReporting& reporting, const TelemetryProperties& properties);

  static void defaultAnalytics(std::string_view eventName, const std::optional<TelemetryProperties>& properties);
  static void defaultBreadcrumb(std::string_view category, std::string_view message,
                                const std::optional<TelemetryProperties>& data);
  static void defaultCaptureFailure(const TelemetryProperties& properties);
};

}  // namespace qf

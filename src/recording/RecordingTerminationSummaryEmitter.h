#pragma once
// Sends a recording's termination summary to analytics ("recording_stop_terminal") and to crash
// reporting (a breadcrumb or an error event), each at most once per process for one recording
// session and stop generation, however often the callers emit it. Callers emit on the main thread.
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/RecordingTerminationSummaryPayload.h"
#include "telemetry/CrashEvent.h"

#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <tuple>
#include <vector>

namespace qf {

enum class RecordingTerminationSummarySinkID { analytics, crashReporting };

class RecordingTerminationSummaryEmitter {
public:
  struct Sink {
    RecordingTerminationSummarySinkID id = RecordingTerminationSummarySinkID::analytics;
    std::function<void(const TelemetryProperties& properties, const TelemetryTags& tags)> send;
  };

  // Each sink in order, skipping one that already received this session's and generation's summary.
  // The key is kept whatever the send does: a summary lost by a client that is not running stays lost.
  void emitSummary(const RecordingTerminationSummaryPayload& payload, const RecordingTerminationMarker& marker,
                   const std::vector<Sink>& sinks);

private:
  using EmissionKey = std::tuple<RecordingTerminationSummarySinkID, std::string, std::optional<std::uint64_t>>;
  std::mutex lock_;
  std::set<EmissionKey> emitted_;
};

// What crash reporting receives for a summary's tags: a breadcrumb (completed or cancelled stops,
// and graceful quits found at launch) or an error event with its fingerprint.
struct StopTerminalCrashReport {
  bool isBreadcrumb = false;
  std::string message;
  std::vector<std::string> fingerprint;  // error events only
  bool operator==(const StopTerminalCrashReport&) const = default;
};
StopTerminalCrashReport stopTerminalCrashReport(const TelemetryTags& tags);

// The analytics sink: the summary plus the extra properties it lacks.
TelemetryProperties stopTerminalAnalyticsProperties(const TelemetryProperties& properties,
                                                    const TelemetryProperties& extraProperties);
void reportRecordingStopTerminal(const TelemetryProperties& properties, const TelemetryProperties& extraProperties);
// The crash-reporting sink.
void sendSummaryToCrashReporting(const TelemetryProperties& properties, const TelemetryTags& tags);
// Every tag as a tag, and the properties as the context "recording_stop_terminal".
void stopTerminalScopeConfiguration(CrashScope& scope, const TelemetryProperties& properties, const TelemetryTags& tags);

// The process-wide pair of the marker store and the summary emitter.
class RecordingTerminationPersistenceCoordinator {
public:
  RecordingTerminationMarkerStore store;
  RecordingTerminationSummaryEmitter emitter;

  explicit RecordingTerminationPersistenceCoordinator(RecordingTerminationMarkerStore store) : store(std::move(store)) {}
  static RecordingTerminationPersistenceCoordinator& shared();

  // The two sinks every caller passes: analytics (with `extraProperties`) first, then crash reporting.
  static std::vector<RecordingTerminationSummaryEmitter::Sink> defaultSinks(TelemetryProperties extraProperties);
};

}  // namespace qf

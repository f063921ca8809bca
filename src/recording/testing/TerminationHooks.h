#pragma once
// Test-only: termination hooks that act as outside a test host, over a Diagnostics folder of their
// own, with a liveness monitor on its live clock and timer; summaries and liveness reports are kept
// here, not sent. A recorder reports to them through `useTerminationLifecycle(*hooks.lifecycle)`.
#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "recording/RecordingTerminationLifecycle.h"
#include "support/TempDir.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <vector>

namespace qf::test {

struct TerminationHooks {
  TempDir dir;
  std::filesystem::path diagnostics = dir.path() / "Diagnostics";
  RecordingTerminationPersistenceCoordinator coordinator{RecordingTerminationMarkerStore(diagnostics)};
  std::shared_ptr<RecordingLivenessMonitor> monitor =
      RecordingLivenessMonitor::make(diagnostics / "recording-liveness.json", RecordingLivenessMonitor::Environment::live());
  CrashScope scope;
  std::vector<TelemetryProperties> summaries;  // the analytics sink's
  std::unique_ptr<RecordingTerminationLifecycle> lifecycle;

  TerminationHooks() {
    auto services = RecordingTerminationLifecycle::Services::live();
    services.isOutsideTestHost = [] { return true; };
    services.configureCrashScope = [this](const std::function<void(CrashScope&)>& block) { block(scope); };
    services.summarySinks = [this](TelemetryProperties extra) {
      return std::vector<RecordingTerminationSummaryEmitter::Sink>{
          {RecordingTerminationSummarySinkID::analytics,
           [this, extra](const TelemetryProperties& properties, const TelemetryTags&) {
             summaries.push_back(stopTerminalAnalyticsProperties(properties, extra));
           }}};
    };
    services.previousRecordingTelemetry = [](const TelemetryProperties&) {};
    services.previousRecordingEvidence = [](const std::string&, const TelemetryTags&, const TelemetryProperties&) {};
    services.livenessRecordURL = [this] { return monitor->fileURL(); };
    lifecycle = std::make_unique<RecordingTerminationLifecycle>(coordinator, *monitor, services);
  }

  std::optional<RecordingTerminationMarker> marker() const {
    auto bytes = readFile(coordinator.store.markerURL);
    if (!bytes) return std::nullopt;
    auto json = parseJson(*bytes);
    return json ? decodeTerminationMarker(*json) : std::nullopt;
  }
  std::optional<RecordingLivenessRecord> livenessRecord() const {
    auto bytes = readFile(monitor->fileURL());
    if (!bytes) return std::nullopt;
    auto json = parseJson(*bytes);
    return json ? RecordingLivenessRecord::fromJson(*json) : std::nullopt;
  }
};

}  // namespace qf::test

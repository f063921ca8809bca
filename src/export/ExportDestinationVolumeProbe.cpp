/*
 * Asks what kind of storage an export writes to and puts the answer on the crash scope. The answer
 * travels with its attempt's ID, which is how a late one is told from the current one.
 */
#include "export/ExportDestinationVolumeProbe.h"

#include "capture/VolumeClassProbe.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ExportVolumeClassAttempt.h"

namespace qf {

namespace {

std::shared_ptr<SerialQueue> probeQueue() {
  static const auto queue = std::make_shared<SerialQueue>("com.quillframe.export.destination-volume");
  return queue;
}

}  // namespace

void ExportDestinationVolumeProbe::start(const std::string& exportAttemptID, const std::filesystem::path& destination) {
  // Registered before the probe starts, so even an immediate answer finds its attempt.
  ExportVolumeClassAttempt::shared().set(exportAttemptID);
  auto probe = VolumeClassProbe::create(destination, probeQueue());
  probe->volumeClass(probeQueue(), kTimeoutSeconds, [exportAttemptID](std::string volumeClass) {
    CrashReporting::shared().configureScope(
        [&](CrashScope& scope) { CrashReporting::applyExportDestinationVolumeClass(scope, exportAttemptID, volumeClass); });
  });
}

void ExportDestinationVolumeProbe::withdraw() {
  // The attempt goes first; otherwise an answer arriving in between could set the tag again after
  // its removal.
  ExportVolumeClassAttempt::shared().clear();
  CrashReporting::shared().configureScope([](CrashScope& scope) { CrashReporting::clearExportDestinationVolumeClass(scope); });
}

}  // namespace qf

#pragma once
// Small helpers the controller's source files share: its log categories, the text forms of its
// log lines and reports, and the package identity test.
#include "model/AppStateTarget.h"
#include "model/Geometry.h"
#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "project/ProjectStore.h"
#include "recording/RecordingViewModel.h"
#include "telemetry/TelemetryValue.h"

#include <optional>
#include <string>
#include <string_view>

namespace qf {

// The error domain a camera preparation failure is reported with (its type's name).
inline constexpr std::string_view CameraResourcePreparationErrorDomain = "Quillframe.CameraResourcePreparationError";

// One start attempt, from the user's Start until the capture engine answered.
struct RecordingViewModel::StartAttempt {
  RecordingStartContext context;
  double invokedAt = 0;
  std::optional<AppStateTarget> target;
  TelemetryProperties startProperties;
  std::optional<RecordingPackageCleanupContext> packageContext;
  bool cameraWillBeUsed = false;
  // What the user asked for while the capture engine was still starting.
  bool stopRequested = false;
  bool discardRequested = false;
  std::vector<std::function<void()>> stopWaiters;
};

namespace recording_controller {

const Logger& appLog();      // "AppDelegate"
const Logger& projectLog();  // "Project"
const Logger& audioLog();    // "Audio"
const Logger& appLogCategory(std::string_view category);

inline const char* yesNo(bool value) { return value ? "YES" : "NO"; }
inline const char* onOff(bool value) { return value ? "ON" : "OFF"; }
inline const char* trueFalse(bool value) { return value ? "true" : "false"; }

// "Display", "Window", "Area", "Unknown".
std::string targetLabelOf(const std::optional<AppStateTarget>& target);
// The target's size rounded to 100 points a side, "unknown" when it has none.
std::string sizeBucketOf(const AppStateTarget& target);
// "2025-03-01T14-05-09Z": the UTC date-time with ":" as "-".
std::string sessionBaseFileName(Date date);
std::string describeRect(const Rect& rect);
// A property's text for a log line: "YES"/"NO" for a Boolean key (or `fallback` when the value is
// no Boolean), the value's text otherwise, `fallback` when absent.
std::string propertyText(const TelemetryProperties& properties, std::string_view key, bool boolean,
                         std::string_view fallback = "nil");
// True only when `candidate` is the same package as `paths` (project, standardised URL, identity)
// and the directory on disk still has that identity.
bool isSameRecordingPackage(const std::optional<ProjectStore::Paths>& candidate, const ProjectStore::Paths& paths);
// The package directory on disk is still the one created for the recording.
bool packageIdentityHolds(const ProjectStore::Paths& paths);
// A message for analytics: no paths, no user names.
std::string telemetrySafeText(std::string_view text);

}  // namespace recording_controller
}  // namespace qf

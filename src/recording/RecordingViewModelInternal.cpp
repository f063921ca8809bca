/*
 * Supplies the controller's sources with cached loggers, short texts for log lines and reports,
 * and the test that a package directory is still the one a recording created. The loggers are
 * function-local statics, built on first use and kept for later calls. Apart from the package
 * test, which reads the disk, the helpers work on their arguments alone.
 */
#include "recording/RecordingViewModelInternal.h"

#include "recording/RecordingStopContexts.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"
#include "platform/system/AppLog.h"

#include <fmt/format.h>
#include <map>
#include <mutex>

namespace qf::recording_controller {

const Logger& appLog() { return appDelegateLog(); }

const Logger& projectLog() {
  static const Logger logger("com.quillframe", "Project");
  return logger;
}

const Logger& audioLog() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

// The returned reference stays valid after the lock is released: entries are never erased, and
// each logger sits behind its own pointer.
const Logger& appLogCategory(std::string_view category) {
  static std::mutex mutex;
  static std::map<std::string, std::unique_ptr<Logger>, std::less<>> loggers;
  std::lock_guard lock(mutex);
  // The transparent comparator lets a string_view be looked up without building a string; only a
  // new category allocates its key.
  auto found = loggers.find(category);
  if (found == loggers.end())
    found = loggers.emplace(std::string(category), std::make_unique<Logger>("com.quillframe", category)).first;
  return *found->second;
}

std::string targetLabelOf(const std::optional<AppStateTarget>& target) {
  if (!target) return "Unknown";
  if (std::holds_alternative<AppStateTarget::FullDisplay>(target->value)) return "Display";
  if (std::holds_alternative<AppStateTarget::Window>(target->value)) return "Window";
  return "Area";
}

std::string sizeBucketOf(const AppStateTarget& target) {
  const Size size = target.size();
  return sizeBucketLabel(std::pair{size.width, size.height}, 100);
}

std::string sessionBaseFileName(Date date) {
  std::string text = formatIsoDate(date);
  std::string result;
  for (char c : text) {
    // Colons cannot appear in Windows file names, so 14:05:09 becomes 14-05-09.
    if (c == ':') result += '-';
    else if (c == '+') result += "Z_";
    else result += c;
  }
  return result;
}

std::string describeRect(const Rect& rect) {
  return fmt::format("({:.1f}, {:.1f}, {:.1f}, {:.1f})", rect.origin.x, rect.origin.y, rect.size.width, rect.size.height);
}

// With `boolean` set, an integer 3 gives `fallback`; without it, "3". A true value reads "YES" in
// the first mode and "true" in the second.
std::string propertyText(const TelemetryProperties& properties, std::string_view key, bool boolean, std::string_view fallback) {
  auto found = properties.find(key);
  if (found == properties.end()) return std::string(fallback);
  const auto& value = found->second;
  if (boolean) return value.boolean() ? (*value.boolean() ? "YES" : "NO") : std::string(fallback);
  if (value.string()) return *value.string();
  if (value.boolean()) return *value.boolean() ? "true" : "false";
  if (value.integer()) return std::to_string(*value.integer());
  if (value.floating()) return fmt::format("{}", *value.floating());
  return std::string(fallback);
}

// Fails closed: a missing recorded identity or an unreadable one on disk counts as no match.
bool packageIdentityHolds(const ProjectStore::Paths& paths) {
  if (!paths.packageOwnershipIdentity) return false;
  auto onDisk = ProjectPackageIdentity::read(paths.packageURL);
  return onDisk && *onDisk == *paths.packageOwnershipIdentity;
}

bool isSameRecordingPackage(const std::optional<ProjectStore::Paths>& candidate, const ProjectStore::Paths& paths) {
  if (!candidate || !candidate->packageOwnershipIdentity || !paths.packageOwnershipIdentity) return false;
  if (candidate->projectId != paths.projectId) return false;
  if (standardizedFileURL(candidate->packageURL) != standardizedFileURL(paths.packageURL)) return false;
  if (*candidate->packageOwnershipIdentity != *paths.packageOwnershipIdentity) return false;
  // The disk is read last, after the in-memory comparisons. Both identities are equal by now, so
  // checking `paths` covers `candidate` too.
  return packageIdentityHolds(paths);
}

std::string telemetrySafeText(std::string_view text) { return redactSensitiveTextStrict(text); }

}  // namespace qf::recording_controller

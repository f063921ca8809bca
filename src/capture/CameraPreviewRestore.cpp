/*
 * Translates restore sources and outcomes to and from their report names, probes files, and
 * reports how a camera restore ended. Verification flattens the properties into one log line, then
 * passes the same properties to analytics and breadcrumbs, and sends a failure report if the
 * outcome is not a healthy one. Each reporting hook is optional, which lets a caller replace or
 * leave out a destination.
 */
#include "capture/CameraPreviewRestore.h"

#include "platform/system/Log.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <sys/stat.h>

#include <cstdio>

namespace qf::CameraPreviewRestore {

namespace {

// Both directions of the conversion read this one table, so a name cannot differ between them. A
// new source needs a row here, or it would be written as "no_camera".
constexpr std::pair<Source, std::string_view> kSources[] = {{Source::itemURL, "item_url"},
                                                            {Source::packageFallback, "package_fallback"},
                                                            {Source::noSource, "no_source"},
                                                            {Source::disabled, "disabled"},
                                                            {Source::noCamera, "no_camera"}};
// Works like the table above; an outcome without a row would be written as "not_attempted".
constexpr std::pair<Outcome, std::string_view> kOutcomes[] = {
    {Outcome::restored, "restored"},         {Outcome::pending, "pending"},
    {Outcome::disabled, "disabled"},         {Outcome::restoredOffPosition, "restored_off_position"},
    {Outcome::itemMissing, "item_missing"},  {Outcome::itemFailed, "item_failed"},
    {Outcome::noPicture, "no_picture"},      {Outcome::notAttempted, "not_attempted"}};

const Logger& log() {
  static const Logger logger("com.quillframe", "ExportUX");
  return logger;
}

// Gives the log text of one value and calls itself for arrays and summary for dictionaries, so
// nesting is kept: an array of 1 and true becomes "[1, true]", and a dictionary with a=1 and b=2
// becomes "[a=1 b=2]". An object shows its kind alone.
std::string describe(const TelemetryValue& value) {
  if (const bool* b = value.boolean()) return *b ? "true" : "false";
  if (const auto* i = value.integer()) return std::to_string(*i);
  if (const double* d = value.floating()) {
    char text[32];
    // %g drops trailing zeros, so 2.50 is written as "2.5", and its six significant digits fit the
    // buffer with room to spare.
    std::snprintf(text, sizeof text, "%g", *d);
    return text;
  }
  if (const auto* s = value.string()) return *s;
  if (const auto* url = value.url()) return url->text;
  if (const auto* object = value.object()) return object->kind;
  if (value.isNull()) return "nil";
  if (const auto* array = value.array()) {
    std::string text = "[";
    for (std::size_t i = 0; i < array->size(); ++i) text += (i ? ", " : "") + describe((*array)[i]);
    return text + "]";
  }
  if (const auto* dictionary = value.dictionary()) return "[" + summary(*dictionary) + "]";
  return "";
}

}  // namespace

std::string_view toString(Source source) {
  for (const auto& [value, text] : kSources)
    if (value == source) return text;
  return "no_camera";
}

std::optional<Source> sourceFromString(std::string_view text) {
  // The match is exact, including case; unknown text gives nothing instead of a default source.
  for (const auto& [value, name] : kSources)
    if (name == text) return value;
  return std::nullopt;
}

std::string_view toString(Outcome outcome) {
  for (const auto& [value, text] : kOutcomes)
    if (value == outcome) return text;
  return "not_attempted";
}

std::optional<Outcome> outcomeFromString(std::string_view text) {
  for (const auto& [value, name] : kOutcomes)
    if (name == text) return value;
  return std::nullopt;
}

bool isSuccess(Outcome outcome) {
  // A restore that is still pending or was disabled is no failure, so it raises no failure report.
  return outcome == Outcome::restored || outcome == Outcome::pending || outcome == Outcome::disabled ||
         outcome == Outcome::restoredOffPosition;
}

std::optional<FileProbe> probeFile(const std::optional<std::filesystem::path>& path) {
  if (!path || path->empty()) return std::nullopt;
  struct stat status{};
  // lstat does not follow a symbolic link, so a link whose target is gone still counts as
  // existing.
  if (::lstat(path->c_str(), &status) == 0) return FileProbe{true, static_cast<std::int64_t>(status.st_size)};
  std::error_code error;
  // Reached when lstat fails. The error_code overload keeps exists from throwing on a filesystem
  // error, and a missing file gives {false, -1}.
  return FileProbe{std::filesystem::exists(*path, error), -1};
}

std::string summary(const TelemetryProperties& properties) {
  std::string text;
  for (const auto& [key, value] : properties) {  // the map keeps its keys in ascending order
    if (!text.empty()) text += ' ';
    text += key + "=" + describe(value);
  }
  return text;
}

Reporting Reporting::shared() {
  return {
      .captureAnalytics = [](std::string_view event, const TelemetryProperties& properties) {
        ProductAnalytics::shared().capture(event, properties);
      },
      .addBreadcrumb = [](std::string_view category, std::string_view message, const TelemetryProperties& data) {
        Breadcrumb breadcrumb;
        breadcrumb.category = std::string(category);
        breadcrumb.message = std::string(message);
        breadcrumb.data = data;
        CrashReporting::shared().addBreadcrumb(std::move(breadcrumb));
      },
      .captureFailure = [](CrashLevel level, std::string_view message, const std::vector<std::string>& fingerprint,
                           const TelemetryTags& tags, const TelemetryProperties& context) {
        auto& reporting = CrashReporting::shared();
        // Leaves before an event is built when crash reporting is off.
        if (!reporting.isEnabled()) return;
        CrashEvent event;
        event.level = level;
        event.message = std::string(message);
        event.fingerprint = fingerprint;
        // Tags and context are captured by value, so the callback does not depend on the caller's
        // references staying alive.
        reporting.captureEvent(std::move(event), [tags, context](CrashScope& scope) {
          for (const auto& [key, value] : tags) scope.setTag(key, value);
          scope.setContext("camera_preview_restore", context);
        });
      },
  };
}

void verifyAfterExport(const TelemetryProperties& properties, Outcome outcome, const Reporting& reporting) {
  const bool success = isSuccess(outcome);
  log().log(success ? LogLevel::notice : LogLevel::error, "[EXPORT_PREVIEW][CAMERA] verified " + summary(properties));
  // Calling an empty std::function would throw, so each hook is tested first.
  if (reporting.captureAnalytics) reporting.captureAnalytics("editor_camera_restore_after_export", properties);
  if (reporting.addBreadcrumb) reporting.addBreadcrumb("editor.camera_restore", "Camera preview restore verified", properties);
  if (success || !reporting.captureFailure) return;
  const std::string raw(toString(outcome));
  // Stays "unknown" when the property is missing or is not text.
  std::string source = "unknown";
  if (auto found = properties.find("camera_restore_source"); found != properties.end())
    if (const auto* text = found->second.string()) source = *text;
  // The fingerprint holds the outcome but not the source, so failures with the same outcome group
  // together whatever their source; the source can still be read from the tags.
  reporting.captureFailure(CrashLevel::warning, "Camera preview was not restored after export",
                           {"quillframe", "camera_preview_restore", raw},
                           {{"camera_restore_outcome", raw}, {"camera_restore_source", source}}, properties);
}

}  // namespace qf::CameraPreviewRestore

#pragma once
// The vocabulary of releasing and restoring the editor's camera preview around an export (where
// the camera item comes back from, what a file probe found, how the restore ended) and the one
// verification step that reports the result to the log, analytics and the crash reporter.
// Identical failures group into one crash-report issue per outcome; analytics and breadcrumbs
// record every restore. Plain functions; the editor calls them on the main thread.
#include "telemetry/CrashEvent.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf::CameraPreviewRestore {

enum class Source { itemURL, packageFallback, noSource, disabled, noCamera };
std::string_view toString(Source source);  // "item_url", "package_fallback", "no_source", "disabled", "no_camera"
std::optional<Source> sourceFromString(std::string_view text);

struct Plan {
  Source source = Source::noCamera;
  std::optional<std::filesystem::path> url;
  bool operator==(const Plan&) const = default;
};

struct FileProbe {
  bool exists = false;
  std::int64_t bytes = 0;  // −1 when the file's status could not be read
  bool operator==(const FileProbe&) const = default;
};

enum class Outcome { restored, pending, disabled, restoredOffPosition, itemMissing, itemFailed, noPicture, notAttempted };
std::string_view toString(Outcome outcome);  // "restored", …, "not_attempted"
std::optional<Outcome> outcomeFromString(std::string_view text);
// The first four count as a healthy restore.
bool isSuccess(Outcome outcome);

// The link itself, not its target: its own size. Nothing without a path.
std::optional<FileProbe> probeFile(const std::optional<std::filesystem::path>& path);

// Where the verification reports; the default reaches the shared analytics and crash reporting.
struct Reporting {
  std::function<void(std::string_view event, const TelemetryProperties& properties)> captureAnalytics;
  std::function<void(std::string_view category, std::string_view message, const TelemetryProperties& data)> addBreadcrumb;
  std::function<void(CrashLevel level, std::string_view message, const std::vector<std::string>& fingerprint,
                     const TelemetryTags& tags, const TelemetryProperties& context)>
      captureFailure;
  static Reporting shared();
};

// "key=value" pairs sorted by key, joined by single spaces.
std::string summary(const TelemetryProperties& properties);
void verifyAfterExport(const TelemetryProperties& properties, Outcome outcome, const Reporting& reporting = Reporting::shared());

}  // namespace qf::CameraPreviewRestore

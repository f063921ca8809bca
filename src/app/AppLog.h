#pragma once
// The application's own facts that nearly everything reads: its identity and version (compiled
// in), one log handle per category under the application's subsystem, and the diagnostic
// verbosity that "CURSOR_RCA_VERBOSE" switches on for the pointer, preview and compositor traces.
#include "platform/system/Json.h"
#include "platform/system/Log.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// The application's identifier (fixed at build time): the log subsystem and the keychain
// service; its reverse-domain prefix (without the last component) starts the device-identifier keys.
const std::string& bundleIdentifier();
const std::string& reverseDomainPrefix();

// Log categories, in declaration order.
enum class AppLogCategory {
  screenRecorder, appDelegate, overlayView, mainApp, windowFetcher, cursorRecording, cursorPreview,
  previewPacing, cursorExport, cursorTracking, fpsConfiguration, permissions, cameraLayout, exportUX,
  project, audio, exportDiagnostics,
};
std::string_view toString(AppLogCategory category);  // "ScreenRecorder", "AppDelegate", …

// The process-wide handle of a category, made once on first use (any thread).
const Logger& appLog(AppLogCategory category);

// The information dictionary of a bundle. The running application's is the build's own; tests
// make their own, also ones whose values are missing or of the wrong type.
struct Bundle {
  std::optional<Json> info;  // absent: a bundle without an information dictionary

  static const Bundle& main();
  // The value under `key` when it is text.
  std::optional<std::string> string(std::string_view key) const;
};

std::string appShortVersionString(const Bundle& bundle = Bundle::main());              // "0.0" when missing
std::optional<std::string> appBuildVersionString(const Bundle& bundle = Bundle::main());
std::int64_t appBuildNumber(const Bundle& bundle = Bundle::main());                    // 0 when missing or not a number
// The main bundle's "buildNumber", or none.
std::optional<std::string> currentBundleVersion(const Bundle& bundle = Bundle::main());
// "<short version>+<build>", each "?" when missing; the identity a restart is remembered by.
std::string currentBuildIdentity(const Bundle& bundle = Bundle::main());

// A signed decimal integer ("+7", "-3"), nothing else; none outside the 64-bit range.
std::optional<std::int64_t> parseDecimalInteger(std::string_view text);

// The level that a value of "CURSOR_RCA_VERBOSE" gives (absent: 0).
std::int64_t rcaVerbosityLevelFromText(const std::optional<std::string>& value);
// Read once per process from the environment.
std::int64_t rcaVerbosityLevel();
bool rcaVerboseEnabled();  // level ≥ 1: diagnostic lines
bool rcaTraceEnabled();    // level ≥ 2: per-frame traces

}  // namespace qf

/*
 * Serves facts that hold for the whole process: log handles, identifier, version texts and
 * diagnostic level. The version functions read through Bundle::string, which yields text entries
 * only, and put their fallbacks on top. Handles, identifier and level are worked out on first use
 * and kept in function-local statics, so a later change to the environment has no effect.
 */
#include "app/AppLog.h"

#include "telemetry/TelemetryEnvironment.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cstdlib>
#include <limits>


namespace qf {

namespace {

// Indexed by the numeric value of AppLogCategory, so the order must match the enum. A new category
// needs a name here, a larger size and a further QF_HANDLE entry below.
constexpr std::array<std::string_view, 17> kCategoryNames = {
    "ScreenRecorder", "AppDelegate",    "OverlayView_POC",   "MainApp",      "WindowFetcher", "CursorRecording",
    "CursorPreview",  "PreviewPacing",  "CursorExport",      "CursorTracking", "FPS_Configuration", "Permissions",
    "CameraLayout",   "ExportUX",       "Project",           "Audio",        "ExportDiagnostics",
};

std::string trimmedLower(std::string_view text) {
  // isspace and tolower are undefined for negative arguments other than EOF, which bytes above 127
  // become where char is signed; hence the casts to unsigned char.
  auto isSpace = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && isSpace(static_cast<unsigned char>(text.front()))) text.remove_prefix(1);
  while (!text.empty() && isSpace(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

}  // namespace

std::string_view toString(AppLogCategory category) { return kCategoryNames[static_cast<std::size_t>(category)]; }

const Logger& appLog(AppLogCategory category) {
  // Built together on first use; a function-local static is initialised once across threads.
  static const std::array<Logger, kCategoryNames.size()>* handles = [] {
    auto* made = new std::array<Logger, kCategoryNames.size()>{
#define QF_HANDLE(i) Logger(bundleIdentifier(), kCategoryNames[i])
        QF_HANDLE(0),  QF_HANDLE(1),  QF_HANDLE(2),  QF_HANDLE(3),  QF_HANDLE(4),  QF_HANDLE(5),
        QF_HANDLE(6),  QF_HANDLE(7),  QF_HANDLE(8),  QF_HANDLE(9),  QF_HANDLE(10), QF_HANDLE(11),
        QF_HANDLE(12), QF_HANDLE(13), QF_HANDLE(14), QF_HANDLE(15), QF_HANDLE(16),
#undef QF_HANDLE
    };
    return made;  // never released: log lines are written on exit paths too
  }();
  return (*handles)[static_cast<std::size_t>(category)];
}

const std::string& bundleIdentifier() {
  static const std::string identifier = Bundle::main().string("applicationID").value_or("com.quillframe.Quillframe");
  return identifier;
}

const std::string& reverseDomainPrefix() {
  // Cuts at the last dot, so "a.b.c" gives "a.b". Without a dot rfind returns npos and the whole
  // identifier is kept.
  static const std::string prefix = bundleIdentifier().substr(0, bundleIdentifier().rfind('.'));
  return prefix;
}

const Bundle& Bundle::main() {
  static const Bundle bundle{toJson(mainBundleInfo())};
  return bundle;
}

std::optional<std::string> Bundle::string(std::string_view key) const {
  // An absent dictionary and JSON that is not an object both answer none before the lookup.
  if (!info || !info->is_object()) return std::nullopt;
  const auto it = info->find(std::string(key));
  if (it == info->end() || !it->is_string()) return std::nullopt;
  return it->get<std::string>();
}

std::string appShortVersionString(const Bundle& bundle) {
  return bundle.string("applicationVersion").value_or("0.0");
}

std::optional<std::string> appBuildVersionString(const Bundle& bundle) { return bundle.string("buildNumber"); }

std::optional<std::string> currentBundleVersion(const Bundle& bundle) { return bundle.string("buildNumber"); }

std::int64_t appBuildNumber(const Bundle& bundle) {
  // Two fallbacks in a row: a missing entry becomes "0", and text that does not parse, such as
  // "12a", becomes 0. A negative number passes through unchanged.
  return parseDecimalInteger(appBuildVersionString(bundle).value_or("0")).value_or(0);
}

std::string currentBuildIdentity(const Bundle& bundle) {
  return bundle.string("applicationVersion").value_or("?") + "+" + bundle.string("buildNumber").value_or("?");
}

std::optional<std::int64_t> parseDecimalInteger(std::string_view text) {
  if (text.empty()) return std::nullopt;
  bool negative = false;
  // The sign is taken off by hand because from_chars accepts a minus but not a plus. The digit
  // check then refuses a second sign: "+-3" leaves "-3" and fails at the minus.
  if (text.front() == '+' || text.front() == '-') {
    negative = text.front() == '-';
    text.remove_prefix(1);
  }
  if (text.empty()) return std::nullopt;
  for (char c : text)
    if (c < '0' || c > '9') return std::nullopt;
  // Parse with the sign so that the most negative 64-bit value is still in range.
  std::string signedText = negative ? "-" + std::string(text) : std::string(text);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(signedText.data(), signedText.data() + signedText.size(), value);
  // Out-of-range values end here: 9223372036854775808 fails, while the same digits with a minus
  // still fit.
  if (error != std::errc() || end != signedText.data() + signedText.size()) return std::nullopt;
  return value;
}

std::int64_t rcaVerbosityLevelFromText(const std::optional<std::string>& value) {
  if (!value) return 0;
  const std::string text = trimmedLower(*value);
  if (text.empty()) return 0;
  // Numbers come first, so "7" gives 7 and "-3" gives 0. Text that is no 64-bit integer, such as
  // "1.5", falls through to the words and ends at 0.
  if (const auto number = parseDecimalInteger(text)) return *number < 0 ? 0 : *number;
  return (text == "true" || text == "yes" || text == "on") ? 1 : 0;
}

std::int64_t rcaVerbosityLevel() {
  static const std::int64_t level = [] {
    const char* value = std::getenv("CURSOR_RCA_VERBOSE");
    // getenv returns null for an unset variable, and a std::string must not be built from null.
    return rcaVerbosityLevelFromText(value ? std::optional<std::string>(value) : std::nullopt);
  }();
  return level;
}

bool rcaVerboseEnabled() {
  static const bool enabled = rcaVerbosityLevel() >= 1;
  return enabled;
}

bool rcaTraceEnabled() {
  static const bool enabled = rcaVerbosityLevel() >= 2;
  return enabled;
}

}  // namespace qf

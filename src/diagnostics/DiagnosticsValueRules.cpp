/*
 * Checks single JSON values against narrow rules and returns either the accepted value or nullopt.
 * A null pointer is refused like a wrong type, and the type is tested before the value is read,
 * since get_ref throws on a mismatch. The only lasting data are two constant sets of permitted
 * texts, which fit allowedString().
 */
#include "diagnostics/DiagnosticsValueRules.h"

#include "platform/system/Uuid.h"

#include <QChar>
#include <QList>
#include <QString>

#include <cmath>

namespace qf {

std::optional<std::int64_t> DiagnosticsValueRules::boundedInteger(const Json* value, std::int64_t minimum, std::int64_t maximum) {
  if (!value || !value->is_number()) return std::nullopt;
  const auto integer = jsonInteger<std::int64_t>(*value);
  // Both limits are inclusive: with 0 and 10, 10 passes and 11 is refused.
  if (!integer || *integer < minimum || *integer > maximum) return std::nullopt;
  return integer;
}

std::optional<std::string> DiagnosticsValueRules::allowedString(const Json* value, const TextSet& allowed) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (!allowed.contains(text)) return std::nullopt;
  return text;
}

std::optional<bool> DiagnosticsValueRules::strictBoolean(const Json* value) {
  if (!value || !value->is_boolean()) return std::nullopt;
  return value->get<bool>();
}

std::optional<double> DiagnosticsValueRules::finiteNumber(const Json* value) {
  if (!value || !value->is_number()) return std::nullopt;
  // Integers are converted too; beyond 2^53 the double may be rounded.
  const double number = value->get<double>();
  if (!std::isfinite(number)) return std::nullopt;
  return number;
}

std::optional<std::string> DiagnosticsValueRules::safeIdentifier(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  // size() counts bytes, so accented letters use up the 64 faster than ASCII ones.
  if (text.empty() || text.size() > 64) return std::nullopt;
  const QString unicode = QString::fromStdString(text);
  // Invalid UTF-8 does not survive the trip through QString, so a text that comes back different
  // is refused.
  if (unicode.toStdString() != text) return std::nullopt;
  // Works on code points, not UTF-16 units, so letters outside the basic plane are classified
  // whole.
  for (char32_t c : unicode.toUcs4()) {
    if (c == '.' || c == '-' || c == '_' || c == '+') continue;
    if (QChar::isLetter(c) || QChar::isMark(c) || QChar::isNumber(c)) continue;
    return std::nullopt;
  }
  return text;
}

std::optional<std::string> DiagnosticsValueRules::sessionIdentifier(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  auto uuid = Uuid::fromString(value->get_ref<const std::string&>());
  if (!uuid) return std::nullopt;
  return uuid->toLowerString();
}

std::optional<std::string> DiagnosticsValueRules::streamSizeBucket(const Json* value) {
  if (!value || !value->is_string()) return std::nullopt;
  const auto& text = value->get_ref<const std::string&>();
  if (text == "unknown") return text;
  const auto x = text.find('x');
  // Exactly one x is required; "100x200x300" is refused.
  if (x == std::string::npos || text.find('x', x + 1) != std::string::npos) return std::nullopt;
  for (std::string_view side : {std::string_view(text).substr(0, x), std::string_view(text).substr(x + 1)}) {
    // Five digits at most keep number at 99999 or less, so it cannot overflow.
    if (side.empty() || side.size() > 5) return std::nullopt;
    int number = 0;
    for (char c : side) {
      if (c < '0' || c > '9') return std::nullopt;
      number = number * 10 + (c - '0');
    }
    // "1900x1000" passes; "1920x1080" is refused because 1920 leaves 20 after division by 100.
    if (number < 100 || number > 20000 || number % 100 != 0) return std::nullopt;
  }
  return text;
}

const DiagnosticsValueRules::TextSet& DiagnosticsValueRules::recordingModes() {
  // Built on the first call and kept until exit, so the returned reference stays valid.
  static const TextSet modes = {"display", "window", "area", "unknown"};
  return modes;
}

const DiagnosticsValueRules::TextSet& DiagnosticsValueRules::recordingRoutes() {
  static const TextSet routes = {"screen_capture_kit", "fallback_microphone_sidecar", "screen_capture_kit_with_fallback_sidecar",
                                 "no_microphone", "unknown"};
  return routes;
}

}  // namespace qf

#pragma once
// The strict value rules by which records from the application's Diagnostics folder are rebuilt
// for a bundle, field by field: a value either passes its rule and is copied in normal form, or
// the whole record is refused. No rule accepts null, a missing value or a value of another type.
#include "platform/system/Json.h"

#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace qf {

class DiagnosticsValueRules {
public:
  using TextSet = std::set<std::string, std::less<>>;

  // A number (not a Boolean), finite, whole (2.0 counts as 2), within [minimum, maximum].
  static std::optional<std::int64_t> boundedInteger(const Json* value, std::int64_t minimum,
                                                    std::int64_t maximum = std::numeric_limits<std::int64_t>::max());
  // A text equal to one member of the set, case-sensitive.
  static std::optional<std::string> allowedString(const Json* value, const TextSet& allowed);
  // JSON true or false; 0 and 1 are refused.
  static std::optional<bool> strictBoolean(const Json* value);
  static std::optional<double> finiteNumber(const Json* value);
  // 1 to 64 UTF-8 bytes of letters, marks, numbers and ".-_+".
  static std::optional<std::string> safeIdentifier(const Json* value);
  // A UUID in either case, as canonical lower-case text.
  static std::optional<std::string> sessionIdentifier(const Json* value);
  // "unknown", or "<w>x<h>" with each side a multiple of 100 from 100 to 20000.
  static std::optional<std::string> streamSizeBucket(const Json* value);

  static const TextSet& recordingModes();
  static const TextSet& recordingRoutes();
};

}  // namespace qf

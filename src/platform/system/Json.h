#pragma once
// JSON as the application writes it: keys sorted (nlohmann::json keeps objects in a std::map),
// 64-bit floats in the shortest form that reads back bit-exactly, 32-bit floats in their own
// shortest form, and non-finite numbers refused before anything is written: a NaN must never
// turn into a silent null in a project file.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <expected>
#include <limits>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

using Json = nlohmann::json;

struct JsonError {
  enum class Code { nonFiniteNumber, malformed, tooDeep, wrongType, missingKey };
  Code code = Code::malformed;
  std::string path;  // "/segments/2/speed" style pointer to the offending value, when known
  std::string detail;
  std::string message() const;
};

// Two-space indented, sorted keys, UTF-8 as is.
std::expected<std::string, JsonError> toPrettyJson(const Json& value);
// One line, sorted keys.
std::expected<std::string, JsonError> toCompactJson(const Json& value);

// Nesting the readers accept: far above the deepest file the application writes (about a dozen
// levels), low enough that copying or comparing a value, which recurses once per level, cannot
// exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 128;
// Nesting of a record kept as raw JSON (health snapshots, crash scopes) that other code copies
// and walks without knowing its shape.
inline constexpr std::size_t kMaxRawRecordDepth = 32;

// Text deeper than `maxDepth` is refused with `tooDeep` before anything is built from it.
std::expected<Json, JsonError> parseJson(std::string_view text, std::size_t maxDepth = kMaxJsonDepth);

// parseJson for a large object: its top-level members are parsed on up to `workers` threads
// (the calling thread among them) and put together. Same result and same error as parseJson;
// anything but an object of two or more members is parsed the ordinary way.
std::expected<Json, JsonError> parseJsonObjectConcurrently(std::string_view text, unsigned workers, std::size_t maxDepth = kMaxJsonDepth);

// Levels of arrays and objects in `value` (0 for a scalar), counted without recursion.
std::size_t jsonDepth(const Json& value);

// A JSON number as the integer type I when it is a whole number I can hold exactly: integer
// tokens in range, and numbers written with a zero fraction. Nothing for anything else, so an
// out-of-range float never reaches a conversion.
template <class I>
std::optional<I> jsonInteger(const Json& json) {
  static_assert(std::is_integral_v<I>);
  if (json.is_number_unsigned()) {
    const auto value = json.get<std::uint64_t>();
    if (value > static_cast<std::uint64_t>(std::numeric_limits<I>::max())) return std::nullopt;
    return static_cast<I>(value);
  }
  if (json.is_number_integer()) {
    const auto value = json.get<std::int64_t>();
    if constexpr (std::is_unsigned_v<I>) {
      if (value < 0 || static_cast<std::uint64_t>(value) > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
        return std::nullopt;
    } else {
      if (value < static_cast<std::int64_t>(std::numeric_limits<I>::min()) ||
          value > static_cast<std::int64_t>(std::numeric_limits<I>::max()))
        return std::nullopt;
    }
    return static_cast<I>(value);
  }
  if (!json.is_number_float()) return std::nullopt;
  const double value = json.get<double>();
  if (!std::isfinite(value) || std::trunc(value) != value) return std::nullopt;
  // 2^63 and 2^64 are exact doubles; every whole double below the bound converts exactly.
  constexpr double upperBound = std::is_unsigned_v<I> ? (sizeof(I) >= 8 ? 0x1p64 : static_cast<double>(std::numeric_limits<I>::max()) + 1)
                                                      : (sizeof(I) >= 8 ? 0x1p63 : static_cast<double>(std::numeric_limits<I>::max()) + 1);
  if (value < static_cast<double>(std::numeric_limits<I>::min()) || value >= upperBound) return std::nullopt;
  return static_cast<I>(value);
}

// The first non-finite number in `value`, as a JSON pointer, or empty when all are finite.
std::string findNonFiniteNumber(const Json& value);

// A 32-bit float as the double whose shortest decimal text is the float's own ("0.1", not
// "0.10000000149011612").
double jsonFloat(float value);

}  // namespace qf

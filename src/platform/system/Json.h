#pragma once
// JSON as the application writes it: keys sorted (nlohmann::json keeps objects in a std::map),
// 64-bit floats in the shortest form that reads back bit-exactly, 32-bit floats in their own
// shortest form, and non-finite numbers refused before anything is written: a NaN must never
// turn into a silent null in a project file.
#include <expected>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

namespace qf {

using Json = nlohmann::json;

struct JsonError {
  enum class Code { nonFiniteNumber, malformed, wrongType, missingKey };
  Code code = Code::malformed;
  std::string path;  // "/segments/2/speed" style pointer to the offending value, when known
  std::string detail;
  std::string message() const;
};

// Two-space indented, sorted keys, UTF-8 as is.
std::expected<std::string, JsonError> toPrettyJson(const Json& value);
// One line, sorted keys.
std::expected<std::string, JsonError> toCompactJson(const Json& value);
std::expected<Json, JsonError> parseJson(std::string_view text);

// The first non-finite number in `value`, as a JSON pointer, or empty when all are finite.
std::string findNonFiniteNumber(const Json& value);

// A 32-bit float as the double whose shortest decimal text is the float's own ("0.1", not
// "0.10000000149011612").
double jsonFloat(float value);

}  // namespace qf

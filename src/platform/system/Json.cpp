#include "platform/system/Json.h"

#include <charconv>
#include <cmath>

namespace qf {

namespace {

std::string escapePointerToken(const std::string& token) {
  std::string out;
  for (char c : token) {
    if (c == '~') out += "~0";
    else if (c == '/') out += "~1";
    else out += c;
  }
  return out;
}

bool findNonFinite(const Json& value, std::string& path) {
  switch (value.type()) {
    case Json::value_t::number_float:
      return !std::isfinite(value.get<double>());
    case Json::value_t::object:
      for (auto it = value.begin(); it != value.end(); ++it) {
        if (findNonFinite(it.value(), path)) {
          path = "/" + escapePointerToken(it.key()) + path;
          return true;
        }
      }
      return false;
    case Json::value_t::array:
      for (std::size_t i = 0; i < value.size(); ++i) {
        if (findNonFinite(value[i], path)) {
          path = "/" + std::to_string(i) + path;
          return true;
        }
      }
      return false;
    default:
      return false;
  }
}

std::expected<std::string, JsonError> dump(const Json& value, int indent) {
  std::string path;
  if (findNonFinite(value, path)) {
    return std::unexpected(JsonError{JsonError::Code::nonFiniteNumber, path.empty() ? "/" : path,
                                     "a number is not finite"});
  }
  // Invalid UTF-8 in a string is replaced rather than thrown, so a bad window title cannot
  // stop a document from being saved.
  return value.dump(indent, ' ', false, Json::error_handler_t::replace);
}

}  // namespace

std::string JsonError::message() const {
  std::string text = detail;
  if (!path.empty()) text += " at " + path;
  return text;
}

std::expected<std::string, JsonError> toPrettyJson(const Json& value) { return dump(value, 2); }
std::expected<std::string, JsonError> toCompactJson(const Json& value) { return dump(value, -1); }

std::expected<Json, JsonError> parseJson(std::string_view text) {
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(JsonError{JsonError::Code::malformed, "", "malformed JSON"});
  return value;
}

std::string findNonFiniteNumber(const Json& value) {
  std::string path;
  if (!findNonFinite(value, path)) return {};
  return path.empty() ? "/" : path;
}

double jsonFloat(float value) {
  if (!std::isfinite(value)) return static_cast<double>(value);
  char buffer[32];
  auto written = std::to_chars(buffer, buffer + sizeof buffer, value);
  double result = 0;
  std::from_chars(buffer, written.ptr, result);
  return result;
}

}  // namespace qf

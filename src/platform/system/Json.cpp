#include "platform/system/Json.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <utility>
#include <vector>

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

// Brackets outside strings, counted over the text, so a document nested thousands of levels deep
// is refused before a value is built that later code would walk recursively.
bool nestingExceeds(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  for (const char c : text) {
    if (inString) {
      if (escaped) escaped = false;
      else if (c == '\\') escaped = true;
      else if (c == '"') inString = false;
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > maxDepth) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) --depth;
        break;
      default: break;
    }
  }
  return false;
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

std::expected<Json, JsonError> parseJson(std::string_view text, std::size_t maxDepth) {
  if (nestingExceeds(text, maxDepth))
    return std::unexpected(JsonError{JsonError::Code::tooDeep, "",
                                     "JSON nests deeper than " + std::to_string(maxDepth) + " levels"});
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(JsonError{JsonError::Code::malformed, "", "malformed JSON"});
  return value;
}

std::size_t jsonDepth(const Json& value) {
  std::size_t deepest = 0;
  std::vector<std::pair<const Json*, std::size_t>> pending{{&value, 0}};
  while (!pending.empty()) {
    auto [node, depth] = pending.back();
    pending.pop_back();
    if (!node->is_structured()) continue;
    deepest = std::max(deepest, depth + 1);
    for (const auto& child : *node)
      if (child.is_structured()) pending.emplace_back(&child, depth + 1);
  }
  return deepest;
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

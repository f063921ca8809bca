#include "platform/system/Json.h"

#include <charconv>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <exception>
#include <thread>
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

// Whether any byte of `word` is `byte` (the zero-byte test over word ^ byte repeated).
constexpr std::uint64_t kEveryByte = 0x0101010101010101ull;
constexpr bool hasByte(std::uint64_t word, unsigned char byte) {
  const std::uint64_t x = word ^ (kEveryByte * byte);
  return ((x - kEveryByte) & ~x & (kEveryByte << 7)) != 0;
}

// Brackets outside strings, counted over the text, so a document nested thousands of levels deep
// is refused before a value is built that later code would walk recursively. Eight bytes that
// hold nothing the current state looks at are passed over at once.
bool nestingExceeds(std::string_view text, std::size_t maxDepth) {
  std::size_t depth = 0;
  bool inString = false;
  bool escaped = false;
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p != end) {
    if (!escaped && end - p >= 8) {
      std::uint64_t word;
      std::memcpy(&word, p, sizeof word);
      // Outside a string, setting bit 5 folds '[' into '{' and ']' into '}' (and leaves '"').
      const std::uint64_t folded = word | (kEveryByte * 0x20);
      const bool telling = inString ? hasByte(word, '"') || hasByte(word, '\\')
                                    : hasByte(folded, '"') || hasByte(folded, '{') || hasByte(folded, '}');
      if (!telling) {
        p += 8;
        continue;
      }
    }
    const char* const stop = p + std::min<std::ptrdiff_t>(8, end - p);
    for (; p != stop; ++p) {
      const char c = *p;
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
  }
  return false;
}

bool isJsonSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// One top-level member of an object's text: its key with the quotes, and its value.
struct MemberText {
  std::string_view key;
  std::string_view value;
};

// The members of `text` when it is an object of two or more members with nothing but white space
// around it, cut at its own commas. The keys and values are not checked here; anything else about
// the text that is off gives nothing.
std::optional<std::vector<MemberText>> splitObjectMembers(std::string_view text) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  auto skipSpace = [&] {
    while (i < n && isJsonSpace(text[i])) ++i;
  };
  // Past the closing quote of the string that starts at i; false when it never closes.
  auto skipString = [&] {
    for (++i; i < n; ++i) {
      if (text[i] == '\\') ++i;
      else if (text[i] == '"') {
        ++i;
        return true;
      }
    }
    return false;
  };
  std::vector<MemberText> members;
  skipSpace();
  if (i == n || text[i] != '{') return std::nullopt;
  ++i;
  for (;;) {
    skipSpace();
    if (i == n || text[i] != '"') return std::nullopt;
    const std::size_t keyStart = i;
    if (!skipString()) return std::nullopt;
    const auto key = text.substr(keyStart, i - keyStart);
    skipSpace();
    if (i == n || text[i] != ':') return std::nullopt;
    const std::size_t valueStart = ++i;
    std::size_t depth = 0;
    for (; i < n; ++i) {
      const char c = text[i];
      if (c == '"') {
        if (!skipString()) return std::nullopt;
        --i;
      } else if (c == '[' || c == '{') {
        ++depth;
      } else if (c == ']' || c == '}') {
        if (depth == 0) break;
        --depth;
      } else if (c == ',' && depth == 0) {
        break;
      }
    }
    if (i == n || text[i] == ']') return std::nullopt;
    members.push_back({key, text.substr(valueStart, i - valueStart)});
    if (text[i++] == '}') break;
  }
  skipSpace();
  if (i != n || members.size() < 2) return std::nullopt;
  return members;
}

// A member of an object parsed in pieces: its value parsed whole, or, for a large object, member
// by member.
struct MemberPiece {
  std::string_view key;
  std::string_view value;
  std::vector<MemberPiece> members;  // when the value is parsed member by member
  Json parsed;                       // the value, when it is parsed whole
};

void splitLargeMembers(std::vector<MemberPiece>& pieces, std::size_t large, int levels) {
  if (levels == 0) return;
  for (auto& piece : pieces) {
    if (piece.value.size() < large) continue;
    auto inner = splitObjectMembers(piece.value);
    if (!inner) continue;
    for (const auto& member : *inner) piece.members.push_back({member.key, member.value, {}, {}});
    splitLargeMembers(piece.members, large, levels - 1);
  }
}

void collectLeaves(std::vector<MemberPiece>& pieces, std::vector<MemberPiece*>& leaves) {
  for (auto& piece : pieces) {
    if (piece.members.empty()) leaves.push_back(&piece);
    else collectLeaves(piece.members, leaves);
  }
}

// The object the parsed pieces make, or nothing when a key or a value did not read. A repeated
// key keeps its last value, as the parser does.
std::optional<Json> assembleObject(std::vector<MemberPiece>& pieces) {
  Json object = Json::object();
  for (auto& piece : pieces) {
    Json key = Json::parse(piece.key, nullptr, false);
    if (!key.is_string()) return std::nullopt;
    if (!piece.members.empty()) {
      auto inner = assembleObject(piece.members);
      if (!inner) return std::nullopt;
      piece.parsed = std::move(*inner);
    } else if (piece.parsed.is_discarded()) {
      return std::nullopt;
    }
    object[key.get_ref<const std::string&>()] = std::move(piece.parsed);
  }
  return object;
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

// What both readers refuse before any parsing, with one verdict: too deep a nesting, and a NUL
// byte, which the parser would take for the end of the text and so accept what comes before it.
// JSON has no place for a raw NUL, inside a string or out.
std::optional<JsonError> refusedBeforeParsing(std::string_view text, std::size_t maxDepth) {
  if (text.find('\0') != std::string_view::npos) return JsonError{JsonError::Code::malformed, "", "malformed JSON: a NUL byte"};
  if (nestingExceeds(text, maxDepth)) return JsonError{JsonError::Code::tooDeep, "", "JSON nests deeper than " + std::to_string(maxDepth) + " levels"};
  return std::nullopt;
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
  if (auto refused = refusedBeforeParsing(text, maxDepth)) return std::unexpected(std::move(*refused));
  Json value = Json::parse(text, nullptr, false);
  if (value.is_discarded()) return std::unexpected(JsonError{JsonError::Code::malformed, "", "malformed JSON"});
  return value;
}

std::expected<Json, JsonError> parseJsonObjectConcurrently(std::string_view text, unsigned workers, std::size_t maxDepth) {
  if (auto refused = refusedBeforeParsing(text, maxDepth)) return std::unexpected(std::move(*refused));
  auto members = workers > 1 ? splitObjectMembers(text) : std::nullopt;
  if (!members) return parseJson(text, maxDepth);

  std::vector<MemberPiece> pieces;
  for (const auto& member : *members) pieces.push_back({member.key, member.value, {}, {}});
  // A member large enough to hold up a thread, when it is an object, is parsed member by member too.
  splitLargeMembers(pieces, text.size() / (2 * workers), 2);
  std::vector<MemberPiece*> leaves;
  collectLeaves(pieces, leaves);

  // Runs of neighbouring leaves of about equal length, one run per thread.
  const std::size_t runs = std::min<std::size_t>(workers, leaves.size());
  std::vector<std::size_t> firstOfRun{0};
  std::size_t total = 0, sum = 0;
  for (const auto* leaf : leaves) total += leaf->value.size();
  for (std::size_t m = 0; m < leaves.size() && firstOfRun.size() < runs; ++m) {
    sum += leaves[m]->value.size();
    if (sum * runs >= total * firstOfRun.size() && m + 1 < leaves.size()) firstOfRun.push_back(m + 1);
  }
  firstOfRun.push_back(leaves.size());

  std::vector<std::exception_ptr> failures(firstOfRun.size() - 1);
  auto parseRun = [&](std::size_t run) {
    try {
      for (std::size_t m = firstOfRun[run]; m < firstOfRun[run + 1]; ++m) leaves[m]->parsed = Json::parse(leaves[m]->value, nullptr, false);
    } catch (...) {
      failures[run] = std::current_exception();
    }
  };
  {
    std::vector<std::jthread> helpers;
    for (std::size_t run = 1; run + 1 < firstOfRun.size(); ++run) helpers.emplace_back(parseRun, run);
    parseRun(0);
  }
  for (const auto& failure : failures)
    if (failure) std::rethrow_exception(failure);

  // A piece that does not read leaves the verdict to the whole text.
  if (auto object = assembleObject(pieces)) return std::move(*object);
  return parseJson(text, maxDepth);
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

#pragma once
// Strict reading of the diagnostics records: a required key that is missing or null, or a value of
// the wrong JSON type, makes the whole record unreadable. The readers throw `Unreadable`, which
// the record's decode function catches and turns into "no record"; it never leaves this layer.
#include "platform/system/Json.h"

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

namespace qf::strict_json {

struct Unreadable {};

// Missing and null both read as absent.
inline const Json* field(const Json& object, std::string_view key) {
  auto it = object.find(key);
  if (it == object.end() || it->is_null()) return nullptr;
  return &*it;
}

inline const Json& required(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  if (!value) throw Unreadable{};
  return *value;
}

inline void requireObject(const Json& json) {
  if (!json.is_object()) throw Unreadable{};
}

inline std::int64_t asSigned(const Json& value) {
  if (value.is_number_unsigned()) {
    auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) throw Unreadable{};
    return static_cast<std::int64_t>(number);
  }
  if (!value.is_number_integer()) throw Unreadable{};
  return value.get<std::int64_t>();
}

// A whole number that is not negative, however the JSON value holds it.
inline std::uint64_t asUnsigned(const Json& value) {
  if (value.is_number_unsigned()) return value.get<std::uint64_t>();
  if (!value.is_number_integer() || value.get<std::int64_t>() < 0) throw Unreadable{};
  return static_cast<std::uint64_t>(value.get<std::int64_t>());
}

inline bool asBool(const Json& value) {
  if (!value.is_boolean()) throw Unreadable{};
  return value.get<bool>();
}

inline std::string asString(const Json& value) {
  if (!value.is_string()) throw Unreadable{};
  return value.get<std::string>();
}

}  // namespace qf::strict_json

/*
 * Readers come in two layers: requiredKey and optionalKey find a member of the object, and the
 * typed readers check its JSON type before they copy it out. On failure they return false with a
 * message in the caller's error string and leave the out parameter as it was. A caller can
 * therefore chain reads and stop at the first failure.
 */
#pragma once
// Strict readers for stored layout and look objects: a missing required key, a value of the wrong
// JSON type or an enumeration text that names no case each fail with a message naming the key.
#include "platform/system/Json.h"

#include <optional>
#include <string>

namespace qf::jsonread {

inline bool fail(std::string& error, std::string message) {
  error = std::move(message);
  return false;
}

// The pointer leads into the object itself, so it is good only while that object lives unchanged.
// A key holding null counts as present and then fails the caller's type check.
inline const Json* requiredKey(const Json& object, const char* key, std::string& error) {
  auto found = object.find(key);
  if (found == object.end()) {
    error = std::string("missing key \"") + key + "\"";
    return nullptr;
  }
  return &*found;
}

inline const Json* optionalKey(const Json& object, const char* key) {
  auto found = object.find(key);
  return found == object.end() ? nullptr : &*found;
}

inline bool readNumber(const Json& object, const char* key, double& out, std::string& error) {
  const Json* value = requiredKey(object, key, error);
  if (!value) return false;
  if (!value->is_number()) return fail(error, std::string("\"") + key + "\" is not a number");
  out = value->get<double>();
  return true;
}

inline bool readBool(const Json& object, const char* key, bool& out, std::string& error) {
  const Json* value = requiredKey(object, key, error);
  if (!value) return false;
  if (!value->is_boolean()) return fail(error, std::string("\"") + key + "\" is not a boolean");
  out = value->get<bool>();
  return true;
}

inline bool readString(const Json& object, const char* key, std::string& out, std::string& error) {
  const Json* value = requiredKey(object, key, error);
  if (!value) return false;
  if (!value->is_string()) return fail(error, std::string("\"") + key + "\" is not a string");
  out = value->get<std::string>();
  return true;
}

// An absent key succeeds and leaves out untouched, so a default set beforehand survives.
inline bool readOptionalBool(const Json& object, const char* key, std::optional<bool>& out, std::string& error) {
  const Json* value = optionalKey(object, key);
  if (!value) return true;
  if (!value->is_boolean()) return fail(error, std::string("\"") + key + "\" is not a boolean");
  out = value->get<bool>();
  return true;
}

// parse takes the text and must return something like std::optional<Enum>, empty when no case
// matches.
template <typename Enum, typename Parse>
bool readEnum(const Json& object, const char* key, Enum& out, Parse parse, std::string& error) {
  std::string text;
  if (!readString(object, key, text, error)) return false;
  auto value = parse(text);
  if (!value) return fail(error, std::string("\"") + key + "\" names no case: " + text);
  out = *value;
  return true;
}

}  // namespace qf::jsonread

#pragma once
// Reading the project's records back from JSON with the failure rules their files rely on: a
// required key that is missing or of the wrong type fails the record (and the record holding it),
// an optional key that is absent or null reads as absent, unknown keys are ignored. Each record
// offers `static Decoded<T> decode(const Json&)` and a `to_json` for writing.
//
// Inside one decode the reader throws `DecodingFailure` so record decoders read as a list of
// keys; `decodeObject` catches it and returns the error. Nothing thrown here leaves a decode call.
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"

#include <cmath>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

namespace qf {

// The decoder's error, with the kinds a reader of project files distinguishes.
struct DecodingError {
  enum class Kind { keyNotFound, typeMismatch, dataCorrupted };
  Kind kind = Kind::dataCorrupted;
  std::string codingPath;  // "events/3/inferredType"; empty for the value itself
  std::string debugDescription;
  // The record's own validation error behind a data-corruption failure ("unsupportedVersion(2)"),
  // for callers that must tell it apart; empty otherwise.
  std::string underlyingError;

  std::string message() const;
  bool operator==(const DecodingError&) const = default;

  static DecodingError typeMismatch(std::string description) { return {Kind::typeMismatch, {}, std::move(description)}; }
  static DecodingError dataCorrupted(std::string description) { return {Kind::dataCorrupted, {}, std::move(description)}; }
};

template <class T>
using Decoded = std::expected<T, DecodingError>;

struct DecodingFailure {
  DecodingError error;
};

// Specialised for primitives here and by records through `T::decode`.
template <class T>
struct JsonDecoder {
  static Decoded<T> decode(const Json& json) { return T::decode(json); }
};

template <class T>
Decoded<T> decodeJson(const Json& json) {
  return JsonDecoder<T>::decode(json);
}

namespace detail {
std::string joinCodingPath(std::string_view head, std::string_view tail);
std::string jsonTypeName(const Json& json);
DecodingError wrongType(std::string_view expected, const Json& json);
}  // namespace detail

// Decodes `json` as T and throws `DecodingFailure` (with `pathComponent` put in front of the
// error's path) when it does not read. Only for use inside a decode.
template <class T>
T decodeOrThrow(const Json& json, std::string_view pathComponent) {
  auto decoded = JsonDecoder<T>::decode(json);
  if (!decoded) {
    auto error = std::move(decoded.error());
    error.codingPath = detail::joinCodingPath(pathComponent, error.codingPath);
    throw DecodingFailure{std::move(error)};
  }
  return std::move(*decoded);
}

class JsonObjectReader {
public:
  explicit JsonObjectReader(const Json& object) : object_(object) {}

  // The value under `key`, or nullptr when the key is absent or holds null.
  const Json* find(std::string_view key) const;
  bool has(std::string_view key) const { return find(key) != nullptr; }

  template <class T>
  T required(std::string_view key) const {
    const Json* value = find(key);
    if (!value) throw DecodingFailure{{DecodingError::Kind::keyNotFound, std::string(key), "No value associated with key \"" + std::string(key) + "\"."}};
    return decodeOrThrow<T>(*value, key);
  }

  // A required number that must be finite: times and lengths, where an overflowing value (1e400
  // reads as infinity) would make every later sum infinite.
  double requiredFinite(std::string_view key) const;

  // Absent or null gives nothing; a value that does not read fails the record.
  template <class T>
  std::optional<T> optional(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    return decodeOrThrow<T>(*value, key);
  }

  // Absent or null gives `fallback`; a value that does not read fails the record.
  template <class T>
  T valueOr(std::string_view key, T fallback) const {
    const Json* value = find(key);
    if (!value) return fallback;
    return decodeOrThrow<T>(*value, key);
  }

  // Anything that does not read gives nothing.
  template <class T>
  std::optional<T> lenient(std::string_view key) const {
    const Json* value = find(key);
    if (!value) return std::nullopt;
    auto decoded = JsonDecoder<T>::decode(*value);
    if (!decoded) return std::nullopt;
    return std::move(*decoded);
  }

  [[noreturn]] void fail(std::string_view key, DecodingError error) const;

  const Json& json() const { return object_; }

private:
  const Json& object_;
};

// Runs `build(reader)` over a JSON object and returns its result, or the first decoding error.
template <class F>
auto decodeObject(const Json& json, F&& build) -> Decoded<std::invoke_result_t<F, const JsonObjectReader&>> {
  if (!json.is_object()) return std::unexpected(detail::wrongType("an object", json));
  try {
    return std::forward<F>(build)(JsonObjectReader(json));
  } catch (DecodingFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

// Runs `body()` and turns a thrown `DecodingFailure` into an error.
template <class F>
auto catchDecoding(F&& body) -> Decoded<std::invoke_result_t<F>> {
  try {
    return std::forward<F>(body)();
  } catch (DecodingFailure& failure) {
    return std::unexpected(std::move(failure.error));
  }
}

template <>
struct JsonDecoder<bool> {
  static Decoded<bool> decode(const Json& json);
};
template <>
struct JsonDecoder<double> {
  static Decoded<double> decode(const Json& json);
};
template <>
struct JsonDecoder<float> {
  static Decoded<float> decode(const Json& json);
};
template <>
struct JsonDecoder<std::int64_t> {
  static Decoded<std::int64_t> decode(const Json& json);
};
template <>
struct JsonDecoder<std::uint64_t> {
  static Decoded<std::uint64_t> decode(const Json& json);
};
template <>
struct JsonDecoder<std::uint16_t> {
  static Decoded<std::uint16_t> decode(const Json& json);
};
template <>
struct JsonDecoder<std::uint32_t> {
  static Decoded<std::uint32_t> decode(const Json& json);
};
template <>
struct JsonDecoder<int> {
  static Decoded<int> decode(const Json& json);
};
template <>
struct JsonDecoder<std::string> {
  static Decoded<std::string> decode(const Json& json);
};
template <>
struct JsonDecoder<Uuid> {
  static Decoded<Uuid> decode(const Json& json);
};

template <class T>
struct JsonDecoder<std::vector<T>> {
  static Decoded<std::vector<T>> decode(const Json& json) {
    if (!json.is_array()) return std::unexpected(detail::wrongType("an array", json));
    return catchDecoding([&] {
      std::vector<T> result;
      result.reserve(json.size());
      for (std::size_t i = 0; i < json.size(); ++i) result.push_back(decodeOrThrow<T>(json[i], std::to_string(i)));
      return result;
    });
  }
};

}  // namespace qf

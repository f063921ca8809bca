/*
 * Reads primitive values, strings and UUIDs from JSON and builds the errors for values that do not
 * fit. Decoders check the JSON type first and return an error value, with a type mismatch for the
 * wrong kind of value and data corruption for one of the right kind that cannot be used.
 * JsonObjectReader instead throws DecodingFailure, which decodeObject or catchDecoding turns back
 * into an error value. Paths grow from the inside out, each level putting its own key in front.
 */
#include "model/JsonCoding.h"

namespace qf {

std::string DecodingError::message() const {
  std::string kindText;
  switch (kind) {
    case Kind::keyNotFound: kindText = "key not found"; break;
    case Kind::typeMismatch: kindText = "type mismatch"; break;
    case Kind::dataCorrupted: kindText = "data corrupted"; break;
  }
  // Reads for example "type mismatch at events/3: Expected a number but found a string instead.";
  // the path part is dropped when empty.
  return kindText + (codingPath.empty() ? "" : " at " + codingPath) + ": " + debugDescription;
}

namespace detail {

std::string joinCodingPath(std::string_view head, std::string_view tail) {
  // An empty side adds no slash, so an error on the value itself, joined under "events", reads
  // just "events".
  if (tail.empty()) return std::string(head);
  if (head.empty()) return std::string(tail);
  return std::string(head) + "/" + std::string(tail);
}

std::string jsonTypeName(const Json& json) {
  switch (json.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::object: return "an object";
    case Json::value_t::array: return "an array";
    case Json::value_t::string: return "a string";
    case Json::value_t::boolean: return "a boolean";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float: return "a number";
    default: return "an unsupported value";
  }
}

DecodingError wrongType(std::string_view expected, const Json& json) {
  return DecodingError::typeMismatch("Expected " + std::string(expected) + " but found " + jsonTypeName(json) + " instead.");
}

}  // namespace detail

const Json* JsonObjectReader::find(std::string_view key) const {
  auto it = object_.find(key);
  // Treating null as absent here makes required() report a null as a missing key, and optional()
  // and valueOr() accept it.
  if (it == object_.end() || it->is_null()) return nullptr;
  // The pointer refers into the object being read, so it is valid only while that JSON lives
  // unchanged.
  return &*it;
}

double JsonObjectReader::requiredFinite(std::string_view key) const {
  const double value = required<double>(key);
  // Runs after required(), so a missing key or wrong type is reported as such first.
  if (!std::isfinite(value)) fail(key, DecodingError::dataCorrupted("Expected a finite number."));
  return value;
}

void JsonObjectReader::fail(std::string_view key, DecodingError error) const {
  // Puts the key in front of the path the error already has, keeping the deeper location.
  error.codingPath = detail::joinCodingPath(key, error.codingPath);
  throw DecodingFailure{std::move(error)};
}

Decoded<bool> JsonDecoder<bool>::decode(const Json& json) {
  // Nothing is converted: 0, 1 and "true" all fail.
  if (!json.is_boolean()) return std::unexpected(detail::wrongType("a boolean", json));
  return json.get<bool>();
}

Decoded<double> JsonDecoder<double>::decode(const Json& json) {
  if (!json.is_number()) return std::unexpected(detail::wrongType("a number", json));
  return json.get<double>();
}

Decoded<float> JsonDecoder<float>::decode(const Json& json) {
  if (!json.is_number()) return std::unexpected(detail::wrongType("a number", json));
  const double value = json.get<double>();
  // A finite 1e39 exceeds the float range, and casting it would be undefined behaviour, so it
  // fails. An infinity skips this test and stays infinite.
  if (std::isfinite(value) && std::abs(value) > std::numeric_limits<float>::max())
    return std::unexpected(DecodingError::dataCorrupted("Number " + json.dump() + " does not fit in Float."));
  return static_cast<float>(value);
}

namespace {

// Integers are read from integer tokens, and from a number written with a fraction only when the
// fraction is zero (as other writers of these files may do).
template <class I>
Decoded<I> decodeInteger(const Json& json, std::string_view typeName) {
  if (!json.is_number()) return std::unexpected(detail::wrongType("an integer", json));
  // An empty result means the number has no exact value in I, which counts as bad data, not a
  // wrong type.
  if (auto value = jsonInteger<I>(json)) return *value;
  return std::unexpected(DecodingError::dataCorrupted("Number " + json.dump() + " does not fit in " + std::string(typeName) + "."));
}

}  // namespace

// The name is used only in the error text; the template argument sets the accepted range.
Decoded<std::int64_t> JsonDecoder<std::int64_t>::decode(const Json& json) { return decodeInteger<std::int64_t>(json, "Int64"); }
Decoded<std::uint64_t> JsonDecoder<std::uint64_t>::decode(const Json& json) { return decodeInteger<std::uint64_t>(json, "UInt64"); }
Decoded<std::uint16_t> JsonDecoder<std::uint16_t>::decode(const Json& json) { return decodeInteger<std::uint16_t>(json, "UInt16"); }
Decoded<std::uint32_t> JsonDecoder<std::uint32_t>::decode(const Json& json) { return decodeInteger<std::uint32_t>(json, "UInt32"); }
Decoded<int> JsonDecoder<int>::decode(const Json& json) { return decodeInteger<int>(json, "Int"); }

Decoded<std::string> JsonDecoder<std::string>::decode(const Json& json) {
  if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
  return json.get<std::string>();
}

Decoded<Uuid> JsonDecoder<Uuid>::decode(const Json& json) {
  // This check must come first: get_ref throws the library's own exception on a non-string, which
  // the DecodingFailure handlers would not catch.
  if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
  auto uuid = Uuid::fromString(json.get_ref<const std::string&>());
  if (!uuid) return std::unexpected(DecodingError::dataCorrupted("Attempted to decode UUID from invalid UUID string."));
  return *uuid;
}

}  // namespace qf

#pragma once
// Enumerations stored by text keep that text in one table per type: `EnumText<E>::cases` lists
// every case with its raw text, in declaration order. `toString`, `fromString<E>`, `allCases<E>`
// and the JSON decoder are derived from it. Raw texts are file format: reading is exact and
// case-sensitive.
#include "model/JsonCoding.h"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace qf {

template <class E>
struct EnumText;  // static constexpr std::array<std::pair<E, std::string_view>, N> cases;

template <class E>
concept TextEnum = requires { EnumText<E>::cases; };

template <TextEnum E>
constexpr std::string_view toString(E value) {
  for (const auto& [c, text] : EnumText<E>::cases)
    if (c == value) return text;
  return {};
}

template <TextEnum E>
constexpr std::optional<E> fromString(std::string_view text) {
  for (const auto& [c, raw] : EnumText<E>::cases)
    if (raw == text) return c;
  return std::nullopt;
}

template <TextEnum E>
constexpr auto allCases() {
  std::array<E, EnumText<E>::cases.size()> result{};
  for (std::size_t i = 0; i < result.size(); ++i) result[i] = EnumText<E>::cases[i].first;
  return result;
}

// Writes the raw text (never the underlying integer a JSON library would write by default).
template <TextEnum E>
void to_json(Json& json, const E& value) {
  json = std::string(toString(value));
}

template <TextEnum E>
struct JsonDecoder<E> {
  static Decoded<E> decode(const Json& json) {
    if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
    const auto& text = json.get_ref<const std::string&>();
    if (auto value = fromString<E>(text)) return *value;
    return std::unexpected(DecodingError::dataCorrupted("Cannot initialize from invalid String value " + text));
  }
};

}  // namespace qf

#pragma once
// For records that newer writers may extend with new enumeration texts: a text this reader does
// not know reads as the enumeration's `unknown` case; a value that is not text still fails.
//
//   kind = reader.required<OrUnknown<Kind>>("kind").value;
#include "model/EnumText.h"

namespace qf {

template <TextEnum E>
struct OrUnknown {
  E value = E::unknown;
};

template <TextEnum E>
struct JsonDecoder<OrUnknown<E>> {
  static Decoded<OrUnknown<E>> decode(const Json& json) {
    if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
    return OrUnknown<E>{fromString<E>(json.get_ref<const std::string&>()).value_or(E::unknown)};
  }
};

}  // namespace qf

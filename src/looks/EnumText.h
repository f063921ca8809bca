#pragma once
// Stored enumerations keep their raw text in one table each; these helpers turn a case into its
// text and back, refusing any text that names no case (exact, case-sensitive).
#include <array>
#include <cstddef>
#include <optional>
#include <string_view>

namespace qf {

template <typename Enum, std::size_t N>
constexpr std::string_view enumText(const std::array<std::string_view, N>& names, Enum value) {
  return names[static_cast<std::size_t>(value)];
}

template <typename Enum, std::size_t N>
constexpr std::optional<Enum> enumFromText(const std::array<std::string_view, N>& names, std::string_view text) {
  for (std::size_t index = 0; index < N; ++index)
    if (names[index] == text) return static_cast<Enum>(index);
  return std::nullopt;
}

}  // namespace qf

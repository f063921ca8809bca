#pragma once
// Random (version 4) UUIDs; text is the canonical 36-character form in upper case, as stored in
// project files. Reading accepts either case.
#include <array>
#include <compare>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct Uuid {
  std::array<std::uint8_t, 16> bytes{};

  static Uuid random();
  static std::optional<Uuid> fromString(std::string_view text);
  std::string toString() const;        // "A1B2C3D4-E5F6-47A8-9012-3456789ABCDE"
  std::string toLowerString() const;

  auto operator<=>(const Uuid&) const = default;
};

}  // namespace qf

template <>
struct std::hash<qf::Uuid> {
  std::size_t operator()(const qf::Uuid& uuid) const noexcept {
    std::size_t value = 1469598103934665603ull;
    for (auto byte : uuid.bytes) value = (value ^ byte) * 1099511628211ull;
    return value;
  }
};

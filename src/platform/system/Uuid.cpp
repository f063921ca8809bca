/*
 * Makes, parses and prints 16-byte UUIDs. Random ones are filled from the kernel and then stamped
 * with the version and variant bits. Parsing accepts just the 36-character hyphenated form and
 * does not check those bits.
 */
#include "platform/system/Uuid.h"

#include <stdexcept>
#include <sys/random.h>

namespace qf {

Uuid Uuid::random() {
  Uuid uuid;
  std::size_t filled = 0;
  // getrandom may deliver fewer bytes than asked, so the loop continues behind those already
  // filled.
  while (filled < uuid.bytes.size()) {
    const ssize_t count = ::getrandom(uuid.bytes.data() + filled, uuid.bytes.size() - filled, 0);
    if (count < 0) {
      // A signal interrupted the call before it delivered anything; trying again is enough.
      if (errno == EINTR) continue;
      throw std::runtime_error("getrandom failed");
    }
    filled += static_cast<std::size_t>(count);
  }
  // Keeps the low four bits: 0xFF becomes 0x4F here, and 0xBF in the variant line below.
  uuid.bytes[6] = static_cast<std::uint8_t>((uuid.bytes[6] & 0x0F) | 0x40);  // version 4
  uuid.bytes[8] = static_cast<std::uint8_t>((uuid.bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  return uuid;
}

std::optional<Uuid> Uuid::fromString(std::string_view text) {
  if (text.size() != 36) return std::nullopt;
  Uuid uuid;
  std::size_t byte = 0;
  for (std::size_t i = 0; i < text.size();) {
    // The groups between hyphens have even lengths (8, 4, 4, 4, 12), so a digit pair never
    // straddles a hyphen and text[i + 1] stays within the 36 characters.
    if (i == 8 || i == 13 || i == 18 || i == 23) {
      if (text[i] != '-') return std::nullopt;
      ++i;
      continue;
    }
    auto nibble = [](char c) -> int {
      if (c >= '0' && c <= '9') return c - '0';
      if (c >= 'a' && c <= 'f') return c - 'a' + 10;
      if (c >= 'A' && c <= 'F') return c - 'A' + 10;
      return -1;
    };
    const int high = nibble(text[i]), low = nibble(text[i + 1]);
    if (high < 0 || low < 0) return std::nullopt;
    uuid.bytes[byte++] = static_cast<std::uint8_t>(high << 4 | low);
    i += 2;
  }
  return uuid;
}

std::string Uuid::toString() const {
  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Byte indexes 4, 6, 8 and 10 correspond to the hyphens at text positions 8, 13, 18 and 23.
    if (i == 4 || i == 6 || i == 8 || i == 10) text += '-';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 0xF];
  }
  return text;
}

std::string Uuid::toLowerString() const {
  std::string text = toString();
  for (char& c : text)
    if (c >= 'A' && c <= 'F') c = static_cast<char>(c - 'A' + 'a');
  return text;
}

}  // namespace qf

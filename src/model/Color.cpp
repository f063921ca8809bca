/*
 * Reads a colour text by trimming it, gathering its digits into one number and splitting that by
 * the text's length.
 */
#include "model/Color.h"

#include <cctype>
#include <cstdint>

namespace qf {

Color Color::fromHex(std::string_view text) {
  auto alnum = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  while (!text.empty() && !alnum(text.front())) text.remove_prefix(1);
  while (!text.empty() && !alnum(text.back())) text.remove_suffix(1);

  std::uint64_t value = 0;
  for (char c : text) {
    int digit;
    if (c >= '0' && c <= '9') digit = c - '0';
    else if (c >= 'a' && c <= 'f') digit = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') digit = c - 'A' + 10;
    else break;  // the number ends at the first character that is no hexadecimal digit
    value = value * 16 + static_cast<std::uint64_t>(digit);
  }
  auto channel = [&](int shift, std::uint64_t mask = 0xFF) { return static_cast<double>((value >> shift) & mask); };
  // The length counts characters after the number too: "12345G" has six, but its value is 0x12345,
  // giving a red of 1/255.
  switch (text.size()) {
    // Multiplying by 17 doubles a digit, so F becomes 0xFF and 8 becomes 0x88.
    case 3: return {channel(8, 0xF) * 17 / 255, channel(4, 0xF) * 17 / 255, channel(0, 0xF) * 17 / 255, 1};
    case 6: return {channel(16) / 255, channel(8) / 255, channel(0) / 255, 1};
    case 8: return {channel(16) / 255, channel(8) / 255, channel(0) / 255, channel(24) / 255};
    default: return {};
  }
}

}  // namespace qf

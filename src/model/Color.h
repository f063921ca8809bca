#pragma once
// An sRGB colour with channels in 0 to 1, and the reading of colour texts that settings and
// snapshots store ("#3DC2BA").
#include <string_view>

namespace qf {

struct Color {
  double red = 0;
  double green = 0;
  double blue = 0;
  double alpha = 1;

  // Strips non-alphanumeric characters at both ends and reads the leading hexadecimal digits as
  // one number; by the stripped text's length that is RRGGBB, AARRGGBB or RGB (each digit times
  // 17, opaque). Any other length gives opaque black.
  static Color fromHex(std::string_view text);

  bool operator==(const Color&) const = default;
};

}  // namespace qf

#pragma once
// The capture mode of a recording as the stream-stop reports name it; the active-recording marker
// stores it as "recordingMode". The texts are stored and sent as they stand.
#include "model/EnumText.h"

namespace qf {

enum class UnexpectedStreamStopMode { display, window, area, unknown };

template <>
struct EnumText<UnexpectedStreamStopMode> {
  using E = UnexpectedStreamStopMode;
  static constexpr std::array cases{std::pair{E::display, std::string_view("display")},
                                    std::pair{E::window, std::string_view("window")},
                                    std::pair{E::area, std::string_view("area")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};

}  // namespace qf

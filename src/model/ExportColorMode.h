#pragma once
// The colour an export is written in, and the texts the export sheet shows for a mode given what
// is known of the recording's colour. Exports are always SDR.
#include "model/EnumText.h"

namespace qf {

enum class ExportColorMode { automatic, standard, displayP3 };
enum class ExportColorSourceSummary { checking, rec709, displayP3, rec2020SDR, hdr, unknown };

template <>
struct EnumText<ExportColorMode> {
  static constexpr std::array cases{std::pair{ExportColorMode::automatic, std::string_view("automatic")},
                                    std::pair{ExportColorMode::standard, std::string_view("standard")},
                                    std::pair{ExportColorMode::displayP3, std::string_view("displayP3")}};
};
template <>
struct EnumText<ExportColorSourceSummary> {
  using E = ExportColorSourceSummary;
  static constexpr std::array cases{std::pair{E::checking, std::string_view("checking")}, std::pair{E::rec709, std::string_view("rec709")},
                                    std::pair{E::displayP3, std::string_view("displayP3")},
                                    std::pair{E::rec2020SDR, std::string_view("rec2020SDR")}, std::pair{E::hdr, std::string_view("hdr")},
                                    std::pair{E::unknown, std::string_view("unknown")}};
};

struct ExportColorExplanation {
  std::string_view title;
  std::string_view detail;
  bool isWarning = false;
  bool operator==(const ExportColorExplanation&) const = default;
};

ExportColorExplanation explanation(ExportColorMode mode, ExportColorSourceSummary source);

}  // namespace qf

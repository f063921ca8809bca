/*
 * Defines the choices for camera and pointer motion and pairs each value with a fixed text. Each
 * enumeration has an `EnumText` specialization whose `cases` table holds the pairs, and the shared
 * text conversions work from such tables. An enumeration and its table must change together, since
 * nothing here ties their lengths to each other.
 */
#pragma once
// The enumerations of a project's camera and pointer motion settings, carried by the export
// settings and the render data (the settings record itself belongs to the looks layer).
#include "model/EnumText.h"

namespace qf {

// The enumerations are scoped, so `steady` and `balanced` can recur in several of them without
// clashing. The numeric values differ, though: `steady` is 0 here and 2 in `MotionResponse`, so
// never convert between them by number.
enum class MotionStyle { steady, balanced, cinematic };
enum class MotionSpeed { slow, normal, fast };
enum class MotionResponse { responsive, balanced, steady };
enum class MotionBlurStrength { off, subtle, strong };
enum class ZoomLevelUnits { area, linear };
enum class CameraBehaviorMode { smartFraming, classic };
enum class MotionLevel { tight, balanced, loose };

template <>
struct EnumText<MotionStyle> {
  // `std::string_view` is spelled out because `std::pair` would otherwise deduce `const char*`.
  // The array's size and element type are deduced too, so every entry must be the same pair type.
  static constexpr std::array cases{std::pair{MotionStyle::steady, std::string_view("steady")},
                                    std::pair{MotionStyle::balanced, std::string_view("balanced")},
                                    std::pair{MotionStyle::cinematic, std::string_view("cinematic")}};
};
template <>
struct EnumText<MotionSpeed> {
  static constexpr std::array cases{std::pair{MotionSpeed::slow, std::string_view("slow")}, std::pair{MotionSpeed::normal, std::string_view("normal")},
                                    std::pair{MotionSpeed::fast, std::string_view("fast")}};
};
template <>
struct EnumText<MotionResponse> {
  static constexpr std::array cases{std::pair{MotionResponse::responsive, std::string_view("responsive")},
                                    std::pair{MotionResponse::balanced, std::string_view("balanced")},
                                    std::pair{MotionResponse::steady, std::string_view("steady")}};
};
template <>
struct EnumText<MotionBlurStrength> {
  static constexpr std::array cases{std::pair{MotionBlurStrength::off, std::string_view("off")},
                                    std::pair{MotionBlurStrength::subtle, std::string_view("subtle")},
                                    std::pair{MotionBlurStrength::strong, std::string_view("strong")}};
};
template <>
struct EnumText<ZoomLevelUnits> {
  static constexpr std::array cases{std::pair{ZoomLevelUnits::area, std::string_view("area")}, std::pair{ZoomLevelUnits::linear, std::string_view("linear")}};
};
template <>
struct EnumText<CameraBehaviorMode> {
  // The text repeats the enumerator's spelling, inner capital included; changing it would change
  // what the value is written as.
  static constexpr std::array cases{std::pair{CameraBehaviorMode::smartFraming, std::string_view("smartFraming")},
                                    std::pair{CameraBehaviorMode::classic, std::string_view("classic")}};
};
template <>
struct EnumText<MotionLevel> {
  static constexpr std::array cases{std::pair{MotionLevel::tight, std::string_view("tight")}, std::pair{MotionLevel::balanced, std::string_view("balanced")},
                                    std::pair{MotionLevel::loose, std::string_view("loose")}};
};

}  // namespace qf

#pragma once
// One exact pointer button event of a recording in media time, with the small enumerations
// that describe the pointer capture.
#include "model/EnumText.h"
#include "model/Geometry.h"

#include <cstdint>
#include <optional>

namespace qf {

enum class RecordedPointerEventPhase { down, up, cancel };
enum class RecordedPointerEventCancellationReason { pause, recordingStopped, captureEndedUnexpectedly, eventTapUnavailable };
// Whether the pointer event tap ran for the recording; only `available` events are trusted.
enum class PointerEventCaptureStatus { available, eventTapUnavailable };
// What a cursor data package offers its readers; derived, never stored.
enum class PointerEventCapability { exact, timingOnly, unavailable };

template <>
struct EnumText<RecordedPointerEventPhase> {
  static constexpr std::array cases{std::pair{RecordedPointerEventPhase::down, std::string_view("down")},
                                    std::pair{RecordedPointerEventPhase::up, std::string_view("up")},
                                    std::pair{RecordedPointerEventPhase::cancel, std::string_view("cancel")}};
};
template <>
struct EnumText<RecordedPointerEventCancellationReason> {
  using E = RecordedPointerEventCancellationReason;
  static constexpr std::array cases{std::pair{E::pause, std::string_view("pause")},
                                    std::pair{E::recordingStopped, std::string_view("recordingStopped")},
                                    std::pair{E::captureEndedUnexpectedly, std::string_view("captureEndedUnexpectedly")},
                                    std::pair{E::eventTapUnavailable, std::string_view("eventTapUnavailable")}};
};
template <>
struct EnumText<PointerEventCaptureStatus> {
  static constexpr std::array cases{std::pair{PointerEventCaptureStatus::available, std::string_view("available")},
                                    std::pair{PointerEventCaptureStatus::eventTapUnavailable, std::string_view("eventTapUnavailable")}};
};
template <>
struct EnumText<PointerEventCapability> {
  static constexpr std::array cases{std::pair{PointerEventCapability::exact, std::string_view("exact")},
                                    std::pair{PointerEventCapability::timingOnly, std::string_view("timingOnly")},
                                    std::pair{PointerEventCapability::unavailable, std::string_view("unavailable")}};
};

struct RecordedPointerEvent {
  std::uint64_t sequence = 0;  // a synthetic press carries the number of the press it stands for
  double timestamp = 0;        // media time, seconds
  RecordedPointerEventPhase phase = RecordedPointerEventPhase::down;
  std::int64_t buttonNumber = 0;  // 0 primary, 1 secondary, 2 and up others
  std::int64_t clickCount = 1;
  Point locationInCapture;        // capture points from the top-left corner
  bool isInsideCaptureRegion = false;
  std::optional<bool> isCaptureExcluded;
  std::optional<RecordedPointerEventCancellationReason> cancellationReason;

  static Decoded<RecordedPointerEvent> decode(const Json& json);
  bool operator==(const RecordedPointerEvent&) const = default;
};

void to_json(Json& json, const RecordedPointerEvent& event);

}  // namespace qf

#pragma once
// One capturable window as the window list sees it, and whether a window target records a single
// window or a group. Held in memory only.
#include "model/EnumText.h"
#include "model/Geometry.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace qf {

enum class WindowCaptureKind { single, grouped };

template <>
struct EnumText<WindowCaptureKind> {
  static constexpr std::array cases{std::pair{WindowCaptureKind::single, std::string_view("single")},
                                    std::pair{WindowCaptureKind::grouped, std::string_view("grouped")}};
};

struct WindowInfo {
  std::uint32_t id = 0;  // the window server's window number
  std::int32_t ownerPID = 0;
  std::optional<std::string> appName;
  std::optional<std::string> windowName;
  Rect frame;  // global points, origin at the top left of the main display, y downwards
  bool isOnScreen = true;
  std::int64_t layer = 0;
  std::vector<std::uint32_t> memberWindowIDs;  // the windows of a grouped target, in list order
  WindowCaptureKind captureKind = WindowCaptureKind::single;
  std::optional<std::uint32_t> displayID;

  // "App - Title", the application alone when the title is empty or equals it, "Unknown App"
  // without an application name.
  std::string displayName() const;

  // Identity: number, kind, members in order and the frame rounded outward to whole points.
  bool operator==(const WindowInfo& other) const;
};

}  // namespace qf

template <>
struct std::hash<qf::WindowInfo> {
  std::size_t operator()(const qf::WindowInfo& info) const noexcept;
};

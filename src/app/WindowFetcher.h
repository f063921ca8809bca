#pragma once
// The other applications' windows that the window picker offers as capture targets: on-screen,
// normal windows of at least 50 × 50 that belong to another process and carry a name, each tied to
// the display under its centre; a column of stacked windows of one application on one display
// becomes one grouped target; the list is sorted by name and equal names are numbered. Each call
// reads the X server afresh (through the screen layer's shareable content) and keeps nothing.
#include "model/WindowInfo.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct ShareableContent;

class WindowFetcher {
public:
  struct BucketKey {
    std::int32_t ownerPID = 0;
    std::uint32_t displayID = 0;
    auto operator<=>(const BucketKey&) const = default;
  };

  static constexpr double kMinimumWindowSize = 50;
  static constexpr double kColumnEdgeTolerance = 16;
  static constexpr double kColumnWidthRatio = 0.85;
  static constexpr double kStackingGap = 12;
  static constexpr double kGroupHeightMargin = 40;
  static constexpr double kOrderTolerance = 0.5;

  static const std::vector<std::string>& excludedOwnerNames();

  // Any thread; an empty list (and an error line) when the window server cannot be read.
  static std::vector<WindowInfo> fetchEligibleWindows(const std::string& displayName = {});

  // The steps, over a snapshot of the window server.
  static std::vector<WindowInfo> eligibleWindows(const ShareableContent& content, std::int64_t ownProcessID);
  static std::optional<std::uint32_t> displayID(const ShareableContent& content, const Rect& frame);
  static std::vector<WindowInfo> groupStackedWindows(const std::vector<WindowInfo>& windows);
  static std::map<BucketKey, std::vector<WindowInfo>> bucketWindows(const std::vector<WindowInfo>& windows);
  static std::optional<WindowInfo> makeStackedGroup(const std::vector<WindowInfo>& run);
  static const WindowInfo& representativeWindow(const std::vector<WindowInfo>& run);
  // Display-name order (case-insensitive, stable), then equal names numbered " (2)", " (3)", ….
  static void sortAndNumber(std::vector<WindowInfo>& windows);
};

}  // namespace qf

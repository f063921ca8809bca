#pragma once
// X reports presses one by one; the click count (1 for a click, 2 for a double click, …) is
// derived here the way the desktop does it: a press continues the series when it is of the same
// button, comes within the double-click interval of the previous press and lies within the
// double-click distance of it on both axes.
#include <cstdint>
#include <optional>

#include "platform/screen/InputDisplayConnection.h"

namespace qf {

struct DoubleClickSettings {
  // The usual desktop values, used when the session publishes none.
  static constexpr double kDefaultIntervalSeconds = 0.4;
  static constexpr double kDefaultDistancePixels = 4.0;

  double intervalSeconds = kDefaultIntervalSeconds;
  double distancePixels = kDefaultDistancePixels;

  // Reads "Net/DoubleClickTime" and "Net/DoubleClickDistance" from the session's XSETTINGS
  // manager; each missing value keeps its default.
  static DoubleClickSettings fromSession(const InputDisplayConnection& connection);
};

class ClickCounter {
public:
  explicit ClickCounter(DoubleClickSettings settings = {}) : settings_(settings) {}

  // The click count of a press of `button` at `timeSeconds` and root position (x, y).
  int press(int64_t button, double timeSeconds, double x, double y);
  // Forget the series (the pointer left, the monitor restarted).
  void reset() { last_.reset(); }

private:
  struct Press {
    int64_t button;
    double timeSeconds;
    double x;
    double y;
    int count;
  };
  DoubleClickSettings settings_;
  std::optional<Press> last_;
};

}  // namespace qf

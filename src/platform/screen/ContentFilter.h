#pragma once
// What a screen stream shows: a display (optionally leaving out windows, by window or by owning
// application), a display showing only some windows, or one window on its own. A filter is a
// value made from shareable content; the stream resolves which windows it leaves out or keeps on
// every frame, so a window of an excluded application that opens later is left out too.
#include "platform/screen/ShareableContent.h"

#include <QRectF>

#include <cstdint>
#include <set>
#include <vector>

namespace qf {

class ContentFilter {
public:
  enum class Kind {
    display,                  // the display, minus excluded windows and applications
    displayIncludingWindows,  // only the given windows, in their places on the display
    window,                   // one window alone, wherever it is
  };

  // The display, without the windows of `excludingApplications` except `exceptingWindows`.
  static ContentFilter display(const ShareableDisplay& display, const std::vector<RunningApplication>& excludingApplications,
                               const std::vector<ShareableWindow>& exceptingWindows);
  // The display without these windows.
  static ContentFilter display(const ShareableDisplay& display, const std::vector<ShareableWindow>& excludingWindows = {});
  static ContentFilter displayIncludingWindows(const ShareableDisplay& display,
                                               const std::vector<ShareableWindow>& includingWindows);
  static ContentFilter desktopIndependentWindow(const ShareableWindow& window);

  Kind kind() const { return kind_; }
  const ShareableDisplay& targetDisplay() const { return display_; }
  const ShareableWindow& targetWindow() const { return window_; }
  const std::set<std::int64_t>& excludedProcessIDs() const { return excludedProcessIDs_; }
  const std::set<std::uint32_t>& excludedWindowIDs() const { return excludedWindowIDs_; }
  const std::set<std::uint32_t>& exceptedWindowIDs() const { return exceptedWindowIDs_; }
  const std::set<std::uint32_t>& includedWindowIDs() const { return includedWindowIDs_; }

  // Whether frames must be composed from window pixmaps (Composite) rather than read from the root.
  bool leavesWindowsOut() const { return kind_ == Kind::display && (!excludedProcessIDs_.empty() || !excludedWindowIDs_.empty()); }
  // The display's frame, or the window's at the time the filter was made (display points).
  QRectF contentRect() const { return kind_ == Kind::window ? window_.frame : display_.frame; }

private:
  Kind kind_ = Kind::display;
  ShareableDisplay display_;
  ShareableWindow window_;
  std::set<std::int64_t> excludedProcessIDs_;
  std::set<std::uint32_t> excludedWindowIDs_;
  std::set<std::uint32_t> exceptedWindowIDs_;
  std::set<std::uint32_t> includedWindowIDs_;
};

}  // namespace qf

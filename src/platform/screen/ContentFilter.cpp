/*
 * Builds filter values without asking the X server anything. Each factory starts from a default
 * filter, sets its kind and copies in the display or window it targets, then reduces the given
 * applications and windows to sets of IDs. Sets that a factory does not fill stay empty, and
 * duplicates in the input collapse.
 */
#include "platform/screen/ContentFilter.h"

namespace qf {

ContentFilter ContentFilter::display(const ShareableDisplay& display,
                                     const std::vector<RunningApplication>& excludingApplications,
                                     const std::vector<ShareableWindow>& exceptingWindows) {
  ContentFilter filter;
  filter.kind_ = Kind::display;
  filter.display_ = display;
  for (const auto& application : excludingApplications) filter.excludedProcessIDs_.insert(application.processID);
  for (const auto& window : exceptingWindows) {
    filter.exceptedWindowIDs_.insert(window.windowID);
    filter.exceptedWindowIDs_.insert(window.topLevelWindowID);
  }
  return filter;
}

ContentFilter ContentFilter::display(const ShareableDisplay& display, const std::vector<ShareableWindow>& excludingWindows) {
  ContentFilter filter;
  filter.kind_ = Kind::display;
  filter.display_ = display;
  for (const auto& window : excludingWindows) {
    filter.excludedWindowIDs_.insert(window.windowID);
    // A window is listed under its own ID and its top-level window's, so window 7 inside top-level
    // 5 gives {5, 7}. A top-level ID of 0 is not inserted.
    if (window.topLevelWindowID) filter.excludedWindowIDs_.insert(window.topLevelWindowID);
  }
  return filter;
}

ContentFilter ContentFilter::displayIncludingWindows(const ShareableDisplay& display,
                                                     const std::vector<ShareableWindow>& includingWindows) {
  ContentFilter filter;
  // The kind stays displayIncludingWindows even for an empty list, which keeps "show none of the
  // windows" distinct from a plain display.
  filter.kind_ = Kind::displayIncludingWindows;
  filter.display_ = display;
  for (const auto& window : includingWindows) {
    filter.includedWindowIDs_.insert(window.windowID);
    if (window.topLevelWindowID) filter.includedWindowIDs_.insert(window.topLevelWindowID);
  }
  return filter;
}

ContentFilter ContentFilter::desktopIndependentWindow(const ShareableWindow& window) {
  ContentFilter filter;
  filter.kind_ = Kind::window;
  filter.window_ = window;
  return filter;
}

}  // namespace qf

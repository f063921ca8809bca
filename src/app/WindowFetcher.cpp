/*
 * Turns one snapshot of the window server into the list of capture targets. fetchEligibleWindows
 * loads the snapshot and hands it with this process's id to eligibleWindows, which filters the
 * windows, ties them to displays, merges stacked ones through groupStackedWindows and finally
 * calls sortAndNumber. Grouping has to come before numbering, so that a merged column counts as
 * one entry among equal names. The functions pass their lists along as arguments and share no
 * changing state.
 */
#include "app/WindowFetcher.h"

#include "app/AppLog.h"
#include "platform/screen/ShareableContent.h"

#include <QString>

#include <algorithm>
#include <cmath>
#include <set>
#include <unistd.h>

namespace qf {

namespace {

double area(const WindowInfo& window) { return window.frame.width() * window.frame.height(); }

// Larger areas go first; areas no more than 0.5 apart count as equal, and then the lower id leads.
bool areaOrder(const WindowInfo& a, const WindowInfo& b) {
  const double difference = area(a) - area(b);
  if (std::abs(difference) > WindowFetcher::kOrderTolerance) return difference > 0;
  return a.id < b.id;
}

bool topToBottomOrder(const WindowInfo& a, const WindowInfo& b) {
  const double difference = a.frame.minY() - b.frame.minY();
  if (std::abs(difference) > WindowFetcher::kOrderTolerance) return difference < 0;
  return a.id < b.id;
}

std::string trimmed(const std::string& text) {
  return QString::fromStdString(text).trimmed().toStdString();
}

// Needs a non-empty run because of front(); makeStackedGroup turns away runs of fewer than two
// before calling it.
Rect unionOf(const std::vector<WindowInfo>& run) {
  double minX = run.front().frame.minX(), minY = run.front().frame.minY();
  double maxX = run.front().frame.maxX(), maxY = run.front().frame.maxY();
  for (const auto& window : run) {
    minX = std::min(minX, window.frame.minX());
    minY = std::min(minY, window.frame.minY());
    maxX = std::max(maxX, window.frame.maxX());
    maxY = std::max(maxY, window.frame.maxY());
  }
  return {minX, minY, maxX - minX, maxY - minY};
}

// std::unique drops only neighbouring duplicates, hence the sort first.
std::vector<std::uint32_t> sortedDistinct(std::vector<std::uint32_t> ids) {
  std::sort(ids.begin(), ids.end());
  ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
  return ids;
}

}  // namespace

const std::vector<std::string>& WindowFetcher::excludedOwnerNames() {
  // The desktop shells' own surfaces (panels, desktops, notifications) by their WM_CLASS class,
  // for shells that do not mark them as dock or desktop windows.
  static const std::vector<std::string> names = {"Plasmashell", "Gnome-shell",   "Xfce4-panel", "Xfdesktop",
                                                 "Xfce4-notifyd", "Mate-panel", "Lxpanel",     "Polybar"};
  return names;
}

// The centre decides, so a window lying across two displays gets one id. QRectF::contains counts
// the edges as inside, so for a centre on a shared edge, or where displays overlap, the first
// display in the list wins.
std::optional<std::uint32_t> WindowFetcher::displayID(const ShareableContent& content, const Rect& frame) {
  const QPointF centre(frame.midX(), frame.midY());
  for (const ShareableDisplay& display : content.displays)
    if (display.frame.contains(centre)) return display.displayID;
  return std::nullopt;
}

std::vector<WindowInfo> WindowFetcher::eligibleWindows(const ShareableContent& content, std::int64_t ownProcessID) {
  std::vector<WindowInfo> result;
  for (const ShareableWindow& window : content.windows) {
    // Without an owning process the window misses a required value.
    if (!window.owningApplication) continue;
    if (window.owningApplication->processID == ownProcessID || !window.isOnScreen) continue;
    // X11 has no window layers; menus, tooltips and other override-redirect popups (our own
    // overlays among them) and desktop or dock windows sit outside the normal window layer.
    if (window.isOverrideRedirect || window.isDesktopWindow) continue;
    if (window.frame.width() < kMinimumWindowSize || window.frame.height() < kMinimumWindowSize) continue;

    // The application's name: the class of WM_CLASS ("Gimp"), else the process name.
    std::optional<std::string> appName;
    if (!window.windowClass.empty()) appName = window.windowClass;
    else if (!window.owningApplication->applicationName.empty()) appName = window.owningApplication->applicationName;
    std::optional<std::string> windowName;
    if (!window.title.empty()) windowName = window.title;

    // An application called "unknown" counts as having no name here, and the window then needs a
    // title to stay; the text "unknown" is still stored in appName below.
    const bool usableOwner = appName && !appName->empty() && *appName != "unknown";
    if (!usableOwner && !windowName) continue;
    const auto& excluded = excludedOwnerNames();
    if (appName && std::find(excluded.begin(), excluded.end(), *appName) != excluded.end()) continue;

    WindowInfo info;
    info.id = window.windowID;
    info.ownerPID = static_cast<std::int32_t>(window.owningApplication->processID);
    info.appName = appName;
    info.windowName = windowName;
    info.frame = Rect(window.frame.x(), window.frame.y(), window.frame.width(), window.frame.height());
    info.isOnScreen = true;
    info.layer = 0;
    info.memberWindowIDs = {window.windowID};
    info.captureKind = WindowCaptureKind::single;
    info.displayID = displayID(content, info.frame);
    result.push_back(std::move(info));
  }
  result = groupStackedWindows(result);
  sortAndNumber(result);
  return result;
}

std::vector<WindowInfo> WindowFetcher::fetchEligibleWindows(const std::string& displayName) {
  const Logger& log = appLog(AppLogCategory::windowFetcher);
  auto content = ShareableContent::load({.excludeDesktopWindows = true, .onScreenWindowsOnly = true}, displayName);
  if (!content) {
    log.error("Could not get window list info. Screen Recording permission might be missing or denied.");
    return {};
  }
  auto windows = eligibleWindows(*content, getpid());
  // Counted after grouping: a merged column adds one, not the number of its windows.
  log.info("Found eligible external windows.", {{"count", windows.size()}});
  return windows;
}

std::map<WindowFetcher::BucketKey, std::vector<WindowInfo>> WindowFetcher::bucketWindows(
    const std::vector<WindowInfo>& windows) {
  std::map<BucketKey, std::vector<WindowInfo>> buckets;
  // Windows keep their incoming order inside a bucket. The 0 is used for a missing display;
  // groupStackedWindows passes only windows that have one.
  for (const auto& window : windows) buckets[{window.ownerPID, window.displayID.value_or(0)}].push_back(window);
  return buckets;
}

// Takes the windows of a bucket from the largest down as anchors, gathers the column around the
// anchor and tries to merge the unbroken run that holds it. The ids in consumed are already in the
// result, which keeps a window from appearing both alone and in a group.
std::vector<WindowInfo> WindowFetcher::groupStackedWindows(const std::vector<WindowInfo>& windows) {
  std::vector<WindowInfo> withDisplay, withoutDisplay;
  for (const auto& window : windows) (window.displayID ? withDisplay : withoutDisplay).push_back(window);

  std::vector<WindowInfo> result;
  std::set<std::uint32_t> consumed;
  for (auto& [key, bucket] : bucketWindows(withDisplay)) {
    std::stable_sort(bucket.begin(), bucket.end(), areaOrder);
    for (const WindowInfo& anchor : bucket) {
      if (consumed.contains(anchor.id)) continue;
      std::vector<WindowInfo> column;
      for (const WindowInfo& candidate : bucket) {
        if (consumed.contains(candidate.id)) continue;
        // Both side edges must lie within 16 of the anchor's, which can cost 32 of width, so the
        // 0.85 ratio only decides for anchors narrower than about 213 (32 / 0.15).
        const bool inColumn = candidate.id == anchor.id ||
                              (std::abs(candidate.frame.minX() - anchor.frame.minX()) <= kColumnEdgeTolerance &&
                               std::abs(candidate.frame.maxX() - anchor.frame.maxX()) <= kColumnEdgeTolerance &&
                               candidate.frame.width() >= kColumnWidthRatio * anchor.frame.width());
        if (inColumn) column.push_back(candidate);
      }
      std::stable_sort(column.begin(), column.end(), topToBottomOrder);
      const auto at = static_cast<std::size_t>(
          std::find_if(column.begin(), column.end(), [&](const WindowInfo& w) { return w.id == anchor.id; }) -
          column.begin());
      // The run grows from the anchor upwards, then downwards, until a gap between neighbours
      // exceeds 12. Overlapping neighbours join too: spans 100 to 400 and 390 to 600 have a gap of
      // -10.
      std::size_t first = at, last = at;
      while (first > 0 && column[first].frame.minY() - column[first - 1].frame.maxY() <= kStackingGap) --first;
      while (last + 1 < column.size() && column[last + 1].frame.minY() - column[last].frame.maxY() <= kStackingGap)
        ++last;
      const std::vector<WindowInfo> run(column.begin() + static_cast<std::ptrdiff_t>(first),
                                        column.begin() + static_cast<std::ptrdiff_t>(last) + 1);
      if (auto group = makeStackedGroup(run)) {
        for (std::uint32_t id : group->memberWindowIDs) consumed.insert(id);
        result.push_back(std::move(*group));
      } else {
        // Only the anchor is settled when the run makes no group; the run's other windows stay
        // free to become anchors themselves or to join a later column.
        consumed.insert(anchor.id);
        result.push_back(anchor);
      }
    }
  }
  result.insert(result.end(), withoutDisplay.begin(), withoutDisplay.end());
  return result;
}

std::optional<WindowInfo> WindowFetcher::makeStackedGroup(const std::vector<WindowInfo>& run) {
  if (run.size() < 2) return std::nullopt;
  const Rect united = unionOf(run);
  double tallest = 0;
  for (const auto& window : run) tallest = std::max(tallest, window.frame.height());
  // Rules out windows that mostly cover one another: one 500 high with one of 300 wholly inside it
  // spans 500, less than 500 + 40.
  if (united.height() < tallest + kGroupHeightMargin) return std::nullopt;
  // The column test measured against the anchor alone, and windows leaning out to both sides widen
  // the union: 84 to 234, 100 to 250 and 116 to 266 span 182, and their width of 150 is below 0.85
  // × 182 = 154.7.
  for (const auto& window : run)
    if (window.frame.width() < kColumnWidthRatio * united.width()) return std::nullopt;

  const WindowInfo& representative = representativeWindow(run);
  WindowInfo group;
  group.id = representative.id;
  group.ownerPID = representative.ownerPID;
  group.appName = representative.appName;
  group.windowName = representative.windowName;
  group.layer = representative.layer;
  group.displayID = representative.displayID;
  group.frame = united;
  group.isOnScreen = true;
  std::vector<std::uint32_t> members;
  for (const auto& window : run) members.push_back(window.id);
  group.memberWindowIDs = sortedDistinct(std::move(members));
  group.captureKind = WindowCaptureKind::grouped;
  return group;
}

// The run must not be empty, and it must outlive the result, which refers to one of its elements.
const WindowInfo& WindowFetcher::representativeWindow(const std::vector<WindowInfo>& run) {
  auto meaningful = [](const WindowInfo& window) {
    if (!window.windowName) return false;
    const std::string title = trimmed(*window.windowName);
    return !title.empty() && (!window.appName || title != *window.appName);
  };
  // Titles filter only if at least one window passes; otherwise the loop would skip the whole run
  // and leave best null.
  const bool anyMeaningful = std::any_of(run.begin(), run.end(), meaningful);
  const WindowInfo* best = nullptr;
  for (const auto& window : run) {
    if (anyMeaningful && !meaningful(window)) continue;
    if (!best || area(window) > area(*best)) best = &window;  // ties keep the earlier one
  }
  return *best;
}

void WindowFetcher::sortAndNumber(std::vector<WindowInfo>& windows) {
  // Lower-cased code points (after canonical composition, so equivalent texts compare equal), not
  // a locale's collation.
  auto key = [](const WindowInfo& window) {
    return QString::fromStdString(window.displayName()).normalized(QString::NormalizationForm_C).toLower().toStdU32String();
  };
  std::vector<std::pair<std::u32string, WindowInfo>> keyed;
  // key() returns before emplace_back moves the window, so the key is built from the intact names.
  for (auto& window : windows) keyed.emplace_back(key(window), std::move(window));
  std::stable_sort(keyed.begin(), keyed.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  windows.clear();
  std::map<std::string, int> counts;
  for (auto& [sortKey, window] : keyed) {
    // Read before the rename, so a third "Title" is counted under "Title" and becomes "Title (3)".
    // Counting uses the exact text: "title" and "Title" sort together but do not number each
    // other.
    const std::string name = window.displayName();
    if (const int count = counts[name]; count >= 1)
      window.windowName = window.windowName.value_or(window.appName.value_or("")) + " (" + std::to_string(count + 1) + ")";
    ++counts[name];
    windows.push_back(std::move(window));
  }
}

}  // namespace qf

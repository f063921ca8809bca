/*
 * Decides what a project-URL callback means after a discard, and delivers the discard announcement
 * to observers. Both URLs are standardised before comparison, and the tracker's pending transition
 * is consumed or dropped as callbacks arrive.
 */
#include "project/EditorDiscardTransition.h"

namespace qf {

std::filesystem::path standardizedURL(const std::filesystem::path& url) {
  std::filesystem::path normal = url.lexically_normal();
  // Normalising "/a/P/" keeps the final slash as an empty filename, so the parent "/a/P" is taken;
  // the root stays as it is.
  if (!normal.has_filename() && normal.has_parent_path() && normal != normal.root_path()) normal = normal.parent_path();
  return normal;
}

EditorProjectURLDisposition EditorDiscardTransition::matches(EditorDiscardTransitionTracker& tracker,
                                                             const std::optional<std::filesystem::path>& callbackURL,
                                                             const std::optional<std::filesystem::path>& currentURL) {
  const auto a = callbackURL ? std::optional(standardizedURL(*callbackURL)) : std::nullopt;
  const auto b = currentURL ? std::optional(standardizedURL(*currentURL)) : std::nullopt;
  auto clearUnlessMatches = [&](const std::filesystem::path& url) {
    if (tracker.pendingClear && standardizedURL(tracker.pendingClear->packageURL) != url) tracker.pendingClear.reset();
  };
  if (a != b) {
    // A stale callback still drops the pending clear when the current project is a different
    // package; with no current project it is kept.
    if (b) clearUnlessMatches(*b);
    return EditorProjectURLDisposition::stale;
  }
  if (a) {
    clearUnlessMatches(*a);
    return EditorProjectURLDisposition::apply;
  }
  // Both URLs are empty here. The expected clearing is swallowed once, so a second empty callback
  // is applied.
  if (tracker.pendingClear) {
    tracker.pendingClear.reset();
    return EditorProjectURLDisposition::discardClearConsumed;
  }
  return EditorProjectURLDisposition::apply;
}

EditorDiscardNotifications& EditorDiscardNotifications::shared() {
  static EditorDiscardNotifications notifications;
  return notifications;
}

std::uint64_t EditorDiscardNotifications::addObserver(Observer observer) {
  observers_.emplace(++nextToken_, std::move(observer));
  return nextToken_;
}

void EditorDiscardNotifications::removeObserver(std::uint64_t token) { observers_.erase(token); }

void EditorDiscardNotifications::post(const EditorDiscardTransition& transition) {
  // A copy, so an observer may remove itself while the notification is delivered.
  const auto observers = observers_;
  // Runs in token order, which is registration order; an observer removed during delivery is still
  // called this round.
  for (const auto& [token, observer] : observers) observer(transition);
}

}  // namespace qf

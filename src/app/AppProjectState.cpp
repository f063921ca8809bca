/*
 * Holds the open project's data and the recent list, and calls the notifications after a change.
 * The setters here store their values first and notify last, so a listener reads the new state.
 * Recent-list changes all go through setRecentURLs.
 */
#include "app/AppProjectState.h"

#include "app/RecentProjects.h"

namespace qf {

// The callbacks are called unchecked, so all three must be set; an empty std::function would
// throw.
AppProjectState::AppProjectState(RecentProjects* recents, Notifications notifications)
    : recents_(recents), notifications_(std::move(notifications)) {}

std::optional<std::filesystem::path> AppProjectState::openPackage() const {
  if (url_) return url_;
  if (paths_) return paths_->packageURL;
  return std::nullopt;
}

void AppProjectState::set(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosaveEnabled) {
  paths_ = paths;
  url_ = paths.packageURL;
  // The new claim is taken before the former one is replaced. A refusal leaves editLock_ empty,
  // and the project is set all the same.
  auto claim = PackageEditLock::acquire(paths.packageURL);
  editLock_ = claim ? std::optional(std::move(*claim)) : std::nullopt;
  manifest_ = manifest;
  autosaveEnabled_ = autosaveEnabled;
  hasUnsavedChanges_ = false;
  notifications_.projectChanged();
  notifications_.changed();
}

void AppProjectState::clear() {
  paths_.reset();
  editLock_.reset();
  url_.reset();
  manifest_.reset();
  autosaveEnabled_ = true;
  hasUnsavedChanges_ = false;
  notifications_.projectChanged();
  notifications_.changed();
}

void AppProjectState::setHasUnsavedChanges(bool value) {
  hasUnsavedChanges_ = value;
  notifications_.changed();
}

void AppProjectState::setPendingOpenURL(std::filesystem::path url) {
  pendingOpenURL_ = std::move(url);
  notifications_.changed();
}

std::optional<std::filesystem::path> AppProjectState::takePendingOpenURL() {
  auto url = std::move(pendingOpenURL_);
  // A moved-from optional still holds a value, so without the reset an emptied path would stay
  // pending.
  pendingOpenURL_.reset();
  return url;
}

void AppProjectState::setRecentURLs(std::vector<std::filesystem::path> urls) {
  recentURLs_ = std::move(urls);
  notifications_.recentProjectsChanged();
  notifications_.changed();
}

void AppProjectState::refreshRecents() {
  setRecentURLs(recents_ ? recents_->recentDocumentURLs() : std::vector<std::filesystem::path>{});
}

void AppProjectState::clearRecents() {
  if (recents_) recents_->clearRecentDocuments();
  refreshRecents();
}

void AppProjectState::noteRecent(const std::filesystem::path& url) {
  if (recents_) recents_->noteNewRecentDocumentURL(url);
  refreshRecents();
}

}  // namespace qf

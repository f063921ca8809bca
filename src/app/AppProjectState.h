#pragma once
// What the application knows of the open project and of recent ones: the package and its
// manifest, the media the recorder and the editor read, whether it autosaves and has unsaved
// changes, a package asked for before launching finished, and the recent-projects list. Every
// change is announced through `Notifications`, so the delegate can publish it. Main thread.
#include "app/AppSurfaces.h"
#include "project/PackageEditLock.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <vector>

namespace qf {

class RecentProjects;

class AppProjectState {
public:
  struct Notifications {
    std::function<void()> changed;
    std::function<void()> projectChanged;
    std::function<void()> recentProjectsChanged;
  };

  // `recents` may be absent: the list then stays empty.
  AppProjectState(RecentProjects* recents, Notifications notifications);

  const std::optional<std::filesystem::path>& url() const { return url_; }
  const std::optional<ProjectStore::Paths>& paths() const { return paths_; }
  const std::optional<PackageManifest>& manifest() const { return manifest_; }
  const std::optional<ProjectMedia>& media() const { return media_; }
  bool autosaveEnabled() const { return autosaveEnabled_; }
  bool hasUnsavedChanges() const { return hasUnsavedChanges_; }
  // The package of the open project, by its URL or else its paths.
  std::optional<std::filesystem::path> openPackage() const;

  void set(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosaveEnabled);
  void clear();
  void setMedia(ProjectMedia media) { media_ = std::move(media); }
  void setHasUnsavedChanges(bool value);

  // A package to open once launching has finished.
  const std::optional<std::filesystem::path>& pendingOpenURL() const { return pendingOpenURL_; }
  void setPendingOpenURL(std::filesystem::path url);
  std::optional<std::filesystem::path> takePendingOpenURL();

  const std::vector<std::filesystem::path>& recentURLs() const { return recentURLs_; }
  void setRecentURLs(std::vector<std::filesystem::path> urls);
  // Reads the list again from the recent-documents store.
  void refreshRecents();
  void clearRecents();
  // Puts `url` first in the store, then reads the list again.
  void noteRecent(const std::filesystem::path& url);

private:
  RecentProjects* recents_;
  Notifications notifications_;
  std::optional<std::filesystem::path> url_;
  std::optional<ProjectStore::Paths> paths_;
  // This process's claim on the open package, so another window does not edit it too.
  std::optional<PackageEditLock> editLock_;
  std::optional<PackageManifest> manifest_;
  std::optional<ProjectMedia> media_;
  bool autosaveEnabled_ = true;
  bool hasUnsavedChanges_ = false;
  std::optional<std::filesystem::path> pendingOpenURL_;
  std::vector<std::filesystem::path> recentURLs_;
};

}  // namespace qf

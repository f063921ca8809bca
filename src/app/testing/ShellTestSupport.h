#pragma once
// What the shell's window tests share: the services a test delegate runs with, a package on disk,
// and an answerer that waits for the shell's next alert on the display, reads it and clicks one of
// its buttons like a user.
#include "app/AppDelegate.h"
#include "app/AppPermissionCoordinator.h"
#include "app/AppReporting.h"
#include "app/LaunchTiming.h"
#include "app/RecentProjects.h"
#include "platform/system/SerialQueue.h"
#include "platform/system/UserDefaults.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"

#include <QAbstractButton>
#include <QApplication>
#include <QMessageBox>
#include <QTest>
#include <QTimer>

#include <QSet>

#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace qf::test {

// The process services of a test delegate, kept in `folder`: its own settings file and recents, the
// reporting and launch timing, and a permission coordinator that probes this session (no cameras).
struct AppTestServices {
  explicit AppTestServices(const std::filesystem::path& folder)
      : defaults(folder / "settings.ini"),
        recents(defaults),
        timingQueue("qf.test.launch-timing"),
        timing(reporting, timingQueue),
        coordinator(defaults, reporting, std::make_shared<SessionPermissionProbe>(SessionPermissionProbe::Sources{
                                             .videoDeviceFolder = (folder / "no-cameras").string()})) {}

  // The delegate's services over these, with `surfaces`; no install-location check.
  AppDelegate::Services services(AppSurfaceFactories surfaces) {
    AppDelegate::Services result;
    result.defaults = &defaults;
    result.reporting = &reporting;
    result.recents = &recents;
    result.launchTiming = &timing;
    result.checkInstallLocation = false;
    result.surfaces = std::move(surfaces);
    return result;
  }

  UserDefaults defaults;
  RecentProjects recents;
  AppReporting reporting;
  SerialQueue timingQueue;
  LaunchTiming timing;
  AppPermissionCoordinator coordinator;
};

struct SeenAlert {
  std::string text;
  std::string informative;
  std::vector<std::string> buttons;
  bool windowModal = false;
};

class AlertAnswerer : public QObject {
public:
  AlertAnswerer() {
    connect(&timer_, &QTimer::timeout, this, [this] { poll(); });
    timer_.start(20);
  }
  // Answers the next alert that shows with the button titled `button`.
  void answer(std::string button) { answers_.push_back(std::move(button)); }
  const std::vector<SeenAlert>& seen() const { return seen_; }
  // Runs before the click, while the alert is still up.
  std::function<void(const SeenAlert&)> onShown;

private:
  void poll() {
    if (answers_.empty()) return;
    for (QWidget* widget : QApplication::topLevelWidgets()) {
      auto* box = qobject_cast<QMessageBox*>(widget);
      if (!box || !box->isVisible() || box->objectName() != "quillframeAlert" || handled_.contains(box)) continue;
      handled_.insert(box);
      SeenAlert alert{box->text().toStdString(), box->informativeText().toStdString(), {}, box->windowModality() == Qt::WindowModal};
      QAbstractButton* target = nullptr;
      for (QAbstractButton* button : box->buttons()) {
        alert.buttons.push_back(button->text().toStdString());
        if (button->text().toStdString() == answers_.front()) target = button;
      }
      seen_.push_back(alert);
      if (onShown) onShown(alert);
      answers_.pop_front();
      if (target) QTest::mouseClick(target, Qt::LeftButton);
      return;
    }
  }
  QTimer timer_;
  std::deque<std::string> answers_;
  std::vector<SeenAlert> seen_;
  QSet<QMessageBox*> handled_;
};

// Environment variables set for a test and put back as they were when it ends.
class ScopedEnvironment {
public:
  ScopedEnvironment() = default;
  ScopedEnvironment(const ScopedEnvironment&) = delete;
  ScopedEnvironment& operator=(const ScopedEnvironment&) = delete;
  ~ScopedEnvironment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second) qputenv(it->first.c_str(), *it->second);
      else qunsetenv(it->first.c_str());
    }
  }
  void set(const std::string& name, const std::string& value) {
    saved_.emplace_back(name, qEnvironmentVariableIsSet(name.c_str()) ? std::optional(qgetenv(name.c_str())) : std::nullopt);
    qputenv(name.c_str(), QByteArray::fromStdString(value));
  }
  // A home folder of the test's own, so the user's standard folders (Documents, Videos) are in it.
  void setHome(const std::filesystem::path& home) {
    std::filesystem::create_directories(home);
    set("HOME", home.string());
    set("XDG_CONFIG_HOME", (home / ".config").string());
  }

private:
  std::vector<std::pair<std::string, std::optional<QByteArray>>> saved_;
};

// A package folder with a screen recording (any bytes; opening never decodes it), optionally a
// manifest and cursor data.
inline std::filesystem::path makePackage(const std::filesystem::path& folder, const std::string& name, bool withManifest,
                                         bool withCursorData = false) {
  const auto url = folder / (name + ".quillframe");
  std::filesystem::create_directories(url / "media");
  std::ofstream(url / "media" / "screen.mov") << "movie bytes";
  if (withCursorData) std::ofstream(url / "media" / "cursor.json") << "{}";
  if (withManifest) {
    PackageManifest manifest;
    manifest.projectId = "11111111-2222-4333-8444-555555555555";
    manifest.displayName = name;
    manifest.minimumAppVersion = "0.0";
    manifest.createdAt = currentDate();
    manifest.lastModifiedAt = manifest.createdAt;
    if (!ProjectStore::writeManifest(manifest, url / "manifest.json")) return {};
  }
  return url;
}

// Every file under `folder` with its bytes, to show that nothing was written.
inline std::map<std::string, std::string> snapshotFiles(const std::filesystem::path& folder) {
  std::map<std::string, std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(folder)) {
    if (!entry.is_regular_file()) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    files[entry.path().lexically_relative(folder).string()] =
        std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  return files;
}

}  // namespace qf::test

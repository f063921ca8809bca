#pragma once
// Opening project packages: the open panel, packages handed over on the command line, the one
// asked for before launching finished, and what happens to a package that cannot be opened (the
// recovery alert, a repaired copy, the trash, the plain error). An opened package becomes the
// open project of `AppProjectState`; showing it in the editor is the host's part. Main thread.
#include "project/QuillframeDocument.h"

#include <QObject>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QWidget;

namespace qf {

class AppAlerts;
class AppProjectState;
class RecordingControllerSurface;
struct AppReporting;

class AppProjectOpener : public QObject {
public:
  struct Host {
    std::function<bool()> isInitialized;
    std::function<bool()> editorWindowReady;
    std::function<RecordingControllerSurface*()> recordingController;
    // Shows the open project in the editor window.
    std::function<void()> showEditor;
    // Leaves the open project with unsaved changes, then opens `url`.
    std::function<void(const std::filesystem::path& url)> openAfterLeavingProject;
  };

  AppProjectOpener(AppProjectState& project, AppAlerts& alerts, const AppReporting& reporting, Host host);

  void openProject(const std::filesystem::path& url);
  void openPendingProject();
  // Only the first of the packages is opened.
  void openFiles(const std::vector<std::filesystem::path>& paths, const std::string& source);
  void showOpenPanel();
  void revealOpenProject();
  void presentOpenError(const std::string& description, QWidget* window);
  bool presentRecoverableOpenFailure(const QuillframeDocument::OpenError& error, const std::filesystem::path& url);
  void presentDamagedProjectAlert(const std::string& title, const std::string& message, const std::filesystem::path& url,
                                  bool canRepair);
  std::optional<std::filesystem::path> repairPackage(const std::filesystem::path& url);
  void moveToTrash(const std::filesystem::path& url);

private:
  AppProjectState& project_;
  AppAlerts& alerts_;
  const AppReporting& reporting_;
  Host host_;
};

}  // namespace qf

// Opening project packages, recent projects, and what the delegate does with packages that
// cannot be opened: the recovery alert, the repaired copy, the trash and the plain error.
#include "app/AppDelegate.h"

#include "app/AppLog.h"
#include "app/AppReporting.h"
#include "app/ProjectPackageRepair.h"
#include "app/RecentProjects.h"
#include "platform/system/FileManagerReveal.h"
#include "telemetry/ModalHangMonitor.h"

#include <QFile>
#include <QFileDialog>
#include <QMainWindow>
#include <QMessageBox>
#include <QPushButton>
#include <QUrl>

namespace qf {

namespace {

const Logger& projectLog() { return appLog(AppLogCategory::project); }

// Turns either kind of open error into text for an alert. Once the first test fails, std::get
// relies on the variant holding a FileError, because it throws on a mismatch; a new alternative
// would need its own branch here.
std::string describeOpenError(const QuillframeDocument::OpenError& error) {
  if (const auto* document = std::get_if<QuillframeDocumentError>(&error)) return document->errorDescription();
  const auto& file = std::get<FileError>(error);
  return file.message();
}

// Shows a package selected in the desktop's file manager.
bool revealInFileManager(const std::filesystem::path& url) {
  const auto shown = showItemsInFileManager({url});
  if (!shown) appLog(AppLogCategory::project).error("[PROJECT] Could not reveal package", {{"error", shown.error()}});
  return shown.has_value();
}

}  // namespace

// Replaces the whole project state before projectChanged goes out, so a listener does not meet new
// paths beside an old manifest. The autosave flag later steers beginProjectTransition: true
// flushes unsaved work through the editor, false asks the user.
void AppDelegate::setCurrentProject(const ProjectStore::Paths& paths, const PackageManifest& manifest, bool autosaveEnabled) {
  currentProjectPaths_ = paths;
  currentProjectURL_ = paths.packageURL;
  currentProjectManifest_ = manifest;
  autosaveEnabled_ = autosaveEnabled;
  hasUnsavedChanges_ = false;
  emit projectChanged();
  announce();
}

// Autosave returns to true and the unsaved flag to false, so with no project open a transition
// runs at once without a question.
void AppDelegate::clearCurrentProject() {
  currentProjectPaths_.reset();
  currentProjectURL_.reset();
  currentProjectManifest_.reset();
  autosaveEnabled_ = true;
  hasUnsavedChanges_ = false;
  emit projectChanged();
  announce();
}

// The list is read back from the service after a change instead of being edited here; with no
// service an empty list is published.
void AppDelegate::refreshRecentProjects() {
  setRecentProjectURLs(services_.recents ? services_.recents->recentDocumentURLs() : std::vector<std::filesystem::path>{});
}

void AppDelegate::clearRecentProjects() {
  if (services_.recents) services_.recents->clearRecentDocuments();
  refreshRecentProjects();
}

// Opens only the first path and ignores the others. The reporting service is used without a null
// test, so it has to be set before files can arrive.
void AppDelegate::applicationOpenFiles(const std::vector<std::filesystem::path>& paths, const std::string& source) {
  if (paths.empty()) return;
  appLog(AppLogCategory::appDelegate)
      .info("[OPEN_PROJECT] open files", {{"source", source},
                                          {"isInitialized", isInitialized_ ? "true" : "false"},
                                          {"videoEditorWindow", videoEditorWindow_ ? "set" : "nil"}});
  services_.reporting->breadcrumb("project_open", "Open via " + source + " handler",
                                  {{"source", source}, {"isInitialized", isInitialized_}, {"windowReady", videoEditorWindow_ != nullptr}});
  openProject(paths.front());
}

void AppDelegate::openPendingProject() {
  if (!pendingProjectOpenURL_) return;
  const auto url = *pendingProjectOpenURL_;
  // Cleared before the open, because openProject stores the path here again if the delegate is
  // still not initialized; clearing afterwards would lose it.
  pendingProjectOpenURL_.reset();
  openProject(url);
}

// Handles a request in a fixed order: held until initialization, shown if already open, sent
// through a transition if work is unsaved, and only then read from disk. A transition that
// completes calls this again with the unsaved flag cleared, so the second pass gets through to the
// load.
void AppDelegate::openProject(const std::filesystem::path& givenURL) {
  // The path is made absolute and loses its trailing separator, so one package given in two
  // spellings is compared and remembered in one form.
  const auto url = withoutTrailingSeparator(std::filesystem::absolute(givenURL));
  if (!isInitialized_) {
    // There is one slot, so a second request before initialization replaces the first.
    pendingProjectOpenURL_ = url;
    announce();
    return;
  }
  std::optional<std::filesystem::path> open = currentProjectURL_;
  if (!open && currentProjectPaths_) open = currentProjectPaths_->packageURL;
  // Reopening the current package only refreshes its recent entry and shows the editor role.
  // Nothing is reloaded, so unsaved edits stay in place.
  if (open && isSameProjectPackage(*open, url)) {
    projectLog().info("[PROJECT] Project already open", {privateField("path", open->string())});
    if (services_.recents) services_.recents->noteNewRecentDocumentURL(*open);
    refreshRecentProjects();
    showWindow(AppState::role(AppState::Role::videoEditor));
    return;
  }
  if (hasUnsavedChanges_) {
    // The result is ignored: if another transition is already running, this request is dropped.
    beginProjectTransition(PendingProjectAction::open(url));
    return;
  }
  // The package is read before any state changes, so a failed open leaves the current project as
  // it was.
  auto document = QuillframeDocument::open(url);
  if (!document) {
    if (!presentRecoverableOpenFailure(document.error(), url)) presentOpenProjectError(describeOpenError(document.error()), nullptr);
    return;
  }
  // Autosave starts off for an opened project, so leaving it with unsaved changes brings up the
  // save question instead of a silent flush.
  setCurrentProject(document->paths, document->manifest, false);

  const auto& paths = document->paths;
  std::error_code error;
  ProjectMedia media;
  media.screenRecordingURL = paths.screenRecordingURL;
  // The overload with an error code does not throw; a missing or unreadable file simply gives
  // false and the optional track stays unset.
  if (std::filesystem::is_regular_file(paths.cameraRecordingURL, error)) media.cameraRecordingURL = paths.cameraRecordingURL;
  // A microphone file that the recording controller recognises as its fallback sidecar is not
  // attached as the project's microphone track. Without a controller only the file's existence
  // counts.
  const bool sidecar = recordingController_ &&
                       recordingController_->isFallbackMicrophoneSidecar(paths.microphoneRecordingURL.lexically_normal());
  if (!sidecar && std::filesystem::is_regular_file(paths.microphoneRecordingURL, error)) {
    media.microphoneRecordingURL = paths.microphoneRecordingURL;
  }
  // No cursor file leaves no cursor reference at all: the previous project's pointer data must
  // not be shown over this recording.
  if (std::filesystem::is_regular_file(paths.cursorDataURL, error)) media.cursorDataURL = paths.cursorDataURL;
  // The media is stored before the editor role is shown, since showVideoEditorRole reads it for
  // its report and as the fallback video.
  projectMedia_ = media;
  if (recordingController_) recordingController_->useProjectMedia(media);

  if (services_.recents) services_.recents->noteNewRecentDocumentURL(url);
  refreshRecentProjects();
  showWindow(AppState::role(AppState::Role::videoEditor));
}

void AppDelegate::showOpenProjectPanel() {
  // Packages are folders: the dialog picks a folder whose name ends in ".quillframe".
  QFileDialog dialog(nullptr, QStringLiteral("Open Project"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
  dialog.setNameFilter(QStringLiteral("Quillframe projects (*.quillframe)"));
  dialog.setObjectName(QStringLiteral("openProjectPanel"));
  int result = QDialog::Rejected;
  {
    // The scope ends with the dialog, so the time openProject takes afterwards is not counted as
    // part of the open panel.
    ModalHangScope modal("open_panel");
    result = dialog.exec();
  }
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  openProject(dialog.selectedFiles().front().toStdString());
}

void AppDelegate::revealProjectInFileManager() {
  if (currentProjectURL_) revealInFileManager(*currentProjectURL_);
}

// Returns true when an alert was shown, which tells openProject to skip the plain error. File
// errors and the remaining document errors return false.
bool AppDelegate::presentRecoverableOpenFailure(const QuillframeDocument::OpenError& error, const std::filesystem::path& url) {
  const auto* document = std::get_if<QuillframeDocumentError>(&error);
  if (!document) return false;
  using Case = QuillframeDocumentError::Case;
  switch (document->kind) {
    case Case::invalidPackage:
    case Case::missingManifest:
    case Case::corruptedManifest: {
      std::string message = document->errorDescription();
      if (message.empty()) message = "This project is damaged or incomplete.";
      // Repair is offered only if the package still has its screen recording.
      presentDamagedProjectAlert("This project needs repair", message, url, packageHasScreenRecording(url));
      return true;
    }
    case Case::missingScreenRecording: {
      std::string message = document->errorDescription();
      if (message.empty()) message = "The screen recording is missing.";
      // Passing false leaves out the repair button, since the recording itself is what is missing.
      presentDamagedProjectAlert("Missing screen recording", message, url, false);
      return true;
    }
    default:
      return false;
  }
}

void AppDelegate::presentDamagedProjectAlert(const std::string& title, const std::string& message,
                                             const std::filesystem::path& url, bool canRepair) {
  AlertSpec spec{title, message, {}, "Cancel", true};
  if (canRepair) spec.buttons.push_back("Repair Copy");
  // The order matters because runAlert makes the first button the default: "Repair Copy" when
  // repair is possible, otherwise "Reveal in File Manager".
  spec.buttons.insert(spec.buttons.end(), {"Reveal in File Manager", "Move to Trash", "Cancel"});
  // The alert runs an event loop, and the delegate may be gone when the answer comes, hence the
  // guarded pointer.
  QPointer<AppDelegate> self(this);
  runAlert(spec, [self, url](const std::string& button) {
    if (!self) return;
    if (button == "Repair Copy") {
      // The copy goes through the normal open path, so a copy that still cannot be opened is
      // reported like any other package.
      if (auto copy = self->repairProjectPackage(url)) self->openProject(*copy);
    } else if (button == "Reveal in File Manager") {
      revealInFileManager(url);
    } else if (button == "Move to Trash") {
      self->movePackageToTrash(url);
    }
  });
}

// An empty result means the failure has already been shown, so the caller has nothing left to
// report.
std::optional<std::filesystem::path> AppDelegate::repairProjectPackage(const std::filesystem::path& url) {
  auto repaired = repairProjectPackageCopy(url);
  if (!repaired) {
    presentOpenProjectError(repaired.error(), nullptr);
    return std::nullopt;
  }
  return repaired->url;
}

void AppDelegate::movePackageToTrash(const std::filesystem::path& url) {
  QFile package(QString::fromStdString(url.string()));
  if (package.moveToTrash()) {
    projectLog().info("[PROJECT] Moved package to Trash", {privateField("path", url.string())});
    return;
  }
  // The file's own error text is used if there is one, so the alert does not come up empty.
  const std::string description = package.errorString().isEmpty() ? "The project could not be moved to the Trash."
                                                                   : package.errorString().toStdString();
  projectLog().error("[PROJECT] Failed to move package to Trash", {{"error", description}});
  presentOpenProjectError(description, nullptr);
}

void AppDelegate::presentOpenProjectError(const std::string& description, QWidget* window) {
  AlertSpec spec{"Unable to Open Project", description, {"OK"}, "OK", true};
  // A sheet is allowed only when a window is given; with null the call blocks until the alert is
  // answered.
  runAlert(spec, [](const std::string&) {}, window != nullptr);
}

// Shows the alert and passes the chosen button's title to the answer callback. As a sheet it
// returns at once and the answer follows later; otherwise it returns after the callback has run.
// Callers that capture local variables by reference must therefore pass false for allowSheet.
void AppDelegate::runAlert(const AlertSpec& spec, std::function<void(const std::string&)> answer, bool allowSheet) {
  // The observer hears of the alert before the box exists, and so before any event loop starts.
  if (alertObserver_) alertObserver_(spec.message, spec.buttons);
  auto* box = new QMessageBox(spec.warning ? QMessageBox::Warning : QMessageBox::Information,
                              QStringLiteral("Quillframe"), QString::fromStdString(spec.message));
  box->setObjectName(QStringLiteral("quillframeAlert"));
  box->setInformativeText(QString::fromStdString(spec.informative));
  box->setAccessibleName(QString::fromStdString(spec.message));
  std::map<QAbstractButton*, std::string> titles;
  for (std::size_t i = 0; i < spec.buttons.size(); ++i) {
    const auto& title = spec.buttons[i];
    auto* button = box->addButton(QString::fromStdString(title), i == 0 ? QMessageBox::AcceptRole : QMessageBox::ActionRole);
    titles[button] = title;
    if (title == spec.escapeButton) box->setEscapeButton(button);
    if (i == 0) box->setDefaultButton(button);
  }
  // The closure holds copies and no pointer to the delegate, so it can still run if the delegate
  // is destroyed while exec is looping. The box is released here in both modes, with deleteLater
  // because its own signal may be on the stack.
  auto respond = [box, titles, answer, escape = spec.escapeButton] {
    auto it = titles.find(box->clickedButton());
    // A box closed without a known button counts as the escape button, so closing the save
    // question means "Cancel".
    const std::string chosen = it == titles.end() ? escape : it->second;
    box->deleteLater();
    answer(chosen);
  };
  // A hidden editor window cannot carry a sheet, so the alert then falls back to the
  // application-modal form.
  const bool sheet = allowSheet && videoEditorWindow_ && videoEditorWindow_->isVisible();
  if (sheet) {
    // A sheet: modal to the editor window only; the answer arrives when it closes.
    box->setParent(videoEditorWindow_, Qt::Dialog);
    box->setWindowModality(Qt::WindowModal);
    connect(box, &QMessageBox::finished, this, respond);
    ModalHangScope::open(*box, "alert");
  } else {
    box->setWindowModality(Qt::ApplicationModal);
    {
      ModalHangScope modal("alert");
      box->exec();
    }
    respond();
  }
}

}  // namespace qf

/*
 * Takes a package path from the command line, the open panel or a repaired copy, and funnels it
 * through openProject. That method parks the path until launching has finished, then checks for
 * the same project, for unsaved changes and for another window's claim before it reads the
 * package. On success it fills AppProjectState, hands the media to the recorder and asks the host
 * to show the editor. On failure it shows either a recovery alert, whose buttons can lead back
 * into openProject, or a plain error.
 */
#include "app/AppProjectOpener.h"

#include "app/AppAlerts.h"
#include "app/AppLog.h"
#include "app/AppProjectState.h"
#include "app/AppReporting.h"
#include "app/AppSurfaces.h"
#include "app/ProjectPackageRepair.h"
#include "platform/system/FileManagerReveal.h"
#include "platform/system/Folders.h"
#include "project/ProjectStore.h"
#include "telemetry/ModalHangMonitor.h"

#include <QFile>
#include <QFileDialog>
#include <QPointer>

namespace qf {

namespace {

const Logger& projectLog() { return appLog(AppLogCategory::project); }

// OpenError is a variant: whatever is not a document error is taken as a FileError, and std::get
// would throw for a further alternative.
std::string describeOpenError(const QuillframeDocument::OpenError& error) {
  if (const auto* document = std::get_if<QuillframeDocumentError>(&error)) return document->errorDescription();
  const auto& file = std::get<FileError>(error);
  return file.message();
}

// Shows a package selected in the desktop's file manager.
bool revealInFileManager(const std::filesystem::path& url) {
  const auto shown = showItemsInFileManager({url});
  if (!shown) projectLog().error("[PROJECT] Could not reveal package", {{"error", shown.error()}});
  return shown.has_value();
}

// The media an opened package offers the recorder and the editor.
ProjectMedia mediaOf(const ProjectStore::Paths& paths, const RecordingControllerSurface* controller) {
  // Passing an error code makes is_regular_file return false for an unreadable path instead of
  // throwing, so such a file is simply left out.
  std::error_code error;
  ProjectMedia media;
  media.screenRecordingURL = paths.screenRecordingURL;
  if (std::filesystem::is_regular_file(paths.cameraRecordingURL, error)) media.cameraRecordingURL = paths.cameraRecordingURL;
  // A microphone file the controller recognises as its fallback sidecar is not offered as project
  // media. Without a controller this test is skipped and the file's existence alone decides.
  const bool sidecar = controller && controller->isFallbackMicrophoneSidecar(paths.microphoneRecordingURL.lexically_normal());
  if (!sidecar && std::filesystem::is_regular_file(paths.microphoneRecordingURL, error)) {
    media.microphoneRecordingURL = paths.microphoneRecordingURL;
  }
  // No cursor file leaves no cursor reference at all: the previous project's pointer data must
  // not be shown over this recording.
  if (std::filesystem::is_regular_file(paths.cursorDataURL, error)) media.cursorDataURL = paths.cursorDataURL;
  return media;
}

}  // namespace

AppProjectOpener::AppProjectOpener(AppProjectState& project, AppAlerts& alerts, const AppReporting& reporting, Host host)
    : project_(project), alerts_(alerts), reporting_(reporting), host_(std::move(host)) {}

void AppProjectOpener::openFiles(const std::vector<std::filesystem::path>& paths, const std::string& source) {
  // Also guards the front() call at the end.
  if (paths.empty()) return;
  const bool initialized = host_.isInitialized();
  const bool windowReady = host_.editorWindowReady();
  appLog(AppLogCategory::appDelegate)
      .info("[OPEN_PROJECT] open files", {{"source", source},
                                          {"isInitialized", initialized ? "true" : "false"},
                                          {"videoEditorWindow", windowReady ? "set" : "nil"}});
  reporting_.breadcrumb("project_open", "Open via " + source + " handler",
                        {{"source", source}, {"isInitialized", initialized}, {"windowReady", windowReady}});
  openProject(paths.front());
}

void AppProjectOpener::openPendingProject() {
  // Taking the path empties the slot first. Called before the host is initialized, openProject
  // would just park the same path again.
  if (auto url = project_.takePendingOpenURL()) openProject(*url);
}

void AppProjectOpener::openProject(const std::filesystem::path& givenURL) {
  // Normalised before it is stored or compared: "/p/a.quillframe/" becomes "/p/a.quillframe", and
  // a parked path no longer depends on the working directory.
  const auto url = withoutTrailingSeparator(std::filesystem::absolute(givenURL));
  if (!host_.isInitialized()) {
    // There is one slot, so a later request made during launch replaces an earlier one.
    project_.setPendingOpenURL(url);
    return;
  }
  // Checked ahead of unsaved changes, so asking for the project already open just brings up its
  // editor, with edits kept and no save question.
  if (const auto open = project_.openPackage(); open && isSameProjectPackage(*open, url)) {
    projectLog().info("[PROJECT] Project already open", {privateField("path", open->string())});
    project_.noteRecent(*open);
    host_.showEditor();
    return;
  }
  if (project_.hasUnsavedChanges()) {
    // Nothing is opened yet. The unsaved flag must be cleared before the host calls openProject
    // again, or the request would end up here once more.
    host_.openAfterLeavingProject(url);
    return;
  }
  // Refused before anything is read, so two windows never write the same package.
  if (auto claim = PackageEditLock::acquire(url); !claim && claim.error() == PackageEditLock::Refusal::openInAnotherWindow) {
    projectLog().notice("[PROJECT] Refused a project open in another window", {privateField("path", url.string())});
    alerts_.run({std::string(PackageEditLock::kOpenElsewhereTitle), PackageEditLock::openElsewhereMessage(url), {"OK"}, "OK", true},
                [](const std::string&) {}, false);
    return;
  }
  // Only openInAnotherWindow stops the opening; a claim refused for another reason still gets
  // here. The claim tested above is local to that if statement, and AppProjectState::set takes the
  // one that is kept.
  auto document = QuillframeDocument::open(url);
  if (!document) {
    // The plain error appears only when the recovery alert declines, so one failure gives one
    // alert. The project open before stays in place, because project_ has not been touched.
    if (!presentRecoverableOpenFailure(document.error(), url)) presentOpenError(describeOpenError(document.error()), nullptr);
    return;
  }
  // Autosave is off here, so leaving with unsaved changes asks the user instead of flushing.
  project_.set(document->paths, document->manifest, false);
  RecordingControllerSurface* controller = host_.recordingController();
  const ProjectMedia media = mediaOf(document->paths, controller);
  // setMedia announces nothing itself; the next changed notification comes from noteRecent below.
  project_.setMedia(media);
  if (controller) controller->useProjectMedia(media);
  project_.noteRecent(url);
  host_.showEditor();
}

void AppProjectOpener::showOpenPanel() {
  // Packages are folders: the dialog picks a folder whose name ends in ".quillframe".
  QFileDialog dialog(nullptr, QStringLiteral("Open Project"));
  dialog.setFileMode(QFileDialog::Directory);
  dialog.setOption(QFileDialog::ShowDirsOnly, true);
  dialog.setLabelText(QFileDialog::Accept, QStringLiteral("Open"));
  dialog.setNameFilter(QStringLiteral("Quillframe projects (*.quillframe)"));
  dialog.setObjectName(QStringLiteral("openProjectPanel"));
  // Where recordings are kept, which is where a project usually is.
  const auto recordings = ProjectStore::recordingsDirectory();
  dialog.setDirectory(QString::fromStdString(Folders::existingOrHome(recordings ? *recordings : std::filesystem::path()).string()));
  int result = QDialog::Rejected;
  {
    // The inner block ends this scope when the dialog closes, so loading the project is not
    // counted as part of the modal panel.
    ModalHangScope modal("open_panel");
    result = dialog.exec();
  }
  if (result != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return;
  // The suffix is not checked here: a folder that is no package fails in QuillframeDocument::open
  // and gets its alert from there.
  openProject(dialog.selectedFiles().front().toStdString());
}

void AppProjectOpener::revealOpenProject() {
  if (project_.url()) revealInFileManager(*project_.url());
}

// Returns true when it has shown the recovery alert, and false when the caller must report the
// error itself, as for a FileError.
bool AppProjectOpener::presentRecoverableOpenFailure(const QuillframeDocument::OpenError& error,
                                                     const std::filesystem::path& url) {
  const auto* document = std::get_if<QuillframeDocumentError>(&error);
  if (!document) return false;
  using Case = QuillframeDocumentError::Case;
  switch (document->kind) {
    case Case::invalidPackage:
    case Case::missingManifest:
    case Case::corruptedManifest: {
      std::string message = document->errorDescription();
      if (message.empty()) message = "This project is damaged or incomplete.";
      // A repaired copy is offered only if the package still has its screen recording.
      presentDamagedProjectAlert("This project needs repair", message, url, packageHasScreenRecording(url));
      return true;
    }
    case Case::missingScreenRecording: {
      std::string message = document->errorDescription();
      if (message.empty()) message = "The screen recording is missing.";
      presentDamagedProjectAlert("Missing screen recording", message, url, false);
      return true;
    }
    default:
      return false;
  }
}

void AppProjectOpener::presentDamagedProjectAlert(const std::string& title, const std::string& message,
                                                  const std::filesystem::path& url, bool canRepair) {
  // With canRepair the buttons are Repair Copy, Reveal in File Manager, Move to Trash, Cancel;
  // without it, the last three.
  AppAlerts::Spec spec{title, message, {}, "Cancel", true};
  if (canRepair) spec.buttons.push_back("Repair Copy");
  spec.buttons.insert(spec.buttons.end(), {"Reveal in File Manager", "Move to Trash", "Cancel"});
  // The answer may arrive after this object is gone; QPointer then reads null and the answer is
  // dropped.
  QPointer<AppProjectOpener> self(this);
  alerts_.run(spec, [self, url](const std::string& button) {
    if (!self) return;
    // Answers are matched by button label, so these strings must stay equal to those put in the
    // spec. Cancel matches none and does nothing.
    if (button == "Repair Copy") {
      // The copy goes through openProject, so the checks for unsaved changes and for other windows
      // apply to it as well.
      if (auto copy = self->repairPackage(url)) self->openProject(*copy);
    } else if (button == "Reveal in File Manager") {
      revealInFileManager(url);
    } else if (button == "Move to Trash") {
      self->moveToTrash(url);
    }
  });
}

std::optional<std::filesystem::path> AppProjectOpener::repairPackage(const std::filesystem::path& url) {
  auto repaired = repairProjectPackageCopy(url);
  if (!repaired) {
    // The failure is shown here, so callers can simply stop on an empty result.
    presentOpenError(repaired.error(), nullptr);
    return std::nullopt;
  }
  return repaired->url;
}

void AppProjectOpener::moveToTrash(const std::filesystem::path& url) {
  QFile package(QString::fromStdString(url.string()));
  if (package.moveToTrash()) {
    projectLog().info("[PROJECT] Moved package to Trash", {privateField("path", url.string())});
    return;
  }
  const std::string description = package.errorString().isEmpty() ? "The project could not be moved to the Trash."
                                                                   : package.errorString().toStdString();
  projectLog().error("[PROJECT] Failed to move package to Trash", {{"error", description}});
  presentOpenError(description, nullptr);
}

void AppProjectOpener::presentOpenError(const std::string& description, QWidget* window) {
  // The window serves only as a flag for the alert's last argument; the pointer is not passed on.
  alerts_.run({"Unable to Open Project", description, {"OK"}, "OK", true}, [](const std::string&) {}, window != nullptr);
}

}  // namespace qf

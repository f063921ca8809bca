/*
 * Adapts the recorder windows' shell interface to the application: nearly every call is handed to
 * the AppDelegate, while window discovery, screen geometry and settings are reached without it.
 * The delegate is held through a QPointer, which turns null when the delegate is destroyed, so
 * methods test it first and then do nothing or return an empty answer. State is read from its
 * owner on each call, and the changed signal tells the windows to read it again.
 */
#include "app/AppRecorderShell.h"

#include "app/AppCameraPreview.h"
#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "app/AppRecordingController.h"
#include "app/QuillframeFileCommands.h"
#include "app/ScreenGeometry.h"
#include "app/SettingsManager.h"
#include "app/WindowFetcher.h"

#include <QGuiApplication>
#include <QScreen>

namespace qf {

// The display name is copied here so that listing windows later doesn't need the delegate.
AppRecorderShell::AppRecorderShell(AppDelegate& delegate, QObject* parent)
    : RecorderShell(parent), delegate_(&delegate), displayName_(delegate.services().displayName) {
  QObject::connect(&delegate, &AppDelegate::changed, this, &RecorderShell::changed);
  // The coordinator is optional and looked up once, so only one that is already set gets its
  // finished checks relayed as changed. The permission getters below ask the delegate for it
  // afresh on each call.
  if (auto* permissions = delegate.permissionCoordinator()) {
    QObject::connect(permissions, &AppPermissionCoordinator::permissionCheckFinished, this, &RecorderShell::changed);
  }
}

bool AppRecorderShell::isProcessingSelection() const { return delegate_ && delegate_->isProcessingSelection(); }

const std::vector<WindowInfo>& AppRecorderShell::availableWindows() const {
  // The result is a reference, so the fallback has to be a member that lives as long as the shell;
  // a local empty vector would dangle.
  return delegate_ ? delegate_->availableWindows() : noWindows_;
}

void AppRecorderShell::setAvailableWindows(std::vector<WindowInfo> windows) {
  if (delegate_) delegate_->updateAvailableWindows(std::move(windows));
}

std::vector<WindowInfo> AppRecorderShell::fetchEligibleWindows() const {
  return WindowFetcher::fetchEligibleWindows(displayName_);
}

Rect AppRecorderShell::convertWindowFrameToScreen(const WindowInfo& window) const {
  return ScreenGeometry::current().convertWindowPixelFrameToScreen(window.displayID, window.frame);
}

std::optional<AppStateTarget> AppRecorderShell::currentPreviewTarget() const {
  return delegate_ ? delegate_->currentPreviewTarget() : std::nullopt;
}

// Maps a Qt screen to the recorder's description of it by comparing names, the same key
// startRecording uses for the way back. A null screen or an unmatched name gives nullopt.
std::optional<DisplayScreen> AppRecorderShell::displayScreen(const QScreen* screen) const {
  if (!screen) return std::nullopt;
  const ScreenGeometry geometry = ScreenGeometry::current();
  for (const auto& description : geometry.screens())
    if (description.screen.localizedName == screen->name().toStdString()) return description.screen;
  return std::nullopt;
}

// A missing coordinator counts as not granted.
bool AppRecorderShell::allEssentialPermissionsGranted() const {
  return delegate_ && delegate_->permissionCoordinator() && delegate_->permissionCoordinator()->allEssentialPermissionsGranted();
}

void AppRecorderShell::showRecordingPreviewOnAllDisplays() {
  if (delegate_) delegate_->showRecordingPreviewOnAllDisplays();
}

void AppRecorderShell::showAreaSelectionOverlay() {
  if (delegate_) delegate_->showWindow(AppState::role(AppState::Role::areaSelectionOverlay));
}

void AppRecorderShell::showTargetHighlight(const Rect& frame, const AppStateTarget& target) {
  if (delegate_) delegate_->showWindow(AppState::previewingTarget(target, frame));
}

void AppRecorderShell::startRecording(const DisplayScreen& screen) {
  if (!delegate_) return;
  // Stays null when no connected screen bears the name, for instance after a monitor was
  // unplugged, and is then passed on as null.
  QScreen* chosen = nullptr;
  for (QScreen* candidate : QGuiApplication::screens())
    if (candidate->name().toStdString() == screen.localizedName) chosen = candidate;
  delegate_->startRecording(chosen);
}

void AppRecorderShell::dismissPreviewOverlays(bool returnToControlBar) {
  if (delegate_) delegate_->dismissPreviewOverlays(returnToControlBar);
}

void AppRecorderShell::showControlBar() {
  if (delegate_) delegate_->showWindow(AppState::role(AppState::Role::controlBar));
}

// Anything but an explicit denial counts as granted, so a status that is still undecided also
// returns true. Without a coordinator the answer is false.
bool AppRecorderShell::microphoneAccessGranted() const {
  auto* permissions = delegate_ ? delegate_->permissionCoordinator() : nullptr;
  return permissions && permissions->microphoneStatus() != PermissionStatus::denied;
}

bool AppRecorderShell::cameraAccessGranted() const {
  auto* permissions = delegate_ ? delegate_->permissionCoordinator() : nullptr;
  return permissions && permissions->cameraStatus() != PermissionStatus::denied;
}

// Nullopt means there is no delegate to ask, which callers can tell apart from false, a hidden
// preview.
std::optional<bool> AppRecorderShell::cameraPreviewVisible() const {
  if (!delegate_) return std::nullopt;
  return delegate_->cameraPreview().isVisible();
}

void AppRecorderShell::toggleCameraPreview() {
  if (delegate_) delegate_->cameraPreview().toggle();
}

namespace {

// Gives null when the delegate is gone, has no recording controller, or has one of another type,
// since dynamic_cast yields null for both of the latter. Callers must test the result.
AppSpeakerNotes* speakerNotesOf(AppDelegate* delegate) {
  auto* controller = delegate ? dynamic_cast<AppRecordingController*>(delegate->recordingController()) : nullptr;
  return controller ? &controller->speakerNotes() : nullptr;
}

}  // namespace

std::string AppRecorderShell::teleprompterText() const {
  auto* notes = speakerNotesOf(delegate_);
  return notes ? notes->text() : std::string();
}

// The control bar's Notes button hides the notes when they are wanted, else shows them.
void AppRecorderShell::showTeleprompterPanel() { toggleTeleprompterPanel(); }

void AppRecorderShell::toggleTeleprompterPanel() {
  // With the application's own controller the notes are toggled directly; with any other
  // controller the delegate's panel is toggled instead, so one press never does both.
  if (auto* notes = speakerNotesOf(delegate_)) notes->toggle();
  else if (delegate_) delegate_->toggleTeleprompterPanel();
}

bool AppRecorderShell::showCameraOnLaunch() const { return SettingsManager::shared().showCameraOnLaunch(); }
void AppRecorderShell::setShowCameraOnLaunch(bool value) { SettingsManager::shared().setShowCameraOnLaunch(value); }
bool AppRecorderShell::keyboardOverlayFeatureEnabled() const { return SettingsManager::shared().keyboardOverlayFeatureEnabled(); }

void AppRecorderShell::checkForUpdates() {
  // The handler is an optional callable, so it is tested before the call. Without it, or without
  // the delegate, the request is only logged.
  if (delegate_ && delegate_->services().surfaces.checkForUpdates) delegate_->services().surfaces.checkForUpdates(*delegate_);
  else appLog(AppLogCategory::appDelegate).info("[UPDATES] check requested; updates come from the system's packages");
}

// Only the presence of diagnostics is used here: it sets the trigger and category, and otherwise
// the report keeps its defaults. With no handler installed nothing is presented.
void AppRecorderShell::reportIssue(const std::optional<RecordingDiagnostics>& diagnostics) {
  IssueReportRequest report;
  // A report about a recording's own trouble starts in the recording category.
  if (diagnostics) {
    report.trigger = IssueReportRequest::Trigger::recordingIssue;
    report.category = IssueReportRequest::Category::recording;
  }
  if (delegate_ && delegate_->services().surfaces.presentIssueReport) delegate_->services().surfaces.presentIssueReport(*delegate_, report);
}

void AppRecorderShell::showSettingsWindow() {
  if (delegate_) delegate_->showSettingsWindow();
}

void AppRecorderShell::showOpenProjectPanel() {
  if (delegate_) delegate_->showOpenProjectPanel();
}

// Null when the delegate or its file commands are absent, so callers must check before showing the
// menu.
QMenu* AppRecorderShell::recentProjectsMenu() const {
  return delegate_ && delegate_->fileCommands() ? delegate_->fileCommands()->openRecentMenu() : nullptr;
}

void AppRecorderShell::quit() {
  if (delegate_) delegate_->requestQuit();
}

}  // namespace qf

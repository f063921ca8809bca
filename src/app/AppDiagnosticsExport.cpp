/*
 * Exports a diagnostics ZIP in three steps: gather on the main thread, build on a detached worker,
 * report back through the main event loop. One diagnostics ID is made with the snapshot and
 * follows the export into the proposed file name, the log lines and the final message, so a quoted
 * support ID leads to its log entries. The worker gets its own copies of the snapshot, sources and
 * destination, and never touches the AppDelegate. The atomic flag is taken before the snapshot and
 * released on cancel or just before the result is shown.
 */
#include "app/AppDiagnosticsExport.h"

#include "app/AppDelegate.h"
#include "app/AppLog.h"
#include "app/AppPermissionCoordinator.h"
#include "diagnostics/DiagnosticsBundleBuilder.h"
#include "diagnostics/DiagnosticsZipArchive.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"
#include "project/PackageManifest.h"
#include "project/ProjectStore.h"
#include "recording/RecordingTerminationMarkerStore.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QFileDialog>
#include <QLocale>
#include <QMessageBox>

#include <atomic>
#include <thread>

namespace qf {
namespace {

const Logger& log() { return appLog(AppLogCategory::appDelegate); }

std::atomic<bool> exporting{false};

// What the worker hands back to the main thread. bytes and partial are set only on success, and
// failure only otherwise, so read succeeded first.
struct Outcome {
  bool succeeded = false;
  std::string diagnosticsID;
  std::filesystem::path zip;
  std::int64_t bytes = 0;
  bool partial = true;
  std::string failure;
};

// Runs on the worker thread. Expected errors come back as text in the outcome instead of being
// thrown; exceptions from the builder or archiver are left to the caller's catch.
Outcome buildAndArchive(const DiagnosticsMetadataSnapshot& snapshot, DiagnosticsBundleBuilder::Sources sources,
                        const std::filesystem::path& destination) {
  Outcome outcome{.diagnosticsID = snapshot.diagnosticsID, .zip = destination};
  std::filesystem::path staging;
  try {
    staging = Folders::privateTemporary() / ("QuillframeDiagnostics-" + Uuid::random().toString());
  } catch (const std::exception& error) {
    outcome.failure = error.what();
    return outcome;
  }
  // Mode 0700 gives access to the owner alone. If creation fails, the early return skips the
  // cleanup below, so a folder this call did not create is left in place.
  if (auto created = createDirectoryExclusively(staging, 0700); !created) {
    outcome.failure = created.error().message();
    return outcome;
  }
  const DiagnosticsBundleBuilder builder(std::move(sources));
  // The ZIP is attempted only once the bundle folder is built. Either failure reads as "stage:
  // message", which tells in the log how far the export got.
  if (auto built = builder.build(snapshot, staging); !built) {
    outcome.failure = built.error().stage + ": " + built.error().message;
  } else if (auto archived = DiagnosticsZipArchive::write(built->bundleFolder, destination); !archived) {
    outcome.failure = "create_zip: " + archived.error().message;
  } else {
    outcome.succeeded = true;
    outcome.bytes = *archived;
    outcome.partial = built->manifest.status == DiagnosticsBundleManifest::BundleStatus::partial;
  }
  std::error_code ignored;
  // The error_code overload does not throw, so a failed cleanup cannot turn a saved ZIP into a
  // reported failure.
  std::filesystem::remove_all(staging, ignored);
  return outcome;
}

// Main thread only, since it opens message boxes. The failure text goes to the log, while the user
// sees just the support ID.
void showOutcome(QWidget* parent, const Outcome& outcome) {
  const QString supportID = QString::fromStdString(outcome.diagnosticsID);
  if (!outcome.succeeded) {
    log().error("[DIAGNOSTICS_EXPORT] event=diagnostics_export_failed", {{"bundle", outcome.diagnosticsID}, {"reason", outcome.failure}});
    QMessageBox::warning(parent, QStringLiteral("Diagnostics Export Failed"),
                         QStringLiteral("Quillframe could not save the diagnostics ZIP. Support ID: %1").arg(supportID));
    return;
  }
  log().info("[DIAGNOSTICS_EXPORT] event=diagnostics_export_completed",
             {{"bundle", outcome.diagnosticsID}, {"bytes", outcome.bytes}, {"partial", outcome.partial}});
  // The three-argument arg() substitutes in one pass, so a chosen name such as "a%2.zip" is shown
  // as typed.
  QMessageBox::information(parent, outcome.partial ? QStringLiteral("Diagnostics saved with some missing information")
                                                   : QStringLiteral("Diagnostics ready"),
                           QStringLiteral("The ZIP was saved locally as %1.\nStatus: %2\nSupport ID: %3")
                               .arg(QString::fromStdString(outcome.zip.filename().string()),
                                    outcome.partial ? QStringLiteral("Partial") : QStringLiteral("Complete"), supportID));
}

std::string permissionWord(PermissionStatus status) { return std::string(toString(status)); }

}  // namespace

QString AppDiagnosticsExport::defaultArchiveName(const std::string& diagnosticsID) {
  // The C locale keeps the digits and layout the same whatever the user's language; five past two
  // in the afternoon gives "14.05".
  const QString stamp = QLocale::c().toString(QDateTime::currentDateTime(), QStringLiteral("yyyy-MM-dd-HH.mm"));
  return QStringLiteral("Quillframe-Diagnostics-%1-%2.zip").arg(stamp, QString::fromStdString(diagnosticsID));
}

DiagnosticsMetadataSnapshot AppDiagnosticsExport::makeSnapshot(AppDelegate& delegate) {
  DiagnosticsMetadataSnapshot snapshot;
  snapshot.diagnosticsID = DiagnosticsMetadataSnapshot::makeDiagnosticsID();
  snapshot.appVersion = currentAppVersion();
  snapshot.buildNumber = std::to_string(currentAppBuild());
  snapshot.osVersion = DiagnosticsMetadataSnapshot::operatingSystemVersionText();
  snapshot.timestamp = currentDate();
  snapshot.generationTrigger = DiagnosticsBundleManifest::Generation::Trigger::settings;
  // With no project open, the project fields keep their defaults. An unreadable manifest likewise
  // leaves just the session ID unset and does not stop the export.
  if (const auto& paths = delegate.currentProjectPaths()) {
    snapshot.collectionScope = "project";
    snapshot.projectID = paths->projectId;
    snapshot.selectedPackageURL = paths->packageURL;
    snapshot.runtimeProvenance = DiagnosticsBundleManifest::Generation::RuntimeProvenance::activeProject;
    if (auto manifest = ProjectStore::readManifest(paths->packageURL / "manifest.json"))
      snapshot.recordingSessionID = manifest->recordingSessionID;
  } else {
    snapshot.collectionScope = "app";
  }
  if (auto* permissions = delegate.permissionCoordinator()) {
    // X11 lets every client read the screen and the input devices; only the microphone and the
    // camera can be refused (their devices fail to open).
    snapshot.permissions = {{"screenRecording", "not_required"},
                            {"microphone", permissionWord(permissions->microphoneStatus())},
                            {"camera", permissionWord(permissions->cameraStatus())},
                            {"accessibility", "not_required"},
                            {"inputMonitoring", "not_required"}};
  }
  snapshot.recentProjectURLs = delegate.recentProjectURLs();
  if (auto root = ProjectStore::recordingsDirectory()) snapshot.recordingsRootURL = *root;
  return snapshot;
}

void AppDiagnosticsExport::save(AppDelegate& delegate, QWidget* parent) {
  // exchange returns the previous value, so testing and claiming are one step. The claim also
  // covers the time the save dialog is open, when events are still handled.
  if (exporting.exchange(true)) return;
  const auto snapshot = makeSnapshot(delegate);
  const QString proposed = QString::fromStdString((Folders::documents() / defaultArchiveName(snapshot.diagnosticsID).toStdString()).string());
  const QString chosen = QFileDialog::getSaveFileName(parent, QStringLiteral("Save Diagnostics ZIP"), proposed,
                                                      QStringLiteral("ZIP archives (*.zip)"));
  // An empty name means the dialog was cancelled. The flag must be released here, or later exports
  // would be refused.
  if (chosen.isEmpty()) {
    log().info("[DIAGNOSTICS_EXPORT] event=diagnostics_export_cancelled", {{"bundle", snapshot.diagnosticsID}});
    exporting = false;
    return;
  }
  DiagnosticsBundleBuilder::Sources sources;
  sources.diagnosticsFolder = RecordingTerminationMarkerStore::defaultDiagnosticsFolder();
  sources.crashFolder = Folders::applicationSupport() / "Crashes";
  sources.exportAttempts = ExportAttemptDiagnostics::shared().recentReceipts(
      static_cast<double>(std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count()));
  // The parent may be destroyed while the worker runs; the QPointer then turns null and the
  // message box opens without a parent.
  QPointer<QWidget> host = parent;
  // mutable lets the captured sources be moved out rather than copied.
  std::thread([snapshot, sources = std::move(sources), destination = std::filesystem::path(chosen.toStdString()), host]() mutable {
    Outcome outcome;
    // An exception leaving a thread function would terminate the process, so it becomes a failed
    // outcome that still carries the support ID.
    try {
      outcome = buildAndArchive(snapshot, std::move(sources), destination);
    } catch (const std::exception& error) {
      outcome = Outcome{.diagnosticsID = snapshot.diagnosticsID, .zip = destination, .failure = error.what()};
    }
    // Widgets belong to the main thread, so the result is queued to qApp's event loop.
    QMetaObject::invokeMethod(
        qApp,
        [host, outcome] {
          // Cleared before the message box, which blocks until dismissed, so a new export can
          // start while it is open.
          exporting = false;
          showOutcome(host, outcome);
        },
        Qt::QueuedConnection);
  }).detach();
}

}  // namespace qf

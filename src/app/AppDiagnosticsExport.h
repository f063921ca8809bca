#pragma once
// "Save Diagnostics ZIP…" as the settings window offers it: takes the metadata snapshot on the main
// thread, asks where to save, builds the bundle and its ZIP on a worker thread in a private staging
// folder (removed afterwards on every road), and tells the user where the ZIP is and which support
// ID to quote. One export at a time; a second press while one runs does nothing.
#include "diagnostics/DiagnosticsMetadataSnapshot.h"

#include <QPointer>
#include <QWidget>

namespace qf {

class AppDelegate;

class AppDiagnosticsExport {
public:
  // Main thread. `parent` hosts the save dialog and the result message.
  static void save(AppDelegate& delegate, QWidget* parent);
  // What the running application knows about itself, its project and its recordings. Main thread.
  static DiagnosticsMetadataSnapshot makeSnapshot(AppDelegate& delegate);
  // "Quillframe-Diagnostics-<yyyy-MM-dd-HH.mm>-<id>.zip" in local time.
  static QString defaultArchiveName(const std::string& diagnosticsID);
};

}  // namespace qf

/*
 * Supplies the export engine's loggers: app borrows the application delegate's, and the others are
 * function-local statics, built once on first use, thread-safely.
 */
#include "export/ExportLogs.h"
#include "platform/system/AppLog.h"

namespace qf::exportlog {

const Logger& app() { return appDelegateLog(); }
const Logger& ux() {
  static const Logger logger("com.quillframe", "ExportUX");
  return logger;
}
const Logger& diagnostics() {
  static const Logger logger("com.quillframe", "ExportDiagnostics");
  return logger;
}
const Logger& audio() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

}  // namespace qf::exportlog

#pragma once
// The editor session's log categories, one logger each.
#include "platform/system/Log.h"
#include "platform/system/AppLog.h"

namespace qf::EditorLog {

inline const Logger& project() {
  static const Logger logger("com.quillframe", "Project");
  return logger;
}
inline const Logger& exportDiagnostics() {
  static const Logger logger("com.quillframe", "ExportDiagnostics");
  return logger;
}
inline const Logger& exportUX() {
  static const Logger logger("com.quillframe", "ExportUX");
  return logger;
}
inline const Logger& audio() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}
inline const Logger& appDelegate() { return appDelegateLog(); }
// The edit history's lines ("[UNDO_REDO]") share the history's own uncategorised log.
inline const Logger& defaultLog() {
  static const Logger logger("", "");
  return logger;
}

}  // namespace qf::EditorLog

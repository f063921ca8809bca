#pragma once
// The export code's log categories, one logger each.
#include "platform/system/Log.h"

namespace qf::ExportLog {

inline const Logger& diagnostics() {
  static const Logger logger("com.quillframe", "ExportDiagnostics");
  return logger;
}
inline const Logger& gif() {
  static const Logger logger("com.quillframe", "ExportUX");
  return logger;
}
inline const Logger& audio() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

}  // namespace qf::ExportLog

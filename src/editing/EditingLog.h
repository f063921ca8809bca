#pragma once
// The log handle of the edit history and the segment manager (no subsystem or category), and the
// printf-style formatting their fixed log texts use.
#include "platform/system/Log.h"

#include <cstdio>
#include <string>

namespace qf::editing {

inline const Logger& defaultLog() {
  static const Logger logger("", "");
  return logger;
}

template <class... Args>
std::string formatLine(const char* pattern, Args... values) {
  char buffer[512];
  std::snprintf(buffer, sizeof buffer, pattern, values...);
  return buffer;
}

}  // namespace qf::editing

#include "capture/AudioLog.h"

namespace qf {

const Logger& audioLog() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

const Logger& deviceLog() {
  static const Logger logger("com.quillframe", "AppDelegate");
  return logger;
}

}  // namespace qf

#include "capture/AudioLog.h"

namespace qf {

const Logger& audioLog() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

}  // namespace qf

/*
 * Hands out the loggers the capture code writes to; the audio logger is built on first use.
 */
#include "capture/AudioLog.h"
#include "platform/system/AppLog.h"

namespace qf {

const Logger& audioLog() {
  static const Logger logger("com.quillframe", "Audio");
  return logger;
}

const Logger& deviceLog() { return appDelegateLog(); }

}  // namespace qf

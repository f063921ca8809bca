/*
 * Builds the logger on first use; later calls share it.
 */
#include "project/ProjectLog.h"

namespace qf {

const Logger& projectStoreLog() {
  static const Logger logger("com.quillframe", "Project");
  return logger;
}

}  // namespace qf

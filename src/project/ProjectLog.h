#pragma once
// The "Project" log category, which the files of this layer that handle packages share.
#include "platform/system/Log.h"

namespace qf {

const Logger& projectStoreLog();

}  // namespace qf

#pragma once

#include "platform/system/Log.h"

namespace qf {

// The application's own category, which several layers' lines go under.
const Logger& appDelegateLog();

}  // namespace qf

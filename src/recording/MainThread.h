#pragma once
// The stop and start steps hop back to the Qt main thread after work elsewhere.
#include "platform/system/MainThread.h"

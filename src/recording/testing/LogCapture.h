#pragma once
// The log capture every layer's tests share.
#include "support/LogCapture.h"

#pragma once
// Which cursor shape a desktop cursor name stands for. Toolkits name the cursors they show with
// the X cursor-font names ("left_ptr", "xterm", "hand2", "sb_h_double_arrow") or the CSS names
// ("text", "pointer", "ew-resize"); both families map to the seventeen recorded shapes here.
#include <string_view>

#include "model/InferredCursorType.h"

namespace qf {

// `arrow` for an empty or unknown name, as when nothing tells the shape.
InferredCursorType inferredCursorTypeForCursorName(std::string_view name);

}  // namespace qf

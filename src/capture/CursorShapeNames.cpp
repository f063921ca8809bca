/*
 * Translates a cursor name into a recorded shape by scanning one fixed table from the top. The
 * match is on the whole name and is case-sensitive, and a name that is not in the table gives
 * `arrow`.
 */
#include "capture/CursorShapeNames.h"

#include <array>
#include <utility>

namespace qf {

namespace {
using T = InferredCursorType;
// The size is written out and must follow the list: too small does not compile, while too large
// leaves entries with an empty name, which an empty lookup would then match. Opposite edges and
// corners share a shape, so "ne-resize" and "sw-resize" are both resizeNESW. Take care with the
// diagonals: "fd_double_arrow" is resizeNESW but "size_fdiag" is resizeNWSE, and the "bd" names
// are crossed in the same way.
constexpr std::array<std::pair<std::string_view, InferredCursorType>, 82> kNames{{
    {"left_ptr", T::arrow}, {"default", T::arrow}, {"arrow", T::arrow}, {"top_left_arrow", T::arrow},
    {"context-menu", T::arrow},
    {"xterm", T::iBeam}, {"text", T::iBeam}, {"ibeam", T::iBeam}, {"vertical-text", T::iBeam},
    {"crosshair", T::crosshair}, {"cross", T::crosshair}, {"tcross", T::crosshair}, {"cell", T::crosshair},
    {"cross_reverse", T::crosshair}, {"diamond_cross", T::crosshair}, {"plus", T::crosshair},
    {"watch", T::waiting}, {"wait", T::waiting}, {"progress", T::waiting}, {"left_ptr_watch", T::waiting},
    {"half-busy", T::waiting},
    {"hand1", T::handOpen}, {"hand2", T::handOpen}, {"hand", T::handOpen}, {"pointer", T::handOpen},
    {"pointing_hand", T::handOpen}, {"openhand", T::handOpen}, {"grab", T::handOpen},
    {"closedhand", T::handClosed}, {"grabbing", T::handClosed}, {"dnd-move", T::handClosed},
    {"all-scroll", T::pan},
    {"sb_v_double_arrow", T::resizeNS}, {"v_double_arrow", T::resizeNS}, {"ns-resize", T::resizeNS},
    {"row-resize", T::resizeNS}, {"n-resize", T::resizeNS}, {"s-resize", T::resizeNS}, {"top_side", T::resizeNS},
    {"bottom_side", T::resizeNS}, {"size_ver", T::resizeNS}, {"split_v", T::resizeNS}, {"double_arrow", T::resizeNS},
    {"sb_h_double_arrow", T::resizeEW}, {"h_double_arrow", T::resizeEW}, {"ew-resize", T::resizeEW},
    {"col-resize", T::resizeEW}, {"e-resize", T::resizeEW}, {"w-resize", T::resizeEW}, {"left_side", T::resizeEW},
    {"right_side", T::resizeEW}, {"size_hor", T::resizeEW}, {"split_h", T::resizeEW},
    {"nesw-resize", T::resizeNESW}, {"ne-resize", T::resizeNESW}, {"sw-resize", T::resizeNESW},
    {"top_right_corner", T::resizeNESW}, {"bottom_left_corner", T::resizeNESW}, {"size_bdiag", T::resizeNESW},
    {"fd_double_arrow", T::resizeNESW},
    {"nwse-resize", T::resizeNWSE}, {"nw-resize", T::resizeNWSE}, {"se-resize", T::resizeNWSE},
    {"top_left_corner", T::resizeNWSE}, {"bottom_right_corner", T::resizeNWSE}, {"size_fdiag", T::resizeNWSE},
    {"bd_double_arrow", T::resizeNWSE},
    {"move", T::move}, {"fleur", T::move}, {"size_all", T::move},
    {"not-allowed", T::notAllowed}, {"no-drop", T::notAllowed}, {"forbidden", T::notAllowed},
    {"crossed_circle", T::notAllowed}, {"circle", T::notAllowed}, {"dnd-no-drop", T::notAllowed},
    {"help", T::help}, {"question_arrow", T::help}, {"whats_this", T::help}, {"left_ptr_help", T::help},
    {"zoom-in", T::zoomIn}, {"zoom-out", T::zoomOut},
}};
}  // namespace

// Prefixes do not count: "left_ptr_watch" passes over "left_ptr" and reaches its own entry,
// `waiting`. If a name were listed twice, the earlier entry would win.
InferredCursorType inferredCursorTypeForCursorName(std::string_view name) {
  for (const auto& [known, type] : kNames)
    if (known == name) return type;
  return InferredCursorType::arrow;
}

}  // namespace qf

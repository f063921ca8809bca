#pragma once
// What the recorder's floating panels ask of the X window manager: stay on every desktop and above
// other windows, and whether a compositing manager runs (without one, a window cannot be
// translucent and the panels draw opaque stand-ins). Main thread.
#include <cstdint>

namespace qf {

// True when a compositing manager owns the screen's "_NET_WM_CM_S<n>" selection.
bool compositingManagerRunning();

// Marks the (not yet mapped) window sticky and above others: "_NET_WM_DESKTOP" 0xFFFFFFFF and
// "_NET_WM_STATE" sticky + above, which a window manager reads when the window is mapped. Does
// nothing without a display.
void keepOnAllDesktops(std::uint32_t windowID);

}  // namespace qf

/*
 * Gives each cursor kind its label, its description and its built-in image with hotspot. The three
 * lookups are independent switches with no shared state, so a new kind needs a case in each. They
 * have no default label, which lets a compiler warn about a missing case; a value outside the
 * enumerators falls through to an empty result.
 */
#include "model/InferredCursorType.h"

namespace qf {

std::string_view displayName(InferredCursorType type) {
  using E = InferredCursorType;
  switch (type) {
    case E::unknown: return "Unknown";
    case E::arrow: return "Arrow";
    case E::iBeam: return "Text Cursor";
    case E::crosshair: return "Crosshair";
    case E::waiting: return "Waiting";
    case E::handOpen: return "Pointing Hand";
    case E::handClosed: return "Grabbing Hand";
    case E::pan: return "Pan Hand";
    case E::resizeNS: return "Vertical Resize";
    case E::resizeEW: return "Horizontal Resize";
    // The escapes are the north-east and north-west arrows, which tell the two diagonal labels
    // apart.
    case E::resizeNESW: return "Diagonal Resize \u2197";
    case E::resizeNWSE: return "Diagonal Resize \u2196";
    case E::move: return "Move";
    case E::notAllowed: return "Not Allowed";
    case E::help: return "Help";
    case E::zoomIn: return "Zoom In";
    case E::zoomOut: return "Zoom Out";
  }
  // The other returns view string literals, which live as long as the program, so callers may keep
  // the view.
  return {};
}

std::string_view usageDescription(InferredCursorType type) {
  using E = InferredCursorType;
  switch (type) {
    case E::unknown: return "Default fallback cursor type";
    case E::arrow: return "Standard pointer cursor";
    case E::iBeam: return "Text editing cursor";
    case E::crosshair: return "Precision selection cursor";
    case E::waiting: return "Waiting for something to happen";
    case E::handOpen: return "Hovering over clickable links or buttons";
    case E::handClosed: return "Dragging or grabbing elements";
    case E::pan: return "Panning or dragging a canvas (e.g., in design apps)";
    case E::resizeNS: return "Vertical window/element resizing";
    case E::resizeEW: return "Horizontal window/element resizing";
    case E::resizeNESW: return "Diagonal resizing (top-right/bottom-left)";
    case E::resizeNWSE: return "Diagonal resizing (top-left/bottom-right)";
    case E::move: return "Moving windows or draggable elements";
    case E::notAllowed: return "Action is unavailable";
    case E::help: return "'What's This?' help cursor";
    case E::zoomIn: return "Zoom-in tool cursor";
    case E::zoomOut: return "Zoom-out tool cursor";
  }
  return {};
}

CursorAssetDescriptor assetDescriptor(InferredCursorType type) {
  using E = InferredCursorType;
  // Hotspots are fractions, so they hold at any image size: 1/64 of a 64-unit image is 1 unit from
  // the edge.
  auto image = [](const char* filename, double x, double y) { return CursorAssetDescriptor{std::string(filename), {{x, y}}}; };
  switch (type) {
    // There is no file for this kind, yet it still carries a usable hotspot an eighth of the way
    // in.
    case E::unknown: return {std::nullopt, {{1.0 / 8, 1.0 / 8}}};
    // Both kinds share one image and hotspot, so they are drawn alike and differ only in their
    // texts.
    case E::arrow:
    case E::waiting: return image("normal.png", 1.0 / 64, 1.0 / 64);
    case E::iBeam: return image("text.png", 0.5, 0.5);
    case E::crosshair: return image("precision.png", 0.5, 0.5);
    case E::handOpen: return image("hand-pointing.png", 9.0 / 64, 1.0 / 64);
    // The same hotspot as pan: in a 64 by 64 image both lie at (16, 17).
    case E::handClosed: return image("closehand.png", 1.0 / 4, 17.0 / 64);
    case E::pan: return image("pan.png", 1.0 / 4, 17.0 / 64);
    case E::resizeNS: return image("vertical-resize.png", 0.5, 0.5);
    case E::resizeEW: return image("horizontal-resize.png", 0.5, 0.5);
    case E::resizeNESW: return image("resize-nesw.png", 0.5, 0.5);
    case E::resizeNWSE: return image("resize-nwse.png", 0.5, 0.5);
    case E::move: return image("move.png", 0.5, 0.5);
    case E::notAllowed: return image("unavailable.png", 1.0 / 64, 1.0 / 64);
    // The two axes use different fractions: a 28 by 32 image would put the hotspot at (5, 4).
    case E::help: return image("help.png", 5.0 / 28, 1.0 / 8);
    // Both zoom kinds use the same fractions, so switching between them leaves the hotspot in
    // place.
    case E::zoomIn: return image("zoom-in.png", 125.0 / 512, 125.0 / 512);
    case E::zoomOut: return image("zoom-out.png", 125.0 / 512, 125.0 / 512);
  }
  return {};
}

}  // namespace qf

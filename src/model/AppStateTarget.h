#pragma once
// What the user chose to record: a whole display, a window (or a group of windows) or a fixed
// area; and the window role the application currently shows. Held in memory only.
#include "model/Geometry.h"
#include "model/WindowInfo.h"

#include <cstdint>
#include <string>
#include <variant>

namespace qf {

// A display as the screen layer describes it; two are the same display when their identifiers are.
struct DisplayScreen {
  std::uint32_t displayID = 0;
  std::string localizedName;
  Rect frame;  // global points
  bool operator==(const DisplayScreen& other) const { return displayID == other.displayID; }
};

struct AppStateTarget {
  struct FullDisplay {
    DisplayScreen screen;
    bool operator==(const FullDisplay&) const = default;
  };
  struct Window {
    WindowInfo info;
    bool operator==(const Window&) const = default;
  };
  struct Area {
    Rect rect;
    // Exact position and size: rectangles equal in standardised form.
    bool operator==(const Area&) const = default;
  };

  std::variant<FullDisplay, Window, Area> value;

  static AppStateTarget fullDisplay(DisplayScreen screen) { return {FullDisplay{std::move(screen)}}; }
  static AppStateTarget window(WindowInfo info) { return {Window{std::move(info)}}; }
  static AppStateTarget area(Rect rect) { return {Area{rect}}; }

  std::string_view kindName() const;  // "display", "window" or "area"
  Size size() const;                  // as stored, not standardised
  std::string description() const;   // "Display: …", "Window: …", "Area: 640x360 at (100, -20)"

  bool operator==(const AppStateTarget&) const = default;
};

// The window roles the application switches between.
struct AppState {
  struct PreviewingTarget {
    AppStateTarget target;
    Rect frameToHighlight;
    bool operator==(const PreviewingTarget&) const = default;
  };
  enum class Role { controlBar, areaSelectionOverlay, multiDisplayPreview, recordingControl, videoEditor };

  std::variant<PreviewingTarget, Role> value;

  static AppState previewingTarget(AppStateTarget target, Rect frameToHighlight) { return {PreviewingTarget{std::move(target), frameToHighlight}}; }
  static AppState role(Role role) { return {role}; }

  bool operator==(const AppState&) const = default;
};

}  // namespace qf

#pragma once
// What a key pressed in the editor window means for the preview: Space plays and pauses, Ctrl+0
// switches between fit and actual pixels, Ctrl+Shift+F plays full screen, and in full screen
// Escape (or Ctrl+Shift+F) leaves it while Left and Right jump 10 seconds. A pure map from the
// key's facts and what the editor allows now; the editor's key monitor performs the result.
#include <string_view>

namespace qf {

enum class PreviewKeyCommand { togglePlayback, toggleActualSize, playFullScreen, exitFullScreen, seekBackward, seekForward, notHandled, swallow };

std::string_view toString(PreviewKeyCommand command);

// Seconds a Left or Right press jumps in full-screen playback.
inline constexpr double kPreviewSeekStepSeconds = 10.0;

struct PreviewKeyFacts {
  enum class Key { space, f, zero, escape, left, right, other };
  Key key = Key::other;
  bool control = false;
  bool shift = false;
  bool alt = false;
  bool meta = false;
  bool isRepeat = false;
  // A text field has the keyboard focus: every key is its.
  bool textFocus = false;
  // A control that Space activates (a button) has the keyboard focus.
  bool controlFocus = false;

  bool plain() const { return !control && !shift && !alt && !meta; }
};

// Anything true blocks the commands that say so.
struct PreviewViewAvailability {
  bool isProjectInitializing = false;
  bool isEditingDisabled = false;
  bool isEditingCustomFrame = false;
  bool isAdjustingSourceCrop = false;
  bool isPreviewFrozen = false;

  bool blocked() const { return isProjectInitializing || isEditingDisabled || isEditingCustomFrame || isAdjustingSourceCrop || isPreviewFrozen; }
};

PreviewKeyCommand resolvePreviewKeyCommand(const PreviewKeyFacts& facts, const PreviewViewAvailability& availability, bool isPlayingFullScreen);

}  // namespace qf

#pragma once
// The words, numbers and small decisions of the notes panel as plain functions, so they are
// tested without a window: the header's status line, the empty-script hint, the speed stepper,
// the word count, a new cue's label, the footer's arrangement and the panel's fixed sentences.
#include "teleprompter/TeleprompterScript.h"

#include <QString>

#include <optional>
#include <utility>

namespace qf {

class TeleprompterStore;

struct TeleprompterTexts {
  static constexpr const char* kTitle = "Teleprompter";
  static constexpr const char* kExclusionNotice =
      "Your script and the Notes panel stay out of Quillframe recordings. Other recorders and screen sharing can see them.";
  static constexpr const char* kUnreadableDraftNotice = "The saved script could not be read. The original file is untouched.";
  static constexpr const char* kShortcutHint =
      "Ctrl+Alt+Shift+Space works everywhere. With Notes focused: Alt+Up/Down for paragraphs, Ctrl+[ to rewind.";
  static constexpr const char* kShortcutUnavailable = "Global shortcuts unavailable. Use the controls or focus this window.";
  static constexpr const char* kHiddenDuringCapture =
      "Notes were hidden during capture because they could not be excluded. Your script has been kept.";
  static constexpr const char* kSpaceNote = "Space toggles scrolling when the reader has focus.";

  // The header's one line.
  static QString statusText(const TeleprompterStore& store);
  // The two lines over an empty script.
  static std::pair<QString, QString> emptyHint(TeleprompterPhase phase);
  // One tenth down or up on the grid of tenths (halves away from zero).
  static double speedStepDown(double speed);
  static double speedStepUp(double speed);
  // "1.0×"
  static QString speedReadout(double speed);
  // "%1 words"; none for an empty text.
  static std::optional<QString> wordCountLabel(const QString& text);
  // The first non-empty line from the reading position, trimmed, cut to 34 graphemes and "…".
  static std::optional<std::string> cueLabel(const QString& text, std::int64_t readingAnchor);
  static QString cueTitle(const TeleprompterCue& cue);
  static QString cueRemoveLabel(const TeleprompterCue& cue);
  // The one-row footer fits from this width on; below it the footer uses two rows.
  static constexpr int kFooterOneRowMinimumWidth = 420;
  static bool footerUsesOneRow(int availableWidth) { return availableWidth >= kFooterOneRowMinimumWidth; }
};

}  // namespace qf

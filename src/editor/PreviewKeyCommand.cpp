/*
 * Maps a key press to a preview command by testing conditions in a fixed order: text focus first,
 * then the full-screen keys, then the window's shortcuts. The result depends on the arguments
 * alone. Whatever matches no rule comes back as notHandled.
 */
#include "editor/PreviewKeyCommand.h"

namespace qf {

std::string_view toString(PreviewKeyCommand command) {
  switch (command) {
    case PreviewKeyCommand::togglePlayback: return "togglePlayback";
    case PreviewKeyCommand::toggleActualSize: return "toggleActualSize";
    case PreviewKeyCommand::playFullScreen: return "playFullScreen";
    case PreviewKeyCommand::exitFullScreen: return "exitFullScreen";
    case PreviewKeyCommand::seekBackward: return "seekBackward";
    case PreviewKeyCommand::seekForward: return "seekForward";
    case PreviewKeyCommand::notHandled: return "notHandled";
    case PreviewKeyCommand::swallow: return "swallow";
  }
  // Reached only by a value outside the enumerators.
  return "notHandled";
}

PreviewKeyCommand resolvePreviewKeyCommand(const PreviewKeyFacts& facts, const PreviewViewAvailability& availability, bool isPlayingFullScreen) {
  using Key = PreviewKeyFacts::Key;
  using C = PreviewKeyCommand;
  if (facts.textFocus) return C::notHandled;
  // A held key acts once; its repeats are taken so they do not reach anything else either.
  auto once = [&](C command) { return facts.isRepeat ? C::swallow : command; };
  const bool fullScreenChord = facts.key == Key::f && facts.control && facts.shift && !facts.alt && !facts.meta;
  // Full screen ignores availability and control focus, so Space and the arrows work there even
  // when editing is disabled.
  if (isPlayingFullScreen) {
    if (fullScreenChord) return C::exitFullScreen;
    if (!facts.plain()) return C::notHandled;
    switch (facts.key) {
      case Key::space: return once(C::togglePlayback);
      case Key::escape: return once(C::exitFullScreen);
      // Repeats pass, so a held arrow keeps seeking.
      case Key::left: return C::seekBackward;
      case Key::right: return C::seekForward;
      default: return C::notHandled;
    }
  }
  // With a button focused, Space is left for the button.
  if (facts.key == Key::space && facts.plain() && !availability.blocked() && !facts.controlFocus) return once(C::togglePlayback);
  if (fullScreenChord && !availability.blocked()) return once(C::playFullScreen);
  // Tests three flags instead of blocked(), so the size can still be toggled while the project
  // loads or editing is disabled.
  if (facts.key == Key::zero && facts.control && !facts.shift && !facts.alt && !facts.meta && !availability.isEditingCustomFrame &&
      !availability.isAdjustingSourceCrop && !availability.isPreviewFrozen)
    return once(C::toggleActualSize);
  return C::notHandled;
}

}  // namespace qf

// The preview's key map: which press means which command, in and out of full screen, and what
// blocks it.
#include "editor/PreviewKeyCommand.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Key = PreviewKeyFacts::Key;
using C = PreviewKeyCommand;

// Repeat and the two focus flags keep their false defaults until a wrapper in the test sets them;
// alt and meta stay false in every case here.
PreviewKeyFacts press(Key key, bool control = false, bool shift = false) {
  PreviewKeyFacts facts;
  facts.key = key;
  facts.control = control;
  facts.shift = shift;
  return facts;
}

// One table holds cases that often differ in a single fact, so a failing name points to the
// condition that broke: Space alone, held, in a text field, on a button.
TEST(PreviewKeyCommand, EachPressMeansOneCommandOrNone) {
  const PreviewViewAvailability open;
  // Three separate states, because the shortcuts do not treat them alike: Ctrl+0 still works while
  // loading but not while cropping, whereas Space and Ctrl+Shift+F stop for any of the three.
  PreviewViewAvailability exporting;
  exporting.isEditingDisabled = true;
  PreviewViewAvailability loading;
  loading.isProjectInitializing = true;
  PreviewViewAvailability cropping;
  cropping.isAdjustingSourceCrop = true;
  // The wrappers take the facts by value and return the changed copy, so they can be put around
  // press() inside the table.
  auto repeated = [](PreviewKeyFacts facts) {
    facts.isRepeat = true;
    return facts;
  };
  auto withText = [](PreviewKeyFacts facts) {
    facts.textFocus = true;
    return facts;
  };
  auto onButton = [](PreviewKeyFacts facts) {
    facts.controlFocus = true;
    return facts;
  };
  const struct Case {
    const char* name;
    PreviewKeyFacts facts;
    PreviewViewAvailability availability;
    // When set, availability no longer counts: Left pressed with editing disabled still seeks.
    bool fullScreen;
    // swallow and notHandled are different results: a held Space is taken without effect, while an
    // unhandled key is not claimed by the preview.
    C expected;
  } cases[] = {
      {"space", press(Key::space), open, false, C::togglePlayback},
      {"held space", repeated(press(Key::space)), open, false, C::swallow},
      {"space in a text field", withText(press(Key::space)), open, false, C::notHandled},
      {"space on a button", onButton(press(Key::space)), open, false, C::notHandled},
      {"space on a button, full screen", onButton(press(Key::space)), open, true, C::togglePlayback},
      {"space while exporting", press(Key::space), exporting, false, C::notHandled},
      {"shift space", press(Key::space, false, true), open, false, C::notHandled},
      {"ctrl+shift+f", press(Key::f, true, true), open, false, C::playFullScreen},
      {"ctrl+shift+f while loading", press(Key::f, true, true), loading, false, C::notHandled},
      {"ctrl+shift+f while exporting", press(Key::f, true, true), exporting, false, C::notHandled},
      {"ctrl+shift+f in full screen", press(Key::f, true, true), open, true, C::exitFullScreen},
      {"held ctrl+shift+f in full screen", repeated(press(Key::f, true, true)), open, true, C::exitFullScreen},
      {"ctrl+f", press(Key::f, true), open, false, C::notHandled},
      {"ctrl+0", press(Key::zero, true), open, false, C::toggleActualSize},
      {"ctrl+0 while loading", press(Key::zero, true), loading, false, C::toggleActualSize},
      {"ctrl+0 while cropping", press(Key::zero, true), cropping, false, C::notHandled},
      {"escape", press(Key::escape), open, false, C::notHandled},
      {"escape in full screen", press(Key::escape), open, true, C::exitFullScreen},
      {"held escape in full screen", repeated(press(Key::escape)), open, true, C::swallow},
      {"left", press(Key::left), open, false, C::notHandled},
      {"left in full screen", press(Key::left), exporting, true, C::seekBackward},
      {"held right in full screen", repeated(press(Key::right)), open, true, C::seekForward},
      {"ctrl+left in full screen", press(Key::left, true), open, true, C::notHandled},
      {"text focus in full screen", withText(press(Key::escape)), open, true, C::notHandled},
      {"another key", press(Key::other), open, true, C::notHandled},
  };
  for (const Case& c : cases) {
    // Adds the case's name to a failure, since all cases share one expectation line.
    SCOPED_TRACE(c.name);
    // Compared as text so a failure prints command names; each command has its own string, so a
    // mismatch cannot hide.
    EXPECT_EQ(toString(resolvePreviewKeyCommand(c.facts, c.availability, c.fullScreen)), toString(c.expected));
  }
}

}  // namespace
}  // namespace qf

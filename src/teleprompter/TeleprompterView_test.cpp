// The notes panel's content as a user meets it under the test display: writing, emphasis, the word
// count, rehearsing with auto-scroll, paragraph keys, the end of the notes and draft recovery.
#include "teleprompter/TeleprompterView.h"

#include "platform/system/Files.h"
#include "platform/system/UserDefaults.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"
#include "teleprompter/TeleprompterEditingBar.h"
#include "teleprompter/TeleprompterReadingFooter.h"
#include "teleprompter/TeleprompterStore.h"
#include "teleprompter/TeleprompterTextHost.h"
#include "teleprompter/TeleprompterTexts.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <fstream>

namespace qf {
namespace {

using test::spinFor;
using test::spinUntil;

// Trimming drops the last blank line, so the text ends with its final paragraph. Each one-digit
// paragraph has 47 characters plus two line breaks, which puts paragraph 1 at offset 49.
QString manyParagraphs(int count) {
  QString text;
  for (int i = 0; i < count; ++i) text += QStringLiteral("Paragraph %1 says something worth reading aloud.\n\n").arg(i);
  return text.trimmed();
}

template <typename T>
T* findNamed(QWidget& root, const QString& name) {
  return root.findChild<T*>(name);
}

// Hidden buttons are skipped, so a null result also means "not on offer now"; the tests use it to
// check that a button has gone.
QPushButton* buttonWithText(QWidget& root, const QString& text) {
  for (auto* button : root.findChildren<QPushButton*>())
    if (button->text() == text && button->isVisible()) return button;
  return nullptr;
}

// Each test gets its own draft folder and settings file. Members are destroyed in reverse order:
// the view before the store it was built on, and both before the folders.
class TeleprompterViewTest : public ::testing::Test {
protected:
  void SetUp() override { makeView(); }
  // Also called within a test to open a second store and view on the same folder, as a restart
  // would.
  void makeView() {
    // The old view goes first, because replacing the store destroys the one that view was given.
    view_.reset();
    store_ = std::make_unique<TeleprompterStore>(folder_.path(), defaults_, TeleprompterTelemetry{});
    view_ = std::make_unique<TeleprompterView>(*store_);
    view_->resize(440, 580);
    view_->show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(view_.get()));
    // No window manager hands out the focus on the test display.
    QApplication::setActiveWindow(view_.get());
    ASSERT_EQ(QApplication::activeWindow(), view_.get());
  }
  void startReading() {
    store_->setEditing(false);
    store_->resumeCaptureExclusion();  // what the panel controller does once it shows the notes
  }
  TeleprompterTextHost& host() { return view_->textHost(); }

  test::TempDir folder_;
  test::TempDir settingsFolder_;
  UserDefaults defaults_{settingsFolder_ / "defaults.ini"};
  std::unique_ptr<TeleprompterStore> store_;
  std::unique_ptr<TeleprompterView> view_;
};

TEST_F(TeleprompterViewTest, TypingCountsWordsAndCtrlBBoldsTheSelection) {
  auto* words = findNamed<QLabel>(*view_, "teleprompter.wordCount");
  EXPECT_FALSE(words->isVisible());
  // With no text the button is on show but disabled.
  EXPECT_TRUE(buttonWithText(*view_, "Rehearse") && !buttonWithText(*view_, "Rehearse")->isEnabled());
  host().textView()->setFocus();
  // The double space and the empty line between paragraphs must not count as words: the result is
  // 3.
  QTest::keyClicks(host().textView(), "Hello  brave");
  QTest::keyClick(host().textView(), Qt::Key_Return);
  QTest::keyClick(host().textView(), Qt::Key_Return);
  QTest::keyClicks(host().textView(), "world");
  EXPECT_EQ(store_->text(), "Hello  brave\n\nworld");
  EXPECT_EQ(words->text(), "3 words");
  EXPECT_TRUE(buttonWithText(*view_, "Rehearse")->isEnabled());

  QTextCursor cursor = host().textView()->textCursor();
  // "Hello" and two spaces take offsets 0 to 6, so "brave" runs from 7 up to 12, a length of 5.
  cursor.setPosition(7);
  cursor.setPosition(12, QTextCursor::KeepAnchor);  // "brave"
  host().textView()->setTextCursor(cursor);
  QTest::keyClick(host().textView(), Qt::Key_B, Qt::ControlModifier);
  ASSERT_EQ(store_->emphasis().size(), 1u);
  EXPECT_EQ(store_->emphasis()[0].startUTF16, 7);
  EXPECT_EQ(store_->emphasis()[0].lengthUTF16, 5);
  EXPECT_EQ(store_->emphasis()[0].style, TeleprompterEmphasisStyle::bold);
  // The selection still stands, so the second style replaces bold on the same range; a size of 1
  // shows that no overlapping entry was added.
  QTest::keyClick(host().textView(), Qt::Key_B, Qt::ControlModifier | Qt::ShiftModifier);
  ASSERT_EQ(store_->emphasis().size(), 1u);
  EXPECT_EQ(store_->emphasis()[0].style, TeleprompterEmphasisStyle::stageNote);
  // Saving finishes while the event loop runs, so the status is waited for and not read at once.
  ASSERT_TRUE(spinUntil([&] { return store_->saveStatus() == TeleprompterSaveStatus::saved; }));
  EXPECT_EQ(view_->statusText(), "Saved on this computer");
}

TEST_F(TeleprompterViewTest, AutoScrollMovesByElapsedTimeAtTheChosenSpeed) {
  // Sixty paragraphs keep the end of the notes well out of reach of the distances measured here.
  store_->setText(manyParagraphs(60));
  store_->setFontSize(24);
  store_->setSpeed(1.0);
  startReading();
  host().textView()->setFocus();
  // One line is 24 × 1.22 = 29.28 pixels, and speed 1 moves one such line a second.
  EXPECT_EQ(host().motionLineHeight(), 24 * 1.22);

  // Two seconds of ticks at speed 1 and 24 pixels: 2 × 29.28 pixels.
  const double before = host().scrollPixels();
  // The ticks are handed in directly, 40 × 0.05 s, so this part doesn't depend on the machine's
  // pace.
  for (int i = 0; i < 40; ++i) host().advanceAutoScroll(0.05);
  EXPECT_NEAR(host().scrollPixels() - before, 58.56, 3);

  // Space starts the real timer; the text moves by the time that passed, never faster.
  const double start = host().scrollPixels();
  QElapsedTimer clock;
  // The clock starts before the key press and is read after the position, so it covers at least
  // the time the text was moving. That keeps the upper bound valid on a slow machine; 0.6 s allows
  // about 17.6 pixels plus the tolerance of 3.
  clock.start();
  QTest::keyClick(host().textView(), Qt::Key_Space);
  EXPECT_TRUE(store_->autoScrollEnabled());
  EXPECT_TRUE(host().isMoving());
  EXPECT_EQ(view_->statusText(), "Previewing scroll");
  spinFor(0.6);
  const double moved = host().scrollPixels() - start;
  EXPECT_GT(moved, 0);
  EXPECT_LE(moved, 29.28 * clock.elapsed() / 1000.0 + 3);
  // Scrolling also moves the stored reading position, not just the picture.
  EXPECT_GT(store_->readingAnchor(), 0);
  QTest::keyClick(host().textView(), Qt::Key_Space);
  EXPECT_FALSE(store_->autoScrollEnabled());
  EXPECT_FALSE(host().isMoving());
}

TEST_F(TeleprompterViewTest, AltArrowsStepParagraphsAndTheEndOffersStartOver) {
  store_->setText(manyParagraphs(6));
  startReading();
  host().textView()->setFocus();
  const auto starts = TeleprompterScript::paragraphStarts(store_->text());
  // The footer's buttons carry the keys, and a button's shortcut clicks it a moment later.
  QTest::keyClick(host().textView(), Qt::Key_Down, Qt::AltModifier);
  EXPECT_TRUE(spinUntil([&] { return store_->readingAnchor() == starts[1]; }, 3));
  QTest::keyClick(host().textView(), Qt::Key_Down, Qt::AltModifier);
  EXPECT_TRUE(spinUntil([&] { return store_->readingAnchor() == starts[2]; }, 3));
  QTest::keyClick(host().textView(), Qt::Key_Up, Qt::AltModifier);
  EXPECT_TRUE(spinUntil([&] { return store_->readingAnchor() == starts[1]; }, 3));

  store_->setAutoScroll(true);
  // The loop leaves as soon as scrolling switches itself off at the end; 400 ticks (40 s of
  // scrolling) only keep a failure from looping forever.
  for (int i = 0; i < 400 && store_->autoScrollEnabled(); ++i) host().advanceAutoScroll(0.1);
  EXPECT_FALSE(store_->autoScrollEnabled());
  EXPECT_EQ(view_->statusText(), "End of notes");
  QPushButton* startOver = buttonWithText(view_->readingFooter(), "Start over");
  ASSERT_TRUE(startOver);
  QTest::mouseClick(startOver, Qt::LeftButton);
  EXPECT_EQ(store_->readingAnchor(), 0);
  // Back at offset 0 the footer withdraws the button and the status leaves "End of notes".
  EXPECT_FALSE(buttonWithText(view_->readingFooter(), "Start over"));
  EXPECT_EQ(view_->statusText(), "Rehearsing");
}

TEST_F(TeleprompterViewTest, AnUnreadableDraftIsShownAndSavedAsNewOnlyWhenAsked) {
  const std::string original = "\x01garbage";
  // The temporary stream closes at the end of this statement, so the bytes are on disk before the
  // new store looks for a draft.
  std::ofstream(folder_ / "teleprompter-draft-v1.json", std::ios::binary) << original;
  makeView();
  auto* notice = findNamed<QLabel>(*view_, "teleprompter.unreadableDraft");
  ASSERT_TRUE(notice && notice->isVisible());
  EXPECT_EQ(notice->text(), "The saved script could not be read. The original file is untouched.");
  EXPECT_EQ(view_->statusText(), "Not saved");
  host().textView()->setFocus();
  QTest::keyClicks(host().textView(), "New script");
  // Leaves time for an automatic save to happen, so the unchanged file below means the typing was
  // held back and not merely still waiting.
  spinFor(0.4);
  EXPECT_EQ(readFile(folder_ / "teleprompter-draft-v1.json").value(), original);
  auto* error = findNamed<QLabel>(view_->editingBar(), "teleprompter.saveError");
  EXPECT_TRUE(error->isVisible());

  QPushButton* saveNew = buttonWithText(view_->editingBar(), "Save new draft");
  ASSERT_TRUE(saveNew);
  QTest::mouseClick(saveNew, Qt::LeftButton);
  ASSERT_TRUE(spinUntil([&] { return store_->saveStatus() == TeleprompterSaveStatus::saved; }));
  EXPECT_FALSE(notice->isVisible());
  EXPECT_FALSE(buttonWithText(view_->editingBar(), "Save new draft"));
  ASSERT_TRUE(store_->recoveryBackupURL());
  // The new draft takes over only after the unreadable bytes are kept, unchanged, in the backup.
  EXPECT_EQ(readFile(*store_->recoveryBackupURL()).value(), original);
}

TEST(TeleprompterTextsTest, SpeedStepsLabelsAndCueNames) {
  EXPECT_DOUBLE_EQ(TeleprompterTexts::speedStepUp(0.5), 0.6);
  EXPECT_DOUBLE_EQ(TeleprompterTexts::speedStepDown(2.0), 1.9);
  // A speed between tenths lands on a tenth in either direction: 1.25 goes down to 1.2 and up to
  // 1.4.
  EXPECT_DOUBLE_EQ(TeleprompterTexts::speedStepDown(1.25), 1.2);
  EXPECT_DOUBLE_EQ(TeleprompterTexts::speedStepUp(1.25), 1.4);
  EXPECT_EQ(TeleprompterTexts::speedReadout(1), QString::fromUtf8("1.0\xC3\x97"));
  // Empty text has no label at all, while text of blanks only counts as "0 words".
  EXPECT_EQ(TeleprompterTexts::wordCountLabel(""), std::nullopt);
  EXPECT_EQ(TeleprompterTexts::wordCountLabel("  "), "0 words");
  // 34 characters is the longest label shown whole; a 35th is cut and replaced by an ellipsis.
  const QString thirtyFour(34, u'x');
  EXPECT_EQ(TeleprompterTexts::cueLabel(thirtyFour, 0), thirtyFour.toStdString());
  EXPECT_EQ(TeleprompterTexts::cueLabel(thirtyFour + "y", 0), (thirtyFour + QChar(0x2026)).toStdString());
  // Offset 6 is the second line break. The label skips ahead to the next text, drops the blanks
  // around it and stops at the line's end, so "more" is left out.
  EXPECT_EQ(TeleprompterTexts::cueLabel("Intro\n\n  Second part  \nmore", 6), "Second part");
  // Only blanks follow offset 5, so there is nothing to name the cue after.
  EXPECT_EQ(TeleprompterTexts::cueLabel("Intro   ", 5), std::nullopt);
  const TeleprompterCue unnamed{Uuid::random(), 0, std::nullopt};
  EXPECT_EQ(TeleprompterTexts::cueTitle(unnamed), "Bookmarked passage");
  EXPECT_EQ(TeleprompterTexts::cueRemoveLabel(unnamed), "Remove cue bookmarked passage");
  // 420 is the narrowest width that still fits one row.
  EXPECT_TRUE(TeleprompterTexts::footerUsesOneRow(420));
  EXPECT_FALSE(TeleprompterTexts::footerUsesOneRow(419));
}

}  // namespace
}  // namespace qf

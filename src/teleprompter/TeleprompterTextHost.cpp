/*
 * Shows a script in a plain text editor that can scroll by itself under a horizontal guide line,
 * with a find bar on top. Two values carry the position: scrollPixels_, a fractional offset that
 * may be negative, and readingAnchor_, the character offset of the line at the guide. Timer ticks
 * and scroll-bar moves change the pixels and derive the anchor from them; jumps, resizes and new
 * looks go the other way, from anchor to pixels. isApplyingProgrammaticChange_ is raised around
 * the host's own changes so that the editor's signals are not taken for the user's.
 */
#include "teleprompter/TeleprompterTextHost.h"

#include <QGuiApplication>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QScrollBar>
#include <QSyntaxHighlighter>
#include <QTextBlock>
#include <QTextLayout>

#include <algorithm>
#include <cmath>

namespace qf {

// Paints the emphasis spans over the text without touching the document, so emphasis never
// enters the undo history and a keystroke re-paints only its own paragraph.
class TeleprompterEmphasisHighlighter : public QSyntaxHighlighter {
public:
  explicit TeleprompterEmphasisHighlighter(QTextDocument* document) : QSyntaxHighlighter(document) {}

  void setSpans(std::vector<TeleprompterEmphasis> spans, QColor stageNoteColor) {
    // rehighlight() walks the whole document, so equal input returns early.
    if (spans == spans_ && stageNoteColor == stageNoteColor_) return;
    spans_ = std::move(spans);
    stageNoteColor_ = stageNoteColor;
    rehighlight();
  }

protected:
  // Spans hold document offsets in UTF-16 units, the same units QString counts in, and are cut to
  // the current block. With a block at 100 holding 50 characters, a span of 20 from 90 becomes 100
  // to 110, so setFormat gets start 0 and length 10.
  void highlightBlock(const QString& text) override {
    const std::int64_t blockStart = currentBlock().position();
    const std::int64_t blockEnd = blockStart + text.size();
    for (const auto& span : spans_) {
      if (span.startUTF16 < 0 || span.lengthUTF16 < 1) continue;
      const std::int64_t start = std::max(span.startUTF16, blockStart);
      const std::int64_t end = std::min(span.startUTF16 + span.lengthUTF16, blockEnd);
      if (start >= end) continue;
      QTextCharFormat format;
      if (span.style == TeleprompterEmphasisStyle::bold) {
        format.setFontWeight(QFont::DemiBold);
      } else {
        format.setFontWeight(QFont::Medium);
        format.setForeground(stageNoteColor_);
      }
      setFormat(static_cast<int>(start - blockStart), static_cast<int>(end - start), format);
    }
  }

private:
  std::vector<TeleprompterEmphasis> spans_;
  QColor stageNoteColor_;
};

TeleprompterTextView::TeleprompterTextView(QWidget* parent) : QPlainTextEdit(parent) {}

// Moves the viewport by its top margin, which gives pixel steps to an editor whose scroll bar
// counts whole lines. Positive values push the text down, negative ones pull it up. An unchanged
// value returns without another layout pass.
void TeleprompterTextView::setTopShift(int pixels) {
  const QMargins margins = viewportMargins();
  if (margins.top() != pixels) setViewportMargins(margins.left(), pixels, margins.right(), 0);
}

void TeleprompterTextView::setSideInsets(int pixels) {
  const QMargins margins = viewportMargins();
  if (margins.left() != pixels) setViewportMargins(pixels, margins.top(), pixels, 0);
}

// A true result from onKey means the key is used up and the editor never sees it.
void TeleprompterTextView::keyPressEvent(QKeyEvent* event) {
  if (onKey && onKey(event)) return;
  QPlainTextEdit::keyPressEvent(event);
}

void TeleprompterTextView::wheelEvent(QWheelEvent* event) {
  if (onWheel) onWheel();
  QPlainTextEdit::wheelEvent(event);
}

namespace {

// The guide strip is taller than the line it draws, so it can be grabbed.
constexpr int kGuideGrabHeight = 12;

// Keeps the guide between 12% and 88% of the height, so it cannot be dragged out of reach.
double clampFraction(double f) { return std::clamp(f, 0.12, 0.88); }

}  // namespace

TeleprompterTextHost::TeleprompterTextHost(QWidget* parent) : QWidget(parent) {
  textView_ = new TeleprompterTextView(this);
  textView_->setObjectName(QStringLiteral("teleprompter.script"));
  textView_->setAccessibleName(QStringLiteral("Script"));
  textView_->setFrameShape(QFrame::NoFrame);
  // An always present bar keeps the wrap width the same for short and long scripts.
  textView_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
  textView_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  textView_->setLineWrapMode(QPlainTextEdit::WidgetWidth);
  // Lets the bar scroll beyond the end of the text, which the last lines need to rise as far as
  // the guide.
  textView_->setCenterOnScroll(true);
  textView_->onKey = [this](QKeyEvent* event) { return handleKey(event); };
  textView_->onWheel = [this] {
    if (onUserIntervened) onUserIntervened();
  };
  // The document becomes the highlighter's parent and deletes it.
  highlighter_ = new TeleprompterEmphasisHighlighter(textView_->document());

  guide_ = new QWidget(this);
  guide_->setObjectName(QStringLiteral("teleprompter.guide"));
  guide_->setCursor(Qt::SizeVerCursor);
  guide_->setAttribute(Qt::WA_TranslucentBackground);
  // The guide is a plain widget; eventFilter does its painting and its dragging.
  guide_->installEventFilter(this);
  guide_->hide();

  findBar_ = new QWidget(this);
  findBar_->setObjectName(QStringLiteral("teleprompter.findBar"));
  findBar_->setAutoFillBackground(true);
  auto* findLayout = new QHBoxLayout(findBar_);
  findLayout->setContentsMargins(8, 4, 8, 4);
  findField_ = new QLineEdit(findBar_);
  findField_->setPlaceholderText(QStringLiteral("Find in script"));
  findField_->setAccessibleName(QStringLiteral("Find in script"));
  findField_->installEventFilter(this);
  findStatus_ = new QLabel(findBar_);
  auto* previous = new QPushButton(QStringLiteral("Previous"), findBar_);
  auto* next = new QPushButton(QStringLiteral("Next"), findBar_);
  auto* done = new QPushButton(QStringLiteral("Done"), findBar_);
  findLayout->addWidget(findField_, 1);
  findLayout->addWidget(findStatus_);
  findLayout->addWidget(previous);
  findLayout->addWidget(next);
  findLayout->addWidget(done);
  connect(findField_, &QLineEdit::returnPressed, this, [this] { findNext(false); });
  connect(previous, &QPushButton::clicked, this, [this] { findNext(true); });
  connect(next, &QPushButton::clicked, this, [this] { findNext(false); });
  connect(done, &QPushButton::clicked, this, [this] {
    findBar_->hide();
    textView_->setFocus();
  });
  findBar_->hide();

  motionTimer_.setTimerType(Qt::PreciseTimer);
  motionTimer_.setInterval(kTickMilliseconds);
  connect(&motionTimer_, &QTimer::timeout, this, &TeleprompterTextHost::tick);

  connect(textView_, &QPlainTextEdit::textChanged, this, [this] {
    if (!isApplyingProgrammaticChange_ && onTextChanged) onTextChanged(textView_->toPlainText());
  });
  connect(textView_->verticalScrollBar(), &QScrollBar::valueChanged, this, [this](int value) {
    if (isApplyingProgrammaticChange_) return;
    // The editor re-lays itself out after the host's own scroll; that echo is not the user's.
    const int ownLine = scrollPixels_ < 0 ? 0 : static_cast<int>(std::floor(scrollPixels_ / lineHeightPixels()));
    if (value == ownLine) return;
    // A user scroll lands on a whole line, so the leftover pixel shift is cleared too. That has to
    // come before userScrolled(), which reads the anchor from where the viewport now lies.
    scrollPixels_ = value * lineHeightPixels();
    textView_->setTopShift(0);
    userScrolled();
  });
  // Needs the text view, highlighter and guide built above, since it styles all three.
  applyAppearance(appearance_, 0);
}

TeleprompterTextHost::~TeleprompterTextHost() { motionTimer_.stop(); }

// Converts between scroll-bar lines and pixels. The floor of 1 keeps it usable as a divisor.
double TeleprompterTextHost::lineHeightPixels() const { return std::max(1, textView_->fontMetrics().lineSpacing()); }

// Sets the scrolling pace from the font size rather than from the measured line spacing. Size 20
// gives 24.4 pixels a second at speed 1; sizes below 16 count as 16 and give 19.52.
double TeleprompterTextHost::motionLineHeight() const {
  return std::max(std::clamp(appearance_.fontSize, 12.0, 72.0), 16.0) * 1.22;
}

int TeleprompterTextHost::guideY() const { return static_cast<int>(std::lround(height() * clampFraction(appearance_.guideFraction))); }

// Equal text returns at once, so passing back what onTextChanged reported keeps the caret and the
// undo history, both of which setPlainText resets. Otherwise the selection is restored, cut to the
// new length, with the caret at its end. Without an anchor the old reading position is kept, also
// clamped.
void TeleprompterTextHost::setText(const QString& text, std::optional<std::int64_t> anchor) {
  if (text == textView_->toPlainText()) return;
  QTextCursor cursor = textView_->textCursor();
  const int selectionStart = cursor.selectionStart(), selectionEnd = cursor.selectionEnd();
  isApplyingProgrammaticChange_ = true;
  textView_->setPlainText(text);
  const int n = static_cast<int>(text.size());
  cursor = textView_->textCursor();
  cursor.setPosition(std::min(selectionStart, n));
  cursor.setPosition(std::min(selectionEnd, n), QTextCursor::KeepAnchor);
  textView_->setTextCursor(cursor);
  isApplyingProgrammaticChange_ = false;
  readingAnchor_ = std::clamp<std::int64_t>(anchor.value_or(readingAnchor_), 0, n);
  if (!isEditing_) scrollToAnchor(readingAnchor_);
}

void TeleprompterTextHost::setEditing(bool editing) {
  if (editing == isEditing_) return;
  isEditing_ = editing;
  textView_->setReadOnly(!editing);
  textView_->setTextInteractionFlags(editing ? Qt::TextEditorInteraction
                                             : Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  if (editing) {
    stopMotion();
    textView_->setTopShift(0);
    isApplyingProgrammaticChange_ = true;
    // The pixel shift is gone, so the offset is read again from the bar as a whole number of
    // lines.
    scrollPixels_ = textView_->verticalScrollBar()->value() * lineHeightPixels();
    isApplyingProgrammaticChange_ = false;
  }
  // Margin, background and guide visibility depend on the mode, so the next applyAppearance must
  // run even if it is given the same looks.
  appearanceApplied_ = false;
}

void TeleprompterTextHost::applyAppearance(const Appearance& appearance, std::optional<std::int64_t> anchor) {
  // Taken before the font changes, because the new layout would put other text under the guide.
  const std::int64_t keep = anchor.value_or(isEditing_ ? readingAnchor_ : anchorAtGuide());
  // Unchanged looks keep the text where it is: a re-scroll here would jerk a running auto-scroll
  // back to the start of its line every time the reading position moves on.
  if (appearanceApplied_ && appearance == appearance_) return;
  appearance_ = appearance;
  appearanceApplied_ = true;
  const double size = std::clamp(appearance.fontSize, 12.0, 72.0);
  QFont font = textView_->font();
  font.setPixelSize(static_cast<int>(std::lround(size)));
  font.setWeight(QFont::Normal);
  isApplyingProgrammaticChange_ = true;
  textView_->setFont(font);
  QPalette palette = textView_->palette();
  const QColor base = appearance.darkAppearance ? QColor(Qt::white) : palette.color(QPalette::WindowText);
  const QColor background = appearance.darkAppearance ? QColor(30, 30, 32) : QGuiApplication::palette().color(QPalette::Base);
  palette.setColor(QPalette::Text, base);
  palette.setColor(QPalette::Base, isEditing_ && !appearance.transparentBackground ? background
                                                                                   : (appearance.darkAppearance ? background : palette.color(QPalette::Window)));
  textView_->setPalette(palette);
  const QColor secondary = appearance.darkAppearance ? QColor(190, 190, 195) : QColor(110, 110, 115);
  highlighter_->setSpans(spans_, secondary);
  // Extra space between paragraphs and lines, as block formats the plain layout honours.
  textView_->document()->setDocumentMargin(isEditing_ ? size * 0.6 : size * 0.3);
  isApplyingProgrammaticChange_ = false;
  guide_->setVisible(appearance.guideEnabled && !isEditing_);
  // Must follow setDocumentMargin, as the side insets subtract that margin.
  layoutChildren();
  guide_->update();
  if (!isEditing_) scrollToAnchor(keep);
}

void TeleprompterTextHost::setEmphasis(std::vector<TeleprompterEmphasis> spans) {
  spans_ = std::move(spans);
  highlighter_->setSpans(spans_, appearance_.darkAppearance ? QColor(190, 190, 195) : QColor(110, 110, 115));
}

// Replaces the emphasis inside the selection, or removes it when style is empty. Ranges are
// half-open, so a span that only touches the selection is left alone. A bold span 0 to 10 with 4
// to 6 selected splits into 0 to 4, which keeps its id, and 6 to 10, which gets a new one; a given
// style then adds 4 to 6.
void TeleprompterTextHost::applyEmphasis(std::optional<TeleprompterEmphasisStyle> style) {
  const QTextCursor cursor = textView_->textCursor();
  if (!cursor.hasSelection()) return;
  const std::int64_t s = cursor.selectionStart(), e = cursor.selectionEnd();
  std::vector<TeleprompterEmphasis> kept, removed;
  for (const auto& span : spans_) {
    const bool overlaps = span.startUTF16 < e && s < span.startUTF16 + span.lengthUTF16;
    (overlaps ? removed : kept).push_back(span);
  }
  for (const auto& span : removed) {
    const std::int64_t end = span.startUTF16 + span.lengthUTF16;
    if (span.startUTF16 < s) kept.push_back({span.id, span.startUTF16, s - span.startUTF16, span.style});
    if (end > e) kept.push_back({Uuid::random(), e, end - e, span.style});
  }
  if (style) kept.push_back({Uuid::random(), s, e - s, *style});
  setEmphasis(kept);
  if (onEmphasisChanged) onEmphasisChanged(spans_);
}

// Maps the guide point into the viewport, so the current margin shift is accounted for, and goes
// back to the start of the laid-out line. The result therefore changes once per visual line, not
// on each pixel. characterCount() includes the closing paragraph separator, hence the minus one
// for the last cursor position.
std::int64_t TeleprompterTextHost::anchorAtGuide() const {
  if (textView_->document()->isEmpty()) return 0;
  const QPoint inViewport = textView_->viewport()->mapFrom(this, QPoint(width() / 2, guideY()));
  QTextCursor cursor = textView_->cursorForPosition(inViewport);
  cursor.movePosition(QTextCursor::StartOfLine);
  return std::clamp<std::int64_t>(cursor.position(), 0, textView_->document()->characterCount() - 1);
}

// The offset that puts the middle of the first line on the guide: with the guide at 200 and lines
// of 20 it is -190.
double TeleprompterTextHost::minScrollPixels() const {
  return -std::max(guideY() - lineHeightPixels() / 2, 0.0);
}

// The plain text layout reports its height in lines, not pixels. 50 lines of 20 with the guide at
// 200 give 49 * 20 + 10 - 200 = 790, unless the bar ends sooner. The result is never below the
// minimum, which std::clamp in setScrollPixels requires.
double TeleprompterTextHost::maxScrollPixels() const {
  const double L = lineHeightPixels();
  const double lines = textView_->document()->documentLayout()->documentSize().height();
  const double lastAtGuide = std::max(lines - 1, 0.0) * L + L / 2 - guideY();
  const double barLimit = textView_->verticalScrollBar()->maximum() * L;
  return std::max(std::min(lastAtGuide, barLimit), minScrollPixels());
}

void TeleprompterTextHost::setScrollPixels(double pixels) {
  scrollPixels_ = std::clamp(pixels, minScrollPixels(), maxScrollPixels());
  const double L = lineHeightPixels();
  isApplyingProgrammaticChange_ = true;
  if (scrollPixels_ < 0) {
    textView_->verticalScrollBar()->setValue(0);
    textView_->setTopShift(static_cast<int>(std::lround(-scrollPixels_)));
  } else {
    const int line = static_cast<int>(std::floor(scrollPixels_ / L));
    textView_->verticalScrollBar()->setValue(line);
    textView_->setTopShift(-static_cast<int>(std::lround(scrollPixels_ - line * L)));
  }
  isApplyingProgrammaticChange_ = false;
}

void TeleprompterTextHost::scrollToAnchor(std::int64_t anchor) {
  QTextDocument* document = textView_->document();
  if (document->isEmpty()) return;
  // Stops at the last real character, before the closing separator.
  anchor = std::clamp<std::int64_t>(anchor, 0, std::max(document->characterCount() - 2, 0));
  // firstLineNumber() counts laid-out lines, so wrapped paragraphs above are included, and
  // lineInBlock adds the wrapped lines within this one. A block without a layout falls back to its
  // first line.
  const QTextBlock block = document->findBlock(static_cast<int>(anchor));
  int lineInBlock = 0;
  if (const QTextLayout* layout = block.layout(); layout && layout->lineCount() > 0) {
    const QTextLine line = layout->lineForTextPosition(static_cast<int>(anchor - block.position()));
    if (line.isValid()) lineInBlock = line.lineNumber();
  }
  const double L = lineHeightPixels();
  // The line's middle on the guide; the document margin lies above the first line.
  setScrollPixels(textView_->document()->documentMargin() + (block.firstLineNumber() + lineInBlock) * L + L / 2 - guideY());
}

// Reports the anchor even if it did not change, unlike the scrolling paths.
void TeleprompterTextHost::jumpToAnchor(std::int64_t anchor, bool /*animated*/) {
  readingAnchor_ = std::clamp<std::int64_t>(anchor, 0, textView_->document()->characterCount() - 1);
  scrollToAnchor(readingAnchor_);
  if (onAnchorChanged) onAnchorChanged(readingAnchor_);
}

void TeleprompterTextHost::rewind(int count) {
  if (count < 1 || textView_->document()->isEmpty()) return;
  QTextCursor cursor(textView_->document());
  cursor.setPosition(static_cast<int>(std::clamp<std::int64_t>(readingAnchor_, 0, textView_->document()->characterCount() - 1)));
  // Starting from column zero keeps each Up step on the line starts. A count of 3 from the
  // eleventh line ends on the eighth; too few lines above ends at the start of the text.
  cursor.movePosition(QTextCursor::StartOfLine);
  for (int i = 0; i < count; ++i) {
    // Laid-out lines, so a wrapped paragraph counts as several.
    if (!cursor.movePosition(QTextCursor::Up)) {
      cursor.movePosition(QTextCursor::Start);
      break;
    }
  }
  cursor.movePosition(QTextCursor::StartOfLine);
  jumpToAnchor(cursor.position(), true);
  if (onUserIntervened) onUserIntervened();
}

// Can be called repeatedly while running: a new speed applies from the next tick and the clock is
// left alone. stopMotion does not clear autoScrollEnabled_, so after a user scroll or the end of
// the text another enabled call starts the timer again. While editing, the wish is recorded but
// nothing moves.
void TeleprompterTextHost::setAutoScroll(bool enabled, bool allowed, double speed) {
  autoScrollSpeed_ = std::clamp(speed, 0.5, 2.0);
  motionAllowed_ = allowed;
  if (enabled && allowed) {
    const bool needsTimer = !(autoScrollEnabled_ && motionTimer_.isActive());
    autoScrollEnabled_ = true;
    if (isEditing_) {
      stopMotion();
      return;
    }
    if (!needsTimer) return;
    motionClock_.start();
    motionTimer_.start();
  } else {
    autoScrollEnabled_ = enabled;
    stopMotion();
  }
}

void TeleprompterTextHost::stopMotion() {
  motionTimer_.stop();
  motionClock_.invalidate();
}

// Moves by measured time, not by the nominal interval, so late ticks do not slow the text. The
// upper limit keeps a stalled event loop from causing a leap.
void TeleprompterTextHost::tick() {
  if (!autoScrollEnabled_ || !motionAllowed_ || isEditing_) return;
  const double seconds = motionClock_.isValid() ? motionClock_.nsecsElapsed() / 1e9 : 0;
  motionClock_.start();
  advanceAutoScroll(std::clamp(seconds, 0.0, kMaxTickSeconds));
}

void TeleprompterTextHost::advanceAutoScroll(double seconds) {
  const double highest = maxScrollPixels();
  setScrollPixels(std::min(scrollPixels_ + seconds * motionLineHeight() * autoScrollSpeed_, highest));
  const std::int64_t anchor = anchorAtGuide();
  if (anchor != readingAnchor_) {
    readingAnchor_ = anchor;
    if (onAnchorChanged) onAnchorChanged(anchor);
  }
  // Within one pixel of the limit counts as the end. The timer stops before the callback, so
  // onReachedEnd may start it again.
  if (scrollPixels_ >= highest - 1) {
    stopMotion();
    if (onReachedEnd) onReachedEnd();
  }
}

// Updates the anchor before reporting the intervention, so a listener already has the new
// position.
void TeleprompterTextHost::userScrolled() {
  if (isEditing_) return;
  const std::int64_t anchor = anchorAtGuide();
  if (anchor != readingAnchor_) {
    readingAnchor_ = anchor;
    if (onAnchorChanged) onAnchorChanged(anchor);
  }
  if (autoScrollEnabled_) stopMotion();
  if (onUserIntervened) onUserIntervened();
}

// Handles shortcuts only while reading; false hands the key on to the editor. Masking the
// modifiers drops the keypad flag, which arrow keys carry on macOS and which would defeat the
// exact comparisons. A matched shortcut is used up even without a callback, whereas arrows without
// Alt report an intervention and still reach the editor.
bool TeleprompterTextHost::handleKey(QKeyEvent* event) {
  if (isEditing_) return false;
  const auto modifiers = event->modifiers() & (Qt::ShiftModifier | Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier);
  auto fire = [](const std::function<void()>& callback) {
    if (callback) callback();
    return true;
  };
  switch (event->key()) {
    case Qt::Key_Space:
      if (modifiers == Qt::NoModifier) return fire(onToggleAutoScroll);
      break;
    case Qt::Key_Up:
    case Qt::Key_Down:
      if (modifiers == Qt::AltModifier) return fire(event->key() == Qt::Key_Up ? onPreviousParagraph : onNextParagraph);
      if (onUserIntervened) onUserIntervened();
      return false;
    case Qt::Key_F:
      if (modifiers == Qt::ControlModifier) return fire(onFind);
      break;
    case Qt::Key_BracketLeft:
      if (modifiers == Qt::ControlModifier) return fire(onRewind);
      break;
    default: break;
  }
  return false;
}

void TeleprompterTextHost::showFind() {
  findBar_->show();
  findBar_->raise();
  // Has to follow show(), because layoutChildren places the bar only when it is visible.
  layoutChildren();
  findField_->setFocus();
  findField_->selectAll();
}

// Searches from the current selection, ignoring case, so repeated calls step through the matches.
// A miss is tried once more from the opposite end of the document before "Not found" appears.
// While reading, the line of the match is also brought to the guide.
void TeleprompterTextHost::findNext(bool backwards) {
  const QString needle = findField_->text();
  if (needle.isEmpty()) return;
  QTextDocument::FindFlags flags;
  if (backwards) flags |= QTextDocument::FindBackward;
  QTextCursor found = textView_->document()->find(needle, textView_->textCursor(), flags);
  if (found.isNull()) {
    QTextCursor wrap(textView_->document());
    if (backwards) wrap.movePosition(QTextCursor::End);
    found = textView_->document()->find(needle, wrap, flags);
  }
  findStatus_->setText(found.isNull() ? QStringLiteral("Not found") : QString());
  if (found.isNull()) return;
  textView_->setTextCursor(found);
  if (!isEditing_) {
    QTextCursor lineStart = found;
    lineStart.setPosition(found.selectionStart());
    lineStart.movePosition(QTextCursor::StartOfLine);
    jumpToAnchor(lineStart.position(), false);
    if (onUserIntervened) onUserIntervened();
  }
}

void TeleprompterTextHost::layoutChildren() {
  const double size = std::clamp(appearance_.fontSize, 12.0, 72.0);
  // The document margin already indents the text, so it is subtracted: a margin of 6 leaves an
  // inset of 22 for 28 in total. A narrow column at size 24 is 288 wide, which in a width of 1000
  // gives 356 on each side before the margin. Margins above 28 would turn the inset negative,
  // hence the later floor of zero.
  int inset = 28 - static_cast<int>(textView_->document()->documentMargin());
  if (appearance_.narrowColumn) {
    const double column = std::max(size * 12, 260.0);
    inset = std::max(static_cast<int>((width() - column) / 2), 28) - static_cast<int>(textView_->document()->documentMargin());
  }
  inset = std::max(inset, 0);
  textView_->setGeometry(rect());
  textView_->setSideInsets(inset);
  guide_->setGeometry(0, guideY() - kGuideGrabHeight / 2, width(), kGuideGrabHeight);
  guide_->raise();
  if (findBar_->isVisible()) {
    findBar_->setGeometry(0, 0, width() - textView_->verticalScrollBar()->width(), findBar_->sizeHint().height());
    findBar_->raise();
  }
}

void TeleprompterTextHost::resizeEvent(QResizeEvent* event) {
  const bool keep = !isEditing_ && width() > 1 && height() > 1;
  // Copied first, because wrapping the text anew can move the bar, and its handler would overwrite
  // readingAnchor_.
  const std::int64_t anchor = readingAnchor_;
  QWidget::resizeEvent(event);
  layoutChildren();
  if (keep) scrollToAnchor(anchor);
}

// Takes y in host coordinates. At a height of 600, y = 30 is 0.05, which is raised to 0.12 and
// puts the guide at 72. The fraction is written straight into appearance_, so an applyAppearance
// call that brings the same value back counts as unchanged. The final scroll carries the line
// being read along to the guide's new place.
void TeleprompterTextHost::moveGuideTo(int y) {
  const double fraction = height() >= 1 ? clampFraction(static_cast<double>(y) / height()) : clampFraction(y);
  appearance_.guideFraction = fraction;
  layoutChildren();
  guide_->update();
  if (onGuideMoved) onGuideMoved(fraction);
  stopMotion();
  if (onUserIntervened) onUserIntervened();
  scrollToAnchor(readingAnchor_);
}

bool TeleprompterTextHost::eventFilter(QObject* watched, QEvent* event) {
  if (watched == guide_) {
    switch (event->type()) {
      case QEvent::Paint: {
        QPainter painter(guide_);
        painter.setRenderHint(QPainter::Antialiasing);
        QColor color = appearance_.darkAppearance ? QColor(Qt::white) : palette().color(QPalette::Highlight);
        color.setAlphaF(0.55f);
        painter.setPen(Qt::NoPen);
        painter.setBrush(color);
        // A bar 2 pixels thick in the middle of the 12 pixel strip, 18 pixels in from either side.
        painter.drawRoundedRect(QRectF(18, kGuideGrabHeight / 2.0 - 1, std::max(guide_->width() - 36, 0), 2), 1, 1);
        return true;
      }
      case QEvent::MouseButtonPress:
        draggingGuide_ = true;
        // The guide moves under the pointer during a drag, so its own coordinates would shift;
        // global ones mapped to the host do not.
        moveGuideTo(mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()).y());
        return true;
      case QEvent::MouseMove:
        if (draggingGuide_) moveGuideTo(mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()).y());
        return true;
      case QEvent::MouseButtonRelease:
        draggingGuide_ = false;
        moveGuideTo(mapFromGlobal(static_cast<QMouseEvent*>(event)->globalPosition().toPoint()).y());
        return true;
      default: break;
    }
  }
  if (watched == findField_ && event->type() == QEvent::KeyPress && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
    findBar_->hide();
    textView_->setFocus();
    return true;
  }
  return QWidget::eventFilter(watched, event);
}

}  // namespace qf

#pragma once
// The script in the middle of the notes panel. One plain-text editor serves both modes: while
// editing it is an ordinary editor; while reading it becomes a prompter with a reading guide, a
// reading position (the first character of the laid-out line under the guide) that follows the
// text, smooth auto-scroll at a speed in lines per second, painted emphasis, reading keys and a
// find bar. It owns no document state: the notes view pushes the store's state in and turns the
// callbacks into store operations. Main thread.
//
// Scrolling: the editor scrolls by whole laid-out lines (a block lookup, never a walk from the top);
// the part of a line below that is a shift of the editor's viewport, so the text moves by pixels.
#include "teleprompter/TeleprompterScript.h"

#include <QElapsedTimer>
#include <QPlainTextEdit>
#include <QTimer>
#include <QWidget>

#include <functional>
#include <optional>

class QLineEdit;
class QLabel;

namespace qf {

class TeleprompterEmphasisHighlighter;

// The editor itself: reading keys and wheel interventions go to the host.
class TeleprompterTextView : public QPlainTextEdit {
  Q_OBJECT
public:
  explicit TeleprompterTextView(QWidget* parent = nullptr);
  std::function<bool(QKeyEvent*)> onKey;  // true: consumed
  std::function<void()> onWheel;
  // The viewport moved down (positive) or up by part of a line, and the text column's side insets.
  void setTopShift(int pixels);
  void setSideInsets(int pixels);
  int topShift() const { return viewportMargins().top(); }

protected:
  void keyPressEvent(QKeyEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
};

class TeleprompterTextHost : public QWidget {
  Q_OBJECT
public:
  struct Appearance {
    double fontSize = 24;
    double lineSpacing = 1;
    bool narrowColumn = false;
    bool guideEnabled = true;
    double guideFraction = 0.3;
    bool darkAppearance = false;
    bool transparentBackground = false;
    bool operator==(const Appearance&) const = default;
  };

  // A tick every 1/60 s; the text moves by the time that really passed, at most this much at once,
  // so a stall never turns into a jump.
  static constexpr int kTickMilliseconds = 16;
  static constexpr double kMaxTickSeconds = 0.1;

  explicit TeleprompterTextHost(QWidget* parent = nullptr);
  ~TeleprompterTextHost() override;

  std::function<void(const QString&)> onTextChanged;
  std::function<void()> onUserIntervened;
  std::function<void(std::int64_t)> onAnchorChanged;
  std::function<void(std::vector<TeleprompterEmphasis>)> onEmphasisChanged;
  std::function<void(double)> onGuideMoved;
  std::function<void()> onToggleAutoScroll;
  std::function<void()> onPreviousParagraph;
  std::function<void()> onNextParagraph;
  std::function<void()> onRewind;
  std::function<void()> onFind;
  std::function<void()> onReachedEnd;

  void setText(const QString& text, std::optional<std::int64_t> anchor);
  void setEditing(bool editing);
  void applyAppearance(const Appearance& appearance, std::optional<std::int64_t> anchor);
  void setEmphasis(std::vector<TeleprompterEmphasis> spans);
  void applyEmphasis(std::optional<TeleprompterEmphasisStyle> style);
  void jumpToAnchor(std::int64_t anchor, bool animated);
  void rewind(int count);
  void setAutoScroll(bool enabled, bool allowed, double speed);
  void showFind();

  std::int64_t readingAnchorUTF16() const { return readingAnchor_; }
  bool isEditing() const { return isEditing_; }
  bool isMoving() const { return motionTimer_.isActive(); }
  double autoScrollSpeed() const { return autoScrollSpeed_; }
  const Appearance& appearance() const { return appearance_; }
  const std::vector<TeleprompterEmphasis>& emphasisSpans() const { return spans_; }
  // Pixels the text has moved up from its first line (negative while the first line sits lower).
  double scrollPixels() const { return scrollPixels_; }
  // Height of one laid-out line at the current font.
  double lineHeightPixels() const;
  // The auto-scroll unit: max(font size, 16) × 1.22 pixels per line.
  double motionLineHeight() const;
  int guideY() const;
  TeleprompterTextView* textView() const { return textView_; }
  QWidget* findBar() const { return findBar_; }
  // The character that starts the laid-out line under the guide.
  std::int64_t anchorAtGuide() const;
  // One auto-scroll step of `seconds` (the timer passes the time that really passed).
  void advanceAutoScroll(double seconds);

protected:
  void resizeEvent(QResizeEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void layoutChildren();
  void scrollToAnchor(std::int64_t anchor);
  void setScrollPixels(double pixels);
  double maxScrollPixels() const;
  double minScrollPixels() const;
  void stopMotion();
  void tick();
  void userScrolled();
  bool handleKey(QKeyEvent* event);
  void moveGuideTo(int y);
  void findNext(bool backwards);

  TeleprompterTextView* textView_ = nullptr;
  QWidget* guide_ = nullptr;
  QWidget* findBar_ = nullptr;
  QLineEdit* findField_ = nullptr;
  QLabel* findStatus_ = nullptr;
  TeleprompterEmphasisHighlighter* highlighter_ = nullptr;
  Appearance appearance_;
  bool appearanceApplied_ = false;
  std::vector<TeleprompterEmphasis> spans_;
  bool isEditing_ = true;
  bool autoScrollEnabled_ = false;
  double autoScrollSpeed_ = 1.0;
  bool motionAllowed_ = true;
  QTimer motionTimer_;
  QElapsedTimer motionClock_;
  std::int64_t readingAnchor_ = 0;
  double scrollPixels_ = 0;
  // Set while the host moves the text itself, so its own scrolls are never taken for the user's.
  bool isApplyingProgrammaticChange_ = false;
  bool draggingGuide_ = false;
};

}  // namespace qf

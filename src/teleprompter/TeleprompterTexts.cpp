/*
 * Turns the store's state and the script text into the strings and numbers that the notes panel
 * shows. The functions keep no state, so each result follows from what is passed in. An empty
 * optional means there is nothing to label; cueTitle and cueRemoveLabel have their own wording for
 * a cue stored without a label.
 */
#include "teleprompter/TeleprompterTexts.h"

#include "teleprompter/TeleprompterStore.h"

#include <QRegularExpression>
#include <QTextBoundaryFinder>

#include <cmath>

namespace qf {

QString TeleprompterTexts::statusText(const TeleprompterStore& store) {
  if (store.isEditing()) {
    switch (store.saveStatus()) {
      case TeleprompterSaveStatus::saved: return QStringLiteral("Saved on this computer");
      case TeleprompterSaveStatus::unsaved: return store.text().isEmpty() ? QString() : QStringLiteral("Unsaved changes");
      case TeleprompterSaveStatus::saving: return QStringLiteral("Saving…");
      case TeleprompterSaveStatus::failed: return QStringLiteral("Not saved");
    }
  }
  // Reached while reading, since each save status above returns. A non-empty store message takes
  // precedence over the wording for the phase.
  if (store.statusMessage() && !store.statusMessage()->isEmpty()) return *store.statusMessage();
  switch (store.phase()) {
    case TeleprompterPhase::editing: return {};
    case TeleprompterPhase::rehearsing:
      return store.isAutoScrollRunning() ? QStringLiteral("Previewing scroll") : QStringLiteral("Rehearsing");
    case TeleprompterPhase::preparing:
      return store.autoScrollEnabled() ? QStringLiteral("Starts with recording") : QStringLiteral("Recording starts soon");
    case TeleprompterPhase::recording: return store.isAutoScrollRunning() ? QStringLiteral("Scrolling") : QStringLiteral("Recording");
    case TeleprompterPhase::recordingPaused: return QStringLiteral("Recording paused");
    case TeleprompterPhase::finishing: return QStringLiteral("Finishing recording");
  }
  return {};
}

std::pair<QString, QString> TeleprompterTexts::emptyHint(TeleprompterPhase phase) {
  if (phase == TeleprompterPhase::editing || phase == TeleprompterPhase::rehearsing)
    return {QStringLiteral("Paste your script or notes here."), QStringLiteral("Blank lines separate paragraphs you can step through.")};
  return {QStringLiteral("No script for this take."), QStringLiteral("Add your script after the take.")};
}

// Rounding also brings an off-grid speed onto a tenth: 1.25 down is round(11.5) / 10 = 1.2. No
// limits apply here, so 0.5 gives 0.4; TeleprompterView clamps the speed its footer asks for to
// 0.5 to 2.0.
double TeleprompterTexts::speedStepDown(double speed) { return std::round(speed * 10 - 1) / 10; }
double TeleprompterTexts::speedStepUp(double speed) { return std::round(speed * 10 + 1) / 10; }

QString TeleprompterTexts::speedReadout(double speed) { return QString::number(speed, 'f', 1) + QChar(0x00D7); }

std::optional<QString> TeleprompterTexts::wordCountLabel(const QString& text) {
  if (text.isEmpty()) return std::nullopt;
  return QStringLiteral("%1 words").arg(TeleprompterScript::wordCount(text));
}

std::optional<std::string> TeleprompterTexts::cueLabel(const QString& text, std::int64_t readingAnchor) {
  // Clamping makes an anchor beyond the end of the text give an empty rest, and so no label.
  const qsizetype start = std::clamp<std::int64_t>(readingAnchor, 0, text.size());
  const QString rest = text.mid(start);
  QString first;
  for (const QString& piece : rest.split(QRegularExpression(QStringLiteral("\r\n|\n|\r")), Qt::SkipEmptyParts)) {
    first = piece;
    break;
  }
  first = first.trimmed();
  if (first.isEmpty()) return std::nullopt;
  QTextBoundaryFinder graphemes(QTextBoundaryFinder::Grapheme, first);
  int count = 0;
  qsizetype cut = -1;
  // Counting graphemes keeps the cut from splitting a surrogate pair or a combining sequence. A
  // line of 34 stays whole; one of 35 is cut after the 34th and gets the ellipsis.
  while (graphemes.toNextBoundary() >= 0) {
    ++count;
    if (count == 34) cut = graphemes.position();
  }
  if (count >= 35) first = first.left(cut) + QChar(0x2026);
  return first.toStdString();
}

QString TeleprompterTexts::cueTitle(const TeleprompterCue& cue) {
  return cue.label ? QString::fromStdString(*cue.label) : QStringLiteral("Bookmarked passage");
}

QString TeleprompterTexts::cueRemoveLabel(const TeleprompterCue& cue) {
  return QStringLiteral("Remove cue ") + (cue.label ? QString::fromStdString(*cue.label) : QStringLiteral("bookmarked passage"));
}

}  // namespace qf

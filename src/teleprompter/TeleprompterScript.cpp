/*
 * Converts the draft envelope to and from JSON, words its errors, and does the offset arithmetic
 * behind navigation and edits. The functions share no state. `lines` splits the text once for both
 * `lineStarts` and `paragraphStarts`, whose ascending lists `indexAtOrBefore` searches with a
 * snapped offset. For an edit, `changedRanges` finds what differs and its two ranges are the input
 * of `shiftedOffset`.
 */
#include "teleprompter/TeleprompterScript.h"

#include <QTextBoundaryFinder>

#include <algorithm>
#include <stdexcept>

namespace qf {

std::string TeleprompterPersistenceError::description() const {
  switch (kind) {
    case Kind::unsupportedSchema:
      return "This teleprompter draft uses an unsupported version (" + std::to_string(schemaVersion) + ").";
    case Kind::staleRevision:
      return "Teleprompter draft revision " + std::to_string(revision) + " is older than the saved draft.";
    case Kind::timedOut: return "Saving the teleprompter draft did not finish in time.";
    case Kind::io: break;
  }
  // Reached for `io` alone: the system's text if there is one, else a general sentence.
  return detail.empty() ? std::string("The teleprompter draft could not be read or written.") : detail;
}

std::string TeleprompterPersistenceError::telemetryCode() const {
  switch (kind) {
    case Kind::unsupportedSchema: return "unsupported_schema";
    case Kind::staleRevision: return "stale_revision";
    // A timeout shares `io_failure` with the other input and output errors.
    default: return "io_failure";
  }
}

namespace {

Uuid uuidFrom(const Json& json) {
  auto id = Uuid::fromString(json.get<std::string>());
  if (!id) throw std::invalid_argument("invalid UUID");
  return *id;
}

}  // namespace

void to_json(Json& json, const TeleprompterDraftEnvelope& envelope) {
  Json cues = Json::array();
  for (const auto& cue : envelope.cues) {
    Json item = {{"id", cue.id.toString()}, {"anchorUTF16", cue.anchorUTF16}};
    // An absent label is left out rather than written as null; reading maps both back to no value.
    if (cue.label) item["label"] = *cue.label;
    cues.push_back(std::move(item));
  }
  Json emphasis = Json::array();
  for (const auto& span : envelope.emphasis)
    emphasis.push_back({{"id", span.id.toString()},
                        {"startUTF16", span.startUTF16},
                        {"lengthUTF16", span.lengthUTF16},
                        {"style", std::string(toString(span.style))}});
  json = {{"schemaVersion", envelope.schemaVersion},
          {"revision", envelope.revision},
          {"text", envelope.text},
          {"readingAnchorUTF16", envelope.readingAnchorUTF16},
          {"readingAnchorFraction", envelope.readingAnchorFraction},
          {"cues", std::move(cues)},
          {"emphasis", std::move(emphasis)}};
}

// Fills the target field by field, so a throw halfway leaves it partly overwritten and the caller
// must discard it. The schema version is only copied, not compared with a supported one.
void from_json(const Json& json, TeleprompterDraftEnvelope& envelope) {
  envelope.schemaVersion = json.at("schemaVersion").get<std::int64_t>();
  envelope.revision = json.at("revision").get<std::uint64_t>();
  envelope.text = json.at("text").get<std::string>();
  envelope.readingAnchorUTF16 = json.at("readingAnchorUTF16").get<std::int64_t>();
  envelope.readingAnchorFraction = json.at("readingAnchorFraction").get<double>();
  // Without the clear, reading into a used envelope would append to its old cues.
  envelope.cues.clear();
  for (const auto& item : json.at("cues")) {
    TeleprompterCue cue{uuidFrom(item.at("id")), item.at("anchorUTF16").get<std::int64_t>(), std::nullopt};
    if (auto label = item.find("label"); label != item.end() && !label->is_null()) cue.label = label->get<std::string>();
    envelope.cues.push_back(std::move(cue));
  }
  envelope.emphasis.clear();
  for (const auto& item : json.at("emphasis")) {
    auto style = fromString<TeleprompterEmphasisStyle>(item.at("style").get<std::string>());
    // One unknown style refuses the whole draft instead of dropping the span, so a later save
    // cannot lose it unnoticed.
    if (!style) throw std::invalid_argument("unknown emphasis style");
    envelope.emphasis.push_back({uuidFrom(item.at("id")), item.at("startUTF16").get<std::int64_t>(),
                                 item.at("lengthUTF16").get<std::int64_t>(), *style});
  }
}

namespace {

bool isBreak(QChar c) { return c == u'\n' || c == u'\r'; }

// An empty line, or one made only of these characters, separates paragraphs. A no-break space is
// not among them and counts as content.
bool isBlankChar(QChar c) { return c == u' ' || c == u'\t' || c == QChar(0x200B); }

// The lines of `text`: [start, contentEnd) and the offset behind the line's break (or the end).
struct Line {
  qsizetype start, contentEnd, next;
  bool endsWithBreak;
};

// The last line is added even when empty, so the result has at least one entry. "A\r\nB" gives {0,
// 1, 3, true} and {3, 4, 4, false}.
std::vector<Line> lines(const QString& text) {
  std::vector<Line> result;
  const qsizetype n = text.size();
  qsizetype start = 0;
  for (qsizetype i = 0; i < n; ++i) {
    if (!isBreak(text[i])) continue;
    qsizetype next = i + 1;
    // CR LF is one break, while two CRs are two breaks with an empty line between them.
    if (text[i] == u'\r' && next < n && text[next] == u'\n') ++next;
    result.push_back({start, i, next, true});
    start = next;
    // The loop's own increment then lands on `next`, so the LF of a pair is not read as a second
    // break.
    i = next - 1;
  }
  result.push_back({start, n, n, false});
  return result;
}

bool isBlank(const QString& text, const Line& line) {
  for (qsizetype i = line.start; i < line.contentEnd; ++i)
    if (!isBlankChar(text[i])) return false;
  return true;
}

}  // namespace

std::int64_t TeleprompterScript::snap(std::int64_t offset, const QString& text) {
  const std::int64_t n = text.size();
  offset = std::clamp<std::int64_t>(offset, 0, n);
  // Both ends are boundaries already, so the finder is needed only for offsets inside the text.
  if (offset == 0 || offset == n) return offset;
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  finder.setPosition(offset);
  if (finder.isAtBoundary()) return offset;
  const qsizetype previous = finder.toPreviousBoundary();
  return previous < 0 ? 0 : previous;
}

// Begins with 0 even for empty text. A break at the very end opens no line: "A\n\n" gives 0 and 2,
// not 3.
std::vector<std::int64_t> TeleprompterScript::lineStarts(const QString& text) {
  std::vector<std::int64_t> starts{0};
  for (const Line& line : lines(text))
    if (line.endsWithBreak && line.next < text.size()) starts.push_back(line.next);
  return starts;
}

// A paragraph starts at the first non-blank line after a blank one; a single break does not start
// one. In "A\n\nB" the blank line at 2 leads to 3, giving 0 and 3.
std::vector<std::int64_t> TeleprompterScript::paragraphStarts(const QString& text) {
  std::vector<std::int64_t> starts{0};
  const auto all = lines(text);
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (!all[i].endsWithBreak || !isBlank(text, all[i]) || all[i].next >= text.size()) continue;
    std::size_t j = i + 1;
    while (j < all.size() && isBlank(text, all[j])) ++j;
    // Each blank line of a run finds the same next line, so the comparison with the last entry
    // keeps it once. Blank lines at the end find none and add nothing.
    if (j < all.size() && starts.back() != all[j].start) starts.push_back(all[j].start);
  }
  return starts;
}

namespace {

std::size_t indexAtOrBefore(const std::vector<std::int64_t>& starts, std::int64_t offset) {
  // `upper_bound` makes an offset equal to a start belong to that entry: with starts 0 and 3,
  // offset 2 gives index 0 and offset 3 gives 1.
  auto it = std::upper_bound(starts.begin(), starts.end(), offset);
  return it == starts.begin() ? 0 : static_cast<std::size_t>(it - starts.begin() - 1);
}

}  // namespace

std::size_t TeleprompterScript::paragraphIndex(std::int64_t offset, const QString& text) {
  return indexAtOrBefore(paragraphStarts(text), snap(offset, text));
}

std::int64_t TeleprompterScript::previousParagraphStart(std::int64_t offset, const QString& text) {
  const auto starts = paragraphStarts(text);
  const std::size_t i = indexAtOrBefore(starts, snap(offset, text));
  // From the middle of a paragraph this goes to the one before it, not to the current one's start.
  // In the first paragraph it returns 0.
  return i >= 1 ? starts[i - 1] : 0;
}

std::int64_t TeleprompterScript::nextParagraphStart(std::int64_t offset, const QString& text) {
  const std::int64_t snapped = snap(offset, text);
  const auto starts = paragraphStarts(text);
  const std::size_t i = indexAtOrBefore(starts, snapped);
  return i + 1 < starts.size() ? starts[i + 1] : snapped;
}

std::int64_t TeleprompterScript::rewindTarget(std::int64_t offset, int lineCount, const QString& text) {
  const std::int64_t snapped = snap(offset, text);
  if (lineCount < 1) return snapped;
  const auto starts = lineStarts(text);
  const std::size_t i = indexAtOrBefore(starts, snapped);
  // Compared before subtracting, because the index is unsigned and would wrap. In "ab\ncd\nef"
  // offset 7 is on the line at 6, so one line back is 3 and three lines back stop at 0.
  return starts[i >= static_cast<std::size_t>(lineCount) ? i - lineCount : 0];
}

std::pair<TeleprompterRange, TeleprompterRange> TeleprompterScript::changedRanges(const QString& a, const QString& b) {
  const std::int64_t la = a.size(), lb = b.size();
  std::int64_t p = 0;
  while (p < la && p < lb && a[p] == b[p]) ++p;
  // The old text is wholly a prefix: an append, or no change, in which case both ranges are empty
  // and equal.
  if (p == la) return {{p, p}, {p, lb}};
  std::int64_t i = la, j = lb;
  // Trims the common suffix without passing `p`, so it cannot overlap the prefix. "abcd" to "ad"
  // has prefix 1 and suffix 1, giving 1..3 and 1..1. Units are compared singly, so an end may fall
  // inside a surrogate pair and shifted positions need a snap afterwards.
  while (j > p) {
    if (a[i - 1] != b[j - 1]) break;
    --i;
    --j;
    // The old side is used up, so this is a pure insertion: "abc" to "abXc" gives 2..2 and 2..3.
    if (i == p) return {{p, p}, {p, j}};
  }
  return {{p, i}, {p, j}};
}

std::int64_t TeleprompterScript::shiftedOffset(std::int64_t offset, TeleprompterRange oldRange, TeleprompterRange newRange) {
  const std::int64_t o = std::max<std::int64_t>(offset, 0);
  const std::int64_t s = oldRange.start, e = oldRange.end, e2 = newRange.end;
  // Must come before the `o <= s` test: a position exactly at an insertion moves behind the new
  // text, while one at the start of a replaced range stays.
  if (s == e && o >= s) return std::max<std::int64_t>(o + (e2 - s), 0);
  if (o <= s) return o;
  if (o < e) return s;
  // Behind the edit, positions move by the difference in length. With 1..3 replaced by 1..1, 4
  // becomes 2, and 2, being inside, falls back to 1.
  return std::max<std::int64_t>(o + (e2 - s) - (e - s), 0);
}

std::int64_t TeleprompterScript::wordCount(const QString& text) {
  std::int64_t count = 0;
  bool inWord = false;
  for (QChar c : text) {
    const bool separator = c.isSpace();
    // A word is counted on its first character, the step from separator to non-separator, so runs
    // of white space add nothing.
    if (!separator && !inWord) ++count;
    inWord = !separator;
  }
  return count;
}

bool TeleprompterScript::hasScript(const QString& text) { return !text.trimmed().isEmpty(); }

}  // namespace qf

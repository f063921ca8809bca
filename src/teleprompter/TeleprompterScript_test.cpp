// Lines, paragraphs, position shifts and the draft's JSON form.
#include "teleprompter/TeleprompterScript.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using V = std::vector<std::int64_t>;

TEST(TeleprompterScriptTest, LinesAndParagraphsOfTypicalScripts) {
  struct Case {
    QString text;
    V lines, paragraphs;
  };
  // Each row feeds both functions. "A\n\n" shows that a final break opens no line, the CR rows
  // that CR LF is one break and CR CR two. The row with space, tab and U+200B has a blank middle
  // line, so B at 6 starts a paragraph; the `x` row does not.
  const Case cases[] = {
      {"", {0}, {0}},
      {"A\n\nB", {0, 2, 3}, {0, 3}},
      {"\n\nword", {0, 1, 2}, {0, 2}},
      {"A\nB", {0, 2}, {0}},
      {"A\n\n", {0, 2}, {0}},
      {"A\r\nB", {0, 3}, {0}},
      {"A\r\rB", {0, 2, 3}, {0, 3}},
      {QString("A\n \t") + QChar(0x200B) + "\nB", {0, 2, 6}, {0, 6}},
      {"A\n x\nB", {0, 2, 5}, {0}},
      {"A\n\n\n\nB\n\nC", {0, 2, 3, 4, 5, 7, 8}, {0, 5, 8}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text.toStdString());
    EXPECT_EQ(TeleprompterScript::lineStarts(c.text), c.lines);
    EXPECT_EQ(TeleprompterScript::paragraphStarts(c.text), c.paragraphs);
  }
}

TEST(TeleprompterScriptTest, NavigationStepsParagraphsAndRewindsLines) {
  const QString text = "A\n\nB";
  EXPECT_EQ(TeleprompterScript::previousParagraphStart(3, text), 0);
  EXPECT_EQ(TeleprompterScript::nextParagraphStart(1, text), 3);
  EXPECT_EQ(TeleprompterScript::nextParagraphStart(3, text), 3);  // no further paragraph: no move
  // Offsets outside the text are clamped: 99 becomes 4, in the second paragraph, and -5 becomes 0.
  EXPECT_EQ(TeleprompterScript::paragraphIndex(99, text), 1u);
  EXPECT_EQ(TeleprompterScript::paragraphIndex(-5, text), 0u);
  EXPECT_EQ(TeleprompterScript::nextParagraphStart(0, ""), 0);
  EXPECT_EQ(TeleprompterScript::rewindTarget(0, 3, ""), 0);
  // Offset 3 is on the second line, so three lines back run out and stop at 0. The next case
  // counts from the line at 6, not from offset 7 itself, and lands on 3.
  EXPECT_EQ(TeleprompterScript::rewindTarget(3, 3, "ab\ncd\nef"), 0);
  EXPECT_EQ(TeleprompterScript::rewindTarget(7, 1, "ab\ncd\nef"), 3);
  EXPECT_EQ(TeleprompterScript::rewindTarget(7, 0, "ab\ncd\nef"), 7);
}

TEST(TeleprompterScriptTest, OffsetsNeverSplitAGraphemeAndCountUtf16Units) {
  // The literal is split before `b` because a hex escape takes every hex digit that follows, and
  // `b` is one.
  const QString emoji = QString::fromUtf8("a\xF0\x9F\x98\x80" "b");  // a, one emoji (2 units), b
  ASSERT_EQ(emoji.size(), 4);
  EXPECT_EQ(TeleprompterScript::snap(2, emoji), 1);  // inside the surrogate pair
  EXPECT_EQ(TeleprompterScript::snap(3, emoji), 3);
  EXPECT_EQ(TeleprompterScript::snap(99, emoji), 4);
  EXPECT_EQ(TeleprompterScript::snap(-1, emoji), 0);
  // The accent belongs to the `e` before it, so offset 1 is inside a grapheme and moves back to 0.
  const QString combining = QString("e") + QChar(0x0301) + "x";
  EXPECT_EQ(TeleprompterScript::snap(1, combining), 0);
}

TEST(TeleprompterScriptTest, EditsShiftPositionsByTheChangedRange) {
  auto [oldRange, newRange] = TeleprompterScript::changedRanges("abc", "abXc");
  EXPECT_EQ(oldRange, (TeleprompterRange{2, 2}));
  EXPECT_EQ(newRange, (TeleprompterRange{2, 3}));
  // A position at the insertion point goes behind the inserted text; one before it stays.
  EXPECT_EQ(TeleprompterScript::shiftedOffset(2, oldRange, newRange), 3);
  EXPECT_EQ(TeleprompterScript::shiftedOffset(1, oldRange, newRange), 1);

  std::tie(oldRange, newRange) = TeleprompterScript::changedRanges("abcd", "ad");
  EXPECT_EQ(oldRange, (TeleprompterRange{1, 3}));
  EXPECT_EQ(newRange, (TeleprompterRange{1, 1}));
  // "bc" is removed. Offset 2 lies inside and falls to the range's start, 3 is at its end and 4
  // behind it, so both move back by two.
  for (auto [before, after] : std::vector<std::pair<int, int>>{{2, 1}, {3, 1}, {4, 2}, {0, 0}})
    EXPECT_EQ(TeleprompterScript::shiftedOffset(before, oldRange, newRange), after) << before;

  std::tie(oldRange, newRange) = TeleprompterScript::changedRanges("same", "same");
  // Equal ranges are the sign for "nothing to shift"; here both are empty at 4.
  EXPECT_EQ(oldRange, newRange);
}

TEST(TeleprompterScriptTest, WordCountIgnoresRunsOfSeparators) {
  EXPECT_EQ(TeleprompterScript::wordCount(""), 0);
  EXPECT_EQ(TeleprompterScript::wordCount("   "), 0);
  EXPECT_EQ(TeleprompterScript::wordCount("a  b\n\nc"), 3);
  // U+2028 separates words because `QChar::isSpace` accepts it, although the line functions break
  // only at CR and LF.
  EXPECT_EQ(TeleprompterScript::wordCount(QString(" one") + QChar(0x2028) + "two\r\n"), 2);
  EXPECT_FALSE(TeleprompterScript::hasScript(" \n\t\n"));
}

TEST(TeleprompterScriptTest, DraftJsonKeepsItsKeysAndRefusesWhatItCannotRead) {
  // One cue without a label and one with it, so the round trip covers both forms.
  TeleprompterDraftEnvelope envelope{1, 7, "Hello", 2, 0.5,
                                     {{Uuid::random(), 1, std::nullopt}, {Uuid::random(), 3, "Intro"}},
                                     {{Uuid::random(), 0, 5, TeleprompterEmphasisStyle::stageNote}}};
  Json json;
  to_json(json, envelope);
  EXPECT_EQ(json.size(), 7u);
  EXPECT_FALSE(json["cues"][0].contains("label"));
  EXPECT_EQ(json["emphasis"][0]["style"], "stageNote");
  const std::string id = json["cues"][1]["id"];
  // Ids are written in upper case; the comparison fails if a lower-case digit appears.
  EXPECT_EQ(id, QString::fromStdString(id).toUpper().toStdString());
  TeleprompterDraftEnvelope back;
  from_json(json, back);
  EXPECT_EQ(back, envelope);

  // The failing reads may leave `back` half filled. That does no harm here, since the last read
  // below succeeds and sets every field again.
  for (const char* broken : {"emphasis", "text", "revision"}) {
    Json missing = json;
    missing.erase(broken);
    EXPECT_ANY_THROW(from_json(missing, back)) << broken;
  }
  Json badStyle = json;
  badStyle["emphasis"][0]["style"] = "italic";
  EXPECT_ANY_THROW(from_json(badStyle, back));
  Json nullLabel = json;
  nullLabel["cues"][1]["label"] = nullptr;
  from_json(nullLabel, back);
  EXPECT_FALSE(back.cues[1].label);
}

TEST(TeleprompterScriptTest, ErrorsDescribeThemselves) {
  EXPECT_EQ(TeleprompterPersistenceError::unsupportedSchema(2).description(),
            "This teleprompter draft uses an unsupported version (2).");
  EXPECT_EQ(TeleprompterPersistenceError::staleRevision(5).description(),
            "Teleprompter draft revision 5 is older than the saved draft.");
  // The code stays general and does not include the detail text.
  EXPECT_EQ(TeleprompterPersistenceError::io("disk").telemetryCode(), "io_failure");
}

}  // namespace
}  // namespace qf

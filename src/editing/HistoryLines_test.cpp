/*
 * Checks that reading a history on several threads gives what one thread gives, down to the order
 * of records and log messages. The first test calls the line parser directly with chosen worker
 * counts and compares each line's decoded form. The fixture tests write a whole file, load it
 * through the manager and look at its records, cursor and compatibility flag. The last one also
 * puts a prefetch between two versions of the file, where the bytes found at load time must decide
 * the result.
 */
#include "editing/HistoryLines.h"

#include "editing/UndoRedoManager.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

const Date kTime = Date{std::chrono::seconds{1'780'000'000}};

ZoomRegion region(double start) { return ZoomRegion{Uuid::random(), start, 1, 2, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt}; }

// A record line of each kind in turn; settings lines are the ones left for the reading thread.
std::string recordLine(int i, std::vector<Uuid>* ids = nullptr) {
  const Uuid segment = Uuid::random();
  const std::vector<EditOperation> kinds = {
      EditOperation(SegmentSpeedPayload{segment, 1.0f, 1.5f}),
      EditOperation(SegmentDeletePayload{segment}),
      EditOperation(ZoomCreatePayload{region(i)}),
      EditOperation(SettingsSnapshot::defaultSnapshot()),
  };
  OperationRecord record{Uuid::random(), kTime + std::chrono::seconds{i}, kinds[static_cast<std::size_t>(i) % kinds.size()]};
  if (ids) ids->push_back(record.id);
  return *record.encodeCompact() + "\n";
}

std::string checkpointLine(const std::vector<Uuid>& ids, std::int64_t cursor) {
  return *CursorCheckpoint{CursorCheckpoint::kVersion, cursor, ids, std::nullopt}.encodeCompact() + "\n";
}

std::vector<std::string> history(int records) {
  std::vector<std::string> lines;
  for (int i = 0; i < records; ++i) lines.push_back(recordLine(i));
  return lines;
}

// What a line came to, in a form two reads can be compared by.
std::string describe(ParsedHistoryLine::Decoded decoded) {
  // A checkpoint or record is encoded again, and since the record ids are random, two swapped
  // lines would show up as a difference.
  if (std::holds_alternative<ParsedHistoryLine::Blank>(decoded)) return "blank";
  if (std::holds_alternative<ParsedHistoryLine::Unreadable>(decoded)) return "unreadable";
  if (const auto* checkpoint = std::get_if<CursorCheckpoint>(&decoded)) return "checkpoint " + *checkpoint->encodeCompact();
  return "record " + *std::get<OperationRecord>(decoded).encodeCompact();
}

TEST(HistoryLines, SeveralThreadsReadEveryLineAsOneThreadDoes) {
  struct Case {
    const char* name;
    std::vector<std::string> lines;
    std::vector<std::size_t> unreadable;  // where the damaged lines are
  };
  std::vector<Case> cases;
  {
    std::vector<Uuid> ids;
    std::vector<std::string> lines;
    // These 150 records and the checkpoint make 151 lines, which the parser hands out in five runs
    // of up to 32, so even five workers can each get one.
    for (int i = 0; i < 150; ++i) lines.push_back(recordLine(i, &ids));
    lines.push_back(checkpointLine(ids, 120));
    cases.push_back({"whole history with its checkpoint", lines, {}});
  }
  {
    auto lines = history(150);
    lines[77] = R"({"id":"AAAAAAAA-0000-4000-8000-000000000001","timestamp":)" "\n";
    cases.push_back({"a damaged line in the middle", lines, {77}});
  }
  {
    auto lines = history(150);
    lines.back() = lines.back().substr(0, lines.back().size() / 2);  // cut short, no line feed
    cases.push_back({"a truncated last line", lines, {149}});
  }
  {
    auto lines = history(150);
    lines[0] = "\n";
    lines[100] = "  \t\r\n";
    lines[101] = std::string(200, '[') + std::string(200, ']') + "\n";                             // deeper than a reader takes
    lines[102] = R"({"id":"not an id","timestamp":"2026-03-01T10:20:30Z","operation":{}})" "\n";  // JSON, but no record
    lines[103] = R"({"historyCursorVersion":1,"cursor":"one","operationIDs":[]})" "\n";
    cases.push_back({"blank, deep and undecodable lines", lines, {101, 102, 103}});
  }
  // Five lines fit in one run, so the other threads find nothing to do.
  cases.push_back({"a short history", history(5), {}});

  for (auto& c : cases) {
    std::vector<std::string> expected;
    // Taking a line moves its content out, so every read below parses the lines afresh.
    for (auto& line : parseHistoryLines(c.lines, 1)) expected.push_back(describe(line.take()));
    // The worker count is passed in directly, which starts the threads even though these histories
    // are below the 256-line threshold.
    for (unsigned workers : {2u, 5u}) {
      auto several = parseHistoryLines(c.lines, workers);
      ASSERT_EQ(several.size(), c.lines.size()) << c.name;
      std::vector<std::size_t> unreadable;
      for (std::size_t i = 0; i < c.lines.size(); ++i) {
        EXPECT_EQ(describe(several[i].take()), expected[i]) << c.name << " line " << i << " with " << workers << " threads";
        // Matching the single-threaded read is not enough, as both could be wrong alike; the
        // positions are also held against the list written by hand.
        if (expected[i] == "unreadable") unreadable.push_back(i);
      }
      EXPECT_EQ(unreadable, c.unreadable) << c.name;
    }
  }
  // One line short of the threshold, 255 lines, stays on the calling thread.
  EXPECT_EQ(historyParseWorkers(kParallelHistoryLines - 1), 1u);
}

// Long enough to be read on several threads where the machine has them.
class LongHistory : public ::testing::Test {
protected:
  void SetUp() override { std::filesystem::create_directories(dir.path() / "Demo.quillframe"); }
  std::filesystem::path file() const { return dir.path() / "Demo.quillframe" / "history.jsonl"; }

  // With a prefetch the file is left alone and `text` goes unused, so the caller must have written
  // it already.
  std::unique_ptr<UndoRedoManager> open(const std::string& text, HistoryPrefetch* prefetch = nullptr) {
    if (!prefetch) { EXPECT_TRUE(writeFileAtomically(file(), text)); }
    auto manager = std::make_unique<UndoRedoManager>(file(), UndoRedoManager::atomicWrite(), UndoRedoManager::exclusiveWrite(),
                                                     [](std::string_view, const HistoryError&, bool) {}, HistoryTelemetry{});
    EditorDocument base;
    base.segments = {VideoSegment{Uuid::random(), 0, 10, true, 1}};
    base.totalSourceDuration = 10;
    manager->setBaseDocument(base);
    (void)manager->loadHistory(std::nullopt, 10, prefetch);
    return manager;
  }

  test::TempDir dir;
};

TEST_F(LongHistory, RecordsKeepTheirFileOrderAndTheCheckpointItsCursor) {
  std::vector<Uuid> ids;
  std::string text;
  for (int i = 0; i < 300; ++i) text += recordLine(i, &ids);
  // The cursor stands at 120 of 300, and the 180 records after it must be loaded too.
  text += checkpointLine(ids, 120);
  auto manager = open(text);
  ASSERT_FALSE(manager->hasIncompatibleHistory());
  ASSERT_EQ(manager->operations().size(), ids.size());
  for (std::size_t i = 0; i < ids.size(); ++i) ASSERT_EQ(manager->operations()[i].id, ids[i]) << i;
  EXPECT_EQ(manager->cursor(), 120u);
}

TEST_F(LongHistory, DamageDisablesItAndTheLogFollowsTheFileOrder) {
  // Line 100 is damaged; line 203 holds settings whose pack its reader does not know and logs.
  std::vector<std::string> lines = history(300);
  // The string and the object are never closed, so this line fails as JSON on whichever thread
  // parses it.
  lines[100] = "{\"id\":\"AAAAAAAA\n";
  SettingsSnapshot settings = SettingsSnapshot::defaultSnapshot();
  settings.cursorClickEffectsSettings.unsupportedPackVariantRawValue = "neon";
  lines[203] = *OperationRecord{Uuid::random(), kTime, EditOperation(settings)}.encodeCompact() + "\n";
  // Only the line feed goes; the record itself is whole, so the count of unrecognized lines stays
  // at 1.
  lines.back().pop_back();  // the last line without its line feed, as a cut-short write leaves it
  std::string text;
  for (const auto& line : lines) text += line;

  test::LogCapture log;
  auto manager = open(text);
  EXPECT_TRUE(manager->hasIncompatibleHistory());
  EXPECT_TRUE(manager->operations().empty());
  // Loading a damaged history must leave the file's bytes as they were.
  EXPECT_EQ(readFile(file()).value_or(""), text);

  std::vector<std::string> messages;
  for (const auto& line : log.linesWithTag("[")) {
    const std::string message = line["message"];
    if (message.starts_with("[UNDO_REDO] Skipping") || message.starts_with("[CURSOR_VARIANT") || message.starts_with("[UNDO_REDO] Preserving"))
      messages.push_back(message);
  }
  EXPECT_EQ(messages, (std::vector<std::string>{"[UNDO_REDO] Skipping corrupted line: {\"id\":\"AAAAAAAA",
                                                "[CURSOR_VARIANT_UNSUPPORTED] token=neon",
                                                "[UNDO_REDO] Preserving 1 unrecognized lines and disabling partial replay"}));
}

TEST_F(LongHistory, LinesReadAheadAreUsedOnlyWhileTheFileIsUnchanged) {
  std::vector<Uuid> ids, otherIds;
  std::string text, other;
  for (int i = 0; i < 300; ++i) text += recordLine(i, &ids);
  for (int i = 0; i < 300; ++i) other += recordLine(i, &otherIds);
  struct Case {
    const char* name;
    std::string readAhead;  // the file when the prefetch starts
    std::string atRead;     // the file when the manager reads it
    const std::vector<Uuid>* expected;
  };
  // A null `expected` stands for a history that must be refused as a whole. Cutting 7 bytes takes
  // the line feed and the end of the last record, and that one broken line is enough to leave no
  // operations.
  const Case cases[] = {
      {"unchanged", text, text, &ids},
      {"replaced in between", text, other, &otherIds},
      {"damaged in between", text, text.substr(0, text.size() - 7), nullptr},
      {"not UTF-8 when read ahead", "\xff\xfe\n", text, &ids},
  };
  for (const auto& c : cases) {
    ASSERT_TRUE(writeFileAtomically(file(), c.readAhead));
    HistoryPrefetch prefetch(file());
    // Nothing waits for the prefetch, so it may see either version of the file. The outcome must
    // be the same, because its lines count only if their bytes equal those the manager reads.
    ASSERT_TRUE(writeFileAtomically(file(), c.atRead));
    auto manager = open(c.atRead, &prefetch);
    EXPECT_EQ(manager->hasIncompatibleHistory(), c.expected == nullptr) << c.name;
    std::vector<Uuid> read;
    for (const auto& record : manager->operations()) read.push_back(record.id);
    EXPECT_EQ(read, c.expected ? *c.expected : std::vector<Uuid>{}) << c.name;
    // A take that matched has cleared the bytes, and one that did not match would fail again on
    // the same text.
    EXPECT_FALSE(prefetch.take(c.atRead)) << c.name << ": lines are handed over once";
  }
  // A prefetch nobody takes is stopped and joined with its owner.
  for (int i = 0; i < 3; ++i) HistoryPrefetch abandoned(file());
}

}  // namespace
}  // namespace qf

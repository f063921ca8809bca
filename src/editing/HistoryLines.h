#pragma once
// The history file's lines read one by one, before the file's own rules (one checkpoint, ids
// that match it) are applied. Parsing a line touches nothing but the line, so a long history is
// parsed on a few threads; the caller then takes the lines in file order.
#include "editing/EditOperation.h"

#include <cstddef>
#include <filesystem>
#include <optional>
#include <stop_token>
#include <string>
#include <thread>
#include <variant>
#include <vector>

namespace qf {

class ParsedHistoryLine {
public:
  struct Blank {};
  struct Unreadable {};
  using Decoded = std::variant<Blank, Unreadable, CursorCheckpoint, OperationRecord>;

  // Parses `line` and decodes it when its decoder cannot log; anything else is left parsed.
  static ParsedHistoryLine parse(std::string_view line);

  // The line decoded: a checkpoint, a record, blank or unreadable. A line that was left parsed is
  // decoded now, on the calling thread, so whatever its decoder logs comes in file order.
  Decoded take();

private:
  Decoded decoded_ = Blank{};
  std::optional<Json> pending_;
};

// Lines this many or more are parsed on several threads.
inline constexpr std::size_t kParallelHistoryLines = 256;

// Every line parsed, in order; `workers` threads share the work (1: the calling thread alone).
// What a worker throws is thrown here once every worker has stopped. A stop request leaves the
// lines not yet parsed blank.
std::vector<ParsedHistoryLine> parseHistoryLines(const std::vector<std::string>& lines, unsigned workers, std::stop_token stop = {});

// The threads a history of `lineCount` lines is parsed on.
unsigned historyParseWorkers(std::size_t lineCount);

// Well-formed UTF-8 throughout: no overlong forms, surrogates or code points past U+10FFFF.
bool isStrictUtf8(std::string_view bytes);

// The history file read and parsed on other threads while the session loads its document. The
// manager still reads the file itself when its turn comes and takes these lines only when the
// bytes are the same, so what it does and logs is what it would without them.
class HistoryPrefetch {
public:
  explicit HistoryPrefetch(const std::filesystem::path& file);
  // Stops the parse where it is and waits for it.
  ~HistoryPrefetch();
  HistoryPrefetch(const HistoryPrefetch&) = delete;
  HistoryPrefetch& operator=(const HistoryPrefetch&) = delete;

  struct Lines {
    std::vector<std::string> lines;  // as splitHistoryLines gives them
    std::vector<ParsedHistoryLine> parsed;
  };
  // The lines of `bytes` when they are the bytes read ahead and those are UTF-8; nothing otherwise.
  // Waits for the parse; once only.
  std::optional<Lines> take(std::string_view bytes);

private:
  std::optional<std::string> bytes_;
  Lines lines_;
  std::jthread thread_;
};

}  // namespace qf

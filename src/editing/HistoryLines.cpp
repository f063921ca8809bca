#include "editing/HistoryLines.h"

#include "editing/UndoRedoManager.h"
#include "platform/system/Files.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>

namespace qf {

namespace {

bool isBlank(std::string_view text) {
  return std::all_of(text.begin(), text.end(), [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; });
}

// Records whose decoders never log: segment and zoom edits. Settings, looks and layouts (and a
// checkpoint's replay document, which holds settings) report unknown values as they read, so
// those lines are decoded by the reading thread in file order.
bool decodesSilently(const Json& json) {
  static constexpr std::string_view kSilentCases[] = {"segmentSplit", "segmentDelete", "segmentRestore", "segmentSpeedChange",
                                                      "zoomCreate",   "zoomDelete",    "zoomUpdate",     "zoomStateReplace"};
  if (!json.is_object() || json.contains("historyCursorVersion")) return false;
  const auto operation = json.find("operation");
  if (operation == json.end() || !operation->is_object() || operation->size() != 1) return false;
  return std::ranges::find(kSilentCases, operation->begin().key()) != std::end(kSilentCases);
}

ParsedHistoryLine::Decoded decode(const Json& json) {
  // Only a line with the checkpoint's first key can decode as one; skipping the attempt spares
  // building a decoding error for every record line.
  if (json.is_object() && json.contains("historyCursorVersion"))
    if (auto checkpoint = CursorCheckpoint::decode(json)) return std::move(*checkpoint);
  if (auto record = OperationRecord::decode(json)) return std::move(*record);
  return ParsedHistoryLine::Unreadable{};
}

}  // namespace

ParsedHistoryLine ParsedHistoryLine::parse(std::string_view line) {
  ParsedHistoryLine parsed;
  if (isBlank(line)) return parsed;
  auto json = parseJson(line);
  if (!json) parsed.decoded_ = Unreadable{};
  else if (decodesSilently(*json)) parsed.decoded_ = decode(*json);
  else parsed.pending_ = std::move(*json);
  return parsed;
}

ParsedHistoryLine::Decoded ParsedHistoryLine::take() {
  if (pending_) {
    decoded_ = decode(*pending_);
    pending_.reset();
  }
  return std::move(decoded_);
}

unsigned historyParseWorkers(std::size_t lineCount) {
  if (lineCount < kParallelHistoryLines) return 1;
  // A few threads take most of the gain; more would crowd the preview's decoders starting at the
  // same time.
  return std::clamp(std::thread::hardware_concurrency(), 1u, 4u);
}

std::vector<ParsedHistoryLine> parseHistoryLines(const std::vector<std::string>& lines, unsigned workers, std::stop_token stop) {
  std::vector<ParsedHistoryLine> parsed(lines.size());
  if (workers <= 1) {
    for (std::size_t i = 0; i < lines.size() && !stop.stop_requested(); ++i) parsed[i] = ParsedHistoryLine::parse(lines[i]);
    return parsed;
  }
  // Lines are handed out in small runs so threads that meet longer lines do not hold the rest up.
  constexpr std::size_t kRun = 32;
  std::atomic<std::size_t> next{0};
  std::atomic<bool> failed{false};
  std::exception_ptr failure;
  std::mutex failureMutex;
  auto work = [&] {
    try {
      for (std::size_t start; !failed.load(std::memory_order_relaxed) && !stop.stop_requested() && (start = next.fetch_add(kRun)) < lines.size();)
        for (std::size_t i = start; i < std::min(start + kRun, lines.size()); ++i) parsed[i] = ParsedHistoryLine::parse(lines[i]);
    } catch (...) {
      std::scoped_lock lock(failureMutex);
      if (!failure) failure = std::current_exception();
      failed = true;
    }
  };
  {
    std::vector<std::jthread> helpers;
    helpers.reserve(workers - 1);
    for (unsigned i = 1; i < workers; ++i) helpers.emplace_back(work);
    work();
  }
  if (failure) std::rethrow_exception(failure);
  return parsed;
}

bool isStrictUtf8(std::string_view bytes) {
  std::size_t i = 0;
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t n = bytes.size();
  while (i < n) {
    const unsigned c = s[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    std::size_t length = 0;
    unsigned codePoint = 0;
    if (c >= 0xC2 && c <= 0xDF) length = 2, codePoint = c & 0x1F;
    else if (c >= 0xE0 && c <= 0xEF) length = 3, codePoint = c & 0x0F;
    else if (c >= 0xF0 && c <= 0xF4) length = 4, codePoint = c & 0x07;
    else return false;
    if (i + length > n) return false;
    for (std::size_t k = 1; k < length; ++k) {
      if ((s[i + k] & 0xC0) != 0x80) return false;
      codePoint = (codePoint << 6) | (s[i + k] & 0x3F);
    }
    if ((length == 3 && codePoint < 0x800) || (length == 4 && (codePoint < 0x10000 || codePoint > 0x10FFFF)) ||
        (codePoint >= 0xD800 && codePoint <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

HistoryPrefetch::HistoryPrefetch(const std::filesystem::path& file)
    : thread_([this, file](std::stop_token stop) {
        // Whatever goes wrong here (an unreadable file, text that is not UTF-8, no memory) leaves
        // nothing, and the manager's own read meets it and reports it as it always has.
        try {
          auto bytes = readFile(file);
          if (!bytes || !isStrictUtf8(*bytes)) return;
          auto lines = UndoRedoManager::splitHistoryLines(*bytes);
          auto parsed = parseHistoryLines(lines, historyParseWorkers(lines.size()), stop);
          if (stop.stop_requested()) return;
          lines_ = Lines{std::move(lines), std::move(parsed)};
          bytes_ = std::move(*bytes);
        } catch (...) {
          bytes_.reset();
        }
      }) {}

HistoryPrefetch::~HistoryPrefetch() {
  thread_.request_stop();
  if (thread_.joinable()) thread_.join();
}

std::optional<HistoryPrefetch::Lines> HistoryPrefetch::take(std::string_view bytes) {
  if (thread_.joinable()) thread_.join();
  if (!bytes_ || *bytes_ != bytes) return std::nullopt;
  bytes_.reset();
  return std::move(lines_);
}

}  // namespace qf

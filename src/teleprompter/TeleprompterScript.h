#pragma once
// The speaker notes as values: cues, emphasis spans, the notes' phase and save state, reader
// navigation requests, the draft file's envelope and its errors, and the pure functions that find
// lines and paragraphs in a script and carry positions across an edit.
//
// Every position is an offset in UTF-16 code units into the script (a `QString` index). A function
// that takes an offset first snaps it: clamped to the text and moved back to the start of the
// grapheme that holds it, so no position ever splits a surrogate pair or a base and its marks.
#include "model/EnumText.h"
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

struct TeleprompterCue {
  Uuid id;
  std::int64_t anchorUTF16 = 0;
  std::optional<std::string> label;
  bool operator==(const TeleprompterCue&) const = default;
};

enum class TeleprompterEmphasisStyle { bold, stageNote };

template <>
struct EnumText<TeleprompterEmphasisStyle> {
  using E = TeleprompterEmphasisStyle;
  static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::bold, "bold"}, {E::stageNote, "stageNote"}}};
};

struct TeleprompterEmphasis {
  Uuid id;
  std::int64_t startUTF16 = 0;
  std::int64_t lengthUTF16 = 0;
  TeleprompterEmphasisStyle style = TeleprompterEmphasisStyle::bold;
  bool operator==(const TeleprompterEmphasis&) const = default;
};

enum class TeleprompterSaveStatus { saved, unsaved, saving, failed };
enum class TeleprompterPhase { editing, rehearsing, preparing, recording, recordingPaused, finishing };

struct TeleprompterNavigationRequest {
  enum class Kind { rewindLines, previousParagraph, nextParagraph };
  Kind kind = Kind::nextParagraph;
  int count = 0;  // rewindLines only
  static TeleprompterNavigationRequest rewindLines(int count) { return {Kind::rewindLines, count}; }
  bool operator==(const TeleprompterNavigationRequest& other) const {
    return kind == other.kind && (kind != Kind::rewindLines || count == other.count);
  }
};

// Why a draft could not be read or written. The draft file's own refusals carry a value; every
// other failure (a read, decode, folder, write or copy error) is `io` with the system's text.
struct TeleprompterPersistenceError {
  enum class Kind { unsupportedSchema, staleRevision, io, timedOut };
  Kind kind = Kind::io;
  std::int64_t schemaVersion = 0;  // unsupportedSchema
  std::uint64_t revision = 0;      // staleRevision
  std::string detail;              // io

  static TeleprompterPersistenceError unsupportedSchema(std::int64_t version) { return {Kind::unsupportedSchema, version, 0, {}}; }
  static TeleprompterPersistenceError staleRevision(std::uint64_t revision) { return {Kind::staleRevision, 0, revision, {}}; }
  static TeleprompterPersistenceError io(std::string detail) { return {Kind::io, 0, 0, std::move(detail)}; }
  static TeleprompterPersistenceError timedOut() { return {Kind::timedOut, 0, 0, {}}; }

  // The user-facing text.
  std::string description() const;
  // "unsupported_schema", "stale_revision" or "io_failure".
  std::string telemetryCode() const;
  bool operator==(const TeleprompterPersistenceError&) const = default;
};

struct TeleprompterDraftEnvelope {
  std::int64_t schemaVersion = 1;
  std::uint64_t revision = 0;
  std::string text;  // UTF-8 on disk; offsets count the UTF-16 units of its QString
  std::int64_t readingAnchorUTF16 = 0;
  double readingAnchorFraction = 0;
  std::vector<TeleprompterCue> cues;
  std::vector<TeleprompterEmphasis> emphasis;
  bool operator==(const TeleprompterDraftEnvelope&) const = default;
};

// The seven keys, all required; a cue's "label" may be missing or null. Throws on a missing key,
// a wrong type, a bad UUID or an unknown style.
void to_json(Json& json, const TeleprompterDraftEnvelope& envelope);
void from_json(const Json& json, TeleprompterDraftEnvelope& envelope);

// Half-open range of UTF-16 offsets.
struct TeleprompterRange {
  std::int64_t start = 0;
  std::int64_t end = 0;
  bool operator==(const TeleprompterRange&) const = default;
};

struct TeleprompterScript {
  static std::int64_t snap(std::int64_t offset, const QString& text);
  static std::vector<std::int64_t> lineStarts(const QString& text);
  static std::vector<std::int64_t> paragraphStarts(const QString& text);
  static std::size_t paragraphIndex(std::int64_t offset, const QString& text);
  static std::int64_t previousParagraphStart(std::int64_t offset, const QString& text);
  static std::int64_t nextParagraphStart(std::int64_t offset, const QString& text);
  static std::int64_t rewindTarget(std::int64_t offset, int lineCount, const QString& text);
  // The old and the new range of an edit; both start at the common prefix's end.
  static std::pair<TeleprompterRange, TeleprompterRange> changedRanges(const QString& oldText, const QString& newText);
  static std::int64_t shiftedOffset(std::int64_t offset, TeleprompterRange oldRange, TeleprompterRange newRange);
  // Pieces left after splitting at white space and line breaks (runs count as one).
  static std::int64_t wordCount(const QString& text);
  // `text` with white space and line breaks trimmed is not empty.
  static bool hasScript(const QString& text);
};

}  // namespace qf

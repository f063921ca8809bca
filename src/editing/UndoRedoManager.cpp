/*
 * Keeps an edit history as a list of operations plus a cursor, and persists both to a file of JSON
 * lines. The current document is not stored step by step: it is rebuilt by replaying the
 * operations before the cursor onto a starting document. Recording, undo and redo move the cursor
 * in memory first, then rewrite the file, then refresh the availability flags. Before a write, the
 * bytes on disk must equal the bytes last read or written here; if they differ, the history is
 * disabled and the file is left as it was. loadHistory has to run first when a file already
 * exists, since it supplies those expected bytes.
 */
#include "editing/UndoRedoManager.h"

#include "editing/HistoryLines.h"
#include "editing/HistoryReplayer.h"
#include "editing/EditingLog.h"
#include "project/ProjectStore.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <unordered_set>

namespace qf {

namespace {

constexpr std::string_view kPackageExtension = ".quillframe";
// Minimum package schema version once the history contains a cursor checkpoint line;
// ensurePackageSchema takes the maximum of this and the other requirements.
constexpr int kCheckpointSchemaVersion = 5;

// Compares against fixed characters, so the locale has no effect and bytes above 0x7F, which may
// be negative as char, are simply not spaces.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

// Returns a view into the caller's text, so the result must not outlive it. Text made only of
// spaces gives an empty view.
std::string_view trimmed(std::string_view text) {
  while (!text.empty() && isSpace(text.front())) text.remove_prefix(1);
  while (!text.empty() && isSpace(text.back())) text.remove_suffix(1);
  return text;
}

// The first `count` characters (code points) of valid UTF-8 text.
std::string_view prefixCharacters(std::string_view text, std::size_t count) {
  // Steps over one lead byte, then over its continuation bytes (10xxxxxx), so a cut never lands
  // inside a character. For the bytes C3 A9 31 and a count of 1, i ends at 2.
  std::size_t i = 0;
  for (std::size_t seen = 0; i < text.size() && seen < count; ++seen) {
    ++i;
    while (i < text.size() && (static_cast<unsigned char>(text[i]) & 0xC0) == 0x80) ++i;
  }
  return text.substr(0, i);
}

// Telemetry gets this coarse range instead of the exact count. Each lower bound belongs to its own
// bucket: 9 gives under_10, 10 gives 10_to_99, and 1000 gives 1000_plus.
std::string operationCountBucket(std::size_t count) {
  if (count == 0) return "none";
  if (count < 10) return "under_10";
  if (count < 100) return "10_to_99";
  if (count < 1000) return "100_to_999";
  return "1000_plus";
}

// Lowest schema version that can hold this operation. A look needs at least 4, or 6 when it
// carries a layout state, and more if its settings ask for more: settings needing 5 with no layout
// state give max(4, 5, 1) = 5. Operation types not tested here count as version 1.
int requiredVersion(const EditOperation& operation) {
  if (const auto* settings = operation.as<SettingsSnapshot>()) return settings->requiredSchemaVersion();
  if (const auto* look = operation.as<LookApplyPayload>())
    return std::max({4, look->settings.requiredSchemaVersion(), look->updatedLayoutState ? 6 : 1});
  if (operation.as<LayoutStateReplacePayload>()) return 6;
  return 1;
}

}  // namespace

HistoryTelemetry HistoryTelemetry::product() {
  return HistoryTelemetry{
      [](std::string_view event, const Json& properties) { ProductAnalytics::shared().capture(event, telemetryPropertiesFromJson(properties)); },
      [](std::string_view category, std::string_view message, const Json& data) {
        CrashReporting::shared().addBreadcrumb(category, message, telemetryPropertiesFromJson(data));
      }};
}

// Text meant for people. File and encoding errors show their detail alone, while the other kinds
// that use the detail put it after a sentence on what happened to the history.
std::string HistoryError::description() const {
  switch (kind) {
    case Case::unreadableExistingHistory: return "The existing edit history could not be read safely: " + detail;
    case Case::recoveryArchiveFailed:
      return "The saved document can be recovered, but Quillframe could not preserve its previous edit history: " + detail +
             ". The original history was left unchanged.";
    case Case::incompatibleExistingHistory:
      return "This project contains edit history written by an unsupported or damaged format. Quillframe left it unchanged.";
    case Case::invalidPackage: return "The project package is missing its manifest or the manifest cannot be read.";
    case Case::fileError:
    case Case::encodingError: return detail;
  }
  return detail;
}

// Domain and code together identify an error in telemetry and in the failure key of
// saveCheckpoint. Several kinds share code 0, so the code says little without the domain.
std::string HistoryError::domain() const {
  switch (kind) {
    case Case::invalidPackage: return "ProjectStore.StoreError";
    case Case::fileError: return "POSIX";
    case Case::encodingError: return "EncodingError";
    default: return "HistoryPersistenceError";
  }
}

int HistoryError::code() const {
  switch (kind) {
    case Case::unreadableExistingHistory: return 0;
    case Case::recoveryArchiveFailed: return 1;
    case Case::incompatibleExistingHistory: return 2;
    case Case::invalidPackage: return 0;
    // The one code that varies at run time: the stored errno, which matches the POSIX domain given
    // above.
    case Case::fileError: return fileErrno;
    case Case::encodingError: return 0;
  }
  return 0;
}

// Stores its collaborators and reads nothing from disk; the cursor and operations are filled by
// loadHistory.
UndoRedoManager::UndoRedoManager(std::filesystem::path historyFileURL, WriteFunction writeHistory, WriteFunction writeRecoveryArchive,
                                 ReportFunction reportPersistenceFailure, HistoryTelemetry telemetry)
    : historyFileURL_(std::move(historyFileURL)),
      writeHistory_(std::move(writeHistory)),
      writeRecoveryArchive_(std::move(writeRecoveryArchive)),
      reportPersistenceFailure_(std::move(reportPersistenceFailure)),
      telemetry_(std::move(telemetry)) {
  editing::defaultLog().info("[UNDO_REDO] Manager initialized with history at: " + historyFileURL_.string());
}

// Suits the history file, which is replaced as a whole on each rewrite.
UndoRedoManager::WriteFunction UndoRedoManager::atomicWrite() {
  return [](std::string_view bytes, const std::filesystem::path& location) { return writeFileAtomically(location, bytes); };
}

// Suits recovery archives: creation fails if the name is already taken, so an existing file is
// never overwritten. On a write or fsync failure the partial file is removed.
UndoRedoManager::WriteFunction UndoRedoManager::exclusiveWrite() {
  return [](std::string_view bytes, const std::filesystem::path& location) -> std::expected<void, FileError> {
    // O_EXCL together with O_CREAT makes the existence check and the creation one step, and it
    // also refuses a symbolic link at that path.
    const int fd = ::open(location.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(FileError::fromErrno(errno, location, "create"));
    std::size_t written = 0;
    while (written < bytes.size()) {
      // write may accept fewer bytes than asked, so the loop continues from the count reached. An
      // interrupted call has written nothing and is repeated.
      const ssize_t n = ::write(fd, bytes.data() + written, bytes.size() - written);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        // Saved before close and unlink, either of which can overwrite errno.
        const int error = errno;
        ::close(fd);
        ::unlink(location.c_str());
        return std::unexpected(FileError::fromErrno(error, location, "write"));
      }
      written += static_cast<std::size_t>(n);
    }
    // The data has to reach the disk before success is reported, because the caller goes on to
    // replace the history that this copy preserves.
    if (::fsync(fd) != 0) {
      const int error = errno;
      ::close(fd);
      ::unlink(location.c_str());
      return std::unexpected(FileError::fromErrno(error, location, "fsync"));
    }
    ::close(fd);
    return {};
  };
}

// ---------------------------------------------------------------------------------------------
// Editing

std::expected<void, HistoryError> UndoRedoManager::recordOperation(const EditOperation& operation) {
  // Refused before anything changes, so the operations and cursor stay as they were.
  if (hasIncompatibleHistory_) {
    editing::defaultLog().error("[UNDO_REDO] Refused to record into incompatible history");
    return std::unexpected(HistoryError::incompatibleExistingHistory());
  }
  // A new edit after an undo discards the redo tail. With 5 operations and the cursor at 3,
  // operations 3 and 4 are erased and the new one becomes index 3, leaving the cursor at 4.
  if (cursor_ < operations_.size()) {
    const auto dropped = operations_.size() - cursor_;
    operations_.erase(operations_.begin() + static_cast<std::ptrdiff_t>(cursor_), operations_.end());
    editing::defaultLog().debug(editing::formatLine("[UNDO_REDO] Truncated %zu operations from redo stack", dropped));
  }
  operations_.push_back(OperationRecord{Uuid::random(), currentDate(), operation});
  cursor_ = operations_.size();
  // A failed write does not take the operation back: it stays in memory and the error goes to the
  // caller. The next rewrite renders the whole list, so it includes this operation too.
  auto written = rewriteHistory();
  // Must follow the rewrite, which can disable the history when the file on disk has changed.
  updateAvailability();
  editing::defaultLog().info(editing::formatLine("[UNDO_REDO] Recorded operation #%zu: ", cursor_) + operation.logDescription());
  return written;
}

// Moves the cursor back by one and rebuilds the document from the start. The returned step holds
// both the document and any write error, so a failed save still yields the undone document. An
// empty step means that there was nothing to undo.
UndoRedoManager::Step UndoRedoManager::undo() {
  // The cached flag also protects the unsigned cursor: updateAvailability sets it only when the
  // cursor is above zero, so the decrement cannot wrap.
  if (!canUndo_) {
    editing::defaultLog().debug("[UNDO_REDO] Undo called but not available");
    return {};
  }
  --cursor_;
  auto written = rewriteHistory();
  updateAvailability();
  Step step{replay(cursor_), written ? std::nullopt : std::optional(written.error())};
  editing::defaultLog().info(editing::formatLine("[UNDO_REDO] Undo performed, cursor now at %zu/%zu", cursor_, operations_.size()));
  return step;
}

// Mirror of undo. The flag guarantees that the cursor is below the operation count, so the
// increment ends at the count at most.
UndoRedoManager::Step UndoRedoManager::redo() {
  if (!canRedo_) {
    editing::defaultLog().debug("[UNDO_REDO] Redo called but not available");
    return {};
  }
  ++cursor_;
  auto written = rewriteHistory();
  updateAvailability();
  Step step{replay(cursor_), written ? std::nullopt : std::optional(written.error())};
  editing::defaultLog().info(editing::formatLine("[UNDO_REDO] Redo performed, cursor now at %zu/%zu", cursor_, operations_.size()));
  return step;
}

// Gives the document that replay starts from: the base document if one is set, otherwise a single
// segment covering the full base duration with the initial zoom regions and default settings.
EditorDocument UndoRedoManager::startingDocument() const {
  if (baseDocument_) return *baseDocument_;
  Uuid segmentId = initialSegmentId_.value_or(Uuid::random());
  // Later operations refer to segments by id, so the synthesized segment must carry the id that
  // they expect. The first split, delete or speed change names it and takes precedence over
  // initialSegmentId_; the random id is only a fallback.
  for (const auto& record : operations_) {
    if (const auto* split = record.operation.as<SegmentSplitPayload>()) {
      segmentId = split->originalSegmentId;
      break;
    }
    if (const auto* deletion = record.operation.as<SegmentDeletePayload>()) {
      segmentId = deletion->segmentId;
      break;
    }
    if (const auto* speed = record.operation.as<SegmentSpeedPayload>()) {
      segmentId = speed->segmentId;
      break;
    }
  }
  if (!initialSegmentId_ && operations_.empty()) editing::defaultLog().error("[UNDO_REDO] WARNING: initialSegmentId not set during replay and no history!");
  editing::defaultLog().info(editing::formatLine("[SEGMENT] Created segment id=%s source=%.2f-%.2f", shortId(segmentId).c_str(), 0.0, baseDuration_));
  EditorDocument document;
  document.segments = {VideoSegment{segmentId, 0, baseDuration_, true, 1}};
  document.zoomRegions = initialZoomRegions_;
  document.zoomEffectsEnabled = true;
  document.settings = SettingsSnapshot::defaultSnapshot();
  document.totalSourceDuration = baseDuration_;
  return document;
}

// Applies the first count operations in order, so replay(2) applies indexes 0 and 1, and replay(0)
// gives the starting document. The cost grows with the count, as no intermediate documents are
// kept.
EditorDocument UndoRedoManager::replay(std::size_t count) const {
  HistoryReplayer replayer(startingDocument());
  count = std::min(count, operations_.size());
  for (std::size_t i = 0; i < count; ++i) replayer.apply(operations_[i].operation);
  return replayer.document();
}

void UndoRedoManager::applyOperation(const EditOperation& operation, EditorDocument& document) { HistoryReplayer::applyTo(operation, document); }

// Later replays start from this document. The duration, segment id and zoom regions are copied
// from it as well, so the separate fields agree with it; a document without segments clears the
// id.
void UndoRedoManager::setBaseDocument(const EditorDocument& document) {
  baseDocument_ = document;
  baseDuration_ = document.totalSourceDuration;
  initialSegmentId_ = document.segments.empty() ? std::nullopt : std::optional(document.segments.front().id);
  initialZoomRegions_ = document.zoomRegions;
  editing::defaultLog().info(editing::formatLine("[UNDO_REDO] Base document set (segments=%zu zoom=%zu duration=%.2fs)", document.segments.size(),
                           document.zoomRegions.size(), document.totalSourceDuration));
}

// Reads the history and settles where the cursor belongs. When replay does not reproduce the saved
// document, the saved document wins: either the cursor moves to the one position that matches, or
// the history is rebased on it. Returns nothing if the history is incompatible, or if there is
// neither history nor a saved document.
std::optional<EditorDocument> UndoRedoManager::loadHistory(const std::optional<EditorDocument>& savedDocument, double duration,
                                                           HistoryPrefetch* prefetch) {
  baseDuration_ = duration;
  operations_.clear();
  cursor_ = 0;
  // With no operations and the cursor at 0, both flags become false before the read, and the early
  // returns below leave them that way.
  updateAvailability();
  auto records = readHistoryLines(prefetch);
  if (hasIncompatibleHistory_) return std::nullopt;
  // A checkpoint may carry the document its operations were recorded on. It has to be installed
  // before any replay, and it is kept as recovered so that the next checkpoint carries it again.
  if (loadedCheckpoint_ && loadedCheckpoint_->replayBaseDocument) {
    recoveredBaseDocument_ = loadedCheckpoint_->replayBaseDocument;
    setBaseDocument(*recoveredBaseDocument_);
  }
  operations_ = std::move(records);
  // The cast relies on readHistoryLines, which has already rejected a cursor that is negative or
  // beyond the record count. Without a checkpoint, all operations count as applied.
  cursor_ = loadedCheckpoint_ ? static_cast<std::size_t>(loadedCheckpoint_->cursor) : operations_.size();

  if (savedDocument && replay(cursor_) != *savedDocument) {
    // One pass over every position, not a replay per position: loading stays linear in the
    // length of the history, whatever the file holds.
    std::vector<std::size_t> matches;
    HistoryReplayer replayer(startingDocument());
    // The replayer is given a pointer to the caller's document, which outlives this loop.
    replayer.watch(&*savedDocument);
    // There is one more position than there are operations: 3 operations give positions 0 to 3.
    // The test comes before the apply, so position 0 is the starting document itself.
    for (std::size_t position = 0;; ++position) {
      if (replayer.equalsWatched()) matches.push_back(position);
      // A second match already makes the position ambiguous, so the search stops there; no match
      // and two matches are both handled by rebasing.
      if (matches.size() > 1 || position == operations_.size()) break;
      replayer.apply(operations_[position].operation);
    }
    std::string outcome, message;
    bool hasRedoTail = false;
    if (matches.size() == 1) {
      cursor_ = matches.front();
      outcome = "cursor_reconciled";
      message = "History cursor reconciled";
      hasRedoTail = cursor_ < operations_.size();
    } else {
      // Holds on to the old file content until the next write, which archives it before replacing
      // the file. If no file was read, this stays empty and nothing is archived.
      recoveryArchiveBytes_ = expectedHistoryBytes_;
      recoveredBaseDocument_ = savedDocument;
      setBaseDocument(*savedDocument);
      outcome = "rebased";
      message = "History rebased to saved document";
      hasRedoTail = false;
      // Rebased: the old lines are archived, not carried over.
      const auto readCount = operations_.size();
      operations_.clear();
      loadedHistoryLines_.clear();
      cursor_ = 0;
      Json properties{{"outcome", outcome}, {"operation_count_bucket", operationCountBucket(readCount)}, {"has_redo_tail", hasRedoTail}};
      if (telemetry_.capture) telemetry_.capture("history_recovery_resolved", properties);
      if (telemetry_.addBreadcrumb) telemetry_.addBreadcrumb("history_recovery", message, properties);
      // Clearing the outcome skips the shared report below, so a rebase is reported once, with the
      // count taken before the operations were cleared.
      outcome.clear();
    }
    if (!outcome.empty()) {
      Json properties{{"outcome", outcome}, {"operation_count_bucket", operationCountBucket(operations_.size())}, {"has_redo_tail", hasRedoTail}};
      if (telemetry_.capture) telemetry_.capture("history_recovery_resolved", properties);
      if (telemetry_.addBreadcrumb) telemetry_.addBreadcrumb("history_recovery", message, properties);
    }
  }
  if (operations_.empty() && !savedDocument && !recoveredBaseDocument_) return std::nullopt;
  updateAvailability();
  editing::defaultLog().info(editing::formatLine("[UNDO_REDO] Loaded %zu operations from history", operations_.size()));
  return replay(cursor_);
}

// Moves later writes to another path and adjusts which bytes are expected there. Paths are
// compared after lexical normalization, so a/./b and a/b count as the same place. No file is moved
// or read.
void UndoRedoManager::setHistoryFileURL(const std::filesystem::path& location) {
  if (location.lexically_normal() != historyFileURL_.lexically_normal()) {
    // The new location was just exported to, so its content is known and was already archived if
    // needed. For a location that is not the last export, the expectation is cleared, and
    // validation then accepts it only while no file exists there.
    if (lastExportedHistory_ && lastExportedHistory_->location.lexically_normal() == location.lexically_normal()) {
      expectedHistoryBytes_ = lastExportedHistory_->bytes;
      recoveryArchiveBytes_.reset();
    } else {
      expectedHistoryBytes_.reset();
    }
  }
  historyFileURL_ = location;
  editing::defaultLog().info("[UNDO_REDO] History file URL updated to: " + location.string());
}

// Must run after each change to the cursor, the operations or the incompatible flag, because undo
// and redo trust the cached values. The observer is called even when neither value changed.
void UndoRedoManager::updateAvailability() {
  canUndo_ = !hasIncompatibleHistory_ && cursor_ > 0;
  canRedo_ = !hasIncompatibleHistory_ && cursor_ < operations_.size();
  if (availabilityObserver_) availabilityObserver_(canUndo_, canRedo_);
}

// Stops undo, redo, recording and writing, while the operations stay in memory for replay.
void UndoRedoManager::disable() {
  hasIncompatibleHistory_ = true;
  updateAvailability();
}

// ---------------------------------------------------------------------------------------------
// The file

std::vector<std::string> UndoRedoManager::splitHistoryLines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // CR LF is one character that is not a line feed, so it does not end a line.
    if (text[i] == '\n' && !(i > 0 && text[i - 1] == '\r')) {
      lines.emplace_back(text.substr(start, i + 1 - start));
      start = i + 1;
    }
  }
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

// Loads records only if the whole file is understood. One corrupt line, a second checkpoint or a
// checkpoint that does not fit the records marks the history incompatible and returns no records,
// because replaying a part would give a wrong document.
std::vector<OperationRecord> UndoRedoManager::readHistoryLines(HistoryPrefetch* prefetch) {
  loadedHistoryLines_.clear();
  loadedCheckpoint_.reset();
  recoveredBaseDocument_.reset();
  recoveryArchiveBytes_.reset();
  opaqueHistoryData_.reset();
  historyReadFailureDescription_.reset();
  expectedHistoryBytes_.reset();
  recoveryArchives_.clear();
  hasIncompatibleHistory_ = false;

  std::error_code ec;
  // symlink_status looks at the link itself, so a dangling link counts as existing. The read then
  // fails and disables the history, instead of the path being treated as an empty history.
  if (!std::filesystem::exists(std::filesystem::symlink_status(historyFileURL_, ec))) return {};
  auto bytes = readFile(historyFileURL_);
  if (!bytes) {
    historyReadFailureDescription_ = bytes.error().message();
    hasIncompatibleHistory_ = true;
    editing::defaultLog().error("[UNDO_REDO] Failed to read JSONL file: " + *historyReadFailureDescription_);
    return {};
  }
  // Becomes the reference that validateExistingHistory compares with the file before each write.
  expectedHistoryBytes_ = *bytes;
  // Lines read ahead from the same bytes passed the UTF-8 check there.
  auto prefetched = prefetch ? prefetch->take(*bytes) : std::nullopt;
  if (!prefetched && !isStrictUtf8(*bytes)) {
    opaqueHistoryData_ = *bytes;
    hasIncompatibleHistory_ = true;
    editing::defaultLog().error("[UNDO_REDO] History is not UTF-8; preserving its bytes and disabling replay");
    return {};
  }

  std::size_t unrecognized = 0;
  std::vector<OperationRecord> records;
  auto lines = prefetched ? std::move(prefetched->lines) : splitHistoryLines(*bytes);
  auto parsed = prefetched ? std::move(prefetched->parsed) : parseHistoryLines(lines, historyParseWorkers(lines.size()));
  records.reserve(lines.size());
  loadedHistoryLines_.reserve(lines.size());
  for (std::size_t i = 0; i < lines.size(); ++i) {
    auto& line = lines[i];
    auto decoded = parsed[i].take();
    // Blank lines are not errors. They are kept without an id, so a rewrite puts them back in
    // place.
    if (std::holds_alternative<ParsedHistoryLine::Blank>(decoded)) {
      loadedHistoryLines_.push_back({std::move(line), std::nullopt});
      continue;
    }
    if (auto* checkpoint = std::get_if<CursorCheckpoint>(&decoded)) {
      if (loadedCheckpoint_) ++unrecognized;
      // Checkpoints are not added to the loaded lines, since renderHistory writes a fresh one at
      // the end when it is needed.
      loadedCheckpoint_ = std::move(*checkpoint);
      continue;
    }
    if (auto* record = std::get_if<OperationRecord>(&decoded)) {
      loadedHistoryLines_.push_back({std::move(line), record->id});
      records.push_back(std::move(*record));
      continue;
    }
    editing::defaultLog().notice("[UNDO_REDO] Skipping corrupted line: " + std::string(prefixCharacters(trimmed(line), 50)));
    loadedHistoryLines_.push_back({std::move(line), std::nullopt});
    ++unrecognized;
  }
  if (loadedCheckpoint_) {
    const auto& c = *loadedCheckpoint_;
    // The checkpoint must list the ids of all records in file order. For records a, b, c a cursor
    // of 2 fits, while a cursor of 4 or the order a, c, b does not.
    bool valid = c.historyCursorVersion == CursorCheckpoint::kVersion && c.cursor >= 0 && static_cast<std::size_t>(c.cursor) <= records.size() &&
                 c.operationIDs.size() == records.size();
    for (std::size_t i = 0; valid && i < records.size(); ++i) valid = c.operationIDs[i] == records[i].id;
    if (!valid) ++unrecognized;
  }
  if (unrecognized > 0) {
    for (auto& snapshot : loadedHistoryLines_) snapshot.recordID.reset();
    hasIncompatibleHistory_ = true;
    editing::defaultLog().error(editing::formatLine("[UNDO_REDO] Preserving %zu unrecognized lines and disabling partial replay", unrecognized));
    return {};
  }
  return records;
}

// A plain file implies a cursor at the end and no base document, so a checkpoint is needed when
// either differs. Once one has been loaded it continues to be written, even with the cursor at the
// end.
bool UndoRedoManager::needsCheckpoint() const { return cursor_ != operations_.size() || recoveredBaseDocument_ || loadedCheckpoint_; }

// Builds the new file content without writing it: loaded lines whose record still exists, byte for
// byte, then newly encoded operations, then a checkpoint if needed. Lines of truncated operations
// drop out here.
std::expected<UndoRedoManager::Rendered, HistoryError> UndoRedoManager::renderHistory() {
  if (auto valid = validateExistingHistory(); !valid) return std::unexpected(valid.error());
  if (opaqueHistoryData_) return Rendered{*opaqueHistoryData_, std::nullopt};

  std::unordered_set<Uuid> current;
  current.reserve(operations_.size());
  for (const auto& record : operations_) current.insert(record.id);
  std::vector<HistoryLineSnapshot> kept;
  std::unordered_set<Uuid> written;
  for (const auto& snapshot : loadedHistoryLines_) {
    if (!snapshot.recordID || current.contains(*snapshot.recordID)) {
      kept.push_back(snapshot);
      if (snapshot.recordID) written.insert(*snapshot.recordID);
    }
  }
  for (const auto& record : operations_) {
    if (written.contains(record.id)) continue;
    // A last line without an ending would otherwise run into the new record and make both
    // unreadable.
    if (!kept.empty() && !kept.back().raw.ends_with('\n')) kept.push_back({"\n", std::nullopt});
    auto encoded = record.encodeCompact();
    if (!encoded) return std::unexpected(HistoryError{HistoryError::Case::encodingError, encoded.error().description});
    if (!isStrictUtf8(*encoded)) return std::unexpected(HistoryError::unreadableExistingHistory("A newly encoded operation was not UTF-8."));
    kept.push_back({*encoded + "\n", record.id});
    written.insert(record.id);
  }
  std::string text;
  for (const auto& snapshot : kept) text += snapshot.raw;
  if (needsCheckpoint()) {
    if (!text.empty() && !text.ends_with('\n')) text += '\n';
    // For 5 operations after two undos, the cursor is 3 and all five ids are listed, so the redo
    // tail survives a reload.
    CursorCheckpoint checkpoint{CursorCheckpoint::kVersion, static_cast<std::int64_t>(cursor_), {}, recoveredBaseDocument_};
    checkpoint.operationIDs.reserve(operations_.size());
    for (const auto& record : operations_) checkpoint.operationIDs.push_back(record.id);
    auto encoded = checkpoint.encodeCompact();
    if (!encoded) return std::unexpected(HistoryError{HistoryError::Case::encodingError, encoded.error().description});
    text += *encoded + "\n";
  }
  // The kept lines leave out the checkpoint, which is part of the bytes only; the next render
  // therefore does not repeat it.
  return Rendered{std::move(text), std::move(kept)};
}

// Checks that the file is still the one this manager knows. No file is fine only if none was
// expected, and an existing file must match the expected bytes exactly. Any mismatch or read
// failure disables the history, so a change made elsewhere is not overwritten.
std::expected<void, HistoryError> UndoRedoManager::validateExistingHistory() {
  if (historyReadFailureDescription_) return std::unexpected(HistoryError::unreadableExistingHistory(*historyReadFailureDescription_));
  if (hasIncompatibleHistory_) return std::unexpected(HistoryError::incompatibleExistingHistory());
  std::error_code ec;
  const bool exists = std::filesystem::exists(std::filesystem::symlink_status(historyFileURL_, ec));
  if (!exists) {
    if (!expectedHistoryBytes_) return {};
  } else {
    auto bytes = readFile(historyFileURL_);
    if (!bytes) {
      disable();
      return std::unexpected(HistoryError::file(bytes.error()));
    }
    if (expectedHistoryBytes_ && *bytes == *expectedHistoryBytes_) return {};
  }
  disable();
  return std::unexpected(HistoryError::incompatibleExistingHistory());
}

// Stores the history replaced by a rebase next to the target file, under a random name. Does
// nothing when no archive is pending. It must succeed before the target is written, since that
// write may remove the only copy.
std::expected<void, HistoryError> UndoRedoManager::archiveRecoveryHistory(const std::filesystem::path& location) {
  if (!recoveryArchiveBytes_) return {};
  if (auto valid = validateExistingHistory(); !valid) return valid;
  // A retry or repeated save to the same location reuses its earlier archive, provided that file
  // can still be read and has the same bytes.
  if (auto it = recoveryArchives_.find(location); it != recoveryArchives_.end()) {
    auto existing = readFile(it->second);
    if (existing && *existing == *recoveryArchiveBytes_) return {};
  }
  const auto archive = location.parent_path() / ("history-recovery-" + Uuid::random().toString() + ".jsonl");
  if (auto written = writeRecoveryArchive_(*recoveryArchiveBytes_, archive); !written)
    return std::unexpected(HistoryError::recoveryArchiveFailed(written.error().message()));
  // Reads the archive back and compares it, so the old history is replaced only after its copy has
  // proved complete.
  auto readBack = readFile(archive);
  if (!readBack) return std::unexpected(HistoryError::recoveryArchiveFailed(readBack.error().message()));
  if (*readBack != *recoveryArchiveBytes_) return std::unexpected(HistoryError::recoveryArchiveFailed("Archive verification failed"));
  recoveryArchives_[location] = archive;
  return {};
}

// Raises the schema version in the package manifest to what the history content needs, and never
// lowers it. It runs before the history is written, so the manifest does not claim an older
// version than the content beside it. Locations outside a package folder are skipped.
std::expected<void, HistoryError> UndoRedoManager::ensurePackageSchema(const std::filesystem::path& location) {
  const auto package = location.parent_path();
  std::string extension = package.extension().string();
  std::transform(extension.begin(), extension.end(), extension.begin(), [](unsigned char c) { return std::tolower(c); });
  if (extension != kPackageExtension) return {};

  int operationsVersion = 1;
  // Counts undone operations too, because the redo tail is written to the file as well.
  for (const auto& record : operations_) operationsVersion = std::max(operationsVersion, requiredVersion(record.operation));
  const bool checkpoint = needsCheckpoint();
  int checkpointVersion = 1;
  int documentsVersion = 1;
  if (checkpoint) {
    checkpointVersion = kCheckpointSchemaVersion;
    if (baseDocument_) documentsVersion = std::max(documentsVersion, PackageManifest::requiredSchemaVersion(*baseDocument_));
    if (recoveredBaseDocument_) documentsVersion = std::max(documentsVersion, PackageManifest::requiredSchemaVersion(*recoveredBaseDocument_));
    if (loadedCheckpoint_ && loadedCheckpoint_->replayBaseDocument)
      documentsVersion = std::max(documentsVersion, PackageManifest::requiredSchemaVersion(*loadedCheckpoint_->replayBaseDocument));
  }
  const int required = std::max({operationsVersion, checkpointVersion, documentsVersion});
  // Version 1 content needs no promotion, so the manifest is not even read. A single undo needs a
  // checkpoint, which brings the requirement to at least 5.
  if (required < 2) return {};

  const auto manifestPath = package / "manifest.json";
  auto manifest = ProjectStore::readManifest(manifestPath);  // logs a manifest that does not decode
  if (!manifest) {
    editing::defaultLog().error("[UNDO_REDO] Cannot protect history: package manifest missing or corrupt; original history preserved");
    return std::unexpected(HistoryError::invalidPackage());
  }
  const auto old = manifest->schemaVersion;
  if (old >= required) return {};
  editing::defaultLog().info(editing::formatLine("[UNDO_REDO] Promoting history schema old=%d required=%d checkpoint=%s", static_cast<int>(old), required,
                                                 checkpoint ? "YES" : "NO"));
  manifest->schemaVersion = required;
  if (auto written = ProjectStore::writeManifest(*manifest, manifestPath); !written) {
    if (const auto* file = std::get_if<FileError>(&written.error().value)) return std::unexpected(HistoryError::file(*file));
    return std::unexpected(HistoryError{HistoryError::Case::fileError, written.error().message()});
  }
  return {};
}

// Makes the bytes just written the base for the next render. The history is held either as
// separate lines or as one opaque block, so setting one form clears the other.
void UndoRedoManager::adoptWrittenHistory(const std::string& bytes, std::optional<std::vector<HistoryLineSnapshot>> lines) {
  if (lines) {
    loadedHistoryLines_ = std::move(*lines);
    opaqueHistoryData_.reset();
  } else {
    loadedHistoryLines_.clear();
    opaqueHistoryData_ = bytes;
  }
  historyReadFailureDescription_.reset();
  hasIncompatibleHistory_ = false;
}

// Writes the current state to the history file. With persistence disabled it reports success and
// touches nothing. The steps run from rendering, which changes no file, to the replacement of the
// history last, so an earlier failure leaves the old history in place.
std::expected<void, HistoryError> UndoRedoManager::rewriteHistory() {
  if (!isPersistenceEnabled_) return {};
  auto result = [&]() -> std::expected<Rendered, HistoryError> {
    auto rendered = renderHistory();
    if (!rendered) return rendered;
    std::error_code ec;
    std::filesystem::create_directories(historyFileURL_.parent_path(), ec);
    if (ec) return std::unexpected(HistoryError{HistoryError::Case::fileError, "create folder: " + ec.message(), ec.value()});
    if (auto schema = ensurePackageSchema(historyFileURL_); !schema) return std::unexpected(schema.error());
    if (auto archived = archiveRecoveryHistory(historyFileURL_); !archived) return std::unexpected(archived.error());
    // Checked again right before the write, as the file may have changed while the manifest and
    // archive were being written.
    if (auto valid = validateExistingHistory(); !valid) return std::unexpected(valid.error());
    if (auto written = writeHistory_(rendered->bytes, historyFileURL_); !written) return std::unexpected(HistoryError::file(written.error()));
    return rendered;
  }();
  if (!result) {
    editing::defaultLog().error("[UNDO_REDO] Failed to rewrite JSONL: " + result.error().description());
    return std::unexpected(result.error());
  }
  // Updated only after a successful write; otherwise the next validation would take this manager's
  // own output for a foreign change.
  expectedHistoryBytes_ = result->bytes;
  recoveryArchiveBytes_.reset();
  adoptWrittenHistory(result->bytes, std::move(result->lines));
  editing::defaultLog().debug(editing::formatLine("[UNDO_REDO] Rewrote JSONL with %zu operations", operations_.size()));
  return {};
}

// Writes the history to a given location, which may be another package. The existing history file
// is validated even then, because its lines are the source of the export. The stage variable
// records how far the work got, for the failure report.
std::expected<void, HistoryError> UndoRedoManager::saveCheckpoint(const std::filesystem::path& location) {
  const bool checkpointRequired = needsCheckpoint();
  std::string stage = "validate";
  auto result = [&]() -> std::expected<Rendered, HistoryError> {
    if (auto valid = validateExistingHistory(); !valid) return std::unexpected(valid.error());
    stage = "render";
    auto rendered = renderHistory();
    if (!rendered) return rendered;
    std::error_code ec;
    std::filesystem::create_directories(location.parent_path(), ec);
    if (ec) return std::unexpected(HistoryError{HistoryError::Case::fileError, "create folder: " + ec.message(), ec.value()});
    stage = "schema";
    if (auto schema = ensurePackageSchema(location); !schema) return std::unexpected(schema.error());
    stage = "archive";
    if (auto archived = archiveRecoveryHistory(location); !archived) return std::unexpected(archived.error());
    if (auto valid = validateExistingHistory(); !valid) return std::unexpected(valid.error());
    stage = "write";
    if (auto written = writeHistory_(rendered->bytes, location); !written) return std::unexpected(HistoryError::file(written.error()));
    return rendered;
  }();
  if (!result) {
    const auto& error = result.error();
    // Repeated saves that fail in the same way are reported once. A write failure with errno 28
    // gives the key "write|POSIX|28"; a different stage, domain or code reports again, and a
    // success clears the key. The log line below is written each time.
    const std::string key = stage + "|" + error.domain() + "|" + std::to_string(error.code());
    if (key != lastReportedPersistenceFailureKey_) {
      lastReportedPersistenceFailureKey_ = key;
      Json properties{{"stage", stage}, {"error_domain", error.domain()}, {"error_code", error.code()}, {"checkpoint_required", checkpointRequired}};
      if (telemetry_.capture) telemetry_.capture("history_checkpoint_save_failed", properties);
      if (telemetry_.addBreadcrumb) telemetry_.addBreadcrumb("history_checkpoint", "History checkpoint save failed", properties);
      if (reportPersistenceFailure_) reportPersistenceFailure_(stage, error, checkpointRequired);
    }
    editing::defaultLog().error(editing::formatLine("[UNDO_REDO] History persistence failed stage=%s domain=%s code=%d", stage.c_str(), error.domain().c_str(), error.code()));
    return std::unexpected(error);
  }
  lastReportedPersistenceFailureKey_.reset();
  // An export elsewhere leaves the history file untouched, so its expected bytes stay, and a
  // pending archive is still owed before that file is replaced.
  if (location.lexically_normal() == historyFileURL_.lexically_normal()) {
    expectedHistoryBytes_ = result->bytes;
    recoveryArchiveBytes_.reset();
  }
  // Remembered so that setHistoryFileURL can later switch to this location and know what the file
  // there should contain.
  lastExportedHistory_ = ExportedHistory{location, result->bytes};
  adoptWrittenHistory(result->bytes, std::move(result->lines));
  editing::defaultLog().debug(editing::formatLine("[UNDO_REDO] Exported history with %zu operations", operations_.size()));
  return {};
}

}  // namespace qf

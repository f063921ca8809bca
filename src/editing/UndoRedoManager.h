#pragma once
// The edit history of one open project. Every edit the editor makes is recorded as an
// `OperationRecord` and the history file "history.jsonl" in the package is rewritten at once;
// undo and redo move a cursor and rebuild the document by replaying the history from the base
// document. The file is guarded: lines that are not understood are kept byte for byte and turn
// replay off, a file changed under the manager is never overwritten, and a history replaced by a
// recovery is first archived beside it as "history-recovery-<UUID>.jsonl".
//
// Main thread only. Writes go through the injected `writeHistory` (an atomic whole-file write),
// so a failed write leaves the previous file whole; the failure is returned to the caller.
#include "editing/EditOperation.h"

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace qf {

class HistoryPrefetch;

// A failure of the history's persistence, with the domain and code that telemetry groups by.
struct HistoryError {
  enum class Case { unreadableExistingHistory, recoveryArchiveFailed, incompatibleExistingHistory, invalidPackage, fileError, encodingError };
  Case kind = Case::incompatibleExistingHistory;
  std::string detail;
  int fileErrno = 0;

  static HistoryError unreadableExistingHistory(std::string detail) { return {Case::unreadableExistingHistory, std::move(detail)}; }
  static HistoryError recoveryArchiveFailed(std::string detail) { return {Case::recoveryArchiveFailed, std::move(detail)}; }
  static HistoryError incompatibleExistingHistory() { return {Case::incompatibleExistingHistory, {}}; }
  static HistoryError invalidPackage() { return {Case::invalidPackage, {}}; }
  static HistoryError file(const FileError& error) { return {Case::fileError, error.message(), error.errnoValue}; }

  // The text the editor shows.
  std::string description() const;
  std::string domain() const;
  int code() const;
  bool operator==(const HistoryError&) const = default;
};

struct HistoryLineSnapshot {
  std::string raw;  // exact text, with its line feed when it had one
  std::optional<Uuid> recordID;
  bool operator==(const HistoryLineSnapshot&) const = default;
};

// Where the manager reports what it does: the shared product analytics and crash reporting
// unless a test passes its own. Either may be empty.
struct HistoryTelemetry {
  std::function<void(std::string_view event, const Json& properties)> capture;
  std::function<void(std::string_view category, std::string_view message, const Json& data)> addBreadcrumb;

  static HistoryTelemetry product();
};

class UndoRedoManager {
public:
  using WriteFunction = std::function<std::expected<void, FileError>(std::string_view bytes, const std::filesystem::path& location)>;
  using ReportFunction = std::function<void(std::string_view stage, const HistoryError& error, bool checkpointRequired)>;

  UndoRedoManager(std::filesystem::path historyFileURL, WriteFunction writeHistory, WriteFunction writeRecoveryArchive,
                  ReportFunction reportPersistenceFailure, HistoryTelemetry telemetry = HistoryTelemetry::product());

  // What the editor session passes: an atomic write, and a write that refuses an existing file.
  static WriteFunction atomicWrite();
  static WriteFunction exclusiveWrite();

  // --- editing (main thread) ---
  // Appends at the cursor, dropping the redo tail, and rewrites the file. Refused (with
  // incompatibleExistingHistory) while the history is disabled; a failed rewrite keeps the edit
  // in memory and returns why the file could not take it.
  std::expected<void, HistoryError> recordOperation(const EditOperation& operation);

  struct Step {
    std::optional<EditorDocument> document;        // none when nothing could be undone or redone
    std::optional<HistoryError> persistenceError;  // the cursor moved but the file did not follow
  };
  Step undo();
  Step redo();

  EditorDocument replay(std::size_t count) const;
  static void applyOperation(const EditOperation& operation, EditorDocument& document);
  void setBaseDocument(const EditorDocument& document);
  // With `prefetch`, lines it read ahead are used when the file still holds the same bytes.
  std::optional<EditorDocument> loadHistory(const std::optional<EditorDocument>& savedDocument, double duration, HistoryPrefetch* prefetch = nullptr);
  void setHistoryFileURL(const std::filesystem::path& location);
  void updateAvailability();

  // --- the file ---
  std::vector<OperationRecord> readHistoryLines(HistoryPrefetch* prefetch = nullptr);
  struct Rendered {
    std::string bytes;
    std::optional<std::vector<HistoryLineSnapshot>> lines;
  };
  std::expected<Rendered, HistoryError> renderHistory();
  bool needsCheckpoint() const;
  std::expected<void, HistoryError> validateExistingHistory();
  std::expected<void, HistoryError> rewriteHistory();
  std::expected<void, HistoryError> saveCheckpoint(const std::filesystem::path& location);
  std::expected<void, HistoryError> ensurePackageSchema(const std::filesystem::path& location);
  std::expected<void, HistoryError> archiveRecoveryHistory(const std::filesystem::path& location);
  void adoptWrittenHistory(const std::string& bytes, std::optional<std::vector<HistoryLineSnapshot>> lines);
  static std::vector<std::string> splitHistoryLines(std::string_view text);

  // --- observed state ---
  bool canUndo() const { return canUndo_; }
  bool canRedo() const { return canRedo_; }
  void setAvailabilityObserver(std::function<void(bool canUndo, bool canRedo)> observer) { availabilityObserver_ = std::move(observer); }
  bool hasIncompatibleHistory() const { return hasIncompatibleHistory_; }
  bool isPersistenceEnabled() const { return isPersistenceEnabled_; }
  void setPersistenceEnabled(bool enabled) { isPersistenceEnabled_ = enabled; }
  std::size_t cursor() const { return cursor_; }
  const std::vector<OperationRecord>& operations() const { return operations_; }
  const std::filesystem::path& historyFileURL() const { return historyFileURL_; }
  const std::optional<EditorDocument>& recoveredBaseDocument() const { return recoveredBaseDocument_; }
  // The document replay starts from, after loading (which may rebase it on the saved document).
  const std::optional<EditorDocument>& baseDocument() const { return baseDocument_; }
  const std::map<std::filesystem::path, std::filesystem::path>& recoveryArchives() const { return recoveryArchives_; }

private:
  struct ExportedHistory {
    std::filesystem::path location;
    std::string bytes;
  };

  EditorDocument startingDocument() const;
  void disable();

  bool canUndo_ = false;
  bool canRedo_ = false;
  std::vector<OperationRecord> operations_;
  std::size_t cursor_ = 0;
  std::optional<CursorCheckpoint> loadedCheckpoint_;
  std::filesystem::path historyFileURL_;
  std::optional<std::string> expectedHistoryBytes_;
  std::optional<ExportedHistory> lastExportedHistory_;
  std::optional<std::string> recoveryArchiveBytes_;
  std::map<std::filesystem::path, std::filesystem::path> recoveryArchives_;
  std::optional<EditorDocument> recoveredBaseDocument_;
  WriteFunction writeHistory_;
  WriteFunction writeRecoveryArchive_;
  ReportFunction reportPersistenceFailure_;
  HistoryTelemetry telemetry_;
  std::optional<std::string> lastReportedPersistenceFailureKey_;
  std::vector<HistoryLineSnapshot> loadedHistoryLines_;
  std::optional<std::string> opaqueHistoryData_;
  std::optional<std::string> historyReadFailureDescription_;
  bool hasIncompatibleHistory_ = false;
  bool isPersistenceEnabled_ = true;
  double baseDuration_ = 0;
  std::optional<EditorDocument> baseDocument_;
  std::optional<Uuid> initialSegmentId_;
  std::vector<ZoomRegion> initialZoomRegions_;
  std::function<void(bool, bool)> availabilityObserver_;
};

}  // namespace qf

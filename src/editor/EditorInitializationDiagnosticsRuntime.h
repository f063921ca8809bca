#pragma once
// Keeps the receipt of the editor's current attempt to open a project and turns the editor's
// steps into changes of it. The running receipt is rewritten after every change to
// "active-editor-initialization.json", so a crash leaves the attempt on disk; a receipt that has
// ended is written once into "editor-receipts" (the newest 10 are kept) and its facts go to the
// analytics event, and to a breadcrumb or a crash-report error event. Each attempt is reported at
// most once per process. Main thread; synchronous small file work. A file that cannot be written
// never stops the editor: it is logged, and the filed receipt's failure reaches the analytics event.
#include "editor/EditorInitializationReceipt.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <system_error>

namespace qf {

class EditorInitializationDiagnosticsRuntime {
public:
  static constexpr std::string_view kActiveFileName = "active-editor-initialization.json";
  static constexpr std::string_view kReceiptsFolderName = "editor-receipts";
  static constexpr std::size_t kRetainedReceipts = 10;
  static constexpr std::size_t kEmissionKeyLimit = 64;

  using DataWriter = std::function<bool(std::string_view bytes, const std::filesystem::path& url)>;
  using Sink = std::function<void(const Json& properties)>;

  struct Sinks {
    Sink analyticsCapture;       // "editor_initialization_outcome"
    Sink crashReportBreadcrumb;  // ready and abandoned
    Sink crashReportFailure;     // project and player failures
    static Sinks product();
  };

  // `directory` none: Application Support/"Diagnostics".
  EditorInitializationDiagnosticsRuntime(std::optional<std::filesystem::path> directory, Sinks sinks, DataWriter writer = defaultDataWriter());
  static DataWriter defaultDataWriter();

  void beginAttempt(const Uuid& videoLoadID, const std::string& editorSessionID, const std::optional<std::string>& requestedProjectID,
                    EditorInitializationTransitionContext context, const std::optional<std::filesystem::path>& packageURL);
  void noteProjectContext(const Uuid& videoLoadID, const std::optional<std::string>& projectID, const std::optional<std::string>& recordingSessionID);
  void noteMediaFacts(const Uuid& videoLoadID, std::optional<std::int64_t> bytes, bool hasCursorData);
  void admitProject(const Uuid& videoLoadID, const std::optional<std::string>& projectID, const std::optional<std::string>& recordingSessionID);
  void resetPlayerOutcome(const Uuid& videoLoadID);
  void noteProjectPersistence(const Uuid& videoLoadID, EditorProjectPersistenceOutcome outcome);
  void notePlayerItemOutcome(const Uuid& videoLoadID, const EditorPlayerItemOutcome& outcome);
  void recordProjectFailure(const Uuid& videoLoadID, EditorInitializationFailureStage stage, EditorInitializationFailureReason reason,
                            const EditorInitializationErrorDetail& error);
  void abandonActiveAttempt(std::optional<EditorInitializationTransitionContext> context);
  void finishLeftoverReceipt();

  static std::string openGroupKey(const std::filesystem::path& packageURL);

  const std::optional<EditorInitializationReceipt>& active() const { return active_; }
  std::int64_t beginCount() const { return beginCount_; }
  std::uint64_t nextReceiptSequence() const { return nextReceiptSequence_; }
  const std::filesystem::path& directory() const { return directory_; }

private:
  // The running receipt of `videoLoadID`, or none.
  EditorInitializationReceipt* running(const Uuid& videoLoadID);
  void persistActiveReceipt(bool forced);
  void noteActiveReceiptWrite(bool written, const std::filesystem::path& url, const std::error_code& folderError);
  void record(std::optional<EditorInitializationReceipt> terminal);
  bool writeReceiptFile(const EditorInitializationReceipt& receipt);
  bool receiptFileExists(const Uuid& attemptID) const;
  void removeActiveReceiptFile(const Uuid& attemptID);
  std::pair<Uuid, std::int64_t> resolveProjectOpen(const std::optional<std::string>& groupKey);
  void endOpenGroup();

  std::optional<EditorInitializationReceipt> active_;
  std::optional<std::string> currentOpenGroupKey_;
  std::optional<Uuid> currentProjectOpenID_;
  std::int64_t currentOpenAttemptIndex_ = 0;
  std::set<Uuid> emittedAttemptIDs_;
  std::filesystem::path directory_;
  std::uint64_t nextReceiptSequence_ = 1;
  DataWriter writer_;
  Sinks sinks_;
  std::int64_t beginCount_ = 0;
  // The running receipt's last write failed (reported once until a write works again).
  bool activeReceiptWriteFailing_ = false;
};

}  // namespace qf

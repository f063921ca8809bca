#pragma once
// The receipts every export attempt leaves: one small JSON file ("export-attempts.json" in the
// application's Diagnostics folder) holding the last five attempts, each with the phase it reached,
// when, and a bounded set of facts. Each change rewrites the file atomically, so an export cut short
// by a crash or a kill leaves a receipt without a terminal phase, which the next launch reports
// once (`reconcileUnfinishedAttempts`). Facts pass `sanitizedFacts` before they are stored: only
// allowed keys, short machine-made values, never a path or typed text.
//
//   auto& ledger = ExportAttemptDiagnostics::shared();
//   ledger.beginAttempt(attemptID, projectID, sessionID, ExportAttemptDiagnostics::settingsFacts(settings), now);
//   ledger.recordPhase(attemptID, ExportAttemptDiagnostics::Phase::writerStarted);
//   ledger.recordFailure(attemptID, false, std::nullopt, std::nullopt);   // the ending, whatever it was
//
// Every operation may be called from any thread; none reports failure to the caller.
#include "telemetry/PreviousLaunchSystemContext.h"
#include "telemetry/TelemetryValue.h"

#include "model/EnumText.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

struct VideoExportSettings;

// Text to text; the facts of a receipt.
using ExportFacts = std::map<std::string, std::string, std::less<>>;

// An error as a receipt sees it: its domain and its integer code.
struct ExportErrorFacts {
  std::string domain;
  std::int64_t code = 0;
};

// "avfoundation", "cocoa", "posix", "exportmanager", "gifexporter" or "other", by exact domain.
std::string exportErrorDomainCategory(std::string_view domain);

class ExportAttemptDiagnostics {
public:
  enum class Phase { preparing, compositionReady, writerStarted, finalizing, intermediateVideoCompleted, completed, cancelled, failed };
  static bool isTerminal(Phase phase) { return phase == Phase::completed || phase == Phase::cancelled || phase == Phase::failed; }

  // Times are seconds since the Unix epoch; the file stores them from 2001-01-01 UTC.
  struct Receipt {
    int schemaVersion = 1;
    std::string attemptID;
    std::optional<std::string> projectID;
    std::optional<std::string> recordingSessionID;
    double startedAt = 0;
    double updatedAt = 0;
    Phase phase = Phase::preparing;
    ExportFacts facts;
    std::optional<double> reconciledAt;
    bool operator==(const Receipt&) const = default;
  };

  struct Reconciliation {
    std::string attemptID;
    std::optional<std::string> projectID;
    std::optional<std::string> recordingSessionID;
    Phase lastPhase = Phase::preparing;
    std::int64_t ageSeconds = 0;
    ExportFacts encoderFacts;
    PreviousLaunchSystemContext::Facts system;
    std::optional<bool> appCrashedLastRun;
    std::optional<std::string> secondsSinceBoot;

    TelemetryProperties telemetryProperties() const;
    bool operator==(const Reconciliation&) const = default;
  };

  using WriteData = std::function<bool(std::string_view bytes, const std::filesystem::path& url)>;
  using ReconciliationSink = std::function<void(const Reconciliation&)>;
  using SystemFactsProvider = std::function<PreviousLaunchSystemContext::Facts(double referenceTime)>;

  static constexpr int kSchemaVersion = 1;
  static constexpr std::size_t kMaximumReceipts = 5;
  static constexpr double kMaximumAgeSeconds = 604'800;
  static constexpr std::uintmax_t kMaximumFileBytes = 262'144;
  static constexpr std::size_t kMaximumFactValueLength = 96;
  static constexpr std::string_view kFileName = "export-attempts.json";

  // Loads the file at `storageURL` (none: in memory only). A file that cannot be read as receipts
  // is moved aside to "export-attempts.unreadable-<time>.json" and the ledger starts empty.
  ExportAttemptDiagnostics(std::optional<std::filesystem::path> storageURL, double now, WriteData writeData,
                           ReconciliationSink reconciliationSink);

  // The application's ledger, created once on first use.
  static ExportAttemptDiagnostics& shared();
  // The Diagnostics folder's receipts file; none under a test runner (QF_TEST_ROOT is set).
  static std::optional<std::filesystem::path> defaultStorageURL();
  static bool writeDataAtomically(std::string_view bytes, const std::filesystem::path& url);
  // Sends "export_attempt_reconciled" and leaves a breadcrumb.
  static void emitReconciliation(const Reconciliation& reconciliation);

  void beginAttempt(std::string_view attemptID, const std::optional<std::string>& projectID,
                    const std::optional<std::string>& recordingSessionID, const ExportFacts& facts, double now);
  void recordPhase(std::string_view attemptID, Phase phase, const ExportFacts& facts = {});
  // Records every ending: cancelled, failed (with the error and stage) or done.
  void recordFailure(std::string_view attemptID, bool cancelled, const std::optional<ExportErrorFacts>& error,
                     const std::optional<std::string>& failureStage);
  std::vector<Receipt> recentReceipts(double now);
  std::map<std::string, std::int64_t> writerSampleCounts(const std::optional<std::string>& attemptID);

  // Once per launch: reports the receipts that were already unfinished when this process loaded
  // the file, after marking them reconciled on disk.
  std::vector<Reconciliation> reconcileUnfinishedAttempts(double now, std::optional<bool> appCrashedLastRun,
                                                          const SystemFactsProvider& systemFacts);
  static std::string ageBucket();

  // Facts (the allowed keys, their value rules and the settings' facts).
  static ExportFacts sanitizedFacts(const ExportFacts& facts);
  static ExportFacts allowListedFacts(const ExportFacts& facts);
  static bool isValidFactValue(std::string_view key, std::string_view value);
  static ExportFacts settingsFacts(const VideoExportSettings& settings);
  static std::string numberListText(const std::vector<double>& numbers);
  static const std::vector<std::string_view>& failureStages();
  static const std::set<std::string, std::less<>>& allowedFactKeys();
  static const std::set<std::string, std::less<>>& factValueVocabulary();
  static const std::set<std::string, std::less<>>& encoderFactKeys();

  // The lower-case canonical form of a UUID text; none when it is not one.
  static std::optional<std::string> canonicalUUID(std::string_view text);

  // For tests and the diagnostics bundle.
  std::vector<Receipt> receipts() const;
  std::set<std::string> loadedUnfinishedAttemptIDs() const;

private:
  bool persist();  // with `mutex_` held
  void load(double now);

  mutable std::mutex mutex_;
  std::optional<std::filesystem::path> storageURL_;
  WriteData writeData_;
  ReconciliationSink reconciliationSink_;
  std::vector<Receipt> receipts_;
  std::set<std::string> loadedUnfinishedAttemptIDs_;
};

template <>
struct EnumText<ExportAttemptDiagnostics::Phase> {
  using E = ExportAttemptDiagnostics::Phase;
  static constexpr std::array cases{std::pair{E::preparing, std::string_view("preparing")},
                                    std::pair{E::compositionReady, std::string_view("composition_ready")},
                                    std::pair{E::writerStarted, std::string_view("writer_started")},
                                    std::pair{E::finalizing, std::string_view("finalizing")},
                                    std::pair{E::intermediateVideoCompleted, std::string_view("intermediate_video_completed")},
                                    std::pair{E::completed, std::string_view("completed")},
                                    std::pair{E::cancelled, std::string_view("cancelled")},
                                    std::pair{E::failed, std::string_view("failed")}};
};

}  // namespace qf

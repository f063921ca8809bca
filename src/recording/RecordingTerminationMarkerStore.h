#pragma once
// The crash-safe bookkeeping of one recording's stop in the Diagnostics folder: the
// active-recording marker, the stop receipts (a bounded folder) and the last incident receipt.
// Stateless: every operation reads the disk afresh, folds every failure into its result and logs
// nothing (its callers do). Callers issue the read-modify-writes of one recording in order; the
// atomic writer means a reader never sees half a file. Any thread.
#include "recording/RecordingTerminationRecords.h"

#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

class RecordingTerminationMarkerStore {
public:
  enum class MutationResult { written, noActiveMarker, readFailed, staleIdentity, exceedsSizeLimit, writeFailed, retentionFailed };

  struct ConsumeResult {
    enum class Case { valid, none, stale, corrupt, readFailed, deletionFailed };
    Case kind = Case::none;
    std::optional<RecordingTerminationMarker> marker;  // `valid` only
    bool operator==(const ConsumeResult&) const = default;
  };

  using DataReader = std::function<std::expected<std::string, std::string>(const std::filesystem::path&)>;
  using DataWriter = std::function<std::expected<void, std::string>(std::string_view, const std::filesystem::path&)>;

  // An encoded marker or receipt may be this large and no larger.
  static constexpr std::size_t kMaximumEncodedBytes = 32'768;
  // The receipts folder keeps at most this many files and bytes.
  static constexpr std::size_t kMaximumStopReceipts = 10;
  static constexpr std::int64_t kMaximumStopReceiptBytes = 327'680;

  std::filesystem::path markerURL;
  std::filesystem::path incidentReceiptURL;
  DataReader dataReader;
  DataWriter dataWriter;

  // The store of a Diagnostics folder, with the default reader and the atomic writer.
  explicit RecordingTerminationMarkerStore(const std::filesystem::path& diagnosticsFolder);
  // The application's Diagnostics folder.
  static std::filesystem::path defaultDiagnosticsFolder();
  static RecordingTerminationMarkerStore& shared();

  std::filesystem::path stopReceiptsFolder() const { return incidentReceiptURL.parent_path() / "stop-receipts"; }

  MutationResult writeNewMarker(const RecordingTerminationMarker& marker) const;
  MutationResult bindOperationGeneration(const std::optional<std::string>& sessionID, std::uint64_t generation) const;
  MutationResult mutateActiveMarker(const RecordingTerminationSubstageRecord& record,
                                    const std::optional<std::string>& sessionID,
                                    std::optional<std::uint64_t> generation) const;
  bool writePhase(RecordingTerminationPhase phase, const std::optional<std::string>& sessionID,
                  std::optional<std::uint64_t> generation) const;
  std::optional<RecordingTerminationMarker> activeMarker(const std::optional<std::string>& sessionID,
                                                         std::optional<std::uint64_t> generation) const;
  MutationResult writeStopReceipt(RecordingTerminationTerminalOutcome outcome, const std::optional<std::string>& sessionID,
                                  std::optional<std::uint64_t> generation, TerminationDate finishedAt) const;
  bool clearCompletedMarker(const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation) const;
  void removeMarker(const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation) const;
  ConsumeResult consume(TerminationDate now, double maximumAgeSeconds) const;
  bool writeIncidentReceipt(const Json& dictionary) const;
  // Newest first.
  std::vector<std::filesystem::path> stopReceiptURLs() const;
  std::vector<RecordingTerminationReceipt> stopReceipts() const;
  std::uint64_t nextReceiptSequence() const;
  bool pruneStopReceipts() const;

  // The recording's lifecycle hooks on the shared store (RecordingTerminationLifecycle::shared()).
  // Each does nothing inside a test host and refuses a recording that is not the armed one.
  static void armForRecording(const std::string& sessionID, std::int64_t attemptNumber, UnexpectedStreamStopMode mode,
                              RecordingAudioRoute route, bool microphoneRequested, bool systemAudioRequested,
                              bool cameraRequested, std::optional<std::uint64_t> operationGeneration,
                              const std::optional<std::filesystem::path>& screenMediaURL,
                              const std::optional<std::filesystem::path>& cameraMediaURL);
  static MutationResult noteStopTokenAcquired(const std::optional<std::string>& sessionID, std::uint64_t generation);
  static void updatePhase(RecordingTerminationPhase phase, const std::optional<std::string>& sessionID,
                          std::optional<std::uint64_t> generation);
  // `details` carries the step's other facts (source, counts, writer status, error); its stage,
  // outcome, date and elapsed time are the hook's.
  static MutationResult recordSubstage(RecordingTerminationSubstage stage, RecordingTerminationSubstageOutcome outcome,
                                       const std::optional<std::string>& sessionID,
                                       std::optional<std::uint64_t> generation,
                                       const RecordingTerminationSubstageRecord& details = {});
  static void completeRecording(const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation);
  static void markTerminatingGracefully();
  static void reconcilePreviousLaunch(bool crashedLastRun);

  // The identity test: a UUID session (any case) equal to the marker's, and the same generation
  // (absent matching only absent).
  static bool markerMatches(const RecordingTerminationMarker& marker, const std::optional<std::string>& sessionID,
                            std::optional<std::uint64_t> generation);
  static std::string stopReceiptFileName(std::uint64_t sequence, const RecordingTerminationMarker& marker);

private:
  enum class ReadFailure { noFile, unreadable, undecodable };
  std::expected<RecordingTerminationMarker, ReadFailure> readMarker() const;
  static MutationResult failureResult(ReadFailure failure);
  MutationResult encodeMarker(const RecordingTerminationMarker& marker) const;
};

std::string_view toString(RecordingTerminationMarkerStore::MutationResult result);

}  // namespace qf

/*
 * Keeps a JSON marker for the recording in progress and a numbered series of receipts for its
 * stops, in one folder. A change to an existing marker reads the file, checks the caller's session
 * and generation against it, and writes the whole marker back. A marker is created, bound to a
 * generation, updated, copied into a receipt and finally cleared; clearing one that has a
 * generation needs its receipt first. A later launch calls consume to sort out whatever marker was
 * left behind.
 */
#include "recording/RecordingTerminationMarkerStore.h"

#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"
#include "recording/PrivateDiagnosticsFolder.h"
#include "recording/ScreenRecorderLogText.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <limits>

namespace qf {
namespace fs = std::filesystem;
namespace {

// Brings a session to the lower-case UUID form used in markers. An absent and a malformed session
// both give nullopt, which the identity checks treat as no match.
std::optional<std::string> normalizedSessionID(const std::optional<std::string>& sessionID) {
  if (!sessionID) return std::nullopt;
  auto uuid = Uuid::fromString(*sessionID);
  if (!uuid) return std::nullopt;
  return uuid->toLowerString();
}

// A value that cannot be encoded gives nullopt, which callers report as exceedsSizeLimit together
// with text that is too long.
std::optional<std::string> encodeCompact(const Json& json) {
  auto text = toCompactJson(json);
  if (!text) return std::nullopt;
  return *text;
}

// create_directories returns false when the folder already exists, so its return value is ignored.
// The error code and the directory test decide instead, and a plain file at that path gives false.
bool createFolder(const fs::path& folder) {
  std::error_code error;
  fs::create_directories(folder, error);
  return !error && fs::is_directory(folder, error);
}

// Also false when there was nothing to delete, because fs::remove reports whether it removed
// something. A caller content with the file being gone has to check that separately.
bool deleteFile(const fs::path& path) {
  std::error_code error;
  return fs::remove(path, error) && !error;
}

// symlink_status does not follow links, so a dangling link at the path still counts as an entry. A
// status call that fails gives false.
bool entryExists(const fs::path& path) {
  std::error_code error;
  return fs::symlink_status(path, error).type() != fs::file_type::not_found && !error;
}

}  // namespace

// Both file paths share the given folder, and stopReceiptsFolder() is derived from the incident
// receipt's parent. Reader and writer are replaceable members, and the defaults reduce a system
// error to its message text.
RecordingTerminationMarkerStore::RecordingTerminationMarkerStore(const fs::path& diagnosticsFolder)
    : markerURL(diagnosticsFolder / "active-recording.json"),
      incidentReceiptURL(diagnosticsFolder / "last-recording-incident.json"),
      dataReader([](const fs::path& path) -> std::expected<std::string, std::string> {
        auto bytes = readFile(path);
        if (!bytes) return std::unexpected(bytes.error().message());
        return *bytes;
      }),
      dataWriter([](std::string_view bytes, const fs::path& path) -> std::expected<void, std::string> {
        auto written = writeFileAtomically(path, bytes);
        if (!written) return std::unexpected(written.error().message());
        return {};
      }) {}

fs::path RecordingTerminationMarkerStore::defaultDiagnosticsFolder() { return private_diagnostics_folder::choose(); }

// The folder is chosen on the first call and kept for the life of the process; initialisation of a
// function-local static is thread-safe.
RecordingTerminationMarkerStore& RecordingTerminationMarkerStore::shared() {
  static RecordingTerminationMarkerStore store(defaultDiagnosticsFolder());
  return store;
}

bool RecordingTerminationMarkerStore::markerMatches(const RecordingTerminationMarker& marker,
                                                    const std::optional<std::string>& sessionID,
                                                    std::optional<std::uint64_t> generation) {
  // Only the caller's session is normalised. The marker's own is compared as stored, so it must
  // have been written in lower case to match at all.
  auto normalized = normalizedSessionID(sessionID);
  return normalized && *normalized == marker.recordingSessionID && marker.operationGeneration == generation;
}

std::string RecordingTerminationMarkerStore::stopReceiptFileName(std::uint64_t sequence,
                                                                 const RecordingTerminationMarker& marker) {
  char number[32];
  // Twenty digits hold the largest 64-bit value, and the zero padding makes name order equal
  // number order, which the sorting and the next sequence rely on. Sequence 7 with generation 3
  // gives "00000000000000000007-<session>-3.json".
  std::snprintf(number, sizeof number, "%020llu", static_cast<unsigned long long>(sequence));
  std::string session = marker.recordingSessionID;
  std::ranges::transform(session, session.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string generation =
      marker.operationGeneration ? std::to_string(*marker.operationGeneration) : std::string("legacy");
  return std::string(number) + "-" + session + "-" + generation + ".json";
}

std::expected<RecordingTerminationMarker, RecordingTerminationMarkerStore::ReadFailure>
RecordingTerminationMarkerStore::readMarker() const {
  if (!entryExists(markerURL)) return std::unexpected(ReadFailure::noFile);
  auto bytes = dataReader(markerURL);
  // The file may vanish between the first check and the read, so a failed read looks again: gone
  // means there is no marker, still there means it is unreadable.
  if (!bytes) return std::unexpected(entryExists(markerURL) ? ReadFailure::unreadable : ReadFailure::noFile);
  auto json = parseJson(*bytes);
  if (!json) return std::unexpected(ReadFailure::undecodable);
  auto marker = decodeTerminationMarker(*json);
  if (!marker) return std::unexpected(ReadFailure::undecodable);
  return *marker;
}

// An unreadable and an undecodable file both become readFailed; only a missing one means that no
// recording is active.
RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::failureResult(ReadFailure failure) {
  return failure == ReadFailure::noFile ? MutationResult::noActiveMarker : MutationResult::readFailed;
}

RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::encodeMarker(
    const RecordingTerminationMarker& marker) const {
  auto text = encodeCompact(encodeTerminationRecord(marker));
  // Checked before the folder or the file is touched, so an oversized marker leaves the previous
  // one intact. Exactly 32,768 bytes still pass.
  if (!text || text->size() > kMaximumEncodedBytes) return MutationResult::exceedsSizeLimit;
  if (!createFolder(markerURL.parent_path())) return MutationResult::writeFailed;
  if (!dataWriter(*text, markerURL)) return MutationResult::writeFailed;
  return MutationResult::written;
}

// Any entry at the marker path blocks the write, even one for the same session. The result then
// tells a readable marker (staleIdentity) from an unusable one (readFailed).
RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::writeNewMarker(
    const RecordingTerminationMarker& marker) const {
  // Never over an existing file: a marker on disk is the evidence of a recording not yet settled.
  if (entryExists(markerURL)) return readMarker() ? MutationResult::staleIdentity : MutationResult::readFailed;
  return encodeMarker(marker);
}

// Compares the session only, since the generation is what is being set. It can be set once: after
// 7, another 7 answers `written` without rewriting the file, and 8 answers staleIdentity.
RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::bindOperationGeneration(
    const std::optional<std::string>& sessionID, std::uint64_t generation) const {
  auto marker = readMarker();
  if (!marker) return failureResult(marker.error());
  auto normalized = normalizedSessionID(sessionID);
  if (!normalized || *normalized != marker->recordingSessionID) return MutationResult::staleIdentity;
  if (marker->operationGeneration)
    return *marker->operationGeneration == generation ? MutationResult::written : MutationResult::staleIdentity;
  marker->operationGeneration = generation;
  return encodeMarker(*marker);
}

RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::mutateActiveMarker(
    const RecordingTerminationSubstageRecord& record, const std::optional<std::string>& sessionID,
    std::optional<std::uint64_t> generation) const {
  auto marker = readMarker();
  if (!marker) return failureResult(marker.error());
  // Once a generation is bound, a caller that passes none no longer matches, so steps of a stop
  // must carry the bound number.
  if (!markerMatches(*marker, sessionID, generation)) return MutationResult::staleIdentity;
  marker->appendSubstage(record);
  return encodeMarker(*marker);
}

// Folds a missing marker, a wrong identity and a failed write into false; use the other mutators
// where the cause matters.
bool RecordingTerminationMarkerStore::writePhase(RecordingTerminationPhase phase,
                                                 const std::optional<std::string>& sessionID,
                                                 std::optional<std::uint64_t> generation) const {
  auto marker = readMarker();
  if (!marker || !markerMatches(*marker, sessionID, generation)) return false;
  marker->phase = phase;
  return encodeMarker(*marker) == MutationResult::written;
}

std::optional<RecordingTerminationMarker> RecordingTerminationMarkerStore::activeMarker(
    const std::optional<std::string>& sessionID, std::optional<std::uint64_t> generation) const {
  auto marker = readMarker();
  if (!marker || !markerMatches(*marker, sessionID, generation)) return std::nullopt;
  return *marker;
}

// Stores a copy of the marker as it is now, so the last step has to be recorded before this call.
// The marker itself stays on disk until clearCompletedMarker or removeMarker takes it away.
RecordingTerminationMarkerStore::MutationResult RecordingTerminationMarkerStore::writeStopReceipt(
    RecordingTerminationTerminalOutcome outcome, const std::optional<std::string>& sessionID,
    std::optional<std::uint64_t> generation, TerminationDate finishedAt) const {
  auto marker = readMarker();
  if (!marker) return failureResult(marker.error());
  if (!markerMatches(*marker, sessionID, generation)) return MutationResult::staleIdentity;
  RecordingTerminationReceipt receipt{1, *marker, outcome, finishedAt};
  auto text = encodeCompact(encodeTerminationRecord(receipt));
  if (!text || text->size() > kMaximumEncodedBytes) return MutationResult::exceedsSizeLimit;
  auto folder = stopReceiptsFolder();
  if (!createFolder(folder)) return MutationResult::writeFailed;
  if (!dataWriter(*text, folder / stopReceiptFileName(nextReceiptSequence(), *marker)))
    return MutationResult::writeFailed;
  // retentionFailed means that the new receipt was written but at least one surplus file could not
  // be deleted.
  return pruneStopReceipts() ? MutationResult::written : MutationResult::retentionFailed;
}

// Returns true only when the marker file is gone at the end. Every refusal before the phase is
// rewritten leaves the file as it was.
bool RecordingTerminationMarkerStore::clearCompletedMarker(const std::optional<std::string>& sessionID,
                                                           std::optional<std::uint64_t> generation) const {
  auto marker = readMarker();
  if (!marker || !markerMatches(*marker, sessionID, generation)) return false;
  // A marker without a generation skips the receipt check and can be cleared directly.
  if (marker->operationGeneration) {
    auto receipts = stopReceipts();
    bool hasReceipt = std::ranges::any_of(receipts, [&](const RecordingTerminationReceipt& receipt) {
      return receipt.marker.recordingSessionID == marker->recordingSessionID &&
             receipt.marker.operationGeneration == marker->operationGeneration;
    });
    if (!hasReceipt) return false;
  }
  // Written first, so a marker that survives a failed deletion still reads as finished.
  marker->phase = RecordingTerminationPhase::completed;
  if (encodeMarker(*marker) != MutationResult::written) return false;
  // deleteFile is also false when the file had already disappeared, so the second test turns that
  // case into success.
  return deleteFile(markerURL) || !entryExists(markerURL);
}

// Unlike clearCompletedMarker, this asks for no receipt and reports nothing, so the caller must
// have settled the recording beforehand.
void RecordingTerminationMarkerStore::removeMarker(const std::optional<std::string>& sessionID,
                                                   std::optional<std::uint64_t> generation) const {
  auto marker = readMarker();
  if (marker && markerMatches(*marker, sessionID, generation)) deleteFile(markerURL);
}

// Despite the name, a valid marker stays on disk; the caller removes it once it has dealt with it.
// An unreadable file is also left, so a later launch can try again, while the other rejected
// markers are deleted here.
RecordingTerminationMarkerStore::ConsumeResult RecordingTerminationMarkerStore::consume(TerminationDate now,
                                                                                        double maximumAgeSeconds) const {
  using C = ConsumeResult::Case;
  auto marker = readMarker();
  if (!marker) {
    switch (marker.error()) {
      case ReadFailure::noFile: return {C::none, std::nullopt};
      case ReadFailure::unreadable: return {C::readFailed, std::nullopt};
      // Bytes that do not decode now would not decode at the next launch either, so the file is
      // dropped and not reported again.
      case ReadFailure::undecodable: deleteFile(markerURL); return {C::corrupt, std::nullopt};
    }
  }
  if (marker->schemaVersion != RecordingTerminationMarker::kSchemaVersion) {
    deleteFile(markerURL);
    return {C::corrupt, std::nullopt};
  }
  // Such a marker is the remainder of a clear whose deletion failed. It is tested before the age,
  // so a finished recording gives `none` or deletionFailed and never `stale`.
  if (marker->phase == RecordingTerminationPhase::completed)
    return deleteFile(markerURL) ? ConsumeResult{C::none, std::nullopt} : ConsumeResult{C::deletionFailed, std::nullopt};
  double age = now - marker->startedAt;
  // Both ends are inclusive: with a maximum of 604,800 seconds that exact age is valid and 604,801
  // is stale. A negative age, from a start later than `now`, is stale too.
  if (age >= 0 && age <= maximumAgeSeconds) return {C::valid, *marker};
  deleteFile(markerURL);
  return {C::stale, std::nullopt};
}

bool RecordingTerminationMarkerStore::writeIncidentReceipt(const Json& dictionary) const {
  if (!dictionary.is_object()) return false;
  auto text = toPrettyJson(dictionary);  // refuses non-finite numbers
  if (!text) return false;
  if (!createFolder(incidentReceiptURL.parent_path())) return false;
  // There is a single incident file, so each successful write replaces the one before.
  return dataWriter(*text, incidentReceiptURL).has_value();
}

std::vector<fs::path> RecordingTerminationMarkerStore::stopReceiptURLs() const {
  std::vector<fs::path> urls;
  std::error_code error;
  fs::directory_iterator it(stopReceiptsFolder(), error);
  // A folder that is missing or cannot be opened counts as having no receipts.
  if (error) return urls;
  for (const auto& entry : it) {
    auto name = entry.path().filename().string();
    if (name.starts_with(".") || entry.path().extension() != ".json") continue;
    urls.push_back(entry.path());
  }
  // Descending file names put the highest sequence first, thanks to the zero-padded numbers.
  std::ranges::stable_sort(urls, [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  return urls;
}

// Files that cannot be read or decoded are skipped here, but they still take up a place in
// pruneStopReceipts, which works on the paths.
std::vector<RecordingTerminationReceipt> RecordingTerminationMarkerStore::stopReceipts() const {
  std::vector<RecordingTerminationReceipt> receipts;
  for (const auto& url : stopReceiptURLs()) {
    auto bytes = dataReader(url);
    if (!bytes) continue;
    auto json = parseJson(*bytes);
    if (!json) continue;
    if (auto receipt = decodeTerminationReceipt(*json)) receipts.push_back(std::move(*receipt));
  }
  return receipts;
}

// Takes the number from the first, and so highest, file name: "00000000000000000010-..." gives 11.
// An empty folder or a leading part that is not entirely a decimal number that fits gives 1.
std::uint64_t RecordingTerminationMarkerStore::nextReceiptSequence() const {
  auto urls = stopReceiptURLs();
  if (urls.empty()) return 1;
  auto name = urls.front().filename().string();
  auto start = name.find_first_not_of('-');
  if (start == std::string::npos) return 1;
  auto end = name.find('-', start);
  std::string_view leading(name.data() + start, (end == std::string::npos ? name.size() : end) - start);
  if (leading.empty()) return 1;
  std::uint64_t value = 0;
  auto [ptr, ec] = std::from_chars(leading.data(), leading.data() + leading.size(), value);
  if (ec != std::errc() || ptr != leading.data() + leading.size()) return 1;
  // Stays at the maximum, since wrapping to 0 would sort the newest receipt behind all others.
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

// Walks from newest to oldest and keeps a file while both the count and the byte budget allow. Ten
// receipts of 32,768 bytes use up the 327,680 exactly; an eleventh is deleted.
bool RecordingTerminationMarkerStore::pruneStopReceipts() const {
  bool allDeleted = true;
  std::int64_t keptBytes = 0;
  std::size_t index = 0;
  for (const auto& url : stopReceiptURLs()) {
    ++index;
    bool keep = false;
    if (index <= kMaximumStopReceipts) {
      std::error_code error;
      auto size = fs::file_size(url, error);
      // A size that is unknown or too large for the signed type becomes the largest value, which
      // cannot fit the budget, so that file is deleted.
      std::int64_t bytes = error || size > static_cast<std::uintmax_t>(std::numeric_limits<std::int64_t>::max())
                               ? std::numeric_limits<std::int64_t>::max()
                               : static_cast<std::int64_t>(size);
      // Subtracting from the budget avoids the overflow that adding such a size to keptBytes would
      // cause. A file that does not fit uses no budget, so a smaller, older one may still be kept.
      if (bytes <= kMaximumStopReceiptBytes - keptBytes) {
        keep = true;
        keptBytes += bytes;
      }
    }
    // A failed deletion is remembered but does not stop the loop, so the remaining surplus files
    // are still tried.
    if (!keep && !deleteFile(url)) allDeleted = false;
  }
  return allDeleted;
}

// These strings appear in log lines, summary properties and the liveness record's stop reason, so
// changing one changes the recorded data.
std::string_view toString(RecordingTerminationMarkerStore::MutationResult result) {
  using R = RecordingTerminationMarkerStore::MutationResult;
  switch (result) {
    case R::written: return "written";
    case R::noActiveMarker: return "no_active_marker";
    case R::readFailed: return "read_failed";
    case R::staleIdentity: return "stale_identity";
    case R::exceedsSizeLimit: return "exceeds_size_limit";
    case R::writeFailed: return "write_failed";
    case R::retentionFailed: return "retention_failed";
  }
  // Reached only by a value outside the enumerators; the switch has no default so that a compiler
  // can warn about an unhandled one.
  return "write_failed";
}

}  // namespace qf

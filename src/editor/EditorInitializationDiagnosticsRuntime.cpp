/*
 * Follows one attempt to open a project in the editor, held as a receipt in active_ and mirrored
 * to a file. Step methods find the receipt through running(), change it in place and finish in
 * record() or persistActiveReceipt(). An attempt becomes ready once project persistence and a
 * ready player are both noted, in either order, while a single failure ends it. Ended receipts go
 * through record(), which files them under a rising number and then calls the sinks. An ended
 * receipt left from an earlier run is filed by finishLeftoverReceipt(), which has to come before
 * beginAttempt() replaces it.
 */
#include "editor/EditorInitializationDiagnosticsRuntime.h"

#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Log.h"
#include "platform/system/Sha256.h"
#include "project/EditorDiscardTransition.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/RecentJourneyFailure.h"
#include "telemetry/TelemetryValue.h"

#include <algorithm>
#include <charconv>
#include <deque>
#include <limits>
#include <mutex>
#include <vector>

namespace qf {

namespace fs = std::filesystem;
using Runtime = EditorInitializationDiagnosticsRuntime;

namespace {

// The process's emission keys: one report per attempt, whichever runtime finishes it.
std::deque<std::string>& emissionKeys() {
  static std::deque<std::string> keys;
  return keys;
}

// Returns false for a key already in the list, otherwise appends it. The list holds the newest 64
// keys, so a 65th pushes out the first, which could then be claimed again.
bool claimEmissionKey(const std::string& key) {
  auto& keys = emissionKeys();
  if (std::find(keys.begin(), keys.end(), key) != keys.end()) return false;
  keys.push_back(key);
  while (keys.size() > Runtime::kEmissionKeyLimit) keys.pop_front();
  return true;
}

// Gives none whether the file is absent, unreadable or does not decode, so callers treat these
// cases alike. The read is limited in size and refuses a symlink as the last path component.
std::optional<EditorInitializationReceipt> readReceiptFile(const fs::path& url) {
  auto bytes = readFile(url, EditorInitializationReceipt::kMaxEncodedBytes, ReadOptions::noFinalSymlink);
  if (!bytes) return std::nullopt;
  return EditorInitializationReceipt::decode(*bytes);
}

// Reads the number at the start of a filed receipt's name: "00000000000000000012-b.json" gives 12,
// "notes.txt" gives none.
std::optional<std::uint64_t> sequenceOf(const fs::path& file) {
  std::string stem = file.stem().string();
  std::size_t start = stem.find_first_not_of('-');
  if (start == std::string::npos) return std::nullopt;
  // With no dash after the number, find returns npos and substr cuts the oversized count at the
  // end of the stem.
  std::string piece = stem.substr(start, stem.find('-', start) - start);
  if (!piece.empty() && piece.front() == '+') piece.erase(0, 1);
  if (piece.empty() || !std::all_of(piece.begin(), piece.end(), [](unsigned char c) { return std::isdigit(c); })) return std::nullopt;
  std::uint64_t value = 0;
  auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), value);
  // Twenty digits can exceed 64 bits, as 99999999999999999999 does; from_chars then reports an
  // error and the name counts as having no number.
  if (error != std::errc() || end != piece.data() + piece.size()) return std::nullopt;
  return value;
}

const Logger& receiptLog() {
  static const Logger logger("com.quillframe", "EditorInitialization");
  return logger;
}

}  // namespace

Runtime::Sinks Runtime::Sinks::product() {
  Sinks sinks;
  sinks.analyticsCapture = [](const Json& properties) {
    auto withRelease = telemetryPropertiesFromJson(properties);
    // Release properties go in last and replace a receipt property of the same name.
    for (auto& [key, value] : ProductAnalytics::releaseProperties(std::nullopt)) withRelease.insert_or_assign(key, value);
    ProductAnalytics::shared().capture("editor_initialization_outcome", withRelease);
  };
  sinks.crashReportBreadcrumb = [](const Json& properties) {
    // record() passes ready and abandoned receipts to this sink, so whatever is not "ready" is
    // worded as abandoned.
    const bool ready = properties.value("terminal_outcome", std::string()) == "ready";
    CrashReporting::shared().addBreadcrumb(Breadcrumb{"editor.initialization",
                                                      ready ? "Editor initialization ready" : "Editor initialization abandoned",
                                                      telemetryPropertiesFromJson(properties)});
  };
  sinks.crashReportFailure = [](const Json& properties) {
    // A property that is missing or not a string becomes "unknown", so the fingerprint and both
    // tags are filled in either way.
    auto text = [&](std::string_view key) {
      auto it = properties.find(key);
      return it != properties.end() && it->is_string() ? it->get<std::string>() : std::string("unknown");
    };
    const auto stage = text("failure_stage"), reason = text("failure_reason"), outcome = text("terminal_outcome");
    CrashEvent event;
    event.level = CrashLevel::error;
    event.message = "Editor initialization failed";
    // Outcome, stage and reason form the fingerprint, without IDs or error codes, so failures of
    // one kind are grouped together across projects and attempts.
    event.fingerprint = {"editor-initialization", outcome, stage, reason};
    CrashReporting::shared().captureEvent(std::move(event), [&](CrashScope& scope) {
      CrashReporting::setTag(scope, stage, "editor_initialization_failure_stage");
      CrashReporting::setTag(scope, reason, "editor_initialization_failure_reason");
      CrashReporting::setContext(scope, telemetryPropertiesFromJson(properties), "editor_initialization");
    });
  };
  return sinks;
}

// Reduces the write result to a bool, which is why the log lines about a refused write carry no
// cause from the writer itself.
Runtime::DataWriter Runtime::defaultDataWriter() {
  return [](std::string_view bytes, const fs::path& url) { return writeFileAtomically(url, bytes).has_value(); };
}

// Loads the receipt an earlier run may have left, without reporting it, and continues the
// numbering of the filed receipts.
Runtime::EditorInitializationDiagnosticsRuntime(std::optional<fs::path> directory, Sinks sinks, DataWriter writer)
    : directory_(directory ? *directory : Folders::applicationSupport() / "Diagnostics"), writer_(std::move(writer)), sinks_(std::move(sinks)) {
  active_ = readReceiptFile(directory_ / kActiveFileName);
  std::error_code ec;
  std::optional<std::uint64_t> largest;
  // A missing receipts folder sets ec, the loop is skipped and numbering stays at its initial 1.
  for (fs::directory_iterator it(directory_ / kReceiptsFolderName, ec), end; !ec && it != end; it.increment(ec))
    if (auto sequence = sequenceOf(it->path())) largest = std::max(largest.value_or(0), *sequence);
  // Files numbered 7 and 12 give 13. The maximum is kept as it is, because wrapping to 0 would
  // make the newest receipt sort as the oldest and be trimmed first.
  if (largest) nextReceiptSequence_ = *largest == std::numeric_limits<std::uint64_t>::max() ? *largest : *largest + 1;
}

// Sixteen hex digits are the first 8 bytes of the hash. Spellings of a path that standardize to
// the same string share a key and so count as the same package.
std::string Runtime::openGroupKey(const fs::path& packageURL) {
  const auto digest = sha256(standardizedURL(packageURL).string());
  return toHex(digest).substr(0, 16);
}

// Gives none once the attempt has ended or when another load is running, which keeps late
// callbacks of an earlier load out of the current receipt. The pointer leads into active_ and dies
// when active_ is reset.
EditorInitializationReceipt* Runtime::running(const Uuid& videoLoadID) {
  if (!active_ || active_->terminalOutcome || active_->identity.videoLoadID != videoLoadID) return nullptr;
  return &*active_;
}

// Groups repeated openings of one package under one open ID: three failed tries in a row get
// indexes 0, 1 and 2. Without a group key each call starts a new group.
std::pair<Uuid, std::int64_t> Runtime::resolveProjectOpen(const std::optional<std::string>& groupKey) {
  if (groupKey && groupKey == currentOpenGroupKey_ && currentProjectOpenID_) {
    // The index stops at 999; later tries in the group repeat that value.
    if (currentOpenAttemptIndex_ < 999) ++currentOpenAttemptIndex_;
    return {*currentProjectOpenID_, currentOpenAttemptIndex_};
  }
  currentOpenGroupKey_ = groupKey;
  currentProjectOpenID_ = Uuid::random();
  currentOpenAttemptIndex_ = 0;
  return {*currentProjectOpenID_, 0};
}

void Runtime::endOpenGroup() {
  currentOpenGroupKey_.reset();
  currentProjectOpenID_.reset();
  currentOpenAttemptIndex_ = 0;
}

// Replaces whatever attempt is active with a new one under a fresh attempt ID.
void Runtime::beginAttempt(const Uuid& videoLoadID, const std::string& editorSessionID, const std::optional<std::string>& requestedProjectID,
                           EditorInitializationTransitionContext context, const std::optional<fs::path>& packageURL) {
  // The previous attempt is ended first, while active_ still holds it. No context is passed, so
  // this does not count as an intentional discard and reopening the same package can continue its
  // group.
  abandonActiveAttempt(std::nullopt);
  const auto [openID, index] = resolveProjectOpen(packageURL ? std::optional(openGroupKey(*packageURL)) : std::nullopt);
  EditorInitializationAttemptIdentity identity{Uuid::random(), videoLoadID, editorSessionID, normalizedReceiptID(requestedProjectID), context,
                                               openID, index};
  active_ = EditorInitializationReceipt::make(std::move(identity), receiptNow());
  ++beginCount_;
  // Forced, because a file still holding another attempt's receipt would otherwise block the first
  // write of this one.
  persistActiveReceipt(true);
}

void Runtime::noteProjectContext(const Uuid& videoLoadID, const std::optional<std::string>& projectID,
                                 const std::optional<std::string>& recordingSessionID) {
  if (auto* receipt = running(videoLoadID)) {
    // An ID that normalizes to none leaves the one noted earlier in place.
    if (auto id = normalizedReceiptID(projectID)) receipt->notedProjectID = id;
    if (auto id = normalizedReceiptID(recordingSessionID)) receipt->notedRecordingSessionID = id;
    receipt->updatedAt = receiptNow();
    // Decoding gives version 1 to a receipt that names no version, so a change to such a leftover
    // has to raise it.
    receipt->schemaVersion = 2;
  }
  // Runs even when the step was ignored, which gives a previously refused write another try.
  persistActiveReceipt(false);
}

void Runtime::noteMediaFacts(const Uuid& videoLoadID, std::optional<std::int64_t> bytes, bool hasCursorData) {
  if (auto* receipt = running(videoLoadID)) {
    receipt->screenMediaSize = screenMediaSizeBucket(bytes);
    receipt->packageHasCursorData = hasCursorData;
    receipt->updatedAt = receiptNow();
    receipt->schemaVersion = 2;
  }
  persistActiveReceipt(false);
}

// Accepts the loaded project or ends the attempt when it is not the one requested.
void Runtime::admitProject(const Uuid& videoLoadID, const std::optional<std::string>& projectID, const std::optional<std::string>& recordingSessionID) {
  auto* receipt = running(videoLoadID);
  if (!receipt) return record(std::nullopt);
  const auto id = normalizedReceiptID(projectID);
  const double now = receiptNow();
  receipt->updatedAt = now;
  receipt->schemaVersion = 2;
  // Both sides are normalized, so letter case alone causes no mismatch. With no requested ID,
  // whatever project was loaded is admitted.
  if (!receipt->identity.requestedProjectID || id == receipt->identity.requestedProjectID) {
    receipt->recordingSessionID = normalizedReceiptID(recordingSessionID);
    receipt->admittedProjectID = id;
    // Failure details from an earlier step must not travel with an admitted project.
    receipt->failureStage.reset();
    receipt->failureReason.reset();
    receipt->failureError.reset();
    receipt->terminalTransitionContext.reset();
    return record(std::nullopt);
  }
  // admittedProjectID stays unset on this path, so the stored journey failure falls back to the
  // requested ID.
  receipt->failureStage = EditorInitializationFailureStage::projectAdmission;
  receipt->failureReason = EditorInitializationFailureReason::projectIdentityMismatch;
  *receipt = receipt->settingTerminalOutcome(EditorInitializationTerminalOutcome::projectFailed, now);
  record(*receipt);
}

// Takes back a ready player that was noted before project persistence; without this,
// noteProjectPersistence() would end the attempt as ready on an outdated outcome. A failed outcome
// has already ended the attempt, so it is not touched.
void Runtime::resetPlayerOutcome(const Uuid& videoLoadID) {
  if (auto* receipt = running(videoLoadID); receipt && receipt->playerOutcome && receipt->playerOutcome->ready) {
    receipt->playerOutcome.reset();
    receipt->failureStage.reset();
    receipt->failureReason.reset();
    receipt->failureError.reset();
    receipt->terminalTransitionContext.reset();
    receipt->updatedAt = receiptNow();
    receipt->schemaVersion = 2;
  }
  persistActiveReceipt(false);
}

// One half of the ready condition: if the player is already ready, this step ends the attempt,
// otherwise notePlayerItemOutcome() does so later.
void Runtime::noteProjectPersistence(const Uuid& videoLoadID, EditorProjectPersistenceOutcome outcome) {
  auto* receipt = running(videoLoadID);
  if (!receipt) return record(std::nullopt);
  const double now = receiptNow();
  receipt->projectPersistence = outcome;
  receipt->updatedAt = now;
  receipt->schemaVersion = 2;
  if (receipt->playerOutcome && receipt->playerOutcome->ready) {
    *receipt = receipt->settingTerminalOutcome(EditorInitializationTerminalOutcome::ready, now);
    return record(*receipt);
  }
  record(std::nullopt);
}

void Runtime::notePlayerItemOutcome(const Uuid& videoLoadID, const EditorPlayerItemOutcome& outcome) {
  auto* receipt = running(videoLoadID);
  if (!receipt) return record(std::nullopt);
  const double now = receiptNow();
  receipt->playerOutcome = outcome;
  receipt->updatedAt = now;
  receipt->schemaVersion = 2;
  // A failed player ends the attempt whether or not project persistence has been noted.
  if (!outcome.ready) {
    receipt->failureStage = EditorInitializationFailureStage::playerReadiness;
    receipt->failureReason = EditorInitializationFailureReason::playerItemFailed;
    *receipt = receipt->settingTerminalOutcome(EditorInitializationTerminalOutcome::playerFailed, now);
    return record(*receipt);
  }
  if (receipt->projectPersistence) {
    *receipt = receipt->settingTerminalOutcome(EditorInitializationTerminalOutcome::ready, now);
    return record(*receipt);
  }
  record(std::nullopt);
}

void Runtime::recordProjectFailure(const Uuid& videoLoadID, EditorInitializationFailureStage stage, EditorInitializationFailureReason reason,
                                   const EditorInitializationErrorDetail& error) {
  auto* receipt = running(videoLoadID);
  if (!receipt) return record(std::nullopt);
  // The details are set before settingTerminalOutcome(), whose result replaces the whole receipt.
  receipt->failureStage = stage;
  receipt->failureReason = reason;
  receipt->failureError = error;
  *receipt = receipt->settingTerminalOutcome(EditorInitializationTerminalOutcome::projectFailed, receiptNow());
  record(*receipt);
}

// Ends a running attempt as abandoned. A receipt that has already ended yields none from
// abandoning(), so it keeps its outcome and is merely saved again.
void Runtime::abandonActiveAttempt(std::optional<EditorInitializationTransitionContext> context) {
  if (!active_) return record(std::nullopt);
  auto abandoned = active_->abandoning(context, receiptNow());
  if (abandoned) active_ = abandoned;
  record(abandoned);
}

// Files an ended receipt still held in active_, either read at construction or kept after a
// refused filing. In the second case this process has already claimed its key, so it is dropped
// without a second report.
void Runtime::finishLeftoverReceipt() {
  if (active_ && active_->terminalOutcome) record(*active_);
}

void Runtime::persistActiveReceipt(bool forced) {
  if (!active_) return;
  auto bytes = active_->encode();
  if (!bytes) return;
  std::error_code ec;
  fs::create_directories(directory_, ec);
  const auto url = directory_ / kActiveFileName;
  if (!forced) {
    // The file may belong to another runtime's attempt, and an unforced write must not replace it.
    // A missing or undecodable file is overwritten.
    if (auto onDisk = readReceiptFile(url); onDisk && onDisk->identity.attemptID != active_->identity.attemptID) return;
  }
  // The write is tried even if creating the folder failed; ec is handed on so the log can name
  // that cause.
  noteActiveReceiptWrite(writer_(*bytes, url), url, ec);
}

// A crash while the running receipt is not on disk leaves no trace of the attempt: the first
// failure of a run of them is reported, and the write that works again.
void Runtime::noteActiveReceiptWrite(bool written, const fs::path& url, const std::error_code& folderError) {
  if (written) {
    if (activeReceiptWriteFailing_) receiptLog().notice("[EDITOR_INIT_RECEIPT] Running receipt written again", {privateField("file", url.string())});
    activeReceiptWriteFailing_ = false;
    return;
  }
  if (activeReceiptWriteFailing_) return;
  activeReceiptWriteFailing_ = true;
  receiptLog().error("[EDITOR_INIT_RECEIPT] Running receipt could not be written",
                     {privateField("file", url.string()), {"folder_error", folderError ? folderError.message() : std::string("none")}});
}

// Matches on the attempt ID at the end of the name, since the number in front is not known here. A
// folder that cannot be listed counts as holding no such receipt.
bool Runtime::receiptFileExists(const Uuid& attemptID) const {
  const std::string suffix = "-" + attemptID.toLowerString() + ".json";
  std::error_code ec;
  for (fs::directory_iterator it(directory_ / kReceiptsFolderName, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().filename().string().ends_with(suffix)) return true;
  return false;
}

void Runtime::removeActiveReceiptFile(const Uuid& attemptID) {
  const auto url = directory_ / kActiveFileName;
  // The ID is compared first, so a newer attempt's running receipt is not deleted by the end of an
  // older one.
  if (auto onDisk = readReceiptFile(url); onDisk && onDisk->identity.attemptID == attemptID) {
    std::error_code ec;
    // A running receipt left behind is filed again at the next start and then dropped as a
    // duplicate; worth a line, not a failure.
    if (!fs::remove(url, ec) && ec)
      receiptLog().error("[EDITOR_INIT_RECEIPT] Finished running receipt could not be removed", {privateField("file", url.string()), {"error", ec.message()}});
  }
}

// Returns whether the receipt itself was written; trouble with trimming does not change the
// result.
bool Runtime::writeReceiptFile(const EditorInitializationReceipt& receipt) {
  auto bytes = receipt.encode();
  if (!bytes) return false;
  const auto folder = directory_ / kReceiptsFolderName;
  std::error_code ec;
  fs::create_directories(folder, ec);
  if (ec) {
    receiptLog().error("[EDITOR_INIT_RECEIPT] Receipt folder could not be created", {privateField("folder", folder.string()), {"error", ec.message()}});
    return false;
  }
  const std::uint64_t sequence = nextReceiptSequence_;
  // The number is used up before the write, so a refused write leaves a gap instead of a number
  // used twice.
  if (nextReceiptSequence_ != std::numeric_limits<std::uint64_t>::max()) ++nextReceiptSequence_;
  char name[128];
  // Twenty digits hold the largest 64-bit value, and the zero padding makes name order equal to
  // number order, which the trimming below relies on.
  std::snprintf(name, sizeof name, "%020llu-%s.json", static_cast<unsigned long long>(sequence), receipt.identity.attemptID.toLowerString().c_str());
  if (!writer_(*bytes, folder / name)) {
    receiptLog().error("[EDITOR_INIT_RECEIPT] Finished receipt could not be written", {privateField("file", (folder / name).string())});
    return false;
  }
  // The receipt is filed; trimming the older ones is housekeeping, reported when it fails.
  std::vector<fs::path> files;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec))
    if (it->path().extension() == ".json") files.push_back(it->path());
  if (ec) {
    receiptLog().error("[EDITOR_INIT_RECEIPT] Receipt folder could not be listed for trimming", {privateField("folder", folder.string()), {"error", ec.message()}});
    return true;
  }
  // Descending names put the highest numbers, the newest receipts, in front.
  std::sort(files.begin(), files.end(), [](const fs::path& a, const fs::path& b) { return a.filename() > b.filename(); });
  // With 12 files the loop removes indexes 10 and 11, the two oldest.
  for (std::size_t i = kRetainedReceipts; i < files.size(); ++i) {
    if (!fs::remove(files[i], ec) && ec)
      receiptLog().error("[EDITOR_INIT_RECEIPT] Old receipt could not be removed", {privateField("file", files[i].string()), {"error", ec.message()}});
  }
  return true;
}

// Saves the running receipt and, given an ended one, files and reports it. The parameter is a
// copy, so it outlives the resets of active_ below.
void Runtime::record(std::optional<EditorInitializationReceipt> terminal) {
  // Saving the ended state before filing means a crash in between leaves a receipt that
  // finishLeftoverReceipt() can pick up at the next start.
  persistActiveReceipt(false);
  if (!terminal) return;
  const Uuid attemptID = terminal->identity.attemptID;
  // Already filed, for instance when an earlier run stopped before removing the running file:
  // clean up and report nothing.
  if (receiptFileExists(attemptID)) {
    removeActiveReceiptFile(attemptID);
    active_.reset();
    return;
  }
  // The ID stays in the set until this call is done, so a sink that calls back into the runtime
  // cannot report the same attempt twice.
  if (!emittedAttemptIDs_.insert(attemptID).second) return;
  // The directory is part of the key, so runtimes on the same folder share claims and those on
  // different folders do not.
  if (!claimEmissionKey(standardizedURL(directory_).string() + "|" + attemptID.toLowerString())) {
    active_.reset();
    emittedAttemptIDs_.erase(attemptID);
    return;
  }
  const bool written = writeReceiptFile(*terminal);
  // After a refused write active_ keeps the ended receipt, while reporting goes on with the
  // failure noted in the properties.
  if (written) {
    active_.reset();
    removeActiveReceiptFile(attemptID);
  }
  // Failed and otherwise abandoned attempts keep the group open, so the next try at the same
  // package gets the next index.
  if (terminal->terminalOutcome == EditorInitializationTerminalOutcome::ready ||
      terminal->terminalTransitionContext == EditorInitializationTransitionContext::intentionalDiscard)
    endOpenGroup();
  const auto properties = terminal->telemetryProperties(written);
  if (sinks_.analyticsCapture) sinks_.analyticsCapture(properties);
  const auto outcome = terminal->terminalOutcome;
  if (outcome == EditorInitializationTerminalOutcome::ready || outcome == EditorInitializationTerminalOutcome::abandoned) {
    if (sinks_.crashReportBreadcrumb) sinks_.crashReportBreadcrumb(properties);
  } else {
    if (sinks_.crashReportFailure) sinks_.crashReportFailure(properties);
    // A later issue report can mention the failed opening.
    RecentJourneyFailureStore::shared().store(RecentJourneyFailure{
        .stage = RecentJourneyFailure::Stage::editorInitialization,
        .context = {.editorSessionID = normalizedTelemetryID(terminal->identity.editorSessionID),
                    .recordingSessionID = normalizedTelemetryID(terminal->recordingSessionID),
                    .projectID = normalizedTelemetryID(terminal->admittedProjectID ? terminal->admittedProjectID : terminal->identity.requestedProjectID)},
        .attemptID = attemptID.toLowerString(),
        .observedAt = currentDate()});
  }
  emittedAttemptIDs_.erase(attemptID);
}

}  // namespace qf

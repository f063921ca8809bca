/*
 * Keeps a small ledger of export attempts, so that one cut short by the end of the process can be
 * reported at a later launch. Construction loads and filters the saved receipts and remembers
 * which were unfinished; during an export, beginAttempt must come first, then recordPhase and
 * recordFailure update the receipt. Each of these changes rewrites the whole JSON file.
 * reconcileUnfinishedAttempts marks the leftovers as handled, saves that, and only then sends them
 * out. The receipts and the set of unfinished ids are shared state guarded by one mutex.
 */
#include "export/ExportAttemptDiagnostics.h"
#include "export/ExportLogs.h"

#include "platform/system/Files.h"
#include "platform/system/Folders.h"
#include "platform/system/Json.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/TelemetryEnvironment.h"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <chrono>
#include <cmath>
#include <system_error>

namespace qf {

namespace fs = std::filesystem;

namespace {

// The file counts time from 2001-01-01 00:00:00 UTC.
constexpr double kReferenceDateOffset = 978'307'200.0;

// Wall-clock time is needed because receipts are compared across launches, which a steady clock
// does not allow.
double unixNow() {
  return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Optional fields are left out when unset rather than written as null, because decode accepts a
// missing key but refuses a null one. Times are shifted to the file's epoch, so 978307200 is
// stored as 0.
Json encode(const ExportAttemptDiagnostics::Receipt& receipt) {
  Json object = Json::object();
  object["schemaVersion"] = receipt.schemaVersion;
  object["attemptID"] = receipt.attemptID;
  if (receipt.projectID) object["projectID"] = *receipt.projectID;
  if (receipt.recordingSessionID) object["recordingSessionID"] = *receipt.recordingSessionID;
  object["startedAt"] = receipt.startedAt - kReferenceDateOffset;
  object["updatedAt"] = receipt.updatedAt - kReferenceDateOffset;
  object["phase"] = std::string(toString(receipt.phase));
  // Created even when there are no facts, since decode requires the key.
  object["facts"] = Json::object();
  for (const auto& [key, value] : receipt.facts) object["facts"][key] = value;
  if (receipt.reconciledAt) object["reconciledAt"] = *receipt.reconciledAt - kReferenceDateOffset;
  return object;
}

// Strict: a missing required key, a wrong type or an unknown phase fails the whole file.
std::optional<std::vector<ExportAttemptDiagnostics::Receipt>> decode(const Json& array) {
  if (!array.is_array()) return std::nullopt;
  std::vector<ExportAttemptDiagnostics::Receipt> receipts;
  for (const Json& object : array) {
    if (!object.is_object()) return std::nullopt;
    auto has = [&](const char* key, Json::value_t type) {
      auto it = object.find(key);
      if (it == object.end()) return false;
      // Any number will do for a time, because a whole number of seconds may appear in JSON
      // without a fraction. The schema version, by contrast, must be an integer.
      if (type == Json::value_t::number_float) return it->is_number();
      if (type == Json::value_t::number_integer) return it->is_number_integer();
      return it->type() == type;
    };
    auto optionalOfType = [&](const char* key, Json::value_t type) { return !object.contains(key) || has(key, type); };
    if (!has("schemaVersion", Json::value_t::number_integer) || !has("attemptID", Json::value_t::string) ||
        !has("startedAt", Json::value_t::number_float) || !has("updatedAt", Json::value_t::number_float) ||
        !has("phase", Json::value_t::string) || !has("facts", Json::value_t::object) ||
        !optionalOfType("projectID", Json::value_t::string) || !optionalOfType("recordingSessionID", Json::value_t::string) ||
        !optionalOfType("reconciledAt", Json::value_t::number_float))
      return std::nullopt;
    ExportAttemptDiagnostics::Receipt receipt;
    receipt.schemaVersion = object["schemaVersion"].get<int>();
    receipt.attemptID = object["attemptID"].get<std::string>();
    if (object.contains("projectID")) receipt.projectID = object["projectID"].get<std::string>();
    if (object.contains("recordingSessionID")) receipt.recordingSessionID = object["recordingSessionID"].get<std::string>();
    receipt.startedAt = object["startedAt"].get<double>() + kReferenceDateOffset;
    receipt.updatedAt = object["updatedAt"].get<double>() + kReferenceDateOffset;
    auto phase = fromString<ExportAttemptDiagnostics::Phase>(object["phase"].get<std::string>());
    if (!phase) return std::nullopt;
    receipt.phase = *phase;
    for (auto it = object["facts"].begin(); it != object["facts"].end(); ++it) {
      // One fact that is not a string fails the whole file, like the other type errors.
      if (!it->is_string()) return std::nullopt;
      receipt.facts[it.key()] = it->get<std::string>();
    }
    if (object.contains("reconciledAt")) receipt.reconciledAt = object["reconciledAt"].get<double>() + kReferenceDateOffset;
    receipts.push_back(std::move(receipt));
  }
  return receipts;
}

// Text that is not a valid UUID becomes none, so a malformed project or session id costs only that
// field and not the receipt.
std::optional<std::string> canonicalOrNone(const std::optional<std::string>& text) {
  return text ? ExportAttemptDiagnostics::canonicalUUID(*text) : std::nullopt;
}

}  // namespace

// Reduces an error domain to one of five fixed words before it is stored. Matching is exact and
// case-sensitive, so "ExportError", for example, ends up as "other".
std::string exportErrorDomainCategory(std::string_view domain) {
  if (domain == "QuillframeMediaErrorDomain") return "avfoundation";
  if (domain == "POSIX") return "posix";
  if (domain == "ExportManager") return "exportmanager";
  if (domain == "GIFExporter") return "gifexporter";
  return "other";
}

ExportAttemptDiagnostics::ExportAttemptDiagnostics(std::optional<fs::path> storageURL, double now, WriteData writeData,
                                                   ReconciliationSink reconciliationSink)
    : storageURL_(std::move(storageURL)), writeData_(std::move(writeData)), reconciliationSink_(std::move(reconciliationSink)) {
  // Runs without the mutex, which is fine because no other thread can hold the object while it is
  // being constructed.
  load(now);
}

// Created on first use, and C++ guarantees that concurrent first calls build it once. The file is
// therefore loaded at that moment, using the clock of that call.
ExportAttemptDiagnostics& ExportAttemptDiagnostics::shared() {
  static ExportAttemptDiagnostics ledger(defaultStorageURL(), unixNow(), writeDataAtomically, emitReconciliation);
  return ledger;
}

std::optional<fs::path> ExportAttemptDiagnostics::defaultStorageURL() {
  if (!isOutsideTestHost(processEnvironment())) return std::nullopt;
  try {
    return Folders::applicationSupport() / "Diagnostics" / kFileName;
  } catch (const std::exception& error) {
    // Exports still run; only their attempt history is not kept on disk this session.
    exportlog::diagnostics().error("[EXPORT_ATTEMPTS] Diagnostics folder unavailable; attempts kept in memory only",
                                   {{"reason", error.what()}});
    return std::nullopt;
  }
}

bool ExportAttemptDiagnostics::writeDataAtomically(std::string_view bytes, const fs::path& url) {
  // The folder may not exist on a first run; create_directories reports no error when it is
  // already there.
  std::error_code error;
  fs::create_directories(url.parent_path(), error);
  if (error) return false;
  return writeFileAtomically(url, bytes).has_value();
}

// Brings the saved file into memory in steps: decode all of it, drop receipts that break a rule,
// normalise the rest, keep the newest of each attempt, then limit the count. An absent file simply
// leaves the ledger empty.
void ExportAttemptDiagnostics::load(double now) {
  if (!storageURL_) return;
  struct stat status {};
  if (::stat(storageURL_->c_str(), &status) != 0) return;
  if (status.st_size == 0) return;  // nothing to keep
  // A file too large, unreadable or not decodable is neither read nor moved: the ledger starts empty
  // and the next write replaces the file.
  if (static_cast<std::uintmax_t>(status.st_size) > kMaximumFileBytes) return;
  // The limit is passed again because the size seen by stat may be out of date by the time the
  // file is read.
  auto bytes = readFile(*storageURL_, kMaximumFileBytes);
  if (!bytes) return;
  auto json = parseJson(*bytes);
  std::optional<std::vector<Receipt>> decoded = json ? decode(*json) : std::nullopt;
  if (!decoded) return;

  std::vector<Receipt> kept;
  for (const Receipt& receipt : *decoded) {
    // From here a bad receipt is dropped on its own, unlike a decoding error, which discards the
    // whole file.
    if (receipt.schemaVersion != kSchemaVersion || !canonicalUUID(receipt.attemptID)) continue;
    // Times must run startedAt, updatedAt, reconciledAt, now. A receipt from the future, as after
    // the clock was set back, is dropped; the negated comparisons would reject NaN too.
    if (!(receipt.startedAt <= receipt.updatedAt) || !(receipt.updatedAt <= now)) continue;
    if (receipt.reconciledAt && !(receipt.updatedAt <= *receipt.reconciledAt && *receipt.reconciledAt <= now)) continue;
    if (!(now - receipt.updatedAt < kMaximumAgeSeconds)) continue;
    Receipt normalized = receipt;
    // Later lookups compare canonical ids as plain strings, so stored ones must have the same
    // form.
    normalized.attemptID = *canonicalUUID(receipt.attemptID);
    normalized.projectID = canonicalOrNone(receipt.projectID);
    normalized.recordingSessionID = canonicalOrNone(receipt.recordingSessionID);
    normalized.facts = sanitizedFacts(receipt.facts);
    kept.push_back(std::move(normalized));
  }
  // Sorting by last update first lets the pass below keep the newest receipt of each attempt. The
  // sort is stable, so on equal times the one later in the file wins.
  std::stable_sort(kept.begin(), kept.end(), [](const Receipt& a, const Receipt& b) { return a.updatedAt < b.updatedAt; });
  std::vector<Receipt> unique;
  for (Receipt& receipt : kept) {
    // With A at 10, B at 20 and A at 30, the third receipt removes the first, leaving B and then
    // the newer A.
    std::erase_if(unique, [&](const Receipt& earlier) { return earlier.attemptID == receipt.attemptID; });
    unique.push_back(std::move(receipt));
  }
  std::stable_sort(unique.begin(), unique.end(), [](const Receipt& a, const Receipt& b) { return a.updatedAt < b.updatedAt; });
  // The oldest are at the front, so trimming there keeps the newest kMaximumReceipts.
  if (unique.size() > kMaximumReceipts) unique.erase(unique.begin(), unique.end() - kMaximumReceipts);
  receipts_ = std::move(unique);
  // Only receipts read from disk enter this set. That is how reconciliation tells attempts of an
  // earlier run from those started in this one, which may still be running.
  for (const Receipt& receipt : receipts_)
    if (!isTerminal(receipt.phase) && !receipt.reconciledAt) loadedUnfinishedAttemptIDs_.insert(receipt.attemptID);
  // The file is rewritten only if filtering changed something, so a normal launch does not touch
  // it.
  if (receipts_ != *decoded) persist();
}

// Writes all receipts, not just the changed one. Callers hold mutex_, apart from load during
// construction. False means nothing was saved, including when there is no storage path; the
// receipts in memory stay valid either way.
bool ExportAttemptDiagnostics::persist() {
  if (!storageURL_) return false;
  Json array = Json::array();
  for (const Receipt& receipt : receipts_) array.push_back(encode(receipt));
  auto bytes = toCompactJson(array);
  // Stops before the writer is called, so a ledger that cannot be serialised does not replace the
  // existing file.
  if (!bytes) return false;
  if (!writeData_ || !writeData_(*bytes, *storageURL_)) {
    exportlog::diagnostics().error("[EXPORT_RECEIPT] persistence_failed");
    return false;
  }
  return true;
}

// Starts a fresh receipt in the preparing phase. An id that is not a valid UUID is ignored, and
// reusing an id replaces its earlier receipt.
void ExportAttemptDiagnostics::beginAttempt(std::string_view attemptID, const std::optional<std::string>& projectID,
                                            const std::optional<std::string>& recordingSessionID, const ExportFacts& facts,
                                            double now) {
  auto identifier = canonicalUUID(attemptID);
  if (!identifier) return;
  std::lock_guard lock(mutex_);
  // An attempt restarted under an old id now belongs to this run, so it must no longer count as a
  // leftover.
  loadedUnfinishedAttemptIDs_.erase(*identifier);
  std::erase_if(receipts_, [&](const Receipt& receipt) {
    return receipt.attemptID == *identifier || now - receipt.updatedAt >= kMaximumAgeSeconds;
  });
  // Added at the end, so the loop below removes from the front when there are too many and the new
  // receipt survives.
  receipts_.push_back({.schemaVersion = kSchemaVersion, .attemptID = *identifier, .projectID = canonicalOrNone(projectID),
                       .recordingSessionID = canonicalOrNone(recordingSessionID), .startedAt = now, .updatedAt = now,
                       .phase = Phase::preparing, .facts = sanitizedFacts(facts), .reconciledAt = std::nullopt});
  while (receipts_.size() > kMaximumReceipts) receipts_.erase(receipts_.begin());
  persist();
}

// Moves an attempt to the given phase and saves it. Without an earlier beginAttempt for the id
// nothing happens. The order of phases is not checked: whatever is passed replaces the current
// one.
void ExportAttemptDiagnostics::recordPhase(std::string_view attemptID, Phase phase, const ExportFacts& facts) {
  auto identifier = canonicalUUID(attemptID);
  if (!identifier) return;
  std::lock_guard lock(mutex_);
  auto receipt = std::find_if(receipts_.begin(), receipts_.end(), [&](const Receipt& r) { return r.attemptID == *identifier; });
  if (receipt == receipts_.end()) return;
  receipt->updatedAt = unixNow();
  receipt->phase = phase;
  // Facts are merged: a repeated key takes the new value, while facts from earlier phases remain.
  for (auto& [key, value] : sanitizedFacts(facts)) receipt->facts[key] = value;
  persist();
  exportlog::diagnostics().info("[EXPORT_RECEIPT]", {{"attempt", attemptID}, {"phase", toString(phase)}});
}

// Records how an attempt ended, success included. Cancellation takes precedence over any error, a
// missing error means the work completed, and only a present error gives the failed phase.
void ExportAttemptDiagnostics::recordFailure(std::string_view attemptID, bool cancelled,
                                             const std::optional<ExportErrorFacts>& error,
                                             const std::optional<std::string>& failureStage) {
  if (cancelled) {
    recordPhase(attemptID, Phase::cancelled);
    return;
  }
  if (!error) {
    auto identifier = canonicalUUID(attemptID);
    if (!identifier) return;
    // When an export's video is only a step towards a GIF, its success is not the end of the
    // attempt, so it gets a phase of its own.
    bool gifIntermediate = false;
    {
      // The inner scope releases the lock before recordPhase, which takes mutex_ itself.
      std::lock_guard lock(mutex_);
      for (const Receipt& receipt : receipts_)
        if (receipt.attemptID == *identifier) {
          auto fact = receipt.facts.find("gif_intermediate");
          gifIntermediate = fact != receipt.facts.end() && fact->second == "true";
          break;
        }
    }
    recordPhase(attemptID, gifIntermediate ? Phase::intermediateVideoCompleted : Phase::completed);
    return;
  }
  ExportFacts facts{{"error_domain", exportErrorDomainCategory(error->domain)}, {"error_code", std::to_string(error->code)}};
  if (failureStage) {
    const auto& stages = failureStages();
    // A stage outside the known list is stored as "other", so free text does not reach the
    // receipt. With no stage given, the key is absent.
    facts["failure_stage"] = std::find(stages.begin(), stages.end(), *failureStage) != stages.end() ? *failureStage : "other";
  }
  recordPhase(attemptID, Phase::failed, facts);
}

// Reading also prunes: expired receipts are removed and the file is saved if any were. The result
// is a copy, so callers can go through it without the lock.
std::vector<ExportAttemptDiagnostics::Receipt> ExportAttemptDiagnostics::recentReceipts(double now) {
  std::lock_guard lock(mutex_);
  const auto before = receipts_.size();
  std::erase_if(receipts_, [&](const Receipt& receipt) { return !(now - receipt.updatedAt < kMaximumAgeSeconds); });
  if (receipts_.size() != before) persist();
  return receipts_;
}

// Collects the four sample counts of one attempt as numbers. The id is compared as given with the
// canonical stored ones, so it has to be in canonical form. Counts that are missing or cannot be
// parsed are left out rather than reported as 0.
std::map<std::string, std::int64_t> ExportAttemptDiagnostics::writerSampleCounts(const std::optional<std::string>& attemptID) {
  std::map<std::string, std::int64_t> counts;
  if (!attemptID) return counts;
  for (const Receipt& receipt : recentReceipts(unixNow())) {
    if (receipt.attemptID != *attemptID) continue;
    for (const char* key : {"expected_cfr_slot_count", "reader_video_sample_count", "appended_video_sample_count",
                            "unaccepted_video_sample_count"}) {
      auto fact = receipt.facts.find(key);
      if (fact == receipt.facts.end() || fact->second.empty()) continue;
      std::string_view text = fact->second;
      // std::from_chars does not accept a plus sign, so a single one is removed first.
      if (text.starts_with('+')) text.remove_prefix(1);
      std::int64_t value = 0;
      auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
      // The whole text must be a non-negative number: "+12" gives 12, while "++12", "12a", "-3"
      // and values too large for 64 bits are skipped.
      if (error == std::errc() && end == text.data() + text.size() && !text.empty() && text.front() != '+' && value >= 0)
        counts[key] = value;
    }
    break;
  }
  return counts;
}

// Returns the ledger as it stands, without dropping expired receipts as recentReceipts does.
std::vector<ExportAttemptDiagnostics::Receipt> ExportAttemptDiagnostics::receipts() const {
  std::lock_guard lock(mutex_);
  return receipts_;
}

std::set<std::string> ExportAttemptDiagnostics::loadedUnfinishedAttemptIDs() const {
  std::lock_guard lock(mutex_);
  return loadedUnfinishedAttemptIDs_;
}

// Reports attempts that an earlier run left unfinished. They are chosen, marked and saved under
// the lock; system facts and the sink are called after it is released, so slow callbacks do not
// block a running export. Returns an empty list if there are none or the marks cannot be saved.
std::vector<ExportAttemptDiagnostics::Reconciliation> ExportAttemptDiagnostics::reconcileUnfinishedAttempts(
    double now, std::optional<bool> appCrashedLastRun, const SystemFactsProvider& systemFacts) {
  std::vector<Reconciliation> reconciliations;
  std::vector<double> updatedAts;
  {
    std::lock_guard lock(mutex_);
    // Pointers into receipts_ stay valid because the lock is held and nothing is added or removed
    // while they are in use.
    std::vector<Receipt*> selected;
    for (Receipt& receipt : receipts_) {
      const double age = now - receipt.updatedAt;
      if (loadedUnfinishedAttemptIDs_.contains(receipt.attemptID) && !receipt.reconciledAt && !isTerminal(receipt.phase) &&
          receipt.updatedAt <= now && age < kMaximumAgeSeconds)
        selected.push_back(&receipt);
    }
    if (selected.empty()) return {};
    for (Receipt* receipt : selected) {
      Reconciliation r;
      r.attemptID = receipt->attemptID;
      r.projectID = receipt->projectID;
      r.recordingSessionID = receipt->recordingSessionID;
      r.lastPhase = receipt->phase;
      // Whole seconds, rounded down: an age of 90.7 becomes 90.
      r.ageSeconds = std::max<std::int64_t>(static_cast<std::int64_t>(std::trunc(now - receipt->updatedAt)), 0);
      for (const auto& [key, value] : receipt->facts)
        if (encoderFactKeys().contains(key)) r.encoderFacts[key] = value;
      r.appCrashedLastRun = appCrashedLastRun;
      reconciliations.push_back(std::move(r));
      // Kept apart because the receipt may change or disappear once the lock is released, and the
      // system facts are requested for this time.
      updatedAts.push_back(receipt->updatedAt);
      receipt->reconciledAt = now;
    }
    // The mark must be on disk before anything is sent. If the process dies in between, a report
    // is lost but not repeated at the next launch. If saving fails, the marks are undone and the
    // ids stay in the set, so a later call can try again.
    if (!persist()) {
      for (Receipt* receipt : selected) receipt->reconciledAt.reset();
      return {};
    }
    for (const Reconciliation& r : reconciliations) loadedUnfinishedAttemptIDs_.erase(r.attemptID);
  }
  // Computed once, so all reports of this pass carry the same value.
  const std::string bucket = ageBucket();
  for (std::size_t i = 0; i < reconciliations.size(); ++i) {
    if (systemFacts) reconciliations[i].system = systemFacts(updatedAts[i]);
    reconciliations[i].secondsSinceBoot = bucket;
  }
  // A separate loop, so every report has its system facts before the first one is sent.
  for (const Reconciliation& r : reconciliations)
    if (reconciliationSink_) reconciliationSink_(r);
  return reconciliations;
}

// Measures the time from boot until now, not the age of a receipt.
std::string ExportAttemptDiagnostics::ageBucket() {
  return std::string(PreviousLaunchSystemContext::secondsSinceBootBucket(unixNow(), PreviousLaunchSystemContext::bootTime()));
}

TelemetryProperties ExportAttemptDiagnostics::Reconciliation::telemetryProperties() const {
  TelemetryProperties properties{{"export_attempt_id", attemptID},
                                 {"last_phase", std::string(toString(lastPhase))},
                                 {"age_seconds", ageSeconds},
                                 {"outcome", "unknown_termination"},
                                 {"crash_association", PreviousLaunchSystemContext::crashAssociation(appCrashedLastRun, system)}};
  // Optional values are left out when unknown, so a missing property means not known.
  if (projectID) properties["project_id"] = *projectID;
  if (recordingSessionID) properties["recording_session_id"] = *recordingSessionID;
  if (secondsSinceBoot) properties["seconds_since_boot"] = *secondsSinceBoot;
  // The prefix keeps encoder facts apart from the other properties.
  for (const auto& [key, value] : encoderFacts) properties["export_" + key] = value;
  // Written last, so a system property replaces an earlier one of the same name.
  for (auto& [key, value] : system.telemetryProperties()) properties[key] = value;
  return properties;
}

// The default sink sends the same properties to both services, so an analytics event and a crash
// breadcrumb can be matched by attempt id.
void ExportAttemptDiagnostics::emitReconciliation(const Reconciliation& reconciliation) {
  ProductAnalytics::shared().capture("export_attempt_reconciled", reconciliation.telemetryProperties());
  CrashReporting::shared().addBreadcrumb("export.lifecycle", "Previous export attempt had no terminal receipt",
                                         reconciliation.telemetryProperties());
}

}  // namespace qf

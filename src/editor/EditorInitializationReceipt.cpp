/*
 * Builds, updates and serialises the record of one attempt to open the editor. Changes are made on
 * copies: `settingTerminalOutcome` and `abandoning` leave the receipt they are called on as it was
 * and return the changed one. `encode` and `decode` mirror each other key by key, so a field added
 * to one has to be added to the other. `telemetryProperties` flattens the same facts into event
 * properties and puts words such as "unknown" or "none" where a core fact is absent.
 */
#include "editor/EditorInitializationReceipt.h"

#include "project/ProjectPersistenceTelemetry.h"

#include <chrono>

namespace qf {

namespace {

// 2001-01-01 00:00:00 UTC in Unix seconds: the epoch the receipt's dates count from.
constexpr double kReferenceEpochUnixSeconds = 978307200;

// Absent and null both give none and leave `ok` alone, while a non-string or a name `fromString`
// does not know also clears `ok`. The field helpers set `ok` to false and not back to true, so
// `decode` can read many fields and test the flag once at the end.
template <class E>
std::optional<E> enumField(const Json& json, std::string_view key, bool& ok) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  auto value = fromString<E>(it->get<std::string>());
  if (!value) ok = false;
  return value;
}

std::optional<std::string> stringField(const Json& json, std::string_view key, bool& ok) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  if (!it->is_string()) {
    ok = false;
    return std::nullopt;
  }
  return it->get<std::string>();
}

// A value that `jsonInteger` cannot give as a 64-bit integer clears `ok`; an absent or null one
// does not.
std::optional<std::int64_t> integerField(const Json& json, std::string_view key, bool& ok) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return std::nullopt;
  auto value = jsonInteger<std::int64_t>(*it);
  if (!value) ok = false;
  return value;
}

// Two failures can clear `ok` here: `stringField` does it for a value that is not a string, and
// this function for a string that is no UUID.
std::optional<Uuid> uuidField(const Json& json, std::string_view key, bool& ok) {
  auto text = stringField(json, key, ok);
  if (!text) return std::nullopt;
  auto uuid = Uuid::fromString(*text);
  if (!uuid) ok = false;
  return uuid;
}

std::string category(std::string_view domain) {
  return std::string(ProjectPersistenceTelemetry::toString(ProjectPersistenceTelemetry::categoryForDomain(domain)));
}

}  // namespace

// The system clock counts from the Unix epoch, so the difference between the two epochs is taken
// off. A clock at 978307260.5 Unix seconds gives 60.5; fractions of a second are kept.
double receiptNow() {
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  return std::chrono::duration<double>(now).count() - kReferenceEpochUnixSeconds;
}

// Parsing and printing again gives one spelling, so IDs that differ only in letter case compare
// equal as text afterwards.
std::optional<std::string> normalizedReceiptID(const std::optional<std::string>& text) {
  if (!text) return std::nullopt;
  auto uuid = Uuid::fromString(*text);
  if (!uuid) return std::nullopt;
  return uuid->toLowerString();
}

// A domain that breaks the rule is replaced as a whole, not trimmed or escaped: "my domain"
// becomes "unknown" because of the space, and so does a name of 65 characters.
std::string EditorInitializationErrorDetail::sanitizedDomain(std::string_view domain) {
  if (domain.empty() || domain.size() > 64) return "unknown";
  // The loop variable is unsigned because `std::isalnum` is undefined for negative values, which a
  // plain char may hold for bytes above 127. The test below 128 then rejects bytes that the
  // current locale might count as letters.
  for (unsigned char c : domain)
    if (!(std::isalnum(c) && c < 128) && c != '-' && c != '.' && c != '_') return "unknown";
  return std::string(domain);
}

// Only the outer domain and code are filled; a caller that knows an underlying error sets those
// two fields afterwards.
EditorInitializationErrorDetail EditorInitializationErrorDetail::make(std::string_view domain, std::int64_t code) {
  return {sanitizedDomain(domain), code, std::nullopt, std::nullopt};
}

// Upper bounds are exclusive: 999,999 bytes give "lt_1mb", 1,000,000 give "1_to_50mb" and
// 50,000,000 give "50_to_500mb". The tests run in rising order, so each one relies on the smaller
// sizes having returned already. A negative size counts as not known.
std::string screenMediaSizeBucket(std::optional<std::int64_t> bytes) {
  if (!bytes || *bytes < 0) return "unknown";
  if (*bytes == 0) return "0";
  if (*bytes < 1'000'000) return "lt_1mb";
  if (*bytes < 50'000'000) return "1_to_50mb";
  if (*bytes < 500'000'000) return "50_to_500mb";
  return "gte_500mb";
}

EditorInitializationReceipt EditorInitializationReceipt::make(EditorInitializationAttemptIdentity identity, double now) {
  EditorInitializationReceipt receipt;
  receipt.identity = std::move(identity);
  receipt.updatedAt = now;
  return receipt;
}

// Replaces an outcome that is already there; the guard against that is in `abandoning`. The schema
// version is raised as well, so a receipt decoded as version 1 is written as version 2 once it has
// ended.
EditorInitializationReceipt EditorInitializationReceipt::settingTerminalOutcome(EditorInitializationTerminalOutcome outcome, double now) const {
  auto copy = *this;
  copy.terminalOutcome = outcome;
  copy.updatedAt = now;
  copy.schemaVersion = 2;
  return copy;
}

std::optional<EditorInitializationReceipt> EditorInitializationReceipt::abandoning(std::optional<EditorInitializationTransitionContext> context,
                                                                                   double now) const {
  // The first outcome stands: a receipt that has already ended cannot turn into an abandoned one,
  // and the caller learns from the empty result that there is nothing new to write.
  if (terminalOutcome) return std::nullopt;
  auto copy = *this;
  // Without a context the copy keeps whatever terminal context it had, and telemetry falls back to
  // the context the attempt began with.
  if (context) {
    copy.terminalTransitionContext = context;
    copy.updatedAt = now;
  }
  return copy.settingTerminalOutcome(EditorInitializationTerminalOutcome::abandoned, now);
}

std::optional<std::string> EditorInitializationReceipt::encode() const {
  // The ordered JSON type keeps keys in the order they are added, so the text follows the order of
  // the statements here. Optional facts that are absent are left out, not written as null.
  nlohmann::ordered_json id;
  id["attemptID"] = identity.attemptID.toString();
  id["videoLoadID"] = identity.videoLoadID.toString();
  id["editorSessionID"] = identity.editorSessionID;
  if (identity.requestedProjectID) id["requestedProjectID"] = *identity.requestedProjectID;
  id["transitionContext"] = std::string(toString(identity.transitionContext));
  if (identity.projectOpenID) id["projectOpenID"] = identity.projectOpenID->toString();
  if (identity.openAttemptIndex) id["openAttemptIndex"] = *identity.openAttemptIndex;

  nlohmann::ordered_json json;
  json["schemaVersion"] = schemaVersion;
  json["identity"] = std::move(id);
  if (recordingSessionID) json["recordingSessionID"] = *recordingSessionID;
  if (admittedProjectID) json["admittedProjectID"] = *admittedProjectID;
  if (projectPersistence) json["projectPersistence"] = std::string(toString(*projectPersistence));
  if (notedRecordingSessionID) json["notedRecordingSessionID"] = *notedRecordingSessionID;
  if (notedProjectID) json["notedProjectID"] = *notedProjectID;
  if (playerOutcome) {
    // Made an object explicitly because a default JSON value is null, and `decode` refuses an
    // outcome whose body is not an object. A ready player is written as {"ready":{}}, a failed one
    // with code -5 as {"failed":{"errorCode":-5}}.
    nlohmann::ordered_json inner = nlohmann::ordered_json::object();
    if (!playerOutcome->ready) {
      if (playerOutcome->errorCategory) inner["errorCategory"] = *playerOutcome->errorCategory;
      if (playerOutcome->errorCode) inner["errorCode"] = *playerOutcome->errorCode;
    }
    nlohmann::ordered_json outcome;
    outcome[playerOutcome->ready ? "ready" : "failed"] = std::move(inner);
    json["playerOutcome"] = std::move(outcome);
  }
  if (terminalOutcome) json["terminalOutcome"] = std::string(toString(*terminalOutcome));
  if (failureStage) json["failureStage"] = std::string(toString(*failureStage));
  if (failureReason) json["failureReason"] = std::string(toString(*failureReason));
  if (failureError) {
    nlohmann::ordered_json error;
    error["domain"] = failureError->domain;
    error["code"] = failureError->code;
    if (failureError->underlyingDomain) error["underlyingDomain"] = *failureError->underlyingDomain;
    if (failureError->underlyingCode) error["underlyingCode"] = *failureError->underlyingCode;
    json["failureError"] = std::move(error);
  }
  if (screenMediaSize) json["screenMediaSize"] = *screenMediaSize;
  if (packageHasCursorData) json["packageHasCursorData"] = *packageHasCursorData;
  if (terminalTransitionContext) json["terminalTransitionContext"] = std::string(toString(*terminalTransitionContext));
  // JSON has no form for NaN or infinity and the library would write null, which `decode` rejects
  // as a missing time.
  if (!std::isfinite(updatedAt)) return std::nullopt;
  json["updatedAt"] = updatedAt;
  auto text = json.dump();
  // The same limit as in `decode`, so text returned here is not refused there for its length.
  // Exactly 32768 bytes still pass.
  if (text.size() > kMaxEncodedBytes) return std::nullopt;
  return text;
}

// Broken structure returns none at once, while a bad single field clears `ok` and is refused at
// the end. Unknown keys are ignored.
std::optional<EditorInitializationReceipt> EditorInitializationReceipt::decode(std::string_view text) {
  // Checked before parsing, so oversized text costs no parse.
  if (text.size() > kMaxEncodedBytes) return std::nullopt;
  auto parsed = parseJson(text);
  if (!parsed || !parsed->is_object()) return std::nullopt;
  const Json& json = *parsed;
  bool ok = true;
  EditorInitializationReceipt receipt;
  // Text without a version counts as version 1. The number is carried along but does not select a
  // different layout below.
  receipt.schemaVersion = integerField(json, "schemaVersion", ok).value_or(1);
  auto id = json.find("identity");
  auto updated = json.find("updatedAt");
  if (id == json.end() || !id->is_object() || updated == json.end() || !updated->is_number()) return std::nullopt;
  auto attempt = uuidField(*id, "attemptID", ok);
  auto load = uuidField(*id, "videoLoadID", ok);
  auto session = stringField(*id, "editorSessionID", ok);
  // These three are required. The session ID has a default of "unknown" in the struct, but text
  // that lacks it is still refused.
  if (!attempt || !load || !session) return std::nullopt;
  receipt.identity.attemptID = *attempt;
  receipt.identity.videoLoadID = *load;
  receipt.identity.editorSessionID = *session;
  receipt.identity.requestedProjectID = stringField(*id, "requestedProjectID", ok);
  // The fallback serves a context that is absent or null. An unknown name gets it too, but has
  // cleared `ok`, so the receipt is still refused.
  receipt.identity.transitionContext =
      enumField<EditorInitializationTransitionContext>(*id, "transitionContext", ok).value_or(EditorInitializationTransitionContext::editorOpening);
  receipt.identity.projectOpenID = uuidField(*id, "projectOpenID", ok);
  receipt.identity.openAttemptIndex = integerField(*id, "openAttemptIndex", ok);
  receipt.recordingSessionID = stringField(json, "recordingSessionID", ok);
  receipt.admittedProjectID = stringField(json, "admittedProjectID", ok);
  receipt.projectPersistence = enumField<EditorProjectPersistenceOutcome>(json, "projectPersistence", ok);
  receipt.notedRecordingSessionID = stringField(json, "notedRecordingSessionID", ok);
  receipt.notedProjectID = stringField(json, "notedProjectID", ok);
  if (auto outcome = json.find("playerOutcome"); outcome != json.end()) {
    // Exactly one key is allowed, since the key itself names the outcome: {"ready":{},"failed":{}}
    // is refused. An explicit null is refused as well, unlike for the fields read through the
    // helpers.
    if (!outcome->is_object() || outcome->size() != 1) return std::nullopt;
    const std::string name = outcome->begin().key();
    const Json& body = outcome->begin().value();
    if (!body.is_object() || (name != "ready" && name != "failed")) return std::nullopt;
    EditorPlayerItemOutcome value;
    value.ready = name == "ready";
    if (!value.ready) {
      value.errorCategory = stringField(body, "errorCategory", ok);
      value.errorCode = integerField(body, "errorCode", ok);
    }
    receipt.playerOutcome = value;
  }
  receipt.terminalOutcome = enumField<EditorInitializationTerminalOutcome>(json, "terminalOutcome", ok);
  receipt.failureStage = enumField<EditorInitializationFailureStage>(json, "failureStage", ok);
  receipt.failureReason = enumField<EditorInitializationFailureReason>(json, "failureReason", ok);
  // The error may be missing altogether, but when present it must be an object with both a domain
  // and a code.
  if (auto error = json.find("failureError"); error != json.end()) {
    if (!error->is_object()) return std::nullopt;
    auto domain = stringField(*error, "domain", ok);
    auto code = integerField(*error, "code", ok);
    if (!domain || !code) return std::nullopt;
    receipt.failureError = EditorInitializationErrorDetail{*domain, *code, stringField(*error, "underlyingDomain", ok),
                                                           integerField(*error, "underlyingCode", ok)};
  }
  receipt.screenMediaSize = stringField(json, "screenMediaSize", ok);
  if (auto cursor = json.find("packageHasCursorData"); cursor != json.end()) {
    if (!cursor->is_boolean()) return std::nullopt;
    receipt.packageHasCursorData = cursor->get<bool>();
  }
  receipt.terminalTransitionContext = enumField<EditorInitializationTransitionContext>(json, "terminalTransitionContext", ok);
  receipt.updatedAt = updated->get<double>();
  // Without this test a field of the wrong type would pass for one that was absent, and the
  // receipt would look complete.
  if (!ok) return std::nullopt;
  return receipt;
}

Json EditorInitializationReceipt::telemetryProperties(bool persisted) const {
  Json p;
  // A fixed number, not the receipt's own `schemaVersion`: a receipt read as version 1 is reported
  // as 2 too.
  p["editor_initialization_schema_version"] = 2;
  p["editor_initialization_attempt_id"] = identity.attemptID.toLowerString();
  p["editor_session_id"] = identity.editorSessionID;
  p["recording_session_id"] = recordingSessionID.value_or(notedRecordingSessionID.value_or("unknown"));
  // The order of preference is admitted, noted, requested. With a requested project A, a noted
  // project B and none admitted, the event reports B.
  p["project_id"] = admittedProjectID ? *admittedProjectID : notedProjectID ? *notedProjectID : identity.requestedProjectID.value_or("unknown");
  p["project_persistence"] = projectPersistence ? std::string(toString(*projectPersistence)) : "unknown";
  p["player_item_outcome"] = playerOutcome ? (playerOutcome->ready ? "ready" : "failed") : "unknown";
  p["terminal_outcome"] = terminalOutcome ? std::string(toString(*terminalOutcome)) : "unknown";
  // The context in which the attempt ended takes precedence over the one in which it began.
  p["transition_context"] = std::string(toString(terminalTransitionContext.value_or(identity.transitionContext)));
  p["failure_stage"] = failureStage ? std::string(toString(*failureStage)) : "none";
  p["failure_reason"] = failureReason ? std::string(toString(*failureReason)) : "none";
  p["receipt_persistence_result"] = persisted ? "persisted" : "failed";
  // The receipt holds no fact about rendered frames or playback, so both are constant.
  p["rendered_frame_outcome"] = "unknown";
  p["playback_outcome"] = "unknown";
  // From here on an absent fact leaves its key out, whereas the properties above are present in
  // every event.
  if (identity.projectOpenID) p["project_open_id"] = identity.projectOpenID->toLowerString();
  if (identity.openAttemptIndex) p["open_attempt_index"] = *identity.openAttemptIndex;
  if (screenMediaSize) p["screen_media_size"] = *screenMediaSize;
  if (packageHasCursorData) p["package_has_cursor_data"] = *packageHasCursorData;
  if (failureError) {
    p["media_error_domain"] = failureError->domain;
    p["media_error_code"] = failureError->code;
    // The category is derived from the domain at this point and is not stored in the receipt. An
    // empty domain, which `decode` accepts, gets no category.
    if (!failureError->domain.empty()) p["media_error_category"] = category(failureError->domain);
    if (failureError->underlyingDomain) {
      p["media_underlying_error_domain"] = *failureError->underlyingDomain;
      if (!failureError->underlyingDomain->empty()) p["media_underlying_error_category"] = category(*failureError->underlyingDomain);
    }
    if (failureError->underlyingCode) p["media_underlying_error_code"] = *failureError->underlyingCode;
  }
  if (playerOutcome && !playerOutcome->ready) {
    if (playerOutcome->errorCategory) p["player_error_category"] = *playerOutcome->errorCategory;
    if (playerOutcome->errorCode) p["player_error_code"] = *playerOutcome->errorCode;
  }
  return p;
}

}  // namespace qf

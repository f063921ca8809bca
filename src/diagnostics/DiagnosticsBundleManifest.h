/*
 * Declares the manifest as plain nested values, together with the functions and tables that take
 * them to JSON and back. Callers fill Fields, make turns these into a manifest with a derived
 * status, and the to_json overloads and decode functions handle the parts one by one. The EnumText
 * tables at the end give the enum values their stored texts. A new field therefore has to be added
 * in several places: Fields, the manifest, make, to_json and decode. A new enum value needs a row
 * in its table.
 */
#pragma once
// "manifest.json" at the root of every diagnostics bundle: which build on which system made it,
// when and from where it was asked for, which recordings it describes and why, every file it was
// meant to hold with that file's outcome, what kinds of data were kept out, and how long collection
// took. The bundle's status (complete or partial) is always derived from the components; no writer
// chooses it. Every manifest, written or read, is made through `make`, which refuses an unsupported
// schema version, more than ten runs and more than one selected run.
//
//   auto manifest = DiagnosticsBundleManifest::make({.schemaVersion = 2, .bundleID = id, ...});
//   Json json = *manifest;                                   // keys as the field names
//   auto read = DiagnosticsBundleManifest::decode(json);     // also checks the stored status
#include "model/EnumText.h"
#include "model/JsonCoding.h"
#include "platform/system/Clock.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <vector>

namespace qf {

struct DiagnosticsBundleManifest {
  // Raising this is not enough for a new version: make compares against 1 and 2 directly and would
  // refuse 3.
  static constexpr std::int64_t kCurrentSchemaVersion = 2;
  // The limit is inclusive: 10 runs pass and 11 are refused.
  static constexpr std::size_t kMaximumRunCount = 10;

  enum class BundleStatus { complete, partial };
  // Describes which end of a file was kept. Completeness does not depend on it: isLimited looks at
  // wasTruncated, so a writer that cuts a file has to set that flag as well.
  enum class TruncationStrategy { notTruncated, retainedNewestTail, retainedOldestHead };

  // The two values are independent as far as the code checks: an id without a source, or a source
  // without an id, is accepted.
  struct SupportIdentity {
    enum class SupportIDSource { diagnosticsBundle, accountLookup, supportService };
    std::optional<std::string> supportID;
    std::optional<SupportIDSource> supportIDSource;
    bool operator==(const SupportIdentity&) const = default;
    static Decoded<SupportIdentity> decode(const Json& json);
  };

  // Reading requires all five texts, though an empty one is not refused by the checks in make. The
  // system name is kept apart from the version, so a Debian version text goes with the name
  // "Linux".
  struct ApplicationEnvironment {
    std::string applicationName;
    std::string appVersion;
    std::string buildNumber;
    std::string operatingSystemName;
    std::string operatingSystemVersion;
    bool operator==(const ApplicationEnvironment&) const = default;
    static Decoded<ApplicationEnvironment> decode(const Json& json);
  };

  struct Generation {
    enum class Trigger { settings, controlBar, recordingIssue, supportPrompt, reportIssue };
    enum class RuntimeProvenance { liveRecordingSession, activeProject, relaunchedApplication, unknown };
    // The braces give a defined value until the writer sets the real time; a forgotten time is not
    // noticed by make.
    Date generatedAt{};
    // The default is an ordinary trigger, so a writer that forgets to set it claims the settings
    // screen without any error. Set it explicitly.
    Trigger trigger = Trigger::settings;
    RuntimeProvenance runtimeProvenance = RuntimeProvenance::unknown;
    bool operator==(const Generation&) const = default;
    static Decoded<Generation> decode(const Json& json);
  };

  struct RunSelection {
    enum class Policy { incidentWithAdjacentRuns, incidentWithRecentContext, latestRecentRuns, currentRunOnly, noRunAvailable };
    enum class Provenance { explicitIncident, activeProject, recentProjectManifestScan, unavailable };
    // The defaults for policy and provenance together describe a manifest without a recording.
    // make does not compare the selection with the list of runs, so the writer has to keep the two
    // in agreement.
    Policy policy = Policy::noRunAvailable;
    Provenance provenance = Provenance::unavailable;
    bool usedFallback = false;
    // Absent means no lookback is stated, and the key is then left out of the JSON; 0 would be
    // written as a number.
    std::optional<std::int64_t> lookbackDays;
    bool operator==(const RunSelection&) const = default;
    static Decoded<RunSelection> decode(const Json& json);
  };

  struct RecordingRun {
    // At most one run in a manifest may be selected; the other three values may repeat freely
    // within the run limit.
    enum class Relationship { selected, previous, following, context };
    enum class Outcome { completed, interrupted, failed, unknown };
    enum class Provenance { liveSession, projectManifest, durableSnapshot, recentProjectScan };
    std::string recordingSessionID;
    std::optional<std::string> projectID;
    // The default is not selected, so a run left at its defaults cannot trip the limit of one
    // selected run.
    Relationship relationship = Relationship::previous;
    std::optional<Date> startedAt;
    std::optional<Date> endedAt;
    // Stored beside the dates, not computed from them, so a run with an unknown end can still
    // state its length.
    std::optional<double> durationSeconds;
    Outcome outcome = Outcome::unknown;
    Provenance provenance = Provenance::projectManifest;
    bool hasStructuredAudioHealth = false;
    bool operator==(const RecordingRun&) const = default;
    static Decoded<RecordingRun> decode(const Json& json);
  };

  struct Component {
    // The last three count the same for the bundle status, each making it partial; the difference
    // between them is information for the reader.
    enum class Status { included, omitted, unavailable, failed };
    // The reason is kept apart from the status, and setting any of these values makes a component
    // limited, even an included one. Leave it absent for a file that was collected whole.
    enum class ErrorCategory {
      permissionDenied, sourceUnavailable, collectionFailed, readFailed, encodingFailed, timedOut, sizeLimit,
      policyExcluded, unknown
    };
    std::string identifier;
    std::string displayName;
    std::optional<std::string> relativePath;
    // A default component counts as included and not limited, so a half-filled one would not lower
    // the bundle status. Prefer the factories below, which set the status themselves.
    Status status = Status::included;
    // Absent means no size is known, as in the three factories without a file; 0 is a real size
    // and is written out.
    std::optional<std::int64_t> byteCount;
    // This flag, not truncationStrategy, decides whether a cut file makes the bundle partial.
    bool wasTruncated = false;
    bool wasRedacted = false;
    std::optional<ErrorCategory> errorCategory;
    std::optional<TruncationStrategy> truncationStrategy;
    // Left absent by the four factories; a caller that times a component sets it afterwards.
    std::optional<std::int64_t> durationMilliseconds;

    // A component counts against completeness when it is not included, was cut or has an error.
    bool isLimited() const;
    // This and the next two demand a category, so a component made through them carries its reason
    // as well as its status.
    static Component omitted(std::string identifier, std::string displayName, ErrorCategory category);
    static Component unavailable(std::string identifier, std::string displayName, ErrorCategory category);
    static Component failed(std::string identifier, std::string displayName, ErrorCategory category);
    // An included file with its size; `redacted` tells whether its content passed redaction.
    static Component included(std::string identifier, std::string displayName, std::string relativePath,
                              std::int64_t byteCount, bool redacted);
    bool operator==(const Component&) const = default;
    static Decoded<Component> decode(const Json& json);
  };

  // Has no part in the bundle status, which comes from the components alone. A component skipped
  // for lack of time has to appear among the components too if it is to make the bundle partial.
  struct CollectionSummary {
    // The units differ: the deadline is in seconds and the total in milliseconds, so a deadline of
    // 20 compares with a total of 20000.
    double deadlineSeconds = 0;
    std::int64_t totalDurationMilliseconds = 0;
    // Stored as given; neither make nor decode compares it with the two times above.
    bool deadlineExceeded = false;
    std::vector<std::string> skippedComponentIdentifiers;
    bool operator==(const CollectionSummary&) const = default;
    static Decoded<CollectionSummary> decode(const Json& json);
  };

  // A statement about a kind of data, not about one file. It does not affect the status, and make
  // accepts an empty list or repeated categories.
  struct Exclusion {
    enum class Category { recordingMedia, rawCredentials, emailAddresses, filesystemPaths, cursorClickPayloads, other };
    enum class Policy { neverCollected, redacted, retainedForSupport, omittedBySizePolicy, notRequiredForSupport };
    Category category = Category::other;
    Policy policy = Policy::neverCollected;
    bool operator==(const Exclusion&) const = default;
    static Decoded<Exclusion> decode(const Json& json);
  };

  // The validating initialiser's refusal; `count` is the offending number.
  struct ValidationError {
    enum class Kind { unsupportedSchemaVersion, tooManyRuns, multipleSelectedRuns };
    Kind kind = Kind::unsupportedSchemaVersion;
    // Its meaning follows the kind: the refused version number, the number of runs, or the number
    // of selected runs.
    std::int64_t count = 0;
    std::string description() const;  // "tooManyRuns(11)"
    bool operator==(const ValidationError&) const = default;
  };

  // Mirrors the manifest except for the status, which is missing here so that a caller has no way
  // to pass one. With designated initialisers the fields must be named in this order.
  struct Fields {
    std::int64_t schemaVersion = kCurrentSchemaVersion;
    std::string bundleID;
    SupportIdentity supportIdentity;
    ApplicationEnvironment environment;
    Generation generation;
    RunSelection runSelection;
    std::vector<RecordingRun> runs;
    std::vector<Component> components;
    std::vector<Exclusion> exclusions;
    std::optional<CollectionSummary> collection;
  };

  std::int64_t schemaVersion = kCurrentSchemaVersion;
  std::string bundleID;
  SupportIdentity supportIdentity;
  // Agrees with derivedStatus for the empty component list of a default manifest. The field is
  // open to change, but decode refuses a text whose status does not match its components.
  BundleStatus status = BundleStatus::partial;
  ApplicationEnvironment environment;
  Generation generation;
  RunSelection runSelection;
  std::vector<RecordingRun> runs;
  std::vector<Component> components;
  std::vector<Exclusion> exclusions;
  // Optional for both schema versions: make does not ask for it, and the key is left out when it
  // is absent.
  std::optional<CollectionSummary> collection;

  // Move the fields in to avoid copying the lists. On a refusal the caller gets the error alone,
  // and fields that were moved in are gone.
  static std::expected<DiagnosticsBundleManifest, ValidationError> make(Fields fields);
  // partial for an empty list or any limited component.
  static BundleStatus derivedStatus(const std::vector<Component>& components);
  // The four exclusions every manifest of this application carries.
  static std::vector<Exclusion> standardExclusions();
  // Reads, validates and checks the stored status against the components.
  static Decoded<DiagnosticsBundleManifest> decode(const Json& json);
  // Compares the parts member by member, the derived status included, so a member added later is
  // covered as long as its type can be compared.
  bool operator==(const DiagnosticsBundleManifest&) const = default;
};

using DiagnosticsComponent = DiagnosticsBundleManifest::Component;

// These must stay in namespace qf: the JSON library finds them by argument-dependent lookup, and
// for types nested in the manifest that means the namespace around it.
void to_json(Json& json, const DiagnosticsBundleManifest::SupportIdentity& value);
void to_json(Json& json, const DiagnosticsBundleManifest::ApplicationEnvironment& value);
void to_json(Json& json, const DiagnosticsBundleManifest::Generation& value);
void to_json(Json& json, const DiagnosticsBundleManifest::RunSelection& value);
void to_json(Json& json, const DiagnosticsBundleManifest::RecordingRun& value);
void to_json(Json& json, const DiagnosticsBundleManifest::Component& value);
void to_json(Json& json, const DiagnosticsBundleManifest::CollectionSummary& value);
void to_json(Json& json, const DiagnosticsBundleManifest::Exclusion& value);
void to_json(Json& json, const DiagnosticsBundleManifest& value);

// The texts in these tables are the stored format: an enumerator can be renamed freely, but
// changing its text stops older manifests from being read.
template <>
struct EnumText<DiagnosticsBundleManifest::BundleStatus> {
  using E = DiagnosticsBundleManifest::BundleStatus;
  // The array size is written by hand. Too small a number does not compile, but too large a one
  // does and leaves an extra row made of the first enum value and an empty text. Raise it together
  // with the rows.
  static constexpr std::array<std::pair<E, std::string_view>, 2> cases{{{E::complete, "complete"}, {E::partial, "partial"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::TruncationStrategy> {
  using E = DiagnosticsBundleManifest::TruncationStrategy;
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{
      {{E::notTruncated, "notTruncated"}, {E::retainedNewestTail, "retainedNewestTail"}, {E::retainedOldestHead, "retainedOldestHead"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::SupportIdentity::SupportIDSource> {
  using E = DiagnosticsBundleManifest::SupportIdentity::SupportIDSource;
  // "diagnostics_bundle" is the one text in these tables that differs from its enumerator's name;
  // making it uniform would change the stored format.
  static constexpr std::array<std::pair<E, std::string_view>, 3> cases{
      {{E::diagnosticsBundle, "diagnostics_bundle"}, {E::accountLookup, "accountLookup"}, {E::supportService, "supportService"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::Generation::Trigger> {
  using E = DiagnosticsBundleManifest::Generation::Trigger;
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{{E::settings, "settings"},
                                                                         {E::controlBar, "controlBar"},
                                                                         {E::recordingIssue, "recordingIssue"},
                                                                         {E::supportPrompt, "supportPrompt"},
                                                                         {E::reportIssue, "reportIssue"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::Generation::RuntimeProvenance> {
  using E = DiagnosticsBundleManifest::Generation::RuntimeProvenance;
  // Some texts, such as "activeProject" and "unknown", appear in other tables too. They do not
  // clash, as a table is chosen by its enum type.
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{{E::liveRecordingSession, "liveRecordingSession"},
                                                                         {E::activeProject, "activeProject"},
                                                                         {E::relaunchedApplication, "relaunchedApplication"},
                                                                         {E::unknown, "unknown"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::RunSelection::Policy> {
  using E = DiagnosticsBundleManifest::RunSelection::Policy;
  // The earlier name "latestThreeRuns" has no row here, so writing has a single text for
  // latestRecentRuns; the decoder at the end of the header accepts the old one.
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{{E::incidentWithAdjacentRuns, "incidentWithAdjacentRuns"},
                                                                         {E::incidentWithRecentContext, "incidentWithRecentContext"},
                                                                         {E::latestRecentRuns, "latestRecentRuns"},
                                                                         {E::currentRunOnly, "currentRunOnly"},
                                                                         {E::noRunAvailable, "noRunAvailable"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::RunSelection::Provenance> {
  using E = DiagnosticsBundleManifest::RunSelection::Provenance;
  // "recentProjectManifestScan" belongs to the selection as a whole, while a single run uses
  // "recentProjectScan". The two are separate stored texts and must not be merged.
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{{E::explicitIncident, "explicitIncident"},
                                                                         {E::activeProject, "activeProject"},
                                                                         {E::recentProjectManifestScan, "recentProjectManifestScan"},
                                                                         {E::unavailable, "unavailable"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::RecordingRun::Relationship> {
  using E = DiagnosticsBundleManifest::RecordingRun::Relationship;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{
      {{E::selected, "selected"}, {E::previous, "previous"}, {E::following, "following"}, {E::context, "context"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::RecordingRun::Outcome> {
  using E = DiagnosticsBundleManifest::RecordingRun::Outcome;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{
      {{E::completed, "completed"}, {E::interrupted, "interrupted"}, {E::failed, "failed"}, {E::unknown, "unknown"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::RecordingRun::Provenance> {
  using E = DiagnosticsBundleManifest::RecordingRun::Provenance;
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{{{E::liveSession, "liveSession"},
                                                                         {E::projectManifest, "projectManifest"},
                                                                         {E::durableSnapshot, "durableSnapshot"},
                                                                         {E::recentProjectScan, "recentProjectScan"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::Component::Status> {
  using E = DiagnosticsBundleManifest::Component::Status;
  // "failed" here means that collecting a file failed; the same text in the table of run outcomes
  // is about the recording.
  static constexpr std::array<std::pair<E, std::string_view>, 4> cases{
      {{E::included, "included"}, {E::omitted, "omitted"}, {E::unavailable, "unavailable"}, {E::failed, "failed"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::Component::ErrorCategory> {
  using E = DiagnosticsBundleManifest::Component::ErrorCategory;
  static constexpr std::array<std::pair<E, std::string_view>, 9> cases{{{E::permissionDenied, "permissionDenied"},
                                                                         {E::sourceUnavailable, "sourceUnavailable"},
                                                                         {E::collectionFailed, "collectionFailed"},
                                                                         {E::readFailed, "readFailed"},
                                                                         {E::encodingFailed, "encodingFailed"},
                                                                         {E::timedOut, "timedOut"},
                                                                         {E::sizeLimit, "sizeLimit"},
                                                                         {E::policyExcluded, "policyExcluded"},
                                                                         {E::unknown, "unknown"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::Exclusion::Category> {
  using E = DiagnosticsBundleManifest::Exclusion::Category;
  // The standard exclusions use four of these six; rawCredentials and other are not among them but
  // can still be read and written.
  static constexpr std::array<std::pair<E, std::string_view>, 6> cases{{{E::recordingMedia, "recordingMedia"},
                                                                         {E::rawCredentials, "rawCredentials"},
                                                                         {E::emailAddresses, "emailAddresses"},
                                                                         {E::filesystemPaths, "filesystemPaths"},
                                                                         {E::cursorClickPayloads, "cursorClickPayloads"},
                                                                         {E::other, "other"}}};
};
template <>
struct EnumText<DiagnosticsBundleManifest::Exclusion::Policy> {
  using E = DiagnosticsBundleManifest::Exclusion::Policy;
  // The standard exclusions use the first three of these policies.
  static constexpr std::array<std::pair<E, std::string_view>, 5> cases{{{E::neverCollected, "neverCollected"},
                                                                         {E::redacted, "redacted"},
                                                                         {E::retainedForSupport, "retainedForSupport"},
                                                                         {E::omittedBySizePolicy, "omittedBySizePolicy"},
                                                                         {E::notRequiredForSupport, "notRequiredForSupport"}}};
};

// The policy reader accepts the earlier name "latestThreeRuns" and refuses other texts with
// "Unknown run policy".
template <>
struct JsonDecoder<DiagnosticsBundleManifest::RunSelection::Policy> {
  // A full specialisation must be declared before anything decodes a policy through the general
  // template, so it belongs in this header, where code that knows the enum also sees it.
  static Decoded<DiagnosticsBundleManifest::RunSelection::Policy> decode(const Json& json);
};

}  // namespace qf

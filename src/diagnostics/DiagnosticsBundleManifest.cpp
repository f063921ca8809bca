/*
 * Holds the rules that make a manifest valid and carries it to and from JSON. A writer fills
 * Fields and passes them to make, which checks them, derives the status and moves the parts into
 * the manifest; to_json then writes the result. Reading runs the other way: the nested decode
 * functions rebuild the parts, and the outer one sends them through the same make before comparing
 * the stored status. The keys in a to_json and its decode must stay the same text, since nothing
 * else ties them together.
 */
#include "diagnostics/DiagnosticsBundleManifest.h"

#include "project/PackageManifest.h"

#include <algorithm>

namespace qf {
namespace {

using Manifest = DiagnosticsBundleManifest;

// An absent value leaves its key out instead of writing null; the decode functions read these keys
// with r.optional.
template <class T>
void putOptional(Json& json, const char* key, const std::optional<T>& value) {
  if (value) json[key] = *value;
}

// Uses formatIsoDate, as generatedAt does, so the dates in a manifest share one text form.
void putDate(Json& json, const char* key, const std::optional<Date>& value) {
  if (value) json[key] = formatIsoDate(*value);
}

}  // namespace

// The number in brackets is the refused one: schema version 3 gives "unsupportedSchemaVersion(3)".
// Manifest::decode passes this text on as its error.
std::string Manifest::ValidationError::description() const {
  switch (kind) {
    case Kind::unsupportedSchemaVersion: return "unsupportedSchemaVersion(" + std::to_string(count) + ")";
    case Kind::tooManyRuns: return "tooManyRuns(" + std::to_string(count) + ")";
    case Kind::multipleSelectedRuns: return "multipleSelectedRuns(" + std::to_string(count) + ")";
  }
  // Reached by a kind outside the enum alone, as the switch returns for all three values.
  return {};
}

// The three tests are independent: an included file whose content was cut is limited, and so is
// one that carries an error category. wasRedacted is not looked at, so redaction alone does not
// make a bundle partial.
bool Manifest::Component::isLimited() const {
  return status != Status::included || wasTruncated || errorCategory.has_value();
}

// Leaves path and size absent, as do the next two. The status by itself already makes such a
// component limited, so one of them turns the whole bundle partial.
Manifest::Component Manifest::Component::omitted(std::string identifier, std::string displayName, ErrorCategory category) {
  return {.identifier = std::move(identifier), .displayName = std::move(displayName), .status = Status::omitted, .errorCategory = category};
}

Manifest::Component Manifest::Component::unavailable(std::string identifier, std::string displayName, ErrorCategory category) {
  return {.identifier = std::move(identifier), .displayName = std::move(displayName), .status = Status::unavailable, .errorCategory = category};
}

Manifest::Component Manifest::Component::failed(std::string identifier, std::string displayName, ErrorCategory category) {
  return {.identifier = std::move(identifier), .displayName = std::move(displayName), .status = Status::failed, .errorCategory = category};
}

Manifest::Component Manifest::Component::included(std::string identifier, std::string displayName, std::string relativePath,
                                                   std::int64_t byteCount, bool redacted) {
  // Designated initialisers must follow the field order of the struct, so moving a field in the
  // header means moving it here. A negative size is stored as 0: -1 becomes 0, 512 stays 512. No
  // error or truncation is set, so the result is not limited.
  return {.identifier = std::move(identifier),
          .displayName = std::move(displayName),
          .relativePath = std::move(relativePath),
          .status = Status::included,
          .byteCount = std::max<std::int64_t>(byteCount, 0),
          .wasRedacted = redacted};
}

Manifest::BundleStatus Manifest::derivedStatus(const std::vector<Component>& components) {
  // any_of over an empty list is false, which would report complete for a bundle that lists
  // nothing; hence the separate check.
  if (components.empty()) return BundleStatus::partial;
  return std::ranges::any_of(components, &Component::isLimited) ? BundleStatus::partial : BundleStatus::complete;
}

std::vector<Manifest::Exclusion> Manifest::standardExclusions() {
  using C = Exclusion::Category;
  using P = Exclusion::Policy;
  // Fixed data that does not depend on what a build collected. An entry states how a kind of data
  // is treated, which need not mean it is absent: one policy here is retainedForSupport.
  return {{C::recordingMedia, P::neverCollected},
          {C::emailAddresses, P::redacted},
          {C::filesystemPaths, P::redacted},
          {C::cursorClickPayloads, P::retainedForSupport}};
}

// Checks run in order and the first refusal wins: version 3 with 11 runs reports the version.
// Fields are taken by value so that their strings and lists can be moved on.
std::expected<Manifest, Manifest::ValidationError> Manifest::make(Fields fields) {
  using Kind = ValidationError::Kind;
  // Version 1 is still accepted, and the manifest keeps the number it was given instead of being
  // raised to the current one.
  if (fields.schemaVersion != 1 && fields.schemaVersion != 2)
    return std::unexpected(ValidationError{Kind::unsupportedSchemaVersion, fields.schemaVersion});
  if (fields.runs.size() > kMaximumRunCount)
    return std::unexpected(ValidationError{Kind::tooManyRuns, static_cast<std::int64_t>(fields.runs.size())});
  // None selected is allowed, as when no run is available; two selected runs give
  // multipleSelectedRuns(2).
  const auto selected = std::ranges::count(fields.runs, RecordingRun::Relationship::selected, &RecordingRun::relationship);
  if (selected > 1) return std::unexpected(ValidationError{Kind::multipleSelectedRuns, static_cast<std::int64_t>(selected)});
  Manifest manifest;
  manifest.schemaVersion = fields.schemaVersion;
  manifest.bundleID = std::move(fields.bundleID);
  manifest.supportIdentity = std::move(fields.supportIdentity);
  // Must come before the components are moved out below; derived afterwards, the status would be
  // read from a moved-from list.
  manifest.status = derivedStatus(fields.components);
  manifest.environment = std::move(fields.environment);
  manifest.generation = fields.generation;
  manifest.runSelection = fields.runSelection;
  manifest.runs = std::move(fields.runs);
  manifest.components = std::move(fields.components);
  manifest.exclusions = std::move(fields.exclusions);
  manifest.collection = std::move(fields.collection);
  return manifest;
}

// JSON form ----------------------------------------------------------------------------------

void to_json(Json& json, const Manifest::SupportIdentity& value) {
  // With both values absent this writes {} where the Json could otherwise stay null, so the
  // decoder still finds an object.
  json = Json::object();
  putOptional(json, "supportID", value.supportID);
  putOptional(json, "supportIDSource", value.supportIDSource);
}

void to_json(Json& json, const Manifest::ApplicationEnvironment& value) {
  json = {{"applicationName", value.applicationName},
          {"appVersion", value.appVersion},
          {"buildNumber", value.buildNumber},
          {"operatingSystemName", value.operatingSystemName},
          {"operatingSystemVersion", value.operatingSystemVersion}};
}

void to_json(Json& json, const Manifest::Generation& value) {
  json = {{"generatedAt", formatIsoDate(value.generatedAt)},
          {"trigger", value.trigger},
          {"runtimeProvenance", value.runtimeProvenance}};
}

void to_json(Json& json, const Manifest::RunSelection& value) {
  json = {{"policy", value.policy}, {"provenance", value.provenance}, {"usedFallback", value.usedFallback}};
  // Optional keys are added after the list assignment, which replaces the whole value and would
  // wipe keys set earlier. The other writers with optional keys keep the same order.
  putOptional(json, "lookbackDays", value.lookbackDays);
}

void to_json(Json& json, const Manifest::RecordingRun& value) {
  json = {{"recordingSessionID", value.recordingSessionID},
          {"relationship", value.relationship},
          {"outcome", value.outcome},
          {"provenance", value.provenance},
          {"hasStructuredAudioHealth", value.hasStructuredAudioHealth}};
  putOptional(json, "projectID", value.projectID);
  putDate(json, "startedAt", value.startedAt);
  putDate(json, "endedAt", value.endedAt);
  // The duration is written as held and is not worked out from the two dates, any of which may be
  // absent.
  putOptional(json, "durationSeconds", value.durationSeconds);
}

void to_json(Json& json, const Manifest::Component& value) {
  json = {{"identifier", value.identifier},
          {"displayName", value.displayName},
          {"status", value.status},
          {"wasTruncated", value.wasTruncated},
          {"wasRedacted", value.wasRedacted}};
  putOptional(json, "relativePath", value.relativePath);
  putOptional(json, "byteCount", value.byteCount);
  putOptional(json, "errorCategory", value.errorCategory);
  putOptional(json, "truncationStrategy", value.truncationStrategy);
  putOptional(json, "durationMilliseconds", value.durationMilliseconds);
}

void to_json(Json& json, const Manifest::CollectionSummary& value) {
  json = {{"deadlineSeconds", value.deadlineSeconds},
          {"totalDurationMilliseconds", value.totalDurationMilliseconds},
          {"deadlineExceeded", value.deadlineExceeded},
          {"skippedComponentIdentifiers", value.skippedComponentIdentifiers}};
}

void to_json(Json& json, const Manifest::Exclusion& value) {
  json = {{"category", value.category}, {"policy", value.policy}};
}

// Writes the status as it stands without deriving it again. Code that changes components after
// make has to keep the status in step, or decode will refuse the text.
void to_json(Json& json, const Manifest& value) {
  json = {{"schemaVersion", value.schemaVersion},
          {"bundleID", value.bundleID},
          {"supportIdentity", value.supportIdentity},
          {"status", value.status},
          {"environment", value.environment},
          {"generation", value.generation},
          {"runSelection", value.runSelection},
          {"runs", value.runs},
          {"components", value.components},
          {"exclusions", value.exclusions}};
  putOptional(json, "collection", value.collection);
}

Decoded<Manifest::RunSelection::Policy> JsonDecoder<Manifest::RunSelection::Policy>::decode(const Json& json) {
  using Policy = Manifest::RunSelection::Policy;
  // Has to come before get_ref, which throws when the value is not a string.
  if (!json.is_string()) return std::unexpected(detail::wrongType("a string", json));
  const auto& text = json.get_ref<const std::string&>();
  // The old name is read but not written: a manifest holding "latestThreeRuns" decodes to
  // latestRecentRuns and is encoded again as "latestRecentRuns".
  if (text == "latestThreeRuns") return Policy::latestRecentRuns;
  if (auto policy = fromString<Policy>(text)) return *policy;
  return std::unexpected(DecodingError::dataCorrupted("Unknown run policy"));
}

Decoded<Manifest::SupportIdentity> Manifest::SupportIdentity::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // Both keys are optional, so {} decodes to an identity with neither value.
    return SupportIdentity{r.optional<std::string>("supportID"), r.optional<SupportIDSource>("supportIDSource")};
  });
}

Decoded<Manifest::ApplicationEnvironment> Manifest::ApplicationEnvironment::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // The values are matched to the fields by position and all five are strings, so swapping two
    // lines would still compile and mix up the environment. Keep the order of the struct.
    return ApplicationEnvironment{r.required<std::string>("applicationName"), r.required<std::string>("appVersion"),
                                  r.required<std::string>("buildNumber"), r.required<std::string>("operatingSystemName"),
                                  r.required<std::string>("operatingSystemVersion")};
  });
}

Decoded<Manifest::Generation> Manifest::Generation::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    Generation value;
    value.generatedAt = r.required<Date>("generatedAt");
    value.trigger = r.required<Trigger>("trigger");
    value.runtimeProvenance = r.required<RuntimeProvenance>("runtimeProvenance");
    return value;
  });
}

Decoded<Manifest::RunSelection> Manifest::RunSelection::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    RunSelection value;
    // The policy has its own JsonDecoder, defined above, which is where the earlier name is
    // handled.
    value.policy = r.required<Policy>("policy");
    value.provenance = r.required<Provenance>("provenance");
    value.usedFallback = r.required<bool>("usedFallback");
    value.lookbackDays = r.optional<std::int64_t>("lookbackDays");
    return value;
  });
}

Decoded<Manifest::RecordingRun> Manifest::RecordingRun::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // Nothing here compares the dates with each other or with the duration. The limit on selected
    // runs concerns the whole list and is therefore left to make.
    RecordingRun value;
    value.recordingSessionID = r.required<std::string>("recordingSessionID");
    value.projectID = r.optional<std::string>("projectID");
    value.relationship = r.required<Relationship>("relationship");
    value.startedAt = r.optional<Date>("startedAt");
    value.endedAt = r.optional<Date>("endedAt");
    value.durationSeconds = r.optional<double>("durationSeconds");
    value.outcome = r.required<Outcome>("outcome");
    value.provenance = r.required<Provenance>("provenance");
    value.hasStructuredAudioHealth = r.required<bool>("hasStructuredAudioHealth");
    return value;
  });
}

Decoded<Manifest::Component> Manifest::Component::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    // Fields are taken as stored, with no check that they fit together: an included component
    // without a relativePath decodes, so readers must test the path before using it.
    Component value;
    value.identifier = r.required<std::string>("identifier");
    value.displayName = r.required<std::string>("displayName");
    value.relativePath = r.optional<std::string>("relativePath");
    value.status = r.required<Status>("status");
    value.byteCount = r.optional<std::int64_t>("byteCount");
    value.wasTruncated = r.required<bool>("wasTruncated");
    value.wasRedacted = r.required<bool>("wasRedacted");
    value.errorCategory = r.optional<ErrorCategory>("errorCategory");
    value.truncationStrategy = r.optional<TruncationStrategy>("truncationStrategy");
    value.durationMilliseconds = r.optional<std::int64_t>("durationMilliseconds");
    return value;
  });
}

Decoded<Manifest::CollectionSummary> Manifest::CollectionSummary::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    CollectionSummary value;
    // The four values are required once a summary is present; leaving out the whole summary is
    // allowed by the outer decode.
    value.deadlineSeconds = r.required<double>("deadlineSeconds");
    value.totalDurationMilliseconds = r.required<std::int64_t>("totalDurationMilliseconds");
    value.deadlineExceeded = r.required<bool>("deadlineExceeded");
    value.skippedComponentIdentifiers = r.required<std::vector<std::string>>("skippedComponentIdentifiers");
    return value;
  });
}

Decoded<Manifest::Exclusion> Manifest::Exclusion::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) {
    return Exclusion{r.required<Category>("category"), r.required<Policy>("policy")};
  });
}

Decoded<Manifest> Manifest::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& r) -> Manifest {
    Fields fields;
    fields.schemaVersion = r.required<std::int64_t>("schemaVersion");
    // Held aside because Fields has no status: make derives one, and the two are compared at the
    // end.
    const auto stored = r.required<BundleStatus>("status");
    fields.components = r.required<std::vector<Component>>("components");
    fields.bundleID = r.required<std::string>("bundleID");
    fields.supportIdentity = r.required<SupportIdentity>("supportIdentity");
    fields.environment = r.required<ApplicationEnvironment>("environment");
    fields.generation = r.required<Generation>("generation");
    fields.runSelection = r.required<RunSelection>("runSelection");
    fields.runs = r.required<std::vector<RecordingRun>>("runs");
    fields.exclusions = r.required<std::vector<Exclusion>>("exclusions");
    fields.collection = r.optional<CollectionSummary>("collection");
    // Sends read data through the same checks as written data, so a stored manifest with 11 runs
    // is refused here too.
    auto manifest = make(std::move(fields));
    if (!manifest) {
      auto error = DecodingError::dataCorrupted(manifest.error().description());
      error.underlyingError = manifest.error().description();
      // Turns the refusal into the exception used inside decodeObject callbacks; the same text
      // serves as message and as underlyingError.
      throw DecodingFailure{std::move(error)};
    }
    // A text that says "complete" but lists one failed component derives as partial, so it fails
    // on the "status" key. The reverse, "partial" over components without limits, fails too.
    if (manifest->status != stored)
      r.fail("status", DecodingError::dataCorrupted("Encoded diagnostics status does not match component outcomes."));
    // The value sits inside the expected, so without the move it would be copied.
    return std::move(*manifest);
  });
}

}  // namespace qf

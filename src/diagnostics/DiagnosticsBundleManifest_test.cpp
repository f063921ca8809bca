/*
 * Checks how a manifest is built, validated, encoded and decoded. The tests start from one valid
 * set of fields, change what they are about and pass the result to make, which yields either a
 * manifest or a ValidationError. The last test encodes a manifest to JSON, reads it back, then
 * decodes altered copies of that JSON to see which are accepted and which are refused.
 */
#include "diagnostics/DiagnosticsBundleManifest.h"

#include <gtest/gtest.h>

namespace qf {
namespace {

using Manifest = DiagnosticsBundleManifest;
using Component = Manifest::Component;
using Category = Component::ErrorCategory;
using RecordedRun = Manifest::RecordingRun;

// The status is not among the fields set here, because make works it out from the components. The
// schema version keeps its default, so a test that needs another one sets it afterwards.
Manifest::Fields fields(std::vector<Component> components, std::vector<RecordedRun> runs = {}) {
  Manifest::Fields f;
  f.bundleID = "qfdiag-0123456789ab";
  f.supportIdentity = {"qfdiag-0123456789ab", Manifest::SupportIdentity::SupportIDSource::diagnosticsBundle};
  f.environment = {"Quillframe", "1.2", "7", "Linux", "Debian GNU/Linux 12 (bookworm) 6.1.0"};
  f.generation.generatedAt = *parseIsoDate("2026-12-18T07:00:00Z");
  f.runSelection = {Manifest::RunSelection::Policy::incidentWithAdjacentRuns, Manifest::RunSelection::Provenance::activeProject,
                    false, 7};
  f.runs = std::move(runs);
  f.components = std::move(components);
  f.exclusions = Manifest::standardExclusions();
  return f;
}

RecordedRun run(RecordedRun::Relationship relationship) { return RecordedRun{.recordingSessionID = "s", .relationship = relationship}; }

TEST(DiagnosticsBundleManifest, StatusIsDerivedFromTheComponents) {
  auto ok = Component::included("summary", "Diagnostics summary", "summary.txt", 10, true);
  // Naming a truncation strategy does not count as truncation: this component still gives a
  // complete bundle, and only wasTruncated turns it partial.
  auto strategyOnly = ok;
  strategyOnly.truncationStrategy = Manifest::TruncationStrategy::retainedNewestTail;
  auto truncated = ok;
  truncated.wasTruncated = true;
  // Still an included component, but an error category alone is enough to make the bundle partial.
  auto flagged = ok;
  flagged.errorCategory = Category::sourceUnavailable;
  // The first case matters most for callers: a bundle with no components is partial, not complete.
  struct Case {
    std::vector<Component> components;
    Manifest::BundleStatus expected;
  } cases[] = {
      {{}, Manifest::BundleStatus::partial},
      {{ok}, Manifest::BundleStatus::complete},
      {{ok, strategyOnly}, Manifest::BundleStatus::complete},
      {{ok, truncated}, Manifest::BundleStatus::partial},
      {{flagged}, Manifest::BundleStatus::partial},
      {{ok, Component::unavailable("x", "X", Category::sourceUnavailable)}, Manifest::BundleStatus::partial},
  };
  for (const auto& c : cases) EXPECT_EQ(Manifest::make(fields(c.components))->status, c.expected);
}

TEST(DiagnosticsBundleManifest, RefusesInconsistentContentInOrder) {
  using Kind = Manifest::ValidationError::Kind;
  // Ten runs is the most that is accepted, and a list with no selected run is valid too.
  std::vector<RecordedRun> ten(10, run(RecordedRun::Relationship::previous));
  EXPECT_TRUE(Manifest::make(fields({}, ten)).has_value());
  // Ten previous runs and two selected ones make twelve, which breaks both the run limit and the
  // rule of one selected run. The expected error shows that the count is checked first and carries
  // the number found.
  auto eleven = ten;
  eleven.push_back(run(RecordedRun::Relationship::selected));
  eleven.push_back(run(RecordedRun::Relationship::selected));
  EXPECT_EQ(Manifest::make(fields({}, eleven)).error(), (Manifest::ValidationError{Kind::tooManyRuns, 12}));
  // With schema version 3 on top of the twelve runs, the version error wins, so it is checked
  // before the runs.
  auto f = fields({}, eleven);
  f.schemaVersion = 3;
  EXPECT_EQ(Manifest::make(f).error(), (Manifest::ValidationError{Kind::unsupportedSchemaVersion, 3}));
  // Two runs are within the limit, so the check for more than one selected run is reached.
  EXPECT_EQ(Manifest::make(fields({}, {run(RecordedRun::Relationship::selected), run(RecordedRun::Relationship::selected)})).error(),
            (Manifest::ValidationError{Kind::multipleSelectedRuns, 2}));
}

TEST(DiagnosticsBundleManifest, RoundTripsAndChecksWhatItReads) {
  // A byte count above the 32-bit range, so narrowing it on the way through JSON would break the
  // comparison below.
  auto component = Component::included("summary", "Diagnostics summary", "summary.txt", 5'000'000'000, true);
  auto f = fields({component}, {run(RecordedRun::Relationship::selected)});
  // Only the start is set; the missing end must leave its key out of the JSON altogether.
  f.runs[0].startedAt = *parseIsoDate("2026-12-18T06:00:00Z");
  f.collection = Manifest::CollectionSummary{30, 1200, false, {"crash-reports"}};
  auto manifest = *Manifest::make(f);
  const Json json = manifest;
  EXPECT_EQ(json["supportIdentity"]["supportIDSource"], "diagnostics_bundle");
  EXPECT_EQ(json["status"], "complete");
  EXPECT_EQ(json["runs"][0]["startedAt"], "2026-12-18T06:00:00Z");
  EXPECT_FALSE(json["runs"][0].contains("endedAt"));
  EXPECT_EQ(Manifest::decode(json), manifest);

  // The one component is whole, so its derived status is complete and a stored "partial"
  // contradicts it. The stored status is compared, not taken over.
  auto wrongStatus = json;
  wrongStatus["status"] = "partial";
  EXPECT_EQ(Manifest::decode(wrongStatus).error().debugDescription, "Encoded diagnostics status does not match component outcomes.");
  // An older policy name is still read and maps to latestRecentRuns, while an unknown name is an
  // error, not a fallback.
  auto oldPolicy = json;
  oldPolicy["runSelection"]["policy"] = "latestThreeRuns";
  EXPECT_EQ(Manifest::decode(oldPolicy)->runSelection.policy, Manifest::RunSelection::Policy::latestRecentRuns);
  auto unknownPolicy = json;
  unknownPolicy["runSelection"]["policy"] = "everything";
  EXPECT_EQ(Manifest::decode(unknownPolicy).error().debugDescription, "Unknown run policy");
  // A missing redaction flag is refused and gets no default.
  auto noRedacted = json;
  noRedacted["components"][0].erase("wasRedacted");
  EXPECT_FALSE(Manifest::decode(noRedacted).has_value());
  // The enumerator's own spelling is not accepted; only the snake case form written above is.
  auto camelSource = json;
  camelSource["supportIdentity"]["supportIDSource"] = "diagnosticsBundle";
  EXPECT_FALSE(Manifest::decode(camelSource).has_value());
  // Version 1 can still be read although 0 is refused.
  auto schemaOne = json;
  schemaOne["schemaVersion"] = 1;
  EXPECT_TRUE(Manifest::decode(schemaOne).has_value());
  schemaOne["schemaVersion"] = 0;
  EXPECT_EQ(Manifest::decode(schemaOne).error().underlyingError, "unsupportedSchemaVersion(0)");
}

}  // namespace
}  // namespace qf

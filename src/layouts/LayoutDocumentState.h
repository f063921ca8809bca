#pragma once
// The layout document of one project: timed sections of the source recording, the output formats
// with their presentations, and which format is selected. A plain value: every edit returns a new
// document whose revision is one higher and that passed validation, or fails with a
// ValidationError and leaves the caller's document as it was.
#include "layouts/PresentationSpec.h"
#include "platform/system/Uuid.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

struct LayoutSection {
  Uuid id;
  double sourceStart = 0;  // source seconds, inclusive
  double sourceEnd = 0;    // source seconds, exclusive
  bool operator==(const LayoutSection&) const = default;

  static Decoded<LayoutSection> decode(const Json& json);
  // Stable sort by start; ties keep their stored order.
  static std::vector<LayoutSection> sortedByStart(std::vector<LayoutSection> sections);
};

struct LayoutVariantID {
  Uuid rawValue;
  auto operator<=>(const LayoutVariantID&) const = default;
  static LayoutVariantID random() { return {Uuid::random()}; }
  static Decoded<LayoutVariantID> decode(const Json& json);
};

struct LayoutVariant {
  LayoutVariantID id;
  std::string name;
  LayoutRatioID ratio = LayoutRatioID::widescreen16x9;
  PresentationSpec basePresentation;
  std::map<Uuid, PresentationSpec> sectionPresentations;
  bool operator==(const LayoutVariant&) const = default;

  // The presentation in force for a section (or the base as stored without one); a section that
  // follows the default camera style takes the base's camera style.
  PresentationSpec resolvedPresentation(const std::optional<Uuid>& sectionID) const;
  static Decoded<LayoutVariant> decode(const Json& json);
};

class LayoutDocumentState {
public:
  struct ValidationError {
    enum class Case { unsupportedVersion, invalidSection, invalidVariant, missingVariant, missingSection, invalidRange, cannotRemoveLastVariant };
    Case kind = Case::invalidRange;
    std::variant<std::monostate, std::int64_t, Uuid> payload;

    static ValidationError unsupportedVersion(std::int64_t version) { return {Case::unsupportedVersion, version}; }
    static ValidationError invalidSection(Uuid id) { return {Case::invalidSection, id}; }
    static ValidationError invalidVariant(LayoutVariantID id) { return {Case::invalidVariant, id.rawValue}; }
    static ValidationError missingVariant(LayoutVariantID id) { return {Case::missingVariant, id.rawValue}; }
    static ValidationError missingSection(Uuid id) { return {Case::missingSection, id}; }
    static ValidationError invalidRange() { return {Case::invalidRange, {}}; }
    static ValidationError cannotRemoveLastVariant() { return {Case::cannotRemoveLastVariant, {}}; }

    std::string errorDescription() const;
    std::string caseName() const;
    bool operator==(const ValidationError&) const = default;
  };

  template <typename T>
  using Result = std::expected<T, ValidationError>;

  std::int64_t version = 1;
  std::uint64_t revision = 0;
  std::vector<LayoutSection> sections;
  std::vector<LayoutVariant> variants;
  std::optional<LayoutVariantID> selectedVariantID;

  bool operator==(const LayoutDocumentState&) const = default;

  Result<void> validate() const;
  Result<void> validateWithinDuration(double sourceDuration) const;

  const LayoutVariant* variant(const LayoutVariantID& id) const;
  std::optional<PresentationSpec> presentationAtSourceTime(const LayoutVariantID& id, double sourceTime) const;
  std::map<LayoutVariantID, PresentationSpec> sectionPresentationsByVariant(const Uuid& sectionID) const;

  Result<LayoutDocumentState> removingSection(const Uuid& sectionID) const;
  Result<LayoutDocumentState> addingVariant(const LayoutVariant& variant) const;

  // Presentation edits of one format.
  Result<LayoutDocumentState> settingPresentation(const PresentationSpec& presentation, const LayoutVariantID& variantID,
                                                  const std::optional<Uuid>& sectionID) const;
  Result<LayoutDocumentState> removingSectionPresentation(const LayoutVariantID& variantID, const Uuid& sectionID) const;
  Result<LayoutDocumentState> applyingPresentationToAllSections(const PresentationSpec& presentation,
                                                                const LayoutVariantID& variantID) const;
  Result<LayoutDocumentState> detachingCameraStyle(const LayoutVariantID& variantID, const Uuid& sectionID) const;
  Result<LayoutDocumentState> followingDefaultCameraStyle(const LayoutVariantID& variantID, const Uuid& sectionID) const;

  // Section and format edits.
  Result<LayoutDocumentState> insertingSection(const std::map<LayoutVariantID, PresentationSpec>& presentations,
                                               const Uuid& newSectionID, double sourceStart, double sourceEnd) const;
  Result<LayoutDocumentState> settingSectionRange(const Uuid& sectionID, double sourceStart, double sourceEnd) const;
  Result<LayoutDocumentState> removingVariant(const LayoutVariantID& variantID) const;
  Result<LayoutDocumentState> renamingVariant(const LayoutVariantID& variantID, const std::string& name) const;
  Result<LayoutDocumentState> selectingVariant(const LayoutVariantID& variantID) const;

  static double snappedBoundary(double time, const std::vector<double>& candidates);
  static bool isApproximatelyEqual(double a, double b);

private:
  LayoutVariant* mutableVariant(const LayoutVariantID& id);
  const LayoutSection* section(const Uuid& id) const;
  Result<LayoutDocumentState> bumpedAndValidated(LayoutDocumentState copy) const;
};

struct LayoutDecodeError {
  // Set when the document decoded but failed validation (the project reader tells a newer
  // layout version apart from a damaged document by it).
  std::optional<LayoutDocumentState::ValidationError> validation;
  DecodingError decoding;
};

void to_json(Json& json, const LayoutVariantID& id);
void to_json(Json& json, const LayoutSection& section);
void to_json(Json& json, const LayoutVariant& variant);
void to_json(Json& json, const LayoutDocumentState& document);
std::expected<LayoutDocumentState, LayoutDecodeError> layoutDocumentFromJson(const Json& json);

// A layout document nested in another document; a layout that does not validate reads as corrupted data.
template <>
struct JsonDecoder<LayoutDocumentState> {
  static Decoded<LayoutDocumentState> decode(const Json& json);
};

}  // namespace qf

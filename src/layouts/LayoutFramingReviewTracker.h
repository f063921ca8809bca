#pragma once
// Notices when the crop or the cuts change under a layout's framings and keeps the list of
// framings (one per format and visible presentation) the user should look at again, until each
// is marked reviewed. A plain value owned by the editor screen.
#include "layouts/LayoutDocumentState.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qf {

class LayoutFramingReviewTracker {
public:
  struct SourceRange {
    double lower = 0;
    double upper = 0;
    bool operator==(const SourceRange&) const = default;
  };

  struct Target {
    std::string sourceIdentity;
    SourceCropSettings sourceCrop;
    LayoutVariantID variantID;
    std::string formatName;
    LayoutRatioID ratio = LayoutRatioID::automatic;
    std::optional<Uuid> sectionID;
    double sourceTime = 0;
    double outputTime = 0;
    SourceRange sourceRange;
    std::vector<SourceRange> relevantSourceRanges;
    std::vector<SegmentMapping> mappings;
    PresentationSpec presentation;
    bool operator==(const Target&) const = default;
    // The same without the format's name, so renaming a format keeps its reviews.
    bool matchesForReview(const Target& other) const;
  };

  void update(const std::string& sourceIdentity, const SourceCropSettings& crop, std::span<const SegmentMapping> mappings,
              const LayoutDocumentState& document);
  bool markReviewed(const Target& target);

  static std::vector<SegmentMapping> normalizedMappings(std::span<const SegmentMapping> mappings);
  static std::vector<Target> targets(const std::string& sourceIdentity, const SourceCropSettings& crop,
                                     const std::vector<SegmentMapping>& normalizedMappings, const LayoutDocumentState& document);

  bool hasBaseline() const { return hasBaseline_; }
  bool reviewCycleActive() const { return reviewCycleActive_; }
  const std::vector<Target>& pending() const { return pending_; }
  const std::vector<Target>& acknowledged() const { return acknowledged_; }

private:
  bool hasBaseline_ = false;
  std::optional<std::string> sourceIdentity_;
  SourceCropSettings crop_;
  std::vector<SegmentMapping> mappings_;
  std::vector<Target> acknowledged_;
  bool reviewCycleActive_ = false;
  std::vector<Target> pending_;
};

}  // namespace qf

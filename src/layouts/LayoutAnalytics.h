#pragma once
// The properties layout edits and the layout in use are reported with: edit names, count buckets,
// the presentations a format shows in the retained output, the kind of a document change, mode
// changes and error properties. Pure functions; the maps are JSON objects so numbers, booleans
// and texts keep their types.
#include "layouts/LayoutsEditorActions.h"
#include "layouts/SelectedVariantRenderInput.h"

#include <optional>
#include <span>
#include <string>
#include <vector>

namespace qf {

enum class LayoutEditAction {
  setRatio, cameraSettings, reviewFormat, applyFormatPreview, laneCreateSection, laneMoveSection, laneResizeSection,
  laneSetTransition, laneUseDefaultLayoutHere
};
template <>
struct EnumText<LayoutEditAction> {
  using E = LayoutEditAction;
  static constexpr std::array cases{
      std::pair{E::setRatio, std::string_view("set_ratio")},
      std::pair{E::cameraSettings, std::string_view("camera_settings")},
      std::pair{E::reviewFormat, std::string_view("review_format")},
      std::pair{E::applyFormatPreview, std::string_view("apply_format_preview")},
      std::pair{E::laneCreateSection, std::string_view("lane_create_section")},
      std::pair{E::laneMoveSection, std::string_view("lane_move_section")},
      std::pair{E::laneResizeSection, std::string_view("lane_resize_section")},
      std::pair{E::laneSetTransition, std::string_view("lane_set_transition")},
      std::pair{E::laneUseDefaultLayoutHere, std::string_view("lane_use_default_layout_here")}};
};

enum class LayoutSectionCreationEntry { laneClick, laneDrag, panelPlayhead };
template <>
struct EnumText<LayoutSectionCreationEntry> {
  using E = LayoutSectionCreationEntry;
  static constexpr std::array cases{std::pair{E::laneClick, std::string_view("lane_click")},
                                    std::pair{E::laneDrag, std::string_view("lane_drag")},
                                    std::pair{E::panelPlayhead, std::string_view("panel_playhead")}};
};

// The place of an edit whose mode is reported: a scope (a section, or the base when absent) or
// the section holding a source time.
struct LayoutModeTarget {
  struct Scope {
    std::optional<Uuid> sectionID;
    bool operator==(const Scope&) const = default;
  };
  struct SourceTime {
    double time = 0;
    bool operator==(const SourceTime&) const = default;
  };
  std::variant<Scope, SourceTime> value;
  bool operator==(const LayoutModeTarget&) const = default;
};

namespace LayoutAnalytics {

struct RetainedRange {
  double start = 0;
  double end = 0;
};

std::string analyticsCountBucket(long long count);
std::vector<RetainedRange> retainedSourceRanges(std::span<const VideoSegment> segments);
std::vector<PresentationSpec> presentationsInUse(const LayoutVariant& variant, std::span<const LayoutSection> sections,
                                                 const std::optional<std::vector<RetainedRange>>& retained);
Json variantProperties(const LayoutVariant* variant, std::span<const LayoutSection> sections,
                       const std::optional<std::vector<RetainedRange>>& retained);
Json renderInputProperties(const std::optional<SelectedVariantRenderInput>& input, const std::optional<std::vector<RetainedRange>>& retained);
std::string changeKind(const LayoutDocumentState& before, const LayoutDocumentState& after);
std::optional<PresentationSpec> presentationAtTarget(const LayoutDocumentState& document, const LayoutModeTarget& target);
Json modeChangeProperties(const LayoutDocumentState& before, const LayoutDocumentState& after, const LayoutModeTarget& target);
bool keepCursorClearChanged(const LayoutDocumentState& before, const LayoutDocumentState& after, const std::optional<Uuid>& sectionID);
std::optional<std::string> changedCameraField(const CameraSettings& before, const CameraSettings& after);
Json errorTelemetryProperties(const std::optional<LayoutsEditorActions::EditError>& error);

}  // namespace LayoutAnalytics

}  // namespace qf

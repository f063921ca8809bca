#pragma once
// Where the screen card lies on the live preview's canvas in one frame: the layout presentation
// in force, its panes (blended while a layout morph runs), the rectangle the card is placed in,
// and the card's geometry under zoom by the same rules as the export (`CardCameraTransform`).
//
// The layout records belong to the layouts layer, which sits above this one, so the pose is
// written against a policy `Layout` that names them and answers the few questions the pose asks:
//
//   typename Layout::PresentationSpec, RenderAdapter, TransitionPlan, RenderSample, CameraPlan
//   static PresentationSpec presentation(const RenderAdapter&, double sourceTime);
//   static StageLayoutGeometry stageGeometry(const RenderAdapter&, Rect canvas, Rect content,
//                                            double sourceTime, double zoomProgress);
//   static std::optional<LayoutMorph<PresentationSpec>> morph(const TransitionPlan&, double outputTime);
//   static LayoutPaneGeometry resolvePanes(const PresentationSpec&, const LayoutPaneRequest&);
//   static RenderSample renderSample(const PresentationSpec&, const LayoutPaneGeometry&,
//                                    double morphProgress, bool isMorphing, bool isJoinedMorph);
//   static bool isSplitWithCameraShown(const PresentationSpec&);
//   static bool fillsScreen(const PresentationSpec&);
//   static Point screenFocalPoint(const PresentationSpec&);
//   static double screenScale(const PresentationSpec&);
//
// The layouts layer instantiates `PreviewCardPose<ItsPolicy>`.
#include "model/AnimationCurves.h"
#include "model/CardCameraTransform.h"
#include "model/Geometry.h"
#include "model/RenderPlan.h"

#include <algorithm>
#include <optional>

namespace qf {

// The live preview's zoom state of one frame.
struct PreviewZoomRenderState {
  double zoom = 1;
  double zoomProgress = 0;
  Vector enginePan;
  Vector displayPan;
  bool isZooming = false;
  std::optional<Point> followWindowCenter;
  bool allowsBackgroundReveal = false;
  bool followsCursorWithinSafeZone = false;
  bool operator==(const PreviewZoomRenderState&) const = default;
};

// The pane part of a layout's render sample for one presentation.
struct LayoutPaneGeometry {
  std::optional<Rect> screenPane;
  std::optional<Rect> screenMediaRect;
  double screenOpacity = 1;
  std::optional<Rect> presenterFrame;
  std::optional<Rect> presenterMediaRect;
  double presenterCornerRadiusPixels = 0;
  double presenterOpacity = 1;
  double paneCornerRadiusPixels = 0;
  bool operator==(const LayoutPaneGeometry&) const = default;
};

// What the panes of one presentation are resolved from.
struct LayoutPaneRequest {
  Rect canvasRect;
  Rect contentRect;
  double cardCornerRadiusPixels = 0;
  Size sourceSize;
  Size presenterSourceSize;
  double zoomProgress = 0;
  std::optional<Point> followWindowCenter;
  bool followsCursorWithinSafeZone = false;
};

template <class Presentation>
struct LayoutMorph {
  Presentation outgoing;
  Presentation incoming;
  double rawProgress = 0;
  double easedProgress = 0;
};

// The panes of a morph between two presentations at eased progress `t` and raw progress `r`:
// rectangles interpolate (a camera present on one side only grows from or shrinks into its
// centre), an opacity that goes fully 1 → 0 fades in the last third and 0 → 1 in the first third,
// anything else blends linearly.
LayoutPaneGeometry blendMorphPanes(const LayoutPaneGeometry& outgoing, const LayoutPaneGeometry& incoming, double t, double r);

template <class Layout>
struct PreviewCardPose {
  using PresentationSpec = typename Layout::PresentationSpec;
  using RenderSample = typename Layout::RenderSample;

  struct Context {
    typename Layout::CameraPlan camera;  // carried for the caller
    Size sourceSize;
    Size originalCaptureSize;  // the space of the zoom's pan offset
    RenderPlan canvasPlan;
    std::optional<typename Layout::RenderAdapter> layoutAdapter;
    std::optional<typename Layout::TransitionPlan> transitionPlan;
    Size presenterSourceSize;
  };

  PreviewZoomRenderState frameState;
  std::optional<PresentationSpec> presentation;
  std::optional<StageLayoutGeometry> stageGeometry;
  std::optional<RenderSample> renderSample;
  bool isMorphing = false;
  Rect paneRect;
  RenderPlan renderPlan;
  CardCameraTransform transform;

  // Layout sections are looked up at the source time, morphs at the output time. Never fails.
  static PreviewCardPose make(const Context& context, const PreviewZoomRenderState& frame, double sourceTime, double outputTime) {
    PreviewCardPose pose;
    pose.frameState = frame;
    const Rect canvas{0, 0, context.canvasPlan.finalCanvasSize.width, context.canvasPlan.finalCanvasSize.height};
    const Rect content = context.canvasPlan.videoContentRect;

    std::optional<LayoutMorph<PresentationSpec>> morph;
    std::optional<LayoutPaneGeometry> panes;
    if (context.layoutAdapter) {
      const auto& adapter = *context.layoutAdapter;
      pose.presentation = Layout::presentation(adapter, sourceTime);
      pose.stageGeometry = Layout::stageGeometry(adapter, canvas, content, sourceTime, frame.zoomProgress);
      if (context.transitionPlan) morph = Layout::morph(*context.transitionPlan, outputTime);
      pose.isMorphing = morph.has_value();

      const LayoutPaneRequest request{canvas,
                                      content,
                                      context.canvasPlan.cornerRadiusPixels,
                                      context.sourceSize,
                                      context.presenterSourceSize,
                                      frame.zoomProgress,
                                      frame.followWindowCenter,
                                      frame.followsCursorWithinSafeZone};
      if (!morph) {
        panes = Layout::resolvePanes(*pose.presentation, request);
        pose.renderSample = Layout::renderSample(*pose.presentation, *panes, 0, false, false);
      } else {
        const double t = std::clamp(morph->easedProgress, 0.0, 1.0);
        panes = blendMorphPanes(Layout::resolvePanes(morph->outgoing, request), Layout::resolvePanes(morph->incoming, request), t,
                                morph->rawProgress);
        const bool joined = Layout::isSplitWithCameraShown(morph->outgoing) || Layout::isSplitWithCameraShown(morph->incoming);
        pose.renderSample = Layout::renderSample(*pose.presentation, *panes, t, true, joined);
      }
    }

    if (panes && panes->screenPane) pose.paneRect = *panes->screenPane;
    else if (pose.stageGeometry && pose.stageGeometry->screenRect) pose.paneRect = *pose.stageGeometry->screenRect;
    else pose.paneRect = content;
    pose.renderPlan = context.canvasPlan;
    pose.renderPlan.videoContentRect = pose.paneRect;

    CardCameraTransform::Parameters parameters;
    parameters.plan = pose.renderPlan;
    parameters.scaleEqualsZoomLevel = true;
    if (morph) parameters.zoomReferenceRect = pose.paneRect;
    else if (pose.stageGeometry) parameters.zoomReferenceRect = pose.stageGeometry->screenRect;
    if (pose.presentation) {
      parameters.fillContent = Layout::fillsScreen(*pose.presentation);
      parameters.extraScale = Layout::screenScale(*pose.presentation);
      parameters.fillAnchor = Layout::screenFocalPoint(*pose.presentation);
    }
    parameters.followPoint = frame.followWindowCenter;
    parameters.followPointAbsolute = frame.followsCursorWithinSafeZone;
    parameters.leaveContentUncovered = frame.allowsBackgroundReveal;
    if (morph && panes) parameters.cardRectOverride = panes->screenMediaRect;
    parameters.sourceSize = context.sourceSize;
    parameters.panSpaceSize = context.originalCaptureSize;
    parameters.zoomLevel = frame.zoom;
    parameters.zoomProgress = frame.zoomProgress;
    parameters.panOffset = {frame.displayPan.dx, frame.displayPan.dy};
    pose.transform = CardCameraTransform::make(parameters);
    return pose;
  }
};

}  // namespace qf

#pragma once
// The read side of the selected layout format for drawing: which presentation is in force at a
// source time, where the screen and camera panes lie on the output canvas, and the full render
// sample (panes, media rectangles, radii, opacities, morph state) a renderer draws. Every
// operation is pure; sections are sorted once, at construction, so a lookup is one bisection.
#include "layouts/PresentationSpec.h"
#include "layouts/SelectedVariantRenderInput.h"
#include "model/PreviewCardPose.h"

#include <optional>
#include <vector>

namespace qf {

struct PresenterFootprints {
  Rect normal;
  Rect bubble;
  Rect dot;
  double normalCornerRadius = 0;
  double bubbleCornerRadius = 0;
  double dotCornerRadius = 0;
  bool operator==(const PresenterFootprints&) const = default;

  // The radius of a frame anywhere between the normal card and the dot.
  double interpolatedCornerRadius(const Rect& frame) const;
};

// The geometry of one presentation: the pane record the live preview's card pose blends, so both
// morph the same way.
using PresentationGeometry = LayoutPaneGeometry;

struct LayoutMorphState {
  PresentationSpec outgoing;
  PresentationSpec incoming;
  double progress = 0;       // 0 at the morph's start, 0.5 at the boundary, 1 at its end
  double easedProgress = 0;
  bool operator==(const LayoutMorphState&) const = default;
};

struct LayoutRenderSample {
  PresentationSpec presentation;
  std::optional<Rect> screenPane;
  std::optional<Rect> screenMediaRect;
  double screenOpacity = 1;
  std::optional<Rect> presenterFrame;
  std::optional<Rect> presenterMediaRect;
  double presenterCornerRadiusPixels = 0;
  double presenterOpacity = 0;
  double paneCornerRadiusPixels = 0;
  double morphProgress = 0;
  bool isMorphing = false;
  bool isJoinedMorph = false;
  bool operator==(const LayoutRenderSample&) const = default;
};

// What a drawing call passes besides the presentation.
struct LayoutDrawingContext {
  std::optional<Point> paneFollowCenter;  // unit square of the screen media
  bool followsWhileZoomed = false;
  Rect canvasRect;
  Rect contentRect;
  double cornerRadiusPixels = 0;
  Size screenSourceSize;     // crop pixel size of the screen source
  Size presenterSourceSize;  // camera frame size; zero without a camera frame
  double zoomProgress = 0;
};

// A rectangle of `size` placed at `alignment` inside `container`, `margin` from its edges, scaled
// down to fit and kept inside.
Rect placedRect(AlignmentPosition alignment, Size size, const Rect& container, double margin);

// The three sizes a presenter card can take for a presentation.
PresenterFootprints presenterFrame(const PresentationSpec& presentation, const std::optional<Rect>& cameraPane,
                                   const Rect& canvasRect, const Rect& contentRect);

// The screen's share of a split, grown toward 0.8 while zoomed when the screen gets room, and
// limited to 0.1...0.9.
double adjustedSplitFraction(const PresentationSpec& presentation, double zoomProgress);

struct LayoutPanes {
  Rect contentRect;  // zero when the content misses the canvas
  std::optional<Rect> screenPane;
  std::optional<Rect> cameraPane;
};
LayoutPanes layoutPanes(const PresentationSpec& presentation, const Rect& canvasRect, const Rect& contentRect,
                        double zoomProgress);

PresentationGeometry presentationGeometry(const PresentationSpec& presentation, const LayoutDrawingContext& context);

class LayoutRenderAdapter {
public:
  explicit LayoutRenderAdapter(SelectedVariantRenderInput input);

  const SelectedVariantRenderInput& input() const { return input_; }
  const std::vector<LayoutSection>& orderedSections() const { return orderedSections_; }

  // The section holding a source time, if any (a non-finite time holds none).
  const LayoutSection* sectionAt(double sourceTime) const;
  PresentationSpec presentation(double sourceTime) const;
  StageLayoutGeometry stageGeometry(const Rect& canvasRect, const Rect& contentRect, double sourceTime,
                                    double zoomProgress) const;
  LayoutRenderSample sample(double sourceTime, const std::optional<LayoutMorphState>& morph,
                            const LayoutDrawingContext& context) const;

private:
  SelectedVariantRenderInput input_;
  std::vector<LayoutSection> orderedSections_;
};

}  // namespace qf

#pragma once
// The layers of an export frame, as geometry the frame recipe (FrameComposer) draws and tests can
// check on their own: the background, the base video placed in the card, the camera card, the
// watermark, the click-ripple size factor, the drop shadow and the content bounds of a layout
// morph. Canvas pixels with the origin at the top left, rows running downwards.
//
// Shadows: a blur "radius" r is the Gaussian's standard deviation (sigma = r), the kernel reaching
// 3 sigma to each side; the shadow of a card is blurred once per card size and style and cached.
#include "layouts/LayoutRenderAdapter.h"
#include "model/CameraSettings.h"
#include "model/Geometry.h"
#include "model/RenderPlan.h"
#include "model/SourceCropSettings.h"
#include "render/CursorRenderingData.h"

#include <QImage>

#include <optional>

namespace qf {

namespace FrameLayers {

// The blur rule of every shadow: sigma = radius.
inline double gaussianSigmaForRadius(double radius) { return radius; }

// A premultiplied ARGB picture of the canvas background: a colour, a gradient from its start
// colour at the bottom-left corner to its end colour at the top-right corner, or the wallpaper
// filling the canvas, centred (black without a usable wallpaper).
QImage backgroundImage(const CursorRenderingData& data, int width, int height);

struct BaseLayer {
  Rect effectiveSourceRect;
  double uniformScale = 1;
  Size scaledSize;
  Point translationOrigin;  // where the scaled source's top-left corner lies
  Rect placedRect() const { return {translationOrigin, scaledSize}; }
};
// The cropped source (extent `imageSize`) scaled uniformly into `target` (fit, or fill) and
// centred on it. None when either has no positive width and height.
std::optional<BaseLayer> renderBaseLayer(Size imageSize, const Rect& target, std::optional<Rect> sourceVisibleRect, bool fill);

struct CameraCardPlacement {
  Rect card;         // on the canvas
  Rect media;        // where the camera frame lies inside the card, card pixels
  double cornerRadius = 0;
  bool mirrored = false;
  double opacity = 1;
};
struct CameraCardRequest {
  Size cameraSize;  // the camera frame's pixels
  std::optional<Rect> pane;
  bool exactPane = false;
  bool fill = false;
  std::optional<CameraSettings> presentationSettings;
  std::optional<Rect> frameOverride;
  std::optional<Rect> mediaRectOverride;
  std::optional<double> cornerRadiusOverride;
  double zoom = 1;
  double focalPointX = 0.5;
  double focalPointY = 0.5;
  double opacity = 1;
};
// None when the camera is off and no pane asks for it, or the frame or card is empty.
std::optional<CameraCardPlacement> placeCameraCard(const CameraCardRequest& request, const RenderPlan& plan, const CameraSettings& projectSettings);

struct WatermarkPlacement {
  Rect rect;
  double opacity = 1;  // 0…1
};
WatermarkPlacement watermarkPlacement(Size imageSize, Size canvas, const CursorRenderingData& data);

// How much click ripples grow so a cropped export frames them as the preview does; 1 without a crop.
double rippleScale(AspectRatioOption ratio, const SourceCropGeometry& crop, const RenderPlan& plan, double extentWidth, double extentHeight,
                   double paddingPercent);

// While a layout morphs, the union of the visible screen and presenter parts; otherwise (or when
// that is empty) the plan's video content rectangle.
Rect layoutContentBounds(bool isMorphing, const std::optional<LayoutRenderSample>& sample, const RenderPlan& plan);

// The two-layer shadow of a rounded card of `cardSize` pixels, its radii and offsets scaled by
// `scale` (card pixels per capture point). The picture is larger than the card by its blur and
// offset; `cardOrigin` is where the card's top-left corner lies in it. Null for no shadow.
struct ShadowPicture {
  QImage image;
  Point cardOrigin;
};
ShadowPicture cardShadow(Size cardSize, double cornerRadius, ShadowStyle style, double scale);

// Separable Gaussian blur of a premultiplied ARGB picture's alpha, in place.
void blurAlpha(QImage& image, double sigma);

}  // namespace FrameLayers
}  // namespace qf

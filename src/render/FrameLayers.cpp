/*
 * Turns frame settings into geometry and pictures: an opaque base, placements for video, camera
 * and watermark, a ripple factor, content bounds and a drop shadow. Most functions work from their
 * arguments alone and share no state, so they can be called in any order. The placement functions
 * draw nothing; they return rectangles and opacities, or no value when the input leaves nothing to
 * place. The shadow path is the one real pipeline: the card silhouette is drawn at a reduced size,
 * its alpha is blurred in place, and the result is stretched onto a larger transparent picture,
 * once per layer.
 */
#include "render/FrameLayers.h"

#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <vector>

namespace qf::FrameLayers {

namespace {
// Each component is clamped to 0…1 before conversion, so 1.2 becomes 1 and -0.1 becomes 0.
QColor toQColor(const Color& c) {
  return QColor::fromRgbF(static_cast<float>(std::clamp(c.red, 0.0, 1.0)), static_cast<float>(std::clamp(c.green, 0.0, 1.0)),
                          static_cast<float>(std::clamp(c.blue, 0.0, 1.0)), static_cast<float>(std::clamp(c.alpha, 0.0, 1.0)));
}
}  // namespace

QImage backgroundImage(const CursorRenderingData& data, int width, int height) {
  // At least one pixel each way: a QImage with a zero or negative side is null and cannot be
  // painted on.
  QImage image(std::max(width, 1), std::max(height, 1), QImage::Format_ARGB32_Premultiplied);
  // Black comes first because a wallpaper may be unusable and because translucent colours are
  // blended over what is already there.
  image.fill(Qt::black);
  QPainter painter(&image);
  switch (data.backgroundType) {
    case VideoBackgroundType::color:
      painter.fillRect(image.rect(), toQColor(data.solidBackgroundColor));
      break;
    case VideoBackgroundType::gradient: {
      // Start colour at the bottom-left corner, end colour at the top-right one.
      QLinearGradient gradient(QPointF(0, height), QPointF(width, 0));
      gradient.setColorAt(0, toQColor(data.gradientStartColor));
      gradient.setColorAt(1, toQColor(data.gradientEndColor));
      painter.fillRect(image.rect(), gradient);
      break;
    }
    case VideoBackgroundType::wallpaper: {
      if (!data.wallpaperImage || data.wallpaperImage->width() <= 0 || data.wallpaperImage->height() <= 0) break;
      const QImage& wallpaper = *data.wallpaperImage;
      // The larger ratio makes the wallpaper cover both sides. On a 1920x1080 canvas a 1000x1000
      // wallpaper has ratios 1.92 and 1.08, so it is drawn 1920x1920 at y = -420 and the overhang
      // is cut off evenly at top and bottom.
      const double scale = std::max(static_cast<double>(width) / wallpaper.width(), static_cast<double>(height) / wallpaper.height());
      const double w = wallpaper.width() * scale, h = wallpaper.height() * scale;
      painter.setRenderHint(QPainter::SmoothPixmapTransform);
      painter.drawImage(QRectF((width - w) / 2, (height - h) / 2, w, h), wallpaper);
      break;
    }
  }
  return image;
}

std::optional<BaseLayer> renderBaseLayer(Size imageSize, const Rect& target, std::optional<Rect> sourceVisibleRect, bool fill) {
  // Written as "not greater than zero" so that NaN is rejected along with zero and negative sizes.
  if (!(imageSize.width > 0) || !(imageSize.height > 0) || !(target.width() > 0) || !(target.height() > 0)) return std::nullopt;
  const Rect source = sourceVisibleRect.value_or(Rect{0, 0, imageSize.width, imageSize.height});
  if (!(source.width() > 0) || !(source.height() > 0)) return std::nullopt;
  const double sx = target.width() / source.width();
  const double sy = target.height() / source.height();
  // A 1600x900 source in an 800x800 target has ratios 0.5 and 0.889. Fit takes 0.5 and gives
  // 800x450, leaving bands of 175; fill takes 0.889 and gives about 1422x800, overhanging the
  // target by 311 on the left and right.
  const double k = fill ? std::max(sx, sy) : std::min(sx, sy);
  BaseLayer layer;
  layer.effectiveSourceRect = source;
  layer.uniformScale = k;
  layer.scaledSize = {source.width() * k, source.height() * k};
  layer.translationOrigin = {target.minX() + (target.width() - layer.scaledSize.width) * 0.5,
                             target.minY() + (target.height() - layer.scaledSize.height) * 0.5};
  return layer;
}

// Settings for the presentation replace the project's as a whole, not field by field. The card is
// found first, then the camera picture is laid out in the card's own coordinates.
std::optional<CameraCardPlacement> placeCameraCard(const CameraCardRequest& in, const RenderPlan& plan, const CameraSettings& projectSettings) {
  const CameraSettings settings = in.presentationSettings.value_or(projectSettings);
  // The enabled flag counts only for project settings without a pane; presentation settings or a
  // pane show the camera regardless of it.
  if (!in.presentationSettings && !settings.isEnabled && !in.pane) return std::nullopt;
  const Rect pane = in.pane.value_or(Rect{0, 0, plan.finalCanvasSize.width, plan.finalCanvasSize.height});
  const double m = std::min(pane.width(), pane.height());

  double w, h;
  if (in.exactPane) {
    w = pane.width(), h = pane.height();
  } else {
    // Size and padding are used as fractions of the pane's shorter side, without dividing by 100.
    // With sizePercent 0.25 and a shorter side of 1080, s is 270, so a landscape card is
    // 378x212.625 and a portrait one is the same turned upright.
    const double s = settings.sizePercent * m;
    switch (settings.aspectRatio) {
      case CameraAspectRatio::landscape: w = 1.4 * s, h = 1.4 * s * 9 / 16; break;
      case CameraAspectRatio::landscape3x2: w = 1.4 * s, h = 1.4 * s / 1.5; break;
      case CameraAspectRatio::square: w = s, h = s; break;
      case CameraAspectRatio::portrait2x3: w = 1.4 * s * 2 / 3, h = 1.4 * s; break;
      case CameraAspectRatio::portrait: w = 1.4 * s * 0.5625, h = 1.4 * s; break;
      default: w = s, h = s; break;
    }
  }
  // An exact pane is filled edge to edge: with no padding and the card as large as the pane, every
  // alignment gives the offset 0, 0.
  const double p = in.exactPane ? 0 : settings.paddingPercent * m;
  using A = AlignmentPosition;
  // These starting values serve the left and top alignments; the two switches below change one
  // axis each.
  double x = p, y = p;
  switch (settings.alignment) {
    case A::topCenter: case A::center: case A::bottomCenter: x = (pane.width() - w) / 2; break;
    case A::topRight: case A::centerRight: case A::bottomRight: x = pane.width() - w - p; break;
    default: break;
  }
  switch (settings.alignment) {
    case A::centerLeft: case A::center: case A::centerRight: y = (pane.height() - h) / 2; break;
    case A::bottomLeft: case A::bottomCenter: case A::bottomRight: y = pane.height() - h - p; break;
    default: break;
  }
  Rect card{pane.minX() + x, pane.minY() + y, w, h};
  if (in.frameOverride) {
    // An explicit frame replaces the computed card but is still cut to the pane. Both rectangles
    // are standardized first so that negative extents do not upset the intersection.
    const auto clipped = in.frameOverride->standardized().intersection(pane.standardized());
    card = clipped.value_or(Rect{in.frameOverride->minX(), in.frameOverride->minY(), 0, 0});
  }
  const double ew = in.cameraSize.width, eh = in.cameraSize.height;
  if (!(ew > 0) || !(eh > 0)) return std::nullopt;
  // Read again because the override may have changed the card; the media layout and the corner
  // radius must follow its final size.
  w = card.width(), h = card.height();

  Rect media;
  if (in.mediaRectOverride) {
    media = *in.mediaRectOverride;
  } else if (std::isfinite(w) && std::isfinite(h) && w > 0 && h > 0) {
    const double k = in.fill ? std::max(w / ew, h / eh) : std::min(w / ew, h / eh);
    // Zoom can enlarge but not shrink: values below 1, and non-finite ones, count as 1.
    const double z = std::isfinite(in.zoom) && in.zoom > 1 ? in.zoom : 1.0;
    const double mw = z * ew * k, mh = z * eh * k;
    auto focal = [](double f) { return std::isfinite(f) ? std::clamp(f, 0.0, 1.0) : 0.5; };
    // The focal point shares out the difference between card and media: 0 aligns their left edges,
    // 1 their right edges. Filling a 400x400 card from a 1600x900 camera gives media 711 wide, so
    // focal 0.5 puts it at x = -155.6.
    media = {focal(in.focalPointX) * (w - mw), focal(in.focalPointY) * (h - mh), mw, mh};
  }
  // Checks the override as well as the computed rectangle, so a caller's empty or non-finite media
  // rectangle also yields no placement.
  if (!(media.width() > 0) || !(media.height() > 0) || !std::isfinite(media.minX()) || !std::isfinite(media.minY())) return std::nullopt;

  CameraCardPlacement placement;
  placement.card = card;
  placement.media = media;
  // Roundness is a fraction too: 1 gives half the shorter side, which turns a square card into a
  // circle. An override is taken as it is, in card pixels.
  placement.cornerRadius = in.cornerRadiusOverride.value_or(settings.roundnessPercent * std::min(w, h) * 0.5);
  placement.mirrored = settings.isFlippedHorizontally;
  // A non-finite opacity hides the camera, since clamping would let NaN through.
  placement.opacity = std::isfinite(in.opacity) ? std::clamp(in.opacity, 0.0, 1.0) : 0.0;
  return placement;
}

// Unlike the camera settings, these percentages are divided by 100. Scale and margin refer to
// shorter sides: 10 % on a 1920x1080 canvas makes a 400x200 image 216x108, and a 2 % margin of
// 21.6 puts it at 1682.4, 950.4 in the bottom-right corner. An image without a positive shorter
// side gets scale 0 and an empty rectangle.
WatermarkPlacement watermarkPlacement(Size image, Size canvas, const CursorRenderingData& data) {
  const double c = std::min(canvas.width, canvas.height);
  const double i = std::min(image.width, image.height);
  const double scale = i > 0 ? data.watermarkScalePercent / 100 * c / i : 0;
  const double w = image.width * scale, h = image.height * scale;
  const double margin = c * data.watermarkMarginPercent / 100;
  using P = WatermarkPosition;
  double x = margin, y = margin;
  switch (data.watermarkPosition) {
    case P::topCenter: case P::center: case P::bottomCenter: x = (canvas.width - w) / 2; break;
    case P::topRight: case P::centerRight: case P::bottomRight: x = canvas.width - w - margin; break;
    default: break;
  }
  switch (data.watermarkPosition) {
    case P::centerLeft: case P::center: case P::centerRight: y = (canvas.height - h) / 2; break;
    case P::bottomLeft: case P::bottomCenter: case P::bottomRight: y = canvas.height - h - margin; break;
    default: break;
  }
  // An opacity outside 0…100 % would multiply the picture's alpha beyond what a pixel can hold.
  const double opacity = std::isfinite(data.watermarkOpacityPercent) ? std::clamp(data.watermarkOpacityPercent / 100, 0.0, 1.0) : 0.0;
  return {{x, y, w, h}, opacity};
}

namespace {
// A canvas laid out for a given content size, with the content fitted inside its padding;
// rippleScale compares two of them.
struct ReferenceCard {
  double canvasWidth = 0;
  double canvasHeight = 0;
  Rect card;
};
ReferenceCard referenceCard(double w, double h, AspectRatioOption option, double paddingPercent) {
  ReferenceCard ref;
  // Canvas sides are rounded up to even numbers. Width 1279 becomes 1280, and at 16:9 the height
  // 719.4 becomes 720; without a ratio the content's own height is used.
  ref.canvasWidth = 2 * std::ceil(w / 2);
  const auto r = ratio(option);
  ref.canvasHeight = 2 * std::ceil((r ? w / *r : h) / 2);
  // Padding is held to 0…25 % and turned into a fraction. At the upper limit the two margins take
  // half the shorter side, so the card keeps a positive size.
  const double clamp = paddingPercent > 25 ? 0.25 : paddingPercent < 0 ? 0 : paddingPercent / 100;
  const double p = std::min(ref.canvasWidth, ref.canvasHeight) * clamp;
  ref.card = aspectFittedRect({w, h}, Rect{p, p, ref.canvasWidth - 2 * p, ref.canvasHeight - 2 * p});
  return ref;
}
}  // namespace

double rippleScale(AspectRatioOption option, const SourceCropGeometry& g, const RenderPlan& plan, double extentWidth, double extentHeight,
                   double paddingPercent) {
  if (g.cropRect == g.visibleSourceRect) return 1;
  // Scales the extent by the visible share of the original capture, giving the size of the visible
  // area in the extent's units.
  const double rw = extentWidth * g.visibleSourceRect.width() / g.originalCaptureSize.width;
  const double rh = extentHeight * g.visibleSourceRect.height() / g.originalCaptureSize.height;
  if (!(rw > 0) || !(rh > 0)) return 1;
  const ReferenceCard reference = referenceCard(rw, rh, option, paddingPercent);
  const double sw = g.sourcePixelSize.width, sh = g.sourcePixelSize.height;
  const ReferenceCard pixels = referenceCard(sw, sh, option, paddingPercent);
  const Rect f3 = aspectFittedRect({sw, sh}, plan.videoContentRect);
  // Shorter canvas side relative to 1080, for the pixel-based reference here and the real canvas
  // below; an empty canvas counts as 1.
  const double m2 = pixels.canvasWidth > 0 && pixels.canvasHeight > 0 ? std::min(pixels.canvasWidth, pixels.canvasHeight) / 1080 : 1;
  const double m = plan.finalCanvasSize.width > 0 && plan.finalCanvasSize.height > 0
                       ? std::min(plan.finalCanvasSize.width, plan.finalCanvasSize.height) / 1080
                       : 1;
  // Each value used as a divisor below must be positive; otherwise the ripples keep their size.
  if (!(g.cropRect.width() > 0) || !(g.visibleSourceRect.width() > 0) || !(reference.card.width() > 0) || !(pixels.card.width() > 0) ||
      !(f3.width() > 0) || !(m > 0) || !(m2 > 0))
    return 1;
  // Compares card pixels per source unit with and without the crop, corrects for canvas size, then
  // moves from the reference card to the real content width. With crop width 800, visible width
  // 1200, cards of 800 and 1200, content width 1600 and equal canvases: (1 / 1) * 1 * 2 = 2.
  return ((pixels.card.width() / g.cropRect.width()) / (reference.card.width() / g.visibleSourceRect.width())) * (m2 / m) *
         (f3.width() / pixels.card.width());
}

Rect layoutContentBounds(bool isMorphing, const std::optional<LayoutRenderSample>& sample, const RenderPlan& plan) {
  if (!isMorphing || !sample) return plan.videoContentRect;
  std::optional<Rect> bounds;
  // A part with zero opacity does not count, so content that has faded out does not stretch the
  // bounds.
  if (sample->screenPane && sample->screenOpacity > 0) {
    bounds = sample->screenMediaRect ? sample->screenPane->intersection(*sample->screenMediaRect) : sample->screenPane;
  }
  if (sample->presenterFrame && sample->presenterFrame->width() > 0 && sample->presenterOpacity > 0) {
    if (!bounds) {
      bounds = *sample->presenterFrame;
    } else {
      // Standardized so that the minimum and maximum edges are true edges. A screen at 0, 0 of
      // 1000x600 and a presenter at 900, 500 of 200x200 give 0, 0 of 1100x700.
      const Rect a = bounds->standardized(), b = sample->presenterFrame->standardized();
      const double x0 = std::min(a.minX(), b.minX()), y0 = std::min(a.minY(), b.minY());
      bounds = Rect{x0, y0, std::max(a.maxX(), b.maxX()) - x0, std::max(a.maxY(), b.maxY()) - y0};
    }
  }
  if (!bounds || !(bounds->width() > 0) || !(bounds->height() > 0)) return plan.videoContentRect;
  return *bounds;
}

// Blurs along rows, then along columns, which gives the two-dimensional Gaussian at the cost of
// two short passes. Pixels are read and written as QRgb, so the image must be in a 32-bit format.
void blurAlpha(QImage& image, double sigma) {
  if (!(sigma > 0) || image.isNull()) return;
  const int radius = static_cast<int>(std::ceil(3 * sigma));
  std::vector<float> kernel(2 * radius + 1);
  float sum = 0;
  for (int i = -radius; i <= radius; ++i) sum += kernel[i + radius] = std::exp(-0.5f * static_cast<float>(i * i) / static_cast<float>(sigma * sigma));
  // Weights that sum to 1 keep a fully opaque area at 255 away from the edges.
  for (float& k : kernel) k /= sum;
  const int w = image.width(), h = image.height();
  const auto taps = static_cast<std::size_t>(kernel.size());
  // Both passes read from copies padded with `radius` zeros on each side: a tap past the edge adds
  // nothing, as leaving it out does, so the loops need no edge tests and run over whole rows; each
  // pixel still sums its taps in the same order.
  const std::size_t paddedWidth = static_cast<std::size_t>(w) + 2 * radius;
  std::vector<float> alpha(paddedWidth * h, 0.0f);
  std::vector<float> pass(static_cast<std::size_t>(w) * (h + 2 * radius), 0.0f);
  for (int y = 0; y < h; ++y) {
    const auto* row = reinterpret_cast<const QRgb*>(image.constScanLine(y));
    float* out = alpha.data() + static_cast<std::size_t>(y) * paddedWidth + radius;
    for (int x = 0; x < w; ++x) out[x] = static_cast<float>(qAlpha(row[x]));
  }
  for (int y = 0; y < h; ++y) {
    // Starts at the padding, not at the first pixel, so tap k = radius falls on pixel x itself.
    // Input and output lie in different vectors, as __restrict demands.
    const float* __restrict in = alpha.data() + static_cast<std::size_t>(y) * paddedWidth;
    float* __restrict out = pass.data() + static_cast<std::size_t>(y + radius) * w;
    for (std::size_t k = 0; k < taps; ++k) {
      const float weight = kernel[k];
      for (int x = 0; x < w; ++x) out[x] += weight * in[x + k];
    }
  }
  std::vector<float> sums(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    float* __restrict acc = sums.data();
    // The buffer is reused for each row, so the previous row's sums must be cleared.
    std::fill(sums.begin(), sums.end(), 0.0f);
    for (std::size_t k = 0; k < taps; ++k) {
      const float weight = kernel[k];
      const float* __restrict in = pass.data() + (static_cast<std::size_t>(y) + k) * w;
      for (int x = 0; x < w; ++x) acc[x] += weight * in[x];
    }
    // Overwriting the image is fine here because its alpha was copied out in full before the
    // passes began.
    auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
    for (int x = 0; x < w; ++x) {
      // The sums are never negative, so adding a half and truncating rounds as lround does.
      const int a = std::min(static_cast<int>(static_cast<double>(acc[x]) + 0.5), 255);
      row[x] = qRgba(0, 0, 0, a);  // black, premultiplied
    }
  }
}

namespace {
// One blurred, darkened, lowered copy of the card's silhouette, drawn into `target` whose card
// origin is `origin`. Large blurs run on a reduced picture: a Gaussian that wide loses nothing.
void drawShadowLayer(QImage& target, Point origin, Size card, double radius, double opacity, double blurRadius, double offset) {
  const double sigma = gaussianSigmaForRadius(blurRadius);
  // From sigma 4 upwards this keeps the reduced sigma between 2 and 3. Sigma 20 gives reduce 10
  // and a blur of sigma 2, needing 13 taps instead of 121 on a hundredth of the pixels.
  const double reduce = std::max(1.0, std::floor(sigma / 2));
  const double pad = std::ceil(3 * sigma) + 1;
  const int w = static_cast<int>(std::ceil((card.width + 2 * pad) / reduce));
  const int h = static_cast<int>(std::ceil((card.height + 2 * pad) / reduce));
  QImage layer(std::max(w, 1), std::max(h, 1), QImage::Format_ARGB32_Premultiplied);
  layer.fill(Qt::transparent);
  {
    // The enclosing block ends this painter before blurAlpha touches the pixels directly.
    QPainter painter(&layer);
    painter.setRenderHint(QPainter::Antialiasing);
    // Lets the path below be given in card pixels although the layer is smaller.
    painter.scale(1 / reduce, 1 / reduce);
    QPainterPath path;
    const double r = std::clamp(radius, 0.0, std::min(card.width, card.height) / 2);
    path.addRoundedRect(QRectF(pad, pad, card.width, card.height), r, r);
    painter.fillPath(path, Qt::white);
  }
  blurAlpha(layer, sigma / reduce);
  QPainter painter(&target);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(std::clamp(opacity, 0.0, 1.0));
  // Uses the rounded-up layer size, not the card plus padding, so the scale stays exactly
  // `reduce`. A card 100 wide with sigma 20 needs 222 pixels, gets a layer of 23 and is drawn 230
  // wide.
  painter.drawImage(QRectF(origin.x - pad, origin.y - pad + offset, w * reduce, h * reduce), layer);
}
}  // namespace

ShadowPicture cardShadow(Size cardSize, double cornerRadius, ShadowStyle style, double scale) {
  const auto set = layers(style);
  if (!set || !(scale > 0) || !std::isfinite(scale) || !(cardSize.width > 0) || !(cardSize.height > 0)) return {};
  const auto& a = set->primary;
  const auto& b = set->secondary;
  // One margin for all four sides, from the larger blur and the larger offset even if they belong
  // to different layers. Radii 10 and 30 with offsets 4 and 12 at scale 1 give 90 + 12 + 2 = 104.
  const double reach = std::ceil(3 * gaussianSigmaForRadius(std::max(a.radius, b.radius) * scale) + std::max(a.yOffset, b.yOffset) * scale) + 2;
  const Point origin{reach, reach};
  QImage image(static_cast<int>(std::ceil(cardSize.width + 2 * reach)), static_cast<int>(std::ceil(cardSize.height + 2 * reach)),
               QImage::Format_ARGB32_Premultiplied);
  // A new QImage holds uninitialised memory, and the layers are blended onto it.
  image.fill(Qt::transparent);
  // The second layer lies over the first.
  drawShadowLayer(image, origin, cardSize, cornerRadius, a.opacity, a.radius * scale, a.yOffset * scale);
  drawShadowLayer(image, origin, cardSize, cornerRadius, b.opacity, b.radius * scale, b.yOffset * scale);
  return {std::move(image), origin};
}

}  // namespace qf::FrameLayers

#include "render/FrameComposer.h"

#include <QPainter>
#include <QPainterPath>

#include <libyuv/convert_argb.h>

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <vector>

#include "platform/media/AreaScale.h"
#include "platform/media/BgraScale.h"
#include "platform/media/PixelConversion.h"
#include "platform/system/Log.h"
#include "render/CompositorTrace.h"
#include "render/KeyboardOverlayDrawing.h"
#include "render/Nv12Scale.h"

#include <fmt/format.h>

namespace qf {

namespace {

const Logger& exportLog() {
  static const Logger logger("com.quillframe", "CursorExport");
  return logger;
}

// Sizes and rectangles in the trace lines: "(w, h)", "(x, y, w, h)".
std::string sizeText(double width, double height) { return fmt::format("({:.1f}, {:.1f})", width, height); }
std::string rectText(const Rect& r) { return fmt::format("({:.1f}, {:.1f}, {:.1f}, {:.1f})", r.minX(), r.minY(), r.width(), r.height()); }
std::string rectText(const QRectF& r) { return rectText(Rect{r.x(), r.y(), r.width(), r.height()}); }

// Caches hold a few entries per export; an export with more has changed look, and starts over.
constexpr std::size_t kMaximumCachedPictures = 16;

template <class Map>
void bound(Map& map, std::size_t limit = kMaximumCachedPictures) {
  if (map.size() >= limit) map.clear();
}

// The cached value of `key`, made by `make` outside the lock by the first thread to ask; the others
// wait for it.
template <class Key, class Value, class Make>
Value madeOnce(std::mutex& mutex, std::map<Key, std::shared_future<Value>>& map, const Key& key, Make make,
               std::size_t limit = kMaximumCachedPictures) {
  std::promise<Value> promise;
  {
    std::unique_lock lock(mutex);
    if (auto found = map.find(key); found != map.end()) {
      auto made = found->second;
      lock.unlock();
      return made.get();
    }
    bound(map, limit);
    map.emplace(key, promise.get_future().share());
  }
  try {
    Value value = make();
    promise.set_value(value);
    return value;
  } catch (...) {
    promise.set_exception(std::current_exception());
    std::lock_guard lock(mutex);
    map.erase(key);
    throw;
  }
}

}  // namespace

CompositorError CompositorError::invalidInstruction() { return {"CursorCompositorError", 1, "Invalid instruction type."}; }
CompositorError CompositorError::missingScreenBuffer() { return {"Compositor", 101, "Missing screen buffer"}; }
CompositorError CompositorError::missingDestinationBuffer() { return {"Compositor", 102, "Missing destination buffer"}; }
CompositorError CompositorError::invalidSourceCrop(const std::string& description) {
  return {"Compositor.SourceCrop", 1, "Invalid source crop: " + description};
}
CompositorError CompositorError::cameraMissing(double outputTime) {
  char message[256];
  std::snprintf(message, sizeof message,
                "Camera media is missing at %.1f s, but the layout shows the camera there. Change that section to Screen or restore the "
                "camera recording, then export again.",
                outputTime);
  return {"Compositor", 103, message};
}
CompositorError CompositorError::invalidContentGeometry() { return {"Compositor", 103, "Invalid video content geometry"}; }
CompositorError CompositorError::baseLayerFailed() { return {"Compositor", 104, "Failed to normalize base layer"}; }
CompositorError CompositorError::noFreeRequestSlot() {
  return {"Compositor", 105, "The export stopped taking frames: no composition slot came free in time"};
}

ColorAttachments exportColorAttachments(ExportOutputColorProfile profile) {
  ColorAttachments tags;
  if (profile == ExportOutputColorProfile::displayP3) {
    tags.colorPrimaries = std::string(ColorTag::primariesP3D65);
    tags.transferFunction = std::string(ColorTag::transferSRGB);
    tags.colorSpaceName = std::string(ColorTag::colorSpaceDisplayP3);
  } else {
    tags.colorPrimaries = std::string(ColorTag::primariesBT709);
    tags.transferFunction = std::string(profile == ExportOutputColorProfile::sRGB ? ColorTag::transferSRGB : ColorTag::transferBT709);
    tags.yCbCrMatrix = std::string(ColorTag::matrixBT709);
  }
  return tags;
}

FrameComposer::FrameComposer(std::filesystem::path cursorArtworkFolder, bool tracesFrames)
    : cursorImages_(std::make_unique<ExportCursorImages>(std::move(cursorArtworkFolder))), traces_(CompositorTrace(tracesFrames).enabled()) {}

FrameComposer::~FrameComposer() = default;

QImage FrameComposer::background(const CursorRenderingData& data, int width, int height) const {
  std::string key;
  auto add = [&key](double value) { key += std::to_string(value) + '|'; };
  add(static_cast<int>(data.backgroundType));
  for (const Color& c : {data.solidBackgroundColor, data.gradientStartColor, data.gradientEndColor}) add(c.red), add(c.green), add(c.blue), add(c.alpha);
  key += std::to_string(data.wallpaperImage ? data.wallpaperImage->cacheKey() : 0) + '|' + std::to_string(width) + 'x' + std::to_string(height);
  return madeOnce(cacheMutex_, backgrounds_, key, [&] { return FrameLayers::backgroundImage(data, width, height); });
}

FrameLayers::ShadowPicture FrameComposer::shadow(Size cardSize, double radius, ShadowStyle style, double scale) const {
  // Keyed on the exact size: two nearly equal cards sharing one shadow would make the picture depend on which
  // of the frames drawn side by side came first.
  const auto key = std::make_tuple(cardSize.width, cardSize.height, radius, static_cast<int>(style), scale);
  return madeOnce(cacheMutex_, shadows_, key, [&] { return FrameLayers::cardShadow(cardSize, radius, style, scale); });
}

std::shared_ptr<const FrameComposer::Backdrop> FrameComposer::backdrop(const std::string& key, const std::function<Backdrop()>& make) const {
  {
    std::lock_guard lock(cacheMutex_);
    // Made the second time running a place is asked for: a zoom asks for a new one every frame.
    const bool repeated = lastBackdropKey_ == key;
    lastBackdropKey_ = key;
    if (!repeated && !backdrops_.contains(key)) return nullptr;
  }
  return madeOnce(cacheMutex_, backdrops_, key, [&] { return std::make_shared<const Backdrop>(make()); }, 2);
}

std::optional<QImage> FrameComposer::watermark(const CursorRenderingData& data) const {
  if (!data.watermarkImageData || data.watermarkImageData->isEmpty()) return std::nullopt;
  return madeOnce(cacheMutex_, watermarks_, *data.watermarkImageData, [&] {
    std::optional<QImage> decoded;
    QImage image;
    if (image.loadFromData(*data.watermarkImageData) && !image.isNull()) decoded = image.convertToFormat(QImage::Format_ARGB32_Premultiplied);
    return decoded;
  });
}

std::optional<LayoutMode> FrameComposer::effectiveLayoutMode(const CursorRenderingData& data, double outputTime) {
  const double sourceTime = data.sourceTime(outputTime);
  if (data.layoutRenderAdapter) return data.layoutRenderAdapter->presentation(sourceTime).effectiveMode();
  if (data.selectedVariantInput) return LayoutRenderAdapter(*data.selectedVariantInput).presentation(sourceTime).effectiveMode();
  return std::nullopt;
}

namespace {

// The pictures YUV sources are converted into: one per thread and per source, reused frame after
// frame (a caller still holding the last one makes `bits` copy it first), instead of faulting in
// fresh memory for every frame. The screen and the camera keep theirs apart: sharing one, each
// frame reallocated it twice when their sizes differ, and copied it when they match.
enum class SourceRole { screen, camera };

QImage& scratchPicture(SourceRole role) {
  thread_local QImage screen, camera;
  return role == SourceRole::screen ? screen : camera;
}

// `scratch` at `width` × `height` as opaque RGB, reallocated only when the size changes.
QImage& sizedScratch(SourceRole role, int width, int height) {
  QImage& scratch = scratchPicture(role);
  if (scratch.width() != width || scratch.height() != height || scratch.format() != QImage::Format_RGB32)
    scratch = QImage(width, height, QImage::Format_RGB32);
  return scratch;
}

bool isNv12(const PixelBuffer& buffer) {
  return buffer && (buffer.format() == PixelFormat::nv12 || buffer.format() == PixelFormat::nv12FullRange);
}

const libyuv::YuvConstants* nv12Matrix(const PixelBuffer& buffer) {
  return buffer.format() == PixelFormat::nv12 ? &libyuv::kYuvH709Constants : &libyuv::kYuvF709Constants;
}

// A source frame as a premultiplied ARGB picture; BGRA frames are shown in place, YUV frames
// converted with the BT.709 matrix.
QImage sourcePicture(const PixelBuffer& buffer, SourceRole role) {
  if (!buffer || buffer.width() <= 0 || buffer.height() <= 0) return {};
  const int w = buffer.width(), h = buffer.height();
  switch (buffer.format()) {
    case PixelFormat::bgra:
      return QImage(buffer.planeData(0), w, h, buffer.bytesPerRow(0), QImage::Format_RGB32);
    case PixelFormat::nv12:
    case PixelFormat::nv12FullRange: {
      QImage& scratch = sizedScratch(role, w, h);
      libyuv::NV12ToARGBMatrix(buffer.planeData(0), buffer.bytesPerRow(0), buffer.planeData(1), buffer.bytesPerRow(1), scratch.bits(),
                               static_cast<int>(scratch.bytesPerLine()), nv12Matrix(buffer), w, h);
      return scratch;
    }
    case PixelFormat::i420: {
      QImage image(w, h, QImage::Format_RGB32);
      libyuv::I420ToARGBMatrix(buffer.planeData(0), buffer.bytesPerRow(0), buffer.planeData(1), buffer.bytesPerRow(1), buffer.planeData(2),
                               buffer.bytesPerRow(2), image.bits(), static_cast<int>(image.bytesPerLine()), &libyuv::kYuvH709Constants, w, h);
      return image;
    }
  }
  return {};
}

QImage orientedSourceImage(const QImage& image, const AffineTransform& t) {
  if (t == AffineTransform{}) return image;
  // A track transform turns the picture upright; the result is moved back to the origin.
  return image.transformed(QTransform(t.a, t.b, t.c, t.d, t.tx, t.ty), Qt::SmoothTransformation);
}

// The part `source` (pixels of `image`) scaled to `target` on the canvas, as a picture whose
// top-left pixel lies at the rounded target origin. Box filtering when shrinking keeps text sharp.
struct ScaledPart {
  QImage image;
  QPoint origin;
  // Every alpha byte is 255 (a converted YUV frame); a BGRA source's own alpha bytes are not.
  bool opaque = false;
  // Scaled straight into the canvas at `origin` (`image` views the canvas there).
  bool inPlace = false;
};
QRect targetPixels(const QRectF& target) {
  return QRect(QPoint(static_cast<int>(std::lround(target.left())), static_cast<int>(std::lround(target.top()))),
               QSize(std::max(1, static_cast<int>(std::lround(target.width()))), std::max(1, static_cast<int>(std::lround(target.height())))));
}

// The pixels of `region` copied from `from` into `to` (both 32-bit, the same size).
void copyRegion(std::uint8_t* to, int toStride, const std::uint8_t* from, int fromStride, const QRegion& region) {
  for (const QRect& r : region)
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::memcpy(to + static_cast<std::ptrdiff_t>(y) * toStride + static_cast<std::ptrdiff_t>(r.left()) * 4,
                  from + static_cast<std::ptrdiff_t>(y) * fromStride + static_cast<std::ptrdiff_t>(r.left()) * 4, static_cast<std::size_t>(r.width()) * 4);
}

// The top-left `width` × `height` pixels of `from` except `skip`, copied row by row to the same
// places in `to`; both 32-bit pictures at least that large.
void copyAround(QImage& to, const QImage& from, int width, int height, const QRect& skip) {
  copyRegion(to.bits(), static_cast<int>(to.bytesPerLine()), from.constBits(), static_cast<int>(from.bytesPerLine()),
             QRegion(0, 0, width, height).subtracted(skip));
}

// The pixels of `area` (from an even row and column) of an NV12 picture converted into the 32-bit
// picture `to`, whose top-left pixel lies at `origin` of the NV12 one.
void convertNv12Area(const PixelBuffer& nv12, const QRect& area, std::uint8_t* to, int toStride, QPoint origin) {
  libyuv::NV12ToARGBMatrix(nv12.planeData(0) + static_cast<std::ptrdiff_t>(area.y()) * nv12.bytesPerRow(0) + area.x(), nv12.bytesPerRow(0),
                           nv12.planeData(1) + static_cast<std::ptrdiff_t>(area.y() / 2) * nv12.bytesPerRow(1) + area.x(), nv12.bytesPerRow(1),
                           to + static_cast<std::ptrdiff_t>(area.y() - origin.y()) * toStride + static_cast<std::ptrdiff_t>(area.x() - origin.x()) * 4,
                           toStride, nv12Matrix(nv12), area.width(), area.height());
}

// The card's scaled picture at `width` × `height`, in memory the thread keeps and only grows: a zoom
// changes the card's size every frame, and fresh memory each time cost more in page faults than
// the scaling itself. Held only while a frame is drawn.
QImage cardScratch(int width, int height) {
  thread_local std::unique_ptr<std::uint32_t[]> memory;
  thread_local std::size_t capacity = 0;
  const std::size_t pixels = static_cast<std::size_t>(width) * height;
  if (capacity < pixels) {
    // Grown with room for a zoom's next frames, neither cleared nor copied: every pixel is scaled
    // into anew.
    capacity = pixels + pixels / 2;
    memory = std::make_unique_for_overwrite<std::uint32_t[]>(capacity);
  }
  return QImage(reinterpret_cast<uchar*>(memory.get()), width, height, static_cast<qsizetype>(width) * 4, QImage::Format_RGB32);
}

// Of a card reaching past both sides of the canvas only the columns on `visible` are scaled (each
// output column is computed the same clipped or not). With a side of the card on the canvas the
// whole width is scaled, as the painter's brush tiles and reads the far side's column where the
// rounded edge overhangs the picture.
// Given `canvas` (which then holds the whole target), the card is scaled straight into it instead of
// into the scratch and copied over afterwards.
ScaledPart scaledPart(const QImage& image, const QRectF& source, const QRectF& target, QImage* canvas, const QRect& visible) {
  const QRect src = source.toAlignedRect().intersected(image.rect());
  const QRect dst = targetPixels(target);
  if (src.isEmpty()) return {};
  const bool inPlace = canvas && canvas->rect().contains(dst);
  const bool clipped = !inPlace && visible.left() > dst.left() && visible.right() < dst.right() && !visible.isEmpty();
  const int left = clipped ? visible.left() - dst.x() : 0;
  const int right = clipped ? visible.right() + 1 - dst.x() : dst.width();
  QImage out = inPlace ? QImage(canvas->bits() + static_cast<std::ptrdiff_t>(dst.y()) * canvas->bytesPerLine() + static_cast<std::ptrdiff_t>(dst.x()) * 4,
                                dst.width(), dst.height(), canvas->bytesPerLine(), QImage::Format_RGB32)
                       : cardScratch(right - left, dst.height());
  const std::uint8_t* from = image.constBits() + src.y() * image.bytesPerLine() + src.x() * 4;
  scaleBgra(from, static_cast<int>(image.bytesPerLine()), src.width(), src.height(), out.bits(), static_cast<int>(out.bytesPerLine()), dst.width(),
            dst.height(), left, right - left);
  return {out, dst.topLeft() + QPoint(left, 0), false, inPlace};
}

// The pixels of a card scaled in place that lie outside `interior` (canvas pixels inside it), copied
// into the scratch at their places: the painter fills the rounded rim from there once the
// background has been copied around the interior.
QImage rimAside(const ScaledPart& part, const QRect& interior) {
  QImage rim = cardScratch(part.image.width(), part.image.height());
  copyAround(rim, part.image, rim.width(), rim.height(), interior.translated(-part.origin));
  return rim;
}

// The same from an upright NV12 frame: the planes are scaled and only the result converted, at a
// third of the cost of converting the part and scaling that. Down to half size on each axis
// bilinearly (only the columns of `visible`, from an even one); further down with the area filter,
// which keeps text sharp, over the whole pixels the part covers (its chroma over the pairs
// those lie in).
ScaledPart scaledPart(const PixelBuffer& frame, const QRectF& source, const QRectF& target, QImage* canvas, const QRect& visible) {
  const QRect src = source.toAlignedRect().intersected(QRect(0, 0, frame.width(), frame.height()));
  if (src.isEmpty()) return {};
  const QRect dst = targetPixels(target);
  const Rect part{source.x(), source.y(), source.width(), source.height()};
  const bool bilinear = canScaleNv12Bilinear(part, dst.width(), dst.height());
  const bool inPlace = canvas && canvas->rect().contains(dst);
  const bool clipped = bilinear && !inPlace && visible.left() > dst.left() && visible.right() < dst.right() && !visible.isEmpty();
  const int left = clipped ? (visible.left() - dst.x()) & ~1 : 0;
  const int right = clipped ? visible.right() + 1 - dst.x() : dst.width();
  const int columns = right - left;
  thread_local std::vector<std::uint8_t> planes;
  const int chromaStride = (columns + 1) / 2 * 2;
  const std::size_t lumaBytes = static_cast<std::size_t>(columns) * dst.height();
  planes.resize(lumaBytes + static_cast<std::size_t>(chromaStride) * ((dst.height() + 1) / 2));
  const Nv12Planes scaled{planes.data(), columns, planes.data() + lumaBytes, chromaStride};
  if (bilinear) {
    scaleNv12Bilinear(frame, part, Rect{double(src.x()), double(src.y()), double(src.width()), double(src.height())}, dst.width(),
                      dst.height(), left, columns, scaled);
  } else {
    scaleArea(frame.planeData(0) + static_cast<std::ptrdiff_t>(src.y()) * frame.bytesPerRow(0) + src.x(), frame.bytesPerRow(0), src.width(),
              src.height(), scaled.luma, scaled.lumaStride, dst.width(), dst.height(), 1);
    const QRect pairs(QPoint(src.left() / 2, src.top() / 2), QPoint(src.right() / 2, src.bottom() / 2));
    scaleArea(frame.planeData(1) + static_cast<std::ptrdiff_t>(pairs.y()) * frame.bytesPerRow(1) + static_cast<std::ptrdiff_t>(pairs.x()) * 2,
              frame.bytesPerRow(1), pairs.width(), pairs.height(), scaled.chroma, scaled.chromaStride, (dst.width() + 1) / 2, (dst.height() + 1) / 2,
              2);
  }
  QImage out = inPlace ? QImage(canvas->bits() + static_cast<std::ptrdiff_t>(dst.y()) * canvas->bytesPerLine() + static_cast<std::ptrdiff_t>(dst.x()) * 4,
                                dst.width(), dst.height(), canvas->bytesPerLine(), QImage::Format_RGB32)
                       : cardScratch(columns, dst.height());
  libyuv::NV12ToARGBMatrix(scaled.luma, scaled.lumaStride, scaled.chroma, scaled.chromaStride, out.bits(), static_cast<int>(out.bytesPerLine()),
                           nv12Matrix(frame), columns, dst.height());
  return {out, dst.topLeft() + QPoint(left, 0), true, inPlace};
}

// The card's shadow, under an opaque card only around it.
void paintCardShadow(QPainter& painter, const FrameLayers::ShadowPicture& picture, const QRectF& cardOnCanvas, double scale, double cardRadius,
                     double opacity, const QRect& canvas) {
  painter.save();
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.setOpacity(opacity);
  if (opacity >= 1) {
    // An opaque card hides the shadow under it: only the rim around the card is drawn.
    const QRect inner = cardOnCanvas.adjusted(cardRadius + 1, cardRadius + 1, -cardRadius - 1, -cardRadius - 1).toRect();
    if (inner.isValid()) painter.setClipRegion(QRegion(canvas).subtracted(QRegion(inner)));
  }
  painter.drawImage(QRectF(cardOnCanvas.left() - picture.cardOrigin.x * scale, cardOnCanvas.top() - picture.cardOrigin.y * scale,
                           picture.image.width() * scale, picture.image.height() * scale),
                    picture.image);
  painter.restore();
}

// The samples of `region` (even edges) copied between NV12 pictures of one size.
void copyRegion(PixelBuffer& to, const PixelBuffer& from, const QRegion& region) {
  for (const QRect& r : region) {
    for (int y = r.top(); y <= r.bottom(); ++y)
      std::memcpy(to.mutablePlaneData(0) + static_cast<std::ptrdiff_t>(y) * to.bytesPerRow(0) + r.left(),
                  from.planeData(0) + static_cast<std::ptrdiff_t>(y) * from.bytesPerRow(0) + r.left(), static_cast<std::size_t>(r.width()));
    for (int y = r.top() / 2; y <= r.bottom() / 2; ++y)
      std::memcpy(to.mutablePlaneData(1) + static_cast<std::ptrdiff_t>(y) * to.bytesPerRow(1) + r.left(),
                  from.planeData(1) + static_cast<std::ptrdiff_t>(y) * from.bytesPerRow(1) + r.left(), static_cast<std::size_t>(r.width()));
  }
}

// The card scaled as NV12 straight into an NV12 output frame of the same matrix and range, over
// `card` widened to start on even canvas pixels (so its chroma pairs are the output's) and by two
// pixels all round (the source's edge pixels repeated), as far as the canvas reaches; what lies
// outside `inside` (its rim, where the painter blends it with what is behind, reading the pixels
// just past its edge for the partly covered ones) is converted into the thread's card picture for
// the painter, before the output's pixels there are drawn over.
ScaledPart nv12Card(const PixelBuffer& frame, const QRectF& source, const QRect& card, const QRegion& inside, PixelBuffer& output) {
  const int phaseX = card.x() & 1, phaseY = card.y() & 1;
  const double stepX = source.width() / card.width(), stepY = source.height() / card.height();
  const QRect area(card.x() - phaseX - 2, card.y() - phaseY - 2, card.width() + phaseX + 4, card.height() + phaseY + 4);
  const QRect shown = area.intersected(QRect(0, 0, output.width(), output.height()));
  if (shown.isEmpty()) return {};
  const QRect src = source.toAlignedRect().intersected(QRect(0, 0, frame.width(), frame.height()));
  const Nv12Planes out{output.mutablePlaneData(0) + static_cast<std::ptrdiff_t>(shown.y()) * output.bytesPerRow(0) + shown.x(), output.bytesPerRow(0),
                       output.mutablePlaneData(1) + static_cast<std::ptrdiff_t>(shown.y() / 2) * output.bytesPerRow(1) + shown.x(),
                       output.bytesPerRow(1)};
  // The shown part alone, as the part of the source it maps to: every pixel's centre maps as in
  // the whole card.
  const double fromX = source.x() + (shown.x() - card.x()) * stepX, fromY = source.y() + (shown.y() - card.y()) * stepY;
  scaleNv12Bilinear(frame, Rect{fromX, fromY, shown.width() * stepX, shown.height() * stepY},
                    Rect{double(src.x()), double(src.y()), double(src.width()), double(src.height())}, shown.width(), shown.height(), 0,
                    shown.width(), out);
  QImage picture = cardScratch(shown.width(), shown.height());
  // The region's edges are even, as `shown`'s top-left and the inside's are.
  for (const QRect& r : QRegion(shown).subtracted(inside))
    convertNv12Area(output, r, picture.bits(), static_cast<int>(picture.bytesPerLine()), shown.topLeft());
  return {picture, shown.topLeft(), true, false};
}

QPainterPath roundedRectPath(const QRectF& rect, double radius) {
  QPainterPath path;
  const double r = std::clamp(radius, 0.0, std::min(rect.width(), rect.height()) / 2);
  path.addRoundedRect(rect, r, r);
  return path;
}

QRectF toQ(const Rect& r) { return QRectF(r.minX(), r.minY(), r.width(), r.height()); }

CardCameraTransform cardTransformFor(const CursorRenderingData& data, Size croppedSize, const MotionCameraPlan::Sample& motion,
                                     const std::optional<PresentationSpec>& presentation, std::optional<LayoutMode> mode,
                                     const std::optional<LayoutRenderSample>& sample, const std::optional<LayoutPanes>& panes, bool morphing) {
  const Rect content = data.renderPlan.videoContentRect;
  Rect paneRect = content;
  if (sample && sample->screenPane) paneRect = *sample->screenPane;
  else if (panes && panes->screenPane) paneRect = *panes->screenPane;
  CardCameraTransform::Parameters parameters;
  parameters.plan = data.renderPlan;
  parameters.plan.videoContentRect = paneRect;
  parameters.scaleEqualsZoomLevel = true;
  if (morphing) parameters.zoomReferenceRect = paneRect;
  else if (panes) parameters.zoomReferenceRect = panes->screenPane;
  if (presentation) {
    parameters.fillContent = presentation->screenFraming == LayoutFraming::fill && mode != LayoutMode::floating;
    parameters.extraScale = presentation->screenScale;
    parameters.fillAnchor = presentation->screenFocalPoint;
  }
  parameters.followPoint = motion.followWindowCenter;
  parameters.followPointAbsolute = motion.followsCursorWithinSafeZone;
  parameters.leaveContentUncovered = motion.allowsBackgroundReveal;
  if (morphing && sample) parameters.cardRectOverride = sample->screenMediaRect;
  parameters.sourceSize = croppedSize;
  parameters.panSpaceSize = data.originalCaptureSize;
  parameters.zoomLevel = motion.scale;
  parameters.zoomProgress = motion.progress;
  parameters.panOffset = {motion.pan.dx, motion.pan.dy};
  return CardCameraTransform::make(parameters);
}

// The opaque background copied onto the canvas's top-left `width` × `height`, except `skip` (a
// part drawn over opaquely next). Both are 32-bit pictures whose alpha is opaque, so a row copy is
// what a painter's source copy does.
void copyBackground(QImage& canvas, const QImage& background, int width, int height, const QRect& skip) {
  const bool plain = (background.format() == QImage::Format_ARGB32_Premultiplied || background.format() == QImage::Format_RGB32) &&
                     background.width() >= width && background.height() >= height && canvas.width() >= width && canvas.height() >= height;
  if (!plain) {
    QPainter painter(&canvas);
    painter.setClipRect(QRect(0, 0, width, height));
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPoint(0, 0), background);
    return;
  }
  copyAround(canvas, background, width, height, skip);
}

// Where the card shows the camera's media on the canvas, unmirrored, and the part of the camera
// picture (`size` pixels) shown there.
struct CameraCardArea {
  QRectF shown, part;
};
CameraCardArea cameraCardArea(const FrameLayers::CameraCardPlacement& placement, QSizeF size) {
  const QRectF card = toQ(placement.card);
  const QRectF media = toQ(placement.media).translated(card.topLeft());
  const QRectF shown = card.intersected(media);
  const double sx = size.width() / media.width(), sy = size.height() / media.height();
  return {shown, QRectF((shown.left() - media.left()) * sx, (shown.top() - media.top()) * sy, shown.width() * sx, shown.height() * sy)};
}

// `rect` mirrored across the card's vertical centre line when the card is mirrored.
QRectF mirroredInCard(const QRectF& rect, const FrameLayers::CameraCardPlacement& placement) {
  if (!placement.mirrored) return rect;
  const QRectF card = toQ(placement.card);
  return QRectF(card.left() + card.right() - rect.right(), rect.top(), rect.width(), rect.height());
}

// Draws the camera's card picture (made by `FrameComposer::cameraCard`) into its rounded card, at its
// opacity; the picture already has the card's pixels, so the painter only places it.
void drawCameraCard(QPainter& painter, const QImage& picture, QPoint origin, const FrameLayers::CameraCardPlacement& placement) {
  const QRectF card = toQ(placement.card);
  QBrush brush(picture);
  brush.setTransform(QTransform::fromTranslate(origin.x(), origin.y()));
  painter.save();
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setOpacity(placement.opacity);
  QPainterPath mediaArea;
  mediaArea.addRect(mirroredInCard(toQ(placement.media).translated(card.topLeft()), placement));
  painter.fillPath(roundedRectPath(card, placement.cornerRadius).intersected(mediaArea), brush);
  painter.restore();
}

// The outer ring of pixels set to their inner neighbours': the rows first, then the columns.
void repeatEdges(QImage& image) {
  const int w = image.width(), h = image.height();
  const auto line = [&](int y) { return reinterpret_cast<std::uint32_t*>(image.bits() + static_cast<std::ptrdiff_t>(y) * image.bytesPerLine()); };
  std::memcpy(line(0), line(1), static_cast<std::size_t>(w) * 4);
  std::memcpy(line(h - 1), line(h - 2), static_cast<std::size_t>(w) * 4);
  for (int y = 0; y < h; ++y) {
    std::uint32_t* row = line(y);
    row[0] = row[1];
    row[w - 1] = row[w - 2];
  }
}

// `entry` kept as the newest of at most six, unless another thread kept one `same` meanwhile; the
// one kept. Called under the cache's lock.
template <class Entry, class Same>
const Entry& keptNewest(std::vector<Entry>& kept, Entry entry, Same same) {
  for (const Entry& earlier : kept)
    if (same(earlier)) return earlier;
  if (kept.size() >= 6) kept.erase(kept.begin());
  kept.push_back(std::move(entry));
  return kept.back();
}

}  // namespace

// A turned NV12 camera frame is converted and turned once, its picture shared by every output frame
// showing it; its pixels cannot change meanwhile, as the kept frame shares them.
QImage FrameComposer::cameraPicture(const PixelBuffer& frame, const AffineTransform& transform) const {
  if (!isNv12(frame)) return orientedSourceImage(sourcePicture(frame, SourceRole::camera), transform);
  const auto same = [&](const CameraPicture& kept) { return kept.frame.sharesPixelsWith(frame) && kept.transform == transform; };
  {
    std::lock_guard lock(cacheMutex_);
    for (const auto& kept : cameraPictures_)
      if (same(kept)) return kept.picture;
  }
  // Turned, the picture is no longer the thread's scratch.
  QImage picture = orientedSourceImage(sourcePicture(frame, SourceRole::camera), transform);
  std::lock_guard lock(cacheMutex_);
  return keptNewest(cameraPictures_, CameraPicture{frame, transform, std::move(picture)}, same).picture;
}

// Two output frames showing the same camera frame in the same place (a camera slower than the
// output) share its card picture, scaled once; drawn on different threads, they find it here.
FrameComposer::CameraCardPicture FrameComposer::cameraCard(const PixelBuffer& frame, const AffineTransform& transform, const QImage& picture,
                                                           const FrameLayers::CameraCardPlacement& placement) const {
  const QSizeF size = picture.isNull() ? QSizeF(frame.width(), frame.height()) : QSizeF(picture.size());
  const CameraCardArea area = cameraCardArea(placement, size);
  if (area.shown.isEmpty() || area.part.isEmpty()) return {};
  const QRect target = targetPixels(mirroredInCard(area.shown, placement));
  // The picture starts a pixel early: the painter's brush reads a pixel past the media's edge for
  // the partly covered ones.
  const QPoint origin = target.topLeft() - QPoint(1, 1);
  const auto same = [&](const CameraCard& kept) {
    return kept.frame.sharesPixelsWith(frame) && kept.transform == transform && kept.part == area.part && kept.size == target.size() &&
           kept.mirrored == placement.mirrored;
  };
  {
    std::lock_guard lock(cacheMutex_);
    for (const auto& kept : cameraCards_)
      if (same(kept)) return {kept.image, origin};
  }
  QImage image(target.width() + 2, target.height() + 2, QImage::Format_RGB32);
  {
    QImage inner(image.bits() + image.bytesPerLine() + 4, target.width(), target.height(), image.bytesPerLine(), QImage::Format_RGB32);
    const QRectF into(0, 0, target.width(), target.height());
    const ScaledPart scaled = picture.isNull() ? scaledPart(frame, area.part, into, &inner, inner.rect())
                                               : scaledPart(picture, area.part, into, &inner, inner.rect());
    if (scaled.image.isNull()) return {};
  }
  repeatEdges(image);
  if (placement.mirrored) image = image.mirrored(true, false);
  std::lock_guard lock(cacheMutex_);
  return {keptNewest(cameraCards_, CameraCard{frame, transform, area.part, target.size(), placement.mirrored, std::move(image)}, same).image,
          origin};
}

std::expected<ComposedFrame, CompositorError> FrameComposer::compose(FrameCompositionInput input) const {
  if (!input.data) return std::unexpected(CompositorError::invalidInstruction());
  const CursorRenderingData& data = *input.data;
  if (!input.screen) return std::unexpected(CompositorError::missingScreenBuffer());
  const double t = input.outputTime;
  ComposedFrame result;
  result.diagnostics.clickPlanFingerprint = data.clickEffectTimeline.diagnostics.fingerprint;

  const int canvasWidth = static_cast<int>(std::lround(data.renderPlan.finalCanvasSize.width));
  const int canvasHeight = static_cast<int>(std::lround(data.renderPlan.finalCanvasSize.height));
  PixelBuffer destination = std::move(input.destination);
  if (!destination) destination = PixelBuffer::create(std::max(canvasWidth, 2), std::max(canvasHeight, 2), PixelFormat::bgra);
  std::uint8_t* pixels = destination && destination.format() == PixelFormat::bgra ? destination.mutablePlaneData(0) : nullptr;
  if (!pixels) return std::unexpected(CompositorError::missingDestinationBuffer());

  // Source picture, upright, and its crop. An upright NV12 frame is left as it is: the card
  // converts only the part it shows, at its own size.
  const bool cardFromNv12 = isNv12(input.screen) && data.sourcePreferredTransform == AffineTransform{};
  const QImage upright = cardFromNv12 ? QImage() : orientedSourceImage(sourcePicture(input.screen, SourceRole::screen), data.sourcePreferredTransform);
  const Size extent = cardFromNv12 ? Size{static_cast<double>(input.screen.width()), static_cast<double>(input.screen.height())}
                                   : Size{static_cast<double>(upright.width()), static_cast<double>(upright.height())};
  const auto crop = SourceCropGeometry::resolve(data.visibleContentRectInCapture, data.sourceCropSettings.rect(), data.originalCaptureSize, extent);
  if (!crop) return std::unexpected(CompositorError::invalidSourceCrop(crop.error().description()));
  // The crop in the upright picture's pixels, rows from the top.
  const Rect imageCropRect{crop->cropRect.minX() * extent.width / crop->originalCaptureSize.width,
                           crop->cropRect.minY() * extent.height / crop->originalCaptureSize.height, crop->cropPixelSize.width,
                           crop->cropPixelSize.height};

  const double sourceTime = data.sourceTime(t);
  const MotionCameraPlan::Sample motion = data.motionCameraPlan.sample(t);
  result.isZooming = motion.scale > 1;
  if (traces_ && result.isZooming) {
    exportLog().debug(fmt::format("[ZOOM_EXPORT_REF] EXPORT FRAME @ {:.3f}s:\n    - RenderPlan Canvas Size: {}\n    - RenderPlan Video Rect: {}\n"
                                  "    - Source Image Extent: {}",
                                  t, sizeText(data.renderPlan.finalCanvasSize.width, data.renderPlan.finalCanvasSize.height),
                                  rectText(data.renderPlan.videoContentRect), rectText(Rect{0, 0, extent.width, extent.height})));
    exportLog().debug(fmt::format("[ZOOM_EXPORT_COORD] EXPORT FRAME @ {:.3f}s:\n    - Zoom: {:.2f}x\n    - Pan (Engine Output): ({:.1f}, {:.1f})", t,
                                  motion.scale, motion.pan.dx, motion.pan.dy));
  }

  // Layout in force.
  std::optional<LayoutRenderAdapter> builtAdapter;
  const LayoutRenderAdapter* adapter = data.layoutRenderAdapter ? &*data.layoutRenderAdapter : nullptr;
  if (!adapter && data.selectedVariantInput) adapter = &builtAdapter.emplace(*data.selectedVariantInput);
  std::optional<PresentationSpec> presentation;
  std::optional<LayoutMode> mode;
  if (adapter) {
    presentation = adapter->presentation(sourceTime);
    mode = presentation->effectiveMode();
  }

  // An upright NV12 camera is scaled from its planes into each card; others are converted whole first.
  const bool cameraPlanes = isNv12(input.camera) && data.cameraPreferredTransform == AffineTransform{};
  const QImage cameraImage = input.camera && !cameraPlanes ? cameraPicture(input.camera, data.cameraPreferredTransform) : QImage();
  const QSize cameraSize = cameraPlanes ? QSize(input.camera.width(), input.camera.height()) : cameraImage.size();
  if (cameraSize.isEmpty() && (mode == LayoutMode::camera || mode == LayoutMode::split))
    return std::unexpected(CompositorError::cameraMissing(t));

  std::optional<LayoutMorphState> morph;
  if (data.layoutTransitionPlan) morph = LayoutTransitionPlan::morph(data.layoutTransitionPlan->morphs, t);
  const Rect canvasRect{0, 0, data.renderPlan.finalCanvasSize.width, data.renderPlan.finalCanvasSize.height};
  std::optional<LayoutRenderSample> sample;
  std::optional<LayoutPanes> panes;
  bool morphing = false;
  if (adapter) {
    LayoutDrawingContext context;
    context.paneFollowCenter = motion.followWindowCenter;
    context.followsWhileZoomed = motion.followsCursorWithinSafeZone;
    context.canvasRect = canvasRect;
    context.contentRect = data.renderPlan.videoContentRect;
    context.cornerRadiusPixels = data.renderPlan.cornerRadiusPixels;
    context.screenSourceSize = crop->cropPixelSize;
    context.presenterSourceSize = cameraSize.isEmpty() ? Size{} : Size{double(cameraSize.width()), double(cameraSize.height())};
    context.zoomProgress = motion.progress;
    sample = adapter->sample(sourceTime, morph, context);
    morphing = sample->isMorphing;
    panes = layoutPanes(*presentation, canvasRect, data.renderPlan.videoContentRect, motion.progress);
  }

  // Card geometry.
  const Size croppedSize = crop->cropPixelSize;
  const CardCameraTransform card = cardTransformFor(data, croppedSize, motion, presentation, mode, sample, panes, morphing);
  if (!(card.baseCardRect.width() > 0) || !(card.baseCardRect.height() > 0)) {
    exportLog().error("[COMPOSITOR]", {{"invalidVideoContentFrame", true}, {"time", t}});
    return std::unexpected(CompositorError::invalidContentGeometry());
  }
  const bool fill = presentation && presentation->screenFraming == LayoutFraming::fill && mode != LayoutMode::floating;
  const auto base = FrameLayers::renderBaseLayer(croppedSize, card.baseCardRect, std::nullopt, fill);
  if (!base) return std::unexpected(CompositorError::baseLayerFailed());
  const SourceToCanvas mapping{*crop, extent, imageCropRect, *base, card};
  // The card shows the base layer where it overlaps the card's rectangle, rounded.
  const Rect visibleCard = base->placedRect().intersection(card.baseCardRect).value_or(card.baseCardRect);
  const double s = card.scale;
  const Point cardTopLeft = mapping.applyCard(visibleCard.origin);
  const QRectF cardOnCanvas(cardTopLeft.x, cardTopLeft.y, visibleCard.width() * s, visibleCard.height() * s);
  const double cardRadius = std::max(0.0, card.cornerRadiusPixels) * s;
  const QPainterPath cardPath = roundedRectPath(cardOnCanvas, cardRadius);

  const double screenOpacity = std::clamp(sample ? sample->screenOpacity : 1.0, 0.0, 1.0);
  const bool sharedShadow = mode == LayoutMode::split || (morphing && sample && sample->isJoinedMorph);
  const bool drawsCard = screenOpacity > 0 && !(mode == LayoutMode::camera && !morphing);

  QImage canvas(pixels, destination.width(), destination.height(), destination.bytesPerRow(0), QImage::Format_ARGB32_Premultiplied);
  // Outside a canvas smaller than the buffer the frame is black.
  if (destination.width() > canvasWidth || destination.height() > canvasHeight) {
    if (traces_)
      exportLog().debug(fmt::format("[COMPOSITOR] Padding detected! canvas={} buffer={} -> Compositing over BLACK", sizeText(canvasWidth, canvasHeight),
                                    sizeText(destination.width(), destination.height())));
    canvas.fill(Qt::black);
  }
  if (traces_)
    exportLog().debug(fmt::format("[BG_VERIFY] t={:.3f} isZooming={} canvas={} videoRect={} srcExtent={} willCompositeBackground=true", t,
                                  result.isZooming, rectText(canvasRect), rectText(data.renderPlan.videoContentRect),
                                  rectText(Rect{0, 0, extent.width, extent.height})));
  // The inside of the card's corners, which an opaque card's own pixels fill.
  const QRect innerCard = cardOnCanvas.adjusted(cardRadius + 1, cardRadius + 1, -cardRadius - 1, -cardRadius - 1).toRect();
  // An opaque NV12 card wholly on the canvas is scaled straight into it, before the background is
  // copied around it, when its rim keeps a pixel all round the inside: the painter's brush tiles,
  // so where the path overhangs the scaled picture it reads the picture's outer rows and columns,
  // which must be the rim's that are set aside.
  const QRect canvasArea(0, 0, canvasWidth, canvasHeight);
  const QRect cardPixels = targetPixels(cardOnCanvas);
  const bool cardInPlace = cardFromNv12 && screenOpacity >= 1 && !sharedShadow && !innerCard.isEmpty() && canvasArea.contains(cardPixels) &&
                           cardPixels.adjusted(1, 1, -1, -1).contains(innerCard);
  const QRectF sourcePart = drawsCard ? QRectF((visibleCard.minX() - base->translationOrigin.x) / base->uniformScale + imageCropRect.minX(),
                                               (visibleCard.minY() - base->translationOrigin.y) / base->uniformScale + imageCropRect.minY(),
                                               visibleCard.width() / base->uniformScale, visibleCard.height() / base->uniformScale)
                                      : QRectF();
  // Such a card, on the canvas or zoomed past it, may go straight into an NV12 output frame: its
  // inside (across its full width between the corners' rows and its full height between their
  // columns, a pixel in from the antialiased edges, to even pixels so the chroma pairs are the
  // card's alone) is scaled into the output where the canvas shows it and never passes through
  // BGRA. The rim, what lies around the card (unless a backdrop stands in for it) and the card
  // under the overlays are drawn as BGRA and converted.
  PixelBuffer nv12 = std::move(input.nv12Destination);
  QRegion direct;
  if (drawsCard && cardFromNv12 && screenOpacity >= 1 && !sharedShadow && !innerCard.isEmpty() && nv12 &&
      nv12.format() == input.screen.format() && nv12.isUniquelyReferenced() && nv12.width() == canvasWidth &&
      nv12.height() == canvasHeight && destination.width() == canvasWidth && destination.height() == canvasHeight && canvasWidth % 2 == 0 &&
      canvasHeight % 2 == 0 &&
      canScaleNv12Bilinear(Rect{sourcePart.x(), sourcePart.y(), sourcePart.width(), sourcePart.height()}, cardPixels.width(), cardPixels.height())) {
    const auto evenInside = [](int first, int last) { return std::pair{(first + 1) & ~1, (last + 1) & ~1}; };  // [first, last] to [begin, end)
    const auto [edgeLeft, edgeRight] = evenInside(static_cast<int>(std::ceil(cardOnCanvas.left())) + 1,
                                                  static_cast<int>(std::floor(cardOnCanvas.right())) - 2);
    const auto [edgeTop, edgeBottom] = evenInside(static_cast<int>(std::ceil(cardOnCanvas.top())) + 1,
                                                  static_cast<int>(std::floor(cardOnCanvas.bottom())) - 2);
    const auto [cornerLeft, cornerRight] = evenInside(innerCard.left(), innerCard.right());
    const auto [cornerTop, cornerBottom] = evenInside(innerCard.top(), innerCard.bottom());
    const QRect across(edgeLeft, cornerTop, edgeRight - edgeLeft, cornerBottom - cornerTop);
    const QRect down(cornerLeft, edgeTop, cornerRight - cornerLeft, edgeBottom - edgeTop);
    if (!across.isEmpty() && !down.isEmpty()) direct = QRegion(across).united(down).intersected(canvasArea);
  }
  // The crop pixels behind the visible card, scaled straight to their place on the canvas.
  ScaledPart part;
  if (!direct.isEmpty()) {
    part = nv12Card(input.screen, sourcePart, cardPixels, direct, nv12);
    if (part.image.isNull()) direct = QRegion();
  }
  if (direct.isEmpty() && drawsCard)
    part = cardFromNv12 ? scaledPart(input.screen, sourcePart, cardOnCanvas, cardInPlace ? &canvas : nullptr, canvasArea)
                        : scaledPart(upright, sourcePart, cardOnCanvas, nullptr, canvasArea);
  // An opaque card replaces every pixel inside its corners' reach (the brush tiles, so its picture
  // covers the whole path): the background is not copied there.
  QRect cardInterior;
  if (!part.image.isNull() && screenOpacity >= 1) cardInterior = innerCard.intersected(canvasArea);
  if (part.inPlace) part.image = rimAside(part, cardInterior);
  const QImage backgroundPicture = background(data, canvasWidth, canvasHeight);
  const FrameLayers::ShadowPicture cardShadow =
      drawsCard && !sharedShadow && data.shadowStyle != ShadowStyle::none && data.originalCaptureSize.width > 0
          ? shadow(visibleCard.size, card.cornerRadiusPixels, data.shadowStyle, visibleCard.width() / data.originalCaptureSize.width)
          : FrameLayers::ShadowPicture{};
  // A card drawn into NV12 that keeps its place stands on a backdrop made once (background and
  // shadow, as BGRA and NV12): only its rim is drawn as BGRA, between `edged` (the card's pixels
  // to even edges) and its inside.
  std::shared_ptr<const Backdrop> behind;
  QRect edged;
  if (!direct.isEmpty()) {
    edged = QRect(part.origin, QPoint((part.origin.x() + part.image.width() - 1) | 1, (part.origin.y() + part.image.height() - 1) | 1))
                .intersected(canvasArea);
    // The background picture stands for the look behind the card: cached, the same look gives the same picture.
    const std::string key = fmt::format("{}|{}|{:.6f},{:.6f},{:.6f},{:.6f}|{:.6f}|{:.6f}|{:.6f},{:.6f}|{}|{}|{}", backgroundPicture.cacheKey(),
                                        static_cast<int>(nv12.format()), cardOnCanvas.x(), cardOnCanvas.y(), cardOnCanvas.width(),
                                        cardOnCanvas.height(), cardRadius, s, visibleCard.width(), visibleCard.height(), card.cornerRadiusPixels,
                                        static_cast<int>(data.shadowStyle), data.originalCaptureSize.width);
    behind = backdrop(key, [&] {
      Backdrop made{PixelBuffer::create(canvasWidth, canvasHeight, PixelFormat::bgra), PixelBuffer::create(canvasWidth, canvasHeight, nv12.format())};
      QImage picture(made.bgra.mutablePlaneData(0), canvasWidth, canvasHeight, made.bgra.bytesPerRow(0), QImage::Format_ARGB32_Premultiplied);
      copyBackground(picture, backgroundPicture, canvasWidth, canvasHeight, QRect());
      if (!cardShadow.image.isNull()) {
        QPainter painter(&picture);
        painter.setClipRect(canvasArea);
        painter.setRenderHint(QPainter::Antialiasing);
        paintCardShadow(painter, cardShadow, cardOnCanvas, s, cardRadius, screenOpacity, canvasArea);
      }
      convertBgraToNv12(made.bgra, made.nv12);
      return made;
    });
  }
  if (behind) {
    // Around the card the output is the backdrop; on its rim the BGRA frame starts from it.
    copyRegion(nv12, behind->nv12, QRegion(canvasArea).subtracted(edged));
    copyRegion(pixels, destination.bytesPerRow(0), behind->bgra.planeData(0), behind->bgra.bytesPerRow(0), QRegion(edged).subtracted(direct));
  } else {
    // Every frame stands on the background, a morph between unjoined layouts too. It is opaque, so
    // it is copied rather than blended.
    copyBackground(canvas, backgroundPicture, canvasWidth, canvasHeight, cardInterior);
  }
  QPainter painter(&canvas);
  painter.setClipRect(QRect(0, 0, canvasWidth, canvasHeight));
  painter.setRenderHint(QPainter::Antialiasing);

  bool shadowDrawn = false;
  if (sharedShadow && data.shadowStyle != ShadowStyle::none) {
    const Rect bounds = FrameLayers::layoutContentBounds(morphing, sample, data.renderPlan);
    const auto picture = shadow(bounds.size, data.renderPlan.cornerRadiusPixels, data.shadowStyle,
                                data.originalCaptureSize.width > 0 ? bounds.width() / data.originalCaptureSize.width : 0);
    if (!picture.image.isNull()) {
      painter.drawImage(QPointF(bounds.minX() - picture.cardOrigin.x, bounds.minY() - picture.cardOrigin.y), picture.image);
      shadowDrawn = true;
    }
  }
  if (!cardShadow.image.isNull()) {
    if (!behind) paintCardShadow(painter, cardShadow, cardOnCanvas, s, cardRadius, screenOpacity, canvasArea);
    shadowDrawn = true;
  }
  if (traces_ && morphing)
    exportLog().debug(fmt::format("[CARD_CAMERA] t={:.3f} progress={:.4f} gain={:.4f} scale={:.4f} base={} transformed={} shadow={}", t,
                                  card.zoomProgress, card.fullBleedGain, card.scale, rectText(card.baseCardRect), rectText(cardOnCanvas),
                                  shadowDrawn ? "YES" : "NO"));
  if (drawsCard) {
    if (!part.image.isNull()) {
      QBrush brush(part.image);
      brush.setTransform(QTransform::fromTranslate(part.origin.x(), part.origin.y()));
      painter.save();
      painter.setOpacity(screenOpacity);
      // Inside its corners an opaque card's pixels are the picture's own: copied (unless scaled there, or drawn into the
      // NV12 output), and only the rounded rim is filled through the painter.
      const QRect copied = part.opaque ? cardInterior.intersected(QRect(part.origin, part.image.size())) : QRect();
      if (!direct.isEmpty()) {
        painter.setClipRegion(QRegion(0, 0, canvasWidth, canvasHeight).subtracted(direct));
      } else if (!copied.isEmpty()) {
        if (!part.inPlace)
          for (int y = copied.top(); y <= copied.bottom(); ++y)
            std::memcpy(pixels + static_cast<std::ptrdiff_t>(y) * destination.bytesPerRow(0) + static_cast<std::ptrdiff_t>(copied.left()) * 4,
                        part.image.constScanLine(y - part.origin.y()) + static_cast<std::ptrdiff_t>(copied.left() - part.origin.x()) * 4,
                        static_cast<std::size_t>(copied.width()) * 4);
        painter.setClipRegion(QRegion(0, 0, canvasWidth, canvasHeight).subtracted(QRegion(copied)));
      }
      painter.fillPath(cardPath, brush);
      painter.restore();
    }
  }

  // Everything drawn over the card, gathered with the rectangles it covers before any of it is
  // drawn: under an NV12 output the card's pixels there are put back into the BGRA frame first.
  struct Overlay {
    QRectF bounds;
    std::function<void(QPainter&)> draw;
  };
  std::vector<Overlay> overlays;

  // Click ripples and the pointer, never in the camera layout.
  const bool cursorOn = data.enableCursor;
  const auto plan = data.clickEffectTimeline.framePlan(t, cursorOn && data.cursorClickEffectsSettings.isCursorPressEnabled,
                                                       cursorOn && data.cursorClickEffectsSettings.isClickRippleEnabled);
  bool cursorDrawn = false;
  if (mode != LayoutMode::camera) {
    const double rippleFactor = FrameLayers::rippleScale(data.outputAspectRatio, *crop, data.renderPlan, extent.width, extent.height,
                                                         data.paddingPercent);
    const double f = canvasWidth > 0 && canvasHeight > 0 ? std::min(canvasWidth, canvasHeight) / 1080.0 : 1.0;
    auto& d = result.diagnostics;
    struct Ring {
      QPointF centre;
      double radius, contrastWidth, foregroundWidth, opacity;
    };
    std::vector<Ring> rings;
    QRectF ringBounds;
    for (const auto& ripple : plan.ripples) {
      const auto point = mapping.map(ripple.captureLocalPoint);
      if (!point) {
        ++d.rippleMappingFailures;
        continue;
      }
      const double r = rippleFactor * f * ripple.radius;
      const double wc = rippleFactor * f * ripple.contrastLineWidth;
      const double wf = rippleFactor * f * ripple.foregroundLineWidth;
      if (!(r > 0) || !(wc > 0) || !(wf > 0)) {
        ++d.rippleStrokeFailures;
        continue;
      }
      rings.push_back({QPointF(point->x, point->y), r, wc, wf, std::clamp(ripple.opacity, 0.0, 1.0)});
      const double reach = r + std::max(wc, wf) / 2;
      ringBounds |= QRectF(point->x - reach, point->y - reach, 2 * reach, 2 * reach);
      ++d.ripplesDrawn;
    }
    d.renderedRipple = d.ripplesDrawn > 0;
    if (!rings.empty())
      overlays.push_back({ringBounds, [&cardPath, rings = std::move(rings)](QPainter& p) {
                            p.save();
                            p.setClipPath(cardPath, Qt::IntersectClip);
                            p.setBrush(Qt::NoBrush);
                            for (const Ring& ring : rings) {
                              // A faint dark ring under a white one, both centred on the ripple's radius.
                              p.setPen(QPen(QColor::fromRgbF(0, 0, 0, static_cast<float>(ring.opacity * 0.25)), ring.contrastWidth));
                              p.drawEllipse(ring.centre, ring.radius, ring.radius);
                              p.setPen(QPen(QColor::fromRgbF(1, 1, 1, static_cast<float>(ring.opacity)), ring.foregroundWidth));
                              p.drawEllipse(ring.centre, ring.radius, ring.radius);
                            }
                            p.restore();
                          }});

    if (cursorOn) {
      const CursorFrameDecision decision = input.cursor ? *input.cursor : resolveCursorFrameAlone(data, sourceTime, input.frameIntervalSeconds);
      if (auto placed = placeCursor(decision, data, mapping, t, plan.pressScale, *cursorImages_)) {
        cursorDrawn = true;
        if (plan.pressScale < 1) {
          d.renderedPress = true;
          d.pressScale = plan.pressScale;
        }
        const bool clipped = data.sourceCropSettings.rect().has_value();
        overlays.push_back({placed->bounds, [&cardPath, clipped, placed = std::move(*placed)](QPainter& p) {
                              p.save();
                              if (clipped) p.setClipPath(cardPath, Qt::IntersectClip);
                              paintCursor(p, placed);
                              p.restore();
                            }});
      }
    }
  }

  // Camera card.
  bool cameraDrawn = false;
  if (!cameraSize.isEmpty() && mode != LayoutMode::screen) {
    FrameLayers::CameraCardRequest request;
    request.cameraSize = {double(cameraSize.width()), double(cameraSize.height())};
    request.fill = true;
    if (presentation && sample) {
      request.presentationSettings = presentation->cameraSettings;
      request.fill = presentation->presenterFraming == LayoutFraming::fill;
      request.zoom = presentation->presenterScale;
      const Point focal = presentation->effectivePresenterFocalPoint();
      request.focalPointX = focal.x, request.focalPointY = focal.y;
      if (sample->presenterFrame) {
        request.pane = sample->presenterFrame;
        request.exactPane = true;
      }
      if (morphing && sample->presenterMediaRect && sample->presenterFrame) {
        // The morph's media rectangle is on the canvas; the card wants it in card pixels.
        const Rect& m = *sample->presenterMediaRect;
        request.mediaRectOverride = Rect{m.minX() - sample->presenterFrame->minX(), m.minY() - sample->presenterFrame->minY(), m.width(), m.height()};
      }
      request.cornerRadiusOverride = sample->presenterCornerRadiusPixels;
      request.opacity = sample->presenterOpacity;
      // The smart camera moves the floating card out of the pointer's way.
      if (!morphing && mode == LayoutMode::floating && (presentation->keepCursorClear || presentation->shrinkDuringZoom) &&
          data.compiledSmartCameraPlan) {
        if (auto smart = data.compiledSmartCameraPlan->sample(t, motion.progress)) {
          request.frameOverride = smart->frame;
          request.pane = std::nullopt;
          request.exactPane = false;
          request.opacity *= smart->opacity;
        }
      }
    }
    if (auto placement = FrameLayers::placeCameraCard(request, data.renderPlan, data.cameraSettings)) {
      CameraCardPicture picture = cameraCard(input.camera, data.cameraPreferredTransform, cameraImage, *placement);
      if (!picture.image.isNull()) {
        cameraDrawn = true;
        overlays.push_back({toQ(placement->card), [picture = std::move(picture), placement = *placement](QPainter& p) {
                              drawCameraCard(p, picture.image, picture.origin, placement);
                            }});
      }
    }
  }

  // Keyboard overlay, the layout dip toward the background, the watermark.
  const KeyboardOverlayRenderState keyboard = input.keyboard ? *input.keyboard : [&] {
    KeyboardOverlayTimelineResolver resolver;
    return resolver.resolve(data.keyboardTimeline, data.keyboardOverlaySettings, sourceTime, data.keyboardSegmentBoundary.eventFloor(t));
  }();
  const auto& k = data.keyboardOverlaySettings;
  if (auto overlay = renderKeyboardOverlayImage(keyboard.tokens, keyboard.isVisible, keyboard.isPressed, k.position, k.style, k.accentPreset,
                                                k.customAccentHex, keyboard.opacity, canvasWidth, canvasHeight)) {
    const QPointF at(overlay->topLeft.x, overlay->topLeft.y);
    overlays.push_back({QRectF(at, overlay->image.size()), [at, image = std::move(overlay->image)](QPainter& p) { p.drawImage(at, image); }});
  }
  if (data.layoutTransitionPlan) {
    const double dip = std::clamp(LayoutTransitionPlan::dipOpacity(data.layoutTransitionPlan->dips, t), 0.0, 1.0);
    if (dip < 1)
      overlays.push_back({QRectF(canvasArea), [dip, &backgroundPicture](QPainter& p) {
                            p.save();
                            p.setOpacity(1 - dip);
                            p.drawImage(QPoint(0, 0), backgroundPicture);
                            p.restore();
                          }});
  }
  bool watermarkDrawn = false;
  if (data.isWatermarkEnabled) {
    if (auto image = watermark(data)) {
      watermarkDrawn = true;
      const auto placement = FrameLayers::watermarkPlacement({double(image->width()), double(image->height())},
                                                             data.renderPlan.finalCanvasSize, data);
      overlays.push_back({toQ(placement.rect), [placement, image = std::move(*image)](QPainter& p) {
                            p.save();
                            p.setRenderHint(QPainter::SmoothPixmapTransform);
                            p.setOpacity(placement.opacity);
                            p.drawImage(toQ(placement.rect), image);
                            p.restore();
                          }});
    }
  }
  // Under an NV12 output, the card's pixels each overlay covers (to whole even pixels, with a pixel
  // of the painter's smoothing around) go back into the BGRA frame before anything is drawn on it.
  std::vector<QRect> redrawn;
  if (!direct.isEmpty())
    for (const Overlay& overlay : overlays) {
      const QRect reach = overlay.bounds.adjusted(-2, -2, 2, 2).toAlignedRect();
      const QRect even = QRect(QPoint(reach.left() & ~1, reach.top() & ~1), QPoint(reach.right() | 1, reach.bottom() | 1)).intersected(canvasArea);
      if (even.isEmpty()) continue;
      if (behind) {
        // Off the card the frame behind the overlay is the backdrop's.
        const QRegion off = QRegion(even).subtracted(edged);
        copyRegion(pixels, destination.bytesPerRow(0), behind->bgra.planeData(0), behind->bgra.bytesPerRow(0), off);
        for (const QRect& area : off) redrawn.push_back(area);
      }
      for (const QRect& covered : direct.intersected(even)) {
        convertNv12Area(nv12, covered, pixels, destination.bytesPerRow(0), QPoint(0, 0));
        redrawn.push_back(covered);
      }
    }
  for (const Overlay& overlay : overlays) overlay.draw(painter);
  painter.end();
  if (traces_)
    exportLog().debug(fmt::format("[BG_VERIFY] composeSummary: bgUsed=true overlays: camera={} cursor={} watermark={}", cameraDrawn, cursorDrawn,
                                  watermarkDrawn));

  if (!direct.isEmpty()) {
    // The BGRA frame around the card's inside and under the overlays into the output.
    for (const QRect& area : QRegion(behind ? edged : canvasArea).subtracted(direct))
      convertBgraToNv12(destination, nv12, area.x(), area.y(), area.width(), area.height());
    for (const QRect& area : redrawn) convertBgraToNv12(destination, nv12, area.x(), area.y(), area.width(), area.height());
    nv12.setColorAttachments(exportColorAttachments(data.outputColorProfile));
    result.pixels = std::move(nv12);
    return result;
  }
  result.unusedNv12 = std::move(nv12);
  destination.setColorAttachments(exportColorAttachments(data.outputColorProfile));
  result.pixels = std::move(destination);
  return result;
}

}  // namespace qf

/*
 * Scales composed BGRA frames into view-sized surfaces and lends those surfaces to paints. A
 * surface is reserved when the pool hands it out, travels inside a presentation, and can be lent
 * again only after release, so each path that takes one must also give it back. The presenter
 * keeps at most one presentation rendered ahead, and a paint either takes that one or renders its
 * own. The pool's mutex guards its list and the reservation flags, while the pixels are written
 * outside the lock by whoever holds the reservation.
 */
#include "render/PreviewSurfacePool.h"

#include <libyuv/planar_functions.h>

#include <algorithm>

#include "platform/media/BgraScale.h"
#include "platform/system/Clock.h"

namespace qf {

// Qt scales in integers and rounds down: 1080 x 1920 in 800 x 600 gives 337 x 600, and the left
// edge is (800 - 337) / 2 = 231.
QRect fittedRect(QSize imageSize, QRect area) {
  if (imageSize.isEmpty() || area.isEmpty()) return {};
  const QSize fitted = imageSize.scaled(area.size(), Qt::KeepAspectRatio);
  return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2, fitted.width(),
               fitted.height());
}

std::optional<PreviewVideoPlacement> PreviewVideoPlacement::make(QSize canvasPixelSize, QSize hostPixelSize) {
  if (canvasPixelSize.isEmpty() || hostPixelSize.isEmpty()) return std::nullopt;
  const QRect card = fittedRect(canvasPixelSize, QRect(QPoint(), hostPixelSize)) & QRect(QPoint(), hostPixelSize);
  // A very long, thin canvas can round to nothing: 10000 x 1 in a 100 x 100 view has height 0, so
  // there is no placement.
  if (card.width() < 1 || card.height() < 1) return std::nullopt;
  return PreviewVideoPlacement{card, hostPixelSize};
}

std::shared_ptr<PreviewVideoSurface> PreviewVideoSurfacePool::acquire(QSize size, const std::optional<ColorAttachments>& colorSpace,
                                                                      double now) {
  if (size.isEmpty()) return nullptr;
  std::lock_guard lock(mutex_);
  // Idle surfaces of another size or colour space are of no more use; reserved ones stay until
  // they come back.
  std::erase_if(pool_, [&](const auto& s) { return !s->isReserved && (s->pixelSize != size || s->colorSpace != colorSpace); });
  std::shared_ptr<PreviewVideoSurface> taken;
  for (const auto& s : pool_) {
    // A surface can be given back while an image still reads its pixels; handing it out then would
    // overwrite a picture being painted.
    if (s->isReserved || s->isInUse()) continue;
    if (!taken || s->releasedAt < taken->releasedAt) taken = s;
  }
  // Reserved surfaces of an earlier size count towards the limit too, so just after a resize fewer
  // new ones can be made.
  const bool full = static_cast<int>(pool_.size()) >= kMaximumSurfaces;
  // A surface just given back may still be on its way to the screen: while the pool may grow, let
  // it rest.
  if (taken && !full && now - taken->releasedAt <= kMinimumRestSeconds) taken.reset();
  // With five surfaces, one given back 0.03 s ago is passed over here and a sixth is made.
  if (!taken) {
    if (full) return nullptr;
    auto pixels = PixelBuffer::create(size.width(), size.height(), PixelFormat::bgra);
    if (!pixels) return nullptr;
    taken = std::make_shared<PreviewVideoSurface>(PreviewVideoSurface{std::move(pixels), size, colorSpace});
    pool_.push_back(taken);
    ++made_;
  }
  // Set under the same lock as the search, so two threads cannot take one surface.
  taken->isReserved = true;
  return taken;
}

void PreviewVideoSurfacePool::release(const std::shared_ptr<PreviewVideoSurface>& surface, double now) {
  if (!surface) return;
  std::lock_guard lock(mutex_);
  // A second give-back stops before the time is touched, so it cannot prolong the rest or change
  // the oldest-first order in acquire.
  if (!surface->isReserved) return;
  surface->isReserved = false;
  surface->releasedAt = now;
}

void PreviewVideoSurfacePool::purge() {
  std::lock_guard lock(mutex_);
  // The pool drops only its own reference; a holder of a dropped surface keeps it alive.
  std::erase_if(pool_, [](const auto& s) { return !s->isReserved; });
}

int PreviewVideoSurfacePool::surfaceCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(pool_.size());
}

int PreviewVideoSurfacePool::reservedCount() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(std::count_if(pool_.begin(), pool_.end(), [](const auto& s) { return s->isReserved; }));
}

int PreviewVideoSurfacePool::surfacesMade() const {
  std::lock_guard lock(mutex_);
  return made_;
}

bool PreviewVideoSurfacePool::holds(const PreviewVideoSurface* surface) const {
  std::lock_guard lock(mutex_);
  return std::any_of(pool_.begin(), pool_.end(), [&](const auto& s) { return s.get() == surface; });
}

QImage PreviewVideoPresentation::image() const {
  if (!surface || !surface->pixels) return {};
  const PixelBuffer& pixels = surface->pixels;
  // This extra reference makes isInUse() true until the last copy of the image is gone and the
  // cleanup function deletes it.
  auto* holder = new PixelBuffer(pixels);
  // Opaque by construction (the canvas is, and the margin is black): the cheapest format to copy.
  return QImage(pixels.planeData(0), pixels.width(), pixels.height(), static_cast<qsizetype>(pixels.bytesPerRow(0)), QImage::Format_RGB32,
                [](void* p) { delete static_cast<PixelBuffer*>(p); }, holder);
}

std::optional<PreviewVideoPresentation> renderPreviewPresentation(PreviewVideoSurfacePool& pool, const PixelBuffer& frame,
                                                                  std::uint64_t serial, const PreviewVideoPlacement& placement, double now) {
  if (!frame || frame.format() != PixelFormat::bgra) return std::nullopt;
  const auto colorSpace = frame.colorAttachments();
  // An untagged frame asks for no colour space, so it matches surfaces that were never tagged.
  auto surface = pool.acquire(placement.surfacePixelSize, colorSpace.isEmpty() ? std::nullopt : std::optional(colorSpace), now);
  if (!surface) return std::nullopt;
  std::uint8_t* out = surface->pixels.mutablePlaneData(0);
  if (!out) {
    // Without this the surface would stay reserved for good and take up one of the six places.
    pool.release(surface, now);
    return std::nullopt;
  }
  const int stride = surface->pixels.bytesPerRow(0);
  const QRect& card = placement.cardInSurface;
  // The margin is written only when the canvas moved inside this surface.
  if (surface->writtenRegion != card) {
    // The whole surface is blackened and the card then drawn over it. A new surface has an empty
    // region, which equals no valid card, so its first render always clears.
    libyuv::ARGBRect(out, stride, 0, 0, surface->pixelSize.width(), surface->pixelSize.height(), 0xFF000000u);
    surface->writtenRegion = card;
  }
  scaleBgra(frame.planeData(0), frame.bytesPerRow(0), frame.width(), frame.height(), out + card.y() * stride + card.x() * 4, stride, card.width(),
            card.height());
  if (!colorSpace.isEmpty()) surface->pixels.setColorAttachments(colorSpace);
  return PreviewVideoPresentation{{serial, placement}, std::move(surface)};
}

PreviewSurfacePresenter::~PreviewSurfacePresenter() { releaseSpeculative(); }

void PreviewSurfacePresenter::setCurrent(PixelBuffer frame, std::uint64_t serial) {
  current_ = std::move(frame);
  currentSerial_ = serial;
}

void PreviewSurfacePresenter::offerAhead(PreviewVideoPresentation presentation, double encodeMs) {
  if (presentation.key.frameSerial < currentSerial_) {
    pool_->release(presentation.surface, hostTimeSeconds());
    return;
  }
  // Must come before the assignment, or the replaced surface would stay reserved with nobody left
  // to release it.
  releaseSpeculative();
  speculative_ = std::move(presentation);
  if (events_.renderedAhead) events_.renderedAhead(encodeMs);
}

void PreviewSurfacePresenter::releaseSpeculative() {
  if (speculative_) pool_->release(speculative_->surface, hostTimeSeconds());
  speculative_.reset();
}

std::optional<PreviewVideoPresentation> PreviewSurfacePresenter::makePresentation(QSize hostPixelSize,
                                                                                  const std::optional<PreviewVideoRenderKey>& shown) {
  if (!current_) return std::nullopt;
  const auto placement = PreviewVideoPlacement::make(QSize(current_.width(), current_.height()), hostPixelSize);
  if (!placement) return std::nullopt;
  const PreviewVideoRenderKey key{currentSerial_, *placement};
  if (shown == key) return std::nullopt;
  if (speculative_ && speculative_->key == key) {
    // The reservation passes to the caller, who must call releasePresentation.
    auto taken = std::move(*speculative_);
    speculative_.reset();
    ++aheadHits_;
    if (events_.presented) events_.presented(true);
    return taken;
  }
  // Anything waiting under another key goes back, even a newer frame. Doing it before the render
  // lets a full pool reuse that surface at once.
  releaseSpeculative();
  auto made = renderPreviewPresentation(*pool_, current_, currentSerial_, *placement, hostTimeSeconds());
  if (!made) {
    if (events_.renderFailed) events_.renderFailed();
    return std::nullopt;
  }
  ++aheadMisses_;
  if (events_.presented) events_.presented(false);
  return made;
}

void PreviewSurfacePresenter::releasePresentation(const PreviewVideoPresentation& presentation) {
  pool_->release(presentation.surface, hostTimeSeconds());
}

}  // namespace qf

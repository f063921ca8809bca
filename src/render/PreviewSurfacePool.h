#pragma once
// The surfaces the preview shows. A composed frame is drawn once into a surface of the view's own
// pixel size (the canvas fitted inside, black around it), so a paint only copies a ready picture.
// Surfaces come from a small pool and go back to it, so the steady path allocates nothing per
// frame. The frame of the next paint is rendered ahead (on the composition worker) and kept as
// the speculative presentation; the paint takes it when its key (frame serial and placement)
// matches and renders on the spot otherwise.
//
//   PreviewVideoSurfacePool pool;
//   auto ahead = renderPreviewPresentation(pool, composed, serial, *placement, hostTimeSeconds());
//   presenter.offerAhead(std::move(*ahead), encodeMs);               // main thread
//   if (auto p = presenter.makePresentation(canvasPixelSize, shownKey)) show(p->image());
//   presenter.releasePresentation(old);                               // each one exactly once
#include <QImage>
#include <QRect>
#include <QSize>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "platform/media/PixelBuffer.h"

namespace qf {

// Where a picture of `imageSize` is drawn inside `area`: the largest rectangle of its aspect,
// centred, in whole pixels.
QRect fittedRect(QSize imageSize, QRect area);

// Where the composed canvas goes in a surface covering the view.
struct PreviewVideoPlacement {
  QRect cardInSurface;      // pixels of the surface; always inside it and at least 1 × 1
  QSize surfacePixelSize;   // the view's pixel size
  // None for an empty canvas or view.
  static std::optional<PreviewVideoPlacement> make(QSize canvasPixelSize, QSize hostPixelSize);
  bool operator==(const PreviewVideoPlacement&) const = default;
};

// Whether a surface already rendered can be shown again or a new render is needed.
struct PreviewVideoRenderKey {
  std::uint64_t frameSerial = 0;
  PreviewVideoPlacement placement;
  bool operator==(const PreviewVideoRenderKey&) const = default;
};

// One pooled picture. Identity matters: the pool hands the same object out again.
struct PreviewVideoSurface {
  PixelBuffer pixels;  // BGRA of `pixelSize`
  QSize pixelSize;
  std::optional<ColorAttachments> colorSpace;
  bool isReserved = false;
  double releasedAt = 0;  // host seconds of the last give-back; 0 for a new surface
  QRect writtenRegion;    // where the last render put the canvas (black elsewhere)
  // Someone still reads the pixels (an image a canvas paints, an upload not done yet).
  bool isInUse() const { return pixels && !pixels.isUniquelyReferenced(); }
};

// At most six surfaces; a surface given back rests 0.05 s before reuse unless the pool is full.
// Any thread: the composition worker renders ahead into surfaces the main thread gives back.
class PreviewVideoSurfacePool {
public:
  static constexpr int kMaximumSurfaces = 6;
  static constexpr double kMinimumRestSeconds = 0.05;

  // A reserved surface of `size` in `colorSpace`, or none when every allowed surface is reserved
  // or still in use (or the size is empty).
  std::shared_ptr<PreviewVideoSurface> acquire(QSize size, const std::optional<ColorAttachments>& colorSpace, double now);
  // Gives a surface back; one not from this pool, or already given back, is ignored.
  void release(const std::shared_ptr<PreviewVideoSurface>& surface, double now);
  // Drops every surface that is not reserved.
  void purge();

  int surfaceCount() const;
  int reservedCount() const;
  // Surfaces made since the pool was created (a steady path stops making them).
  int surfacesMade() const;
  bool holds(const PreviewVideoSurface* surface) const;

private:
  mutable std::mutex mutex_;
  std::vector<std::shared_ptr<PreviewVideoSurface>> pool_;
  int made_ = 0;
};

struct PreviewVideoPresentation {
  PreviewVideoRenderKey key;
  std::shared_ptr<PreviewVideoSurface> surface;
  // The surface's pixels as an image; the surface counts as in use while the image lives.
  QImage image() const;
};

// Renders the composed frame `frame` (BGRA) for `placement` into a surface of `pool`: the canvas
// scaled into its place, black around it. None when the pool has no surface free. Any thread.
std::optional<PreviewVideoPresentation> renderPreviewPresentation(PreviewVideoSurfacePool& pool, const PixelBuffer& frame,
                                                                  std::uint64_t serial, const PreviewVideoPlacement& placement, double now);

// What the canvases ask on every paint. Main thread.
class PreviewSurfacePresenter {
public:
  struct Events {
    // A paint took a presentation: from the speculative slot (`ahead`) or rendered on the spot.
    std::function<void(bool ahead)> presented;
    // A render ahead was kept, with its encode milliseconds.
    std::function<void(double encodeMs)> renderedAhead;
    // A render on the spot found no free surface.
    std::function<void()> renderFailed;
  };

  explicit PreviewSurfacePresenter(std::shared_ptr<PreviewVideoSurfacePool> pool) : pool_(std::move(pool)) {}
  ~PreviewSurfacePresenter();
  PreviewSurfacePresenter(const PreviewSurfacePresenter&) = delete;
  PreviewSurfacePresenter& operator=(const PreviewSurfacePresenter&) = delete;

  void setEvents(Events events) { events_ = std::move(events); }
  PreviewVideoSurfacePool& pool() { return *pool_; }

  // The frame paints show from now on (the composed canvas), with its serial.
  void setCurrent(PixelBuffer frame, std::uint64_t serial);
  std::uint64_t currentSerial() const { return currentSerial_; }
  // Keeps a render ahead as the speculative presentation (the one it replaces goes back). One for
  // an older frame than the current one goes straight back.
  void offerAhead(PreviewVideoPresentation presentation, double encodeMs);
  // Gives the speculative presentation back (a seek: what was rendered ahead is stale).
  void releaseSpeculative();
  const std::optional<PreviewVideoPresentation>& speculative() const { return speculative_; }
  // Presentations taken from the speculative slot, and rendered on the spot, since creation.
  int aheadHits() const { return aheadHits_; }
  int aheadMisses() const { return aheadMisses_; }

  // A presentation of the current frame for a view of `hostPixelSize`, or none when `shown`
  // already is that (or there is nothing to show).
  std::optional<PreviewVideoPresentation> makePresentation(QSize hostPixelSize, const std::optional<PreviewVideoRenderKey>& shown);
  void releasePresentation(const PreviewVideoPresentation& presentation);

private:
  std::shared_ptr<PreviewVideoSurfacePool> pool_;
  Events events_;
  PixelBuffer current_;
  std::uint64_t currentSerial_ = 0;
  std::optional<PreviewVideoPresentation> speculative_;
  int aheadHits_ = 0, aheadMisses_ = 0;
};

}  // namespace qf

#pragma once
// The pointer of an export frame. Two halves, so frames can be drawn in parallel: deciding where
// and whether the pointer shows (`resolveCursorFrame`, which carries the smoothing state from one
// frame to the next and runs in frame order) and drawing it (`placeCursor`, then `paintCursor`,
// pure). The artwork of the system style comes from `ExportCursorImages`: the shipped cursor
// files, the default arrow, and a drawn arrow when even that is missing.
#include "capture/CursorExposurePlan.h"
#include "capture/CursorSmoothingEngine.h"
#include "looks/CursorImage.h"
#include "model/CardCameraTransform.h"
#include "model/SourceCropSettings.h"
#include "render/CursorRenderingData.h"
#include "render/FrameLayers.h"

#include <QImage>
#include <QRectF>

#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

class QPainter;

namespace qf {

// The export's cursor artwork by cursor-type name, loaded on first use and kept for the export.
// Any thread.
class ExportCursorImages {
public:
  // Loads the default arrow: "normal.png" in the folder (a path, or a Qt resource prefix such as
  // ":/cursors"), then "cursors/normal.png" under it, then the drawn arrow. No folder: the
  // application's own artwork.
  explicit ExportCursorImages(std::filesystem::path artworkFolder);

  // The artwork of a cursor-type raw name; a name that is no type, has no file or whose file does
  // not load gets the default arrow, and keeps it for the rest of the export.
  std::optional<PreparedCursorImage> cursorImage(const std::string& rawName);
  const std::optional<QImage>& defaultCursorImage() const { return defaultImage_; }
  std::size_t cachedCount() const;
  int fileReads() const;

  // The 32 × 32 arrow of last resort.
  static QImage drawFallbackCursor();

private:
  std::optional<QImage> loadFile(const std::filesystem::path& path);

  std::filesystem::path folder_;
  std::optional<QImage> defaultImage_;
  mutable std::mutex mutex_;
  std::map<std::string, PreparedCursorImage> cache_;
  int fileReads_ = 0;
};

// Whether, where and how the pointer shows at one frame (before mapping to the canvas).
struct CursorFrameDecision {
  bool drawn = false;
  Point point;  // capture points, origin top left
  double opacity = 0;
  InferredCursorType type = InferredCursorType::arrow;
  CursorSmoothingEngine::CursorVisibilityState visibility = CursorSmoothingEngine::CursorVisibilityState::noEvents;
  CursorSmoothingEngine::ClickMode clickMode = CursorSmoothingEngine::ClickMode::none;
  bool operator==(const CursorFrameDecision&) const = default;
};

// Advances `state` by one frame at source time `sourceTime`. Frames must come in order.
CursorFrameDecision resolveCursorFrame(const CursorRenderingData& data, CursorSmoothingEngine::State& state, double sourceTime);
// The same for a frame on its own: the smoothing is replayed over the frames of the second
// before it, `frameInterval` apart, so the answer does not depend on which frames ran earlier.
CursorFrameDecision resolveCursorFrameAlone(const CursorRenderingData& data, double sourceTime, double frameIntervalSeconds);

// How a capture point reaches the canvas in one frame: into the visible source, refused outside
// the crop, into the cropped source's pixels, through the base layer and the card's zoom.
struct SourceToCanvas {
  SourceCropGeometry crop;
  Size sourceExtent;   // the upright frame's pixels
  Rect imageCropRect;  // in those pixels, rows from the top
  FrameLayers::BaseLayer base;
  CardCameraTransform card;

  std::optional<Point> map(Point capturePoint) const;
  // Canvas pixels per crop pixel.
  double scale() const { return base.uniformScale * card.scale; }
  Point applyCard(Point p) const;
};

// The pointer's artwork scale factor per capture point. On X11 a capture point is one screen
// pixel, so artwork sized in points is drawn at its size when the card shows the capture 1:1.
inline constexpr double kCursorArtworkScale = 1.0;

// Where the pointer (and its motion trail) of a decided frame goes: its picture drawn at each rect
// with its opacity, trail first; nothing when it is not drawn.
struct CursorPlacement {
  struct Copy {
    QRectF rect;
    double opacity = 1;
  };
  QImage image;
  bool smooth = true;  // smooth scaling; the pixel styles keep their hard edges
  std::vector<Copy> copies;
  QRectF bounds;  // of every copy, canvas pixels
};
std::optional<CursorPlacement> placeCursor(const CursorFrameDecision& decision, const CursorRenderingData& data, const SourceToCanvas& mapping,
                                           double outputTime, double pressScale, ExportCursorImages& images);
void paintCursor(QPainter& painter, const CursorPlacement& placement);

}  // namespace qf

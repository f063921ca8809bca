#pragma once
// Pointer artwork ready to draw, the image-and-hotspot answer every drawn pointer gets, and the
// pixel scan (alpha above 32) that finds the visible part of an image, shared by pack scaling and
// picker thumbnails.
#include "model/Geometry.h"

#include <QByteArray>
#include <QImage>
#include <QRect>

#include <functional>
#include <optional>
#include <string>

namespace qf {

struct PreparedCursorImage {
  QImage bitmap;  // implicitly shared: copies never copy pixels
  Size size;      // drawing units, independent of the bitmap's pixel size
  bool isTemplate = false;

  // Redraws `image` into a plain sRGB premultiplied RGBA bitmap; nothing for a point size that is
  // not positive and finite.
  static std::optional<PreparedCursorImage> prepare(const QImage& image, bool isTemplate, Size pointSize);
  // Decodes image file data (its point size from its resolution); nothing when it does not decode.
  static std::optional<PreparedCursorImage> load(const QByteArray& data);
  // A question mark in a circle, drawn as a template.
  static PreparedCursorImage unknownCursorFallback();
};

struct CursorClickEffectsSettings;
enum class CursorStyle;
enum class InferredCursorType;

// The image and hotspot every drawn pointer goes through. When nothing can be drawn the reason is
// reported once per process and per style and outcome.
struct ResolvedCursorAppearance {
  PreparedCursorImage image;
  Point hotspot;  // unit point from the image's top-left corner

  using SystemImage = std::function<std::optional<PreparedCursorImage>()>;
  static std::optional<ResolvedCursorAppearance> resolve(const CursorClickEffectsSettings& settings, InferredCursorType cursorType,
                                                         const SystemImage& systemImage);
  // The hotspot a style shows for a pointer kind (the field name is taken by the value).
  static Point hotspotFor(CursorStyle style, InferredCursorType cursorType);
  static std::string previewDecisionOutcome(const CursorClickEffectsSettings& settings);
  static void reportPreviewDecision(CursorStyle style, const std::string& outcome);
};

// The rectangle of pixels whose alpha exceeds 32, rows counted from the top; none when nothing
// is visible or the image is empty.
std::optional<QRect> visibleBounds(const QImage& image);

// The laser style's dot, drawn once per process on first use.
const PreparedCursorImage& laserDotImage();

namespace CursorThumbnailArtwork {
struct CachedArtwork {
  QImage source;
  QImage thumbnail;
  std::optional<QRect> visibleBounds;
};
// The image cut down to its visible pixels; cached per image object for the life of the process.
CachedArtwork render(const QImage& source);
}  // namespace CursorThumbnailArtwork

}  // namespace qf

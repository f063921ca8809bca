/*
 * Builds what a compositor test feeds in and reads back: images become BGRA pixel buffers, single
 * pixels come out as colours, and a minimal set of render data gives a canvas with nothing but the
 * recording on it. solidFrame goes through bgraFrom, and pixelAt relies on the four-byte pixel
 * layout that bgraFrom writes.
 */
#pragma once
// Frames and render data the compositor tests draw for themselves.
#include "platform/media/PixelBuffer.h"
#include "render/CursorRenderingData.h"

#include <QColor>
#include <QImage>

#include <cstring>
#include <memory>

namespace qf::testing {

inline PixelBuffer bgraFrom(const QImage& source) {
  const QImage image = source.convertToFormat(QImage::Format_ARGB32_Premultiplied);
  PixelBuffer buffer = PixelBuffer::create(image.width(), image.height(), PixelFormat::bgra);
  // Rows are copied one by one because the buffer has its own stride: a 3-pixel row copies 12
  // bytes, however large bytesPerRow is.
  for (int y = 0; y < image.height(); ++y)
    std::memcpy(buffer.mutablePlaneData(0) + static_cast<std::ptrdiff_t>(y) * buffer.bytesPerRow(0), image.constScanLine(y),
                static_cast<std::size_t>(image.width()) * 4);
  return buffer;
}

inline PixelBuffer solidFrame(int width, int height, QColor colour) {
  QImage image(width, height, QImage::Format_ARGB32_Premultiplied);
  image.fill(colour);
  return bgraFrom(image);
}

inline QColor pixelAt(const PixelBuffer& buffer, int x, int y) {
  const auto* p = buffer.planeData(0) + static_cast<std::ptrdiff_t>(y) * buffer.bytesPerRow(0) + static_cast<std::ptrdiff_t>(x) * 4;
  // Blue is stored first, so red is p[2]. The values stay premultiplied, and x and y must lie
  // inside the buffer.
  return QColor(p[2], p[1], p[0], p[3]);
}

// A canvas of `width` × `height` whose card fills it exactly (no padding, square corners), from a
// capture of the same size, on a plain background.
inline CursorRenderingData plainData(double width, double height, QColor background = QColor(40, 40, 40)) {
  CursorRenderingData data;
  data.originalCaptureSize = {width, height};
  data.renderPlan.finalCanvasSize = {width, height};
  data.renderPlan.videoContentRect = {0, 0, width, height};
  data.renderPlan.cornerRadiusPixels = 0;
  data.backgroundType = VideoBackgroundType::color;
  data.solidBackgroundColor = {background.redF(), background.greenF(), background.blueF(), 1};
  data.enableCursor = false;
  data.cameraSettings.isEnabled = false;
  return data;
}

// Alpha takes no part in the comparison.
inline bool near(QColor a, QColor b, int tolerance) {
  return std::abs(a.red() - b.red()) <= tolerance && std::abs(a.green() - b.green()) <= tolerance && std::abs(a.blue() - b.blue()) <= tolerance;
}

}  // namespace qf::testing

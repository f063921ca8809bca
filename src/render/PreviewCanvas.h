#pragma once
// The two ways the preview shows a composed frame. The plain canvas draws it with QPainter, fitted
// into the widget; the GL canvas uploads it into one of two textures and draws it with OpenGL,
// fitted the same way, so the GPU does the scaling and the swap. A frame drawn by either at the
// canvas's own size is the composed frame pixel for pixel.
//
// The GL canvas never waits for the GPU without a bound: each texture carries a fence from its last
// draw, and a new frame goes into a texture only once its fence signalled (waited for at most
// `kFenceWaitMilliseconds`); otherwise the frame is skipped and the last one stays.
#include <QImage>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "render/PreviewVideoRenderer.h"

class QOpenGLShaderProgram;

namespace qf {

// The OpenGL the preview asks for: 3.2 core (fences, shaders, rectangle textures of any size).
QSurfaceFormat previewSurfaceFormat();
// Makes an OpenGL context of `format` on an offscreen surface and reports what it can do. A
// context that comes back at a lower version than asked counts as not made.
PreviewGpuFacts probeOpenGL(const QSurfaceFormat& format);

// Where a picture of `imageSize` is drawn inside `area`: the largest rectangle of its aspect,
// centred, in whole pixels.
QRect fittedRect(QSize imageSize, QRect area);

class PreviewPlainCanvas : public QWidget {
public:
  explicit PreviewPlainCanvas(QWidget* parent = nullptr);
  void setFrame(QImage frame);
  const QImage& frame() const { return frame_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QImage frame_;
};

class PreviewGLCanvas : public QOpenGLWidget, protected QOpenGLExtraFunctions {
public:
  static constexpr int kFenceWaitMilliseconds = 2;

  struct Callbacks {
    // The drawing could not be set up (shaders, textures).
    std::function<void()> engineFailed;
    // A frame reached the screen: main-thread milliseconds of its draw and, when the fence of an
    // earlier draw told, how long the GPU took for that one.
    std::function<void(double mainMs, std::optional<double> gpuMs)> presented;
    std::function<void(PreviewRendererErrorKind)> failed;
  };

  PreviewGLCanvas(QSurfaceFormat format, Callbacks callbacks, QWidget* parent = nullptr);
  ~PreviewGLCanvas() override;
  void setFrame(QImage frame);
  bool isReady() const { return ready_; }
  int skippedUploads() const { return skippedUploads_; }

protected:
  void initializeGL() override;
  void paintGL() override;

private:
  struct Slot {
    unsigned texture = 0;
    QSize size;
    void* fence = nullptr;  // GLsync of its last draw
    double fenceHostTime = 0;
  };
  void releaseGL();

  Callbacks callbacks_;
  bool ready_ = false;
  bool failed_ = false;
  std::unique_ptr<QOpenGLShaderProgram> program_;
  unsigned vertexArray_ = 0;
  unsigned vertexBuffer_ = 0;
  Slot slots_[2];
  int shownSlot_ = -1;
  std::optional<QImage> pending_;
  int skippedUploads_ = 0;
};

}  // namespace qf

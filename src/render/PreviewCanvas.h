#pragma once
// The two ways the preview shows a composed frame. Each paint asks the presenter for a surface of
// the widget's own pixel size (the canvas already fitted inside it), so neither scales anything
// per paint: the plain canvas copies it with QPainter, the GL canvas uploads it into one of two
// textures and draws it one to one. A frame drawn by either at the canvas's own size is the
// composed frame pixel for pixel. Each surface taken is given back once it is no longer drawn.
//
// The GL canvas never waits for the GPU without a bound: each texture carries a fence from its last
// draw, and a new frame goes into a texture only once its fence signalled (waited for at most
// `kFenceWaitMilliseconds`); otherwise the upload waits for a later paint and the last one stays.
#include <QImage>
#include <QOpenGLExtraFunctions>
#include <QOpenGLWidget>
#include <QSurfaceFormat>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

#include "render/PreviewSurfacePool.h"
#include "render/PreviewVideoRenderer.h"

class QOpenGLShaderProgram;

namespace qf {

// The OpenGL the preview asks for: 3.2 core (fences, shaders, rectangle textures of any size).
QSurfaceFormat previewSurfaceFormat();
// Makes an OpenGL context of `format` on an offscreen surface and reports what it can do. A
// context that comes back at a lower version than asked counts as not made.
PreviewGpuFacts probeOpenGL(const QSurfaceFormat& format);

// The widget's size in device pixels.
QSize canvasPixelSize(const QWidget& widget);

class PreviewPlainCanvas : public QWidget {
public:
  explicit PreviewPlainCanvas(QWidget* parent = nullptr);
  ~PreviewPlainCanvas() override;
  void setPresenter(PreviewSurfacePresenter* presenter) { presenter_ = presenter; }
  // A picture drawn instead of the presentations (the snapshot while an export runs); an empty
  // one ends it.
  void setOverride(QImage picture);
  // Gives back the surface it shows (the canvas is hidden); the next paint asks again.
  void releaseShown();
  const std::optional<PreviewVideoPresentation>& shown() const { return shown_; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  PreviewSurfacePresenter* presenter_ = nullptr;
  QImage override_;
  std::optional<PreviewVideoPresentation> shown_;
  QImage shownImage_;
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
  void setPresenter(PreviewSurfacePresenter* presenter) { presenter_ = presenter; }
  // Gives back a surface still waiting for its upload (the canvas is hidden).
  void releaseShown();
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
  PreviewSurfacePresenter* presenter_ = nullptr;
  // The newest presentation taken: its surface until the upload copied it, then only its key.
  std::optional<PreviewVideoPresentation> pending_;
  std::optional<PreviewVideoRenderKey> shownKey_;
  int skippedUploads_ = 0;
};

}  // namespace qf

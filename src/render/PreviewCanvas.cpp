/*
 * Shows the preview's frames in a widget, either painted with QPainter or drawn as an OpenGL
 * texture. On each paint both canvases ask the presenter for a presentation, passing the key of
 * the one they have, and keep the picture they have when none comes back. A presentation is held
 * until it is replaced or uploaded and then goes back through `releasePresentation`. The OpenGL
 * canvas uploads into two textures in turn, guarded by fences, and reports timings and failures
 * through its callbacks. `probeOpenGL` tests beforehand whether a context meets the requirements.
 */
#include "render/PreviewCanvas.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>

#include <cmath>

#include "platform/system/Clock.h"

#ifndef GL_BGRA
#define GL_BGRA 0x80E1
#endif

namespace qf {
namespace {

// Frames are uploaded as they come from the compositor (BGRA in memory) and drawn without
// filtering surprises: linear scaling, edges clamped.
const char* kVertexShader = R"(#version 150
in vec2 position;
in vec2 textureCoordinate;
out vec2 sampleAt;
void main() {
  sampleAt = textureCoordinate;
  gl_Position = vec4(position, 0.0, 1.0);
})";
const char* kFragmentShader = R"(#version 150
uniform sampler2D frame;
in vec2 sampleAt;
out vec4 colour;
void main() {
  colour = texture(frame, sampleAt);
})";

// Largest texture side the preview needs: a 4K canvas.
constexpr int kRequiredTextureSize = 4096;

}  // namespace

// The shaders are written in GLSL 1.50, the language of OpenGL 3.2, so version and profile belong
// together with them.
QSurfaceFormat previewSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 2);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

// Tries the format on an offscreen surface, so no window is needed. Any early return hands back
// the facts as they started, without `contextCreated` being set.
PreviewGpuFacts probeOpenGL(const QSurfaceFormat& format) {
  PreviewGpuFacts facts;
  QOffscreenSurface surface;
  surface.setFormat(format);
  surface.create();
  QOpenGLContext context;
  context.setFormat(format);
  if (!surface.isValid() || !context.create()) return facts;
  const QSurfaceFormat made = context.format();
  // Creating a context can succeed with less than was asked for, so the version actually obtained
  // is compared.
  if (made.version() < format.version()) return facts;
  if (!context.makeCurrent(&surface)) return facts;
  facts.contextCreated = true;
  auto* gl = context.functions();
  // `glGetString` can return null, which must not be assigned to a string.
  if (const auto* renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER))) facts.name = renderer;
  int maxTexture = 0;
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  facts.supportsRequiredFeatures = maxTexture >= kRequiredTextureSize && made.version() >= qMakePair(3, 2);
  context.doneCurrent();
  return facts;
}

// Rounds each side to the nearest device pixel: 101 units at a ratio of 1.5 are 151.5, so 152
// pixels.
QSize canvasPixelSize(const QWidget& widget) {
  const qreal ratio = widget.devicePixelRatioF();
  return QSize(static_cast<int>(std::lround(widget.width() * ratio)), static_cast<int>(std::lround(widget.height() * ratio)));
}

PreviewPlainCanvas::PreviewPlainCanvas(QWidget* parent) : QWidget(parent) {
  // Qt does not clear the widget before painting, so each path through `paintEvent` has to cover
  // the whole area.
  setAttribute(Qt::WA_OpaquePaintEvent);
}

PreviewPlainCanvas::~PreviewPlainCanvas() { releaseShown(); }

// A non-null picture takes precedence over the presenter's frames, and a null one brings them back
// at the next paint.
void PreviewPlainCanvas::setOverride(QImage picture) {
  override_ = std::move(picture);
  update();
}

// The image is dropped before its presentation goes back, so the widget no longer refers to a
// surface it has returned.
void PreviewPlainCanvas::releaseShown() {
  shownImage_ = {};
  if (shown_ && presenter_) presenter_->releasePresentation(*shown_);
  shown_.reset();
}

void PreviewPlainCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!override_.isNull()) {
    painter.fillRect(rect(), Qt::black);
    painter.setRenderHint(QPainter::SmoothPixmapTransform);
    painter.drawImage(fittedRect(override_.size(), rect()), override_);
    return;
  }
  const QSize pixels = canvasPixelSize(*this);
  if (presenter_) {
    // The old presentation is released only once a new one exists, so there is still something to
    // draw if none is made.
    if (auto made = presenter_->makePresentation(pixels, shown_ ? std::optional(shown_->key) : std::nullopt)) {
      releaseShown();
      shown_ = std::move(made);
      shownImage_ = shown_->image();
      // Makes the image draw at its size in widget units: 1920 pixels at a ratio of 2 cover 960.
      // `size()` still counts pixels, which the comparison with `pixels` below needs.
      shownImage_.setDevicePixelRatio(devicePixelRatioF());
    }
  }
  if (shownImage_.isNull()) {
    painter.fillRect(rect(), Qt::black);
    return;
  }
  if (shownImage_.size() == pixels) {
    // A surface of this very size: a plain copy, no scaling and no blending.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.drawImage(QPointF(0, 0), shownImage_);
    return;
  }
  // Only until a surface of the new size is made (none free yet).
  painter.fillRect(rect(), Qt::black);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(rect(), shownImage_);
}

PreviewGLCanvas::PreviewGLCanvas(QSurfaceFormat format, Callbacks callbacks, QWidget* parent)
    : QOpenGLWidget(parent), callbacks_(std::move(callbacks)) {
  setFormat(format);
}

PreviewGLCanvas::~PreviewGLCanvas() {
  releaseShown();
  // GL objects can only be deleted with their context current, which is not a given in a
  // destructor.
  if (ready_ && context()) {
    makeCurrent();
    releaseGL();
    doneCurrent();
  }
}

// Needs the context current. Slots and names are cleared afterwards, so a second call finds
// nothing to delete.
void PreviewGLCanvas::releaseGL() {
  for (auto& slot : slots_) {
    if (slot.fence) glDeleteSync(static_cast<GLsync>(slot.fence));
    if (slot.texture) glDeleteTextures(1, &slot.texture);
    slot = {};
  }
  if (vertexBuffer_) glDeleteBuffers(1, &vertexBuffer_);
  if (vertexArray_) glDeleteVertexArrays(1, &vertexArray_);
  vertexBuffer_ = vertexArray_ = 0;
  program_.reset();
}

// Forgetting the key makes the next paint ask as if nothing were shown. The textures stay, so the
// last uploaded picture can still be drawn.
void PreviewGLCanvas::releaseShown() {
  if (pending_ && presenter_) presenter_->releasePresentation(*pending_);
  pending_.reset();
  shownKey_.reset();
}

// On failure `ready_` is not set, and `paintGL` then only clears to black.
void PreviewGLCanvas::initializeGL() {
  initializeOpenGLFunctions();
  program_ = std::make_unique<QOpenGLShaderProgram>();
  const bool built = program_->addShaderFromSourceCode(QOpenGLShader::Vertex, kVertexShader) &&
                     program_->addShaderFromSourceCode(QOpenGLShader::Fragment, kFragmentShader) && program_->link();
  if (!built) {
    failed_ = true;
    program_.reset();
    if (callbacks_.engineFailed) callbacks_.engineFailed();
    return;
  }
  // Two triangles over the viewport: position, then where in the frame (row 0 at the top).
  const float quad[] = {-1, -1, 0, 1, 1, -1, 1, 1, -1, 1, 0, 0, 1, 1, 1, 0};
  // The core profile has no default vertex array, so one must be bound before attributes are set
  // up.
  glGenVertexArrays(1, &vertexArray_);
  glBindVertexArray(vertexArray_);
  glGenBuffers(1, &vertexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  const int position = program_->attributeLocation("position");
  const int coordinate = program_->attributeLocation("textureCoordinate");
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  // Each corner is four floats, 16 bytes: the position at byte 0 and the texture coordinate at
  // byte 8.
  glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(coordinate));
  glVertexAttribPointer(static_cast<GLuint>(coordinate), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                        reinterpret_cast<void*>(2 * sizeof(float)));
  glBindVertexArray(0);
  for (auto& slot : slots_) {
    glGenTextures(1, &slot.texture);
    glBindTexture(GL_TEXTURE_2D, slot.texture);
    // The default minifying filter expects mipmaps, and without them the texture would count as
    // incomplete.
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_LINEAR);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
  }
  if (glGetError() != GL_NO_ERROR) {
    failed_ = true;
    if (callbacks_.engineFailed) callbacks_.engineFailed();
    return;
  }
  ready_ = true;
}

void PreviewGLCanvas::paintGL() {
  const double start = hostTimeSeconds();
  glClearColor(0, 0, 0, 1);
  glClear(GL_COLOR_BUFFER_BIT);
  if (!ready_) return;
  std::optional<double> gpuMs;
  const qreal ratio = devicePixelRatioF();
  const QRect area(0, 0, static_cast<int>(std::lround(width() * ratio)), static_cast<int>(std::lround(height() * ratio)));
  if (presenter_) {
    if (auto made = presenter_->makePresentation(area.size(), shownKey_)) {
      // A frame still waiting for its upload is overtaken by the newer one and goes back unused.
      if (pending_) presenter_->releasePresentation(*pending_);
      shownKey_ = made->key;
      pending_ = std::move(made);
    }
  }
  if (pending_) {
    // Uploads go to the slot not on show, which the GPU may still be drawing from. From -1 the
    // first target is 0, then 1, then 0 again.
    const int target = (shownSlot_ + 1) % 2;
    Slot& slot = slots_[target];
    bool free = true;
    if (slot.fence) {
      // The timeout is in nanoseconds, so milliseconds are multiplied by 1,000,000. The flush bit
      // makes sure the fence reaches the GPU, as one still queued might never signal.
      const GLenum waited = glClientWaitSync(static_cast<GLsync>(slot.fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                                             static_cast<GLuint64>(kFenceWaitMilliseconds) * 1000000);
      if (waited == GL_TIMEOUT_EXPIRED) {
        // The frame stays in `pending_` for a later paint, and the slot on show is drawn again.
        free = false;
      } else if (waited == GL_WAIT_FAILED) {
        free = false;
        if (callbacks_.failed) callbacks_.failed(PreviewRendererErrorKind::gpuExecution);
      } else {
        // Time from setting the fence to finding it signalled. It belongs to an earlier draw and
        // includes any idle time between paints, so it is an upper bound.
        gpuMs = (hostTimeSeconds() - slot.fenceHostTime) * 1000;
        glDeleteSync(static_cast<GLsync>(slot.fence));
        slot.fence = nullptr;
      }
    }
    if (free) {
      // Surfaces are BGRA already: uploaded as they are.
      QImage image = pending_->image();
      glBindTexture(GL_TEXTURE_2D, slot.texture);
      // GL counts the row length in pixels, four bytes each: lines of 7744 bytes give 1936. It is
      // set back to 0 after the upload so that later uploads are not affected.
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image.bytesPerLine() / 4));
      // Storage is allocated anew only when the size changes; otherwise the pixels are replaced in
      // place.
      if (slot.size != image.size()) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, image.constBits());
        slot.size = image.size();
      } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), GL_BGRA, GL_UNSIGNED_BYTE, image.constBits());
      }
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      shownSlot_ = target;
      // The texture has its own copy now.
      image = {};
      presenter_->releasePresentation(*pending_);
      pending_.reset();
    } else {
      ++skippedUploads_;
    }
  }
  // Nothing has been uploaded yet, so the black clear stands and no frame is reported.
  if (shownSlot_ < 0) return;
  Slot& shown = slots_[shownSlot_];
  // The rectangle counts from the top. With an area 1000 high, a top of 100 and a height of 700,
  // `bottom()` is 799 and the viewport starts at 1000 − 799 − 1 = 200.
  const QRect fitted = fittedRect(shown.size, area);
  // Viewports count rows from the bottom.
  glViewport(fitted.x(), area.height() - fitted.bottom() - 1, fitted.width(), fitted.height());
  program_->bind();
  glActiveTexture(GL_TEXTURE0);
  glBindTexture(GL_TEXTURE_2D, shown.texture);
  program_->setUniformValue("frame", 0);
  glBindVertexArray(vertexArray_);
  glDrawArrays(GL_TRIANGLE_STRIP, 0, 4);
  glBindVertexArray(0);
  program_->release();
  // Repainting the same slot replaces its fence, so the next upload into it waits for the latest
  // draw.
  if (shown.fence) glDeleteSync(static_cast<GLsync>(shown.fence));
  shown.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  shown.fenceHostTime = hostTimeSeconds();
  if (glGetError() != GL_NO_ERROR) {
    if (callbacks_.failed) callbacks_.failed(PreviewRendererErrorKind::encode);
    return;
  }
  // The first figure includes any wait for the fence; the second is empty when no fence was found
  // finished in this paint.
  if (callbacks_.presented) callbacks_.presented((hostTimeSeconds() - start) * 1000, gpuMs);
}

}  // namespace qf

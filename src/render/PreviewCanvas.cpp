#include "render/PreviewCanvas.h"

#include <QOffscreenSurface>
#include <QOpenGLContext>
#include <QOpenGLShaderProgram>
#include <QPainter>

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

QSurfaceFormat previewSurfaceFormat() {
  QSurfaceFormat format;
  format.setRenderableType(QSurfaceFormat::OpenGL);
  format.setVersion(3, 2);
  format.setProfile(QSurfaceFormat::CoreProfile);
  format.setSwapBehavior(QSurfaceFormat::DoubleBuffer);
  return format;
}

PreviewGpuFacts probeOpenGL(const QSurfaceFormat& format) {
  PreviewGpuFacts facts;
  QOffscreenSurface surface;
  surface.setFormat(format);
  surface.create();
  QOpenGLContext context;
  context.setFormat(format);
  if (!surface.isValid() || !context.create()) return facts;
  const QSurfaceFormat made = context.format();
  if (made.version() < format.version()) return facts;
  if (!context.makeCurrent(&surface)) return facts;
  facts.contextCreated = true;
  auto* gl = context.functions();
  if (const auto* renderer = reinterpret_cast<const char*>(gl->glGetString(GL_RENDERER))) facts.name = renderer;
  int maxTexture = 0;
  gl->glGetIntegerv(GL_MAX_TEXTURE_SIZE, &maxTexture);
  facts.supportsRequiredFeatures = maxTexture >= kRequiredTextureSize && made.version() >= qMakePair(3, 2);
  context.doneCurrent();
  return facts;
}

QRect fittedRect(QSize imageSize, QRect area) {
  if (imageSize.isEmpty() || area.isEmpty()) return {};
  const QSize fitted = imageSize.scaled(area.size(), Qt::KeepAspectRatio);
  return QRect(area.x() + (area.width() - fitted.width()) / 2, area.y() + (area.height() - fitted.height()) / 2, fitted.width(),
               fitted.height());
}

PreviewPlainCanvas::PreviewPlainCanvas(QWidget* parent) : QWidget(parent) {
  setAttribute(Qt::WA_OpaquePaintEvent);
}

void PreviewPlainCanvas::setFrame(QImage frame) {
  frame_ = std::move(frame);
  update();
}

void PreviewPlainCanvas::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.fillRect(rect(), Qt::black);
  if (frame_.isNull()) return;
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  painter.drawImage(fittedRect(frame_.size(), rect()), frame_);
}

PreviewGLCanvas::PreviewGLCanvas(QSurfaceFormat format, Callbacks callbacks, QWidget* parent)
    : QOpenGLWidget(parent), callbacks_(std::move(callbacks)) {
  setFormat(format);
}

PreviewGLCanvas::~PreviewGLCanvas() {
  if (ready_ && context()) {
    makeCurrent();
    releaseGL();
    doneCurrent();
  }
}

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

void PreviewGLCanvas::setFrame(QImage frame) {
  pending_ = std::move(frame);
  update();
}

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
  glGenVertexArrays(1, &vertexArray_);
  glBindVertexArray(vertexArray_);
  glGenBuffers(1, &vertexBuffer_);
  glBindBuffer(GL_ARRAY_BUFFER, vertexBuffer_);
  glBufferData(GL_ARRAY_BUFFER, sizeof quad, quad, GL_STATIC_DRAW);
  const int position = program_->attributeLocation("position");
  const int coordinate = program_->attributeLocation("textureCoordinate");
  glEnableVertexAttribArray(static_cast<GLuint>(position));
  glVertexAttribPointer(static_cast<GLuint>(position), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float), nullptr);
  glEnableVertexAttribArray(static_cast<GLuint>(coordinate));
  glVertexAttribPointer(static_cast<GLuint>(coordinate), 2, GL_FLOAT, GL_FALSE, 4 * sizeof(float),
                        reinterpret_cast<void*>(2 * sizeof(float)));
  glBindVertexArray(0);
  for (auto& slot : slots_) {
    glGenTextures(1, &slot.texture);
    glBindTexture(GL_TEXTURE_2D, slot.texture);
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
  if (pending_ && !pending_->isNull()) {
    const int target = (shownSlot_ + 1) % 2;
    Slot& slot = slots_[target];
    bool free = true;
    if (slot.fence) {
      const GLenum waited = glClientWaitSync(static_cast<GLsync>(slot.fence), GL_SYNC_FLUSH_COMMANDS_BIT,
                                             static_cast<GLuint64>(kFenceWaitMilliseconds) * 1000000);
      if (waited == GL_TIMEOUT_EXPIRED) {
        free = false;
      } else if (waited == GL_WAIT_FAILED) {
        free = false;
        if (callbacks_.failed) callbacks_.failed(PreviewRendererErrorKind::gpuExecution);
      } else {
        gpuMs = (hostTimeSeconds() - slot.fenceHostTime) * 1000;
        glDeleteSync(static_cast<GLsync>(slot.fence));
        slot.fence = nullptr;
      }
    }
    if (free) {
      const QImage image = pending_->format() == QImage::Format_ARGB32_Premultiplied || pending_->format() == QImage::Format_ARGB32 ||
                                   pending_->format() == QImage::Format_RGB32
                               ? *pending_
                               : pending_->convertToFormat(QImage::Format_ARGB32_Premultiplied);
      glBindTexture(GL_TEXTURE_2D, slot.texture);
      glPixelStorei(GL_UNPACK_ROW_LENGTH, static_cast<GLint>(image.bytesPerLine() / 4));
      if (slot.size != image.size()) {
        glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, image.width(), image.height(), 0, GL_BGRA, GL_UNSIGNED_BYTE, image.constBits());
        slot.size = image.size();
      } else {
        glTexSubImage2D(GL_TEXTURE_2D, 0, 0, 0, image.width(), image.height(), GL_BGRA, GL_UNSIGNED_BYTE, image.constBits());
      }
      glPixelStorei(GL_UNPACK_ROW_LENGTH, 0);
      shownSlot_ = target;
      pending_.reset();
    } else {
      ++skippedUploads_;
    }
  }
  if (shownSlot_ < 0) return;
  Slot& shown = slots_[shownSlot_];
  const qreal ratio = devicePixelRatioF();
  const QRect area(0, 0, static_cast<int>(width() * ratio), static_cast<int>(height() * ratio));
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
  if (shown.fence) glDeleteSync(static_cast<GLsync>(shown.fence));
  shown.fence = glFenceSync(GL_SYNC_GPU_COMMANDS_COMPLETE, 0);
  shown.fenceHostTime = hostTimeSeconds();
  if (glGetError() != GL_NO_ERROR) {
    if (callbacks_.failed) callbacks_.failed(PreviewRendererErrorKind::encode);
    return;
  }
  if (callbacks_.presented) callbacks_.presented((hostTimeSeconds() - start) * 1000, gpuMs);
}

}  // namespace qf

#include "capture/CameraPreviewWindow.h"

#include "capture/AudioDeviceEventLogger.h"
#include "capture/AudioLog.h"
#include "telemetry/CrashReporting.h"

#include <QGuiApplication>
#include <QImage>
#include <QMouseEvent>
#include <QPainter>
#include <QScreen>

namespace qf {

CameraPreviewWindow::CameraPreviewWindow(CameraPreviewDisplayLayer* layer)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      layer_(layer) {
  setWindowTitle("Camera Preview");
  setObjectName("camera-preview");
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSide, kSide);
  if (layer_) connect(layer_, &CameraPreviewDisplayLayer::frameChanged, this, qOverload<>(&QWidget::update));
}

void CameraPreviewWindow::placeOnWorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  const QRect area = screen->availableGeometry();
  // 20 points in from the lower-left corner of the work area.
  move(area.left() + kInset, area.bottom() + 1 - kInset - kSide);
}

void CameraPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  const auto frame = layer_ ? layer_->currentFrame() : std::nullopt;
  if (!frame || !*frame) {
    painter.fillRect(rect(), QColor(20, 20, 20, 230));
    return;
  }
  const QImage image(frame->planeData(0), frame->width(), frame->height(), frame->bytesPerRow(0),
                     QImage::Format_ARGB32);
  // Fill the square, cropping the longer side (aspect fill).
  const double scale = std::max(double(width()) / image.width(), double(height()) / image.height());
  const QSizeF drawn(image.width() * scale, image.height() * scale);
  const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
  painter.drawImage(target, image);
}

void CameraPreviewWindow::mousePressEvent(QMouseEvent* event) {
  dragOffset_ = event->globalPosition().toPoint() - frameGeometry().topLeft();
}

void CameraPreviewWindow::mouseMoveEvent(QMouseEvent* event) {
  if (event->buttons() & Qt::LeftButton) move(event->globalPosition().toPoint() - dragOffset_);
}

void CameraPreviewHost::addBreadcrumb(std::string_view category, std::string_view message,
                                      const std::optional<TelemetryProperties>& data) {
  Breadcrumb breadcrumb;
  breadcrumb.category = std::string(category);
  breadcrumb.message = std::string(message);
  breadcrumb.data = data;
  CrashReporting::shared().addBreadcrumb(std::move(breadcrumb));
}

void CameraPreviewController::bringToFront() {
  if (!window_) return;
  window_->show();
  window_->raise();
}

void CameraPreviewController::openCameraPreviewWindow() {
  if (window_) {
    bringToFront();
    return;
  }
  deviceLog().info("openCameraPreviewWindow called (controller)");
  if (!host_.hasRecordingController() || !host_.deviceManager()) return;  // a later call tries again
  window_ = std::make_unique<CameraPreviewWindow>(host_.previewLayer());
  window_->placeOnWorkArea();
  bringToFront();
  deviceLog().info("Camera preview window created and shown (controller).",
             {{"Key", window_->isActiveWindow() ? "YES" : "NO"}});
}

void CameraPreviewController::show(const std::optional<CaptureDeviceInfo>& camera) {
  openCameraPreviewWindow();
  const auto permission = host_.cameraPermission();
  if (!permission) return;
  if (*permission != CameraPreviewHost::CameraPermission::granted) {
    host_.openSystemSettings("Camera");
    return;
  }
  if (host_.hasRecordingController()) {
    if (camera) {
      deviceLog().info("[PREVIEW] show", {{"camera", camera->localizedName}});
      host_.addBreadcrumb("preview", "show",
                          TelemetryProperties{{"has_camera", TelemetryValue(true)},
                                              {"camera_transport_class",
                                               TelemetryValue(std::string(toString(
                                                   AudioDeviceEventLogger::captureDeviceTransportKind(camera->bus))))}});
      host_.selectCamera(camera);
    } else if (host_.resolveSelectedCamera()) {
      deviceLog().info("[PREVIEW] reactivated preferred camera");
      host_.addBreadcrumb("preview", "show", TelemetryProperties{{"has_camera", TelemetryValue(true)}});
    } else {
      deviceLog().notice("[PREVIEW] show(camera=nil) → just window");
      host_.addBreadcrumb("preview", "show(window-only)", std::nullopt);
    }
  }
  bringToFront();
}

void CameraPreviewController::hide() {
  if (window_) window_->hide();
  deviceLog().info("[PREVIEW] hide()");
  host_.addBreadcrumb("preview", "hide", std::nullopt);
}

void CameraPreviewController::ensureWindowVisible() {
  openCameraPreviewWindow();
  bringToFront();
}

void CameraPreviewController::toggle() {
  if (window_ && window_->isVisible()) {
    hide();
    // While a recording runs the camera keeps running; only the window goes.
    if (host_.hasRecordingController() && !host_.isRecording())
      host_.releaseCameraResources(CameraPreferencePolicy::ReleaseReason::previewEnded);
    return;
  }
  show(std::nullopt);
}

}  // namespace qf

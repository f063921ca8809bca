/*
 * Shows the camera picture, or a status in its place, in a small floating window and controls when
 * that window and the camera are in use. The display layer signals a new frame, the window
 * schedules a repaint, and painting fetches the latest frame. The controller creates the window on
 * first use and afterwards hides and shows the same one, while camera selection, permission and
 * release go through its host. Opening comes before the permission check, so the window can appear
 * without a usable camera.
 */
#include "capture/CameraPreviewWindow.h"

#include "capture/AudioDeviceEventLogger.h"
#include "capture/AudioLog.h"
#include "telemetry/CrashReporting.h"

#include <QContextMenuEvent>
#include <QGuiApplication>
#include <QImage>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>

#include <cmath>

namespace qf {

CameraPreviewWindow::CameraPreviewWindow(CameraPreviewDisplayLayer* layer)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowDoesNotAcceptFocus),
      layer_(layer) {
  setWindowTitle("Camera Preview");
  setObjectName("camera-preview");
  // Together with the flag that refuses focus, this lets the preview appear without taking the
  // keyboard from the window in use.
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TranslucentBackground);
  setFixedSize(kSide, kSide);
  // update has several overloads; qOverload<> picks the one without arguments. It merely schedules
  // a paint, so a burst of frames can end in a single repaint.
  if (layer_) connect(layer_, &CameraPreviewDisplayLayer::frameChanged, this, qOverload<>(&QWidget::update));
}

void CameraPreviewWindow::placeOnWorkArea() {
  QScreen* screen = QGuiApplication::primaryScreen();
  if (!screen) return;
  // QRect::bottom() is the last row inside the area, top + height - 1, so the move below adds 1.
  // For an area from 0 with height 1080, bottom() is 1079 and the window's lower edge lands at
  // 1080 - kInset.
  const QRect area = screen->availableGeometry();
  // 20 points in from the lower-left corner of the work area.
  move(area.left() + kInset, area.bottom() + 1 - kInset - kSide);
}

void CameraPreviewWindow::setStatus(std::optional<CameraPreviewStatus> status) {
  // An unchanged status returns early and costs no repaint.
  if (status_ == status) return;
  status_ = std::move(status);
  setAccessibleDescription(status_ ? status_->title : QStringLiteral("Camera picture"));
  update();
}

void CameraPreviewWindow::setMirrored(bool mirrored) {
  if (mirrored_ == mirrored) return;
  mirrored_ = mirrored;
  update();
}

void CameraPreviewWindow::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setRenderHint(QPainter::SmoothPixmapTransform);
  QPainterPath rounded;
  rounded.addRoundedRect(QRectF(rect()), kCornerRadius, kCornerRadius);
  painter.setClipPath(rounded);
  if (mirrored_) {
    // The shift and the flip together map x to width - x, so a point 10 from the left is drawn 10
    // from the right. Without the shift the picture would fall outside the window on the left.
    painter.translate(width(), 0);
    painter.scale(-1, 1);
  }
  painter.fillRect(rect(), Qt::black);
  if (status_) {
    paintStatus(painter, *status_);
    return;
  }
  // This local copy must stay until drawImage is done, because the QImage below wraps the frame's
  // memory without copying or owning it.
  const auto frame = layer_ ? layer_->currentFrame() : std::nullopt;
  if (!frame || !*frame) return;
  const QImage image(frame->planeData(0), frame->width(), frame->height(), frame->bytesPerRow(0),
                     QImage::Format_ARGB32);
  // Fill the square, cropping the longer side (aspect fill).
  const double scale = std::max(double(width()) / image.width(), double(height()) / image.height());
  // Taking the larger ratio leaves no bare strip. If the side were 200, a 1280x720 frame would
  // scale by 200/720 to about 356x200, and the target would start at x = -78, cutting equal parts
  // off left and right.
  const QSizeF drawn(image.width() * scale, image.height() * scale);
  const QRectF target((width() - drawn.width()) / 2, (height() - drawn.height()) / 2, drawn.width(), drawn.height());
  painter.drawImage(target, image);
}

void CameraPreviewWindow::paintStatus(QPainter& painter, const CameraPreviewStatus& status) {
  // A symbol above the title (and a failure's description), centred, in white.
  const QColor symbolColour = status.symbol == CameraPreviewStatus::Symbol::failure ? QColor(255, 69, 58) : QColor(Qt::white);
  // The symbol sits 22 above the middle, and the title box starts 22 below the symbol's centre, so
  // the title begins exactly at mid-height.
  const QPointF centre(width() / 2.0, height() / 2.0 - 22);
  painter.setPen(QPen(symbolColour, 2.5, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  painter.setBrush(Qt::NoBrush);
  switch (status.symbol) {
    case CameraPreviewStatus::Symbol::cameraOff: {
      painter.drawRoundedRect(QRectF(centre.x() - 16, centre.y() - 9, 22, 18), 3, 3);
      painter.drawPolygon(QPolygonF({QPointF(centre.x() + 8, centre.y() - 2), QPointF(centre.x() + 16, centre.y() - 8),
                                     QPointF(centre.x() + 16, centre.y() + 8), QPointF(centre.x() + 8, centre.y() + 2)}));
      painter.drawLine(QPointF(centre.x() - 18, centre.y() - 14), QPointF(centre.x() + 18, centre.y() + 14));
      break;
    }
    // Both share the triangle with its exclamation mark; a failure differs by its red symbol and
    // heavier title.
    case CameraPreviewStatus::Symbol::warning:
    case CameraPreviewStatus::Symbol::failure: {
      painter.drawPolygon(QPolygonF({QPointF(centre.x(), centre.y() - 14), QPointF(centre.x() + 16, centre.y() + 12),
                                     QPointF(centre.x() - 16, centre.y() + 12)}));
      painter.drawLine(QPointF(centre.x(), centre.y() - 5), QPointF(centre.x(), centre.y() + 3));
      painter.drawPoint(QPointF(centre.x(), centre.y() + 8));
      break;
    }
    case CameraPreviewStatus::Symbol::activity: {
      // A still frame of a spinner: eight strokes of falling strength.
      for (int i = 0; i < 8; ++i) {
        QColor stroke = Qt::white;
        // Opacity rises from 0.25 for the first stroke to 1.0 for the eighth; the strokes are 45
        // degrees apart and run clockwise because y grows downwards.
        stroke.setAlphaF(0.25 + 0.75 * i / 7.0);
        painter.setPen(QPen(stroke, 2.5, Qt::SolidLine, Qt::RoundCap));
        const double angle = i * M_PI / 4;
        painter.drawLine(centre + QPointF(std::cos(angle) * 6, std::sin(angle) * 6), centre + QPointF(std::cos(angle) * 11, std::sin(angle) * 11));
      }
      break;
    }
  }
  painter.setPen(Qt::white);
  QFont caption = font();
  caption.setPointSizeF(caption.pointSizeF() * 0.9);
  caption.setWeight(status.symbol == CameraPreviewStatus::Symbol::failure ? QFont::DemiBold : QFont::Normal);
  painter.setFont(caption);
  const QRectF titleBox(8, centre.y() + 22, width() - 16, 20);
  painter.drawText(titleBox, Qt::AlignHCenter | Qt::AlignTop, status.title);
  if (!status.detail.isEmpty()) {
    QFont small = font();
    small.setPointSizeF(small.pointSizeF() * 0.75);
    painter.setFont(small);
    // Fills the space from 2 below the title to 8 above the window's lower edge and wraps long
    // text within it.
    painter.drawText(QRectF(8, titleBox.bottom() + 2, width() - 16, height() - titleBox.bottom() - 10),
                     Qt::AlignHCenter | Qt::AlignTop | Qt::TextWordWrap, status.detail);
  }
}

void CameraPreviewWindow::contextMenuEvent(QContextMenuEvent* event) {
  QMenu menu(this);
  QAction* flip = menu.addAction(QStringLiteral("Flip Horizontally"));
  flip->setObjectName(QStringLiteral("camera-preview.flip"));
  flip->setCheckable(true);
  flip->setChecked(mirrored_);
  // setChecked does not emit triggered, so preparing the menu asks for nothing. The callback gets
  // the new check state, while mirrored_ stays as it is until setMirrored is called.
  connect(flip, &QAction::triggered, this, [this](bool checked) {
    if (onFlipRequested) onFlipRequested(checked);
  });
  // exec blocks until the menu closes, so the menu can live on the stack.
  menu.exec(event->globalPos());
}

void CameraPreviewWindow::mousePressEvent(QMouseEvent* event) {
  // Keeps the pointer's distance from the window's corner. Pressing at (130, 240) with the corner
  // at (100, 200) stores (30, 40); dragging to (150, 250) then moves the corner to (120, 210).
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
  // An existing window is reused, even when hidden, so its position and settings survive.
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
  // Comes before the permission check, so the window opens even when the user is then sent to the
  // system settings.
  openCameraPreviewWindow();
  const auto permission = host_.cameraPermission();
  // Without a permission answer neither the settings nor a camera is touched.
  if (!permission) return;
  if (*permission != CameraPreviewHost::CameraPermission::granted) {
    host_.openSystemSettings("Camera");
    return;
  }
  if (host_.hasRecordingController()) {
    if (camera) {
      // The log line carries the camera's name; the breadcrumb below carries just its transport
      // class.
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
  // The window is hidden, not destroyed, and the camera is not released here; toggle does that
  // itself.
  if (window_) window_->hide();
  deviceLog().info("[PREVIEW] hide()");
  host_.addBreadcrumb("preview", "hide", std::nullopt);
}

void CameraPreviewController::ensureWindowVisible() {
  openCameraPreviewWindow();
  bringToFront();
}

void CameraPreviewController::toggle() {
  // A window that exists but is hidden counts as closed, so toggling shows it again.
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

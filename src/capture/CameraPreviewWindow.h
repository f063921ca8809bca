#pragma once
// The small floating window in which the user sees the camera while choosing it and while
// recording, and its controller. The window is a frameless tool window that stays on top of other
// windows, does not take the focus when shown, can be dragged by its background, measures
// 200 × 200 and opens 20 points in from the lower-left corner of the screen's work area. Once
// created it lives for the process and is only shown and hidden.
//
//   CameraPreviewController preview(host);
//   preview.toggle();                 // the control bar's camera button
//   preview.ensureWindowVisible();    // a recording that shows its camera
//
// Main thread only.
#include "capture/CameraPreferencePolicy.h"
#include "capture/CameraPreviewRenderer.h"
#include "capture/DeviceManager.h"
#include "telemetry/TelemetryValue.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <string_view>

namespace qf {

// What the window shows instead of the picture while the camera is not delivering: a symbol
// above a short text (and, for a failure, the failure's own description).
struct CameraPreviewStatus {
  enum class Symbol { cameraOff, warning, failure, activity };
  Symbol symbol = Symbol::cameraOff;
  QString title;
  QString detail;
  bool operator==(const CameraPreviewStatus&) const = default;
};

class CameraPreviewWindow : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSide = 200;
  static constexpr int kInset = 20;
  static constexpr int kCornerRadius = 40;

  explicit CameraPreviewWindow(CameraPreviewDisplayLayer* layer);
  // Moves the window to its place on the screen's work area.
  void placeOnWorkArea();

  // None: the camera's picture.
  void setStatus(std::optional<CameraPreviewStatus> status);
  const std::optional<CameraPreviewStatus>& status() const { return status_; }
  // Mirrors everything shown, picture and texts alike.
  void setMirrored(bool mirrored);
  bool isMirrored() const { return mirrored_; }
  // The context menu's "Flip Horizontally" asks for the other mirroring through this.
  std::function<void(bool mirrored)> onFlipRequested;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void paintStatus(QPainter& painter, const CameraPreviewStatus& status);
  QPointer<CameraPreviewDisplayLayer> layer_;
  QPoint dragOffset_;
  std::optional<CameraPreviewStatus> status_;
  bool mirrored_ = false;
};

// What the controller uses of the application.
class CameraPreviewHost {
public:
  enum class CameraPermission { granted, denied, unavailable, notDetermined };
  virtual ~CameraPreviewHost() = default;
  virtual DeviceManager* deviceManager() = 0;
  // Whether the recording controller exists.
  virtual bool hasRecordingController() = 0;
  virtual bool isRecording() = 0;
  virtual void selectCamera(const std::optional<CaptureDeviceInfo>& camera) = 0;
  // Opens the preferred camera; false when it cannot (camera off, unavailable).
  virtual bool resolveSelectedCamera() = 0;
  virtual void releaseCameraResources(CameraPreferencePolicy::ReleaseReason reason) = 0;
  // Nothing when there is no permission coordinator.
  virtual std::optional<CameraPermission> cameraPermission() = 0;
  virtual void openSystemSettings(std::string_view pane) = 0;
  virtual CameraPreviewDisplayLayer* previewLayer() = 0;
  // Breadcrumbs of the preview; the default reaches the shared crash reporting.
  virtual void addBreadcrumb(std::string_view category, std::string_view message, const std::optional<TelemetryProperties>& data);
};

class CameraPreviewController {
public:
  explicit CameraPreviewController(CameraPreviewHost& host) : host_(host) {}

  // Creates the window once (not without a device manager and a recording controller) and
  // brings it to the front.
  void openCameraPreviewWindow();
  void show(const std::optional<CaptureDeviceInfo>& camera);
  void hide();
  void ensureWindowVisible();
  // Hides a visible window (and, when not recording, releases the camera); else shows it.
  void toggle();

  CameraPreviewWindow* window() const { return window_.get(); }

private:
  void bringToFront();
  CameraPreviewHost& host_;
  std::unique_ptr<CameraPreviewWindow> window_;
};

}  // namespace qf

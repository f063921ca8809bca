#pragma once
// The area selection: every screen is covered by an overlay on which the user drags out the
// rectangle to record. The overlay dims its screen, says what to do until a drag begins, keeps the
// dragged rectangle clear and outlined, and hands the finished rectangle (or the zero rectangle for
// a cancellation) to its handler; it never closes itself.
//
// With a compositing manager the overlay is a translucent window over the live screen. Without one
// (a bare X server) a window cannot be see-through, so the overlay shows a snapshot of its screen
// taken just before it opened, dimmed the same way.
//
// `AreaSelectionOverlays` opens one overlay per screen and turns their answer into the next step:
// an area of at least 50 × 50 goes to the ready-to-record panel, anything smaller, and any
// cancellation, back to the control bar. Main thread.
#include "recorder-ui/RecorderServices.h"

#include <QImage>
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qf {

class OverlayView : public QWidget {
  Q_OBJECT
public:
  // Receives the finished selection in the overlay's own coordinates (top-left origin, points), or
  // the zero rectangle for a cancellation, and the overlay that reports it.
  using SelectionHandler = std::function<void(const QRectF& rect, OverlayView* hostingWindow)>;

  OverlayView(QScreen* screen, SelectionHandler onSelect, double minimumDimension = 10, bool useSnapshot = false);
  ~OverlayView() override;

  std::optional<QRectF> selectionRect() const;
  bool dragInProgress() const { return dragInProgress_; }
  bool showsSnapshot() const { return !snapshot_.isNull(); }
  // The instruction lines and whether they are shown.
  static const std::vector<std::string>& instructionLines();
  bool instructionsVisible() const;

  void updateDrag(const QPointF& start, const QPointF& location);
  void endDrag(const QPointF& location);
  void cancelSelection();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void report(const QRectF& rect);
  void resetDrag();

  SelectionHandler onSelect_;
  double minimumDimension_;
  QImage snapshot_;
  std::optional<QPointF> startPoint_;
  std::optional<QPointF> endPoint_;
  bool dragInProgress_ = false;
  QWidget* instructions_ = nullptr;
};

class AreaSelectionOverlays : public QObject {
  Q_OBJECT
public:
  // An area must be at least this large in both directions to be recorded.
  static constexpr double kMinimumAreaSide = 50;
  // The overlays close first, so the ready panel appears over the released screen.
  static constexpr int kHandOverDelayMs = 20;

  explicit AreaSelectionOverlays(RecorderShell& shell, QObject* parent = nullptr);
  ~AreaSelectionOverlays() override;

  // Opens an overlay on every screen; ignored while a selection is being processed.
  void createAreaSelectionOverlaysOnAllScreens();
  // Escape or the cancel command while a selection runs: the zero rectangle.
  void cancelAreaSelection();
  void closeAll();

  bool isProcessingSelection() const { return isProcessingSelection_; }
  const std::vector<QPointer<OverlayView>>& overlays() const { return overlays_; }

signals:
  // The selection ended: the area in screen coordinates, or none (too small or cancelled).
  void selectionFinished(std::optional<Rect> area);

private:
  void handleAreaSelection(const QRectF& rect, OverlayView* window);

  RecorderShell& shell_;
  std::vector<QPointer<OverlayView>> overlays_;
  bool isProcessingSelection_ = false;
};

}  // namespace qf

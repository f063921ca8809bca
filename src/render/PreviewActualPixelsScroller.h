#pragma once
// Holds the preview's canvas. Fitting (inactive), the canvas fills the space the preview area
// offers, exactly as without a scroller. At actual pixels (active), the canvas keeps its own size:
// one smaller than the space sits centred and does not scroll; a larger one scrolls both ways and
// opens centred, once per activation (resizing afterwards does not centre it again).
#include <QScrollArea>

namespace qf {

class PreviewActualPixelsScroller : public QScrollArea {
public:
  // The canvas's name, which tests and accessibility tools find it by.
  static constexpr const char* kCanvasName = "preview-actual-pixels-canvas";

  // Takes `canvas` as its content.
  explicit PreviewActualPixelsScroller(QWidget* canvas, QWidget* parent = nullptr);

  // `canvasSize`: the canvas at actual pixels, in widget units.
  void setActive(bool active, QSize canvasSize);
  bool isActive() const { return active_; }
  QWidget* canvas() const { return canvas_; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  void centreSoon();

  QWidget* canvas_;
  bool active_ = false;
};

}  // namespace qf

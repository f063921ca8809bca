#pragma once
// The recording highlight: while a recording runs, one click-through window per screen, laid over
// everything, frames the recorded target. The capture leaves these windows out (their numbers go
// to the recorder), so the frame never appears in the recording. Main thread.
#include "app/ScreenGeometry.h"

#include <QWidget>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace qf {

// Draws a frame just outside `highlightRect` (inside the edges when the rectangle fills the
// window). The window is shaped to the frame alone: without a compositor a transparent window
// would paint black, so nothing but the frame is part of the window.
class RecordingHighlightOverlayView : public QWidget {
public:
  // Frame thickness in screen units: visible at a glance, thin enough not to hide neighbouring content.
  static constexpr int kFrameWidth = 4;

  explicit RecordingHighlightOverlayView(std::optional<Rect> highlightRect);
  const std::optional<Rect>& highlightRect() const { return highlightRect_; }
  // The frame's region in the view's coordinates; empty without a rectangle.
  QRegion frameRegion() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  std::optional<Rect> highlightRect_;
};

class RecordingHighlight {
public:
  // Receives the window numbers of the highlight windows (the recorder's highlightWindowIDs).
  using WindowIDsSink = std::function<void(const std::vector<std::uint32_t>&)>;

  explicit RecordingHighlight(WindowIDsSink windowIDsSink = {});
  ~RecordingHighlight();

  // Replaces any shown highlight with one window per screen of `geometry`. A screen the target
  // does not touch keeps its window unmapped.
  void showRecordingHighlight(const AppStateTarget& target, const ScreenGeometry& geometry);
  void hideRecordingHighlight();

  const std::vector<std::unique_ptr<RecordingHighlightOverlayView>>& recordingHighlightWindows() const {
    return recordingHighlightWindows_;
  }

private:
  WindowIDsSink windowIDsSink_;
  std::vector<std::unique_ptr<RecordingHighlightOverlayView>> recordingHighlightWindows_;
};

}  // namespace qf

#pragma once
// The timeline's scrolling canvas: the ruler, the lanes (the video lane's segment blocks, then the
// zoom lane's slot), the scissors line and the two playheads, painted for the visible window only
// (a widget as wide as a long timeline would pass Qt's widget size limit). It applies the model's
// scroll requests once per serial (animated ones stop where they visibly are when interrupted),
// tells user scrolling (wheel, trackpad, scroll bar) from its own, and turns pointer and keys into
// the model's and the segments' operations:
//   - ruler: press and drag scrub (the preview at most 15 times a second, the playhead always);
//     hovering shows the hover marker and, after 0.15 s, that frame;
//   - video lane: click selects a block (again: deselects), Delete or Backspace deletes it, its
//     menu offers "Delete Segment"; in scissors mode a click cuts and a refusal shows its reason
//     for 2 s; Escape resumes following, or else leaves scissors mode;
//   - Left/Right step one frame (1/30 s), with Shift one second; Shift+wheel scrolls along the
//     timeline, Ctrl+wheel zooms, a plain vertical wheel scrolls the lanes when they do not fit.
// Main thread only.
#include <QAbstractScrollArea>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

#include "editor/SegmentBlockLayout.h"
#include "editor/TimelineSeekThrottle.h"
#include "editor/TimelineSegmentEdits.h"
#include "editor/TimelineViewModel.h"

class QLabel;
class QVariantAnimation;

namespace qf {

class TimelineScrollHost : public QAbstractScrollArea {
public:
  static constexpr int kRulerHeight = 28;
  static constexpr int kLaneHeight = 40;
  static constexpr int kLaneSpacing = 2;
  static constexpr int kRowsPadding = 4;
  static constexpr double kErrorBannerSeconds = 2.0;

  struct Options {
    std::function<bool()> hoverPreviewEnabled;  // on when empty
    std::function<bool()> areEditsDisabled;     // off when empty
    std::function<double()> clock;              // host seconds when empty
  };

  TimelineScrollHost(TimelineViewModel& model, SegmentManager& segments, Options options, QWidget* parent = nullptr);
  ~TimelineScrollHost() override;

  // Lane rows: one per display track, then the zoom lane.
  int rowCount() const;
  // The rows' height when all are shown, and the vertical offset in use.
  int rowsContentHeight() const;
  int rowsScrollOffset() const;
  void setRowsScrollOffset(int offset);
  // The top of a row in the viewport (before clipping to the lanes box).
  int rowTop(int row) const;
  // A kept segment's block in viewport coordinates (none when it is not kept).
  std::optional<QRectF> blockRect(const Uuid& id) const;
  // Viewport x of an output time.
  double xForTime(double time) const;
  // Called when the user scrolled the timeline (the pane suspends following).
  void setUserScrollHandler(std::function<void(TimelineFollowSuspendCause)> handler) { onUserScroll_ = std::move(handler); }
  // The user's hover-preview setting changed: turning it off clears the hover marker and brings the
  // preview back to the playhead; turning it on waits for the pointer's next move.
  void hoverPreviewSettingChanged();
  // Called when the lane rows moved vertically (the pane keeps its labels level with them).
  void setRowsMovedHandler(std::function<void()> handler) { onRowsMoved_ = std::move(handler); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;
  void scrollContentsBy(int dx, int dy) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void wheelEvent(QWheelEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;
  bool viewportEvent(QEvent* event) override;
  bool event(QEvent* event) override;

private:
  enum class Area { ruler, videoLane, otherLane, none };
  Area areaAt(QPointF position) const;
  int rowAt(double y) const;
  double timeAt(double viewportX) const;
  std::optional<SegmentBlockLayout> blockAt(QPointF position) const;
  double now() const;
  bool editsDisabled() const { return options_.areEditsDisabled && options_.areEditsDisabled(); }
  bool hoverPreviewEnabled() const { return !options_.hoverPreviewEnabled || options_.hoverPreviewEnabled(); }

  void modelChanged();
  void syncScrollBars();
  void applyScrollRequest(const TimelineScrollRequest& request);
  void cancelScrollAnimation();
  void scrollHorizontallyBy(double dx, TimelineFollowSuspendCause cause);
  void reportUserScroll(TimelineFollowSuspendCause cause);

  void hoverAt(QPointF position);
  void endHover();
  void cutAt(double viewportX);
  void showCutError(const std::string& text);
  void updateGhostLabel();

  void paintRuler(QPainter& painter, double pps, double start, double end) const;
  void paintLanes(QPainter& painter, double pps) const;
  void paintBlocks(QPainter& painter, const QRectF& lane, double pps) const;
  void paintOverlays(QPainter& painter, double pps) const;

  TimelineViewModel& model_;
  SegmentManager& segments_;
  TimelineSegmentEdits edits_;
  Options options_;
  std::uint64_t modelToken_ = 0;
  std::uint64_t segmentsToken_ = 0;
  std::vector<SegmentBlockLayout> blocks_;

  int lastAppliedRequestSerial_ = 0;
  int programmaticScrolls_ = 0;
  QVariantAnimation* scrollAnimation_ = nullptr;
  std::function<void(TimelineFollowSuspendCause)> onUserScroll_;
  std::function<void()> onRowsMoved_;
  int rowsScrollOffset_ = 0;

  bool isDraggingScrub_ = false;
  TimelineSeekThrottle rulerThrottle_;
  TimelineSeekThrottle laneThrottle_;
  std::optional<double> scissorsX_;  // pointer x over the lanes in scissors mode
  bool isValidCut_ = true;
  QLabel* ghostLabel_ = nullptr;
  QLabel* cutErrorBanner_ = nullptr;
  bool syncing_ = false;
};

}  // namespace qf

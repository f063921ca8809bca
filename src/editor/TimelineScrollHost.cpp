/*
 * Draws the timeline and routes input, keeping the horizontal position in the scroll bar and the
 * vertical one in rowsScrollOffset_. Pointer, wheel and key handlers don't edit the display
 * directly: they call the model, the segments or edits_, and the change handlers registered in the
 * constructor bring the result back, refresh the cached blocks_ and repaint. Pixel and time
 * conversions all combine the model's pixels per second with the bar's value, so hit testing and
 * painting agree. programmaticScrolls_ is raised around the widget's own bar moves, and any bar
 * move made while it is zero counts as the user's.
 */
#include "editor/TimelineScrollHost.h"

#include <QContextMenuEvent>
#include <QGestureEvent>
#include <QLabel>
#include <QMenu>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollBar>
#include <QTimer>
#include <QVariantAnimation>
#include <QWheelEvent>

#include <algorithm>
#include <cmath>

#include "editor/TimelineRulerScale.h"
#include "editor/TimelineTimeText.h"
#include "platform/system/Clock.h"

namespace qf {
namespace {

const QColor kBlockColor = QColor::fromRgbF(0.54f, 0.44f, 0.96f);
const QColor kPlayheadColor = QColor::fromRgbF(0.95f, 0.35f, 0.30f);
// Distance from one lane's top to the next, 40 + 2 = 42 px; rowTop and rowAt must both use it to
// stay in step.
constexpr int kLaneStride = TimelineScrollHost::kLaneHeight + TimelineScrollHost::kLaneSpacing;

QColor withAlpha(QColor color, double alpha) {
  // Scales the alpha the colour already has instead of replacing it, so a half-transparent palette
  // colour at 0.5 ends up at 0.25.
  color.setAlphaF(static_cast<float>(alpha * color.alphaF()));
  return color;
}

// A small film-camera glyph centred at `centre`.
void drawVideoGlyph(QPainter& painter, QPointF centre, const QColor& color) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(color);
  // The body spans 6 px left to 2 px right of the centre and the lens 2.5 to 6 px right, so the
  // glyph is 12 px wide with a half-pixel gap.
  painter.drawRoundedRect(QRectF(centre.x() - 6, centre.y() - 3.5, 8, 7), 1.5, 1.5);
  QPainterPath lens;
  lens.moveTo(centre.x() + 2.5, centre.y());
  lens.lineTo(centre.x() + 6, centre.y() - 3);
  lens.lineTo(centre.x() + 6, centre.y() + 3);
  lens.closeSubpath();
  painter.drawPath(lens);
}

// Forward (two triangles pointing right) or backward glyph, 6 px high.
void drawDirectionGlyph(QPainter& painter, QRectF box, bool forward) {
  painter.setPen(Qt::NoPen);
  painter.setBrush(Qt::white);
  const double h = box.height();
  for (int i = 0; i < 2; ++i) {
    // Each triangle is half the box height wide, so the pair fills a square: in a 6 px box they
    // cover 0 to 3 and 3 to 6.
    const double x0 = box.left() + i * h * 0.5;
    QPainterPath triangle;
    if (forward) {
      triangle.moveTo(x0, box.top());
      triangle.lineTo(x0 + h * 0.5, box.center().y());
      triangle.lineTo(x0, box.bottom());
    } else {
      triangle.moveTo(x0 + h * 0.5, box.top());
      triangle.lineTo(x0, box.center().y());
      triangle.lineTo(x0 + h * 0.5, box.bottom());
    }
    triangle.closeSubpath();
    painter.drawPath(triangle);
  }
}

}  // namespace

// The throttles read options_.clock and not the parameter, which has been moved from by then. This
// depends on options_ being declared before them in the class, since members are initialised in
// declaration order.
TimelineScrollHost::TimelineScrollHost(TimelineViewModel& model, SegmentManager& segments, Options options, QWidget* parent)
    : QAbstractScrollArea(parent),
      model_(model),
      segments_(segments),
      edits_(model, segments),
      options_(std::move(options)),
      rulerThrottle_(options_.clock ? options_.clock() : hostTimeSeconds()),
      laneThrottle_(options_.clock ? options_.clock() : hostTimeSeconds()) {
  setAccessibleName("Timeline");
  setObjectName("timeline.scrollHost");
  setFrameShape(QFrame::NoFrame);
  setFocusPolicy(Qt::StrongFocus);
  setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setHorizontalScrollBarPolicy(Qt::ScrollBarAsNeeded);
  // Without tracking, Qt sends moves only while a button is down, and hovering would go unnoticed.
  viewport()->setMouseTracking(true);
  grabGesture(Qt::PinchGesture);
  // Qt stops erasing the background for us, so paintEvent has to fill the whole viewport itself.
  viewport()->setAttribute(Qt::WA_OpaquePaintEvent);
  // A scroll-bar press is the user taking the view, whatever follows.
  connect(horizontalScrollBar(), &QScrollBar::sliderPressed, this, [this] {
    cancelScrollAnimation();
    reportUserScroll(TimelineFollowSuspendCause::scrollBar);
  });

  ghostLabel_ = new QLabel(viewport());
  ghostLabel_->setObjectName("timeline.ghostLabel");
  // The label sits under the pointer while hovering, so it must let mouse events through to the
  // viewport.
  ghostLabel_->setAttribute(Qt::WA_TransparentForMouseEvents);
  ghostLabel_->setStyleSheet(
      "QLabel { background: rgba(0,0,0,204); color: white; border: 1px solid rgba(255,255,255,38); border-radius: 5px;"
      " padding: 1px 8px; font-family: monospace; font-size: 10px; font-weight: 600; }");
  ghostLabel_->hide();

  cutErrorBanner_ = new QLabel(viewport());
  cutErrorBanner_->setObjectName("timeline.cutError");
  cutErrorBanner_->setAttribute(Qt::WA_TransparentForMouseEvents);
  cutErrorBanner_->setStyleSheet("QLabel { background: rgba(255,59,48,230); color: white; border-radius: 6px; padding: 6px 10px; font-size: 11px; }");
  cutErrorBanner_->hide();

  blocks_ = SegmentBlockLayout::build(segments_.enabledSegments());
  modelToken_ = model_.addChangeHandler([this] { modelChanged(); });
  // Blocks are rebuilt only when the segments change; painting and hit tests read this cached
  // copy. Scissors mode can end without a pointer move, for instance by Escape, so the stale line
  // position is dropped here too.
  segmentsToken_ = segments_.addChangeObserver([this] {
    blocks_ = SegmentBlockLayout::build(segments_.enabledSegments());
    if (!segments_.isScissorsModeActive()) scissorsX_.reset();
    viewport()->update();
  });
  // The handlers report later changes only, so the current scroll range, request and hover label
  // are taken over once by hand.
  modelChanged();
}

// Both callbacks capture this, so they must be removed before the widget goes. The model and the
// segments are held by reference and have to outlive it.
TimelineScrollHost::~TimelineScrollHost() {
  model_.removeChangeHandler(modelToken_);
  segments_.removeChangeObserver(segmentsToken_);
}

// Must be the same time source the constructor gave the throttles, or their intervals would be
// measured between unrelated clocks.
double TimelineScrollHost::now() const { return options_.clock ? options_.clock() : hostTimeSeconds(); }

QSize TimelineScrollHost::sizeHint() const {
  // With one track there are two rows, 2 * 40 + 2 = 82 px, so the height is 28 + 8 + 82 = 118 px
  // plus the scroll bar.
  return {640, kRulerHeight + 2 * kRowsPadding + rowsContentHeight() + horizontalScrollBar()->sizeHint().height()};
}

QSize TimelineScrollHost::minimumSizeHint() const { return {120, kRulerHeight + 2 * kRowsPadding + kLaneHeight}; }

// --- layout ---

int TimelineScrollHost::rowCount() const { return static_cast<int>(model_.project().tracks.size()) + 1; }

int TimelineScrollHost::rowsContentHeight() const { return rowCount() * kLaneHeight + (rowCount() - 1) * kLaneSpacing; }

// The stored offset is clamped again on every read, because the number of tracks or the viewport
// height may have changed since it was set. Three rows need 124 px; a 100 px viewport leaves 64 px
// for them, so the offset can reach 60.
int TimelineScrollHost::rowsScrollOffset() const {
  const int visible = std::clamp(viewport()->height() - kRulerHeight - 2 * kRowsPadding, kLaneHeight, rowsContentHeight());
  return std::clamp(rowsScrollOffset_, 0, std::max(rowsContentHeight() - visible, 0));
}

// Stores the request, then replaces it with its clamped value. The handler is called only if the
// offset in use moved, so pushing further at either end stays silent.
void TimelineScrollHost::setRowsScrollOffset(int offset) {
  const int before = rowsScrollOffset();
  rowsScrollOffset_ = std::max(offset, 0);
  rowsScrollOffset_ = rowsScrollOffset();
  viewport()->update();
  if (rowsScrollOffset_ != before && onRowsMoved_) onRowsMoved_();
}

int TimelineScrollHost::rowTop(int row) const { return kRulerHeight + kRowsPadding - rowsScrollOffset() + row * kLaneStride; }

// Returns -1 for the ruler, the padding above the rows, the gap between two lanes and anything
// below the last one. Unscrolled, the first row starts at y 32: y 73 is 41 px in, past the 40 px
// lane, so it is a gap, while y 74 is row 1.
int TimelineScrollHost::rowAt(double y) const {
  if (y < kRulerHeight) return -1;
  const double inRows = y - rowTop(0);
  if (inRows < 0) return -1;
  const int row = static_cast<int>(inRows / kLaneStride);
  if (row >= rowCount() || inRows - row * kLaneStride >= kLaneHeight) return -1;
  return row;
}

TimelineScrollHost::Area TimelineScrollHost::areaAt(QPointF position) const {
  if (position.y() < kRulerHeight) return Area::ruler;
  const int row = rowAt(position.y());
  if (row < 0) return Area::none;
  const auto& tracks = model_.project().tracks;
  // The last row has no track behind it, so the index is checked before the track is read; that
  // row counts as another lane.
  if (row < static_cast<int>(tracks.size()) && tracks[static_cast<std::size_t>(row)].type == TimelineTrack::Type::video) return Area::videoLane;
  return Area::otherLane;
}

double TimelineScrollHost::xForTime(double time) const { return time * model_.pixelsPerSecond() - horizontalScrollBar()->value(); }

// Inverse of xForTime, limited to the timeline: at 50 px per second and scrolled by 200 px, x 100
// is 6 s. Positions before the start, a NaN result and a model without a scale all give 0.
double TimelineScrollHost::timeAt(double viewportX) const {
  const double pps = model_.pixelsPerSecond();
  if (pps <= 0) return 0;
  const double t = std::min((viewportX + horizontalScrollBar()->value()) / pps, model_.timelineDuration());
  return t < 0 || std::isnan(t) ? 0 : t;
}

// Uses the first video track's row, or row 0 when there is none. The 2 px inset above and below
// matches paintBlocks and has to change together with it.
std::optional<QRectF> TimelineScrollHost::blockRect(const Uuid& id) const {
  const auto& tracks = model_.project().tracks;
  const auto video = std::find_if(tracks.begin(), tracks.end(), [](const TimelineTrack& t) { return t.type == TimelineTrack::Type::video; });
  const int row = video == tracks.end() ? 0 : static_cast<int>(video - tracks.begin());
  const double pps = model_.pixelsPerSecond();
  for (const auto& block : blocks_)
    if (block.id == id)
      return QRectF(block.left(pps) - horizontalScrollBar()->value(), rowTop(row) + 2, block.width(pps), kLaneHeight - 4);
  return std::nullopt;
}

// Tests against blockRect so that a click hits what is drawn. The block is returned as a copy, so
// it stays valid when an edit rebuilds blocks_.
std::optional<SegmentBlockLayout> TimelineScrollHost::blockAt(QPointF position) const {
  for (const auto& block : blocks_)
    if (const auto rect = blockRect(block.id); rect && rect->contains(position)) return block;
  return std::nullopt;
}

// --- model and scrolling ---

void TimelineScrollHost::modelChanged() {
  // The range comes first because applyScrollRequest clamps its target to the bar's maximum; with
  // the old maximum, a request made after zooming in could stop short.
  syncScrollBars();
  const auto& request = model_.followScrollRequest();
  if (request.serial != lastAppliedRequestSerial_) {
    // Recorded before applying: the scroll writes the new offset to the model, and a change notice
    // raised by that finds this request already taken.
    lastAppliedRequestSerial_ = request.serial;
    applyScrollRequest(request);
  }
  updateGhostLabel();
  viewport()->update();
}

void TimelineScrollHost::syncScrollBars() {
  auto* bar = horizontalScrollBar();
  const int width = viewport()->width();
  // Rounded up so that the last partial pixel can be reached: 2000.5 px of content in a 640 px
  // viewport gives a maximum of 1361.
  const int maximum = static_cast<int>(std::max(std::ceil(model_.timelineContentWidth() - width), 0.0));
  if (bar->maximum() == maximum && bar->pageStep() == width) return;
  // A smaller range can make the bar pull its value in, which arrives in scrollContentsBy; the
  // raised count keeps that from being reported as a user scroll.
  ++programmaticScrolls_;
  bar->setRange(0, maximum);
  bar->setPageStep(std::max(width, 1));
  bar->setSingleStep(20);
  --programmaticScrolls_;
}

// Moves the bar to the requested x, limited to its range, with NaN taken as 0. A running animation
// is dropped first, so two of them can't pull on the bar at once.
void TimelineScrollHost::applyScrollRequest(const TimelineScrollRequest& request) {
  auto* bar = horizontalScrollBar();
  const double target = std::clamp(std::isnan(request.x) ? 0.0 : request.x, 0.0, static_cast<double>(bar->maximum()));
  cancelScrollAnimation();
  if (request.mode.kind != TimelineScrollUpdateMode::Kind::animated || request.mode.duration <= 0) {
    ++programmaticScrolls_;
    bar->setValue(static_cast<int>(std::lround(target)));
    --programmaticScrolls_;
    return;
  }
  scrollAnimation_ = new QVariantAnimation(this);
  scrollAnimation_->setStartValue(static_cast<double>(bar->value()));
  scrollAnimation_->setEndValue(target);
  // The request gives seconds and Qt wants milliseconds, so 0.25 becomes 250.
  scrollAnimation_->setDuration(static_cast<int>(request.mode.duration * 1000));
  scrollAnimation_->setEasingCurve(QEasingCurve::InOutQuad);
  // This count is held for the whole run. Either the finished handler or cancelScrollAnimation
  // gives it back, and both clear scrollAnimation_, so it is returned once. Losing that balance
  // would leave user scrolls unreported from then on.
  ++programmaticScrolls_;
  connect(scrollAnimation_, &QVariantAnimation::valueChanged, this, [this](const QVariant& value) {
    ++programmaticScrolls_;
    horizontalScrollBar()->setValue(static_cast<int>(std::lround(value.toDouble())));
    --programmaticScrolls_;
  });
  connect(scrollAnimation_, &QVariantAnimation::finished, this, [this] {
    --programmaticScrolls_;
    // We are inside the animation's own signal here, so it must not be deleted directly.
    scrollAnimation_->deleteLater();
    scrollAnimation_ = nullptr;
  });
  scrollAnimation_->start();
}

void TimelineScrollHost::cancelScrollAnimation() {
  // Stopping leaves the view where it visibly is; `finished` is not sent for a stop.
  if (!scrollAnimation_) return;
  scrollAnimation_->stop();
  scrollAnimation_->deleteLater();
  scrollAnimation_ = nullptr;
  --programmaticScrolls_;
}

// Qt calls this whenever the bar's value changes, whoever changed it. The model learns the new
// offset in every case, but only a horizontal move with no count held is reported as the user's.
void TimelineScrollHost::scrollContentsBy(int dx, int) {
  model_.setCurrentScrollViewContentOffset(horizontalScrollBar()->value());
  if (programmaticScrolls_ == 0 && std::abs(dx) > 0) reportUserScroll(TimelineFollowSuspendCause::scrollBar);
  viewport()->update();
}

// A handler, once set, replaces the default: the model is then not suspended from here, and the
// handler has to do it.
void TimelineScrollHost::reportUserScroll(TimelineFollowSuspendCause cause) {
  if (onUserScroll_) onUserScroll_(cause);
  else model_.suspendFollow(cause);
}

// The scroll is reported with its real cause first and then made with the count raised; otherwise
// scrollContentsBy would report it a second time, as a scroll-bar move.
void TimelineScrollHost::scrollHorizontallyBy(double dx, TimelineFollowSuspendCause cause) {
  cancelScrollAnimation();
  reportUserScroll(cause);
  ++programmaticScrolls_;
  horizontalScrollBar()->setValue(horizontalScrollBar()->value() + static_cast<int>(std::lround(dx)));
  --programmaticScrolls_;
}

void TimelineScrollHost::resizeEvent(QResizeEvent* event) {
  QAbstractScrollArea::resizeEvent(event);
  // The model gets the new width before the bars are synced, as their range is worked out from the
  // model's content width. The row offset is then set again, because a taller viewport may allow
  // less of it.
  model_.updateViewportWidth(viewport()->width());
  syncScrollBars();
  setRowsScrollOffset(rowsScrollOffset_);
}

// --- pointer ---

void TimelineScrollHost::mousePressEvent(QMouseEvent* event) {
  setFocus(Qt::MouseFocusReason);
  if (event->button() != Qt::LeftButton) return QAbstractScrollArea::mousePressEvent(event);
  const QPointF position = event->position();
  const double t = timeAt(position.x());
  switch (areaAt(position)) {
    case Area::ruler:
      if (model_.pixelsPerSecond() <= 0) return;
      // From here until the left button is released, mouseMoveEvent scrubs wherever the pointer
      // goes, even outside the ruler.
      isDraggingScrub_ = true;
      model_.suspendFollowForDragScrub();
      model_.setCurrentTime(t);
      // The playhead follows each event, but the seek goes out only when the throttle allows it.
      if (rulerThrottle_.dragMoved(now())) model_.seek(t, true);
      return;
    case Area::videoLane:
    case Area::otherLane: {
      // Disabled edits block clicks in the lanes, while scrubbing on the ruler keeps working.
      if (editsDisabled()) return;
      // Scissors mode is tested before the kind of lane, so a click in any lane cuts at that time
      // and selects nothing.
      if (segments_.isScissorsModeActive()) return cutAt(position.x());
      if (areaAt(position) == Area::otherLane) return model_.setSelectedClipID(std::nullopt);
      if (const auto block = blockAt(position)) return edits_.tapBlock(block->id, block->startTime, block->duration);
      if (!segments_.enabledSegments().empty()) edits_.tapLane(t);
      return;
    }
    case Area::none: return;
  }
}

void TimelineScrollHost::mouseMoveEvent(QMouseEvent* event) {
  const QPointF position = event->position();
  if (isDraggingScrub_) {
    const double t = timeAt(position.x());
    model_.setCurrentTime(t);
    if (rulerThrottle_.dragMoved(now())) model_.seek(t, true);
    return;
  }
  hoverAt(position);
}

void TimelineScrollHost::mouseReleaseEvent(QMouseEvent* event) {
  if (!isDraggingScrub_ || event->button() != Qt::LeftButton) return QAbstractScrollArea::mouseReleaseEvent(event);
  isDraggingScrub_ = false;
  // This seek bypasses the throttle, which may have swallowed the last moves; without it the
  // preview could rest on a frame beside the playhead.
  model_.seek(timeAt(event->position().x()));
}

bool TimelineScrollHost::event(QEvent* event) {
  if (event->type() == QEvent::Gesture) {
    auto* gestures = static_cast<QGestureEvent*>(event);
    if (auto* pinch = static_cast<QPinchGesture*>(gestures->gesture(Qt::PinchGesture))) {
      // Each update carries the step since the last one: spreading the fingers zooms in.
      if (!editsDisabled() && pinch->scaleFactor() > 0) model_.applyZoomFactor(1 / pinch->scaleFactor());
      gestures->accept(pinch);
      return true;
    }
  }
  return QAbstractScrollArea::event(event);
}

bool TimelineScrollHost::viewportEvent(QEvent* event) {
  // No more moves arrive once the pointer has left, so the hover marker, the scissors line and the
  // cursor are all reset here.
  if (event->type() == QEvent::Leave) {
    endHover();
    scissorsX_.reset();
    viewport()->unsetCursor();
    viewport()->update();
  }
  return QAbstractScrollArea::viewportEvent(event);
}

// Sets the cursor and the scissors line first, then the hover preview. The line works over every
// lane, but only the ruler and the video lane have a preview; elsewhere the hover ends.
void TimelineScrollHost::hoverAt(QPointF position) {
  const Area area = areaAt(position);
  const bool scissors = segments_.isScissorsModeActive() && (area == Area::videoLane || area == Area::otherLane);
  viewport()->setCursor(area == Area::ruler ? Qt::SizeHorCursor : scissors ? Qt::CrossCursor : Qt::ArrowCursor);
  if (scissors) {
    scissorsX_ = position.x();
    // Validity is kept with the position so that painting only picks a colour and needn't ask
    // again.
    isValidCut_ = edits_.isValidCutAt(timeAt(position.x()));
  } else {
    scissorsX_.reset();
  }
  if ((area != Area::ruler && area != Area::videoLane) || model_.pixelsPerSecond() <= 0) {
    endHover();
    viewport()->update();
    return;
  }
  auto& throttle = area == Area::ruler ? rulerThrottle_ : laneThrottle_;
  if (!hoverPreviewEnabled()) {
    // With the preview off, nothing is sought, so the marker is cleared directly and no return to
    // the playhead is needed.
    throttle.hoverEnded();
    model_.setHoverTime(std::nullopt);
    return;
  }
  // Moving between the ruler and the lane is one hover.
  (area == Area::ruler ? laneThrottle_ : rulerThrottle_).hoverEnded();
  const double t = timeAt(position.x());
  model_.setHoverTime(t);
  if (throttle.hoverMoved(now())) model_.seek(t, true);
  viewport()->update();
}

// Can't go through endHover, which returns to the playhead's frame only while the preview is on,
// and here it has just been switched off.
void TimelineScrollHost::hoverPreviewSettingChanged() {
  if (hoverPreviewEnabled()) return;
  rulerThrottle_.hoverEnded();
  laneThrottle_.hoverEnded();
  model_.setHoverTime(std::nullopt);
  model_.seek(model_.currentTime());
}

void TimelineScrollHost::endHover() {
  // Must be read before the throttles are reset. It also keeps pointer moves over an empty area
  // from sending a seek each time, since only the first one finds a hover to end.
  const bool wasHovering = rulerThrottle_.isHovering() || laneThrottle_.isHovering() || model_.hoverTime();
  rulerThrottle_.hoverEnded();
  laneThrottle_.hoverEnded();
  if (!wasHovering) return;
  model_.setHoverTime(std::nullopt);
  // The preview goes back to the playhead's frame.
  if (hoverPreviewEnabled()) model_.seek(model_.currentTime());
}

void TimelineScrollHost::cutAt(double viewportX) {
  const double t = timeAt(viewportX);
  auto cut = edits_.cutAt(t);
  if (cut) {
    cutErrorBanner_->hide();
    return;
  }
  showCutError(cut.error().description());
}

void TimelineScrollHost::showCutError(const std::string& text) {
  cutErrorBanner_->setText(QString::fromStdString(text));
  cutErrorBanner_->setAccessibleName(cutErrorBanner_->text());
  // The label must have its final size before it is moved, because the centring reads its width
  // and height. In a 128 px viewport the lanes take 100 px, so a 26 px banner lands at y 28 + 37 =
  // 65.
  cutErrorBanner_->adjustSize();
  const int lanesTop = kRulerHeight;
  const int lanesHeight = viewport()->height() - lanesTop;
  cutErrorBanner_->move((viewport()->width() - cutErrorBanner_->width()) / 2, lanesTop + (lanesHeight - cutErrorBanner_->height()) / 2);
  cutErrorBanner_->show();
  cutErrorBanner_->raise();
  // Passing the banner as the timer's context cancels the call if the banner is destroyed first.
  QTimer::singleShot(static_cast<int>(kErrorBannerSeconds * 1000), cutErrorBanner_, [banner = cutErrorBanner_] { banner->hide(); });
}

void TimelineScrollHost::updateGhostLabel() {
  const auto hover = model_.hoverTime();
  if (!hover) {
    ghostLabel_->hide();
    return;
  }
  ghostLabel_->setText(QString::fromStdString(formatTimelineTimecode(*hover)));
  ghostLabel_->adjustSize();
  const double x = xForTime(*hover) - ghostLabel_->width() / 2.0;
  // Keeps the whole label in view: 80 px wide in a 640 px viewport, it can start anywhere from 0
  // to 560. The inner maximum keeps the limits in order when the viewport is narrower than the
  // label.
  const int left = static_cast<int>(std::clamp(x, 0.0, std::max(0.0, static_cast<double>(viewport()->width() - ghostLabel_->width()))));
  ghostLabel_->move(left, (kRulerHeight - ghostLabel_->height()) / 2 - 4);
  ghostLabel_->show();
}

void TimelineScrollHost::wheelEvent(QWheelEvent* event) {
  // Pixel deltas are used as they come. Otherwise the angle is halved, so a usual wheel notch of
  // 120 scrolls 60 px.
  QPointF delta = event->pixelDelta().isNull() ? QPointF(event->angleDelta()) / 2.0 : QPointF(event->pixelDelta());
  if (event->modifiers() & Qt::ControlModifier) {
    // Zoom grows by multiplication: a notch of 120 away from the user passes about 0.79 and the
    // opposite notch about 1.27, so the two cancel out. The raw angle is used, so events with
    // pixel deltas alone don't zoom.
    if (!editsDisabled() && event->angleDelta().y() != 0) model_.applyZoomFactor(std::pow(1.002, -event->angleDelta().y()));
    return event->accept();
  }
  // Most mice have no horizontal wheel: Shift turns the vertical one sideways.
  if ((event->modifiers() & Qt::ShiftModifier) && delta.x() == 0) delta = QPointF(delta.y(), 0);
  const double dx = delta.x();
  const double dy = delta.y();
  // The larger direction wins and the other is dropped, so a slightly slanted swipe doesn't move
  // both axes. Equal amounts count as vertical.
  if (std::abs(dy) < std::abs(dx) && dx != 0) {
    const bool trackpad = event->phase() != Qt::NoScrollPhase || !event->pixelDelta().isNull();
    const bool momentum = event->phase() == Qt::ScrollMomentum;
    if (event->phase() == Qt::ScrollEnd) return event->accept();
    // Momentum follows a gesture that was already reported while the fingers were down. It moves
    // the view without a new report, so it can't suspend following again after the user has
    // resumed it.
    if (momentum) {
      ++programmaticScrolls_;
      horizontalScrollBar()->setValue(horizontalScrollBar()->value() - static_cast<int>(std::lround(dx)));
      --programmaticScrolls_;
    } else {
      scrollHorizontallyBy(-dx, trackpad ? TimelineFollowSuspendCause::scrollTrackpad : TimelineFollowSuspendCause::scrollWheel);
    }
    return event->accept();
  }
  if (dy != 0) setRowsScrollOffset(rowsScrollOffset() - static_cast<int>(std::lround(dy)));
  event->accept();
}

void TimelineScrollHost::keyPressEvent(QKeyEvent* event) {
  // Shift swaps the frame step for a whole second.
  const bool shift = event->modifiers() & Qt::ShiftModifier;
  switch (event->key()) {
    case Qt::Key_Right: model_.skip(shift ? 1.0 : 1.0 / 30); return;
    case Qt::Key_Left: model_.skip(shift ? -1.0 : -1.0 / 30); return;
    case Qt::Key_Escape:
      // Resuming the follow has the first turn; then Escape leaves scissors mode.
      if (model_.handleEscapeForFollow()) return;
      if (segments_.isScissorsModeActive()) {
        segments_.toggleScissorsMode();
        return;
      }
      break;
    case Qt::Key_Delete:
    case Qt::Key_Backspace:
      // Any modifier, even Shift, leaves the key to the base class, so only a plain press deletes.
      if (event->modifiers() == Qt::NoModifier && !editsDisabled()) {
        edits_.deleteSelectedSegment();
        return;
      }
      break;
    default: break;
  }
  QAbstractScrollArea::keyPressEvent(event);
}

void TimelineScrollHost::contextMenuEvent(QContextMenuEvent* event) {
  const auto block = blockAt(event->pos());
  if (!block || editsDisabled()) return;
  QMenu menu(this);
  auto* remove = menu.addAction(QIcon::fromTheme("edit-delete"), "Delete Segment");
  remove->setEnabled(edits_.canDeleteFromMenu());
  // The id is copied into the action, because the segments may change and rebuild blocks_ while
  // the menu is open.
  const Uuid id = block->id;
  connect(remove, &QAction::triggered, this, [this, id] { (void)edits_.deleteFromMenu(id); });
  // Blocks until the menu closes, which is why the menu can live on the stack.
  menu.exec(event->globalPos());
}

// --- painting ---

void TimelineScrollHost::paintEvent(QPaintEvent*) {
  QPainter painter(viewport());
  painter.setRenderHint(QPainter::Antialiasing);
  // Covers the whole viewport, as opaque painting requires. The ruler, the lanes and the overlays
  // follow in that order, so the playhead ends up on top.
  painter.fillRect(viewport()->rect(), palette().color(QPalette::Window).darker(104));
  const double pps = model_.pixelsPerSecond();
  const double offset = horizontalScrollBar()->value();
  const double start = std::max(offset / pps, 0.0);
  const double end = std::min((offset + viewport()->width()) / pps, model_.timelineDuration());
  paintRuler(painter, pps, start, end);
  paintLanes(painter, pps);
  paintOverlays(painter, pps);
}

void TimelineScrollHost::paintRuler(QPainter& painter, double pps, double start, double end) const {
  const double width = viewport()->width();
  const double offset = horizontalScrollBar()->value();
  const QColor text = palette().color(QPalette::PlaceholderText);
  painter.fillRect(QRectF(0, 0, width, kRulerHeight), palette().color(QPalette::Button));
  const double duration = model_.timelineDuration();
  if (pps <= 0 || duration <= 0) return;
  const auto scale = TimelineRulerScale::forVisibleSpan(model_.visibleDuration());
  const int stride = scale.labelStride(pps);
  const double h = kRulerHeight;
  QFont font = painter.font();
  font.setPixelSize(10);
  font.setWeight(QFont::Medium);
  painter.setFont(font);
  // Only the ticks around the visible window, one interval either side.
  const auto first = static_cast<long long>(std::max(std::floor(start / scale.interval) - 1, 0.0));
  const auto last = static_cast<long long>(std::ceil(std::min(end, duration) / scale.interval) + 1);
  for (long long i = first; i <= last; ++i) {
    const double t = static_cast<double>(i) * scale.interval;
    if (t > duration) break;
    const double x = pps * t - offset;
    if (i % stride == 0) {
      painter.setPen(QPen(withAlpha(text, 0.5), 1.5));
      painter.drawLine(QPointF(x, h - 12), QPointF(x, h));
      const QString label = QString::fromStdString(scale.label(t));
      const double labelWidth = painter.fontMetrics().horizontalAdvance(label);
      painter.setPen(text);
      // Centred on its tick, but kept whole at the content's two ends.
      const double left = std::clamp(x - labelWidth / 2 - 2, 1 - offset, std::max(1 - offset, pps * duration - offset - labelWidth - 4));
      painter.drawText(QRectF(left, 4, labelWidth + 4, 12), Qt::AlignHCenter | Qt::AlignTop, label);
    } else {
      painter.setPen(QPen(withAlpha(text, 0.25), 1));
      painter.drawLine(QPointF(x, h - 8), QPointF(x, h));
    }
    painter.setPen(QPen(withAlpha(text, 0.15), 1));
    // Four minor ticks split each interval into fifths, stopping at the end of the timeline.
    for (int k = 1; k <= 4; ++k) {
      const double u = t + k * scale.interval / 5;
      if (u > duration) break;
      painter.drawLine(QPointF(pps * u - offset, h - 5), QPointF(pps * u - offset, h));
    }
  }
  painter.setPen(QPen(withAlpha(text, 0.3), 1));
  painter.drawLine(QPointF(0, h - 0.5), QPointF(width, h - 0.5));
}

void TimelineScrollHost::paintLanes(QPainter& painter, double pps) const {
  const double offset = horizontalScrollBar()->value();
  const double contentRight = std::min(model_.timelineContentWidth() - offset, static_cast<double>(viewport()->width()));
  painter.save();
  // Rows scrolled upwards would otherwise be painted over the ruler, which is already drawn.
  painter.setClipRect(QRectF(0, kRulerHeight, viewport()->width(), viewport()->height() - kRulerHeight));
  const auto& tracks = model_.project().tracks;
  for (int row = 0; row < rowCount(); ++row) {
    // The lane is limited to the visible part of the content, so a very long timeline never yields
    // an equally wide rectangle.
    const QRectF lane(std::max(-offset, 0.0), rowTop(row), contentRight - std::max(-offset, 0.0), kLaneHeight);
    painter.setPen(QPen(withAlpha(palette().color(QPalette::Text), 0.2), 1));
    painter.setBrush(withAlpha(palette().color(QPalette::Button), 0.5));
    painter.drawRect(lane.adjusted(0.5, 0.5, -0.5, -0.5));
    if (row >= static_cast<int>(tracks.size())) continue;  // the zoom lane's slot
    const auto& track = tracks[static_cast<std::size_t>(row)];
    // Segment blocks take the place of the track's own clips; the clips are drawn only when there
    // are no blocks.
    if (track.type == TimelineTrack::Type::video && !blocks_.empty()) {
      paintBlocks(painter, lane, pps);
      continue;
    }
    for (const auto& clip : track.clips) {
      const double x = std::clamp(pps * clip.startTime, -16e6, 16e6) - offset;
      // At least 2 px wide, so a very short clip can still be seen at low zoom. The 16e6 limits
      // keep the coordinates bounded at extreme scales.
      const double w = std::max(std::min(pps * clip.duration, 16e6), 2.0);
      if (x > viewport()->width() || x + w < 0) continue;
      const bool selected = model_.selectedClipID() == clip.id;
      QColor color = clip.type == TimelineClip::Type::effect ? QColor(255, 149, 0) : clip.type == TimelineClip::Type::sticker ? QColor(175, 82, 222) : QColor(0, 122, 255);
      painter.setBrush(withAlpha(color, selected ? 0.95 : 0.75));
      painter.setPen(selected ? QPen(Qt::white, 2) : Qt::NoPen);
      painter.drawRoundedRect(QRectF(x, lane.top() + 2, w, kLaneHeight - 4), 4, 4);
    }
  }
  painter.restore();
}

void TimelineScrollHost::paintBlocks(QPainter& painter, const QRectF& lane, double pps) const {
  const double offset = horizontalScrollBar()->value();
  const double width = viewport()->width();
  QFont badgeFont = painter.font();
  badgeFont.setPixelSize(9);
  badgeFont.setWeight(QFont::DemiBold);
  for (const auto& block : blocks_) {
    const double x = block.left(pps) - offset;
    const double w = block.width(pps);
    // Stopping here relies on blocks_ running from left to right; in any other order, visible
    // blocks would be missed.
    if (x > width) break;
    if (x + w < 0) continue;
    const QRectF rect(x, lane.top() + 2, w, kLaneHeight - 4);
    const bool selected = model_.selectedSegmentID() == block.id;
    painter.setBrush(withAlpha(kBlockColor, selected ? 0.95 : 0.82));
    painter.setPen(selected ? QPen(Qt::white, 2.5) : QPen(withAlpha(kBlockColor, 0.55), 1));
    painter.drawRoundedRect(rect, 4, 4);
    painter.save();
    // Narrow blocks cut off the glyph and badge instead of letting them spill over their
    // neighbours.
    painter.setClipRect(rect, Qt::IntersectClip);
    // With a badge the glyph moves up 7 px and the plate starts 6 px below it, so the pair reaches
    // from about 10 px above to 12 px below the centre, inside the 36 px block.
    const double glyphY = block.hasBadge() ? rect.center().y() - 7 : rect.center().y();
    drawVideoGlyph(painter, QPointF(rect.center().x(), glyphY), QColor(255, 255, 255, 217));
    if (block.hasBadge()) {
      const QString text = QString::fromStdString(speedBadgeText(block.playbackSpeed));
      painter.setFont(badgeFont);
      const double textWidth = painter.fontMetrics().horizontalAdvance(text);
      // The text starts 3 + 7 + 1 = 11 px in and 3 px remain on its right: 20 px of text gives a
      // 34 px plate.
      const double plateWidth = 6 + 7 + 1 + textWidth;
      const QRectF plate(rect.center().x() - plateWidth / 2, glyphY + 6, plateWidth, 13);
      const bool faster = block.playbackSpeed >= 1;
      painter.setPen(Qt::NoPen);
      painter.setBrush(faster ? QColor(255, 149, 0, 204) : QColor(0, 122, 255, 204));
      painter.drawRoundedRect(plate, 3, 3);
      drawDirectionGlyph(painter, QRectF(plate.left() + 3, plate.center().y() - 3, 6, 6), faster);
      painter.setPen(Qt::white);
      painter.drawText(QRectF(plate.left() + 3 + 7 + 1, plate.top(), textWidth + 1, plate.height()), Qt::AlignVCenter | Qt::AlignLeft, text);
    }
    painter.restore();
  }
}

void TimelineScrollHost::paintOverlays(QPainter& painter, double pps) const {
  const double height = viewport()->height();
  if (scissorsX_ && segments_.isScissorsModeActive()) {
    const double t = timeAt(*scissorsX_);
    // Going from x to time and back holds the line inside the timeline: with the pointer beyond
    // the end, it stays at the end, where the click would cut.
    const double x = xForTime(t);
    const QColor color = isValidCut_ ? QColor(Qt::white) : QColor(255, 59, 48);
    painter.fillRect(QRectF(x - 1, kRulerHeight, 2, height - kRulerHeight), withAlpha(color, 0.8));
    QFont font = painter.font();
    font.setFamily("monospace");
    font.setPixelSize(9);
    font.setWeight(QFont::Medium);
    painter.setFont(font);
    const QString label = QString::fromStdString(formatTimecode(t));
    const double labelWidth = painter.fontMetrics().horizontalAdvance(label) + 8;
    const QRectF plate(x - labelWidth / 2, height - 20, labelWidth, 13);
    painter.setPen(Qt::NoPen);
    painter.setBrush(isValidCut_ ? QColor(0, 0, 0, 204) : QColor(255, 59, 48, 204));
    painter.drawRoundedRect(plate, 3, 3);
    painter.setPen(Qt::white);
    painter.drawText(plate, Qt::AlignCenter, label);
  }
  if (const auto hover = model_.hoverTime()) painter.fillRect(QRectF(xForTime(*hover) - 0.5, 0, 1, height), QColor(255, 255, 255, 128));
  // Drawn last and across the ruler too, 2 px wide and centred on the current time, so it covers
  // the hover line where they meet.
  painter.fillRect(QRectF(model_.currentTime() * pps - horizontalScrollBar()->value() - 1, 0, 2, height), kPlayheadColor);
}

}  // namespace qf

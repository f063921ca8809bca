/*
 * Lets the user drag out a rectangle on covered screens and passes the result to the recorder
 * shell. In an overlay, mouse events feed updateDrag and endDrag, the two drag points drive
 * painting, and report hands a local rectangle to the handler. The coordinator's handler adds the
 * window origin, closes the overlays, and after a short delay picks the next panel and emits
 * selectionFinished. Its isProcessingSelection_ flag spans the whole run, from opening to that
 * delayed step, and blocks a second start.
 */
#include "recorder-ui/OverlayView.h"

#include "platform/screen/DesktopWindowHints.h"
#include "platform/system/Log.h"
#include "recorder-ui/ControlBarComponents.h"

#include <QGuiApplication>
#include <QKeyEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScreen>
#include <QTimer>

#include <cmath>
#include <sstream>

namespace qf {

namespace {

const Logger& overlayLog() {
  static const Logger logger("com.quillframe", "OverlayView_POC");
  return logger;
}

std::string describePoint(const QPointF& point) {
  std::ostringstream text;
  text << "(" << point.x() << ", " << point.y() << ")";
  return text.str();
}

std::string describeRect(const QRectF& rect) {
  std::ostringstream text;
  text << "(" << rect.x() << ", " << rect.y() << ", " << rect.width() << ", " << rect.height() << ")";
  return text.str();
}

// Accepts the corners in either order: (300, 300) and (250, 250) give origin (250, 250) and size
// 50 × 50.
QRectF normalizedRect(const QPointF& a, const QPointF& b) {
  return {QPointF(std::min(a.x(), b.x()), std::min(a.y(), b.y())), QSizeF(std::abs(a.x() - b.x()), std::abs(a.y() - b.y()))};
}

}  // namespace

OverlayView::OverlayView(QScreen* screen, SelectionHandler onSelect, double minimumDimension, bool useSnapshot)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::X11BypassWindowManagerHint),
      onSelect_(std::move(onSelect)), minimumDimension_(minimumDimension) {
  // Closing must not delete the widget, because the coordinator does that through deleteLater.
  setAttribute(Qt::WA_DeleteOnClose, false);
  setCursor(Qt::CrossCursor);
  // Without tracking, move events arrive only while a button is held, which is all a drag needs.
  setMouseTracking(false);
  setFocusPolicy(Qt::StrongFocus);
  setWindowTitle("Area selection");
  setAccessibilityTexts(this, "quillframe.capture.area.overlay", "Area selection overlay");
  if (screen) {
    // Window 0 stands for the whole screen, so this has to run before an overlay covers it.
    if (useSnapshot) snapshot_ = screen->grabWindow(0).toImage();
    setScreen(screen);
    setGeometry(screen->geometry());
  }
  // Qt needs this attribute before the native window is created, so it is set here and not at show
  // time.
  if (!useSnapshot) setAttribute(Qt::WA_TranslucentBackground);
  // This child draws nothing: it carries the accessibility texts, while paintEvent draws the
  // visible lines. Being transparent to the mouse, it lets a press in the middle of the screen
  // start a drag.
  instructions_ = new QWidget(this);
  instructions_->setAttribute(Qt::WA_TransparentForMouseEvents);
  setAccessibilityTexts(instructions_, "quillframe.capture.area.instructions", "Area selection",
                        "Drag with the pointer to choose an area");
  instructions_->setToolTip("Press Escape to cancel");
}

OverlayView::~OverlayView() = default;

const std::vector<std::string>& OverlayView::instructionLines() {
  static const std::vector<std::string> lines{"Click and drag to select an area", "Press Escape to cancel"};
  return lines;
}

bool OverlayView::instructionsVisible() const { return !dragInProgress_; }

// Empty until a press. The press sets both points to the same position, so the rectangle then
// starts at zero size.
std::optional<QRectF> OverlayView::selectionRect() const {
  if (!startPoint_ || !endPoint_) return std::nullopt;
  return normalizedRect(*startPoint_, *endPoint_);
}

void OverlayView::showEvent(QShowEvent* event) {
  keepOnAllDesktops(static_cast<std::uint32_t>(winId()));
  QWidget::showEvent(event);
  overlayLog().debug("[LIFECYCLE] OverlayView appeared in window", {privateField("window", windowTitle().toStdString())});
  // The same 32-pixel side margins as the text area in paintEvent; change both together.
  instructions_->setGeometry(rect().adjusted(32, 0, -32, 0));
}

void OverlayView::hideEvent(QHideEvent* event) {
  QWidget::hideEvent(event);
  overlayLog().debug("[LIFECYCLE] OverlayView disappeared from window", {privateField("window", windowTitle().toStdString())});
}

// The first call fixes the start point and hides the instructions. Later calls ignore `start` and
// move only the end point.
void OverlayView::updateDrag(const QPointF& start, const QPointF& location) {
  if (!dragInProgress_) {
    overlayLog().debug("[GESTURE] DragGesture onChanged - DRAG BEGAN.",
                       {{"start", describePoint(start)}, {"location", describePoint(location)}});
    dragInProgress_ = true;
    startPoint_ = start;
    instructions_->hide();
  }
  endPoint_ = location;
  update();
}

// Measures to the release position itself, not to the last move, so a release without a preceding
// move still counts. A release without a drag is reported as a cancellation.
void OverlayView::endDrag(const QPointF& location) {
  overlayLog().debug("[GESTURE] DragGesture onEnded.");
  if (dragInProgress_ && startPoint_) {
    const QRectF rect = normalizedRect(*startPoint_, location);
    // Both sides must reach the minimum. With the default of 10, a drag of 10 × 5 is reported as
    // the zero rectangle, while 49 × 200 passes here and is turned down later by the coordinator's
    // limit of 50.
    if (rect.width() >= minimumDimension_ && rect.height() >= minimumDimension_) {
      overlayLog().debug("[GESTURE] Gesture ended - Calculated rect (local to OverlayView)",
                         {{"rect", describeRect(rect)}, {"start", describePoint(*startPoint_)}, {"end", describePoint(location)}});
      report(rect);
    } else {
      overlayLog().debug("[GESTURE] Selected area too small. Cancelling.", {{"rect", describeRect(rect)}});
      report(QRectF());
    }
    // The handler has already run and may have closed this overlay. The coordinator deletes with
    // deleteLater, so the members still exist here.
    resetDrag();
    overlayLog().debug("[GESTURE] Drag gesture points reset in OverlayView.");
  } else {
    overlayLog().debug("[GESTURE] Drag ended but was not in progress or no startPoint. Treating as cancel.");
    report(QRectF());
    resetDrag();
  }
}

void OverlayView::cancelSelection() {
  overlayLog().debug("[GESTURE] Exit command received, cancelling selection.");
  report(QRectF());
}

void OverlayView::report(const QRectF& rect) {
  // The handler may close this overlay; keep it alive until the call returns.
  QPointer<OverlayView> self(this);
  if (onSelect_) onSelect_(rect, this);
  (void)self;
}

void OverlayView::resetDrag() {
  startPoint_.reset();
  endPoint_.reset();
  dragInProgress_ = false;
  instructions_->show();
  update();
}

// The press itself begins the drag, with both points equal. A click without movement therefore
// ends as a 0 × 0 rectangle and cancels.
void OverlayView::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  updateDrag(event->position(), event->position());
}

void OverlayView::mouseMoveEvent(QMouseEvent* event) {
  // A move event names no single button, so the held buttons are tested. The start point check
  // guards the dereference below.
  if (!(event->buttons() & Qt::LeftButton) || !startPoint_) return;
  updateDrag(*startPoint_, event->position());
}

void OverlayView::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  endDrag(event->position());
}

void OverlayView::keyPressEvent(QKeyEvent* event) {
  const bool escape = event->key() == Qt::Key_Escape;
  // The modifiers must match exactly: Control and period cancel, but not with Shift held as well.
  const bool cancelCommand = event->key() == Qt::Key_Period && event->modifiers() == Qt::ControlModifier;
  if (escape || cancelCommand) {
    cancelSelection();
    return;
  }
  QWidget::keyPressEvent(event);
}

void OverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  if (!snapshot_.isNull()) {
    painter.drawImage(rect(), snapshot_);
  } else {
    // Source mode replaces the pixels, whereas blending a transparent colour would leave them
    // unchanged. SourceOver is restored so that the dimming and the outline blend again.
    painter.setCompositionMode(QPainter::CompositionMode_Source);
    painter.fillRect(rect(), Qt::transparent);
    painter.setCompositionMode(QPainter::CompositionMode_SourceOver);
  }
  const auto selection = selectionRect();
  QPainterPath dimmed;
  dimmed.addRect(QRectF(rect()));
  if (selection) {
    QPainterPath clear;
    clear.addRect(*selection);
    // The selection is cut out of the dimming path, so its content keeps full brightness instead
    // of being lightened afterwards.
    dimmed = dimmed.subtracted(clear);
  }
  // Alpha 102 of 255 is 40 % black.
  painter.fillPath(dimmed, QColor(0, 0, 0, 102));
  if (selection) {
    painter.setRenderHint(QPainter::Antialiasing);
    // A soft dark halo keeps the white outline visible on light content.
    for (int spread = 6; spread >= 1; --spread) {
      // From a 12-pixel pen at alpha 16 down to a 2-pixel pen at alpha 57. The strokes overlap, so
      // the halo darkens towards the edge.
      painter.setPen(QPen(QColor(0, 0, 0, 115 / (spread + 1)), spread * 2.0));
      painter.drawRect(*selection);
    }
    painter.setPen(QPen(Qt::white, 1));
    painter.drawRect(*selection);
  }
  if (!dragInProgress_) {
    const QRectF area = QRectF(rect()).adjusted(32, 0, -32, 0);
    QFont title = font();
    title.setPixelSize(24);
    title.setWeight(QFont::DemiBold);
    QFont subtitle = font();
    subtitle.setPixelSize(16);
    const QFontMetricsF titleMetrics(title);
    const QFontMetricsF subtitleMetrics(subtitle);
    // Title, an 8-pixel gap and subtitle are centred vertically as one block.
    const double total = titleMetrics.height() + 8 + subtitleMetrics.height();
    const double top = area.center().y() - total / 2;
    painter.setPen(Qt::white);
    painter.setFont(title);
    painter.drawText(QRectF(area.left(), top, area.width(), titleMetrics.height()), Qt::AlignCenter | Qt::TextWordWrap,
                     QString::fromStdString(instructionLines()[0]));
    painter.setFont(subtitle);
    painter.setPen(QColor(255, 255, 255, 204));
    painter.drawText(QRectF(area.left(), top + titleMetrics.height() + 8, area.width(), subtitleMetrics.height()),
                     Qt::AlignCenter | Qt::TextWordWrap, QString::fromStdString(instructionLines()[1]));
  }
}

// MARK: AreaSelectionOverlays

AreaSelectionOverlays::AreaSelectionOverlays(RecorderShell& shell, QObject* parent) : QObject(parent), shell_(shell) {}

AreaSelectionOverlays::~AreaSelectionOverlays() { closeAll(); }

// Builds all overlays before showing the first, so with several screens no snapshot can contain
// another overlay.
void AreaSelectionOverlays::createAreaSelectionOverlaysOnAllScreens() {
  if (isProcessingSelection_) return;
  closeAll();
  isProcessingSelection_ = true;
  const bool snapshot = !compositingManagerRunning();
  if (snapshot) overlayLog().info("[AREA_SELECTION] No compositing manager: the overlays show a dimmed snapshot of each screen.");
  for (QScreen* screen : QGuiApplication::screens()) {
    auto* overlay = new OverlayView(screen, [this](const QRectF& rect, OverlayView* window) { handleAreaSelection(rect, window); },
                                    10, snapshot);
    overlays_.emplace_back(overlay);
  }
  for (const auto& overlay : overlays_) overlay->show();
  // The overlay under the pointer takes the keyboard, so Escape reaches it.
  QScreen* pointerScreen = QGuiApplication::screenAt(QCursor::pos());
  for (const auto& overlay : overlays_) {
    // A lone overlay takes the focus even when no screen is found under the pointer.
    if (overlay->screen() == pointerScreen || overlays_.size() == 1) {
      overlay->raise();
      overlay->activateWindow();
      overlay->setFocus();
    }
  }
}

// Once a result is in, the list is empty, so a cancellation during the hand-over delay does
// nothing.
void AreaSelectionOverlays::cancelAreaSelection() {
  if (!isProcessingSelection_ || overlays_.empty()) return;
  handleAreaSelection(QRectF(), overlays_.front());
}

// Hides at once but deletes later, because this can run inside a call made by one of the overlays.
void AreaSelectionOverlays::closeAll() {
  for (const auto& overlay : overlays_) {
    if (overlay) {
      overlay->hide();
      overlay->deleteLater();
    }
  }
  overlays_.clear();
}

void AreaSelectionOverlays::handleAreaSelection(const QRectF& rect, OverlayView* window) {
  if (!isProcessingSelection_) return;
  // Read before closeAll. For an overlay at x = 1920, a local rectangle at (250, 250) becomes
  // (2170, 250) on the desktop.
  const QPointF origin = window ? QPointF(window->geometry().topLeft()) : QPointF();
  const Rect area(origin.x() + rect.x(), origin.y() + rect.y(), rect.width(), rect.height());
  closeAll();
  QPointer<AreaSelectionOverlays> self(this);
  QTimer::singleShot(kHandOverDelayMs, this, [self, area] {
    if (!self) return;
    // Cleared before the shell and the listeners are called, so they can start a new selection
    // straight away.
    self->isProcessingSelection_ = false;
    const bool largeEnough = area.width() >= kMinimumAreaSide && area.height() >= kMinimumAreaSide;
    if (largeEnough) self->shell_.showTargetHighlight(area, AppStateTarget::area(area));
    else self->shell_.showControlBar();
    emit self->selectionFinished(largeEnough ? std::optional(area) : std::nullopt);
  });
}

}  // namespace qf

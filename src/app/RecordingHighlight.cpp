/*
 * Frames the recorded target with one overlay window per screen, masked to a thin ring. Showing
 * first takes down earlier overlays, then asks the screen geometry for each screen's cutout and
 * places a window there, mapped only if it has a cutout. The numbers of all overlays, mapped or
 * not, reach the sink in one call after the loop; hiding closes the windows and sends an empty
 * list.
 */
#include "app/RecordingHighlight.h"

#include "app/AppLog.h"

#include <QGuiApplication>
#include <QPainter>
#include <QScreen>

namespace qf {

namespace {

// Rounds outwards to whole units, so a ring drawn around the result does not cut into a fractional
// target: x 10.4 with width 20.2 becomes 10 to 31.
QRect toQRect(const Rect& rect) {
  return QRectF(rect.minX(), rect.minY(), rect.width(), rect.height()).toAlignedRect();
}

}  // namespace

RecordingHighlightOverlayView::RecordingHighlightOverlayView(std::optional<Rect> highlightRect)
    : QWidget(nullptr, Qt::Tool | Qt::FramelessWindowHint | Qt::WindowStaysOnTopHint | Qt::WindowTransparentForInput |
                           Qt::X11BypassWindowManagerHint | Qt::WindowDoesNotAcceptFocus),
      highlightRect_(highlightRect) {
  setAttribute(Qt::WA_ShowWithoutActivating);
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setWindowTitle("Quillframe recording highlight");
}

QRegion RecordingHighlightOverlayView::frameRegion() const {
  if (!highlightRect_) return {};
  const QRect bounds = rect();
  const QRect target = toQRect(*highlightRect_);
  QRegion ring = QRegion(target.adjusted(-kFrameWidth, -kFrameWidth, kFrameWidth, kFrameWidth)).subtracted(target);
  ring = ring.intersected(bounds);
  // Reached when the outer ring lies wholly outside the window, as for a target that fills it; the
  // band then runs just inside the edges. A target touching one edge merely loses that side of its
  // ring.
  if (ring.isEmpty()) {
    const QRect inside = target.intersected(bounds);
    ring = QRegion(inside).subtracted(inside.adjusted(kFrameWidth, kFrameWidth, -kFrameWidth, -kFrameWidth));
  }
  return ring;
}

void RecordingHighlightOverlayView::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The ring is clipped to the window's bounds, so the mask has to be worked out again for each
  // new size.
  const QRegion region = frameRegion();
  if (!region.isEmpty()) setMask(region);
}

void RecordingHighlightOverlayView::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  for (const QRect& part : frameRegion()) painter.fillRect(part, QColor(0xE5, 0x39, 0x35));
}

RecordingHighlight::RecordingHighlight(WindowIDsSink windowIDsSink) : windowIDsSink_(std::move(windowIDsSink)) {}

// May still call the sink when a highlight is up, so whatever the sink refers to must outlive this
// object.
RecordingHighlight::~RecordingHighlight() { hideRecordingHighlight(); }

void RecordingHighlight::showRecordingHighlight(const AppStateTarget& target, const ScreenGeometry& geometry) {
  hideRecordingHighlight();
  if (geometry.screens().empty()) return;
  const Logger& log = appLog(AppLogCategory::appDelegate);
  // The description names a window's title: it stays out of the log file.
  log.debug("[RECORD_HIGHLIGHT] Showing highlight overlays", {privateField("target", target.description())});
  for (const ScreenDescription& screen : geometry.screens()) {
    const Rect& frame = screen.screen.frame;
    // The cutout is relative to the screen, as the view's coordinates are: a target at x 1200 on a
    // screen starting at 960 gets 240.
    const auto cutout = geometry.highlightCutout(target, screen, Size{frame.width(), frame.height()});
    auto window = std::make_unique<RecordingHighlightOverlayView>(cutout);
    // The geometry alone places the window on its screen: all screens of one X display share a
    // root window, and an explicit screen change would make Qt recreate the native window,
    // changing the number the recorder was given.
    window->setGeometry(toQRect(frame));
    // Made now so that its number exists; shown only where there is something to frame.
    window->winId();
    if (cutout) window->show();
    log.debug("[RECORD_HIGHLIGHT] Overlay added",
              {privateField("screen", screen.screen.localizedName),
               {"bounds", describe(Rect(0, 0, frame.width(), frame.height()))},
               {"cutout", cutout ? describe(*cutout) : std::string("none")}});
    recordingHighlightWindows_.push_back(std::move(window));
  }
  if (windowIDsSink_) {
    std::vector<std::uint32_t> ids;
    for (const auto& window : recordingHighlightWindows_) ids.push_back(static_cast<std::uint32_t>(window->winId()));
    windowIDsSink_(ids);
  }
}

void RecordingHighlight::hideRecordingHighlight() {
  if (recordingHighlightWindows_.empty()) return;
  appLog(AppLogCategory::appDelegate)
      .debug("[RECORD_HIGHLIGHT] Hiding recording highlight overlays.", {{"count", recordingHighlightWindows_.size()}});
  // Closing does not delete the widgets, since WA_DeleteOnClose is not set; clearing the vector
  // that owns them does.
  for (auto& window : recordingHighlightWindows_) window->close();
  recordingHighlightWindows_.clear();
  if (windowIDsSink_) windowIDsSink_({});
}

}  // namespace qf

/*
 * Builds an expanded and a compact row of controls once and shows one of them at a time. User
 * input goes to the view model or the segment manager, which hold the zoom, the time and the cut
 * mode. Their change callbacks run refresh, which rewrites the widgets of both rows from that
 * state. Because refresh also moves the sliders, the zoom slider ignores changes made while
 * refreshing_ is set, and the scrub slider is not moved while the user holds it.
 */
#include "editor/TimelineControlsBar.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QSlider>
#include <QStyle>
#include <QToolButton>

#include <cmath>

#include "editor/TimelineTimeText.h"
#include "platform/system/Clock.h"

namespace qf {
namespace {

// Makes a flat square button, owned by its parent, whose side is 1.5 times the icon size plus 4
// px: 14 gives 25 and 28 gives 46. The text is used only when the style supplies no icon. The name
// doubles as tooltip and accessible name.
QToolButton* iconButton(QWidget* parent, const QIcon& icon, const QString& text, int size, const QString& name) {
  auto* button = new QToolButton(parent);
  if (icon.isNull()) button->setText(text);
  else button->setIcon(icon);
  button->setIconSize(QSize(size, size));
  button->setAutoRaise(true);
  button->setAccessibleName(name);
  button->setToolTip(name);
  button->setFixedSize(static_cast<int>(size * 1.5) + 4, static_cast<int>(size * 1.5) + 4);
  return button;
}

QLabel* monospaceLabel(QWidget* parent, int pixelSize) {
  auto* label = new QLabel(parent);
  QFont font("monospace");
  // The hint lets Qt fall back to another fixed-pitch font when no family has the requested name,
  // so running digits keep their width.
  font.setStyleHint(QFont::Monospace);
  font.setPixelSize(pixelSize);
  label->setFont(font);
  return label;
}

}  // namespace

// Keeps references to the model and the segment manager, so both must outlive the bar. The
// throttle's initialiser calls now(), which reads options_, so options_ must stay declared before
// scrubThrottle_ in the class.
TimelineControlsBar::TimelineControlsBar(TimelineViewModel& model, SegmentManager& segments, Options options, QWidget* parent)
    : QWidget(parent), model_(model), segments_(segments), options_(std::move(options)), scrubThrottle_(now()) {
  setObjectName("timeline.controls");
  setAccessibleName("Timeline controls");
  auto* style = this->style();
  auto* outer = new QHBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);

  // Expanded layout.
  expanded_ = new QWidget(this);
  auto* row = new QHBoxLayout(expanded_);
  row->setContentsMargins(12, 8, 12, 8);
  row->setSpacing(12);
  auto* zoomGroup = new QHBoxLayout;
  zoomGroup->setSpacing(8);
  fit_ = iconButton(expanded_, style->standardIcon(QStyle::SP_TitleBarMaxButton), "Fit", 14, "Zoom to fit");
  connect(fit_, &QToolButton::clicked, this, [this] { model_.zoomToFit(); });
  zoom_ = new QSlider(Qt::Horizontal, expanded_);
  zoom_->setFixedWidth(120);
  zoom_->setAccessibleName("Timeline zoom");
  connect(zoom_, &QSlider::valueChanged, this, [this](int value) {
    // refresh sets a rounded value, which also raises this signal. Without the flag a zoom level
    // of 2.4 would be written back to the model as 2.
    if (!refreshing_) model_.setZoomLevel(value);
  });
  span_ = monospaceLabel(expanded_, 11);
  span_->setMinimumWidth(50);
  span_->setAccessibleName("Visible span");
  zoomGroup->addWidget(fit_);
  zoomGroup->addWidget(zoom_);
  zoomGroup->addWidget(span_);
  row->addLayout(zoomGroup);
  row->addStretch(1);

  auto* playback = new QHBoxLayout;
  playback->setSpacing(6);
  scissors_ = iconButton(expanded_, QIcon(), QString::fromUtf8("\u2702"), 14, "Cut mode");
  scissors_->setCheckable(true);
  scissors_->setObjectName("timeline.scissors");
  // The click flips the button's own checked state; refresh then sets it from the manager, which
  // holds the actual mode.
  connect(scissors_, &QToolButton::clicked, this, [this] { segments_.toggleScissorsMode(); });
  auto makeSkip = [&](QWidget* parent, bool forward, int size) {
    auto* button = iconButton(parent, style->standardIcon(forward ? QStyle::SP_MediaSeekForward : QStyle::SP_MediaSeekBackward),
                              forward ? "+10" : "-10", size, forward ? "Skip forward 10 seconds" : "Skip back 10 seconds");
    // The current time is read at the click, not when the button is made: at 25 s the two buttons
    // ask for 35 s and 15 s.
    connect(button, &QToolButton::clicked, this, [this, forward] { model_.seek(model_.currentTime() + (forward ? 10 : -10)); });
    return button;
  };
  // The icon, tooltip and accessible name given here last only until the first refresh, which sets
  // them from the playback state for both play buttons.
  auto makePlay = [&](QWidget* parent, int size) {
    auto* button = iconButton(parent, style->standardIcon(QStyle::SP_MediaPlay), "Play", size, "Play");
    button->setObjectName("timeline.play");
    connect(button, &QToolButton::clicked, this, [this] { model_.togglePlayback(); });
    return button;
  };
  play_ = makePlay(expanded_, 28);
  playback->addWidget(scissors_);
  playback->addWidget(makeSkip(expanded_, false, 16));
  playback->addWidget(play_);
  playback->addWidget(makeSkip(expanded_, true, 16));
  row->addLayout(playback);
  row->addStretch(1);
  time_ = monospaceLabel(expanded_, 13);
  time_->setObjectName("timeline.time");
  time_->setStyleSheet("color: gray;");
  auto* collapse = iconButton(expanded_, style->standardIcon(QStyle::SP_ArrowDown), "Hide", 14, "Hide timeline");
  connect(collapse, &QToolButton::clicked, this, [this] { setExpanded(false); });
  row->addWidget(time_);
  row->addWidget(collapse);
  outer->addWidget(expanded_);

  // Compact layout.
  compact_ = new QWidget(this);
  auto* compactRow = new QHBoxLayout(compact_);
  compactRow->setContentsMargins(12, 6, 12, 6);
  compactRow->setSpacing(8);
  compactTime_ = monospaceLabel(compact_, 13);
  compactTime_->setMinimumWidth(130);
  scrub_ = new QSlider(Qt::Horizontal, compact_);
  scrub_->setAccessibleName("Playhead");
  scrub_->setObjectName("timeline.scrub");
  // The slider counts milliseconds, so an arrow key moves 33 ms, about one frame at 30 per second,
  // and a page step moves 1 s.
  scrub_->setSingleStep(1000 / 30);
  scrub_->setPageStep(1000);
  // Dragging shows frames as the ruler does; the release commits the playhead.
  connect(scrub_, &QSlider::sliderMoved, this, [this](int value) {
    const double t = value / 1000.0;
    model_.setCurrentTime(t);
    // The model's time follows every move, but a seek is made only when the throttle allows it.
    if (scrubThrottle_.dragMoved(now())) model_.seek(t, true);
  });
  // Seeks to the final position even if the throttle held back the last move of the drag.
  connect(scrub_, &QSlider::sliderReleased, this, [this] { model_.seek(scrub_->value() / 1000.0); });
  connect(scrub_, &QSlider::actionTriggered, this, [this](int action) {
    // Dragging is already served by sliderMoved above; what remains are key, page and wheel steps.
    if (action == QAbstractSlider::SliderMove) return;
    // Qt raises actionTriggered before the slider's value changes, so reading it here would give
    // the old position. The queued call runs after the step has been applied.
    QMetaObject::invokeMethod(this, [this] { model_.seek(scrub_->value() / 1000.0); }, Qt::QueuedConnection);
  });
  compactPlay_ = makePlay(compact_, 24);
  auto* expand = iconButton(compact_, style->standardIcon(QStyle::SP_ArrowUp), "Show", 14, "Show timeline");
  connect(expand, &QToolButton::clicked, this, [this] { setExpanded(true); });
  compactRow->addWidget(compactTime_);
  compactRow->addWidget(scrub_, 1);
  compactRow->addWidget(makeSkip(compact_, false, 14));
  compactRow->addWidget(compactPlay_);
  compactRow->addWidget(makeSkip(compact_, true, 14));
  compactRow->addWidget(expand);
  outer->addWidget(compact_);
  compact_->hide();

  // Registered only now that the widgets exist, because refresh touches both rows. The tokens are
  // kept so that the destructor can remove the handlers.
  modelToken_ = model_.addChangeHandler([this] { refresh(); });
  segmentsToken_ = segments_.addChangeObserver([this] { refresh(); });
  refresh();
}

// Both handlers capture this, so they must be gone before the widget is; a later change would
// otherwise call into a destroyed bar.
TimelineControlsBar::~TimelineControlsBar() {
  model_.removeChangeHandler(modelToken_);
  segments_.removeChangeObserver(segmentsToken_);
}

double TimelineControlsBar::now() const { return options_.clock ? options_.clock() : hostTimeSeconds(); }

void TimelineControlsBar::setExpanded(bool expanded) {
  // A repeated call with the same state neither touches the model nor runs the handler.
  if (expanded == isExpanded_) return;
  isExpanded_ = expanded;
  expanded_->setVisible(expanded);
  compact_->setVisible(!expanded);
  // isExpanded_ and both rows are already switched here, so a callback set off by the model or by
  // the handler sees the new state.
  model_.setTimelineIsCollapsed(!expanded);
  if (onExpansion_) onExpansion_(expanded);
}

void TimelineControlsBar::refresh() {
  refreshing_ = true;
  const bool disabled = options_.areEditsDisabled && options_.areEditsDisabled();
  // The slider has whole steps and its top is rounded down, so it cannot ask for more than the
  // model's maximum. With a maximum of 7.8 the range ends at 7, and a level of 7.6, rounded to 8
  // below, is held at 7.
  zoom_->setRange(1, static_cast<int>(std::floor(model_.maxZoomLevel())));
  zoom_->setValue(static_cast<int>(std::lround(model_.zoomLevel())));
  zoom_->setEnabled(!disabled);
  span_->setText(QString::fromStdString(formatVisibleDuration(model_.visibleDuration())));
  scissors_->setEnabled(!disabled);
  const bool cutting = segments_.isScissorsModeActive();
  scissors_->setChecked(cutting);
  scissors_->setToolTip(cutting ? "Exit Cut Mode (Esc)" : "Enter Cut Mode - Click on timeline to split");

  // Playing takes precedence over readiness, so the hourglass appears only when the preview is
  // neither playing nor ready. The icons below follow the same order.
  const char* symbol = model_.isPlaying() ? "pause.fill" : model_.isPreviewPlaybackReady() ? "play.fill" : "hourglass";
  const QString help = model_.isPreviewPlaybackReady() ? "Play or pause preview" : "Preparing cursor preview. Play will start when ready.";
  for (auto* button : {play_, compactPlay_}) {
    button->setProperty("symbol", symbol);
    button->setToolTip(help);
    button->setAccessibleName(model_.isPlaying() ? "Pause" : "Play");
    if (model_.isPlaying()) button->setIcon(style()->standardIcon(QStyle::SP_MediaPause));
    else if (model_.isPreviewPlaybackReady()) button->setIcon(style()->standardIcon(QStyle::SP_MediaPlay));
    else button->setIcon(style()->standardIcon(QStyle::SP_BrowserReload));
  }

  const QString now = QString::fromStdString(formatTimelineTimecode(model_.currentTime()));
  const QString total = QString::fromStdString(formatTimelineTimecode(model_.timelineDuration()));
  time_->setText(now + " / " + total);
  compactTime_->setText(now + " / " + total);
  scrub_->setRange(0, static_cast<int>(std::lround(model_.timelineDuration() * 1000)));
  // While the handle is held it stays where the user has it; a model update would otherwise pull
  // it away from the pointer.
  if (!scrub_->isSliderDown()) scrub_->setValue(static_cast<int>(std::lround(model_.currentTime() * 1000)));
  refreshing_ = false;
}

}  // namespace qf

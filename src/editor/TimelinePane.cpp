/*
 * Stacks the controls bar above a display made of a fixed label column and the scroll host. The
 * row labels and the follow pill are in no layout: placeOverlays positions them, taking row tops
 * from the host, whenever rows move, the pane is resized or the model changes. Collapsing reaches
 * the pane through the bar's expansion handler, which hides the display and leaves the bar in
 * place. Playback and follow state stay in the view model, and the pane acts on them through it.
 */
#include "editor/TimelinePane.h"

#include <QLabel>
#include <QPushButton>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <algorithm>
#include <cmath>

namespace qf {

TimelinePane::TimelinePane(TimelineViewModel& model, SegmentManager& segments, Options options, QWidget* parent)
    : QWidget(parent), model_(model), options_(std::move(options)) {
  setObjectName("timeline.pane");
  setAccessibleName("Timeline");
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(0);
  controls_ = new TimelineControlsBar(model_, segments, {.areEditsDisabled = options_.areEditsDisabled, .clock = options_.clock}, this);
  column->addWidget(controls_);

  display_ = new QWidget(this);
  auto* row = new QHBoxLayout(display_);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(0);
  labels_ = new QWidget(display_);
  labels_->setFixedWidth(kLabelColumnWidth);
  labels_->setAutoFillBackground(true);
  host_ = new TimelineScrollHost(model_, segments,
                                 {.hoverPreviewEnabled = options_.hoverPreviewEnabled, .areEditsDisabled = options_.areEditsDisabled, .clock = options_.clock},
                                 display_);
  row->addWidget(labels_);
  row->addWidget(host_, 1);
  column->addWidget(display_, 1);

  // One title for each track, then the zoom lane. The order must match the host's row numbers,
  // because placeOverlays pairs label i with rowTop(i).
  std::vector<QString> titles;
  for (const auto& track : model_.project().tracks)
    titles.push_back(track.type == TimelineTrack::Type::video ? QString("Video") : QString::fromStdString(track.name));
  titles.push_back("Zoom");
  for (const auto& title : titles) {
    auto* label = new QLabel(title, labels_);
    label->setAccessibleName(title + " lane");
    QFont font = label->font();
    font.setPixelSize(11);
    font.setWeight(QFont::Medium);
    label->setFont(font);
    label->setStyleSheet("color: palette(placeholder-text); padding-left: 6px;");
    label->setFixedSize(kLabelColumnWidth, TimelineScrollHost::kLaneHeight);
    label->setAlignment(Qt::AlignVCenter | Qt::AlignLeft);
    rowLabels_.push_back(label);
  }

  // A child of display_ but not in its row layout, so it floats over the lanes and disappears with
  // them on collapse.
  pill_ = new QPushButton(display_);
  pill_->setCursor(Qt::PointingHandCursor);
  pill_->setStyleSheet(
      "QPushButton { background: palette(base); color: palette(text); border: 1px solid rgba(128,128,128,90); border-radius: 13px;"
      " padding: 4px 10px; font-size: 12px; font-weight: 600; }");
  connect(pill_, &QPushButton::clicked, this, [this] { model_.engageFollow(FollowEngagementSource::reengagePill); });
  pill_->hide();

  controls_->setExpansionHandler([this](bool expanded) {
    display_->setVisible(expanded);
    // sizeHint leaves the host's height out while the display is collapsed, so the parent's layout
    // has to ask again.
    updateGeometry();
  });
  // Both callbacks end in placeOverlays, which uses the labels and the pill, so they are installed
  // only after these have been created.
  host_->setRowsMovedHandler([this] { placeOverlays(); });
  modelToken_ = model_.addChangeHandler([this] { refresh(); });
  refresh();
}

// The handler captures this and must not outlive the pane; the model therefore has to be alive
// here.
TimelinePane::~TimelinePane() { model_.removeChangeHandler(modelToken_); }

// Takes 38 % of the available height, at least 150 px, but no more than the rows need. Three rows
// need 120 + 4 + 36 + 58 = 218, so with 600 px available the share of 228 is cut to 218. A single
// row needs 134, which wins over the 150 px minimum. A zero, negative or non-finite height counts
// as a share of 266.
int TimelinePane::preferredHeight(int rowCount, double availableHeight) {
  const int natural = rowCount < 1 ? 94 : rowCount * 40 + 2 * (rowCount - 1) + 36 + 58;
  int proposed = availableHeight > 0 && std::isfinite(availableHeight) ? static_cast<int>(std::lround(availableHeight * 0.38)) : 266;
  proposed = std::max(proposed, 150);
  return std::min(proposed, natural);
}

QSize TimelinePane::sizeHint() const {
  // Before the pane is shown its display is not visible either, so the host is counted then as
  // well. Only a visible pane with a collapsed display reports the bar's height alone.
  return {900, controls_->sizeHint().height() + (display_->isVisible() || !isVisible() ? host_->sizeHint().height() : 0)};
}

void TimelinePane::refresh() {
  const bool suspended = model_.followState() == TimelineFollowState::suspendedByUser;
  const bool confirming = model_.showFollowConfirmation();
  // A confirmation takes precedence over the suspended state in text and names. The pill is
  // resized after its text changes because placeOverlays works from its width.
  if (suspended || confirming) {
    pill_->setText(confirming ? QString::fromUtf8("\u2713 Following") : QString::fromUtf8("\u25CE Follow"));
    pill_->setObjectName(confirming ? "timeline.followConfirmationPill" : "timeline.followPill");
    pill_->setAccessibleName(confirming ? "Following playhead" : "Follow playhead");
    pill_->adjustSize();
    pill_->show();
    pill_->raise();
  } else {
    pill_->hide();
  }
  placeOverlays();
}

void TimelinePane::placeOverlays() {
  // Keeps the pill 12 px from the right edge, whatever the width of its current text.
  pill_->move(display_->width() - pill_->width() - 12, 8);
  for (std::size_t i = 0; i < rowLabels_.size(); ++i) {
    const int top = host_->rowTop(static_cast<int>(i));
    rowLabels_[i]->move(0, top);
    // A label shows while some part of its row is below the ruler and its top is above the
    // column's end. Once a row has scrolled wholly behind the ruler its label is hidden.
    rowLabels_[i]->setVisible(top + TimelineScrollHost::kLaneHeight > TimelineScrollHost::kRulerHeight && top < labels_->height());
  }
}

void TimelinePane::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  placeOverlays();
}

// Spontaneous hide events come from the window system, for example on minimising, and leave
// playback running. The isPlaying test matters because togglePlayback would start an edit that is
// paused.
void TimelinePane::hideEvent(QHideEvent* event) {
  // Closing the timeline stops the edit from playing on unseen.
  if (model_.isPlaying() && !event->spontaneous()) model_.togglePlayback();
  QWidget::hideEvent(event);
}

}  // namespace qf

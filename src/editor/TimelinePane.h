#pragma once
// The editor's timeline card: the controls bar on top and, below it while expanded, the lane
// labels beside the scrolling canvas, with the follow pill in the top right corner while the user
// has taken the view away from the playing playhead.
//
//   TimelinePane pane(model, session.segmentManager(), {.hoverPreviewEnabled = [&] { return settings.timelineHoverPreviewEnabled(); },
//                                                      .areEditsDisabled = [&] { return isExporting(); }});
//
// Main thread only.
#include <QWidget>

#include <cstdint>
#include <functional>

#include "editor/TimelineControlsBar.h"
#include "editor/TimelineScrollHost.h"
#include "editor/TimelineViewModel.h"

class QLabel;
class QPushButton;

namespace qf {

class TimelinePane : public QWidget {
public:
  struct Options {
    std::function<bool()> hoverPreviewEnabled;  // on when empty
    std::function<bool()> areEditsDisabled;     // off when empty
    std::function<double()> clock;              // host seconds when empty
  };

  static constexpr int kLabelColumnWidth = 70;

  TimelinePane(TimelineViewModel& model, SegmentManager& segments) : TimelinePane(model, segments, Options{}) {}
  TimelinePane(TimelineViewModel& model, SegmentManager& segments, Options options, QWidget* parent = nullptr);
  ~TimelinePane() override;

  TimelineScrollHost* scrollHost() const { return host_; }
  TimelineControlsBar* controls() const { return controls_; }
  QPushButton* followPill() const { return pill_; }

  // The pane's preferred height for `rowCount` lanes in a window `availableHeight` tall.
  static int preferredHeight(int rowCount, double availableHeight);
  QSize sizeHint() const override;

protected:
  void resizeEvent(QResizeEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  void refresh();
  void placeOverlays();

  TimelineViewModel& model_;
  Options options_;
  std::uint64_t modelToken_ = 0;
  TimelineControlsBar* controls_ = nullptr;
  QWidget* display_ = nullptr;
  QWidget* labels_ = nullptr;
  std::vector<QLabel*> rowLabels_;
  TimelineScrollHost* host_ = nullptr;
  QPushButton* pill_ = nullptr;
};

}  // namespace qf

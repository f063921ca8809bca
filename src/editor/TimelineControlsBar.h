#pragma once
// The bar above the timeline: expanded, it zooms (fit, slider, visible span), switches scissors
// mode, plays and pauses the edit, skips 10 s, shows the time and collapses the timeline;
// collapsed, a scrub slider takes the zoom controls' place and seeks the preview as the ruler
// does (at most 15 times a second while dragging, once more on release).
#include <QWidget>

#include <cstdint>
#include <functional>

#include "editor/TimelineSeekThrottle.h"
#include "editor/TimelineViewModel.h"

class QLabel;
class QSlider;
class QToolButton;

namespace qf {

class TimelineControlsBar : public QWidget {
public:
  struct Options {
    std::function<bool()> areEditsDisabled;  // off when empty
    std::function<double()> clock;           // host seconds when empty
  };

  TimelineControlsBar(TimelineViewModel& model, SegmentManager& segments, Options options, QWidget* parent = nullptr);
  ~TimelineControlsBar() override;

  bool isExpanded() const { return isExpanded_; }
  void setExpanded(bool expanded);
  void setExpansionHandler(std::function<void(bool)> handler) { onExpansion_ = std::move(handler); }

  // Play or pause, the same button in both layouts' places.
  QToolButton* playButton() const { return play_; }
  QSlider* scrubSlider() const { return scrub_; }
  QSlider* zoomSlider() const { return zoom_; }
  QToolButton* scissorsButton() const { return scissors_; }

private:
  void refresh();
  double now() const;

  TimelineViewModel& model_;
  SegmentManager& segments_;
  Options options_;
  std::uint64_t modelToken_ = 0;
  std::uint64_t segmentsToken_ = 0;
  bool isExpanded_ = true;
  bool refreshing_ = false;
  std::function<void(bool)> onExpansion_;
  TimelineSeekThrottle scrubThrottle_;

  QWidget* expanded_ = nullptr;
  QWidget* compact_ = nullptr;
  QToolButton* fit_ = nullptr;
  QSlider* zoom_ = nullptr;
  QLabel* span_ = nullptr;
  QToolButton* scissors_ = nullptr;
  QToolButton* play_ = nullptr;
  QToolButton* compactPlay_ = nullptr;
  QLabel* time_ = nullptr;
  QLabel* compactTime_ = nullptr;
  QSlider* scrub_ = nullptr;
};

}  // namespace qf

// Main-thread cost of the timeline pane over a long edit (2,000 segments): the paint of each frame
// while the playhead is followed at 60 Hz, the paint while the scroll bar is dragged, and a cut's
// latency from the click to the segments republished. Run on a display (the test display works):
//   TimelinePaneBench [frames]
#include <QApplication>
#include <QElapsedTimer>
#include <QScrollBar>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "editor/TimelinePane.h"

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

// Milliseconds of one synchronous repaint of the canvas.
double timedRepaint(QWidget* viewport) {
  QElapsedTimer timer;
  timer.start();
  viewport->repaint();
  return static_cast<double>(timer.nsecsElapsed()) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const int frames = argc > 1 ? std::atoi(argv[1]) : 600;
  qf::SegmentManager segments([](std::string_view, const qf::Json&) {});
  std::vector<qf::VideoSegment> edit;
  for (int i = 0; i < 2000; ++i)
    edit.push_back({qf::Uuid::random(), i * 2.0, i * 2.0 + 2, i % 7 != 3, i % 5 == 0 ? 2.0f : i % 11 == 0 ? 0.5f : 1.0f});
  segments.replaceSegments(edit);
  qf::TimelineViewModel model(qf::TimelineProject::forRecording("screen.mov", 4000),
                              {.captureEvent = [](std::string_view, const qf::TelemetryProperties&) {}});
  model.setSegmentManager(&segments);
  qf::TimelinePane pane(model, segments);
  pane.resize(1366, 220);
  pane.show();
  QCoreApplication::processEvents();
  model.setZoomLevel(86400 / 30.0);
  auto* viewport = pane.scrollHost()->viewport();

  std::vector<double> following;
  model.setCurrentTime(600);
  model.engageFollow(qf::FollowEngagementSource::playFromIdle);
  for (int i = 0; i < frames; ++i) {
    model.setCurrentTime(600 + i / 60.0);
    QCoreApplication::processEvents();
    following.push_back(timedRepaint(viewport));
  }

  std::vector<double> dragging;
  auto* bar = pane.scrollHost()->horizontalScrollBar();
  for (int i = 0; i < frames; ++i) {
    bar->setValue(bar->maximum() * i / std::max(frames - 1, 1));
    QCoreApplication::processEvents();
    dragging.push_back(timedRepaint(viewport));
  }

  std::vector<double> splits;
  qf::TimelineSegmentEdits edits(model, segments);
  for (int i = 0; i < 50; ++i) {
    QElapsedTimer timer;
    timer.start();
    (void)edits.cutAt(100.0 + i * 20 + 0.9);
    splits.push_back(static_cast<double>(timer.nsecsElapsed()) / 1e6);
  }

  std::printf("what                  p50 ms   p95 ms\n");
  std::printf("paint while following %7.3f  %7.3f\n", percentile(following, 0.5), percentile(following, 0.95));
  std::printf("paint while dragging  %7.3f  %7.3f\n", percentile(dragging, 0.5), percentile(dragging, 0.95));
  std::printf("cut latency           %7.3f  %7.3f\n", percentile(splits, 0.5), percentile(splits, 0.95));
  return 0;
}

#include "app/AppTimelineHost.h"

#include <QTimer>
#include <QWidget>

#include "editor/EditorSession.h"
#include "editor/PreviewTimelinePlayers.h"
#include "editor/TimelinePane.h"
#include "editor/TimelineProject.h"
#include "editor/TimelineViewModel.h"

namespace qf {

// Let go in this order: the pane, then the model it shows, then the players the model drives.
struct TimelineParts {
  std::unique_ptr<PreviewTimelinePlayers> players;
  std::unique_ptr<TimelineViewModel> model;
  QPointer<TimelinePane> pane;
};

AppTimelineHost::AppTimelineHost(Options options) : options_(std::move(options)) {}

AppTimelineHost::~AppTimelineHost() { detach(); }

TimelinePane* AppTimelineHost::pane() const { return parts_ ? parts_->pane.data() : nullptr; }

void AppTimelineHost::attach(VideoPreviewArea& preview, EditorSession& session) {
  detach();
  auto parts = std::make_shared<TimelineParts>();
  parts->players = std::make_unique<PreviewTimelinePlayers>(preview);
  const auto screen = session.projectPaths() ? std::optional(session.projectPaths()->screenRecordingURL.filename().string()) : std::nullopt;
  const double duration = session.totalDuration();
  parts->model = std::make_unique<TimelineViewModel>(TimelineProject::forRecording(screen, duration),
                                                     TimelineViewModel::Options{.players = parts->players.get()});
  parts->model->setSegmentManager(&session.segmentManager());
  parts->model->resetZoomForDuration(duration);
  parts->pane = new TimelinePane(*parts->model, session.segmentManager(),
                                 {.hoverPreviewEnabled = options_.hoverPreviewEnabled, .areEditsDisabled = options_.areEditsDisabled});
  parts->pane->setObjectName(QStringLiteral("editor.timelinePane"));
  parts_ = std::move(parts);
  if (options_.place) options_.place(parts_->pane);
  // The zoom that shows the recording whole needs the pane's width, known once it is laid out.
  QTimer::singleShot(0, parts_->pane, [model = parts_->model.get(), duration] { model->resetZoomForDuration(duration); });
}

void AppTimelineHost::detach() {
  if (!parts_) return;
  auto parts = std::move(parts_);
  if (options_.place) options_.place(nullptr);  // the window lets go of it
  // Gone now, before the session whose segments it watches can go; the window never rebuilds while
  // one of the pane's menus is open.
  delete parts->pane.data();
  parts->model->setSegmentManager(nullptr);
}

}  // namespace qf

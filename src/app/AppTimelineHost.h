#pragma once
// The editor window's timeline: the pane, its view model and the adapter over the live preview's
// players, made for each preview the window builds and let go with it.
#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace qf {

class EditorSession;
class TimelinePane;
class VideoPreviewArea;
struct TimelineParts;

class AppTimelineHost {
public:
  struct Options {
    // Puts the pane where the window shows it (null: none).
    std::function<void(QWidget* pane)> place;
    std::function<bool()> hoverPreviewEnabled;
    std::function<bool()> areEditsDisabled;
  };

  explicit AppTimelineHost(Options options);
  ~AppTimelineHost();
  AppTimelineHost(const AppTimelineHost&) = delete;
  AppTimelineHost& operator=(const AppTimelineHost&) = delete;

  // A timeline over this preview of the session's project; the one before it goes.
  void attach(VideoPreviewArea& preview, EditorSession& session);
  // The preview is about to go: the pane leaves the window and nothing plays through it any more.
  void detach();

  TimelinePane* pane() const;

private:
  Options options_;
  std::shared_ptr<TimelineParts> parts_;
};

}  // namespace qf

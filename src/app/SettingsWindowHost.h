#pragma once
// The settings window: made on first showing, its view made anew at every showing (so it reads
// the settings as they are now), gone when closed. Main thread.
#include <QPointer>
#include <QWidget>

#include <functional>

namespace qf {

class SettingsWindowHost {
public:
  // `closeWatcher` sees the window's close requests (an event filter).
  explicit SettingsWindowHost(QObject* closeWatcher) : closeWatcher_(closeWatcher) {}
  ~SettingsWindowHost() { delete window_.data(); }
  SettingsWindowHost(const SettingsWindowHost&) = delete;
  SettingsWindowHost& operator=(const SettingsWindowHost&) = delete;

  QWidget* window() const { return window_; }
  bool isWindow(const QObject* object) const { return window_ && object == window_.data(); }
  // Shows the window with a view `makeContent` makes (none: an empty window).
  void show(const std::function<QWidget*()>& makeContent);
  // The window closes: it is dropped (and deleted once its close is done).
  void closed();
  void close();

private:
  QObject* closeWatcher_;
  QPointer<QWidget> window_;
};

}  // namespace qf

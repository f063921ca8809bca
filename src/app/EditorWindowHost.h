#pragma once
// The editor window and the editor it hosts: the window is made once at launch (hidden between
// showings, never closed by the user's close button, which asks to leave the project instead);
// each showing gets a new editor for the recording current then, sized to the screen of the
// capture target, and is activated on the next turn of the event loop (and once more shortly
// after, when the window manager gave the focus elsewhere). Main thread.
#include "app/AppSurfaces.h"

#include <QMainWindow>
#include <QObject>
#include <QPointer>

#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QScreen;

namespace qf {

class EditorWindowHost : public QObject {
public:
  struct Host {
    std::function<std::unique_ptr<EditorSurface>(const std::filesystem::path& video)> makeEditor;
    // The editor is the current window role (a late activation of another role is dropped).
    std::function<bool()> editorRoleIsCurrent;
    // How often the application was activated (an activation since a retry was planned makes
    // it stale unless the application is active).
    std::function<int()> activationCount;
  };

  explicit EditorWindowHost(Host host);
  ~EditorWindowHost() override;

  QMainWindow* window() const { return window_; }
  EditorSurface* editor() const { return editor_.get(); }
  // `closeWatcher` sees the window's close requests (an event filter).
  void createWindow(QObject* closeWatcher);

  // Hosts a new editor of `video` and shows the window titled `title` on `screen`.
  void present(const std::filesystem::path& video, const std::string& title, QScreen* screen);
  // Hidden rather than closed, so the hide does not come back as a close request.
  void hide();
  // Drops the editor and hides the window.
  void closeEditor();
  void close();
  void logWindowState(const std::string& context) const;

private:
  void hostEditor(const std::filesystem::path& video);
  void activate();
  void retryActivation(int activationCount);

  Host host_;
  QPointer<QMainWindow> window_;
  std::unique_ptr<EditorSurface> editor_;
};

}  // namespace qf

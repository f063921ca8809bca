// A small program the highlight test starts on a display of its own: it shows the recording
// highlight for a window target given in window-server pixels ("x y width height"), prints one JSON
// line with the screens and the highlight windows, waits for its standard input to close, hides
// the highlight and prints the window numbers left (none).
#include "app/RecordingHighlight.h"
#include "app/WindowFetcher.h"
#include "platform/screen/ShareableContent.h"

#include <QApplication>
#include <QEventLoop>
#include <QTimer>

#include <iostream>
#include <string>

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  if (argc != 5) return 2;
  qf::WindowInfo info;
  info.id = 1;
  info.appName = "Probe";
  info.frame = qf::Rect(std::stod(argv[1]), std::stod(argv[2]), std::stod(argv[3]), std::stod(argv[4]));
  if (auto content = qf::ShareableContent::load({})) info.displayID = qf::WindowFetcher::displayID(*content, info.frame);

  std::vector<std::uint32_t> reported;
  qf::RecordingHighlight highlight([&](const std::vector<std::uint32_t>& ids) { reported = ids; });
  const auto geometry = qf::ScreenGeometry::current();
  highlight.showRecordingHighlight(qf::AppStateTarget::window(info), geometry);
  // Let the windows map and paint. Not app.exec()/quit(): quitting closes every window.
  QEventLoop settle;
  QTimer::singleShot(300, &settle, &QEventLoop::quit);
  settle.exec();

  qf::Json screens = qf::Json::array();
  for (const auto& screen : geometry.screens())
    screens.push_back({{"name", screen.screen.localizedName},
                       {"displayID", screen.screen.displayID},
                       {"frame", {screen.screen.frame.minX(), screen.screen.frame.minY(), screen.screen.frame.width(),
                                  screen.screen.frame.height()}}});
  qf::Json windows = qf::Json::array();
  for (const auto& window : highlight.recordingHighlightWindows()) {
    qf::Json cutout = nullptr;
    if (const auto& rect = window->highlightRect()) cutout = {rect->minX(), rect->minY(), rect->width(), rect->height()};
    windows.push_back({{"id", static_cast<std::uint32_t>(window->winId())}, {"cutout", cutout}});
  }
  std::cout << qf::Json{{"screens", screens}, {"windows", windows}, {"reported", reported},
                        {"targetDisplayID", info.displayID ? qf::Json(*info.displayID) : qf::Json(nullptr)}}
                   .dump()
            << std::endl;
  std::string line;
  while (std::getline(std::cin, line)) {
  }
  highlight.hideRecordingHighlight();
  std::cout << qf::Json{{"reported", reported}, {"windows", highlight.recordingHighlightWindows().size()}}.dump()
            << std::endl;
  return 0;
}

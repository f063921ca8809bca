// Frame time of the live preview at 1080p while it plays a 60 fps project, on the OpenGL path and
// on the plain path: main-thread work per frame request and per draw, the worker's composition,
// and ticks that reached the main thread more than a refresh late (missed refreshes).
// Run on a display (the test display under Xvfb uses Mesa's software renderer):
//   PreviewBench [seconds per path]
#include <QApplication>
#include <QElapsedTimer>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "render/RenderTestSupport.h"
#include "render/VideoPreviewArea.h"

namespace {

double percentile(std::vector<double> values, double p) {
  if (values.empty()) return 0;
  std::sort(values.begin(), values.end());
  return values[std::min(values.size() - 1, static_cast<std::size_t>(p * static_cast<double>(values.size() - 1) + 0.5))];
}

void spin(double seconds) {
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < seconds * 1000) QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace

int main(int argc, char** argv) {
  QApplication app(argc, argv);
  const double seconds = argc > 1 ? std::atof(argv[1]) : 8;
  const auto folder = std::filesystem::temp_directory_path() / "qf-preview-bench";
  std::filesystem::create_directories(folder);
  const auto movie = folder / "1080p60.mov";
  if (!std::filesystem::exists(movie)) {
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=s=1920x1080:r=60:d=12 -c:v libx264 -preset ultrafast -pix_fmt yuv420p '" +
                                movie.string() + "'";
    if (std::system(command.c_str()) != 0) return 1;
  }
  auto data = std::make_shared<qf::CursorRenderingData>(qf::testing::plainData(1920, 1080));
  data->renderPlan.videoContentRect = {96, 54, 1728, 972};
  data->renderPlan.cornerRadiusPixels = 24;
  data->shadowStyle = qf::ShadowStyle::medium;
  std::printf("path      frames  request p50/p95 ms  draw p50/p95 ms  compose p50/p95 ms  late ticks  ahead hits/misses  surfaces made\n");
  for (bool plain : {false, true}) {
    qf::VideoPreviewArea::Options options{.screenMovie = movie, .renderingData = data, .cursorArtworkFolder = folder};
    options.killSwitchProvider = [plain] { return plain; };  // the plain path through the kill switch
    options.playsSound = false;
    options.collectsTimings = true;
    qf::VideoPreviewArea area(std::move(options));
    area.resize(1920, 1080);
    area.show();
    spin(1.5);
    area.takeTimings();
    const int hits = area.presenter().aheadHits(), misses = area.presenter().aheadMisses();
    area.play();
    spin(seconds);
    const auto timings = area.takeTimings();
    const double period = 1000.0 / area.frameDriver().refreshRate();
    const auto late = std::count_if(timings.tickLatenessMs.begin(), timings.tickLatenessMs.end(), [&](double ms) { return ms > period; });
    std::printf("%-8s  %6zu  %8.2f / %-8.2f  %6.2f / %-7.2f  %7.2f / %-8.2f  %zu of %zu (refresh %.0f Hz)  %d / %d  %d\n",
                area.isShowingGLCanvas() ? "opengl" : "plain", timings.requestMs.size(), percentile(timings.requestMs, 0.5),
                percentile(timings.requestMs, 0.95), percentile(timings.presentMs, 0.5), percentile(timings.presentMs, 0.95),
                percentile(timings.composeMs, 0.5), percentile(timings.composeMs, 0.95), static_cast<std::size_t>(late),
                timings.tickLatenessMs.size(), area.frameDriver().refreshRate(), area.presenter().aheadHits() - hits,
                area.presenter().aheadMisses() - misses, area.surfacePool().surfacesMade());
  }
  return 0;
}

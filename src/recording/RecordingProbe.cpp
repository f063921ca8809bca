// Test-only: a process that records the whole test display until it is killed, for the tests of
// what a recording cut off by a crash keeps. Usage: qf_recording_probe <folder>; the recording's
// files are "screen-killed.*" in <folder>. Prints "recording" once its first frame is written.
#include "recording/ScreenRecorder.h"

#include "platform/screen/ShareableContent.h"

#include <QCoreApplication>

#include <cstdio>
#include <memory>

namespace {

class FirstFrameReporter : public qf::ScreenRecorderDelegate {
public:
  void screenWriterDidStart(qf::MediaTime) override {
    std::printf("recording\n");
    std::fflush(stdout);
  }
};

}  // namespace

int main(int argc, char** argv) {
  QCoreApplication app(argc, argv);
  if (argc != 2) return 2;
  auto content = qf::ShareableContent::load({});
  if (!content || content->displays.empty()) return 3;
  const qf::ShareableDisplay& display = content->displays.front();
  qf::ScreenRecorder::Settings settings;
  settings.frameRateCap = 5;
  settings.temporaryFolder = argv[1];
  auto recorder = qf::ScreenRecorder::create(settings);
  auto reporter = std::make_shared<FirstFrameReporter>();
  recorder->setDelegate(reporter);
  recorder->startRecording(
      {.target = qf::AppStateTarget::fullDisplay({display.displayID, display.name,
                                                  qf::Rect(display.frame.x(), display.frame.y(), display.frame.width(),
                                                           display.frame.height())}),
       .baseFileName = "killed"},
      [](qf::RecordingStartOutcome outcome) {
        if (!outcome.didStart) QCoreApplication::exit(4);
      });
  return app.exec();
}

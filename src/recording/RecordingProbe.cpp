// Test-only: a process that records the whole test display until it is killed, for the tests of
// what a recording cut off by a crash keeps. Usage: qf_recording_probe <folder>; the recording's
// files are "screen-killed.*" in <folder>. Prints "recording" once its first frame is written.
// As the application records into a package: qf_recording_probe <folder> <movie> <cursor data>
// <session id>, the recording's crash-safe marker and liveness record going to the Diagnostics
// folder it prints first ("diagnostics <folder>").
#include "recording/RecordingTerminationMarkerStore.h"
#include "recording/ScreenRecorder.h"

#include "platform/screen/ShareableContent.h"

#include <QCoreApplication>

#include <cstdio>
#include <filesystem>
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
  if (argc != 2 && argc != 5) return 2;
  auto content = qf::ShareableContent::load({});
  if (!content || content->displays.empty()) return 3;
  const qf::ShareableDisplay& display = content->displays.front();
  qf::ScreenRecorder::Settings settings;
  settings.frameRateCap = 5;
  settings.temporaryFolder = argv[1];
  auto recorder = qf::ScreenRecorder::create(settings);
  auto reporter = std::make_shared<FirstFrameReporter>();
  recorder->setDelegate(reporter);
  qf::ScreenRecorder::StartRequest request{
      .target = qf::AppStateTarget::fullDisplay({display.displayID, display.name,
                                                 qf::Rect(display.frame.x(), display.frame.y(), display.frame.width(),
                                                          display.frame.height())}),
      .baseFileName = "killed"};
  if (argc == 5) {
    recorder->setRecordingOutputURLOverride(std::filesystem::path(argv[2]));
    recorder->setCursorDataOutputURLOverride(std::filesystem::path(argv[3]));
    request.recordingSessionID = argv[4];
    std::printf("diagnostics %s\n", qf::RecordingTerminationMarkerStore::defaultDiagnosticsFolder().c_str());
    std::fflush(stdout);
  }
  recorder->startRecording(
      std::move(request),
      [](qf::RecordingStartOutcome outcome) {
        if (!outcome.didStart) QCoreApplication::exit(4);
      });
  return app.exec();
}

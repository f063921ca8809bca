#pragma once
// Once a second while a recording runs, and only with verbose logging on, one log line on how the
// composition keeps up (camera frames in the last second, the writer's not-ready turns since the
// last line, the adaptive throttle) and one with the camera's running totals. Main thread.
#include <QTimer>

#include <cstdint>
#include <functional>

namespace qf {

class RecordingCameraPipeline;
class ScreenRecorder;

class RecordingCompositionDiagnostics {
public:
  struct Host {
    std::function<bool()> verboseLogging;
    std::function<bool()> cameraPreviewVisible;
  };

  // `recorder` may be absent: the writer's figures then read 0.
  RecordingCompositionDiagnostics(ScreenRecorder* recorder, RecordingCameraPipeline& camera, Host host);

  // Restarts the per-second counting.
  void start();
  void stop();
  bool isRunning() const { return timer_.isActive(); }
  void logOnce();

private:
  ScreenRecorder* recorder_;
  RecordingCameraPipeline& camera_;
  Host host_;
  QTimer timer_;
  std::int64_t lastWriterNotReadyTransitions_ = 0;
};

}  // namespace qf

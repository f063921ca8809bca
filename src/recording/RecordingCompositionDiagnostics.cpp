/*
 * Turns running totals into figures per interval: a one-second timer calls logOnce, which takes
 * and clears the camera's frame count and subtracts the remembered not-ready total from the
 * recorder's current one. Both start and stop reset these baselines, so turns counted before a
 * start stay out of its first line. The camera and the recorder are borrowed, so both must outlive
 * this object's use of them.
 */
#include "recording/RecordingCompositionDiagnostics.h"

#include "recording/RecordingCameraPipeline.h"
#include "recording/RecordingViewModelInternal.h"
#include "recording/ScreenRecorder.h"

#include <fmt/format.h>

#include <algorithm>
#include <utility>

namespace qf {

using namespace recording_controller;

RecordingCompositionDiagnostics::RecordingCompositionDiagnostics(ScreenRecorder* recorder, RecordingCameraPipeline& camera,
                                                                 Host host)
    : recorder_(recorder), camera_(camera), host_(std::move(host)) {
  timer_.setInterval(1000);
  QObject::connect(&timer_, &QTimer::timeout, [this] { logOnce(); });
}

void RecordingCompositionDiagnostics::start() {
  stop();
  timer_.start();
}

void RecordingCompositionDiagnostics::stop() {
  timer_.stop();
  camera_.counters().framesThisSecond = 0;
  lastWriterNotReadyTransitions_ = recorder_ ? recorder_->sampleState().writerNotReadyTransitions : 0;
}

void RecordingCompositionDiagnostics::logOnce() {
  if (!host_.verboseLogging()) return;
  auto& counters = camera_.counters();
  // Reading also clears the count, so an extra call between two ticks takes frames away from the
  // next line.
  const auto camFPS = std::exchange(counters.framesThisSecond, 0);
  std::int64_t writerNotReady = 0;
  int adaptive = 0;
  if (recorder_) {
    writerNotReady = recorder_->sampleState().writerNotReadyTransitions;
    adaptive = recorder_->sampleState().adaptiveThrottleLevel;
  }
  // If the total went backwards the difference reads 0: 9 then 12 logs 3, 12 then 2 logs 0, and 2
  // becomes the new baseline.
  const auto delta = std::max<std::int64_t>(0, writerNotReady - lastWriterNotReadyTransitions_);
  lastWriterNotReadyTransitions_ = writerNotReady;
  const bool previewVisible = host_.cameraPreviewVisible();
  appLog().info(fmt::format("[COMPOSITION_DIAG] previewVisible={} sizePx=0x0@1.0 camFPS={} mp/s=0.00 writerNotReadyΔ={} adaptive={}",
                            yesNo(previewVisible), camFPS, delta, adaptive));
  appLog().info(fmt::format("[CAMERA_DIAG] recv={} app={} dropNotReady={} buffered={} maxGapMs={:.1f} peakBuf={}",
                            counters.receivedTotal, counters.appendedTotal, counters.droppedNotReadyTotal,
                            counters.bufferedTotal, counters.maxGapMS, counters.peakBufferDepth));
}

}  // namespace qf

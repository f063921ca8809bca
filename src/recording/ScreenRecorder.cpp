// The recorder object: its queues, its small pure operations, admission and the hand-offs between
// the stream's threads and the main thread.
#include "recording/ScreenRecorder.h"

#include "platform/system/Clock.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/Folders.h"
#include "recording/MainThread.h"
#include "recording/RecordingLivenessMonitor.h"
#include "recording/RecordingMovieFragmentation.h"
#include "recording/RecordingTerminationLifecycle.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderPointerCapture.h"
#include "recording/ScreenRecorderUnexpectedStop.h"

#include <QCoreApplication>
#include <QTimer>

#include <cmath>
#include <cstdio>
#include <limits>
#include <thread>

namespace qf {

namespace screen_recorder {

void runDetached(std::function<void()> work) { startDetachedThread("engine worker", std::move(work)); }

void afterSeconds(double seconds, std::function<void()> work) {
  // Precise: a coarse timer may fire up to 5% early, and a time-out promises at least its length.
  QTimer::singleShot(static_cast<int>(std::lround(seconds * 1000)), Qt::PreciseTimer, QCoreApplication::instance(),
                     [work = std::move(work)] { work(); });
}

}  // namespace screen_recorder

using namespace screen_recorder;

std::string fourCharCodeString(std::uint32_t code) {
  std::string text;
  for (int shift = 24; shift >= 0; shift -= 8) {
    const auto byte = static_cast<unsigned char>((code >> shift) & 0xFF);
    // Bytes outside printable ASCII have no single text form here; fall back to the number.
    if (byte < 0x20 || byte > 0x7E) {
      char hex[16];
      std::snprintf(hex, sizeof hex, "0x%08X", code);
      return hex;
    }
    text.push_back(static_cast<char>(byte));
  }
  return text;
}

// ---- The object ----

std::shared_ptr<ScreenRecorder> ScreenRecorder::create(Settings settings,
                                                       std::shared_ptr<RecordingWriterSessionSlot> writerSessionSlot) {
  if (!writerSessionSlot) writerSessionSlot = std::make_shared<RecordingWriterSessionSlot>();
  return std::shared_ptr<ScreenRecorder>(new ScreenRecorder(std::move(settings), std::move(writerSessionSlot)));
}

void ScreenRecorder::screenFrameStartupFoundNoVideoFrames(const std::optional<std::string>& sessionID) {
  // The controller stops the recording when it still records this session.
  if (auto delegate = delegate_.lock()) delegate->noScreenFrames(sessionID.value_or(""));
}

ScreenRecorderFirstFrameWatchdog::Host::RebuildOutputs ScreenRecorder::rebuildOutputs() const {
  RebuildOutputs outputs;
  // The rebuilt stream reports to the recorder, held weakly like the first stream's outputs.
  const auto self = std::const_pointer_cast<ScreenRecorder>(weak_from_this().lock());
  outputs.delegate = self;
  outputs.output = self;
  outputs.callbackQueue = streamCallbackQueue();
  outputs.addScreen = true;
  outputs.addSystemAudio = attempt_.didAddSystemAudioStreamOutput;
  outputs.addMicrophone = attempt_.didAddMicrophoneStreamOutput;
  return outputs;
}

namespace {

// The cursor is hidden over the panels the exclusion registry lists (the registry outlives the
// pointer capture: both belong to the recorder).
ScreenRecorderPointerCapture::Hooks pointerCaptureHooks(const CaptureExclusionRegistry& registry) {
  ScreenRecorderPointerCapture::Hooks hooks;
  hooks.captureExclusion = [&registry] {
    const CaptureExclusionSnapshot snapshot = registry.currentSnapshot();
    ScreenRecorderPointerCapture::CaptureExclusionSnapshot panels;
    panels.isCaptureActive = snapshot.isCaptureActive;
    for (const QRectF& rect : snapshot.excludedPanelRects)
      panels.excludedPanelRects.emplace_back(rect.x(), rect.y(), rect.width(), rect.height());
    return panels;
  };
  return hooks;
}

}  // namespace

ScreenRecorder::ScreenRecorder(Settings settings, std::shared_ptr<RecordingWriterSessionSlot> writerSessionSlot)
    : settings_(std::move(settings)),
      publishedWriterSession_(std::move(writerSessionSlot)),
      pointerCapture_(std::make_unique<ScreenRecorderPointerCapture>(pointerCaptureHooks(captureExclusionRegistry_))),
      firstFrameWatchdog_(std::make_unique<ScreenRecorderFirstFrameWatchdog>(
          static_cast<ScreenRecorderFirstFrameWatchdog::Host&>(*this))),
      videoLane_(configuredFrameRate(), pauseTimeline_, {}, hostTimeSeconds()) {
  makeStopCollaborators();
  engineLog().info("ScreenRecorder initialized.");
}

ScreenRecorder::~ScreenRecorder() {
  firstFrameWatchdog_.reset();
  pointerCapture_.reset();  // before the exclusion registry its hooks read
}

void ScreenRecorder::adoptRebuiltStream(std::shared_ptr<ScreenStream> stream, const StreamConfiguration& configuration,
                                        const QRectF& sourceRect) {
  // Samples of the silent stream still queued are no longer admitted; they count as swapped out.
  sampleAdmission_.activate(stream->id(), true);
  if (pauseTimeline_.isPaused()) sampleAdmission_.setPaused(true);
  stream_ = std::move(stream);
  unexpectedStop_->moveTelemetryStream(stream_->id());
  attempt_.activeStreamConfiguration = configuration;
  attempt_.recordedStreamConfiguration = configuration;
  attempt_.sourceRect = Rect(sourceRect.x(), sourceRect.y(), sourceRect.width(), sourceRect.height());
  attempt_.currentWindowCaptureKind = WindowCaptureKind::grouped;
  attempt_.telemetryScalesToFitForCurrentCapture = false;
}

const std::shared_ptr<SerialQueue>& ScreenRecorder::streamCallbackQueue() {
  static const auto queue = std::make_shared<SerialQueue>("com.quillframe.recorder.stream-callbacks");
  return queue;
}

const std::shared_ptr<SerialQueue>& ScreenRecorder::videoProcessingQueue() {
  static const auto queue = std::make_shared<SerialQueue>("com.quillframe.recorder.video-processing");
  return queue;
}

RecordingWriterObjects ScreenRecorder::currentWriterObjects() const {
  if (!writerSession_) return {nullptr, nullptr, nullptr, nullptr, attempt_.videoOutputURLInternal};
  return writerSession_->stopObjects(attempt_.videoOutputURLInternal);
}

bool ScreenRecorder::isFinalizationCurrent(const RecordingStopFinalizationContext& context) const {
  return qf::isFinalizationCurrent(recordingStopOwnership_, context, currentWriterObjects());
}

void ScreenRecorder::notifyDelegate(std::function<void(ScreenRecorderDelegate&)> notification) {
  postToMainThread([delegate = delegate_, notification = std::move(notification)] {
    if (auto strong = delegate.lock()) notification(*strong);
  });
}

ScreenRecorder::SampleState ScreenRecorder::sampleState() const {
  SampleState state{videoLane_.statistics(), sample_};
  state.systemAudioCaptureDiagnostics = audioLanes_->diagnostics(StreamOutputType::audio);
  state.microphoneCaptureDiagnostics = audioLanes_->diagnostics(StreamOutputType::microphone);
  return state;
}

void ScreenRecorder::drainSampleQueues(std::function<void()> done) {
  // Work flows from the callback queue to the processing queue and from there to the lanes, so
  // each stage is passed only after everything queued before the call reached it.
  streamCallbackQueue()->async([done = std::move(done)]() mutable {
    videoProcessingQueue()->async([done = std::move(done)]() mutable {
      audioLaneQueue(StreamOutputType::audio)->async([done = std::move(done)]() mutable {
        audioLaneQueue(StreamOutputType::microphone)->async([done = std::move(done)]() mutable {
          postToMainThread(std::move(done));
        });
      });
    });
  });
}

RecordingDrainedTimer::Hooks ScreenRecorder::drainedTimerHooks(std::function<void(ScreenRecorder&)> work) {
  const std::weak_ptr<ScreenRecorder> weak = weak_from_this();
  return {.captureRunning = [weak] {
            auto self = weak.lock();
            return self && self->stream_ && !self->isStopping();
          },
          .drain = [weak](std::function<void()> done) {
            if (auto self = weak.lock()) self->drainSampleQueues(std::move(done));
          },
          .work = [weak, work = std::move(work)] {
            if (auto self = weak.lock()) work(*self);
          }};
}

void ScreenRecorder::startCursorCheckpointTimer() {
  cursorCheckpointTimer_.stop();
  // A movie written whole at the stop keeps nothing after a crash; its pointer data neither.
  if (settings_.movieFragmentationKilled) return;
  // The movie's timeline (its first frame and the pauses) belongs to the video processing queue.
  cursorCheckpointTimer_.start(std::chrono::milliseconds(std::lround(recordingMovieFragmentInterval().seconds() * 1000)),
                               drainedTimerHooks([](ScreenRecorder& self) {
                                 if (self.isStopping()) return;
                                 self.pointerCapture_->checkpointCursorData(self.cursorTimeline());
                               }));
}

ScreenRecorderPointerCapture::Timeline ScreenRecorder::cursorTimeline() const {
  ScreenRecorderPointerCapture::Timeline timeline;
  timeline.mediaOriginHostTimeSeconds = videoLane_.statistics().cursorTimelineMediaOriginHostTimeSeconds;
  timeline.pauseSegments = pauseTimeline_.segments();
  if (!timeline.pauseSegments.empty()) timeline.totalPauseOffsetSeconds = timeline.pauseSegments.back().cumulativePauseOffsetSeconds;
  return timeline;
}

// ---- Pure operations ----

std::optional<StreamStopError> ScreenRecorder::streamErrorIgnoringUserStop(std::optional<StreamStopError> error) {
  if (error && error->isUserStop()) return std::nullopt;
  return error;
}

namespace {

// The pressure guard's steps, in stream pixels. A real-time encode's cost grows with the pixels of
// each frame, so the rate is capped where a frame no longer fits its interval on a typical machine:
// from 5.5 M pixels (a high-density laptop panel at full size, about 3000x1840) with both audio
// sources encoding too, 30 frames a second; from 7.5 M pixels (just short of 3840x2160) whatever
// the audio, 45 a second with a deeper queue to ride out encoder stalls. From 3 M pixels (about
// 2000x1500) nothing is capped yet, but the recording is marked as under pressure.
constexpr std::int64_t kPressureWatchPixels = 3'000'000;
constexpr std::int64_t kPressureBothAudioPixels = 5'500'000;
constexpr std::int64_t kPressureLargePixels = 7'500'000;

}  // namespace

ScreenRecorder::PressureGuardDecision ScreenRecorder::recordingPressureGuard(int streamWidth, int streamHeight,
                                                                             int frameRate, bool systemAudio,
                                                                             bool microphone) {
  const std::int64_t pixels = std::int64_t(streamWidth) * streamHeight;
  if (systemAudio && microphone && pixels >= kPressureBothAudioPixels) return {std::min(frameRate, 30), 8, true};
  if (pixels >= kPressureLargePixels) return {std::min(frameRate, 45), 10, true};
  return {frameRate, 8, pixels >= kPressureWatchPixels};
}

int ScreenRecorder::evenStreamDimension(double pixels) {
  int value = static_cast<int>(std::ceil(pixels));
  if (value % 2 != 0) ++value;
  return value;
}

ScreenRecorder::AreaGeometry ScreenRecorder::areaGeometry(const Rect& area, const Rect& displayFrame, double scale) {
  AreaGeometry geometry;
  const Rect a = area.standardized();
  const Rect s = displayFrame.standardized();
  geometry.unclampedSourceRect = Rect(a.minX() - s.minX(), a.minY() - s.minY(), a.width(), a.height());
  const Rect& u = geometry.unclampedSourceRect;
  // Cut to the display: the part of the area that lies on it, never the area moved onto it, so
  // nothing the user did not select comes into the recording.
  const double x = std::max(0.0, u.minX());
  const double y = std::max(0.0, u.minY());
  const double right = std::min(u.maxX(), s.width());
  const double bottom = std::min(u.maxY(), s.height());
  const double w = std::max(0.0, right - x);
  const double h = std::max(0.0, bottom - y);
  geometry.pixelRect = Rect(std::floor(scale * x), std::floor(scale * y), std::ceil(scale * w), std::ceil(scale * h));
  const Rect& p = geometry.pixelRect;
  geometry.sourceRect = Rect(p.minX() / scale, p.minY() / scale, p.width() / scale, p.height() / scale);
  geometry.clamped = !(geometry.sourceRect == u);
  geometry.recordedGlobalRect = Rect(s.minX() + geometry.sourceRect.minX(), s.minY() + geometry.sourceRect.minY(),
                                     geometry.sourceRect.width(), geometry.sourceRect.height());
  return geometry;
}

// ---- Stream callbacks ----

void ScreenRecorder::streamDidOutputSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) {
  if (!sample.isValid()) {
    if (type == StreamOutputType::screen) shared_.with([](Shared& shared) { ++shared.invalidScreenSampleBufferCount; });
    return;
  }
  terminationLifecycle().livenessMonitor().noteCaptureCallback();
  // What waits for the processing queue is bounded; one sample more is dropped and counted here.
  if (!sampleIntake_.enter(type)) return;
  videoProcessingQueue()->async([weak = weak_from_this(), streamID, sample, type] {
    auto self = weak.lock();
    if (!self) return;
    self->sampleIntake_.leave(type);
    self->terminationLifecycle().livenessMonitor().noteCaptureProcessing();
    self->processSample(streamID, sample, type);
  });
}

void ScreenRecorder::streamDidStopWithError(std::uint64_t streamID, const ScreenCaptureError& error) {
  const StreamStopError stopError = StreamStopError::from(error);
  logStreamDidStopEntry(stopError);
  postToMainThread([weak = weak_from_this(), streamID, stopError] {
    if (auto self = weak.lock()) self->classifyStreamStop(streamID, stopError);
  });
}

}  // namespace qf

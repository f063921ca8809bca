/*
 * Turns composition requests into finished frames in two stages. startRequest takes one of a fixed
 * number of slots and calls prepare, which runs under one lock and settles whatever depends on
 * earlier frames: substitute screen and camera pictures, cursor smoothing and keyboard keys. The
 * resulting job carries its own inputs, so worker threads can take jobs from the queue and compose
 * them in parallel. A slot stays taken until the worker is done with the job, which bounds the
 * frames in flight. A failure in either stage ends the request with an error and is still reported
 * through recordFrame.
 */
#include "render/CursorVideoCompositor.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstring>
#include <limits>
#include <numeric>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"

namespace qf {

namespace {
const Logger& diagnosticsLog() {
  static const Logger logger("com.quillframe", "ExportDiagnostics");
  return logger;
}
const Logger& exportLog() {
  static const Logger logger("com.quillframe", "CursorExport");
  return logger;
}
// Durations kept for the interval summary.
constexpr std::size_t kMaximumFrameTimeSamples = 100;
// Copies of the source frames are refreshed this often, not on every frame.
constexpr std::int64_t kScreenCopyInterval = 30;
// Both intervals count requests in frameCount_, failed ones included: after a copy at count 1 the
// next screen copy is due at 31 and the next camera copy at 16.
constexpr std::int64_t kCameraCopyInterval = 15;
}  // namespace

PixelBuffer CursorVideoCompositor::copyPixelBuffer(const PixelBuffer& source) {
  if (!source || source.width() < 1 || source.height() < 1) return {};
  PixelBuffer copy = PixelBuffer::create(source.width(), source.height(), source.format());
  if (!copy || copy.planeCount() != source.planeCount()) return {};
  for (int plane = 0; plane < source.planeCount(); ++plane) {
    if (copy.planeHeight(plane) != source.planeHeight(plane) || copy.planeWidth(plane) != source.planeWidth(plane)) return {};
    // Plane widths count samples, not bytes. A BGRA row of 64 samples takes 64 * 4 = 256 bytes,
    // while the second nv12 plane interleaves two chroma bytes per sample.
    const int bytesPerSample = source.format() == PixelFormat::bgra ? 4 : (source.format() == PixelFormat::i420 || plane == 0 ? 1 : 2);
    const std::size_t rowBytes = static_cast<std::size_t>(source.planeWidth(plane)) * bytesPerSample;
    // The two buffers may pad their rows differently, so rows are copied one by one without the
    // padding. A stride shorter than the row would make memcpy run into the next row or past the
    // plane.
    if (rowBytes > static_cast<std::size_t>(source.bytesPerRow(plane)) || rowBytes > static_cast<std::size_t>(copy.bytesPerRow(plane))) return {};
    std::uint8_t* target = copy.mutablePlaneData(plane);
    const std::uint8_t* from = source.planeData(plane);
    if (!target || !from) return {};
    for (int row = 0; row < source.planeHeight(plane); ++row)
      std::memcpy(target + static_cast<std::ptrdiff_t>(row) * copy.bytesPerRow(plane), from + static_cast<std::ptrdiff_t>(row) * source.bytesPerRow(plane),
                  rowBytes);
  }
  copy.setColorAttachments(source.colorAttachments());
  return copy;
}

CursorVideoCompositor::CursorVideoCompositor(Options options)
    : options_(std::move(options)), composer_(options_.cursorArtworkFolder, true), slots_(std::max(1, options_.maximumRequestsInFlight)) {
  // Minus infinity lies before any frame time, so the first frame cannot look like a step
  // backwards.
  cursorSmoothState_.lastRawTime = -std::numeric_limits<double>::infinity();
  const int workers = std::max(1, options_.workerThreadCount);
  // Threads start in the constructor body, when the queue, its mutex and the other members they
  // use are already constructed.
  for (int i = 0; i < workers; ++i) workers_.emplace_back([this] { workerLoop(); });
  diagnosticsLog().info("[COMPOSITOR_INIT]", {{"workers", workers}, {"requestsInFlight", std::max(1, options_.maximumRequestsInFlight)}});
}

CursorVideoCompositor::~CursorVideoCompositor() {
  {
    // Setting the flag under the mutex keeps a worker that has just found nothing to do from
    // falling asleep after the notification and missing it.
    std::lock_guard lock(queueMutex_);
    stopping_ = true;
  }
  queueChanged_.notify_all();
  // A worker returns only once the queue is empty, so joining also waits for the jobs still
  // queued.
  for (auto& worker : workers_) worker.join();
  diagnosticsLog().info("[COMPOSITOR_DEINIT]", {{"cachedCursors", static_cast<std::int64_t>(composer_.cursorImages().cachedCount())},
                                                {"frameCount", frameCount()}});
}

std::int64_t CursorVideoCompositor::frameCount() const {
  std::lock_guard lock(sequenceMutex_);
  return frameCount_;
}

void CursorVideoCompositor::startRequest(std::shared_ptr<CompositionRequest> request) {
  const double waitStart = hostTimeSeconds();
  const auto timeout = std::chrono::duration<double>(std::max(0.0, options_.slotWaitTimeoutSeconds));
  // A negative timeout is raised to zero, which leaves a single attempt without waiting.
  if (!slots_.try_acquire_for(std::chrono::duration_cast<std::chrono::steady_clock::duration>(timeout))) {
    const auto error = CompositorError::noFreeRequestSlot();
    exportLog().error("[COMPOSITOR]", {{"finishingWithError", error.domain}, {"code", error.code}, {"time", request->compositionTimeSeconds()}});
    {
      // A request turned away here never reaches prepare, so it is counted here to keep
      // frameCount() covering it.
      std::lock_guard lock(sequenceMutex_);
      ++frameCount_;
    }
    request->finish(error);
    if (options_.recordFrame) options_.recordFrame({});
    return;
  }
  const double waited = hostTimeSeconds() - waitStart;
  if (waited > 0.001) diagnosticsLog().debug("[BACKPRESSURE]", {{"waitMs", waited * 1000}});
  auto job = prepare(request);
  if (!job) {
    // prepare has already finished the request with its error; no worker will see it, so the slot
    // has to be given back here.
    slots_.release();
    return;
  }
  {
    std::lock_guard lock(queueMutex_);
    queue_.push_back(std::move(*job));
  }
  queueChanged_.notify_one();
}

std::optional<CursorVideoCompositor::Job> CursorVideoCompositor::prepare(const std::shared_ptr<CompositionRequest>& request) {
  Job job;
  job.request = request;
  job.startedAt = hostTimeSeconds();
  const double t = request->compositionTimeSeconds();
  // Every call comes after sequenceMutex_ is taken, so finish and recordFrame run with it held and
  // must not call frameCount(), which locks the same mutex.
  auto fail = [&](const CompositorError& error) -> std::optional<Job> {
    exportLog().error("[COMPOSITOR]", {{"finishingWithError", error.domain}, {"code", error.code}, {"time", t}});
    request->finish(error);
    if (options_.recordFrame) options_.recordFrame(job.diagnostics);
    return std::nullopt;
  };

  // Held to the end of the method: the carried frames, gap times and smoothing state have to
  // advance one request at a time.
  std::lock_guard lock(sequenceMutex_);
  ++frameCount_;
  const auto* instruction = request->instruction();
  if (!instruction || !instruction->cursorRenderingData) return fail(CompositorError::invalidInstruction());
  if (options_.heartbeat) options_.heartbeat();
  const auto& data = instruction->cursorRenderingData;
  trace_.frameRequest(t, instruction->screenTrackID, instruction->cameraTrackID);

  PixelBuffer screen = request->sourceFrame(instruction->screenTrackID);
  if (!screen) {
    // A short gap repeats the last good frame; a long one would export a frozen picture as success.
    if (!lastValidScreen_ || t - lastScreenTime_ > options_.maximumScreenRepeatSeconds) {
      exportLog().error("[FATAL_DIAGNOSTIC]", {{"missingScreenTrackID", instruction->screenTrackID}, {"time", t}});
      return fail(CompositorError::missingScreenBuffer());
    }
    exportLog().error("[COMPOSITOR]", {{"missingScreenBufferAt", t}, {"reusing", "last available frame"}});
    screen = lastValidScreen_;
  } else {
    // The gap is measured from the last real frame, whether or not that frame was also copied.
    lastScreenTime_ = t;
    if (!lastValidScreen_ || frameCount_ - lastScreenCopyFrameCount_ >= kScreenCopyInterval) {
      // If the copy fails, the earlier one and its count stay, so the next real frame tries again.
      if (auto copy = copyPixelBuffer(screen)) {
        lastValidScreen_ = std::move(copy);
        lastScreenCopyFrameCount_ = frameCount_;
      }
    }
  }

  trace_.screenBuffer(screen);

  PixelBuffer camera;
  if (instruction->cameraTrackID) {
    camera = request->sourceFrame(*instruction->cameraTrackID);
    trace_.cameraBuffer(camera, *instruction->cameraTrackID);
    if (camera) {
      cameraGapStartTime_.reset();
      if (!lastValidCamera_ || frameCount_ - lastCameraCopyFrameCount_ >= kCameraCopyInterval) {
        if (auto copy = copyPixelBuffer(camera)) {
          lastValidCamera_ = std::move(copy);
          lastCameraCopyFrameCount_ = frameCount_;
        }
      }
    } else {
      // Only camera and split layouts need the camera picture; in other modes the job goes on with
      // an empty camera.
      const auto mode = FrameComposer::effectiveLayoutMode(*data, t);
      if (mode == LayoutMode::camera || mode == LayoutMode::split) {
        // The gap runs from the first missing frame, not from the last good one, and a returning
        // camera frame resets it.
        if (!cameraGapStartTime_) cameraGapStartTime_ = t;
        if (!lastValidCamera_ || t - *cameraGapStartTime_ > options_.maximumCameraGapSeconds) return fail(CompositorError::cameraMissing(t));
        exportLog().error("[COMPOSITOR]", {{"missingCameraBufferAt", t}, {"layout", mode == LayoutMode::camera ? "Camera" : "Split"}});
        camera = lastValidCamera_;
      }
    }
  }

  const double sourceTime = data->sourceTime(t);
  // The camera plan is sampled here only for the trace, so that work is skipped when tracing is
  // off.
  if (trace_.enabled()) trace_.zoomState(t, data->motionCameraPlan.sample(t));
  job.input.data = data;
  job.input.screen = std::move(screen);
  job.input.camera = std::move(camera);
  job.input.outputTime = t;
  job.input.frameIntervalSeconds = options_.frameIntervalSeconds;
  job.input.keyboard = keyboardResolver_.resolve(data->keyboardTimeline, data->keyboardOverlaySettings, sourceTime,
                                                 data->keyboardSegmentBoundary.eventFloor(t));
  if (data->enableCursor) job.input.cursor = resolveCursorFrame(*data, cursorSmoothState_, sourceTime);
  return job;
}

void CursorVideoCompositor::workerLoop() {
  for (;;) {
    Job job;
    {
      std::unique_lock lock(queueMutex_);
      // The predicate is checked again on every wake, which covers spurious wakes and jobs another
      // worker took first.
      queueChanged_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, nothing left
      job = std::move(queue_.front());
      queue_.pop_front();
    }
    compose(std::move(job));
    // Released only after the request is finished and recorded, so a slow output buffer holds
    // callers back in startRequest.
    slots_.release();
  }
}

void CursorVideoCompositor::compose(Job job) {
  // Read before job.input is moved into the composer, since the error paths below still need the
  // time.
  const double t = job.input.outputTime;
  try {
    job.input.destination = job.request->newOutputBuffer();
    if (!job.input.destination) {
      exportLog().error("[FATAL_DIAGNOSTIC]", {{"failedToCreateDestinationPixelBuffer", true}, {"time", t}});
      job.request->finish(CompositorError::missingDestinationBuffer());
      finished(job, t, false, false);
      return;
    }
    trace_.newFrame(t);
    auto frame = composer_.compose(std::move(job.input));
    if (!frame) {
      job.request->finish(frame.error());
      finished(job, t, false, false);
      return;
    }
    frame->diagnostics.clearedCache = false;
    job.diagnostics = frame->diagnostics;
    // The requester can see its frame before finished() has run, so statistics and the closing
    // trace may follow the outcome.
    job.request->finish(std::move(frame->pixels));
    finished(job, t, true, frame->isZooming);
  } catch (const std::exception& error) {
    // Nothing escapes a worker: the request ends with an error and the export goes on.
    exportLog().error("[COMPOSITOR]", {{"exception", error.what()}, {"time", t}});
    job.request->finish(CompositorError::baseLayerFailed());
    finished(job, t, false, false);
  }
}

void CursorVideoCompositor::finished(const Job& job, double outputTime, bool succeeded, bool zooming) {
  auto diagnostics = job.diagnostics;
  if (succeeded) {
    if (options_.heartbeat) options_.heartbeat();
    // Counted from the start of prepare, so time spent in the queue and waiting for an output
    // buffer is included.
    const double duration = hostTimeSeconds() - job.startedAt;
    // A frame of 0.25 s or more is logged as an error, one above 0.1 s as information; both store
    // their duration, for example 180 ms for 0.18 s.
    if (duration >= 0.25) {
      diagnosticsLog().error("[EXPORT_DIAG:COMPOSITOR]", {{"slowFrameAt", outputTime}, {"tookMs", duration * 1000}});
      diagnostics.slowFrameDurationMS = duration * 1000;
    } else if (duration > 0.1) {
      diagnosticsLog().info("[EXPORT_DIAG:COMPOSITOR]", {{"offlineFrameAt", outputTime}, {"tookMs", duration * 1000}});
      diagnostics.slowFrameDurationMS = duration * 1000;
    }
    std::lock_guard lock(statsMutex_);
    frameTimes_.push_back(duration);
    if (frameTimes_.size() > kMaximumFrameTimeSamples) frameTimes_.pop_front();
    // The interval is in output time, and the very low initial value makes the first successful
    // frame log at once. Frames may finish out of order; an earlier time gives a negative
    // difference and logs nothing.
    if (outputTime - lastDiagLogTime_ >= 5.0) {
      lastDiagLogTime_ = outputTime;
      const double mean = frameTimes_.empty() ? 0 : std::accumulate(frameTimes_.begin(), frameTimes_.end(), 0.0) / frameTimes_.size();
      const double maximum = frameTimes_.empty() ? 0 : *std::max_element(frameTimes_.begin(), frameTimes_.end());
      // frameCount() takes sequenceMutex_ while statsMutex_ is held, so code holding
      // sequenceMutex_ must not lock statsMutex_.
      diagnosticsLog().info("[EXPORT_DIAG:COMPOSITOR]", {{"videoTime", outputTime}, {"frame", frameCount()}, {"avgFrameTimeMs", mean * 1000},
                                                         {"maxFrameTimeMs", maximum * 1000}, {"isZooming", zooming}});
      frameTimes_.clear();
    }
    trace_.finishedFrame();
  }
  // No lock is held here, so several workers may call recordFrame at the same moment and the
  // callback has to cope with that.
  if (options_.recordFrame) options_.recordFrame(diagnostics);
}

}  // namespace qf

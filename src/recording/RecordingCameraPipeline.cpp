/*
 * Feeds one camera to a live preview and to a camera movie that shares the screen movie's time
 * zero. Frames arrive on the camera thread, are stamped by the generation gate and posted to the
 * main thread, where they are previewed, counted and then buffered or appended. A recording runs
 * through resetForRecording, startWriter, pauses and resumes, endAt and finishWriter or
 * cancelWriter; frames that come before startWriter wait in a short buffer. The movie's codec
 * comes from a timed trial encode on a background thread, whose result is cached for the whole
 * process.
 */
#include "recording/RecordingCameraPipeline.h"

#include "platform/system/Clock.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/Folders.h"
#include "platform/system/Uuid.h"
#include "platform/system/Log.h"
#include "recording/MainThread.h"
#include "recording/RecordingBoundedWork.h"
#include "platform/system/AppLog.h"

#include <QTimer>

#include <chrono>
#include <cmath>
#include <fmt/format.h>
#include <map>
#include <mutex>
#include <tuple>

namespace qf {

namespace {

// The static is initialised once even when two threads get here together, which matters because
// the codec measurement logs from its own thread.
const Logger& cameraLog() {
  static const Logger logger("com.quillframe", "CameraLayout");
  return logger;
}

// A camera frame after a pause or a stall this much later than the previous one counts as a gap.
constexpr double kLargeGapSeconds = 0.25;
// The camera movie's encoder must reach this multiple of the camera's rate to be chosen.
constexpr double kHevcHeadroom = 1.25;
// How late the codec measurement notices it was asked to stop while the encoder is busy: short
// against the camera's warm-up, long enough that the wait costs nothing.
constexpr std::chrono::milliseconds kStopCheckInterval{20};
// How long a drain waits, in small queued steps, for the writer input to take more frames.
constexpr int kDrainRetryStepMs = 5;
// Ten waits of 5 ms give about 50 ms before a waiting frame is given up.
constexpr int kDrainRetrySteps = 10;

// Results and running measurements, keyed by width, height and frame rate. Measuring threads and
// callers share both maps, so they are read and changed under the mutex.
struct CodecCache {
  std::mutex mutex;
  std::map<std::tuple<int, int, int>, CameraCodecChoice> choices;
  std::map<std::tuple<int, int, int>, bool> measuring;
};

CodecCache& codecCache() {
  static CodecCache cache;
  return cache;
}

// The cached choice, or nothing while it is being measured (a measurement starts in the
// background, on a thread added to `measurements`).
std::optional<CameraCodecChoice> cachedCameraCodec(int width, int height, int frameRate,
                                                   std::vector<std::jthread>& measurements) {
  // The key holds the size as given, before it is rounded to even numbers, so callers must pass
  // the same size and rate to find a result again.
  auto& cache = codecCache();
  const auto key = std::tuple{width, height, frameRate};
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.choices.find(key); found != cache.choices.end()) return found->second;
    if (cache.measuring[key]) return std::nullopt;
    // Set under the same lock as the checks above, so two callers cannot both start a measurement
    // for one key.
    cache.measuring[key] = true;
  }
  // The thread captures three numbers and no pipeline. Its return value is dropped because
  // chooseCameraCodec leaves the result in the cache. Destroying the jthread requests a stop and
  // joins, which is why the measurement polls its stop token.
  measurements.push_back(startJoinableThread("camera-codec-measure", [width, height, frameRate](std::stop_token stop) {
    chooseCameraCodec(width, height, frameRate, stop);
  }));
  return std::nullopt;
}

}  // namespace

// Blocks while it encodes, so it belongs on a background thread unless the answer is already
// cached. HEVC is chosen when it is fast enough, H.264 when it is too slow or cannot be measured.
// A stopped measurement returns H.264 without caching it, so a later call can measure again.
CameraCodecChoice chooseCameraCodec(int width, int height, int frameRate, std::stop_token stop) {
  auto& cache = codecCache();
  const auto key = std::tuple{width, height, frameRate};
  {
    std::lock_guard lock(cache.mutex);
    if (auto found = cache.choices.find(key); found != cache.choices.end()) return found->second;
  }
  CameraCodecChoice choice;
  // Encode one second of changing camera-sized frames into a scratch movie and time it.
  // The scratch movie lives in the process's private folder under a name nobody can guess.
  std::filesystem::path scratch;
  // Without a private folder the path stays empty, which skips the trial encode below.
  try {
    scratch = Folders::privateTemporary() / ("codec-check-" + Uuid::random().toString() + ".mov");
  } catch (const std::runtime_error&) {
  }
  // Takes the errors of the deletes below, so a scratch file that cannot be removed does not
  // throw.
  std::error_code ec;
  std::expected<std::unique_ptr<MovieWriter>, MediaError> writer = std::unexpected(MediaError{});
  if (!scratch.empty()) writer = MovieWriter::create(scratch);
  if (writer) {
    VideoSettings settings;
    settings.codec = VideoCodec::hevc;
    // Clears the lowest bit, so an odd side is rounded down to an even one: 1281 becomes 1280.
    settings.width = width & ~1;
    settings.height = height & ~1;
    settings.frameRate = frameRate;
    settings.averageBitRate = 4'000'000;
    auto input = MovieWriterInput::makeVideo(settings);
    // The trial is to run as fast as the encoder can, not at the pace of a live camera.
    input->setExpectsMediaDataInRealTime(false);
    if (input->hasSupportedSettings() && (*writer)->add(input) && (*writer)->startWriting() &&
        (*writer)->startSession(MediaTime::zero())) {
      PixelBufferAdaptor adaptor(input, {settings.width, settings.height, PixelFormat::bgra, 0});
      const int frames = frameRate;
      // The clock also covers drawing the test pictures and finishing the file, so the measured
      // rate is somewhat below the encoder's own.
      const auto started = std::chrono::steady_clock::now();
      int appended = 0;
      for (int i = 0; i < frames && !stop.stop_requested(); ++i) {
        auto pixels = PixelBuffer::create(settings.width, settings.height, PixelFormat::bgra);
        std::uint8_t* data = pixels.mutablePlaneData(0);
        for (int y = 0; y < settings.height; ++y)
          for (int x = 0; x < settings.width; ++x) {
            std::uint8_t* p = data + y * pixels.bytesPerRow(0) + x * 4;
            // The pattern depends on i, so successive frames differ and the encoder has real work
            // to do. The casts let the values wrap at 256.
            p[0] = static_cast<std::uint8_t>(x + i * 3);
            p[1] = static_cast<std::uint8_t>(y * 2 + i);
            p[2] = static_cast<std::uint8_t>((x ^ y) + i * 5);
            p[3] = 255;
          }
        // The encoder wakes the wait as soon as it takes more; the interval only bounds how late a
        // stop request is seen. A writer that failed stays unready: the measurement ends there.
        bool ready = false;
        while (!stop.stop_requested() && (*writer)->status() == MovieWriter::Status::writing &&
               !(ready = input->waitUntilReadyForMoreMediaData(kStopCheckInterval))) {
        }
        // Leaving early keeps appended below frames, so no rate is taken from a partial run.
        if (stop.stop_requested() || !ready) break;
        if (adaptor.append(pixels, MediaTime::fromSeconds(static_cast<double>(i) / frameRate))) ++appended;
      }
      // Cancelling avoids the wait for the file to be finished, which would hold up the thread
      // that joins this one.
      if (stop.stop_requested()) {
        (*writer)->cancelWriting();
      } else {
        input->markAsFinished();
        std::mutex doneMutex;
        std::condition_variable doneCondition;
        bool finished = false;
        auto finishing = (*writer)->finishWriting([&] {
          std::lock_guard lock(doneMutex);
          finished = true;
          doneCondition.notify_all();
        });
        if (finishing) {
          std::unique_lock lock(doneMutex);
          doneCondition.wait_for(lock, std::chrono::seconds(30), [&] { return finished; });
        }
        const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
        // A rate counts only when every frame went in and the file was finished. 30 frames in 0.6
        // s give 50 frames per second.
        if (finished && appended == frames && seconds > 0) choice.hevcFramesPerSecond = appended / seconds;
      }
    }
  }
  if (stop.stop_requested()) {
    if (!scratch.empty()) std::filesystem::remove(scratch, ec);
    cameraLog().info("[CAMERA_CODEC] measurement stopped", {{"size", fmt::format("{}x{}", width, height)}, {"rate", frameRate}});
    std::lock_guard lock(cache.mutex);
    // Clears the mark without storing a choice, so the next request starts a new measurement.
    cache.measuring[key] = false;
    return {VideoCodec::h264, 0, "measurement_stopped"};
  }
  if (!scratch.empty()) std::filesystem::remove(scratch, ec);
  // At 30 frames per second HEVC must reach 37.5.
  if (choice.hevcFramesPerSecond >= frameRate * kHevcHeadroom) {
    choice.codec = VideoCodec::hevc;
    choice.reason = "hevc_keeps_up";
  } else {
    choice.codec = VideoCodec::h264;
    choice.reason = choice.hevcFramesPerSecond > 0 ? "hevc_too_slow" : "hevc_unavailable";
  }
  cameraLog().info("[CAMERA_CODEC] chose camera movie codec",
                   {{"codec", choice.codec == VideoCodec::hevc ? "hevc" : "h264"}, {"reason", choice.reason},
                    {"size", fmt::format("{}x{}", width, height)}, {"rate", frameRate},
                    {"hevcFps", fmt::format("{:.1f}", choice.hevcFramesPerSecond)}});
  // The choice is stored and the mark cleared under one lock; a caller in between would otherwise
  // find neither and measure again.
  std::lock_guard lock(cache.mutex);
  cache.choices[key] = choice;
  cache.measuring[key] = false;
  return choice;
}

// The gate is shared by the preview renderer and the camera thread's frame callback, and it has to
// be initialised before the renderer that receives it.
RecordingCameraPipeline::RecordingCameraPipeline(CameraController::SourceFactory factory, QObject* parent)
    : QObject(parent),
      controller_(std::move(factory)),
      gate_(std::make_shared<CameraCaptureGenerationGate>()),
      previewRenderer_(std::make_unique<CameraPreviewRenderer>(gate_, kPreviewMaxFPS)) {}

// The gate closes first, so frames still arriving while the session stops get no stamp. Frames
// already posted find the QPointer empty. A movie still being written is cancelled, not finished;
// call finishWriter beforehand to keep it.
RecordingCameraPipeline::~RecordingCameraPipeline() {
  gate_->invalidate();
  if (session_) session_->stop();
  if (writer_ && writer_->status() == MovieWriter::Status::writing) writer_->cancelWriting();
}

// Emits after the new state is stored, so slots read the new value, and stays silent when nothing
// changed.
void RecordingCameraPipeline::setState(CameraState state) {
  if (state_ == state) return;
  state_ = std::move(state);
  emit stateChanged();
}

// Starts the given camera, or returns at once when that same device is already ready. A failed
// precondition returns before anything is touched, so a running session stays as it is. A later
// failure leaves the state at failed, with the former camera already released.
std::expected<void, CameraResourcePreparationError> RecordingCameraPipeline::prepare(
    const std::optional<CaptureDeviceInfo>& camera, bool enabled, bool authorized) {
  if (auto error = cameraPreparationError({.deviceManagerAvailable = true,
                                           .surfaceRequestsCamera = true,
                                           .cameraEnabled = enabled,
                                           .permissionAuthorized = authorized,
                                           .resolvedCameraAvailable = camera.has_value()}))
    return std::unexpected(*error);
  // camera is dereferenced from here on, which relies on the check above reporting a missing
  // camera as an error.
  if (session_ && handle_ && handle_->deviceID == camera->uniqueID && state_.kind == CameraState::Case::ready) return {};
  release(CameraPreferencePolicy::ReleaseReason::previewEnded);
  setState(CameraState::initializing());
  auto session = controller_.configureSession(*camera);
  if (!session) {
    setState(CameraState::failed(session.error().localizedDescription()));
    return std::unexpected(CameraResourcePreparationError::preferredDeviceUnavailable);
  }
  session_.emplace(std::move(*session));
  const auto output = session_->outputID();
  // The preview starts empty for the new camera and takes its first frame at once.
  previewRenderer_->displayLayer().flush();
  previewRenderer_->resetRateLimit();
  // The gate must be open before the session starts, or the first frames would be refused.
  gate_->activate(output);
  // Posted calls can run after the pipeline is gone; the pointer is tested on the main thread
  // before use.
  QPointer<RecordingCameraPipeline> self = this;
  auto started = session_->start(
      [self, output, gate = gate_](CameraFrame frame) {
        // Camera thread: only frames of the active output pass, stamped with its generation.
        auto stamp = gate->stamp(output);
        if (!stamp) return;
        postToMainThread([self, frame = std::move(frame), stamp = *stamp]() mutable {
          if (self) self->handleFrame({std::move(frame.pixels), frame.hostTimeSeconds}, stamp);
        });
      },
      [self](const CameraError& error) {
        // The text is copied here because the error is a reference handed to this callback.
        postToMainThread([self, description = error.localizedDescription()] {
          if (!self) return;
          appDelegateLog().info("Camera session interrupted - may be in use by another app");
          self->setState(CameraState::failed(description));
        });
      });
  if (!started) {
    gate_->invalidate();
    session_.reset();
    setState(CameraState::failed(started.error().localizedDescription()));
    return std::unexpected(CameraResourcePreparationError::preferredDeviceUnavailable);
  }
  // Keeps the device identifier that the early return above compares on the next call.
  handle_ = std::make_shared<CameraSessionHandle>(CameraSessionHandle{camera->uniqueID});
  setState(CameraState::ready(handle_, camera->localizedName));
  // Measure the movie codec now, while the camera warms up, so the writer finds the answer.
  cachedCameraCodec(session_->source().width(), session_->source().height(), 30, codecMeasurements_);
  return {};
}

// Clears the timing, counters and buffer of the previous recording. A writer still writing is
// kept, and while it is set startWriter does nothing. Without an output URL frames go to the
// preview alone.
void RecordingCameraPipeline::resetForRecording(std::optional<std::filesystem::path> outputURL) {
  if (!isWriterWriting()) {
    writer_.reset();
    input_.reset();
    adaptor_.reset();
  }
  counters_ = {};
  buffer_.clear();
  outputURL_ = std::move(outputURL);
  masterStart_.reset();
  paused_ = false;
  pauseStartedAt_.reset();
  lastPauseStartedAt_.reset();
  lastResumedAt_.reset();
  endedAt_.reset();
  pausedTotal_ = 0;
  lastAppendedPTS_.reset();
  lastFrameHostTime_.reset();
  firstWrittenOffset_.reset();
  needsResumeAdjustment_ = false;
}

// Creates and starts the movie. The members are set after every step has succeeded, so a failure
// leaves writer_ empty and later frames keep going to the bounded startup buffer.
bool RecordingCameraPipeline::openWriter(int width, int height) {
  if (!outputURL_) return false;
  std::error_code ec;
  std::filesystem::create_directories(outputURL_->parent_path(), ec);
  auto writer = MovieWriter::create(*outputURL_);
  if (!writer) {
    cameraLog().error("[CAMERA_WRITER] Could not create the camera movie", {{"error", writer.error().message}});
    return false;
  }
  const int frameRate = 30;
  codecChoice_ = cachedCameraCodec(width, height, frameRate, codecMeasurements_);
  // An unfinished measurement does not delay the recording: this movie uses H.264, and a later one
  // can use the result.
  if (!codecChoice_) codecChoice_ = CameraCodecChoice{VideoCodec::h264, 0, "hevc_not_measured_yet"};
  VideoSettings settings;
  settings.codec = codecChoice_->codec;
  settings.width = width & ~1;
  settings.height = height & ~1;
  settings.frameRate = frameRate;
  settings.averageBitRate = 6'000'000;
  settings.colorProperties = CameraController::cameraWriterColorProperties();
  auto input = MovieWriterInput::makeVideo(settings);
  input->setExpectsMediaDataInRealTime(true);
  if (!(*writer)->add(input) || !(*writer)->startWriting() || !(*writer)->startSession(MediaTime::zero())) {
    cameraLog().error("[CAMERA_WRITER] Could not start the camera movie");
    return false;
  }
  cameraLog().info("[CAMERA_WRITER] camera movie started",
                   {{"codec", settings.codec == VideoCodec::hevc ? "hevc" : "h264"}, {"reason", codecChoice_->reason},
                    {"size", fmt::format("{}x{}", settings.width, settings.height)}});
  writer_ = std::move(*writer);
  input_ = input;
  adaptor_ = std::make_unique<PixelBufferAdaptor>(input, PixelBufferPool::Attributes{settings.width, settings.height,
                                                                                     PixelFormat::bgra, 0});
  return true;
}

// Fixes time zero and writes out the startup buffer. The start must be on the same clock as the
// frames' host times, as the two are subtracted. Does nothing without an output URL or when a
// writer exists.
void RecordingCameraPipeline::startWriter(double masterStartHostSeconds) {
  if (!outputURL_ || writer_) return;
  masterStart_ = masterStartHostSeconds;
  clampStartupBuffer();
  int width = session_ ? session_->source().width() : 0;
  int height = session_ ? session_->source().height() : 0;
  // The newest buffered frame shows the size really delivered, so it takes precedence over the
  // size the session reports.
  if (!buffer_.empty()) {
    width = buffer_.back().pixels.width();
    height = buffer_.back().pixels.height();
  }
  if (width <= 0 || height <= 0 || !openWriter(width, height)) return;
  drainBuffer();
}

// The start is kept twice: pauseStartedAt_ is cleared on resume, while lastPauseStartedAt_ stays
// to judge frames that are handled late. A second call during a pause does not move either.
void RecordingCameraPipeline::pause(double hostNow) {
  if (paused_) return;
  paused_ = true;
  pauseStartedAt_ = hostNow;
  lastPauseStartedAt_ = hostNow;
}

void RecordingCameraPipeline::resume(double hostNow) {
  if (!paused_) return;
  paused_ = false;
  // A pause from 10.0 to 14.0 adds 4 s; a resume time before the pause adds nothing. This sum
  // counts when no frame has been written yet, otherwise appendFrame replaces it at the first
  // frame after the pause.
  if (pauseStartedAt_) pausedTotal_ += std::max(0.0, hostNow - *pauseStartedAt_);
  pauseStartedAt_.reset();
  lastResumedAt_ = hostNow;
  // The first frame after the pause continues one frame after the last one written.
  needsResumeAdjustment_ = lastAppendedPTS_.has_value();
}

// The first call wins, so a repeated stop cannot lengthen the movie.
void RecordingCameraPipeline::endAt(double hostNow) {
  if (!endedAt_) endedAt_ = hostNow;
}

bool RecordingCameraPipeline::isTakenOut(double hostTimeSeconds) const {
  // Frames are judged by when they were captured, not when they reached the main thread: one
  // taken during the pause or after the stop but handled later stays out of the movie too.
  if (paused_ || (endedAt_ && hostTimeSeconds > *endedAt_)) return true;
  // The latest pause includes its start and excludes its end: with a pause from 10.0 to 14.0,
  // frames at 10.0 and 13.9 are out and one at 14.0 is in.
  return lastPauseStartedAt_ && lastResumedAt_ && hostTimeSeconds >= *lastPauseStartedAt_ &&
         hostTimeSeconds < *lastResumedAt_;
}

bool RecordingCameraPipeline::isWriterWriting() const { return writer_ && writer_->status() == MovieWriter::Status::writing; }

// Handles a frame on the main thread. The preview and the counters come before any recording
// decision, so the preview goes on during a pause and without a recording.
void RecordingCameraPipeline::handleFrame(Frame frame, CameraCaptureGenerationGate::Stamp stamp) {
  // Checked again because the camera may have been released or switched while the frame was
  // queued.
  if (!gate_->isCurrent(stamp)) return;
  previewRenderer_->enqueue(frame.pixels, stamp);
  ++counters_.receivedTotal;
  ++counters_.framesThisSecond;
  if (!hasFirstPreviewFrame_) {
    hasFirstPreviewFrame_ = true;
    cameraLog().info("[CAMERA_WARMUP] First preview frame received");
    emit firstPreviewFrame();
  }
  if (lastFrameHostTime_) {
    const double gap = frame.hostTimeSeconds - *lastFrameHostTime_;
    // Long gaps are not counted while paused, but maxGapMS takes them in either way.
    if (gap > kLargeGapSeconds && !paused_) ++counters_.largeGapEventsTotal;
    counters_.maxGapMS = std::max(counters_.maxGapMS, gap * 1000.0);
  }
  lastFrameHostTime_ = frame.hostTimeSeconds;
  if (!outputURL_ || isTakenOut(frame.hostTimeSeconds)) return;
  if (!writer_) {
    // Before the screen's first frame: keep a short startup buffer for the movie's head.
    buffer_.push_back(std::move(frame));
    ++counters_.bufferedTotal;
    counters_.peakBufferDepth = std::max<std::int64_t>(counters_.peakBufferDepth, static_cast<std::int64_t>(buffer_.size()));
    clampStartupBuffer();
    return;
  }
  // Older frames are still waiting, so this one queues behind them; appending it directly would
  // put it into the movie ahead of them.
  if (!buffer_.empty()) {
    buffer_.push_back(std::move(frame));
    drainBuffer();
    return;
  }
  appendFrame(frame, false);
}

// Drops the oldest frames until both the count and the time span are within their limits. The
// second loop keeps at least one frame.
void RecordingCameraPipeline::clampStartupBuffer() {
  std::int64_t dropped = 0;
  while (static_cast<int>(buffer_.size()) > kStartupBufferMaxFrames) {
    buffer_.pop_front();
    ++dropped;
  }
  while (buffer_.size() > 1 && buffer_.back().hostTimeSeconds - buffer_.front().hostTimeSeconds > kStartupBufferMaxDurationSec) {
    buffer_.pop_front();
    ++dropped;
  }
  if (dropped > 0) {
    counters_.bufferClampedDropTotal += dropped;
    appDelegateLog().debug("[SYNC] Clamped startup camera buffer", {{"dropped", dropped}, {"keep", static_cast<std::int64_t>(buffer_.size())}});
  }
}

// Gives a frame its movie time and appends it, or counts it as dropped. drained tells buffered
// frames from live ones and selects the counters.
void RecordingCameraPipeline::appendFrame(const Frame& frame, bool drained) {
  if (!masterStart_ || !adaptor_ || !isWriterWriting()) return;
  // Buffered frames are judged again, as a pause or the stop may have come since they were queued.
  if (isTakenOut(frame.hostTimeSeconds)) {
    if (drained) ++counters_.drainedDroppedTotal;
    return;
  }
  if (!input_->isReadyForMoreMediaData()) {
    ++(drained ? counters_.drainedDroppedTotal : counters_.droppedNotReadyTotal);
    return;
  }
  // The camera movie shares the screen movie's time zero; paused spans are cut out of both.
  if (needsResumeAdjustment_) {
    // Sets the paused total so that this frame lands one frame duration d after the last. With
    // time zero at 100, the last frame at 5.0 and this one captured at 109.0, the total becomes
    // 4.0 - d and the frame's time 5.0 + d.
    pausedTotal_ = frame.hostTimeSeconds - *masterStart_ - (*lastAppendedPTS_ + kNominalFrameDurationSec);
    needsResumeAdjustment_ = false;
  }
  double pts = frame.hostTimeSeconds - *masterStart_ - pausedTotal_;
  // Frames captured before time zero are moved to 0, and the next line keeps times rising by at
  // least 1 ms: three such frames get 0, 0.001 and 0.002.
  if (pts < 0) pts = 0;
  if (lastAppendedPTS_ && pts <= *lastAppendedPTS_) pts = *lastAppendedPTS_ + 0.001;
  if (!lastAppendedPTS_) {
    firstWrittenOffset_ = pts;
    // The camera movie starts with the screen movie: a late first frame is also shown from time 0.
    if (pts > 0 && adaptor_->append(frame.pixels, MediaTime::zero())) {
      firstWrittenOffset_ = 0;
      lastAppendedPTS_ = 0;
      ++counters_.appendedTotal;
      // Time 0 is now taken, so the frame's own time is kept clear of it. A first frame at 0.4 is
      // written at 0 and at 0.4 and counts twice.
      if (pts <= 0.001) pts = 0.002;
      if (!input_->isReadyForMoreMediaData()) return;
    }
  }
  auto appended = adaptor_->append(frame.pixels, MediaTime::fromSeconds(pts));
  if (!appended) {
    ++(drained ? counters_.drainedDroppedTotal : counters_.droppedNotReadyTotal);
    return;
  }
  lastAppendedPTS_ = pts;
  ++counters_.appendedTotal;
  if (drained) ++counters_.drainedAppendedTotal;
}

// Appends waiting frames in order until the buffer is empty or the input is busy. The retry
// function holds a pointer to itself, which keeps it and its attempt count alive between timer
// steps.
void RecordingCameraPipeline::drainBuffer() {
  // Frames that find the input busy are retried a few milliseconds later from the event loop,
  // never by spinning a nested loop here.
  int attempts = 0;
  auto retry = std::make_shared<std::function<void()>>();
  QPointer<RecordingCameraPipeline> self = this;
  *retry = [self, retry, attempts]() mutable {
    if (!self) return;
    auto& p = *self;
    while (!p.buffer_.empty()) {
      // The writer has ended or failed, so the remaining frames cannot be written and are counted
      // as dropped.
      if (!p.isWriterWriting()) {
        p.counters_.drainedDroppedTotal += static_cast<std::int64_t>(p.buffer_.size());
        p.buffer_.clear();
        return;
      }
      if (!p.input_->isReadyForMoreMediaData()) {
        // After ten waits the oldest frame is given up, so a busy input cannot hold the queue for
        // good.
        if (++attempts > kDrainRetrySteps) {
          p.counters_.drainedDroppedTotal += 1;
          p.buffer_.pop_front();
          attempts = 0;
          continue;
        }
        // With the pipeline as context, the timer does not fire once the pipeline is destroyed.
        QTimer::singleShot(kDrainRetryStepMs, &p, [retry] { (*retry)(); });
        return;
      }
      Frame frame = std::move(p.buffer_.front());
      p.buffer_.pop_front();
      p.appendFrame(frame, true);
    }
    *retry = nullptr;  // break the cycle once drained
  };
  (*retry)();
}

// Closes the movie and calls done no more than once: true when it completed, false when it failed,
// nullopt when there is no writer or the time limit passed first. With nothing being written, done
// runs before this returns.
void RecordingCameraPipeline::finishWriter(double timeoutSeconds, std::function<void(std::optional<bool>)> done) {
  if (!isWriterWriting()) {
    done(writer_ ? std::optional(writer_->status() == MovieWriter::Status::completed) : std::nullopt);
    return;
  }
  // Frames still waiting are left out, and a pending drain step then finds an empty buffer and
  // ends.
  buffer_.clear();
  input_->markAsFinished();
  // The callbacks hold their own reference, so the writer outlives a reset of writer_ while it
  // finishes.
  auto writer = writer_;
  struct Once {
    bool answered = false;
  };
  // A plain flag is enough, as the timer and the posted answer both run on the main thread.
  auto once = std::make_shared<Once>();
  auto answer = std::make_shared<std::function<void(std::optional<bool>)>>(std::move(done));
  QTimer::singleShot(static_cast<int>(timeoutSeconds * 1000), this, [once, answer] {
    if (std::exchange(once->answered, true)) return;
    (*answer)(std::nullopt);
  });
  QPointer<RecordingCameraPipeline> self = this;
  auto finishing = writer->finishWriting([self, once, answer, writer] {
    postToMainThread([self, once, answer, writer] {
      if (std::exchange(once->answered, true)) return;
      (*answer)(writer->status() == MovieWriter::Status::completed);
    });
  });
  // Finishing could not start, so the answer is given at once and the timer later finds it taken.
  if (!finishing) {
    if (!std::exchange(once->answered, true)) (*answer)(false);
  }
}

// Abandons the movie and empties writer_, so startWriter can open a new one. The output URL stays
// set, so later frames go to the startup buffer again.
void RecordingCameraPipeline::cancelWriter() {
  buffer_.clear();
  if (writer_ && writer_->status() == MovieWriter::Status::writing) writer_->cancelWriting();
  writer_.reset();
  input_.reset();
  adaptor_.reset();
}

// Stops the camera and returns to idle. A writer still writing is kept, so a recording can be
// finished after its camera is gone.
void RecordingCameraPipeline::release(CameraPreferencePolicy::ReleaseReason reason) {
  const bool hadSession = session_.has_value();
  // Closed before the session stops, so frames already queued for the main thread are refused by
  // handleFrame.
  gate_->invalidate();
  if (session_) session_->stop();
  session_.reset();
  handle_.reset();
  // Lets firstPreviewFrame be emitted again for the next camera.
  hasFirstPreviewFrame_ = false;
  previewRenderer_->displayLayer().flush();
  if (writer_ && writer_->status() != MovieWriter::Status::writing) {
    writer_.reset();
    input_.reset();
    adaptor_.reset();
  }
  if (hadSession)
    appDelegateLog().info("[CAMERA_CLEANUP] Released resources", {{"reason", toString(reason)}});
  // Comes last, so slots that react to the idle state find the session and handle already gone.
  setState(CameraState::idle());
}

}  // namespace qf

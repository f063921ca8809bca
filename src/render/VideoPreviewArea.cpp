/*
 * Plays an edited recording in a widget and composes its frames with the camera picture and the
 * cursor. Ticks, seeks, pauses and player callbacks lead to requestFrame, which settles the render
 * time; commitFrame gathers the pictures and leaves one job for a worker thread, whose result is
 * posted back to presentComposed. Output time runs along the edit and source time along the
 * recording, and the segment mappings convert between them. The job slot is shared under
 * jobMutex_, and calls queued from other objects check alive_ before they touch the widget.
 */
#include "render/VideoPreviewArea.h"

#include <QLabel>
#include <QStackedLayout>
#include <QTimer>
#include <QVBoxLayout>
#include <QWindow>

#include <algorithm>
#include <cmath>
#include <utility>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "editing/MotionCameraPlanView.h"
#include "render/PreviewActualPixelsScroller.h"
#include "render/PreviewCanvas.h"

namespace qf {
namespace {

const Logger& previewLog() {
  static const Logger logger("com.quillframe", "CursorPreview");
  return logger;
}

// Units per second for the times handed to the players. Common frame rates divide it evenly: a
// frame lasts 20000 units at 30 fps and 25000 at 24 fps, so frame times need no rounding.
constexpr std::int32_t kItemTimescale = 600000;

// The source time a frame of output time `t` shows; the end of the timeline shows the edit's last
// frame, not the one after it.
double sourceTimeForRender(const std::vector<SegmentMapping>& mappings, double t, double totalDuration, double fps) {
  // The cap lies half a frame before the end: with a total of 10 s at 30 fps, t = 10 is read as
  // about 9.983, inside the last frame. Negative times become 0, and the floor of 1 fps keeps a
  // rate of zero from dividing by zero.
  return SegmentMapping::sourceTimeForOutputTime(mappings, std::max(0.0, std::min(t, totalDuration - 0.5 / std::max(fps, 1.0))));
}

}  // namespace

VideoPreviewArea::VideoPreviewArea(Options options, QWidget* parent)
    : QWidget(parent), options_(std::move(options)), health_(options_.onItemOutcome) {
  // Settled before anything reads it, because the GPU probe copies this format further down and
  // the GL canvas is later created with it. The two must agree, or the probe would test a format
  // other than the one drawn with.
  if (!options_.glFormat.majorVersion() || options_.glFormat.renderableType() == QSurfaceFormat::DefaultRenderableType)
    options_.glFormat = previewSurfaceFormat();
  setAccessibleName("Preview");

  auto reader = MovieReader::open(options_.screenMovie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  double movieDuration = 0;
  QSize videoSize;
  if (reader) {
    // The track's facts are copied out here because the reader is moved into the player just
    // below. A frame rate of zero leaves sourceFrameRate_ at its initial value, and an end time
    // that is not numeric counts as a duration of 0.
    if (const auto& track = reader->videoTrack()) {
      if (track->nominalFrameRate > 0) sourceFrameRate_ = track->nominalFrameRate;
      videoSize = QSize(track->width, track->height);
      movieDuration = track->endTime.isNumeric() ? track->endTime.seconds() : 0;
    }
    player_ = std::make_unique<MoviePlayer>(MoviePlayer::movieSource(std::move(*reader)));
    if (options_.playsSound) {
      if (auto sound = MoviePlayerAudioOutput::open(options_.screenMovie, {})) {
        sound_ = std::move(*sound);
        // The picture follows what is heard: the player asks the sound output for its time. The
        // lambda holds a bare pointer, so sound_ has to live as long as the player can ask. If the
        // sound does not open, no master clock is set and playback goes on silently.
        player_->setMasterClock([sound = sound_.get()] { return sound->heardItemSeconds(); });
      } else {
        previewLog().info("[PREVIEW] playing without sound", {{"reason", sound.error()}});
      }
    }
  } else {
    previewLog().error("[PREVIEW] media failed to open", {{"code", reader.error().code}});
  }
  // The mappings come before everything that converts time: the total duration, the smart camera
  // plan, the segment boundaries and the first seek below are all worked out from them.
  mappings_ = editMappings(options_.renderingData.get(), movieDuration);
  totalDuration_ = SegmentMapping::totalOutputDuration(mappings_).value_or(0);
  composer_ = std::make_unique<FrameComposer>(options_.cursorArtworkFolder);
  // Set before the plan is requested, because applySmartCameraPlan compares its result with
  // composingData_ to see whether anything changed.
  composingData_ = options_.renderingData;
  requestSmartCameraPlan(videoSize);

  stack_ = new QStackedLayout;
  stack_->setStackingMode(QStackedLayout::StackAll);
  stack_->setContentsMargins(0, 0, 0, 0);
  setLayout(stack_);
  canvasHost_ = new QWidget;
  canvasHost_->setObjectName(PreviewActualPixelsScroller::kCanvasName);
  canvasStack_ = new QStackedLayout(canvasHost_);
  canvasStack_->setStackingMode(QStackedLayout::StackAll);
  canvasStack_->setContentsMargins(0, 0, 0, 0);
  plain_ = new PreviewPlainCanvas(canvasHost_);
  plain_->setPresenter(presenter_.get());
  canvasStack_->addWidget(plain_);
  scroller_ = new PreviewActualPixelsScroller(canvasHost_, this);
  statusLabel_ = new QLabel(this);
  statusLabel_->setAlignment(Qt::AlignCenter);
  statusLabel_->setStyleSheet("QLabel { background: rgba(0,0,0,166); color: white; padding: 8px; }");
  statusLabel_->setAccessibleName("Preview status");
  statusLabel_->hide();
  pausedBadge_ = new QLabel("Preview paused during export", this);
  pausedBadge_->setStyleSheet(
      "QLabel { background: rgba(0,0,0,166); color: white; font-size: 12px; font-weight: 600; padding: 6px 10px; border-radius: 6px; }");
  pausedBadge_->setAccessibleName("Preview paused during export");
  pausedBadge_->move(12, 12);
  pausedBadge_->adjustSize();
  pausedBadge_->hide();
  stack_->addWidget(scroller_);

  PreviewVideoRenderer::Options rendererOptions;
  rendererOptions.killSwitchProvider = options_.killSwitchProvider;
  rendererOptions.hardFailures = options_.hardFailures;
  rendererOptions.projectID = options_.projectID;
  rendererOptions.captureEvent = options_.captureEvent;
  // The format is captured by value, so the probe needs nothing from the widget when it runs.
  rendererOptions.gpuProbe = [format = options_.glFormat] { return probeOpenGL(format); };
  renderer_ = std::make_unique<PreviewVideoRenderer>(std::move(rendererOptions));
  PreviewSurfacePresenter::Events events;
  events.presented = [this](bool ahead) { renderer_->recordPresentationSource(ahead); };
  events.renderedAhead = [this](double encodeMs) { renderer_->recordRenderAhead(encodeMs); };
  events.renderFailed = [this] {
    if (renderer_->path().isRenderer()) renderer_->recordPresentationFailure(PreviewRendererErrorKind::surfacePool);
  };
  presenter_->setEvents(std::move(events));
  renderer_->setPathHandler([this](const PreviewRendererPath& path) { applyRendererPath(path); });
  // A promoted frame can change the picture for a time that already counts as done, so the token
  // is dropped. While playing, the next tick asks anyway; when paused, a request has to be made
  // here.
  renderer_->setFramePromotedHandler([this] {
    committedToken_.reset();
    if (!isPlaying_) requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
  });

  driver_.setTickHandler([this](const PreviewDisplayTick& tick) { handleTick(tick); });
  // Started after composer_ has been made, since compositionLoop uses it without checking. From
  // here on, whatever the worker shares with the widget needs its mutex.
  worker_ = std::thread([this] { compositionLoop(); });

  if (player_) {
    // The queued call moves the work onto the widget's thread, whatever thread the player reports
    // from. alive_ is held weakly, so a waiting call finds it gone once the destructor has begun
    // and returns.
    player_->setStatusHandler([this, alive = std::weak_ptr<bool>(alive_)](MoviePlayer::Status) {
      QMetaObject::invokeMethod(this, [this, alive] {
        if (!alive.lock()) return;
        updateRendererConditions();
        requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
      }, Qt::QueuedConnection);
    });
    // Boundaries are the segments' ends in source time: a segment that starts at 2 s and lasts 3 s
    // gives one at 5 s. handleBoundary later matches the reported time against the same sum.
    std::vector<MediaTime> ends;
    for (const auto& mapping : mappings_)
      ends.push_back(MediaTime::fromSeconds(mapping.sourceStartTime + mapping.sourceDuration, kItemTimescale));
    boundaryToken_ = player_->addBoundaryTimeObserver(ends, [this, alive = std::weak_ptr<bool>(alive_)](MediaTime time) {
      QMetaObject::invokeMethod(this, [this, alive, time] {
        if (alive.lock()) handleBoundary(time);
      }, Qt::QueuedConnection);
    });
    // The edit may begin later than the recording, so the first picture is that of the first
    // segment's start. The camera is opened only now because its clock reads player_.
    player_->seek(MediaTime::fromSeconds(mappings_.empty() ? 0 : mappings_.front().sourceStartTime, kItemTimescale));
    openCamera();
  }
  health_.attach(player_.get());
  updateRendererConditions();
  // The player may have become ready before its status handler was set: look once more.
  QTimer::singleShot(0, this, [this] {
    updateRendererConditions();
    requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
  });
}

VideoPreviewArea::~VideoPreviewArea() {
  // Order matters in this destructor. Dropping alive_ first turns calls still waiting in the event
  // loop into no-ops, stopping the driver ends the ticks, and the worker is joined before the
  // canvases, presenter and players it feeds are taken apart.
  alive_.reset();
  driver_.stop();
  {
    // The flag is set under the mutex, so the worker cannot check it, find it false and then fall
    // asleep after the notification has gone by.
    std::lock_guard lock(jobMutex_);
    stopWorker_ = true;
  }
  jobReady_.notify_all();
  // This waits for a composition in progress to finish. A job still in the slot is not started, as
  // the loop tests stopWorker_ first.
  worker_.join();
  // The canvases go with the widget, after the presenter.
  plain_->releaseShown();
  plain_->setPresenter(nullptr);
  if (gl_) {
    gl_->releaseShown();
    gl_->setPresenter(nullptr);
  }
  // These handlers capture the widget as a bare pointer and have no alive_ check, so they are
  // removed while the widget still exists.
  presenter_->setEvents({});
  if (cameraPlayer_) cameraPlayer_->setStatusHandler({});
  if (player_) {
    player_->removeTimeObserver(boundaryToken_);
    player_->setStatusHandler({});
  }
  renderer_->setPathHandler({});
  renderer_->setFramePromotedHandler({});
  renderer_->detach();
}

// The camera is optional. With no path, or when the file cannot be opened, cameraPlayer_ stays
// null and the recording plays without it; takeCameraFrame, seekCamera and setRateWithSound allow
// for that.
void VideoPreviewArea::openCamera() {
  if (options_.cameraMovie.empty()) return;
  auto reader = MovieReader::open(options_.cameraMovie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  if (!reader) {
    previewLog().error("[PREVIEW] camera media failed to open", {{"code", reader.error().code}});
    return;
  }
  if (const auto& track = reader->videoTrack()) {
    cameraDuration_ = track->endTime.isNumeric() ? track->endTime.seconds() : 0;
    // A camera mounted turned is drawn upright, as the export draws it.
    const TrackTransform& turn = track->preferredTransform;
    const AffineTransform cameraTurn{turn.a, turn.b, turn.c, turn.d, turn.tx, turn.ty};
    if (options_.renderingData && options_.renderingData->cameraPreferredTransform != cameraTurn) {
      // The render data is copied and replaced, not changed in place, because a job on the worker
      // thread may still be reading the old object through its shared pointer.
      auto turned = std::make_shared<CursorRenderingData>(*options_.renderingData);
      turned->cameraPreferredTransform = cameraTurn;
      options_.renderingData = std::move(turned);
      // Called even when there is no plan yet, because this is also what carries the turned data
      // into composingData_, from which the jobs are made.
      applySmartCameraPlan();
    }
  }
  cameraPlayer_ = std::make_unique<MoviePlayer>(MoviePlayer::movieSource(std::move(*reader)));
  // Camera and screen were recorded together: the camera shows the screen's source time, so its
  // clock is the screen player's (which follows the sound where there is some).
  cameraPlayer_->setMasterClock([screen = player_.get()]() -> std::optional<double> { return screen->currentTime().seconds(); });
  cameraPlayer_->setStatusHandler([this, alive = std::weak_ptr<bool>(alive_)](MoviePlayer::Status status) {
    QMetaObject::invokeMethod(this, [this, alive, status] {
      if (!alive.lock()) return;
      if (status == MoviePlayer::Status::failed) previewLog().error("[PREVIEW] camera media failed to play", {});
      // The time on screen may already count as done without a camera picture. Dropping the token
      // makes the request below compose it again, now that the camera's status has changed.
      committedToken_.reset();
      requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
    }, Qt::QueuedConnection);
  });
  seekCamera(mappings_.empty() ? 0 : mappings_.front().sourceStartTime);
}

// Moves the camera to a source time, capped at its own end: an 8 s camera asked for 10 s goes to 8
// s, where its last picture stays. When paused, the end of the seek asks for a new still, because
// no tick would. A seek that did not finish asks for nothing.
void VideoPreviewArea::seekCamera(double sourceTime) {
  if (!cameraPlayer_) return;
  cameraPlayer_->seek(MediaTime::fromSeconds(std::min(sourceTime, cameraDuration_), kItemTimescale),
                      [this, alive = std::weak_ptr<bool>(alive_)](bool finished) {
                        if (!finished) return;
                        QMetaObject::invokeMethod(this, [this, alive] {
                          if (alive.lock() && !isPlaying_) requestFrame(PreviewFrameRequestKind::stillSeek, std::nullopt);
                        }, Qt::QueuedConnection);
                      });
}

// Returns whether the camera's part of the frame is settled, which is not the same as having a
// picture. With no camera, the camera turned off or a failed player it returns true and leaves the
// buffer empty, so a missing camera does not hold the frame open. It returns false when a picture
// is still awaited.
bool VideoPreviewArea::takeCameraFrame(double sourceTime, PixelBuffer& camera) {
  // The export reads the camera only while it is on in the editor's settings; the compositor then
  // decides where the card goes (or that the layout hides it).
  if (!cameraPlayer_ || !options_.renderingData || !options_.renderingData->cameraSettings.isEnabled) return true;
  if (cameraPlayer_->status() == MoviePlayer::Status::failed) return true;
  // Past the camera's end its last frame stays, as in the export.
  const double time = std::clamp(sourceTime, 0.0, cameraDuration_);
  if (auto frame = cameraPlayer_->copyPixelBuffer(MediaTime::fromSeconds(time, kItemTimescale))) {
    lastCamera_ = frame->pixels;
    observedCameraPresentationSize_ = QSize(frame->pixels.width(), frame->pixels.height());
    camera = lastCamera_;
    return true;
  }
  // The last camera picture stands in while the right one is decoded. Returning false makes
  // commitFrame leave the token unset, so the same time can be asked for again.
  camera = lastCamera_;
  return false;
}

void VideoPreviewArea::requestSmartCameraPlan(QSize videoSize) {
  const auto& data = options_.renderingData;
  // A plan the render data brings is used as it is; otherwise the plan is compiled here, off the
  // main thread, from the recipe the export compiles with.
  if (!data || !data->selectedVariantInput || data->compiledSmartCameraPlan) return;
  const auto inputs = smartCameraCompileInputs(*data, Size{double(videoSize.width()), double(videoSize.height())}, mappings_);
  if (!inputs) {
    previewLog().error("[PREVIEW] smart camera not planned: invalid source crop", {{"reason", inputs.error().description()}});
    return;
  }
  // Success with an empty value means there is nothing to compile, which is not an error and is
  // not logged.
  if (!*inputs) return;
  // The handler is set before the update, so a plan that is ready at once is not missed.
  smartCameraPlans_.setChangeHandler([this] { applySmartCameraPlan(); });
  // The render data carries no pan speed; the compile does not read it either.
  smartCameraPlans_.update(smartCameraCacheKey(**inputs, MotionSpeed::normal, data->cameraResponse), **inputs);
}

// Rebuilds composingData_ from options_.renderingData each time, laying the compiled plan over a
// copy when there is one. Changes to the camera's turn or to the mappings reach the worker by this
// route too. Without a plan the pointer itself is reused, so unchanged data is recognised and
// nothing is redrawn.
void VideoPreviewArea::applySmartCameraPlan() {
  auto data = options_.renderingData;
  if (const auto& plan = smartCameraPlans_.plan()) {
    auto planned = std::make_shared<CursorRenderingData>(*data);
    planned->compiledSmartCameraPlan = *plan;
    data = std::move(planned);
  }
  if (data == composingData_) return;
  composingData_ = std::move(data);
  // The card moves with the new plan: the frame on screen is redrawn even when paused.
  ++inputRevision_;
  // Deferred to the event loop because the constructor asks for the plan before it has made the
  // status label that requestFrame uses. While playing, the next tick draws with the new data.
  if (!isPlaying_ && player_) QTimer::singleShot(0, this, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
  });
}

// When the mappings give no output time for the player's position, the last known timelineTime_
// stands, so the reported time does not jump to a made-up place.
double VideoPreviewArea::outputTimeOfPlayer() const {
  if (!player_) return timelineTime_;
  const double source = player_->currentTime().seconds();
  return outputTimeOfSource(mappings_, source).value_or(timelineTime_);
}

// While playing, the player is the source of truth and the time is worked out on each call. When
// paused, timelineTime_ is, which keeps the time that was sought even if the player has not
// reached it yet.
double VideoPreviewArea::currentTime() const { return isPlaying_ ? clampToTimeline(outputTimeOfPlayer(), totalDuration_) : timelineTime_; }

void VideoPreviewArea::play() {
  if (isPlaying_ || !player_) return;
  // Playing from the very end starts over. The seek runs while isPlaying_ is still false, so it
  // leaves the rate alone; the rate is set below, once the flag is true, because applySegmentRate
  // picks 0 for a paused preview.
  if (timelineTime_ >= totalDuration_) seek(0);
  isPlaying_ = true;
  applySegmentRate();
  updateFrameDriverRunning();
  requestFrame(PreviewFrameRequestKind::standard, std::nullopt);
}

void VideoPreviewArea::pause() {
  if (!isPlaying_) return;
  // The time is read before the flag changes: once isPlaying_ is false, currentTime returns the
  // stored value and the position reached would be lost.
  timelineTime_ = currentTime();
  isPlaying_ = false;
  if (player_) setRateWithSound(0);
  updateFrameDriverRunning();
  requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
}

void VideoPreviewArea::seek(double outputTime) {
  timelineTime_ = clampToTimeline(outputTime, totalDuration_);
  // What was rendered ahead shows the old time: it goes back to the pool, and so does whatever the
  // worker still finishes for it. The request below composes the new time afresh.
  ++seekGeneration_;
  presenter_->releaseSpeculative();
  committedToken_.reset();
  if (!player_) return;
  const double source = SegmentMapping::sourceTimeForOutputTime(mappings_, timelineTime_);
  seekCamera(source);
  player_->seek(MediaTime::fromSeconds(source, kItemTimescale), [this, alive = std::weak_ptr<bool>(alive_)](bool finished) {
    if (!finished) return;
    QMetaObject::invokeMethod(this, [this, alive] {
      if (alive.lock() && !isPlaying_) requestFrame(PreviewFrameRequestKind::stillSeek, std::nullopt);
    }, Qt::QueuedConnection);
  });
  // The new place may lie in a segment with another speed, so the rate is chosen again. This also
  // restarts the sound, if there is any.
  if (isPlaying_) applySegmentRate();
  requestFrame(isPlaying_ ? PreviewFrameRequestKind::standard : PreviewFrameRequestKind::stillSeek, std::nullopt);
}

// From the first outside rate or source seek on, the caller decides where playback goes. The
// boundary observer is removed, because its own jumps over cuts would compete with the caller's
// seeks. The change is one-way, and later calls return at once.
void VideoPreviewArea::handOverToTimeline() {
  if (isTimelineDriven_) return;
  isTimelineDriven_ = true;
  if (player_ && boundaryToken_) player_->removeTimeObserver(boundaryToken_);
  boundaryToken_ = 0;
}

void VideoPreviewArea::setTimelineRate(double rate) {
  handOverToTimeline();
  if (!player_) return;
  const bool playing = rate > 0;
  // As in pause, the position is stored before the flag changes. The rate is passed on as given:
  // the segments' own speeds are not applied here, since the caller is in charge of them.
  if (!playing && isPlaying_) timelineTime_ = currentTime();
  isPlaying_ = playing;
  setRateWithSound(rate);
  updateFrameDriverRunning();
  requestFrame(playing ? PreviewFrameRequestKind::standard : PreviewFrameRequestKind::clockReset, std::nullopt);
}

// Moves to a time in the recording, not in the edit. The completion runs on the widget's thread
// when the seek ends, whether or not it finished, but is dropped once the widget is being
// destroyed.
void VideoPreviewArea::seekSource(double sourceTime, std::function<void()> completion) {
  handOverToTimeline();
  timelineTime_ = clampToTimeline(outputTimeOfSource(mappings_, sourceTime).value_or(timelineTime_), totalDuration_);
  ++seekGeneration_;
  presenter_->releaseSpeculative();
  committedToken_.reset();
  if (!player_) {
    // Even without a player the completion comes through the event loop, so a caller is not called
    // back before seekSource has returned.
    if (completion) QTimer::singleShot(0, this, std::move(completion));
    return;
  }
  seekCamera(sourceTime);
  player_->seek(MediaTime::fromSeconds(sourceTime, kItemTimescale),
                [this, alive = std::weak_ptr<bool>(alive_), completion = std::move(completion)](bool) {
                  QMetaObject::invokeMethod(this, [this, alive, completion] {
                    if (!alive.lock()) return;
                    if (completion) completion();
                    if (!isPlaying_) requestFrame(PreviewFrameRequestKind::stillSeek, std::nullopt);
                  }, Qt::QueuedConnection);
                });
  // The sound restarts where the picture went; the clock follows the sound.
  if (isPlaying_) setRateWithSound(player_->rate());
  requestFrame(isPlaying_ ? PreviewFrameRequestKind::standard : PreviewFrameRequestKind::stillSeek, std::nullopt);
}

// An empty list is ignored, which keeps the preview on the mappings it has. Otherwise the new
// mappings go into a fresh copy of the render data, and the raised inputRevision_ makes later
// tokens differ from earlier ones, so the same time is composed again under the new edit.
void VideoPreviewArea::setSegmentMappings(std::vector<SegmentMapping> mappings) {
  if (mappings.empty() || mappings == mappings_) return;
  mappings_ = std::move(mappings);
  totalDuration_ = SegmentMapping::totalOutputDuration(mappings_).value_or(0);
  if (options_.renderingData) {
    auto edited = std::make_shared<CursorRenderingData>(*options_.renderingData);
    edited->segmentMappings = mappings_;
    options_.renderingData = std::move(edited);
    applySmartCameraPlan();
  }
  ++inputRevision_;
  committedToken_.reset();
  if (!isPlaying_) requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
}

// Sets the player to the speed of the segment it is in: a segment with a playback speed of 2 runs
// the recording at rate 2, so 4 s of source take 2 s of output. Outside the segments the rate is
// 1, and when paused it is 0.
void VideoPreviewArea::applySegmentRate() {
  if (!player_) return;
  const double source = SegmentMapping::sourceTimeForOutputTime(mappings_, isPlaying_ ? outputTimeOfPlayer() : timelineTime_);
  const SegmentMapping* mapping = SegmentMapping::holdingSourceTime(mappings_, source);
  setRateWithSound(isPlaying_ ? (mapping ? static_cast<double>(mapping->playbackSpeed) : 1.0) : 0.0);
}

// Keeps screen, camera and sound at one rate. The player must exist; the callers check that. The
// sound is started at the player's current source time, so calling this again with an unchanged
// rate still brings the sound to where the picture is.
void VideoPreviewArea::setRateWithSound(double rate) {
  player_->setRate(rate);
  if (cameraPlayer_) cameraPlayer_->setRate(rate);
  if (!sound_) return;
  if (rate > 0) sound_->play(player_->currentTime().seconds(), rate);
  else sound_->stop();
}

// Runs when the player reaches the end of a segment and decides how playback goes on. A report
// that arrives after a pause is ignored.
void VideoPreviewArea::handleBoundary(MediaTime sourceTime) {
  if (!isPlaying_ || !player_) return;
  const double end = sourceTime.seconds();
  // The segment that ends here, then the one that plays next on the output.
  for (std::size_t i = 0; i < mappings_.size(); ++i) {
    const auto& mapping = mappings_[i];
    if (std::abs(mapping.sourceStartTime + mapping.sourceDuration - end) > 1e-6) continue;
    if (i + 1 == mappings_.size()) {
      // The time is set to the exact total and not read from the player, which may report slightly
      // less. play() compares against that total to decide whether to start over.
      timelineTime_ = totalDuration_;
      isPlaying_ = false;
      setRateWithSound(0);
      updateFrameDriverRunning();
      requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
      return;
    }
    const auto& next = mappings_[i + 1];
    // Segments that touch in the source need no seek. After a segment ending at 4 s, one starting
    // at 4 s only changes the rate, while one starting at 6 s makes both players jump to 6 s.
    if (std::abs(next.sourceStartTime - end) > 1e-6) {
      player_->seek(MediaTime::fromSeconds(next.sourceStartTime, kItemTimescale));
      seekCamera(next.sourceStartTime);
    }
    setRateWithSound(next.playbackSpeed);
    return;
  }
}

// Freezing stops the ticks and keeps commitFrame from queuing jobs, while presentComposed drops a
// result that was already under way. On thawing, the token is dropped and one still is requested,
// so the snapshot gives way to a current picture.
void VideoPreviewArea::setPreviewFrozen(bool frozen, QImage snapshot) {
  if (frozen == isPreviewFrozen_) return;
  isPreviewFrozen_ = frozen;
  frozenSnapshot_ = std::move(snapshot);
  pausedBadge_->setVisible(frozen);
  if (frozen) {
    pausedBadge_->raise();
    if (!frozenSnapshot_.isNull()) plain_->setOverride(frozenSnapshot_);
  } else {
    plain_->setOverride({});
  }
  applyScaleMode();
  updateFrameDriverRunning();
  if (!frozen) {
    committedToken_.reset();
    requestFrame(PreviewFrameRequestKind::stillSeek, std::nullopt);
  }
}

std::optional<QString> VideoPreviewArea::statusOverlayText() const {
  if (!player_) return QString("The recording could not be opened");
  switch (player_->status()) {
    case MoviePlayer::Status::failed: return QString("The recording could not be played");
    case MoviePlayer::Status::unknown: return QString("Loading…");
    case MoviePlayer::Status::readyToPlay: return std::nullopt;
  }
  return std::nullopt;
}

void VideoPreviewArea::updateRendererConditions() {
  PreviewRendererConditions conditions;
  conditions.mode = options_.mode;
  conditions.hasItem = player_ != nullptr;
  conditions.isFrozen = isPreviewFrozen_;
  conditions.isActualPixels = isActualPixelsCommitted();
  // Source details are passed on only once the player is ready; until then the renderer is
  // attached with none. Each caller reaches this after a change in status, freezing or scale, so
  // the conditions are gathered afresh.
  std::optional<PreviewRendererSourceInfo> info;
  if (player_ && player_->status() == MoviePlayer::Status::readyToPlay)
    info = PreviewRendererSourceInfo{false, true, sourceFrameRate_, 0, 0};
  renderer_->attach(conditions, player_.get(), info);
}

void VideoPreviewArea::updateFrameDriverRunning() {
  if (isPlaying_ && !isPreviewFrozen_) {
    // The screen is looked up at each start, so a driver that is started again follows a window
    // that has moved to another display. A widget whose native window has not been made yet has no
    // handle, and the target is then left as it was.
    if (auto* handle = window() ? window()->windowHandle() : nullptr) driver_.setTargetScreen(handle->screen());
    driver_.start();
  } else {
    driver_.stop();
  }
}

// Switches between the GL canvas and the plain one. The GL canvas is created the first time the
// renderer path is chosen and is kept afterwards, so going back and forth does not set up its
// context again.
void VideoPreviewArea::applyRendererPath(const PreviewRendererPath& path) {
  if (path.isRenderer()) {
    if (!gl_) {
      PreviewGLCanvas::Callbacks callbacks;
      auto alive = std::weak_ptr<bool>(alive_);
      callbacks.engineFailed = [this, alive] {
        // The failure is reported from the event loop, so that whatever it sets off, such as a
        // change of path, does not run inside the canvas's own call.
        QTimer::singleShot(0, this, [this, alive] {
          if (alive.lock()) renderer_->reportEngineFailure();
        });
      };
      callbacks.presented = [this](double mainMs, std::optional<double> gpuMs) {
        renderer_->recordPresentation(mainMs, gpuMs);
        if (!options_.collectsTimings) return;
        std::lock_guard lock(timingsMutex_);
        timings_.presentMs.push_back(mainMs);
      };
      callbacks.failed = [this](PreviewRendererErrorKind kind) { renderer_->recordPresentationFailure(kind); };
      gl_ = new PreviewGLCanvas(options_.glFormat, std::move(callbacks), canvasHost_);
      canvasStack_->addWidget(gl_);
    }
    gl_->setPresenter(presenter_.get());
    plain_->releaseShown();
    gl_->update();
    canvasStack_->setCurrentWidget(gl_);
  } else {
    if (gl_) gl_->releaseShown();
    // Off the GPU path the idle surfaces go; the plain canvas makes what it needs.
    surfacePool_->purge();
    plain_->update();
    canvasStack_->setCurrentWidget(plain_);
  }
  // The badge and the status label are children of this widget outside the stacked layout, so they
  // are raised to stay above the canvas. The token is dropped because the canvas now in view needs
  // the current time composed for it.
  pausedBadge_->raise();
  statusLabel_->raise();
  committedToken_.reset();
}

bool VideoPreviewArea::isShowingGLCanvas() const { return gl_ && canvasStack_->currentWidget() == gl_; }

void VideoPreviewArea::performViewAction(PreviewViewAction action, PreviewViewActionTrigger trigger) {
  switch (action) {
    case PreviewViewAction::zoomFit: setPreviewScaleMode(PreviewScaleMode::fit); break;
    case PreviewViewAction::zoom100: setPreviewScaleMode(PreviewScaleMode::actualPixels); break;
    case PreviewViewAction::playToggleKey: isPlaying_ ? pause() : play(); break;
    case PreviewViewAction::qualityBetterQuality:
    case PreviewViewAction::qualityBetterPerformance:
    case PreviewViewAction::playFullScreen:
    case PreviewViewAction::fullScreenEntered:
    case PreviewViewAction::fullScreenEntryTimedOut:
    case PreviewViewAction::fullScreenExited: break;
  }
  // After the action: the report tells the path it left the renderer on.
  reportPreviewViewAction(action, trigger, options_.projectID, options_.captureEvent);
}

void VideoPreviewArea::setPreviewScaleMode(PreviewScaleMode mode) {
  if (mode == previewScaleMode_) return;
  previewScaleMode_ = mode;
  applyScaleMode();
}

void VideoPreviewArea::applyScaleMode() {
  QSize canvas;
  if (options_.renderingData) {
    // Canvas pixels shown one to one on the screen's pixels.
    const double scale = std::max(devicePixelRatioF(), 1e-3);
    const auto& size = options_.renderingData->renderPlan.finalCanvasSize;
    canvas = QSize(static_cast<int>(std::lround(size.width / scale)), static_cast<int>(std::lround(size.height / scale)));
  }
  const bool active = isActualPixelsCommitted() && !canvas.isEmpty();
  // While active it is set again even if nothing was toggled, because the canvas size may have
  // changed. Staying inactive needs no call.
  if (active != scroller_->isActive() || active) scroller_->setActive(active, canvas);
  updateRendererConditions();
}

QImage VideoPreviewArea::grabCanvas() {
  if (isShowingGLCanvas()) return gl_->grabFramebuffer();
  return plain_->grab().toImage();
}

void VideoPreviewArea::handleTick(const PreviewDisplayTick& tick) {
  const double start = hostTimeSeconds();
  requestFrame(PreviewFrameRequestKind::standard, tick);
  if (!options_.collectsTimings) return;
  // The worker adds its compose times to the same structure, hence the lock. Lateness counts from
  // the tick's own callback time: a start 0.0021 s after it is recorded as 2.1 ms.
  std::lock_guard lock(timingsMutex_);
  timings_.requestMs.push_back((hostTimeSeconds() - start) * 1000);
  timings_.tickLatenessMs.push_back((start - tick.callbackHostTimeSeconds) * 1000);
}

PreviewFrameTimings VideoPreviewArea::takeTimings() {
  std::lock_guard lock(timingsMutex_);
  // The timings are handed over and reset in one step under the lock, so a value added by the
  // worker lands in one batch or the next and in no case in both.
  return std::exchange(timings_, {});
}

void VideoPreviewArea::analyzePacingWindow(double now, double refreshHz) {
  // The path is read now, on the calling thread, and the copy goes into the callback. The renderer
  // itself is used only through the queued call back to the widget's thread.
  const bool rendererActive = renderer_->path().isRenderer();
  auto alive = std::weak_ptr<bool>(alive_);
  driver_.pacingDiagnostics().analyzeWindow(now, [this, alive, refreshHz, rendererActive](PreviewPacingWindowSummary summary) {
    if (rendererActive) {
      const int callbacks = static_cast<int>(summary.counters.displayCallbackCount);
      const int coalesced = static_cast<int>(summary.counters.coalescedTickCount);
      // The floor of a millisecond keeps an empty window from being passed on with a length of
      // zero seconds.
      const double seconds = std::max(summary.windowEndTimeSeconds - summary.windowStartTimeSeconds, 0.001);
      QMetaObject::invokeMethod(this, [this, alive, callbacks, coalesced, refreshHz, seconds] {
        if (alive.lock()) renderer_->logStats(callbacks, coalesced, refreshHz, seconds);
      }, Qt::QueuedConnection);
    }
    logPacingWindow(summary, refreshHz);
  });
}

// The one way to a new picture. It refreshes the status label, settles the render time, skips a
// time already drawn, lets the renderer hold the request back and then commits. The tick is
// present only for display refreshes, and pacing is recorded only for those, so stills and retries
// do not distort the figures.
void VideoPreviewArea::requestFrame(PreviewFrameRequestKind kind, const std::optional<PreviewDisplayTick>& tick) {
  const double arrival = hostTimeSeconds();
  auto& pacing = driver_.pacingDiagnostics();
  const double refreshHz = tick ? tickRefreshRate(*tick) : 0;
  const bool visible = statusOverlayText().has_value();
  statusLabel_->setVisible(visible && !isPreviewFrozen_);
  if (visible) statusLabel_->setText(*statusOverlayText());
  if (!player_ || player_->status() != MoviePlayer::Status::readyToPlay || !options_.renderingData) {
    if (tick) {
      pacing.recordRequestOutcome(PreviewRequestOutcome::missingGeometry);
      analyzePacingWindow(arrival, refreshHz);
    }
    return;
  }
  const double playerSource = player_->currentTime().seconds();
  // Kept up to date on each request while playing, so the fallback in outputTimeOfPlayer is at
  // most about one request old.
  if (isPlaying_) timelineTime_ = clampToTimeline(outputTimeOfPlayer(), totalDuration_);
  const auto sample = sampleRenderClock({timelineTime_, totalDuration_, playerSource, isPlaying_, isPreviewFrozen_}, mappings_);
  const double extrapolated =
      extrapolateRenderTime(sample, kind, tick, arrival, isPlaying_, isPreviewFrozen_, totalDuration_, clockState_.presentedTime);
  auto [renderTime, state] =
      PreviewRenderClockTransitionPolicy::resolve(clockState_, extrapolated, sample.source, kind == PreviewFrameRequestKind::clockReset);
  clockState_ = state;
  // The token names a picture by everything that decides it here. If a paused preview is asked ten
  // times with an equal token after the right frame was found, the later requests stop at the
  // comparison below; a changed time, input or duration gets through.
  const PreviewCommitToken token{renderTime, mediaGeneration_, inputRevision_, totalDuration_, isPreviewFrozen_};
  health_.refresh();
  if (tick) pacing.recordPlayerHealth(health_.state(), tick->runGeneration, playerSource, renderTime);
  if (committedToken_ == token) {
    if (tick) {
      pacing.recordRequestOutcome(PreviewRequestOutcome::duplicateToken);
      analyzePacingWindow(arrival, refreshHz);
    }
    return;
  }
  if (renderer_->path().isRenderer()) {
    auto retry = [this, alive = std::weak_ptr<bool>(alive_), kind] {
      if (alive.lock()) requestFrame(kind, std::nullopt);
    };
    // On the renderer path a request may be told to wait for a better frame. A tick is judged by
    // when it will be shown, a still by the source time it needs. A refused request leaves the
    // token unset, so the retry, which comes without a tick, is not taken for a duplicate.
    bool mayCommit = true;
    if (tick) mayCommit = renderer_->checkHoldTimeout(PreviewVideoRenderer::HoldRequest::playback(tick->outputHostTimeSeconds), retry);
    else if (!isPlaying_)
      mayCommit = renderer_->checkHoldTimeout(
          PreviewVideoRenderer::HoldRequest::still(sourceTimeForRender(mappings_, renderTime, totalDuration_, sourceFrameRate_),
                                                   kind == PreviewFrameRequestKind::stillSeek),
          retry);
    if (!mayCommit) return;
  }
  const double commitStart = hostTimeSeconds();
  auto clocked = sample;
  clocked.time = renderTime;
  commitFrame(renderTime, clocked, token);
  if (tick) {
    pacing.recordRequestOutcome(PreviewRequestOutcome::committed);
    PreviewPacingSample paced;
    paced.callback = {tick->sequence, tick->runGeneration, tick->callbackHostTimeSeconds, tick->outputHostTimeSeconds,
                      tick->outputHostTimeIsValid};
    paced.arrivalTimeSeconds = arrival;
    paced.playerTimeSeconds = playerSource;
    paced.evaluationTimeSeconds = renderTime;
    paced.commitDurationSeconds = std::max(0.0, hostTimeSeconds() - commitStart);
    if (lastCommitResult_) {
      paced.renderedZoom = lastCommitResult_->renderedZoom;
      paced.visual = {lastCommitResult_->cursorVisible, lastCommitResult_->cursorType, lastCommitResult_->pressActive,
                      lastCommitResult_->rippleCount, lastCommitResult_->statusOverlayVisible};
    }
    pacing.recordSample(paced);
    analyzePacingWindow(hostTimeSeconds(), refreshHz);
  }
}

std::optional<CursorFrameDecision> VideoPreviewArea::cursorAt(double renderTime) const {
  if (!composingData_ || !composingData_->enableCursor) return std::nullopt;
  const CursorRenderingData& data = *composingData_;
  // The compositor's own decision for a frame on its own, at its source time and frame interval.
  return resolveCursorFrameAlone(data, data.sourceTime(renderTime), 1.0 / std::max(sourceFrameRate_, 1.0));
}

// Describes the frame for the pacing records; nothing is drawn from this result. Without render
// data only the overlay flag is filled in.
PreviewFrameCommitResult VideoPreviewArea::commitResultAt(double renderTime, const std::optional<CursorFrameDecision>& cursor) const {
  PreviewFrameCommitResult result;
  // The status overlay is on screen exactly when the canvas shows its text.
  result.statusOverlayVisible = statusLabel_->isVisible();
  if (!options_.renderingData) return result;
  const CursorRenderingData& data = *options_.renderingData;
  // The zoom the compositor draws at this time, from the same camera plan.
  const MotionCameraPlan::Sample motion = data.motionCameraPlan.sample(renderTime);
  result.renderedZoom = motion.scale;
  result.availableZoomRegionCount = static_cast<int>(data.zoomRegions.size());
  result.isZoomRegionActive = motion.progress > 0;
  const bool cursorOn = data.enableCursor;
  const auto clicks = data.clickEffectTimeline.framePlan(renderTime, cursorOn && data.cursorClickEffectsSettings.isCursorPressEnabled,
                                                         cursorOn && data.cursorClickEffectsSettings.isClickRippleEnabled);
  result.cursorVisible = cursor && cursor->drawn && cursor->opacity > 0;
  if (result.cursorVisible) result.cursorType = std::string(toString(cursor->type));
  // A press counts only when the cursor itself can be seen. Ripples are counted apart from that,
  // since the click timeline lists them whenever the cursor is enabled and ripples are on.
  result.pressActive = result.cursorVisible && clicks.pressScale != 1.0;
  result.rippleCount = static_cast<int>(clicks.ripples.size());
  return result;
}

// Finds the screen and camera pictures for one render time and hands them to the worker. exact
// tells whether they belong to that time; when they do not, something is still shown but the
// request stays open.
void VideoPreviewArea::commitFrame(double renderTime, const PreviewRenderClockSample&, PreviewCommitToken token) {
  const double sourceTime = sourceTimeForRender(mappings_, renderTime, totalDuration_, sourceFrameRate_);
  PixelBuffer screen;
  // Minus one stands for no screen frame at all. It is raised to 0 before the camera is asked.
  double frameTime = -1;
  bool exact = false;
  if (renderer_->path().isRenderer()) {
    if (const auto& current = renderer_->current()) {
      screen = current->pixels;
      frameTime = current->presentationTime;
      // A frame the player showed inside a cut (before the jump over it lands) is not the edit's.
      const bool inEdit = SegmentMapping::holdingSourceTime(mappings_, frameTime + 1e-6) != nullptr;
      // While playing, a frame within two frames of the clock is this time's; a still wants its own.
      const SegmentMapping* segment = SegmentMapping::holdingSourceTime(mappings_, sourceTime);
      const double speed = segment ? std::max(1.0, static_cast<double>(segment->playbackSpeed)) : 1.0;
      // At 30 fps a still accepts a frame less than about 0.035 s away (1/30 + 0.002). Playing at
      // double speed allows about 0.135 s (4/30 + 0.002), because each displayed frame then covers
      // more of the source. Speeds below 1 count as 1, so slow motion does not narrow the range.
      const double tolerance = (isPlaying_ ? 2.0 * speed : 1.0) / sourceFrameRate_ + 0.002;
      exact = inEdit && std::abs(frameTime - sourceTime) < tolerance;
      // Emptying the picture makes the code below fall back to the last one from the edit, so
      // material that was cut out does not flash up.
      if (!inEdit) screen = {};
    }
  } else if (auto frame = player_->copyPixelBuffer(MediaTime::fromSeconds(sourceTime, kItemTimescale))) {
    // Off the renderer path the player is asked for this very source time, so whatever it returns
    // counts as exact.
    screen = frame->pixels;
    frameTime = frame->displayTime.seconds();
    exact = true;
  } else if (!isPlaying_) {
    // A still whose frame is not decoded yet: no tick asks again, so ask once more shortly.
    QTimer::singleShot(20, this, [this, alive = std::weak_ptr<bool>(alive_)] {
      if (alive.lock()) requestFrame(PreviewFrameRequestKind::clockReset, std::nullopt);
    });
  }
  if (!screen) {
    // The frame is still being decoded: show the last one; the request comes again.
    screen = lastScreen_;
    frameTime = lastScreenTime_;
  } else {
    // Remembered with its time, so that a held picture can be paired with the camera frame
    // recorded at the same moment.
    lastScreen_ = screen;
    lastScreenTime_ = frameTime;
  }
  // The camera frame of the same time: a still's own time (as the export reads it); while playing,
  // or for a held picture, the time of the screen frame shown, so the two never drift apart.
  PixelBuffer camera;
  const bool cameraExact = takeCameraFrame(exact && !isPlaying_ ? sourceTime : std::max(frameTime, 0.0), camera);
  exact = exact && cameraExact;
  // Until the frame of this time is in hand the same request must not count as done.
  if (exact) committedToken_ = token;
  auto cursor = cursorAt(renderTime);
  lastCommitResult_ = commitResultAt(renderTime, cursor);
  // The commit result above is kept even when no job follows, so the pacing record has values to
  // use.
  if (!screen || isPreviewFrozen_) return;
  {
    // There is one slot and the newest job wins: if three requests arrive during one composition,
    // only the third is composed next. The worker therefore cannot fall behind by a growing queue.
    // The serial rises with each job, so results can be put in order later.
    std::lock_guard lock(jobMutex_);
    pendingJob_ = CompositionJob{renderTime, frameTime, screen, camera, composingData_, ++nextSerial_, !exact, visibleCanvasPixelSize(),
                                 seekGeneration_, std::move(cursor)};
  }
  jobReady_.notify_one();
}

QSize VideoPreviewArea::visibleCanvasPixelSize() const {
  const QWidget* canvas = isShowingGLCanvas() ? static_cast<const QWidget*>(gl_) : plain_;
  return canvasPixelSize(*canvas);
}

void VideoPreviewArea::compositionLoop() {
  // Composed canvases are drawn into reused buffers; the pool follows the canvas size.
  std::unique_ptr<PixelBufferPool> canvases;
  std::unique_lock lock(jobMutex_);
  while (true) {
    // The condition is tested again after each wake-up, so a spurious one does nothing. Stopping
    // takes priority over a waiting job.
    jobReady_.wait(lock, [&] { return stopWorker_ || pendingJob_.has_value(); });
    if (stopWorker_) return;
    CompositionJob job = std::move(*pendingJob_);
    // The slot is emptied and the lock released before composing, so the widget's thread can leave
    // the next job without waiting for this one.
    pendingJob_.reset();
    lock.unlock();
    FrameCompositionInput input;
    input.data = job.data;
    input.screen = job.screen;
    input.camera = job.camera;
    input.outputTime = job.renderTime;
    input.frameIntervalSeconds = 1.0 / std::max(sourceFrameRate_, 1.0);
    input.cursor = job.cursor;
    if (job.data) {
      const auto& size = job.data->renderPlan.finalCanvasSize;
      // Canvas sizes are rounded to whole pixels and kept at 2 or more: 1920.4 becomes 1920, and 0
      // becomes 2. The pool is replaced only when the result differs from the one in use.
      const PixelBufferPool::Attributes wanted{std::max(static_cast<int>(std::lround(size.width)), 2),
                                               std::max(static_cast<int>(std::lround(size.height)), 2), PixelFormat::bgra};
      if (!canvases || canvases->attributes() != wanted) canvases = std::make_unique<PixelBufferPool>(wanted);
      input.destination = canvases->createPixelBuffer();
    }
    const double composeStart = hostTimeSeconds();
    auto composed = composer_->compose(std::move(input));
    if (options_.collectsTimings) {
      std::lock_guard timingsLock(timingsMutex_);
      timings_.composeMs.push_back((hostTimeSeconds() - composeStart) * 1000);
    }
    if (composed) {
      PixelBuffer pixels = composed->pixels;
      // The image uses the buffer's memory without copying it. The holder is a second handle that
      // keeps the pixels alive, and Qt runs the cleanup function when the last image sharing them
      // is gone.
      auto* holder = new PixelBuffer(pixels);
      QImage image(pixels.planeData(0), pixels.width(), pixels.height(), static_cast<qsizetype>(pixels.bytesPerRow(0)),
                   QImage::Format_ARGB32_Premultiplied, [](void* p) { delete static_cast<PixelBuffer*>(p); }, holder);
      PreviewShownFrame shown{std::move(image), job.renderTime, job.sourceFrameTime, job.serial, job.isHeld};
      // Rendered ahead for the view the canvas has now, so its next paint only copies it.
      std::optional<PreviewVideoPresentation> ahead;
      const double encodeStart = hostTimeSeconds();
      // The placement uses the canvas size taken when the job was made. If none can be worked out,
      // nothing is rendered ahead and the composed picture is delivered alone.
      if (const auto placement = PreviewVideoPlacement::make(QSize(pixels.width(), pixels.height()), job.hostPixelSize))
        ahead = renderPreviewPresentation(*surfacePool_, pixels, job.serial, *placement, encodeStart);
      const double encodeMs = (hostTimeSeconds() - encodeStart) * 1000;
      // The result returns to the widget's thread together with the seek generation it was made
      // for. The pool travels along as its own handle, so an unused surface can be given back
      // without touching the widget.
      QMetaObject::invokeMethod(this, [this, alive = std::weak_ptr<bool>(alive_), shown = std::move(shown), pixels, ahead = std::move(ahead),
                                       encodeMs, generation = job.seekGeneration, pool = surfacePool_]() mutable {
        if (alive.lock()) presentComposed(std::move(shown), std::move(pixels), std::move(ahead), encodeMs, generation);
        else if (ahead) pool->release(ahead->surface, hostTimeSeconds());
      }, Qt::QueuedConnection);
    } else {
      // A failure posts nothing, so the picture already on screen stays.
      previewLog().error("[PREVIEW] frame composition failed", {{"domain", composed.error().domain}, {"code", composed.error().code}});
    }
    lock.lock();
  }
}

void VideoPreviewArea::presentComposed(PreviewShownFrame frame, PixelBuffer composed, std::optional<PreviewVideoPresentation> ahead,
                                       double encodeMs, int seekGeneration) {
  // Three things make a result stale: a seek since the job was queued, a frozen preview, or a
  // newer picture already shown. If a seek raised the generation from 4 to 5 during composition,
  // the result marked 4 is dropped here, and its surface goes back to the pool so that it can be
  // used again.
  const bool stale = seekGeneration != seekGeneration_ || isPreviewFrozen_ || (shownFrame_ && frame.serial < shownFrame_->serial);
  if (stale) {
    if (ahead) surfacePool_->release(ahead->surface, hostTimeSeconds());
    return;
  }
  shownFrame_ = std::move(frame);
  // The picture and the surface rendered ahead carry the same serial, which ties the two together
  // in the presenter.
  presenter_->setCurrent(std::move(composed), shownFrame_->serial);
  if (ahead) presenter_->offerAhead(std::move(*ahead), encodeMs);
  if (isShowingGLCanvas()) {
    gl_->update();
    return;
  }
  const double start = hostTimeSeconds();
  plain_->update();
  if (options_.collectsTimings) {
    // The plain canvas draws in its paint event: draw now to measure what a refresh costs.
    plain_->repaint();
    std::lock_guard lock(timingsMutex_);
    timings_.presentMs.push_back((hostTimeSeconds() - start) * 1000);
  }
}

}  // namespace qf

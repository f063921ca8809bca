#pragma once
// The editor's live preview: plays the edited project as it will export. A player decodes the
// screen recording in source time; the preview drives its rate and jumps from the edit (each
// segment at its speed, cuts skipped); the frame driver ticks once per refresh; each tick becomes
// one frame request at a render-clock time, which commits a frame when anything changed; the frame
// is composed by the export's own compositor (on a worker thread, newest request wins) and shown by
// the plain canvas (QPainter) or the GL canvas, whichever path the renderer decided. The camera
// recording plays on the screen's clock and its frames go to the same compositor, so the camera
// card is the export's. At actual pixels the canvas keeps its size inside a scroller.
//
//   VideoPreviewArea area({.screenMovie = screen, .cameraMovie = camera, .renderingData = data,
//                          .cursorArtworkFolder = artwork});
//   area.show();
//   area.play();              // "[PREVIEW_PACING]" lines once a second while it plays
//   area.seek(4.2);           // the frame of 4.2 s, within the hold rules
//   area.setPreviewFrozen(true, snapshot);   // "Preview paused during export"
//
// Main thread only.
#include <QImage>
#include <QSurfaceFormat>
#include <QWidget>

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "model/SegmentMapping.h"
#include "platform/audio/MoviePlayerAudioOutput.h"
#include "platform/media/MoviePlayer.h"
#include "render/CursorRenderingData.h"
#include "render/FrameComposer.h"
#include "render/PreviewFrameDriver.h"
#include "render/PreviewPlayerHealthMonitor.h"
#include "render/PreviewRenderClock.h"
#include "render/PreviewSmartCameraPlanStore.h"
#include "render/PreviewSurfacePool.h"
#include "render/PreviewVideoRenderer.h"

class QLabel;
class QStackedLayout;

namespace qf {

class PreviewPlainCanvas;
class PreviewActualPixelsScroller;

// How the preview shows the canvas: fitted into the area, or at its own pixels (scrolling when
// larger than the area).
enum class PreviewScaleMode { fit, actualPixels };
class PreviewGLCanvas;

struct PreviewCommitToken {
  double evaluationTime = 0;
  int mediaGeneration = 0;
  int inputRevision = 0;
  double totalDuration = 0;
  bool isPreviewFrozen = false;
  bool operator==(const PreviewCommitToken&) const = default;
};

struct PreviewFrameCommitResult {
  double renderedZoom = 1;
  int availableZoomRegionCount = 0;
  bool isZoomRegionActive = false;
  bool cursorVisible = false;             // a pointer is drawn, not fully transparent
  std::optional<std::string> cursorType;  // its kind's raw name ("arrow", "iBeam", …) while drawn
  bool pressActive = false;
  int rippleCount = 0;
  bool statusOverlayVisible = false;
  bool operator==(const PreviewFrameCommitResult&) const = default;
};

// Where a frame's time goes (benchmarks): main-thread work per frame request, the worker's
// composition, the canvas's draw, and how late each tick reached the main thread.
struct PreviewFrameTimings {
  std::vector<double> requestMs, composeMs, presentMs, tickLatenessMs;
};

// A frame the canvas shows, with the times it was made for.
struct PreviewShownFrame {
  QImage image;               // the composed canvas, at the export's size
  double renderTime = 0;      // output seconds
  double sourceFrameTime = 0; // the source frame's own presentation time
  std::uint64_t serial = 0;
  // The last picture held while the frame of `renderTime` is not in hand yet (after a seek, across
  // a cut), as the hold rules allow.
  bool isHeld = false;
};

class VideoPreviewArea : public QWidget {
public:
  struct Options {
    std::filesystem::path screenMovie;
    // The package's camera recording (empty without one). Its frames go to the compositor with the
    // screen's, so the camera card is drawn as the export draws it; it plays on the screen's clock.
    std::filesystem::path cameraMovie;
    std::shared_ptr<const CursorRenderingData> renderingData;  // the export's recipe; its segment mappings are the edit
    std::filesystem::path cursorArtworkFolder;
    PreviewRendererMode mode = PreviewRendererMode::automatic;
    std::function<bool()> killSwitchProvider = [] { return false; };
    std::shared_ptr<PreviewRendererHardFailureMemory> hardFailures = PreviewRendererHardFailureMemory::shared();
    QSurfaceFormat glFormat;  // the preview's OpenGL (previewSurfaceFormat() when left invalid)
    std::function<void(const EditorPlayerItemOutcome&)> onItemOutcome;
    // Plays the recording's sound on the default output; the picture then follows the sound.
    bool playsSound = true;
    bool collectsTimings = false;
    // The open project's identifier for the renderer's analytics (empty when not known).
    std::string projectID;
    // Where the preview's analytics events go (the shared analytics layer when empty).
    std::function<void(std::string_view, const TelemetryProperties&)> captureEvent;
  };

  explicit VideoPreviewArea(Options options, QWidget* parent = nullptr);
  ~VideoPreviewArea() override;

  // The timeline (output seconds).
  void play();
  void pause();
  void seek(double outputTime);
  bool isPlaying() const { return isPlaying_; }
  double currentTime() const;
  double totalDuration() const { return totalDuration_; }

  // --- driven by the editor's timeline, which owns rates and cut skips ---
  // Both players (and the sound) at `rate`, 0 pausing; from the first call on the area leaves
  // segment edges to the timeline.
  void setTimelineRate(double rate);
  // Both players to `sourceTime`; `completion` runs on the main thread once the screen got there.
  void seekSource(double sourceTime, std::function<void()> completion);
  // The edit changed: frames map through the new mappings, without reopening the players.
  void setSegmentMappings(std::vector<SegmentMapping> mappings);
  const std::vector<SegmentMapping>& segmentMappings() const { return mappings_; }

  // While an export runs: the driver stops, the snapshot (or the last frame) stays, and the badge
  // "Preview paused during export" shows; clearing it commits a fresh frame and resumes.
  void setPreviewFrozen(bool frozen, QImage snapshot = {});
  bool isPreviewFrozen() const { return isPreviewFrozen_; }

  // A preview command of the editor's menu or a shortcut, reported as "preview_view_action": the
  // zoom commands set the scale mode, the play key plays or pauses. The quality and full-screen
  // actions belong to the editor window, which performs them; here they are only reported.
  void performViewAction(PreviewViewAction action, PreviewViewActionTrigger trigger);

  // Actual pixels take effect while the preview is not frozen.
  void setPreviewScaleMode(PreviewScaleMode mode);
  PreviewScaleMode previewScaleMode() const { return previewScaleMode_; }
  bool isActualPixelsCommitted() const { return previewScaleMode_ == PreviewScaleMode::actualPixels && !isPreviewFrozen_; }
  PreviewActualPixelsScroller* scroller() const { return scroller_; }

  PreviewVideoRenderer& renderer() { return *renderer_; }
  PreviewFrameDriver& frameDriver() { return driver_; }
  MoviePlayer* player() { return player_.get(); }
  // The camera recording's player (none without a camera movie, or when it cannot be opened).
  MoviePlayer* cameraPlayer() { return cameraPlayer_.get(); }
  // The camera video's size as last decoded (zero before the first camera frame or without one).
  QSize observedCameraPresentationSize() const { return observedCameraPresentationSize_; }
  // The frame on screen now (the last one the canvas took).
  const std::optional<PreviewShownFrame>& shownFrame() const { return shownFrame_; }
  // What the visible canvas draws, read back from it (the GL canvas from its framebuffer).
  QImage grabCanvas();
  bool isShowingGLCanvas() const;
  // The player status text over the card, or none.
  std::optional<QString> statusOverlayText() const;
  const std::optional<PreviewFrameCommitResult>& lastCommitResult() const { return lastCommitResult_; }
  // The smart-camera plan of the project's layout, compiled off the main thread when the render
  // data brings none.
  const PreviewSmartCameraPlanStore& smartCameraPlans() const { return smartCameraPlans_; }
  // The surfaces the canvases show, and what renders into them ahead of the paints.
  const PreviewVideoSurfacePool& surfacePool() const { return *surfacePool_; }
  const PreviewSurfacePresenter& presenter() const { return *presenter_; }
  // Collected when `collectsTimings` is set; taken and cleared. Main thread.
  PreviewFrameTimings takeTimings();

  // The request of one frame (driver ticks, change handlers, the renderer's retry).
  void requestFrame(PreviewFrameRequestKind kind, const std::optional<PreviewDisplayTick>& tick);

private:
  struct CompositionJob {
    double renderTime = 0;
    double sourceFrameTime = 0;
    PixelBuffer screen;
    PixelBuffer camera;
    std::shared_ptr<const CursorRenderingData> data;
    std::uint64_t serial = 0;
    bool isHeld = false;
    // Rendered ahead for a view of this pixel size; frames of an older seek are stale on arrival.
    QSize hostPixelSize;
    int seekGeneration = 0;
    // Decided with the commit, so what is drawn is what the commit reported.
    std::optional<CursorFrameDecision> cursor;
  };

  void handleTick(const PreviewDisplayTick& tick);
  void commitFrame(double renderTime, const PreviewRenderClockSample& sample, PreviewCommitToken token);
  PreviewFrameCommitResult commitResultAt(double renderTime, const std::optional<CursorFrameDecision>& cursor) const;
  // The pointer the compositor draws at `renderTime` (none while the cursor is off).
  std::optional<CursorFrameDecision> cursorAt(double renderTime) const;
  void compositionLoop();
  void presentComposed(PreviewShownFrame frame, PixelBuffer composed, std::optional<PreviewVideoPresentation> ahead, double encodeMs,
                       int seekGeneration);
  QSize visibleCanvasPixelSize() const;
  void applyRendererPath(const PreviewRendererPath& path);
  void updateRendererConditions();
  void updateFrameDriverRunning();
  void applySegmentRate();
  void setRateWithSound(double rate);
  void handleBoundary(MediaTime sourceTime);
  void openCamera();
  void requestSmartCameraPlan(QSize videoSize);
  void applySmartCameraPlan();
  void seekCamera(double sourceTime);
  // The camera frame that goes with the screen frame of `sourceTime`; false while it is decoded.
  bool takeCameraFrame(double sourceTime, PixelBuffer& camera);
  double outputTimeOfPlayer() const;
  void analyzePacingWindow(double now, double refreshHz);

  Options options_;
  std::vector<SegmentMapping> mappings_;
  double totalDuration_ = 0;
  double sourceFrameRate_ = 30;
  // What frames are composed from: the render data, with the compiled smart-camera plan once the
  // store has it.
  std::shared_ptr<const CursorRenderingData> composingData_;
  PreviewSmartCameraPlanStore smartCameraPlans_;
  // Before the player: the player's clock reads it until the player is gone.
  std::unique_ptr<MoviePlayerAudioOutput> sound_;
  std::unique_ptr<MoviePlayer> player_;
  std::uint64_t boundaryToken_ = 0;
  bool isTimelineDriven_ = false;
  void handOverToTimeline();
  // After the screen's player: its clock reads the screen player's, so it goes first.
  std::unique_ptr<MoviePlayer> cameraPlayer_;
  double cameraDuration_ = 0;
  PixelBuffer lastCamera_;
  QSize observedCameraPresentationSize_;
  PreviewFrameDriver driver_;
  std::unique_ptr<PreviewVideoRenderer> renderer_;
  PreviewPlayerHealthMonitor health_;

  bool isPlaying_ = false;
  double timelineTime_ = 0;
  bool isPreviewFrozen_ = false;
  QImage frozenSnapshot_;
  int mediaGeneration_ = 1;
  int inputRevision_ = 0;
  PreviewRenderClockTransitionPolicy::State clockState_;
  std::optional<PreviewCommitToken> committedToken_;
  std::optional<PreviewFrameCommitResult> lastCommitResult_;
  std::optional<PreviewShownFrame> shownFrame_;
  std::uint64_t nextSerial_ = 0;
  int seekGeneration_ = 0;
  // The canvases take their surfaces from the presenter (and are let go of it before it goes).
  std::shared_ptr<PreviewVideoSurfacePool> surfacePool_ = std::make_shared<PreviewVideoSurfacePool>();
  std::unique_ptr<PreviewSurfacePresenter> presenter_ = std::make_unique<PreviewSurfacePresenter>(surfacePool_);
  PixelBuffer lastScreen_;
  double lastScreenTime_ = -1;

  QStackedLayout* stack_ = nullptr;
  // The canvases, one above the other, inside the scroller.
  QWidget* canvasHost_ = nullptr;
  QStackedLayout* canvasStack_ = nullptr;
  PreviewActualPixelsScroller* scroller_ = nullptr;
  PreviewScaleMode previewScaleMode_ = PreviewScaleMode::fit;
  void applyScaleMode();
  PreviewPlainCanvas* plain_ = nullptr;
  PreviewGLCanvas* gl_ = nullptr;
  QLabel* statusLabel_ = nullptr;
  QLabel* pausedBadge_ = nullptr;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

  // The composition worker: the newest job waits, older ones are dropped.
  std::unique_ptr<FrameComposer> composer_;
  std::mutex jobMutex_;
  std::condition_variable jobReady_;
  std::optional<CompositionJob> pendingJob_;
  bool stopWorker_ = false;
  std::thread worker_;
  std::mutex timingsMutex_;
  PreviewFrameTimings timings_;
};

}  // namespace qf

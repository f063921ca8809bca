#pragma once
// The object behind the preview's video card: it shows the player's frames either on the plain
// path (the frame the clock is at, drawn by the canvas with QPainter) or on the GPU path, where it
// pulls the frames itself, holds the last picture across seeks and jumps within bounded times, and
// the canvas draws with OpenGL. It decides between the two from the preview's conditions, the
// requested mode, the kill switch, what the OpenGL context can do and its safety net, and says why
// whenever it takes the plain path.
//
//   PreviewVideoRenderer renderer({.killSwitchProvider = [] { return isKilledInStandardDefaults(...); },
//                                  .gpuProbe = probeOpenGL});
//   renderer.attach(conditions, &player);              // decides the path, logs "[PREVIEW_RENDERER] path=…"
//   if (renderer.checkHoldTimeout(PreviewVideoRenderer::HoldRequest::playback(tick.outputHostTimeSeconds), retry))
//     commit(renderer.current());
//
// Main thread only.
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "platform/media/MoviePlayer.h"
#include "render/PreviewRendererSafetyNet.h"
#include "render/PreviewRendererTelemetry.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

enum class PreviewRendererMode { automatic, performance, high, max };
std::string_view toString(PreviewRendererMode mode);  // "auto", "performance", "high", "max"
std::optional<PreviewRendererMode> previewRendererModeFromString(std::string_view text);

struct PreviewRendererPath {
  // None: the GPU path.
  std::optional<PreviewRendererFallbackReason> fallbackReason = PreviewRendererFallbackReason::performanceMode;
  bool isRenderer() const { return !fallbackReason; }
  std::string label() const { return isRenderer() ? "renderer" : "layer"; }
  std::string reasonLabel() const { return fallbackReason ? std::string(toString(*fallbackReason)) : "none"; }
  static PreviewRendererPath renderer() { return {std::nullopt}; }
  static PreviewRendererPath layer(PreviewRendererFallbackReason reason) { return {reason}; }
  bool operator==(const PreviewRendererPath&) const = default;
};

struct PreviewRendererConditions {
  PreviewRendererMode mode = PreviewRendererMode::automatic;
  bool hasItem = false;
  bool isFrozen = false;
  bool isAdjustingSourceCrop = false;
  bool layoutSupported = true;
  std::string layoutKind = "none";
  bool isActualPixels = false;
  bool operator==(const PreviewRendererConditions&) const = default;
};

struct PreviewRendererSourceInfo {
  bool isHDR = false;
  bool hasIdentityTransform = true;
  double nominalFrameRate = 0;
  int pixelWidth = 0, pixelHeight = 0;
  bool operator==(const PreviewRendererSourceInfo&) const = default;
};

// What an OpenGL context made for the preview can do.
struct PreviewGpuFacts {
  bool contextCreated = false;
  std::string name;              // GL_RENDERER
  bool supportsRequiredFeatures = false;  // shaders, textures of the needed size, fences
};

// The first hard failure of the process: every later preview takes the plain path for it.
class PreviewRendererHardFailureMemory {
public:
  static std::shared_ptr<PreviewRendererHardFailureMemory> shared();
  void record(const PreviewRendererTrip& trip);
  std::optional<PreviewRendererTrip> first() const;
  void resetForTesting();

private:
  mutable std::mutex mutex_;
  std::optional<PreviewRendererTrip> first_;
};

struct PreviewVideoRenderStats {
  std::vector<double> renderMs, gpuMs, mainMs, encodeMs;
  int aheadHits = 0, aheadMisses = 0;
  int heldTicks = 0, stillHolds = 0, holdTimeouts = 0, encodeFailures = 0, outputCopyFailures = 0, acquiredFrames = 0, presentedFrames = 0,
      distinctFrames = 0;
  std::optional<std::pair<double, double>> rateRange;
  void noteRate(double rate);
  // Nearest rank with a rounded index; 0 for no samples.
  static double percentile(double p, std::vector<double> samples);
};

class PreviewVideoRenderer {
public:
  struct Options {
    std::function<bool()> killSwitchProvider = [] { return false; };
    std::shared_ptr<PreviewRendererHardFailureMemory> hardFailures = PreviewRendererHardFailureMemory::shared();
    // Makes (once) an OpenGL context of the kind the canvas uses and reports what it can do.
    std::function<PreviewGpuFacts()> gpuProbe;
    // Where the renderer's analytics events go (the shared analytics layer unless told).
    std::function<void(std::string_view, const TelemetryProperties&)> captureEvent;
    std::string projectID;  // empty when not known
    // Crash-report breadcrumbs of category "preview_renderer" (the shared crash reporter, while it
    // runs, unless told).
    std::function<void(std::string_view message, const TelemetryProperties&)> addBreadcrumb;
    // The crash-reporting event of a hard failure: reason, error kind (none without one), properties.
    std::function<void(std::string_view reason, const std::optional<std::string>& errorKind, const TelemetryProperties&)> captureCrashEvent;
  };

  // One frame pulled from the player.
  struct HeldFrame {
    PixelBuffer pixels;
    double presentationTime = 0;  // source seconds
    std::uint64_t serial = 0;
    double acquiredAt = 0;
  };

  struct HoldRequest {
    enum class Kind { playback, still } kind = Kind::playback;
    double outputHostTime = 0;  // playback
    double sourceTime = 0;      // still
    bool seek = false;          // still: asked as a still-frame seek
    static HoldRequest playback(double outputHostTime) { return {Kind::playback, outputHostTime, 0, false}; }
    static HoldRequest still(double sourceTime, bool seek) { return {Kind::still, 0, sourceTime, seek}; }
  };

  explicit PreviewVideoRenderer(Options options);
  ~PreviewVideoRenderer();
  PreviewVideoRenderer(const PreviewVideoRenderer&) = delete;
  PreviewVideoRenderer& operator=(const PreviewVideoRenderer&) = delete;

  const PreviewRendererPath& path() const { return path_; }
  std::uint64_t presentedFrameSerial() const { return presentedFrameSerial_; }
  const std::optional<PreviewRendererConditions>& conditions() const { return conditions_; }
  const PreviewRendererSafetyNet& net() const { return net_; }
  const std::optional<PreviewGpuFacts>& gpuFacts() const { return gpu_; }

  void attach(PreviewRendererConditions conditions, MoviePlayer* player, std::optional<PreviewRendererSourceInfo> sourceInfo);
  void detach();
  // Ends the preview session: sends "preview_renderer_session" once for a session that started.
  void endSession();
  const PreviewRendererSessionSummary& sessionSummary() const { return summary_; }
  const PreviewRendererPathTimeline& pathTimeline() const { return timeline_; }
  // The base properties of every renderer event, for the current path.
  TelemetryProperties telemetryBaseProperties() const;
  void reevaluatePath();

  // The canvas could not set up its OpenGL drawing (shaders, textures): a renderer error.
  void reportEngineFailure();

  // True when the preview may commit now; false while the last picture is held (for a still
  // hold, `retry` is called later to ask again).
  bool checkHoldTimeout(const HoldRequest& request, std::function<void()> retry);
  const std::optional<HeldFrame>& current() const { return current_; }

  // The canvas showed the current frame (GPU path): `mainMs` on the main thread, `gpuMs` as the
  // fence measured it (none when not known).
  void recordPresentation(double mainMs, std::optional<double> gpuMs);
  // A paint took the surface rendered ahead (`ahead`) or rendered one on the spot.
  void recordPresentationSource(bool ahead);
  // A render ahead of the paints was kept: its milliseconds of work.
  void recordRenderAhead(double encodeMs);
  // A presentation that failed on the GPU (a fence that never signalled, an OpenGL error).
  void recordPresentationFailure(PreviewRendererErrorKind kind);
  // Closes the statistics window (once per pacing window).
  void logStats(int displayCallbacks, int coalescedCallbacks, double refreshHz, double windowSeconds);

  // Called (later, on the main thread) when the hold timer put a newer frame in place, so the
  // preview commits it.
  void setFramePromotedHandler(std::function<void()> handler) { framePromotedHandler_ = std::move(handler); }
  // Called with every change of the path.
  void setPathHandler(std::function<void(const PreviewRendererPath&)> handler) { pathHandler_ = std::move(handler); }

private:
  bool acquireFrame(MediaTime itemTime, double now, std::optional<double> fallbackTime);
  bool acquirePlaybackFrame(double outputHostTime);
  bool holdStill(double target, bool seek, std::function<void()> retry);
  void promoteCandidate(std::optional<double> target);
  void ensureHoldTimer();
  void holdTimerFired();
  void clearHold();
  void handleTrip(std::optional<PreviewRendererTrip> trip);
  void reportTrip(const PreviewRendererTrip& trip);
  void logPathChange(const PreviewRendererPath& previous);
  void startRenderer();
  void stopRenderer();
  double sourceFps() const;
  void capture(std::string_view name, const TelemetryProperties& properties) const;
  void addRendererBreadcrumb(std::string_view message, const TelemetryProperties& properties) const;
  void reportFallback(const PreviewRendererTrip& trip);
  void reportKillSwitchFallback();
  void updateSnapshot();

  Options options_;
  PreviewRendererPath path_;
  std::uint64_t presentedFrameSerial_ = 0;
  std::optional<PreviewRendererConditions> conditions_;
  std::optional<PreviewRendererSourceInfo> sourceInfo_;
  MoviePlayer* player_ = nullptr;
  bool outputActive_ = false;
  PreviewRendererSafetyNet net_;
  bool sessionStarted_ = false;
  std::optional<PreviewRendererTrip> reportedTrip_;
  bool reportedKillSwitch_ = false;
  bool didProbeGpu_ = false;
  std::optional<PreviewGpuFacts> gpu_;
  bool engineFailed_ = false;

  std::optional<HeldFrame> current_, candidate_;
  std::uint64_t frameSerial_ = 0;
  std::optional<double> lastPresentedTarget_;
  struct Hold {
    double target = 0;
    double startedAt = 0;
    std::function<void()> retry;
  };
  std::optional<Hold> hold_;
  std::optional<std::pair<double, double>> settle_;  // target, until
  PreviewPlaybackJumpDetector jumpDetector_;
  std::optional<double> awaitingJumpSince_;
  std::unique_ptr<QTimer> holdTimer_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::optional<double> lastRefreshHz_;
  std::uint64_t lastCountedSerial_ = 0;
  PreviewVideoRenderStats stats_;
  PreviewRendererSessionSummary summary_;
  PreviewRendererPathTimeline timeline_;
  std::optional<double> sessionStartedAt_;
  std::function<void(const PreviewRendererPath&)> pathHandler_;
  std::function<void()> framePromotedHandler_;
};

}  // namespace qf

#pragma once
// The runtime guards of the preview's GPU path. Four monitors judge whether the path really
// delivers a good picture: the presentation watchdog (frames arrive but nothing is shown), the
// error monitor (repeated encode, frame-copy and GPU errors), the performance monitor (frames cost
// more than a refresh) and the cadence monitor (too few distinct frames for the source's rate).
// When one fires the net holds a trip; the renderer reports it once and takes the plain path for
// the rest of the session. A plain value, used on the main thread only.
#include <optional>
#include <string_view>

namespace qf {

// The raw values are the telemetry's "fallback_reason" values.
enum class PreviewRendererFallbackReason {
  performanceMode,
  noSource,
  frozen,
  cropEditing,
  actualPixels,
  sourceLoading,
  hdr,
  transformedTrack,
  gpuUnavailable,  // no OpenGL context could be made
  gpuFamily,       // the context lacks what the GPU path needs
  layout,
  runtimePerformance,
  killSwitch,
  unevenFrames,
  blankCard,
  rendererError,
};
std::string_view toString(PreviewRendererFallbackReason reason);
bool isHardFailure(PreviewRendererFallbackReason reason);

enum class PreviewRendererErrorKind { gpuDevice, surfacePool, sourceTexture, commandBuffer, gpuExecution, videoOutput, encode };
std::string_view toString(PreviewRendererErrorKind kind);  // "gpu_device", "surface_pool", …
std::optional<PreviewRendererErrorKind> previewRendererErrorKindFromString(std::string_view text);

struct PreviewRendererTrip {
  PreviewRendererFallbackReason reason = PreviewRendererFallbackReason::rendererError;
  std::optional<PreviewRendererErrorKind> errorKind;
  std::optional<int> errorCode;
  double secondsIntoSession = 0;
  bool operator==(const PreviewRendererTrip&) const = default;
};

struct PreviewRendererNetWindow {
  double seconds = 0;
  bool isPlaying = false;
  double refreshHz = 0;
  double sourceFps = 0;
  int displayCallbacks = 0;
  double coalescedFraction = 0;
  int acquiredFrames = 0;
  int presentedFrames = 0;
  int distinctFrames = 0;
  double renderCostMsP95 = 0;
  double playbackRate = 0;
  bool rateIsSteady = false;
};

struct PreviewRendererCadenceMonitor {
  enum class Verdict { good, bad, inconclusive };
  int consecutiveBadWindows = 0;
  bool isTripped = false;
  static Verdict classify(const PreviewRendererNetWindow& window);
};

struct PreviewRendererSafetyNet {
  PreviewRendererCadenceMonitor cadence;
  struct Watchdog {
    std::optional<double> readyAt;
    bool hasShownSurface = false;
    int stalledWindows = 0;
  } watchdog;
  struct Errors {
    int consecutiveEncodeFailures = 0;
    int consecutiveOutputFailures = 0;
    int consecutiveTransientGPUFailures = 0;
  } errors;
  struct Performance {
    int consecutiveBadWindows = 0;
    bool isTripped = false;
  } performance;
  std::optional<PreviewRendererTrip> trip;
  std::optional<double> sessionStart;

  std::optional<PreviewRendererTrip> evaluate(const PreviewRendererNetWindow& window, bool softMonitorsEnabled, double now);
  std::optional<PreviewRendererTrip> checkStartup(double now);
  std::optional<PreviewRendererTrip> recordEncodeFailure(PreviewRendererErrorKind kind, double now);
  std::optional<PreviewRendererTrip> recordOutputCopyFailure(double now);
  std::optional<PreviewRendererTrip> recordGPUError(std::optional<int> code, double now);
  // Rebinding or a fresh start of the GPU path: counters back to zero; trips stay.
  void resetMonitors();

private:
  std::optional<PreviewRendererTrip> tripWith(PreviewRendererFallbackReason reason, std::optional<PreviewRendererErrorKind> kind,
                                              std::optional<int> code, double now);
};

struct PreviewPlaybackJumpDetector {
  std::optional<double> lastItemTime;
  std::optional<double> lastHostTime;
  // Whether the item time lands more than 0.25 s from where the elapsed host time puts it.
  bool isJump(double itemTime, double hostTime, double rate);
};

// How far ahead of the refresh's host time a playing frame is picked.
double previewSampleLead(std::optional<double> refreshHz, double sourceFps);

}  // namespace qf

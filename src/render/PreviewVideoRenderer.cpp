/*
 * Decides whether the preview uses the renderer or falls back to the plain layer, and feeds the
 * renderer with frames from the player. Attaching or a failure leads to a new decision, which
 * starts or stops the frame machinery and tells the path handler. Frames arrive as a candidate and
 * become current only when playback or a still request accepts them; until then the caller is told
 * to wait. Counters collect in per-window statistics, which logStats moves into the session
 * summary and gives to the safety net. A trip of that net is reported at once, and the path is
 * decided again afterwards.
 */
#include "render/PreviewVideoRenderer.h"

#include <QTimer>

#include <algorithm>
#include <cmath>
#include <utility>
#include <cstdio>

#include "platform/system/Clock.h"
#include "platform/system/Log.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {
namespace {

const Logger& pacingLog() {
  static const Logger logger("com.quillframe", "PreviewPacing");
  return logger;
}

// Item times the renderer builds.
constexpr std::int32_t kItemTimescale = 600000;
// After a jump in playback, the longest wait for a frame from the new position before drawing goes
// on with the old one.
constexpr double kPlaybackJumpHoldSeconds = 0.25;
// The longest a still request waits for a fitting frame before it takes whatever there is.
constexpr double kStillHoldSeconds = 0.3;
// Slack in seconds when a frame's time is compared with the requested one.
constexpr double kPresentationTolerance = 0.002;
// How long after a still is accepted a better frame arriving late may replace it.
constexpr double kSettleSeconds = 0.5;
constexpr int kHoldTimerMilliseconds = 4;
constexpr double kUnknownSourceFps = 30;

// The values must match the pattern as for snprintf, so strings go in as C strings. Results longer
// than 1023 characters are cut.
std::string format(const char* pattern, auto... values) {
  char line[1024];
  std::snprintf(line, sizeof line, pattern, values...);
  return line;
}

}  // namespace

std::string_view toString(PreviewRendererMode mode) {
  switch (mode) {
    case PreviewRendererMode::automatic: return "auto";
    case PreviewRendererMode::performance: return "performance";
    case PreviewRendererMode::high: return "high";
    case PreviewRendererMode::max: return "max";
  }
  // Reached only by a value outside the enumeration, for instance one cast from a number.
  return "auto";
}

// Compares with the texts of toString, so the two cannot drift apart; the match is exact,
// including case.
std::optional<PreviewRendererMode> previewRendererModeFromString(std::string_view text) {
  for (auto mode : {PreviewRendererMode::automatic, PreviewRendererMode::performance, PreviewRendererMode::high, PreviewRendererMode::max})
    if (toString(mode) == text) return mode;
  return std::nullopt;
}

// One memory for the process: renderers given it in their options see each other's hard failures.
std::shared_ptr<PreviewRendererHardFailureMemory> PreviewRendererHardFailureMemory::shared() {
  static const auto memory = std::make_shared<PreviewRendererHardFailureMemory>();
  return memory;
}

void PreviewRendererHardFailureMemory::record(const PreviewRendererTrip& trip) {
  std::lock_guard lock(mutex_);
  // Soft trips are ignored and the first hard failure stays, so a later one does not hide it.
  if (isHardFailure(trip.reason) && !first_) first_ = trip;
}

std::optional<PreviewRendererTrip> PreviewRendererHardFailureMemory::first() const {
  std::lock_guard lock(mutex_);
  return first_;
}

void PreviewRendererHardFailureMemory::resetForTesting() {
  std::lock_guard lock(mutex_);
  first_.reset();
}

void PreviewVideoRenderStats::noteRate(double rate) {
  // One NaN or infinite rate would spoil the range for the whole window.
  if (!std::isfinite(rate)) return;
  if (!rateRange) rateRange = {rate, rate};
  else rateRange = {std::min(rateRange->first, rate), std::max(rateRange->second, rate)};
}

// Takes the nearest sample without interpolating: for 20 samples and p = 0.95 the index is
// round(0.95 * 19) = 18, the second largest. The samples are a copy, so sorting leaves the
// caller's order alone.
double PreviewVideoRenderStats::percentile(double p, std::vector<double> samples) {
  if (samples.empty()) return 0;
  std::sort(samples.begin(), samples.end());
  const auto n = samples.size();
  const auto index = std::min(n - 1, static_cast<std::size_t>(std::llround(p * static_cast<double>(n - 1))));
  return samples[index];
}

PreviewVideoRenderer::PreviewVideoRenderer(Options options) : options_(std::move(options)) {}

// Calls already queued on the event loop hold a weak pointer to this flag; once it has expired
// they do nothing instead of touching a destroyed object.
PreviewVideoRenderer::~PreviewVideoRenderer() { alive_.reset(); }

double PreviewVideoRenderer::sourceFps() const {
  return sourceInfo_ && sourceInfo_->nominalFrameRate > 0 ? sourceInfo_->nominalFrameRate : kUnknownSourceFps;
}

// May be called again whenever conditions change. The session begins with the first call that has
// an item and lasts until detach.
void PreviewVideoRenderer::attach(PreviewRendererConditions conditions, MoviePlayer* player,
                                  std::optional<PreviewRendererSourceInfo> sourceInfo) {
  if (player != player_) {
    // Frames held from the previous player, and the monitors that judged it, must not carry over
    // to the new one.
    stopRenderer();
    net_.resetMonitors();
    lastRefreshHz_.reset();
    player_ = player;
  }
  conditions_ = std::move(conditions);
  sourceInfo_ = std::move(sourceInfo);
  if (conditions_->hasItem && !sessionStarted_) {
    sessionStarted_ = true;
    if (!net_.sessionStart) net_.sessionStart = hostTimeSeconds();
    if (!sessionStartedAt_) sessionStartedAt_ = hostTimeSeconds();
    PreviewRendererDiagnosticsState::shared().update([](auto& snapshot) { snapshot.session = "active"; });
  }
  reevaluatePath();
  // The session's first path, when deciding did not change it.
  if (sessionStartedAt_ && !timeline_.current) timeline_.record(path_, hostTimeSeconds());
  updateSnapshot();
}

void PreviewVideoRenderer::detach() {
  // Comes first because the session report still reads the conditions, the trip and the path that
  // are cleared below.
  endSession();
  conditions_.reset();
  lastRefreshHz_.reset();
  sessionStarted_ = false;
  reportedTrip_.reset();
  reportedKillSwitch_ = false;
  // Forgets this session's trip. A hard failure stays in the shared memory and still counts in the
  // next session.
  net_ = {};
  if (path_.isRenderer()) {
    const auto previous = path_;
    stopRenderer();
    path_ = PreviewRendererPath::layer(PreviewRendererFallbackReason::noSource);
    logPathChange(previous);
  }
}

// Works out the path from the current state, then applies it only if it differs. The path is
// stored before starting or stopping, and the handler runs last, so it finds the new state in
// place.
void PreviewVideoRenderer::reevaluatePath() {
  if (!conditions_) return;
  const auto& c = *conditions_;
  const bool killed = options_.killSwitchProvider && options_.killSwitchProvider();
  // The GPU is probed at most once per renderer, and not while performance mode or the kill switch
  // rules the renderer out anyway.
  if (c.mode != PreviewRendererMode::performance && !killed && !didProbeGpu_) {
    didProbeGpu_ = true;
    if (options_.gpuProbe) gpu_ = options_.gpuProbe();
  }
  const bool isHDR = sourceInfo_ && sourceInfo_->isHDR;
  std::optional<PreviewRendererFallbackReason> tripReason;
  // This session's own trip comes before a failure remembered from elsewhere.
  if (net_.trip) tripReason = net_.trip->reason;
  else if (auto first = options_.hardFailures ? options_.hardFailures->first() : std::nullopt) tripReason = first->reason;

  using R = PreviewRendererFallbackReason;
  // The first matching condition wins, so the order fixes which reason is reported: an HDR source
  // in performance mode gives performanceMode. The order also guards access, since the source and
  // the GPU are tested for presence before their fields are read. In max mode a soft trip is
  // ignored, but a hard one still forces the layer.
  PreviewRendererPath decision = PreviewRendererPath::renderer();
  if (c.mode == PreviewRendererMode::performance) decision = PreviewRendererPath::layer(R::performanceMode);
  else if (killed) decision = PreviewRendererPath::layer(R::killSwitch);
  else if (!c.hasItem) decision = PreviewRendererPath::layer(R::noSource);
  else if (c.isFrozen) decision = PreviewRendererPath::layer(R::frozen);
  else if (c.isAdjustingSourceCrop) decision = PreviewRendererPath::layer(R::cropEditing);
  else if (c.isActualPixels) decision = PreviewRendererPath::layer(R::actualPixels);
  else if (!sourceInfo_) decision = PreviewRendererPath::layer(R::sourceLoading);
  else if (isHDR) decision = PreviewRendererPath::layer(R::hdr);
  else if (!sourceInfo_->hasIdentityTransform) decision = PreviewRendererPath::layer(R::transformedTrack);
  else if (!gpu_ || !gpu_->contextCreated) decision = PreviewRendererPath::layer(R::gpuUnavailable);
  else if (!gpu_->supportsRequiredFeatures) decision = PreviewRendererPath::layer(R::gpuFamily);
  else if (!c.layoutSupported) decision = PreviewRendererPath::layer(R::layout);
  else if (tripReason && (c.mode != PreviewRendererMode::max || isHardFailure(*tripReason))) decision = PreviewRendererPath::layer(*tripReason);

  // Reported once per session; detach clears the flag. Performance mode is decided earlier in the
  // chain, so it never gets here.
  if (decision.fallbackReason == R::killSwitch && !reportedKillSwitch_ && sessionStarted_) {
    reportedKillSwitch_ = true;
    pacingLog().notice("[PREVIEW_RENDERER] kill switch on: renderer not used");
    reportKillSwitchFallback();
  }
  if (decision == path_) return;
  const auto previous = path_;
  path_ = decision;
  if (sessionStartedAt_) timeline_.record(path_, hostTimeSeconds());
  updateSnapshot();
  logPathChange(previous);
  if (path_.isRenderer()) {
    startRenderer();
  } else if (previous.isRenderer()) {
    stopRenderer();
  }
  if (pathHandler_) pathHandler_(path_);
}

void PreviewVideoRenderer::reportEngineFailure() {
  // A repeated report of the same broken engine changes nothing; the flag is not cleared by
  // detach.
  if (engineFailed_) return;
  engineFailed_ = true;
  // An earlier trip stays as the cause; otherwise one is made up here, with its time counted from
  // the session start and never negative.
  if (!net_.trip) {
    net_.trip = PreviewRendererTrip{PreviewRendererFallbackReason::rendererError, PreviewRendererErrorKind::gpuDevice, std::nullopt,
                                    std::max(0.0, net_.sessionStart ? hostTimeSeconds() - *net_.sessionStart : 0.0)};
    reportTrip(*net_.trip);
  }
  reevaluatePath();
}

void PreviewVideoRenderer::logPathChange(const PreviewRendererPath& previous) {
  std::string source = "loading";
  if (sourceInfo_) source = format("fps=%.2f hdr=%d identity=%d", sourceInfo_->nominalFrameRate, sourceInfo_->isHDR ? 1 : 0,
                                   sourceInfo_->hasIdentityTransform ? 1 : 0);
  const std::string mode = conditions_ ? std::string(toString(conditions_->mode)) : "none";
  const std::string gpu = gpu_ && gpu_->contextCreated && !gpu_->name.empty() ? gpu_->name : "none";
  pacingLog().notice(format("[PREVIEW_RENDERER] path=%s reason=%s previous=%s mode=%s gpu=%s source=%s", path_.label().c_str(),
                            path_.reasonLabel().c_str(), previous.label().c_str(), mode.c_str(), gpu.c_str(), source.c_str()));
}

void PreviewVideoRenderer::reportTrip(const PreviewRendererTrip& trip) {
  // Only the first trip of a session is logged and sent; detach makes room for the next.
  if (reportedTrip_) return;
  reportedTrip_ = trip;
  if (options_.hardFailures) options_.hardFailures->record(trip);
  const std::string kind = trip.errorKind ? std::string(toString(*trip.errorKind)) : "none";
  // The temporary strings live until the whole call ends, so their C string pointers stay valid
  // while the line is formatted.
  pacingLog().notice(format("[PREVIEW_RENDERER] net tripped reason=%s errorKind=%s errorCode=%d afterSeconds=%.1f",
                            std::string(toString(trip.reason)).c_str(), kind.c_str(), trip.errorCode.value_or(0), trip.secondsIntoSession));
  reportFallback(trip);
  updateSnapshot();
}

// A capture function in the options replaces the shared analytics completely.
void PreviewVideoRenderer::capture(std::string_view name, const TelemetryProperties& properties) const {
  if (options_.captureEvent) options_.captureEvent(name, properties);
  else ProductAnalytics::shared().capture(name, properties);
}

void PreviewVideoRenderer::addRendererBreadcrumb(std::string_view message, const TelemetryProperties& properties) const {
  if (options_.addBreadcrumb) {
    options_.addBreadcrumb(message, properties);
    return;
  }
  auto& reporting = CrashReporting::shared();
  if (!reporting.isEnabled()) return;
  // Properties are filtered before they reach crash reporting, and an empty result is sent as no
  // data. A function from the options gets them unfiltered.
  auto data = sanitizedTelemetryProperties(properties);
  if (data && data->empty()) data.reset();
  reporting.addBreadcrumb("preview_renderer", message, data);
}

namespace {
std::string sizeText(int width, int height) {
  return width > 0 && height > 0 ? std::to_string(width) + "x" + std::to_string(height) : "unknown";
}
}  // namespace

// The fields common to the fallback, kill switch and session events. Callers overwrite some of
// them afterwards, so event values must be set after this call.
TelemetryProperties PreviewVideoRenderer::telemetryBaseProperties() const {
  TelemetryProperties p;
  p["renderer_schema_version"] = 1;
  p["requested_mode"] = conditions_ ? std::string(toString(conditions_->mode)) : std::string("none");
  p["effective_renderer"] = path_.label();
  p["fallback_reason"] = path_.reasonLabel();
  p["kill_switch_disabled"] = options_.killSwitchProvider && options_.killSwitchProvider();
  // OpenGL stands in for the other GPU families: what the context offers the path.
  p["gpu_family"] = !gpu_ || !gpu_->contextCreated ? "none" : gpu_->supportsRequiredFeatures ? "opengl3.2" : "unsupported";
  p["source_pixel_size"] = sourceInfo_ ? sizeText(sourceInfo_->pixelWidth, sourceInfo_->pixelHeight) : std::string("unknown");
  p["source_fps"] = truncatedDecimals(sourceInfo_ ? sourceInfo_->nominalFrameRate : 0, 2);
  p["layout_kind"] = conditions_ ? conditions_->layoutKind : std::string("none");
  // Before the summary has a refresh rate, the last one passed to logStats is used, and 0 if there
  // was none.
  const double refresh = summary_.refreshHz > 0 ? summary_.refreshHz : lastRefreshHz_.value_or(0);
  p["display_refresh_hz"] = truncatedDecimals(refresh, 1);
  p["session_seconds"] = truncatedDecimals(sessionStartedAt_ ? std::max(0.0, hostTimeSeconds() - *sessionStartedAt_) : 0.0, 1);
  if (gpu_ && gpu_->contextCreated && !gpu_->name.empty()) p["gpu_name"] = gpu_->name;
  if (sourceInfo_) p["source_hdr"] = sourceInfo_->isHDR;
  if (!options_.projectID.empty()) p["project_id"] = options_.projectID;
  // Only a session without a trip of its own is marked as held back by an earlier failure.
  if (!net_.trip) {
    if (auto first = options_.hardFailures ? options_.hardFailures->first() : std::nullopt) {
      p["skipped_due_to_prior_hard_failure"] = true;
      p["prior_hard_failure"] = std::string(toString(first->reason));
    }
  }
  p["motion_blur_strength"] = "off";
  return p;
}

void PreviewVideoRenderer::reportFallback(const PreviewRendererTrip& trip) {
  auto p = telemetryBaseProperties();
  // The path is decided again only after the report, so the base properties still carry the old
  // reason and the trip's must replace it.
  p["fallback_reason"] = std::string(toString(trip.reason));
  p["time_to_fallback_seconds"] = truncatedDecimals(trip.secondsIntoSession, 1);
  p["window_count"] = summary_.windows;
  if (trip.errorKind) p["error_kind"] = std::string(toString(*trip.errorKind));
  if (trip.errorCode) p["error_code"] = *trip.errorCode;
  // Only the four listed values are taken from the summary, and one that is absent is left out
  // rather than sent as zero.
  const auto summary = summary_.properties(trip);
  for (const char* key : {"presented_fps", "repeated_frame_ratio", "expected_fps", "presented_to_expected"})
    if (auto it = summary.find(key); it != summary.end()) p[key] = it->second;
  if (!summary_.renderMsSamples.empty()) p["render_ms_p95"] = truncatedDecimals(PreviewVideoRenderStats::percentile(0.95, summary_.renderMsSamples), 2);
  for (auto& [key, value] : summary_.tripWindowProperties()) p[key] = value;
  capture("preview_renderer_fallback", p);
  const std::string reason(toString(trip.reason));
  addRendererBreadcrumb("fallback " + reason, p);
  // Soft trips end here; only hard failures also go to crash reporting.
  if (!isHardFailure(trip.reason)) return;
  const std::optional<std::string> kind = trip.errorKind ? std::optional(std::string(toString(*trip.errorKind))) : std::nullopt;
  if (options_.captureCrashEvent) options_.captureCrashEvent(reason, kind, p);
  else CrashReporting::shared().capturePreviewRendererFallback(reason, kind, p);
}

void PreviewVideoRenderer::reportKillSwitchFallback() {
  auto p = telemetryBaseProperties();
  for (auto& [key, value] : summary_.properties(std::nullopt)) p[key] = value;
  // Set after the merge, so that the summary cannot overwrite these two.
  p["fallback_reason"] = "killSwitch";
  p["fell_back"] = true;
  capture("preview_renderer_fallback", p);
  addRendererBreadcrumb("fallback killSwitch", p);
}

void PreviewVideoRenderer::endSession() {
  // Without a running session there is nothing to send, so calling this twice reports once.
  if (!sessionStartedAt_) return;
  PreviewRendererDiagnosticsState::shared().update([](auto& snapshot) { snapshot.session = "ended"; });
  // Closed before its properties are read, so the last path's time has an end.
  timeline_.close(hostTimeSeconds());
  // What the per-tick statistics still hold belongs to the session.
  summary_.stillHolds += stats_.stillHolds;
  summary_.holdTimeouts += stats_.holdTimeouts;
  summary_.encodeFailures += stats_.encodeFailures;
  summary_.outputCopyFailures += stats_.outputCopyFailures;
  // These counts are in the summary now; emptying them keeps them from being added again.
  stats_ = {};
  auto p = telemetryBaseProperties();
  // Saves the reason in force at the end before the field gets the session's main cause below.
  p["closing_fallback_reason"] = p["fallback_reason"];
  std::string reason = "none";
  // The strongest cause wins: this session's trip, then the kill switch, an earlier hard failure,
  // the first static limit and finally the chosen mode. With both a trip and a kill switch, the
  // trip is named.
  if (net_.trip) reason = std::string(toString(net_.trip->reason));
  else if (timeline_.sawKillSwitch) reason = "killSwitch";
  else if (auto it = p.find("prior_hard_failure"); it != p.end() && it->second.string()) reason = *it->second.string();
  else if (timeline_.firstStaticLimit) reason = std::string(toString(*timeline_.firstStaticLimit));
  else if (conditions_ && conditions_->mode == PreviewRendererMode::performance) reason = "performanceMode";
  p["fallback_reason"] = reason;
  for (auto& [key, value] : timeline_.properties()) p[key] = value;
  for (auto& [key, value] : summary_.properties(net_.trip)) p[key] = value;
  capture("preview_renderer_session", p);
  // Cleared only after the event is sent, so the next session starts from zero.
  summary_ = {};
  timeline_ = {};
  sessionStartedAt_.reset();
}

void PreviewVideoRenderer::updateSnapshot() {
  PreviewRendererDiagnosticsState::shared().update([&](PreviewRendererDiagnosticsState::Snapshot& s) {
    if (conditions_) s.requestedMode = std::string(toString(conditions_->mode));
    s.effectiveRenderer = path_.label();
    // The trip comes before the path's own reason because the path may lag behind: it is decided
    // later, and in max mode a soft trip leaves it unchanged.
    s.fallbackReason = net_.trip ? std::string(toString(net_.trip->reason)) : path_.reasonLabel();
    s.errorKind = net_.trip && net_.trip->errorKind ? std::string(toString(*net_.trip->errorKind)) : "none";
    s.secondsToFallback = net_.trip ? format("%.1f", net_.trip->secondsIntoSession) : "";
    s.killSwitchDisabled = options_.killSwitchProvider && options_.killSwitchProvider();
    s.gpuName = gpu_ && gpu_->contextCreated && !gpu_->name.empty() ? gpu_->name : "none";
    s.refreshHz = summary_.refreshHz > 0 ? format("%.0f", summary_.refreshHz) : "";
    s.source = sourceInfo_ ? format("%dx%d fps=%.2f hdr=%d", sourceInfo_->pixelWidth, sourceInfo_->pixelHeight, sourceInfo_->nominalFrameRate,
                                    sourceInfo_->isHDR ? 1 : 0)
                           : "loading";
    s.layoutKind = conditions_ ? conditions_->layoutKind : "none";
    if (sessionStartedAt_) s.session = "active";
  });
}

void PreviewVideoRenderer::handleTrip(std::optional<PreviewRendererTrip> trip) {
  if (!trip) return;
  // Reporting does not wait for the new decision, so the diagnostics show the trip at once.
  reportTrip(*trip);
  // Decided again on the next turn of the event loop, never inside the caller's step.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) reevaluatePath();
  });
}

void PreviewVideoRenderer::startRenderer() {
  // Does nothing if already running. Without a player the output stays inactive, and
  // checkHoldTimeout then lets the caller go on.
  if (outputActive_ || !player_) return;
  outputActive_ = true;
  current_.reset();
  candidate_.reset();
  lastPresentedTarget_.reset();
  jumpDetector_ = {};
  net_.resetMonitors();
}

void PreviewVideoRenderer::stopRenderer() {
  if (!outputActive_) return;
  outputActive_ = false;
  current_.reset();
  candidate_.reset();
  lastPresentedTarget_.reset();
  clearHold();
  awaitingJumpSince_.reset();
  // Moves on although no frame was promoted, so the serial no longer equals that of the frame just
  // dropped.
  ++presentedFrameSerial_;
}

// Fetches a frame into the candidate slot without showing it. False means either that nothing new
// is ready or that the copy failed; only the failure is counted and can trip the net.
bool PreviewVideoRenderer::acquireFrame(MediaTime itemTime, double now, std::optional<double> fallbackTime) {
  if (!player_ || !itemTime.isNumeric() || !player_->hasNewPixelBuffer(itemTime)) return false;
  auto frame = player_->copyPixelBuffer(itemTime);
  if (!frame) {
    ++stats_.outputCopyFailures;
    handleTrip(net_.recordOutputCopyFailure(now));
    return false;
  }
  // The net counts failures in a row, so one good copy starts the count again.
  net_.errors.consecutiveOutputFailures = 0;
  ++stats_.acquiredFrames;
  ++frameSerial_;
  // The frame's own display time is preferred; without one, the caller's time is used, then the
  // time asked for.
  const double time = frame->displayTime.isNumeric() ? frame->displayTime.seconds() : fallbackTime.value_or(itemTime.seconds());
  candidate_ = HeldFrame{std::move(frame->pixels), time, frameSerial_, now};
  return true;
}

// True tells the caller to draw now, false to keep what is on screen. With the renderer inactive
// there is nothing to wait for, so the answer is true.
bool PreviewVideoRenderer::checkHoldTimeout(const HoldRequest& request, std::function<void()> retry) {
  if (!path_.isRenderer() || !outputActive_ || !player_) return true;
  if (request.kind == HoldRequest::Kind::playback) {
    clearHold();
    return acquirePlaybackFrame(request.outputHostTime);
  }
  // A still request ends playback tracking; otherwise the gap until playback resumes could be
  // taken for a jump.
  jumpDetector_ = {};
  awaitingJumpSince_.reset();
  return holdStill(request.sourceTime, request.seek, std::move(retry));
}

bool PreviewVideoRenderer::acquirePlaybackFrame(double outputHostTime) {
  const double rate = player_->rate();
  stats_.noteRate(rate);
  const double now = hostTimeSeconds();
  const double lead = previewSampleLead(lastRefreshHz_, sourceFps());
  // Samples slightly ahead of the output time, by a lead worked out from the refresh rate and the
  // source's frame rate.
  const MediaTime t = player_->itemTime(outputHostTime) + MediaTime::fromSeconds(lead, kItemTimescale);
  if (jumpDetector_.isJump(t.seconds(), outputHostTime, rate)) awaitingJumpSince_ = now;
  // A frame that arrives ends the wait in the same tick.
  if (acquireFrame(t, now, std::nullopt)) awaitingJumpSince_.reset();
  if (awaitingJumpSince_) {
    // For a jump noticed at 12.00 s with no new frame, a tick at 12.10 is held and one at 12.25
    // gives up waiting and draws the old frame.
    if (now - *awaitingJumpSince_ >= kPlaybackJumpHoldSeconds) {
      awaitingJumpSince_.reset();
      ++stats_.holdTimeouts;
      pacingLog().notice("[PREVIEW_RENDERER] hold timeout kind=playbackJump");
    } else {
      ++stats_.heldTicks;
      return false;
    }
  }
  // Passing no target forgets the last still, so a later still request cannot be accepted merely
  // for matching it.
  promoteCandidate(std::nullopt);
  return true;
}

bool PreviewVideoRenderer::holdStill(double target, bool seek, std::function<void()> retry) {
  const double now = hostTimeSeconds();
  // Asking again for the same target keeps the start time, so retries cannot extend the wait; only
  // the callback is renewed. A new target starts the clock afresh.
  if (hold_ && hold_->target == target) hold_->retry = std::move(retry);
  else hold_ = Hold{target, now, std::move(retry)};
  const double startedAt = hold_->startedAt;
  const MediaTime t = MediaTime::fromSeconds(target, kItemTimescale);
  if (t.isNumeric()) acquireFrame(t, now, target);
  // The candidate is newer than the current frame, so it is judged first. The pointer is valid
  // only until promoteCandidate moves the frame.
  const HeldFrame* frame = candidate_ ? &*candidate_ : current_ ? &*current_ : nullptr;
  const double fps = std::max(1.0, sourceFps());
  bool accept = false;
  // A seek takes any frame with a valid time. Otherwise a frame after the target is refused and
  // one fetched since the hold began is taken. An older one must lie within one frame: at 30 fps
  // the limit is 1/30 + 0.002 = 0.035 s, so for target 2.000 a frame at 1.970 passes and one at
  // 1.960 does not. A target already shown passes too.
  if (!frame || !std::isfinite(frame->presentationTime) || !std::isfinite(target)) accept = false;
  else if (seek) accept = true;
  else if (frame->presentationTime > target + kPresentationTolerance) accept = false;
  else if (frame->acquiredAt > startedAt) accept = true;
  else
    accept = target - frame->presentationTime < 1.0 / fps + kPresentationTolerance ||
             (lastPresentedTarget_ && std::abs(*lastPresentedTarget_ - target) <= kPresentationTolerance);
  // Giving up accepts even when there is no frame at all; the log then shows -1.
  if (!accept && now - startedAt >= kStillHoldSeconds) {
    ++stats_.holdTimeouts;
    pacingLog().notice(format("[PREVIEW_RENDERER] hold timeout kind=still target=%.4f frame=%.4f", target, frame ? frame->presentationTime : -1.0));
    accept = true;
  }
  if (accept) {
    // Must come before settle_ is set, since it clears that as well.
    clearHold();
    promoteCandidate(target);
    settle_ = std::pair{target, now + kSettleSeconds};
  }
  // Needed in both outcomes: the timer looks for the missing frame or, after acceptance, for a
  // better one.
  ensureHoldTimer();
  return accept;
}

void PreviewVideoRenderer::promoteCandidate(std::optional<double> target) {
  // Without a candidate the current frame and its serial stay, so a repeated picture does not look
  // like a new one.
  if (candidate_) {
    current_ = std::move(candidate_);
    candidate_.reset();
    ++presentedFrameSerial_;
  }
  lastPresentedTarget_ = target;
}

void PreviewVideoRenderer::ensureHoldTimer() {
  if (holdTimer_) return;
  holdTimer_ = std::make_unique<QTimer>();
  holdTimer_->setInterval(kHoldTimerMilliseconds);
  QObject::connect(holdTimer_.get(), &QTimer::timeout, holdTimer_.get(), [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) holdTimerFired();
  });
  holdTimer_->start();
}

void PreviewVideoRenderer::holdTimerFired() {
  if (!outputActive_ || !player_) {
    clearHold();
    return;
  }
  const double now = hostTimeSeconds();
  if (hold_) {
    const MediaTime t = MediaTime::fromSeconds(hold_->target, kItemTimescale);
    // Only checks that a frame is ready, or that the time is up; the retry is expected to ask
    // again, and that request does the fetching and accepting.
    if ((t.isNumeric() && player_->hasNewPixelBuffer(t)) || now - hold_->startedAt >= kStillHoldSeconds) {
      ++stats_.stillHolds;
      // Asked later, never inside this step: the request may replace the hold.
      if (auto retry = hold_->retry)
        QTimer::singleShot(0, [retry, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) retry();
        });
    }
    return;
  }
  if (settle_ && now < settle_->second) {
    const MediaTime t = MediaTime::fromSeconds(settle_->first, kItemTimescale);
    // A late frame replaces the still only if it is not after the target by more than the
    // tolerance.
    if (t.isNumeric() && acquireFrame(t, now, settle_->first) && candidate_->presentationTime <= settle_->first + kPresentationTolerance) {
      promoteCandidate(settle_->first);
      // The handler is copied into the queued call, so replacing it in the meantime does no harm.
      if (auto handler = framePromotedHandler_)
        QTimer::singleShot(0, [handler, alive = std::weak_ptr<bool>(alive_)] {
          if (alive.lock()) handler();
        });
    } else {
      // A frame that does not fit is dropped, or the next promotion would show it.
      candidate_.reset();
    }
    return;
  }
  // Nothing is being waited for and the settle time is over, so polling ends.
  clearHold();
}

void PreviewVideoRenderer::clearHold() {
  hold_.reset();
  settle_.reset();
  holdTimer_.reset();
}

void PreviewVideoRenderer::recordPresentation(double mainMs, std::optional<double> gpuMs) {
  stats_.mainMs.push_back(mainMs);
  // Without a GPU time no render total is recorded, so those percentiles cover only presentations
  // measured on both sides.
  if (gpuMs) {
    stats_.gpuMs.push_back(*gpuMs);
    stats_.renderMs.push_back(mainMs + *gpuMs);
  }
  ++stats_.presentedFrames;
  // A frame shown for several refreshes counts once: 30 fps on a 60 Hz display gives about 60
  // presented and 30 distinct frames a second.
  if (current_ && current_->serial != lastCountedSerial_) {
    lastCountedSerial_ = current_->serial;
    ++stats_.distinctFrames;
  }
  // A picture reached the screen, so the stall count and the row of encode failures start again
  // from zero.
  net_.watchdog.hasShownSurface = true;
  net_.watchdog.stalledWindows = 0;
  net_.errors.consecutiveEncodeFailures = 0;
}

void PreviewVideoRenderer::recordPresentationSource(bool ahead) {
  // Paints on the layer path say nothing about the renderer and are left out.
  if (!path_.isRenderer()) return;
  ++(ahead ? stats_.aheadHits : stats_.aheadMisses);
}

void PreviewVideoRenderer::recordRenderAhead(double encodeMs) {
  if (path_.isRenderer()) stats_.encodeMs.push_back(encodeMs);
}

void PreviewVideoRenderer::recordPresentationFailure(PreviewRendererErrorKind kind) {
  ++stats_.encodeFailures;
  // GPU execution errors and encode failures are counted separately by the net; either can lead to
  // a trip.
  handleTrip(kind == PreviewRendererErrorKind::gpuExecution ? net_.recordGPUError(std::nullopt, hostTimeSeconds())
                                                             : net_.recordEncodeFailure(kind, hostTimeSeconds()));
}

void PreviewVideoRenderer::logStats(int displayCallbacks, int coalescedCallbacks, double refreshHz, double windowSeconds) {
  // Kept on both paths, because the playback lead and the telemetry read it later.
  lastRefreshHz_ = refreshHz;
  // Emptied before the path check, so counts from a time on the layer never reach a later renderer
  // window.
  auto window = std::exchange(stats_, {});
  if (!path_.isRenderer()) return;
  const double coalesced = displayCallbacks > 0 ? static_cast<double>(coalescedCallbacks) / displayCallbacks : 0;
  const double rate = player_ ? player_->rate() : 0;
  double playbackRate = rate;
  bool steady = true;
  if (window.rateRange) {
    // Rates from 1.00 to 1.005 count as steady and the higher one is used; 1.0 to 2.0 does not,
    // and the player's present rate stands in.
    steady = window.rateRange->second - window.rateRange->first < 0.01;
    if (steady) playbackRate = window.rateRange->second;
  }
  const double fps = sourceInfo_ ? sourceInfo_->nominalFrameRate : 0;
  using S = PreviewVideoRenderStats;
  // The values are given by position, so their order must follow the fields of the struct. The
  // cost is the sum of two separate 95th percentiles, not the percentile of the sums.
  const PreviewRendererNetWindow netWindow{windowSeconds,
                                           rate > 0,
                                           refreshHz,
                                           fps,
                                           displayCallbacks,
                                           coalesced,
                                           window.acquiredFrames,
                                           window.presentedFrames,
                                           window.distinctFrames,
                                           S::percentile(0.95, window.mainMs) + S::percentile(0.95, window.gpuMs),
                                           playbackRate,
                                           steady};
  // An idle window writes no log line but still reaches the summary and the net below.
  if (!window.mainMs.empty() || window.acquiredFrames > 0) {
    auto max = [](const std::vector<double>& v) { return v.empty() ? 0.0 : *std::max_element(v.begin(), v.end()); };
    pacingLog().notice(format(
        "[PREVIEW_RENDERER] stats refreshHz=%.1f frames=%d ahead=%d/%d renderMs[p50=%.2f p95=%.2f max=%.2f] gpuMs[p50=%.2f p95=%.2f max=%.2f] "
        "mainMs[p50=%.2f p95=%.2f max=%.2f] encodeMs[p95=%.2f] coalesced=%.3f heldTicks=%d stillHolds=%d holdTimeouts=%d encodeFailures=%d "
        "acquired=%d distinct=%d outputFailures=%d sourceFps=%.2f",
        refreshHz, static_cast<int>(window.mainMs.size()), window.aheadHits, window.aheadHits + window.aheadMisses,
        S::percentile(0.5, window.renderMs), S::percentile(0.95, window.renderMs), max(window.renderMs), S::percentile(0.5, window.gpuMs),
        S::percentile(0.95, window.gpuMs), max(window.gpuMs), S::percentile(0.5, window.mainMs), S::percentile(0.95, window.mainMs),
        max(window.mainMs), S::percentile(0.95, window.encodeMs), coalesced, window.heldTicks,
        window.stillHolds, window.holdTimeouts, window.encodeFailures, window.acquiredFrames, window.distinctFrames,
        window.outputCopyFailures, fps));
  }
  // The summary is updated before the net is asked, since a trip report reads it and should
  // include this window.
  summary_.add(netWindow, window.renderMs);
  summary_.stillHolds += window.stillHolds;
  summary_.holdTimeouts += window.holdTimeouts;
  summary_.encodeFailures += window.encodeFailures;
  summary_.outputCopyFailures += window.outputCopyFailures;
  // Max mode switches the soft limits off; without conditions they apply.
  const bool soft = !conditions_ || conditions_->mode != PreviewRendererMode::max;
  handleTrip(net_.evaluate(netWindow, soft, hostTimeSeconds()));
}

}  // namespace qf

/*
 * Holds the timeline's state and drives the players from it. The time shown is output time, the
 * players run in source time, and the segment manager converts between them. During playback a
 * timer polls the players, publishes the time, jumps over cuts and corrects the speed; an observer
 * on segment boundaries does the same work between polls. Each published time also feeds the
 * follow logic, which posts scroll requests to keep the playhead centred. Listeners learn of
 * changes through notify(), and callbacks that may arrive late hold a weak reference to alive_ so
 * they do nothing once the model is gone.
 */
#include "editor/TimelineViewModel.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <utility>

#include "editing/EditingLog.h"
#include "platform/system/Clock.h"
#include "telemetry/ProductAnalytics.h"

namespace qf {
namespace {

using editing::formatLine;

const Logger& timelineLog() { return editing::defaultLog(); }

const Logger& cursorPreviewLog() {
  static const Logger logger("com.quillframe", "CursorPreview");
  return logger;
}

std::string shortID(const std::optional<Uuid>& id) { return id ? id->toString().substr(0, 8) : "nil"; }
const char* yesNo(bool flag) { return flag ? "YES" : "NO"; }

// A source time less than kSnapWindow from a boundary is treated as lying kSnapOffset after it, so
// it resolves to the segment that begins there.
constexpr double kSnapWindow = 0.05;
constexpr double kSnapOffset = 0.001;
constexpr float kRateTolerance = 0.005f;
// Limits how often the rate guard logs for one segment; the correction itself is not held back.
constexpr double kGuardLogInterval = 0.25;
constexpr double kEngageAnimation = 0.3;
constexpr double kJumpAnimation = 0.2;
// How far the time may run ahead of the wall clock between two follow ticks before the movement
// counts as a jump.
constexpr double kJumpThreshold = 0.2;

}  // namespace

// players_ is read from the member options_, because the parameter has already been moved from;
// options_ must therefore be declared before players_.
TimelineViewModel::TimelineViewModel(TimelineProject project, Options options)
    : project_(std::move(project)), options_(std::move(options)), players_(options_.players) {
  tickTimer_.setInterval(static_cast<int>(kTickInterval * 1000));
  tickTimer_.setTimerType(Qt::PreciseTimer);
  QObject::connect(&tickTimer_, &QTimer::timeout, [this] { periodicTick(); });
  followConfirmationTimer_.setSingleShot(true);
  followConfirmationTimer_.setInterval(static_cast<int>(kFollowConfirmationSeconds * 1000));
  QObject::connect(&followConfirmationTimer_, &QTimer::timeout, [this] {
    showFollowConfirmation_ = false;
    notify();
  });
  // Adopts players that are already running. The segment manager is attached later through
  // setSegmentManager, so their source time is taken as the current time unchanged.
  if (players_) {
    setCurrentTime(players_->currentSourceTime());
    setIsPlaying(players_->rate() > 0);
  }
}

TimelineViewModel::~TimelineViewModel() {
  *alive_ = false;
  Logger("com.quillframe", "ExportDiagnostics").info("[MEMORY_LIFECYCLE] TimelineViewModel deinit called");
  // Both observers capture this and must be gone before the model is. The segment manager has to
  // be alive here, or have been detached with setSegmentManager(nullptr).
  if (players_ && boundaryObserverToken_) players_->removeBoundaryObserver(boundaryObserverToken_);
  if (segmentManager_ && segmentObserverToken_) segmentManager_->removeChangeObserver(segmentObserverToken_);
}

std::uint64_t TimelineViewModel::addChangeHandler(std::function<void()> handler) {
  changeHandlers_.emplace_back(nextChangeHandlerToken_, std::move(handler));
  return nextChangeHandlerToken_++;
}

void TimelineViewModel::removeChangeHandler(std::uint64_t token) {
  std::erase_if(changeHandlers_, [token](const auto& entry) { return entry.first == token; });
}

// Handlers may add or remove handlers, or notify again, while this runs. The tokens are therefore
// listed first and each one is looked up again: a handler removed meanwhile is not called, and one
// added meanwhile waits for the next notification. The function is copied before the call, so a
// handler that removes itself does not destroy the code it is running.
void TimelineViewModel::notify() {
  std::vector<std::uint64_t> tokens;
  for (const auto& entry : changeHandlers_) tokens.push_back(entry.first);
  for (const auto token : tokens) {
    auto it = std::find_if(changeHandlers_.begin(), changeHandlers_.end(), [token](const auto& entry) { return entry.first == token; });
    if (it == changeHandlers_.end()) continue;
    auto handler = it->second;
    handler();
  }
}

double TimelineViewModel::now() const { return options_.clock ? options_.clock() : hostTimeSeconds(); }

// --- published values ---

void TimelineViewModel::setCurrentTime(double time) {
  const double previous = currentTime_;
  currentTime_ = time;
  // Runs after currentTime_ is stored, because the scroll position is computed from it, and before
  // notify(), so handlers see the new time and its scroll request together.
  followTick(previous, time);
  notify();
}

void TimelineViewModel::setZoomLevel(double level) {
  zoomLevel_ = clampZoom(level);
  notify();
}

void TimelineViewModel::setTimelineIsCollapsed(bool collapsed) {
  timelineIsCollapsed_ = collapsed;
  notify();
}

void TimelineViewModel::setCurrentScrollViewContentOffset(double x) {
  // An unchanged offset ends here, so a listener that writes back the offset it was just told of
  // does not set off an endless round of notifications.
  if (scrollOffset_ == x) return;
  scrollOffset_ = x;
  notify();
}

// While a hover time is set, periodicTick returns early and the current time stops following the
// players.
void TimelineViewModel::setHoverTime(std::optional<double> time) {
  if (hoverTime_ == time) return;
  hoverTime_ = time;
  notify();
}

void TimelineViewModel::setSelectedClipID(std::optional<Uuid> id) {
  selectedClipID_ = id;
  notify();
}

void TimelineViewModel::setSelectedSegmentID(std::optional<Uuid> id) {
  const auto previous = selectedSegmentID_;
  selectedSegmentID_ = id;
  timelineLog().info(formatLine("[SEGMENT_UI] selectedSegmentID changed %s \u2192 %s", shortID(previous).c_str(), shortID(id).c_str()));
  notify();
}

// --- geometry and zoom ---

double TimelineViewModel::timelineDuration() const {
  return segmentManager_ ? segmentManager_->totalOutputDuration() : project_.totalDuration;
}

// At zoom 1 the viewport spans kMaxVisibleDuration, and doubling the zoom halves the span. Before
// the viewport has a width the scale is 1, which keeps divisions by it defined.
double TimelineViewModel::pixelsPerSecond() const {
  return viewportWidth_ > 0 ? viewportWidth_ / (kMaxVisibleDuration / zoomLevel_) : 1;
}

// The zoom at which pixelsPerSecond() reaches 100, whatever the viewport's width.
double TimelineViewModel::maxZoomLevel() const { return viewportWidth_ > 0 ? 100 / (viewportWidth_ / kMaxVisibleDuration) : 100; }

double TimelineViewModel::timelineContentWidth() const { return std::max(timelineDuration() * pixelsPerSecond(), viewportWidth_); }

TimelineGeometry TimelineViewModel::geometry() const {
  return {pixelsPerSecond(), scrollOffset_, viewportWidth_, 70, timelineDuration()};
}

// The minimum is applied last and wins if a very wide viewport pushes maxZoomLevel() below it;
// std::clamp would be undefined with its bounds reversed.
double TimelineViewModel::clampZoom(double level) const { return std::max(std::min(level, maxZoomLevel()), kMinZoomLevel); }

// The serial grows with each request, so two requests for the same x can still be told apart.
void TimelineViewModel::postScrollRequest(double x, TimelineScrollUpdateMode mode) {
  followScrollRequest_ = {++followScrollSerial_, x, mode};
}

// A factor above 1 zooms out. The point kept in the middle is the playhead while following,
// otherwise the time at the viewport's centre. With offset 500, width 1000 and 10 px per second
// that is 100 s; a factor of 0.5 doubles the scale to 20, and x becomes 100 * 20 - 500 = 1500. The
// anchor has to be taken before zoomLevel_ changes, since the old offset has meaning at the old
// scale alone.
void TimelineViewModel::applyZoomFactor(double factor) {
  const double pps = pixelsPerSecond();
  const double width = viewportWidth_;
  const bool following = followState_ == TimelineFollowState::following;
  const double anchor = following || pps <= 0 || width <= 0 ? currentTime_ : (scrollOffset_ + width * 0.5) / pps;
  zoomLevel_ = clampZoom(zoomLevel_ / factor);
  const double newPps = pixelsPerSecond();
  double x = anchor * newPps - width * 0.5;
  // timelineContentWidth() already uses the new zoom here, so the limit matches the scale the
  // request is meant for.
  x = std::clamp(x, 0.0, std::max(timelineContentWidth() - width, 0.0));
  if (following && (!std::isfinite(newPps) || !std::isfinite(width))) x = 0;
  if (std::isfinite(x)) postScrollRequest(x, TimelineScrollUpdateMode::instant());
  notify();
}

void TimelineViewModel::zoomToFit() {
  const double duration = timelineDuration();
  if (viewportWidth_ <= 0 || duration <= 0) return;
  zoomLevel_ = clampZoom(kMaxVisibleDuration / duration);
  scrollOffset_ = 0;
  // The scroll host goes back to the start too.
  postScrollRequest(0, TimelineScrollUpdateMode::instant());
  notify();
}

// Picks the starting zoom by length: up to 30 s the whole duration plus a fifth (20 s shows 24 s),
// up to 900 s a span of 30 s, beyond that 180 s. A duration of zero or less leaves zoom and offset
// untouched. The clamp can still change the span that results.
void TimelineViewModel::resetZoomForDuration(double duration) {
  double visible = 0;
  if (duration <= 30) {
    visible = 1.2 * duration;
    if (!(visible > 0)) return;
  } else {
    visible = duration <= 900 ? 30 : 180;
  }
  zoomLevel_ = clampZoom(kMaxVisibleDuration / visible);
  scrollOffset_ = 0;
  notify();
}

void TimelineViewModel::updateViewportWidth(double width) {
  const double w = std::max(width, 0.0);
  // Changes of half a pixel or less are ignored. A real change moves the viewport's centre, so a
  // followed playhead has to be centred again.
  if (std::abs(viewportWidth_ - w) <= 0.5) return;
  viewportWidth_ = w;
  if (followState_ == TimelineFollowState::following) requestFollowScroll(TimelineScrollUpdateMode::instant());
  notify();
}

// Listeners hear of the selection before the seek, which notifies again with the new time. An id
// the project does not know is still selected but causes no seek.
void TimelineViewModel::selectClip(std::optional<Uuid> id) {
  selectedClipID_ = id;
  notify();
  if (!id) return;
  if (const auto* clip = project_.clip(*id)) seek(clip->startTime);
}

// The observer is taken off the old manager before the pointer is replaced, as its token means
// nothing to the new one. With nullptr, registerBoundaryObservers still removes the boundaries
// registered for the old manager.
void TimelineViewModel::setSegmentManager(SegmentManager* manager) {
  if (segmentManager_ && segmentObserverToken_) segmentManager_->removeChangeObserver(segmentObserverToken_);
  segmentObserverToken_ = 0;
  segmentManager_ = manager;
  if (segmentManager_) segmentObserverToken_ = segmentManager_->addChangeObserver([this] { segmentsChanged(); });
  sendMappingsToPlayers();
  registerBoundaryObservers();
  notify();
}

// The players get the new mappings and boundaries first; the crossing check then applies the speed
// now valid under the playhead, or jumps if a playing edit stands in a cut. A stale selection is
// cleared directly in the field, so the single notify() at the end covers it.
void TimelineViewModel::segmentsChanged() {
  sendMappingsToPlayers();
  registerBoundaryObservers();
  handleBoundaryCrossing("segments_changed");
  // A deleted selection has no block any more.
  if (selectedSegmentID_ && segmentManager_) {
    const auto enabled = segmentManager_->enabledSegments();
    if (std::none_of(enabled.begin(), enabled.end(), [&](const VideoSegment& s) { return s.id == *selectedSegmentID_; }))
      selectedSegmentID_.reset();
  }
  notify();
}

void TimelineViewModel::sendMappingsToPlayers() {
  if (!players_ || !segmentManager_) return;
  // If no mappings can be produced, the players are left with those they had.
  if (auto mappings = segmentManager_->segmentMappings()) players_->setSegmentMappings(*mappings);
}

// --- playback ---

double TimelineViewModel::playbackSpeedAt(double sourceTime) const {
  if (!segmentManager_) return 1;
  const auto segment = segmentManager_->segmentContaining(sourceTime);
  return segment ? static_cast<double>(segment->playbackSpeed) : 1.0;
}

// Pausing is possible at any time, while starting waits until the preview is ready. Until then
// each call flips the queued request, so a second press cancels the first;
// markPreviewPlaybackReady carries out what is still queued.
void TimelineViewModel::togglePlayback() {
  if (!players_) return;
  if (players_->rate() != 0) {
    logBoundaryStats();
    pausePlayers();
    return;
  }
  if (!isPreviewPlaybackReady_) {
    hasDeferredPreviewPlayRequest_ = !hasDeferredPreviewPlayRequest_;
    cursorPreviewLog().notice(formatLine("[PREVIEW_PLAYBACK_GATE] schema=1 outcome=%s reason=cursor_assets_loading",
                                         hasDeferredPreviewPlayRequest_ ? "queued" : "cancelled"));
    return;
  }
  play();
}

void TimelineViewModel::play() {
  if (!std::exchange(hasTrackedPreviewPlay_, true)) {
    // Once per model, also across editor sessions; without a session the identifiers are "unknown".
    const auto context = editorFunnelTelemetryContext_.value_or(EditorFunnelTelemetryContext{});
    sendEvent("preview_played", {{"playback_evidence", "play_requested"},
                                 {"editor_funnel_schema_version", 1},
                                 {"editor_session_id", context.editorSessionID},
                                 {"recording_session_id", context.recordingSessionID},
                                 {"project_id", context.projectID}});
  }
  // players_ is used unchecked from here on; togglePlayback has tested it before calling.
  const double itemEnd = players_->itemDuration();
  double source = players_->currentSourceTime();
  // At or past the end of what is kept (the item's end, or a cut tail after the last kept
  // segment) playing starts over from the beginning rather than stopping at once.
  bool atEnd = itemEnd > 0 && source >= itemEnd;
  if (segmentManager_) {
    const auto enabled = segmentManager_->enabledSegments();
    // Both ends are tested with a small tolerance for rounding. The second test catches the state
    // skipDeletedContent leaves behind, where the time shown is the total duration although the
    // players stopped elsewhere.
    if (!enabled.empty() && source >= enabled.back().sourceEndTime - 1e-6) atEnd = true;
    if (currentTime_ >= timelineDuration() - 1e-6) atEnd = true;
  }
  if (atEnd) {
    seek(0);
    // Computed instead of read from the players, whose seek may not have finished. If the first 5
    // s are cut, output 0 is source 5, and the speed must come from the segment there.
    source = segmentManager_ ? segmentManager_->sourceTimeForOutputTime(0) : 0;
  }
  const double speed = playbackSpeedAt(source);
  periodicCrossingCount_ = 0;
  boundaryObserverCount_ = 0;
  const auto boundaries = segmentManager_ ? segmentManager_->enabledSegmentBoundaries() : std::vector<double>{};
  expectedBoundaryCount_ = std::max(static_cast<int>(boundaries.size()) - 1, 0);
  // Starts the crossing check at the new position; otherwise the first tick could report
  // boundaries between the old position and this one.
  lastPeriodicSourceTime_ = source;
  const auto output = segmentManager_ ? segmentManager_->outputTimeForSourceTime(source) : std::optional<double>(source);
  timelineLog().info(formatLine("[PLAYBACK_START] source=%.4f output=%.4f rate=%.2fx boundaries=%d", source, output.value_or(source), speed,
                                static_cast<int>(boundaries.size())));
  applyRate(speed);
  timelineLog().debug(formatLine("[PLAYBACK] Started playback at rate %.2fx", speed));
}

void TimelineViewModel::pausePlayers() {
  applyRate(0);
}

// The playing state is taken from the rate the players report after the call, not from the
// argument. setIsPlaying then starts or stops the tick timer and the following.
void TimelineViewModel::applyRate(double rate) {
  players_->setRate(rate);
  // The players' rate is ours alone to set, so it is mirrored here rather than observed.
  setIsPlaying(players_->rate() > 0);
}

// The timer is brought in line even when the state is unchanged. isPlaying_ is set before
// following starts or ends, because the follow events report it. Stopping returns any follow state
// to idle, so the next start follows again even if the user had suspended it.
void TimelineViewModel::setIsPlaying(bool playing) {
  if (playing) {
    if (!tickTimer_.isActive()) tickTimer_.start();
  } else {
    tickTimer_.stop();
  }
  if (playing == isPlaying_) return;
  isPlaying_ = playing;
  if (playing && followState_ == TimelineFollowState::idle) engageFollow(FollowEngagementSource::playFromIdle);
  else if (!playing) endFollow();
  notify();
}

// Each preparation gets its own generation, and the latest alone can open the gate: after calls
// returning 4 and 5, marking 4 ready is refused and playback keeps waiting for 5.
std::uint64_t TimelineViewModel::beginPreviewPlaybackPreparation() {
  ++previewPlaybackPreparationGeneration_;
  isPreviewPlaybackReady_ = false;
  notify();
  return previewPlaybackPreparationGeneration_;
}

bool TimelineViewModel::markPreviewPlaybackReady(std::uint64_t generation) {
  if (generation != previewPlaybackPreparationGeneration_) return false;
  isPreviewPlaybackReady_ = true;
  // Cleared before listeners run, so they do not see a request that is already being served.
  const bool deferred = std::exchange(hasDeferredPreviewPlayRequest_, false);
  notify();
  if (deferred)
    QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
      // Runs from the event loop, after the caller has finished. The rate is tested again because
      // playback may have started meanwhile, and toggling would then pause it.
      if (alive.lock() && players_ && players_->rate() == 0) togglePlayback();
    });
  return true;
}

void TimelineViewModel::abandonPreviewPlaybackPreparation(std::uint64_t generation) {
  if (generation != previewPlaybackPreparationGeneration_) return;
  // Moving the generation on makes a late markPreviewPlaybackReady for the abandoned one fail. The
  // gate opens all the same, so playing stays possible, but a queued request is dropped.
  ++previewPlaybackPreparationGeneration_;
  hasDeferredPreviewPlayRequest_ = false;
  isPreviewPlaybackReady_ = true;
  notify();
}

// Takes output time, limits it to the timeline and sends the players the matching source time.
// With keepsCurrentTime the players move while the time shown stays put.
void TimelineViewModel::seek(double outputTime, bool keepsCurrentTime) {
  double t = 0;
  double source = 0;
  if (segmentManager_) {
    t = std::max(std::min(outputTime, segmentManager_->totalOutputDuration()), 0.0);
    source = segmentManager_->sourceTimeForOutputTime(t);
    timelineLog().debug(formatLine("[TIMELINE] Seek outputTime=%.2f \u2192 sourceTime=%.2f", t, source));
  } else {
    t = std::max(std::min(outputTime, project_.totalDuration), 0.0);
    source = t;
  }
  if (!keepsCurrentTime) setCurrentTime(t);
  if (!players_) return;
  // Holds off periodicTick, which would otherwise publish the players' old position over the new
  // time. It is set before the call, so a completion that runs at once is not overwritten.
  isSeekingProgrammatically_ = true;
  const bool throughSegments = segmentManager_ != nullptr;
  players_->seek(source, [this, source, throughSegments, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.lock()) return;
    isSeekingProgrammatically_ = false;
    // The seek itself must not look like a crossing to the next tick. The call after it then
    // applies the speed of the segment the seek landed in.
    lastPeriodicSourceTime_ = source;
    if (throughSegments) handleBoundaryCrossing("seek_completion");
  });
}

void TimelineViewModel::skip(double seconds) {
  seek(currentTime_ + seconds);
  // Comes after the seek, so the scroll request that following posts is computed from the new
  // time.
  if (followState_ == TimelineFollowState::suspendedByUser) engageFollow(FollowEngagementSource::reengageSeek);
}

void TimelineViewModel::periodicTick() {
  if (!players_) return;
  const double rate = players_->rate();
  // A rate that is zero, negative or not a number means there is nothing to publish; a pending
  // seek or a hover must not be overridden by the players' position.
  if (!(std::isfinite(rate) && rate > 0) || isSeekingProgrammatically_ || hoverTime_) return;
  const double t = players_->currentSourceTime();
  if (!segmentManager_) {
    setCurrentTime(t);
    if (players_->itemDuration() > 0 && t >= players_->itemDuration()) pausePlayers();
    return;
  }
  // The position lies in a cut, so it has no place in the output; the current time keeps its last
  // value until the jump has landed.
  if (!segmentManager_->segmentContaining(t)) {
    skipDeletedContent(t);
    lastPeriodicSourceTime_ = t;
    return;
  }
  double o = t;
  if (const auto mapped = segmentManager_->outputTimeForSourceTime(t)) {
    o = *mapped;
    setCurrentTime(o);
  } else {
    timelineLog().debug(formatLine("[PLAYBACK] Source time %.2f is in deleted segment", t));
  }
  // Handlers run inside setCurrentTime and may have paused, so the state is read after it. The
  // crossing is looked for since the last tick, and the guard then checks the rate for the present
  // position.
  if (isPlaying_) {
    const auto boundaries = segmentManager_->enabledSegmentBoundaries();
    if (const auto crossed = crossedBoundary(boundaries, lastPeriodicSourceTime_, t)) handlePeriodicCrossing(*crossed);
    guardPlaybackRate(t, o);
  }
  lastPeriodicSourceTime_ = t;
}

// Expects ascending times and returns the first one met in the direction of travel: with 5 and 10,
// moving from 4 to 11 gives 5, and from 11 to 4 gives 10. Going forward the start is excluded and
// the end included, so a tick that lands on a boundary reports it once and the next tick does not
// repeat it.
std::optional<double> crossedBoundary(const std::vector<double>& times, double from, double to) {
  if (times.empty() || from == to) return std::nullopt;
  if (from < to) {
    for (const double time : times)
      if (from < time && time <= to) return time;
  } else {
    for (auto it = times.rbegin(); it != times.rend(); ++it)
      if (to < *it && *it <= from) return *it;
  }
  return std::nullopt;
}

void TimelineViewModel::skipDeletedContent(double t) {
  if (!segmentManager_ || !players_) return;
  const double wall = now();
  // The tick and the boundary handler can both ask for the same jump. A request within 0.001 s of
  // the last position and less than 0.3 s after it is dropped, so the seek is not issued again
  // while it is under way.
  if (lastSkipSourceTime_ && std::abs(*lastSkipSourceTime_ - t) <= 0.001 && lastSkipTimestamp_ && wall - *lastSkipTimestamp_ < 0.3) {
    timelineLog().debug(formatLine("[PLAYBACK] Skip suppressed (recent) at sourceTime=%.2f", t));
    return;
  }
  lastSkipSourceTime_ = t;
  lastSkipTimestamp_ = wall;
  // Takes the first kept segment that starts after t, which is the nearest one as long as the list
  // is in source order.
  for (const auto& segment : segmentManager_->enabledSegments()) {
    if (segment.sourceStartTime <= t) continue;
    const double start = segment.sourceStartTime;
    timelineLog().info(formatLine("[PLAYBACK] Skipping deleted content: sourceTime=%.2f \u2192 %.2f (jump=%.2fs)", t, start, start - t));
    isSeekingProgrammatically_ = true;
    // Unlike the completion in seek(), this one leaves the speed alone; the next ticks find the
    // crossing or the wrong rate and set the new segment's speed.
    players_->seek(start, [this, start, alive = std::weak_ptr<bool>(alive_)] {
      if (!alive.lock()) return;
      isSeekingProgrammatically_ = false;
      const auto output = segmentManager_ ? segmentManager_->outputTimeForSourceTime(start) : std::nullopt;
      timelineLog().debug(formatLine("[PLAYBACK] Skip completed \u2192 sourceTime=%.2f (output\u2248%.2f)", start, output.value_or(start)));
    });
    return;
  }
  timelineLog().info("[PLAYBACK] No more enabled segments, stopping playback");
  // Nothing is kept after this point. Showing the full duration lets play() recognise the end and
  // start over from the beginning.
  pausePlayers();
  setCurrentTime(timelineDuration());
}

// --- boundaries, speed and the rate guard ---

void TimelineViewModel::registerBoundaryObservers() {
  if (!players_) return;
  // The observer is bound to the boundary times given at registration, so any change of segments
  // needs the old one removed and a new one added.
  if (boundaryObserverToken_) {
    players_->removeBoundaryObserver(boundaryObserverToken_);
    boundaryObserverToken_ = 0;
  }
  if (!segmentManager_) return;
  const auto boundaries = segmentManager_->enabledSegmentBoundaries();
  if (boundaries.empty()) return;
  std::ostringstream times;
  for (std::size_t i = 0; i < boundaries.size(); ++i) times << (i ? ", " : "") << formatLine("%.3f", boundaries[i]);
  timelineLog().info(formatLine("[BOUNDARY_OBSERVE] Registering %d boundaries: [%s]", static_cast<int>(boundaries.size()), times.str().c_str()));
  std::ostringstream segments;
  int index = 0;
  for (const auto& segment : segmentManager_->enabledSegments())
    segments << (index ? " " : "")
             << formatLine("seg%d[%.2f-%.2f @%.1fx]", index, segment.sourceStartTime, segment.sourceEndTime, static_cast<double>(segment.playbackSpeed)),
        ++index;
  timelineLog().info(formatLine("[BOUNDARY_OBSERVE] Segments: %s", segments.str().c_str()));
  timelineLog().info(formatLine("[BOUNDARY_OBSERVE] Player context: time=%.4f isPlaying=%s rate=%.2f", players_->currentSourceTime(),
                                yesNo(isPlaying_), players_->rate()));
  boundaryObserverToken_ = players_->addBoundaryObserver(boundaries, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (alive.lock()) handleBoundaryCrossing("boundary_observer");
  });
  timelineLog().info(formatLine("[PLAYBACK] Setup boundary observer for %d boundaries", static_cast<int>(boundaries.size())));
}

// Returns the first boundary inside the window, not the nearest. segmentManager_ is used
// unchecked, so callers must have tested it.
std::optional<double> TimelineViewModel::snappedBoundary(double sourceTime) const {
  for (const double boundary : segmentManager_->enabledSegmentBoundaries())
    if (std::abs(boundary - sourceTime) < kSnapWindow) return boundary;
  return std::nullopt;
}

// Applies the speed of the segment under the players, or jumps if there is none. Players can
// report a time just short of the boundary they reached: 9.98 at a boundary of 10 becomes 10.001,
// which selects the following segment instead of the one ending. If a cut begins at 10, the same
// step finds no segment and starts the jump at once.
void TimelineViewModel::handleBoundaryCrossing(std::string_view trigger) {
  if (!segmentManager_ || !players_) return;
  const double raw = players_->currentSourceTime();
  if (trigger == "boundary_observer") ++boundaryObserverCount_;
  timelineLog().info(formatLine("[BOUNDARY_CALLBACK] trigger=%s rawTime=%.4f isPlaying=%s playerRate=%.2f", std::string(trigger).c_str(), raw,
                                yesNo(isPlaying_), players_->rate()));
  double t = raw;
  if (const auto boundary = snappedBoundary(raw)) {
    t = *boundary + kSnapOffset;
    timelineLog().debug(formatLine("[BOUNDARY_CALLBACK] Snapped: raw=%.4f \u2192 boundary=%.4f \u2192 adjusted=%.4f", raw, *boundary, t));
  } else {
    timelineLog().debug(formatLine("[BOUNDARY_CALLBACK] No snap needed, rawTime=%.4f not near any boundary", raw));
  }
  const auto segment = segmentManager_->segmentContaining(t);
  if (!segment) {
    timelineLog().info(formatLine("[BOUNDARY_CALLBACK] No segment found at sourceTime=%.4f, triggering skip", t));
    // Only a playing edit jumps; a paused playhead may rest on a cut's edge.
    if (isPlaying_) skipDeletedContent(t);
    return;
  }
  const float speed = segment->playbackSpeed;
  timelineLog().info(formatLine("[BOUNDARY_CALLBACK] Found segment: [%.2f-%.2f] speed=%.2fx | playerRate=%.2f | isPlaying=%s", segment->sourceStartTime,
                                segment->sourceEndTime, static_cast<double>(speed), players_->rate(), yesNo(isPlaying_)));
  // Compared as float, the type of playbackSpeed; a speed such as 1.1 would differ from its double
  // form. The rate is set directly, as the playing state does not change.
  if (isPlaying_ && static_cast<float>(players_->rate()) != speed) {
    const double old = players_->rate();
    players_->setRate(speed);
    timelineLog().info(formatLine("[PLAYBACK] Speed changed: %.2fx \u2192 %.2fx at sourceTime=%.4f (raw=%.4f)", old, static_cast<double>(speed), t, raw));
  } else if (isPlaying_) {
    timelineLog().debug(formatLine("[BOUNDARY_CALLBACK] No speed change: rate already matches (%.2fx)", static_cast<double>(speed)));
  } else {
    timelineLog().debug("[BOUNDARY_CALLBACK] No speed change: not playing");
  }
}

// Restores the segment's speed on a tick when the players' rate has drifted from it. It snaps to
// boundaries just as handleBoundaryCrossing does; without that, a tick at 9.98 would bring back
// the old speed right after the handler had set the new one for the segment at 10.
void TimelineViewModel::guardPlaybackRate(double sourceTime, double outputTime) {
  double src = sourceTime;
  const auto boundary = snappedBoundary(sourceTime);
  if (boundary) src = *boundary + kSnapOffset;
  const auto segment = segmentManager_->segmentContaining(src);
  if (!segment) return;
  const float speed = segment->playbackSpeed;
  const auto rate = static_cast<float>(players_->rate());
  if (std::abs(rate - speed) <= kRateTolerance) return;
  const double wall = now();
  // Holds back the log line alone: the same segment is logged again after 0.25 s, while the rate
  // below is corrected every time.
  if (!(lastRateGuardedSegmentID_ == segment->id && lastRateGuardLogTime_ && wall - *lastRateGuardLogTime_ < kGuardLogInterval)) {
    timelineLog().info(formatLine("[PLAYBACK_GUARD] Rate corrected \u2192 player=%.2fx camera=%.2fx expected=%.2fx src=%.4f out=%.4f seg=[%.2f-%.2f] snap=%s "
                                  "boundary=%.4f",
                                  static_cast<double>(rate), static_cast<double>(rate), static_cast<double>(speed), src, outputTime,
                                  segment->sourceStartTime, segment->sourceEndTime, yesNo(boundary.has_value()), boundary.value_or(-1)));
    lastRateGuardedSegmentID_ = segment->id;
    lastRateGuardLogTime_ = wall;
  }
  players_->setRate(speed);
}

void TimelineViewModel::handlePeriodicCrossing(double boundary) {
  ++periodicCrossingCount_;
  // Looks just past the boundary to find the segment beginning there. If a cut begins there
  // instead, nothing is changed here; the tick jumps once the position itself lies in the cut.
  const auto segment = segmentManager_->segmentContaining(boundary + kSnapOffset);
  if (!segment) {
    timelineLog().info(formatLine("[PERIODIC_CROSSING] Boundary %.3fs crossed but no segment found (deleted?)", boundary));
    return;
  }
  const double rate = players_->rate();
  const auto speed = static_cast<double>(segment->playbackSpeed);
  timelineLog().info(formatLine("[PERIODIC_CROSSING] Boundary %.3fs \u2192 segment [%.2f-%.2f] speed=%.1fx (was %.1fx)", boundary, segment->sourceStartTime,
                                segment->sourceEndTime, speed, rate));
  if (isPlaying_ && std::abs(static_cast<float>(rate) - segment->playbackSpeed) > kRateTolerance) {
    players_->setRate(speed);
    timelineLog().info(formatLine("[PERIODIC_CROSSING] Rate applied: %.2fx \u2192 %.2fx", rate, speed));
  }
}

void TimelineViewModel::logBoundaryStats() const {
  // With a single boundary or none there is no crossing to expect, and the percentage below would
  // divide by zero.
  if (expectedBoundaryCount_ < 1) return;
  timelineLog().info(formatLine("[BOUNDARY_STATS] Session: expected=%d observer=%d periodic=%d (observer hit rate: %.0f%%)", expectedBoundaryCount_,
                                boundaryObserverCount_, periodicCrossingCount_, 100.0 * boundaryObserverCount_ / expectedBoundaryCount_));
}

// --- following ---

void TimelineViewModel::requestFollowScroll(TimelineScrollUpdateMode mode) {
  // Centres the playhead: at 60 s, 20 px per second and a width of 800, x is 1200 - 400 = 800. The
  // result is held between 0 and the last full viewport, so near either end the playhead leaves
  // the centre.
  const double pps = pixelsPerSecond();
  double x = currentTime_ * pps - viewportWidth_ * 0.5;
  x = std::min(x, timelineContentWidth() - viewportWidth_);
  // Written as a negation so that NaN, which fails every comparison, also becomes 0.
  if (!(x >= 0)) x = 0;
  if (!std::isfinite(pps) || !std::isfinite(viewportWidth_)) x = 0;
  if (!std::isfinite(x)) return;
  // Until the animation has run its course followTick posts no linear scroll, which would
  // otherwise replace it on the next tick.
  if (mode.kind == TimelineScrollUpdateMode::Kind::animated) linearFollowSuppressedUntil_ = now() + mode.duration;
  postScrollRequest(x, mode);
}

void TimelineViewModel::engageFollow(FollowEngagementSource source) {
  const auto previous = followState_;
  followState_ = TimelineFollowState::following;
  // Restarts the jump measurement from here, so time that passed before following began is not
  // taken for a jump.
  lastFollowTickTime_ = currentTime_;
  lastFollowTickWall_ = now();
  sendFollowEvent("follow_engaged", {{"via", std::string(toString(source))}});
  // Coming back from a suspension also reports how long it lasted and shows the confirmation;
  // starting from idle does neither.
  if (previous == TimelineFollowState::suspendedByUser) {
    sendSuspendedDuration();
    showFollowConfirmationPill();
  }
  const bool reduceMotion = options_.reduceMotion && options_.reduceMotion();
  requestFollowScroll(reduceMotion ? TimelineScrollUpdateMode::instant() : TimelineScrollUpdateMode::animated(kEngageAnimation));
  notify();
}

void TimelineViewModel::endFollow() {
  if (followState_ == TimelineFollowState::idle) return;
  // Sent before the state changes, so the event still carries the suspended state. Listeners are
  // told of the new state by setIsPlaying, which notifies after this call.
  if (followState_ == TimelineFollowState::suspendedByUser) sendSuspendedDuration();
  followState_ = TimelineFollowState::idle;
  hideFollowConfirmationPill();
}

void TimelineViewModel::suspendFollow(TimelineFollowSuspendCause cause) {
  if (followState_ != TimelineFollowState::following) return;
  followState_ = TimelineFollowState::suspendedByUser;
  hideFollowConfirmationPill();
  suspendedStartedAt_ = now();
  sendFollowEvent("follow_suspended", {{"cause", std::string(toString(cause))}});
  notify();
}

// Returns true when the key was used to resume following, false when it is free for another
// purpose.
bool TimelineViewModel::handleEscapeForFollow() {
  if (followState_ != TimelineFollowState::suspendedByUser) return false;
  engageFollow(FollowEngagementSource::reengageEscape);
  return true;
}

void TimelineViewModel::followTick(double previous, double time) {
  if (previous == time) return;
  const double wall = now();
  // The reference point is kept current even while not following, so it is never stale when
  // following resumes.
  if (followState_ != TimelineFollowState::following) {
    lastFollowTickTime_ = time;
    lastFollowTickWall_ = wall;
    return;
  }
  const double elapsed = lastFollowTickWall_ > 0 ? wall - lastFollowTickWall_ : 0;
  const double step = std::abs(time - lastFollowTickTime_);
  // A jump is a step longer than the elapsed wall time plus 0.2 s: moving 3 s within 0.02 s
  // exceeds 0.22 and scrolls with an animation, or instantly under reduced motion. Ordinary
  // progress falls through to the linear scroll. A clock that went backwards does not count as a
  // jump.
  if (std::isfinite(time) && std::isfinite(lastFollowTickTime_) && isPlaying_ && std::isfinite(elapsed) && elapsed >= 0 &&
      step > elapsed + kJumpThreshold) {
    sendFollowEvent("follow_jump_animated", {{"delta_seconds", step}});
    const bool reduceMotion = options_.reduceMotion && options_.reduceMotion();
    requestFollowScroll(reduceMotion ? TimelineScrollUpdateMode::instant() : TimelineScrollUpdateMode::animated(kJumpAnimation));
  } else if (wall >= linearFollowSuppressedUntil_) {
    requestFollowScroll(TimelineScrollUpdateMode::linear());
  }
  lastFollowTickTime_ = time;
  lastFollowTickWall_ = wall;
}

void TimelineViewModel::showFollowConfirmationPill() {
  showFollowConfirmation_ = true;
  // Starting a running timer restarts it, so a second confirmation stays up for its full time.
  followConfirmationTimer_.start();
}

void TimelineViewModel::hideFollowConfirmationPill() {
  followConfirmationTimer_.stop();
  if (!std::exchange(showFollowConfirmation_, false)) return;
  notify();
}

void TimelineViewModel::sendSuspendedDuration() {
  if (!suspendedStartedAt_) return;
  const auto ms = static_cast<long long>(std::max((now() - *suspendedStartedAt_) * 1000, 0.0));
  // Cleared once read, so each suspension is reported a single time.
  suspendedStartedAt_.reset();
  sendFollowEvent("follow_suspended_duration", {{"duration_ms", ms}});
}

void TimelineViewModel::sendFollowEvent(std::string_view name, TelemetryProperties properties) {
  TelemetryProperties all{{"playback_rate", isPlaying_ ? 1.0 : 0.0},
                          {"pixels_per_second", pixelsPerSecond()},
                          {"follow_state", std::string(toString(followState_))}};
  // The caller's properties win over the common ones where a key appears in both.
  for (auto& [key, value] : properties) all.insert_or_assign(key, std::move(value));
  sendEvent(name, all);
}

void TimelineViewModel::sendEvent(std::string_view name, const TelemetryProperties& properties) {
  // A supplied captureEvent replaces the shared analytics entirely; an event never goes to both.
  if (options_.captureEvent) options_.captureEvent(name, properties);
  else ProductAnalytics::shared().capture(name, properties);
}

}  // namespace qf

#pragma once
// The one model behind the editor's timeline: the playhead (output seconds), the playing flag, zoom
// and scroll geometry, hover and selection, following of the playhead, and playback of the edit on
// the preview's players: cuts are jumped over and each kept segment plays at its speed on both
// players, through boundary observers at the kept segments' edges, a 0.05 s tick that maps the
// player's source time back to the playhead and catches what the observers missed, and a rate
// guard. Views read its values and call its operations; none keeps a second copy.
//
//   TimelineViewModel model(TimelineProject::forRecording("screen.mov", 12.5), {.players = &players});
//   model.setSegmentManager(&segments);   // boundaries follow every edit
//   model.updateViewportWidth(1200);
//   model.togglePlayback();
//
// Main thread only.
#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "editing/EditorFunnelTelemetryContext.h"
#include "editing/SegmentManager.h"
#include "editor/TimelineFollow.h"
#include "editor/TimelinePlayers.h"
#include "editor/TimelineProject.h"
#include "telemetry/TelemetryValue.h"

namespace qf {

// Places times at x = time × pixelsPerSecond in the timeline's content.
struct TimelineGeometry {
  double pixelsPerSecond = 1;
  double scrollOffset = 0;
  double viewportWidth = 0;
  double trackNameAreaWidth = 70;
  double totalDuration = 0;
  bool operator==(const TimelineGeometry&) const = default;
};

// The first of `times` passed moving from `from` to `to` (scanning from the end when moving back).
std::optional<double> crossedBoundary(const std::vector<double>& times, double from, double to);

class TimelineViewModel {
public:
  struct Options {
    TimelinePlayers* players = nullptr;  // none: nothing plays (the model alone)
    // Follow events; the shared product analytics when empty.
    std::function<void(std::string_view, const TelemetryProperties&)> captureEvent;
    std::function<double()> clock;          // wall seconds; the host clock when empty
    std::function<bool()> reduceMotion;     // our own setting, off when empty
  };

  static constexpr double kMaxVisibleDuration = 86400;
  static constexpr double kDefaultZoomLevel = 48;
  static constexpr double kMinZoomLevel = 1;
  static constexpr double kTickInterval = 0.05;

  explicit TimelineViewModel(TimelineProject project) : TimelineViewModel(std::move(project), Options{}) {}
  TimelineViewModel(TimelineProject project, Options options);
  ~TimelineViewModel();
  TimelineViewModel(const TimelineViewModel&) = delete;
  TimelineViewModel& operator=(const TimelineViewModel&) = delete;

  // Called after every change of a published value; the token removes the handler.
  std::uint64_t addChangeHandler(std::function<void()> handler);
  void removeChangeHandler(std::uint64_t token);

  // --- published values ---
  const TimelineProject& project() const { return project_; }
  double currentTime() const { return currentTime_; }
  void setCurrentTime(double time);
  bool isPlaying() const { return isPlaying_; }
  bool isPreviewPlaybackReady() const { return isPreviewPlaybackReady_; }
  double zoomLevel() const { return zoomLevel_; }
  void setZoomLevel(double level);  // clamped to [1, maxZoomLevel]
  bool timelineIsCollapsed() const { return timelineIsCollapsed_; }
  void setTimelineIsCollapsed(bool collapsed);
  double currentScrollViewContentOffset() const { return scrollOffset_; }
  void setCurrentScrollViewContentOffset(double x);
  double viewportWidth() const { return viewportWidth_; }
  std::optional<double> hoverTime() const { return hoverTime_; }
  void setHoverTime(std::optional<double> time);
  std::optional<Uuid> selectedClipID() const { return selectedClipID_; }
  void setSelectedClipID(std::optional<Uuid> id);
  std::optional<Uuid> selectedSegmentID() const { return selectedSegmentID_; }
  void setSelectedSegmentID(std::optional<Uuid> id);
  TimelineFollowState followState() const { return followState_; }
  const TimelineScrollRequest& followScrollRequest() const { return followScrollRequest_; }
  bool showFollowConfirmation() const { return showFollowConfirmation_; }

  // --- geometry and zoom ---
  SegmentManager* segmentManager() const { return segmentManager_; }
  double timelineDuration() const;
  double pixelsPerSecond() const;
  double maxZoomLevel() const;
  double timelineContentWidth() const;
  TimelineGeometry geometry() const;
  double visibleDuration() const { return kMaxVisibleDuration / zoomLevel_; }

  // Zooms around the viewport centre (around the playhead while following); above 1 zooms out.
  void applyZoomFactor(double factor);
  void zoomToFit();
  // The first zoom for a freshly loaded recording of `duration` seconds.
  void resetZoomForDuration(double duration);
  void updateViewportWidth(double width);
  void selectClip(std::optional<Uuid> id);

  // The identifiers of the editor session now open, for the play events.
  void beginEditorSession(EditorFunnelTelemetryContext context) { editorFunnelTelemetryContext_ = std::move(context); }

  // Links the session's segments: boundaries are rebuilt after every edit. None unlinks.
  void setSegmentManager(SegmentManager* manager);

  // --- playback ---
  void togglePlayback();
  // The preview bumps the generation and clears readiness while it prepares what playing needs;
  // a play pressed meanwhile is queued and starts when the current generation reports ready.
  std::uint64_t beginPreviewPlaybackPreparation();
  bool markPreviewPlaybackReady(std::uint64_t generation);
  void abandonPreviewPlaybackPreparation(std::uint64_t generation);
  bool hasDeferredPreviewPlayRequest() const { return hasDeferredPreviewPlayRequest_; }
  // Output seconds, clamped to the timeline. `keepsCurrentTime` moves only the preview (scrubbing
  // and hovering show a frame without committing the playhead).
  void seek(double outputTime, bool keepsCurrentTime = false);
  // A keyboard step: re-engages following when the user had suspended it.
  void skip(double seconds);
  // The speed of the segment under the players now (1 without segments).
  double playbackSpeedAt(double sourceTime) const;

  // --- following ---
  void engageFollow(FollowEngagementSource source);
  void suspendFollow(TimelineFollowSuspendCause cause);
  void suspendFollowForDragScrub() { suspendFollow(TimelineFollowSuspendCause::dragScrub); }
  // Escape: resumes following when the user had suspended it; false leaves the key to others.
  bool handleEscapeForFollow();
  void hideFollowConfirmationPill();
  static constexpr double kFollowConfirmationSeconds = 0.9;

  // Statistics of the current play session (boundary observer hits against expected edges).
  struct BoundaryStats {
    int expected = 0;
    int observer = 0;
    int periodic = 0;
  };
  BoundaryStats boundaryStats() const { return {expectedBoundaryCount_, boundaryObserverCount_, periodicCrossingCount_}; }

  // For the periodic tick and tests: one tick at the players' current time.
  void periodicTick();

private:
  void notify();
  double now() const;
  double clampZoom(double level) const;
  void postScrollRequest(double x, TimelineScrollUpdateMode mode);
  void requestFollowScroll(TimelineScrollUpdateMode mode);
  void setIsPlaying(bool playing);
  void followTick(double previous, double time);
  void endFollow();
  void sendSuspendedDuration();
  void showFollowConfirmationPill();
  void sendFollowEvent(std::string_view name, TelemetryProperties properties);
  void sendEvent(std::string_view name, const TelemetryProperties& properties);

  void play();
  void pausePlayers();
  void applyRate(double rate);
  void registerBoundaryObservers();
  void handleBoundaryCrossing(std::string_view trigger);
  void guardPlaybackRate(double sourceTime, double outputTime);
  void handlePeriodicCrossing(double boundary);
  void skipDeletedContent(double sourceTime);
  void logBoundaryStats() const;
  std::optional<double> snappedBoundary(double sourceTime) const;
  void segmentsChanged();
  void sendMappingsToPlayers();

  TimelineProject project_;
  Options options_;
  TimelinePlayers* players_ = nullptr;
  SegmentManager* segmentManager_ = nullptr;
  std::uint64_t segmentObserverToken_ = 0;
  std::uint64_t boundaryObserverToken_ = 0;

  double currentTime_ = 0;
  bool isPlaying_ = false;
  bool isPreviewPlaybackReady_ = true;
  double zoomLevel_ = kDefaultZoomLevel;
  bool timelineIsCollapsed_ = false;
  double scrollOffset_ = 0;
  double viewportWidth_ = 0;
  std::optional<double> hoverTime_;
  std::optional<Uuid> selectedClipID_;
  std::optional<Uuid> selectedSegmentID_;
  TimelineFollowState followState_ = TimelineFollowState::idle;
  TimelineScrollRequest followScrollRequest_;
  bool showFollowConfirmation_ = false;

  bool isSeekingProgrammatically_ = false;
  std::optional<double> lastSkipSourceTime_;
  std::optional<double> lastSkipTimestamp_;
  std::optional<Uuid> lastRateGuardedSegmentID_;
  std::optional<double> lastRateGuardLogTime_;
  int followScrollSerial_ = 0;
  double lastFollowTickTime_ = 0;
  double lastFollowTickWall_ = 0;
  std::optional<double> suspendedStartedAt_;
  double linearFollowSuppressedUntil_ = 0;
  std::uint64_t previewPlaybackPreparationGeneration_ = 0;
  bool hasDeferredPreviewPlayRequest_ = false;
  double lastPeriodicSourceTime_ = 0;
  int periodicCrossingCount_ = 0;
  int boundaryObserverCount_ = 0;
  int expectedBoundaryCount_ = 0;
  bool hasTrackedPreviewPlay_ = false;
  std::optional<EditorFunnelTelemetryContext> editorFunnelTelemetryContext_;

  QTimer tickTimer_;
  QTimer followConfirmationTimer_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> changeHandlers_;
  std::uint64_t nextChangeHandlerToken_ = 1;
  // Seek completions and queued plays arrive later on the main thread; they check this first.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

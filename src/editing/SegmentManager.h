#pragma once
// The segments of the project open in the editor: pieces of the source recording that are kept
// or deleted and play at their own speed. The edited video (output time) is the enabled segments
// in source order, back to back, each lasting its source length divided by its speed. The
// manager edits the list (split, delete, restore, speed), records each edit in the project's
// history, and maps times between source and output for the timeline, preview and export.
//
// Main thread only. Speed changes apply at once and are recorded after 0.35 s of quiet, one
// record per segment; whatever is still pending when the manager goes away is recorded then.
#include "editing/UndoRedoManager.h"
#include "model/SegmentMapping.h"

#include <QTimer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace qf {

struct EditorFunnelTelemetryBinding {
  EditorFunnelTelemetryContext context;
  bool operator==(const EditorFunnelTelemetryBinding&) const = default;
};

class SegmentManager {
public:
  struct SegmentError {
    // `historyNotSaved`: the edit was made, but the project's history file could not take it.
    // `shorterThanAFrame`: the speed would leave the segment less than one output frame long.
    enum class Case { segmentTooShort, cannotDeleteLastSegment, invalidCutPosition, segmentNotFound, invalidPlaybackSpeed, historyNotSaved,
                      shorterThanAFrame };
    Case kind = Case::invalidCutPosition;
    double minimumSeconds = 0;           // segmentTooShort only
    std::optional<HistoryError> history;  // historyNotSaved only

    std::string description() const;
    bool operator==(const SegmentError&) const = default;
  };

  static constexpr double kMinimumSegmentSeconds = 0.5;
  // One frame at the lowest export frame rate: a segment sped up below it would vanish from an
  // export, or flicker as a single stray frame, so such a speed is refused.
  double minimumOutputSeconds = 1.0 / 30;

  using AnalyticsCapture = std::function<void(std::string_view event, const Json& properties)>;
  // Trim events go to the shared product analytics unless a test passes its own sink.
  explicit SegmentManager(AnalyticsCapture analytics = HistoryTelemetry::product().capture);
  // Records pending speed changes so that closing the editor never drops an edit.
  ~SegmentManager();
  SegmentManager(const SegmentManager&) = delete;
  SegmentManager& operator=(const SegmentManager&) = delete;

  void setUndoRedoManager(std::weak_ptr<UndoRedoManager> manager) { undoRedoManager_ = std::move(manager); }
  const std::vector<VideoSegment>& segments() const { return segments_; }
  // Stored unchanged; `replaceSegments` is the sorting form.
  void setSegments(std::vector<VideoSegment> segments);
  void setSegmentsObserver(std::function<void(const std::vector<VideoSegment>&)> observer) { segmentsObserver_ = std::move(observer); }
  // Further listeners (the timeline) of every republished list and of the scissors flag; the token
  // removes one.
  std::uint64_t addChangeObserver(std::function<void()> observer);
  void removeChangeObserver(std::uint64_t token);
  bool isScissorsModeActive() const { return isScissorsModeActive_; }
  void setScissorsModeActive(bool active);
  void setEditorFunnelTelemetryBinding(std::optional<EditorFunnelTelemetryBinding> binding) { binding_ = std::move(binding); }
  const std::unordered_map<Uuid, std::pair<float, float>>& pendingSpeedChanges() const { return pendingSpeedChanges_; }
  // Told when recording the debounced speed changes in the history fails (the speeds stay applied).
  void setHistoryFailureObserver(std::function<void(const SegmentError&)> observer) { historyFailureObserver_ = std::move(observer); }
  bool hasScheduledSpeedFlush() const { return pendingSpeedWorkItem_ && pendingSpeedWorkItem_->isActive(); }
  double speedChangeDebounceInterval = 0.35;

  std::vector<VideoSegment> enabledSegments() const;
  std::vector<VideoSegment> disabledSegments() const;
  bool hasCuts() const;
  bool hasSpeedChanges() const;
  double totalOutputDuration() const;
  double totalSourceDuration() const;

  void initializeSingleSegment(double sourceDuration);
  void replaceSegments(std::vector<VideoSegment> segments);
  void toggleScissorsMode();
  std::expected<void, SegmentError> splitAtSourceTime(double sourceTime);
  std::expected<void, SegmentError> deleteSegment(Uuid id);
  std::expected<void, SegmentError> restoreSegment(Uuid id);
  // Refuses speeds that are zero, negative or not finite, speeds that would leave the segment
  // shorter than `minimumOutputSeconds`, and segments it does not hold; a refusal changes nothing.
  std::expected<void, SegmentError> setSpeed(Uuid id, float speed);
  void queueSpeedChange(const Uuid& id, float before, float after);
  // Records every pending change; the first history failure is returned (all are logged).
  std::expected<void, SegmentError> flushPendingSpeedChanges();
  // Cancels the scheduled flush (the editor does this before it records a layout edit).
  void cancelScheduledSpeedFlush();

  double sourceTimeForOutputTime(double outputTime) const;
  std::optional<double> outputTimeForSourceTime(double sourceTime) const;
  std::optional<VideoSegment> segmentContaining(double sourceTime) const;
  std::vector<double> enabledSegmentBoundaries() const;
  std::optional<std::vector<SegmentMapping>> segmentMappings() const;
  std::vector<ZoomRegion> remapZoomRegions(const std::vector<ZoomRegion>& regions) const;
  std::optional<ZoomRegion> remapZoomRegion(const ZoomRegion& region) const;

private:
  void publish();
  // Stores an edit's result; in debug builds stops when an edit breaks a list that held the invariants.
  void applyEdit(std::vector<VideoSegment> updated);
  std::expected<void, SegmentError> record(const EditOperation& operation);
  void sendTrimEvent(Json properties);

  std::weak_ptr<UndoRedoManager> undoRedoManager_;
  std::vector<VideoSegment> segments_;
  std::function<void(const std::vector<VideoSegment>&)> segmentsObserver_;
  std::vector<std::pair<std::uint64_t, std::function<void()>>> changeObservers_;
  std::uint64_t nextChangeObserverToken_ = 1;
  void notifyChangeObservers();
  bool isScissorsModeActive_ = false;
  std::unordered_map<Uuid, std::pair<float, float>> pendingSpeedChanges_;
  std::unique_ptr<QTimer> pendingSpeedWorkItem_;
  std::function<void(const SegmentError&)> historyFailureObserver_;
  std::optional<EditorFunnelTelemetryBinding> binding_;
  AnalyticsCapture analytics_;
};

}  // namespace qf

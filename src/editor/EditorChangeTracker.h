#pragma once
// Turns the editor screen's own changes into entries of the project's history: a burst of
// settings changes becomes one "settingsUpdate" 0.35 s after its last change (the project is
// marked changed at once, so the autosave follows 0.6 s after the last change), and a bulk zoom
// change (all zooms off or on, all deleted) becomes one "zoomStateReplace" at once.
//
// The editor view owns one over its session. Commands that must see pending changes as entries of
// their own (undo, redo, a crop, closing) call `recordPendingChanges` first; closing the editor
// does so too, so a change made just before the window closes is kept. Main thread only.
#include "model/ZoomRegion.h"
#include "platform/system/Uuid.h"
#include "project/SettingsSnapshot.h"

#include <QObject>

#include <optional>
#include <string>
#include <vector>

namespace qf {

class EditorSession;

class EditorChangeTracker {
public:
  // Quiet time before a settings change is recorded.
  static constexpr int kSettingsDebounceMilliseconds = 350;

  explicit EditorChangeTracker(EditorSession& session);
  EditorChangeTracker(const EditorChangeTracker&) = delete;
  EditorChangeTracker& operator=(const EditorChangeTracker&) = delete;

  // The editor's settings as they stand now: the pending ones, else the session's.
  const SettingsSnapshot& currentSettings() const;
  // The user changed a setting: `settings` is the whole snapshot after the change.
  void settingsSnapshotDidChange(const SettingsSnapshot& settings);
  bool hasPendingSettings() const { return pendingSettings_.has_value(); }
  // Records a pending settings snapshot now (the current one, not the one first scheduled).
  void recordPendingChanges();

  // One history entry for all zoom regions and the switch; nothing when both stand so already.
  bool applyZoomStateChange(const std::vector<ZoomRegion>& regions, bool effectsEnabled, const std::string& reason);
  // "Disable All Zooms" / "Enable All Zooms": every region kept, the switch flipped.
  bool toggleAllZooms();
  // "Delete All": no regions, zoom effects on.
  bool deleteAllZooms();

private:
  void recordSettings(const Uuid& workItem);

  EditorSession& session_;
  std::optional<SettingsSnapshot> pendingSettings_;
  // A replaced work item finds another id here and does nothing.
  Uuid pendingSettingsID_ = Uuid::random();
  // The work items' receiver: they go with the tracker.
  QObject workItems_;
};

}  // namespace qf

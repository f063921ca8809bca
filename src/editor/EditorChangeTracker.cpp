/*
 * Holds the newest settings snapshot until 350 ms pass without another change, then hands it to
 * the session, while zoom changes reach the session at once. A zoom change first flushes the
 * waiting snapshot, so the session receives the two in the order they were made. A random id ties
 * each timer to the snapshot it was started for, so a timer whose snapshot was replaced or already
 * flushed fires without effect.
 */
#include "editor/EditorChangeTracker.h"

#include "editor/EditorLog.h"
#include "editor/EditorSession.h"

#include <QTimer>

#include <fmt/format.h>

namespace qf {

EditorChangeTracker::EditorChangeTracker(EditorSession& session) : session_(session) {}

const SettingsSnapshot& EditorChangeTracker::currentSettings() const { return pendingSettings_ ? *pendingSettings_ : session_.settings(); }

void EditorChangeTracker::settingsSnapshotDidChange(const SettingsSnapshot& settings) {
  // Values the editor writes while it opens a project are not the user's changes.
  if (session_.projectSessionLoadErrorMessage() || session_.isProjectInitializing() || session_.isApplyingLoadOnlyStateChanges()) return;
  // The pending snapshot is compared before the session's, so a repeated value neither restarts
  // the wait nor marks the project again.
  if (settings == currentSettings()) return;
  if (!session_.isApplyingUndoRedo() && session_.undoRedoManager()) {
    pendingSettings_ = settings;
    pendingSettingsID_ = Uuid::random();
    // Changes at 0, 100 and 200 ms start timers due at 350, 450 and 550: the first two find a
    // newer id, and the third records the last snapshot.
    QTimer::singleShot(kSettingsDebounceMilliseconds, &workItems_, [this, id = pendingSettingsID_] { recordSettings(id); });
  }
  if (!session_.isApplyingUndoRedo()) session_.markUnsavedChanges("settings");
}

void EditorChangeTracker::recordSettings(const Uuid& workItem) {
  if (workItem != pendingSettingsID_ || !pendingSettings_) return;
  const SettingsSnapshot settings = std::move(*pendingSettings_);
  pendingSettings_.reset();
  // `workItem` may be a reference to `pendingSettingsID_` itself, so it must not be read after
  // this.
  pendingSettingsID_ = Uuid::random();
  session_.updateSettings(settings);
  EditorLog::project().info("[UNDO_REDO] Settings snapshot recorded (settings)");
}

void EditorChangeTracker::recordPendingChanges() {
  if (!pendingSettings_) return;
  recordSettings(pendingSettingsID_);
}

bool EditorChangeTracker::applyZoomStateChange(const std::vector<ZoomRegion>& regions, bool effectsEnabled, const std::string& reason) {
  // Earlier changes keep entries of their own, before this one.
  recordPendingChanges();
  const bool changed = session_.replaceZoomState(regions, effectsEnabled, reason);
  if (changed) EditorLog::project().info(fmt::format("[UNDO_REDO] Zoom state replaced ({}): {} region(s), effects {}", reason, regions.size(), effectsEnabled ? "on" : "off"));
  return changed;
}

bool EditorChangeTracker::toggleAllZooms() {
  const bool enable = !session_.zoomEffectsEnabled();
  return applyZoomStateChange(session_.zoomRegions(), enable, enable ? "zoom-enable-all" : "zoom-disable-all");
}

bool EditorChangeTracker::deleteAllZooms() { return applyZoomStateChange({}, true, "zoom-delete-all"); }

}  // namespace qf

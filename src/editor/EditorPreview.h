#pragma once
// The editor's preview: the item the players show (built off the main thread for each load,
// dropped when a newer load took over; rebuilt after an export), and the still the preview shows
// while its players are released for an export. Its sound (track roles, audio state, mix,
// ducking) is `PreviewSound`, which it owns and tells about each item.
//
// The editor session owns one; it tells it about loads, exports and document changes, and asks
// it for the audio state the export maps. What the preview needs of the session (the current
// load, the screen recording, telemetry) comes through `Context`. Main thread; worker threads
// build items, take the still and analyse speech, and answer on the main thread while this lives.
#include "editing/UndoRedoManager.h"
#include "editor/EditorSessionSeams.h"
#include "editor/PreviewAudioComposition.h"
#include "editor/PreviewAudioMix.h"
#include "editor/PreviewSound.h"
#include "platform/system/Json.h"
#include "platform/system/Uuid.h"
#include "project/EditorAudioState.h"

#include <QImage>
#include <QSize>

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

class EditorPreview {
public:
  enum class ItemReadyAction { seekToZero, finishExportFreeze };
  enum class Restore { notReleased, restoringItem, noItem };

  struct Context {
    std::shared_ptr<EditorPreviewPlayers> players;  // none: no preview (the session alone)
    std::function<Uuid()> currentLoadID;
    std::function<std::optional<std::filesystem::path>()> currentScreenURL;
    // A load's first item became ready or failed (the load is still current).
    std::function<void(const Uuid& loadID, bool ready)> itemOutcome;
    // The recording session that wrote `screenURL`, when the recorder knows it.
    std::function<std::optional<std::string>(const std::filesystem::path& screenURL)> recordingSessionID;
    std::function<std::optional<std::string>()> projectID;
    // Events with the editor's telemetry context; `telemetry` sends as it stands.
    std::function<void(std::string_view event, Json properties)> capture;
    HistoryTelemetry telemetry;
  };

  explicit EditorPreview(Context context);
  ~EditorPreview();
  EditorPreview(const EditorPreview&) = delete;
  EditorPreview& operator=(const EditorPreview&) = delete;

  // --- items ---
  // Builds the first item of a load and installs it, unless a newer load took over meanwhile.
  void startLoadItem(const std::filesystem::path& screenURL, const std::optional<std::filesystem::path>& microphoneURL, const Uuid& loadID);
  // Empties the players (a failed or discarded project); answers of older items become inert.
  void clear();
  void resetReady() { ready_.reset(); }
  const std::optional<bool>& ready() const { return ready_; }
  const std::optional<PreviewPlayerBuildResult>& build() const { return build_; }
  // Each installed item gets its own token; answers for another token are about a replaced item.
  std::uint64_t itemToken() const { return itemToken_; }
  bool isApplyingLoadOnlyStateChanges() const { return isApplyingLoadOnlyStateChanges_; }

  // --- sound ---
  PreviewSound& sound() { return sound_; }
  const PreviewSound& sound() const { return sound_; }

  // --- around an export ---
  // Releases the players once per export and freezes on a still of where playback stood; none
  // when there are no players or they are already released.
  std::optional<ExportPlaybackSnapshot> releaseForExport();
  // Rebuilds the item where playback stood; `itemRestored` runs once the restored item is
  // installed. The freeze ends when that item is ready, at the latest after a second.
  Restore restoreAfterExport(std::function<void()> itemRestored);
  bool isFrozenForExport() const { return isFrozenForExport_; }
  const std::optional<QImage>& exportSnapshot() const { return exportSnapshot_; }
  const std::optional<QSize>& exportSnapshotSize() const { return exportSnapshotSize_; }

private:
  void installLoadItem(PreviewPlayerBuildResult result, const std::filesystem::path& screenURL, const Uuid& loadID);
  void installRestoredItem(const PreviewPlayerBuildResult& result, const ExportPlaybackSnapshot& snapshot, const std::function<void()>& itemRestored);
  void observeItem(std::uint64_t itemToken, ItemReadyAction action, const std::string& reason, bool ready);
  void captureExportSnapshot(const std::filesystem::path& screenURL, double playbackSeconds, const Uuid& token);
  void finishExportFreeze(const Uuid& loadID, const Uuid& snapshotToken);
  void endFreeze();

  Context context_;
  std::optional<bool> ready_;
  std::optional<PreviewPlayerBuildResult> build_;
  std::uint64_t itemToken_ = 0;
  bool isApplyingLoadOnlyStateChanges_ = false;
  std::optional<ExportPlaybackSnapshot> exportPlayback_;
  bool isFrozenForExport_ = false;
  std::optional<QImage> exportSnapshot_;
  std::optional<QSize> exportSnapshotSize_;
  Uuid exportSnapshotToken_ = Uuid::random();
  PreviewSound sound_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

/*
 * Keeps the players on the right item while loads, failures and exports follow each other. An item
 * is built on a worker thread, posted to the main thread, installed if its load is still current,
 * and then reported on through `observeItem`. The load ID tells whether a late answer is about the
 * same load, and `itemToken_`, raised at each install and clear, whether it is about the same
 * item. An export must release before it restores: `exportPlayback_` carries the playback position
 * between the two, and `exportSnapshotToken_` ties the still to its export.
 */
#include "editor/EditorPreview.h"

#include "capture/AudioTrackMapping.h"
#include "editor/EditorLog.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieReader.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/MainThread.h"
#include "project/EditorDiscardTransition.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <QTimer>

#include <cmath>

namespace qf {

namespace fs = std::filesystem;

namespace {

const char* yesNo(bool value) { return value ? "YES" : "NO"; }

const char* toString(EditorPreview::ItemReadyAction action) {
  return action == EditorPreview::ItemReadyAction::seekToZero ? "seekToZero" : "finishExportFreeze";
}

}  // namespace

// The sound object gets functions rather than values, so it sees the item and token that are
// current when it asks. They capture `this`, so the preview has to stay at one address.
EditorPreview::EditorPreview(Context context)
    : context_(std::move(context)),
      sound_(PreviewSound::Context{.players = context_.players,
                                   .currentItem = [this] { return build_ ? &*build_ : nullptr; },
                                   .currentItemToken = [this] { return itemToken_; },
                                   .recordingSessionID = context_.recordingSessionID,
                                   .projectID = context_.projectID,
                                   .capture = context_.capture,
                                   .telemetry = context_.telemetry}) {}

EditorPreview::~EditorPreview() { *alive_ = false; }

void EditorPreview::clear() {
  if (context_.players) context_.players->clearItems();
  ready_.reset();
  build_.reset();
  sound_.clearMixPlan();
  // A ready answer still on its way now carries an old token, and `observeItem` ignores it.
  ++itemToken_;
}

// --- the first item of a load ---

void EditorPreview::startLoadItem(const fs::path& screenURL, const std::optional<fs::path>& microphoneURL, const Uuid& loadID) {
  // The worker uses only its copied arguments. `this` is touched after the main thread has found
  // the weak pointer alive, since the build can outlast the preview.
  startDetachedThread("editor.preview-build", [this, alive = std::weak_ptr<bool>(alive_), screenURL, microphoneURL, loadID] {
    auto result = buildPreviewPlayerItem(screenURL, microphoneURL, microphoneURL.has_value());
    postToMainThread([this, alive, result = std::move(result), screenURL, loadID]() mutable {
      if (alive.expired()) return;
      installLoadItem(std::move(result), screenURL, loadID);
    });
  });
}

void EditorPreview::installLoadItem(PreviewPlayerBuildResult result, const fs::path& screenURL, const Uuid& loadID) {
  const auto currentScreen = context_.currentScreenURL();
  const bool otherScreen = !currentScreen || standardizedURL(*currentScreen) != standardizedURL(screenURL);
  // A build is dropped when its load was replaced, or when the session shows another recording and
  // an item is already in place. With no item yet, a differing recording alone doesn't drop it.
  // Paths are compared in standard form, so two spellings of one file count as the same.
  if (context_.currentLoadID() != loadID || (otherScreen && build_)) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Discarding stale preview build for {}", screenURL.string()));
    return;
  }
  sound_.adoptTrackRoles(result);

  // The switches turned off here describe the file, not an edit of the project.
  isApplyingLoadOnlyStateChanges_ = true;
  sound_.disableUnmappedAudioRoles();
  // The flag falls on a later turn of the event loop, so code that runs in the rest of this turn
  // still sees it raised.
  QTimer::singleShot(0, [this, alive = std::weak_ptr<bool>(alive_)] {
    if (!alive.expired()) isApplyingLoadOnlyStateChanges_ = false;
  });
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Editor bootstrap prepared preview item. sidecarMic={} screenAudio={} previewAudio={} roles={}",
                                      yesNo(result.usedMicrophoneSidecar), result.screenAudioTrackCount, result.previewAudioTrackCount,
                                      fmt::join(describeAudioRoles(result.roleByTrackID), ",")));

  const std::string reason = result.usedMicrophoneSidecar ? "editor bootstrap sidecar composition" : "editor bootstrap";
  // The build and token are set before the players are called, so a ready answer that comes back
  // at once finds both in place.
  build_ = result;
  const std::uint64_t token = ++itemToken_;
  if (context_.players) {
    context_.players->installPreviewPlayerItem(result.item, loadID, [this, alive = std::weak_ptr<bool>(alive_), loadID, token, reason](bool ready) {
      if (alive.expired()) return;
      // Readiness belongs to the load and goes by its ID. The mix goes by the token, which also
      // changes when an export restore replaces the item within the same load.
      if (context_.currentLoadID() == loadID) {
        ready_ = ready;
        if (context_.itemOutcome) context_.itemOutcome(loadID, ready);
      }
      observeItem(token, ItemReadyAction::seekToZero, reason, ready);
    });
  }
  sound_.applyMix(reason, token);
  sound_.diagnoseAudioPath(result, screenURL);
  if (sound_.audioState().autoDuckEnabled) sound_.prepareDucking();
}

// --- item observation ---

void EditorPreview::observeItem(std::uint64_t itemToken, ItemReadyAction action, const std::string& reason, bool ready) {
  const bool matches = itemToken == itemToken_ && build_.has_value();
  // A failure is logged even for a replaced item and stops here. A restored item that fails
  // therefore leaves the freeze to the timer in `restoreAfterExport`.
  if (!ready) {
    EditorLog::audio().error(fmt::format("[AUDIO_PREVIEW] Player item failed. reason={} currentItemMatches={} status=2 error={}", reason,
                                         yesNo(matches), "The preview could not decode the screen recording."));
    return;
  }
  if (!matches) {
    EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Ignoring ready item because a newer player item is active. reason={}", reason));
    return;
  }
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Player item ready. reason={} action={}", reason, toString(action)));
  sound_.applyMix(reason, itemToken);
  // Our players open an item parked at its start with its first frame decoded, which is what the
  // seek to zero and the preroll make of a fresh item; the restored item ends the frozen preview.
  if (action == ItemReadyAction::finishExportFreeze) endFreeze();
}

// The size is dropped with the still because a capture fills it only when it is empty; the next
// export then takes its own.
void EditorPreview::endFreeze() {
  isFrozenForExport_ = false;
  exportSnapshot_.reset();
  exportSnapshotSize_.reset();
}

// --- around an export ---

std::optional<ExportPlaybackSnapshot> EditorPreview::releaseForExport() {
  // Released once per export: a second call before the restore keeps the first snapshot.
  if (!context_.players || exportPlayback_) return std::nullopt;
  exportPlayback_ = context_.players->releaseForExport();
  // The preview shows a still of where it stood while the decoder's memory is given back.
  isFrozenForExport_ = true;
  // A new token cuts off what an earlier export left running: its late still and its freeze timer
  // both compare against this value.
  exportSnapshotToken_ = Uuid::random();
  if (exportPlayback_->screenURL) captureExportSnapshot(*exportPlayback_->screenURL, exportPlayback_->currentTimeSeconds, exportSnapshotToken_);
  return exportPlayback_;
}

void EditorPreview::captureExportSnapshot(const fs::path& screenURL, double playbackSeconds, const Uuid& token) {
  startDetachedThread("editor.export-snapshot", [this, alive = std::weak_ptr<bool>(alive_), screenURL, playbackSeconds, token] {
    // The position is brought into the movie's range: for a 10 second movie, 12.5 becomes 10, and
    // -1 or a value that isn't finite becomes 0. If the length can't be read, only the lower bound
    // applies.
    double t = std::isfinite(playbackSeconds) ? std::max(0.0, playbackSeconds) : 0;
    if (auto duration = MovieAsset(screenURL).loadDuration(); duration && duration->isNumeric()) {
      const double d = duration->seconds();
      if (std::isfinite(d) && d > 0 && t > d) t = d;
    }
    // The frame showing at t; past the last frame's start the last frame.
    std::optional<QImage> image;
    if (auto reader = MovieReader::open(screenURL, {.readsVideo = true})) {
      std::optional<MovieReader::VideoFrame> shown;
      if (reader->seek(MediaTime::fromSeconds(t, 600000))) {
        if (auto frame = reader->nextVideoFrame(); frame && *frame) shown = std::move(**frame);
      }
      // At the very end nothing starts at t: the last frame, found from a second before.
      if (!shown && reader->seek(MediaTime::fromSeconds(std::max(0.0, t - 1.0), 600000))) {
        // Each frame replaces the one before, so the loop ends holding the last. For t = 10
        // reading starts at 9; for t = 0.4 it starts at 0.
        for (auto frame = reader->nextVideoFrame(); frame && *frame; frame = reader->nextVideoFrame()) shown = std::move(**frame);
      }
      if (shown) {
        const auto& pixels = shown->pixels;
        // The first image only points into the frame's memory, row by row at the frame's own
        // stride. `copy` gives it its own pixels, because the frame is gone when this block ends.
        image = QImage(pixels.planeData(0), pixels.width(), pixels.height(), static_cast<qsizetype>(pixels.bytesPerRow(0)), QImage::Format_RGB32).copy();
      }
    }
    postToMainThread([this, alive, image, token, t] {
      if (alive.expired() || exportSnapshotToken_ != token) return;
      if (!image) {
        EditorLog::exportUX().error("[EXPORT_PREVIEW] Snapshot capture failed.");
        return;
      }
      // The freeze may have ended while the still was being read; storing it now would leave a
      // still with no freeze to clear it.
      if (!isFrozenForExport_) return;
      exportSnapshot_ = *image;
      if (!exportSnapshotSize_) exportSnapshotSize_ = image->size();
      EditorLog::exportUX().info(fmt::format("[EXPORT_PREVIEW] Snapshot captured size={{{}, {}}} time={:.3f}s", image->width(), image->height(),
                                             std::isfinite(t) ? t : 0.0));
    });
  });
}

EditorPreview::Restore EditorPreview::restoreAfterExport(std::function<void()> itemRestored) {
  if (!context_.players || !exportPlayback_) return Restore::notReleased;
  const ExportPlaybackSnapshot snapshot = *exportPlayback_;
  // Taking the snapshot out at once makes a second call return `notReleased`, and lets the next
  // export release again.
  exportPlayback_.reset();
  EditorLog::exportUX().info("[EXPORT_PREVIEW] Restoring preview players after export.");
  const Uuid loadID = context_.currentLoadID();
  const Uuid snapshotToken = exportSnapshotToken_;
  if (snapshot.screenURL) {
    startDetachedThread("editor.preview-restore", [this, alive = std::weak_ptr<bool>(alive_), snapshot, itemRestored, loadID] {
      auto result = buildPreviewPlayerItem(*snapshot.screenURL, snapshot.microphoneURL, snapshot.microphoneURL.has_value());
      postToMainThread([this, alive, result = std::move(result), snapshot, itemRestored, loadID] {
        if (alive.expired() || context_.currentLoadID() != loadID) return;
        installRestoredItem(result, snapshot, itemRestored);
      });
    });
  }
  // The restored item ends the freeze when it is ready; this is the latest it ends.
  QTimer::singleShot(1000, [this, alive = std::weak_ptr<bool>(alive_), loadID, snapshotToken] {
    if (!alive.expired()) finishExportFreeze(loadID, snapshotToken);
  });
  // `noItem` tells the caller that `itemRestored` won't run, so it has to do that follow-up
  // itself.
  return snapshot.screenURL ? Restore::restoringItem : Restore::noItem;
}

void EditorPreview::installRestoredItem(const PreviewPlayerBuildResult& result, const ExportPlaybackSnapshot& snapshot,
                                        const std::function<void()>& itemRestored) {
  sound_.adoptTrackRoles(result);
  // Ducking goes off when the rebuilt item has no microphone track.
  if (!sound_.audioState().trackID(AudioTrackRole::microphone)) sound_.audioState().autoDuckEnabled = false;
  EditorLog::audio().info(fmt::format("[AUDIO_PREVIEW] Export restore prepared preview item. sidecarMic={} screenAudio={} previewAudio={} roles={}",
                                      result.usedMicrophoneSidecar ? "YES" : "NO", result.screenAudioTrackCount, result.previewAudioTrackCount,
                                      fmt::join(describeAudioRoles(result.roleByTrackID), ",")));
  const std::string reason = result.usedMicrophoneSidecar ? "export restore sidecar composition" : "export restore";
  build_ = result;
  const std::uint64_t token = ++itemToken_;
  context_.players->restorePreviewPlayerItem(result.item, snapshot, [this, alive = std::weak_ptr<bool>(alive_), token, reason](bool ready) {
    if (!alive.expired()) observeItem(token, ItemReadyAction::finishExportFreeze, reason, ready);
  });
  sound_.applyMix(reason, token);
  // Called after the token was raised, so a callback that reads `itemToken` gets the restored
  // item's token.
  if (itemRestored) itemRestored();
}

// The captured ID and token keep an old timer from ending the freeze of a later load or export. If
// the item was ready first, the flag is already down and nothing happens.
void EditorPreview::finishExportFreeze(const Uuid& loadID, const Uuid& snapshotToken) {
  if (context_.currentLoadID() != loadID || exportSnapshotToken_ != snapshotToken || !isFrozenForExport_) return;
  endFreeze();
}

}  // namespace qf

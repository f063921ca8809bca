/*
 * Installs the camera movie beside the main preview, removes it for an export, puts it back and
 * reports how that went. A load installs the plain file at once, while a worker prepares a
 * gap-compensated asset that replaces it if nothing changed meanwhile. releaseForExport records
 * source and position in a snapshot, which both the restore and the later probe work from.
 * Deferred callbacks carry a weak reference to `alive_` and check it before touching the overlay.
 */
#include "editor/EditorCameraOverlay.h"

#include "editor/EditorLog.h"
#include "platform/system/Clock.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/MainThread.h"

#include <fmt/format.h>

#include <QTimer>

#include <cmath>

namespace qf {

namespace fs = std::filesystem;
using CameraPreviewRestore::Outcome;
using CameraPreviewRestore::Source;

namespace {
// A position this close to the start is where a fresh item stands, not where playback was.
constexpr double kFreshItemSeconds = 0.05;
// A paused camera further than this from where it stood was restored off its position.
constexpr double kPositionToleranceSeconds = 0.25;

// Negative delays become 0 and the rest round to the nearest millisecond, so 0.0126 s gives 13.
int milliseconds(double seconds) { return static_cast<int>(std::lround(std::max(0.0, seconds) * 1000)); }
}  // namespace

// Shared by the repeated looks at one restore. `startedAt` stays fixed across them, so the give-up
// time counts from scheduling and not from the latest look.
struct EditorCameraOverlay::Probe {
  RestoreSnapshot snapshot;
  double expectedSeconds = 0;
  bool exportSucceeded = false;
  Subject subject;
  double startedAt = 0;
};

EditorCameraOverlay::EditorCameraOverlay(Context context) : context_(std::move(context)) {}

// Pending callbacks test whether their weak reference has expired, which happens as `alive_` is
// released after this body. They run on the main thread, so destruction belongs there too;
// elsewhere it could fall between the test and the use.
EditorCameraOverlay::~EditorCameraOverlay() { *alive_ = false; }

// Asked for afresh on each use and null when no lookup is set, so callers must test the result.
EditorCameraPlayer* EditorCameraOverlay::player() const { return context_.player ? context_.player() : nullptr; }

// Without a callback the restore counts as allowed.
bool EditorCameraOverlay::isRestoreKilled() const { return context_.isRestoreKilled && context_.isRestoreKilled(); }

void EditorCameraOverlay::load(const std::optional<fs::path>& cameraURL, bool microphoneExists, const Uuid& loadID) {
  EditorCameraPlayer* camera = player();
  // Cleared before the URL is checked, so a project without a camera does not keep the previous
  // one's picture.
  if (camera) camera->clear();
  if (!cameraURL) {
    EditorLog::appDelegate().debug("[EditorLoader] Decision: No camera file found.");
    return;
  }
  EditorLog::appDelegate().debug(fmt::format(
      "[EditorLoader] Decision: Loading camera video overlay. Mic sidecar handled by main preview composition. micFileExists={}",
      microphoneExists ? "YES" : "NO"));
  if (!camera) return;
  // The returned number identifies this installation, letting the later swap tell whether the item
  // is still the same.
  const std::uint64_t item = camera->install(CameraAsset{*cameraURL});
  swapInGapFixedItem(*cameraURL, loadID, item, std::nullopt);
}

void EditorCameraOverlay::swapInGapFixedItem(const fs::path& cameraURL, const Uuid& loadID, std::uint64_t item,
                                             std::optional<double> snapshotSeconds) {
  // The worker uses only its captured copies. Members are read back on the main thread, after the
  // `alive` test, which must stay first in its condition because the rest goes through `this`.
  startDetachedThread("editor.camera-gap-fix", [this, alive = std::weak_ptr<bool>(alive_), cameraURL, loadID, item, snapshotSeconds] {
    CameraAsset asset = makeGapCompensatedCameraAsset(cameraURL);
    postToMainThread([this, alive, asset = std::move(asset), cameraURL, loadID, item, snapshotSeconds] {
      // Only the item this load installed, still playing the plain file, is replaced.
      if (alive.expired() || context_.currentLoadID() != loadID || !asset.isCompensated()) return;
      EditorCameraPlayer* camera = player();
      if (!camera) return;
      const CameraOverlayLook look = camera->look();
      if (look.item != item || look.plainMovie != cameraURL) return;
      double t = look.seconds;
      // A position still near the start says nothing about playback, so the snapshot's is
      // preferred: 0.02 with a snapshot of 12.4 seeks to 12.4, while 3.0 is kept. The negated
      // comparison also catches NaN.
      if (!(t > kFreshItemSeconds) && snapshotSeconds && std::isfinite(*snapshotSeconds)) t = *snapshotSeconds;
      camera->install(asset);
      if (t > kFreshItemSeconds) camera->seek(t, {});
    });
  });
}

EditorCameraOverlay::RestoreSnapshot EditorCameraOverlay::releaseForExport(const std::optional<fs::path>& mainURL,
                                                                           const std::optional<ProjectStore::Paths>& paths) {
  RestoreSnapshot snapshot;
  EditorCameraPlayer* camera = player();
  std::optional<fs::path> packageCamera;
  if (mainURL) packageCamera = paths ? paths->cameraRecordingURL : mainURL->parent_path() / "camera.mov";
  // Everything needed from the player is read here, before the clear at the end discards the item.
  const CameraOverlayLook look = camera ? camera->look() : CameraOverlayLook{};
  // Where the camera item comes back from.
  if (!look.item) snapshot.source = Source::noCamera;
  else if (look.plainMovie) {
    snapshot.source = Source::itemURL;
    snapshot.cameraURL = look.plainMovie;
  } else if (isRestoreKilled()) {
    snapshot.source = Source::disabled;
  } else if (!packageCamera) {
    snapshot.source = Source::noSource;
  } else {
    snapshot.source = Source::packageFallback;
    snapshot.cameraURL = packageCamera;
  }
  // The package file is probed even when nothing will be restored from it, so the report can still
  // describe it.
  snapshot.probeURL = snapshot.cameraURL ? snapshot.cameraURL : packageCamera;
  if (snapshot.probeURL) snapshot.fileAtQuiesce = CameraPreviewRestore::probeFile(snapshot.probeURL);
  snapshot.cameraSeconds = look.seconds;
  EditorLog::exportUX().info(fmt::format("[EXPORT_PREVIEW][CAMERA] snapshot source={} fileExists={} fileBytes={} cameraSeconds={:.2f}",
                                         CameraPreviewRestore::toString(snapshot.source),
                                         snapshot.fileAtQuiesce ? (snapshot.fileAtQuiesce->exists ? "YES" : "NO") : "n/a",
                                         snapshot.fileAtQuiesce ? snapshot.fileAtQuiesce->bytes : -1, look.seconds));
  // The camera's decoder goes too: an export wants the memory.
  if (camera) camera->clear();
  return snapshot;
}

void EditorCameraOverlay::restoreAfterExport(const RestoreSnapshot& snapshot) {
  EditorCameraPlayer* camera = player();
  // The snapshot has no URL for the no-camera, disabled and no-source cases, so those leave the
  // player untouched.
  if (!camera || !snapshot.cameraURL) return;
  const std::uint64_t item = camera->install(CameraAsset{*snapshot.cameraURL});
  if (std::isfinite(snapshot.cameraSeconds)) camera->seek(snapshot.cameraSeconds, {});
  // The fallback plays the plain file; a movie that starts late gets its compensated item back.
  if (snapshot.source == Source::packageFallback) swapInGapFixedItem(*snapshot.cameraURL, context_.currentLoadID(), item, snapshot.cameraSeconds);
}

void EditorCameraOverlay::scheduleRestoreProbe(const RestoreSnapshot& snapshot, const Subject& subject, bool exportSucceeded) {
  // With no camera before the export there is nothing to judge, so no report is made.
  if (snapshot.source == Source::noCamera) return;
  auto probe = std::make_shared<Probe>();
  probe->snapshot = snapshot;
  probe->expectedSeconds = std::isfinite(snapshot.cameraSeconds) ? snapshot.cameraSeconds : 0;
  probe->exportSucceeded = exportSucceeded;
  probe->subject = subject;
  probe->startedAt = hostTimeSeconds();
  // The timer has no owning object to cancel it, so the weak reference is what stops a look after
  // destruction.
  QTimer::singleShot(milliseconds(context_.probeTimes.firstLook), [this, alive = std::weak_ptr<bool>(alive_), probe] {
    if (!alive.expired()) lookAtRestore(probe);
  });
}

void EditorCameraOverlay::lookAtRestore(std::shared_ptr<Probe> probe) {
  // A new load or another main item makes the verdict about something gone: no report.
  if (!context_.isCurrent(probe->subject)) return;
  EditorCameraPlayer* camera = player();
  const CameraOverlayLook look = camera ? camera->look() : CameraOverlayLook{};
  const bool hasItem = look.item != 0;
  // A missing item counts as failed, so both cases share one branch below and are told apart there
  // by `hasItem`.
  const bool failed = hasItem ? look.failed : true;
  bool picture = hasItem && look.hasPicture;
  const bool gapCompensated = hasItem && look.gapCompensated;
  const bool statusUnknown = hasItem && look.statusUnknown;
  const double s = look.seconds;
  bool playing = look.rate != 0;
  const double drift = s - probe->expectedSeconds;

  Outcome outcome = Outcome::notAttempted;
  switch (probe->snapshot.source) {
    case Source::disabled:
      outcome = Outcome::disabled;
      break;
    case Source::noSource:
    case Source::noCamera:
      outcome = Outcome::notAttempted;
      break;
    case Source::itemURL:
    case Source::packageFallback:
      if (failed) {
        outcome = hasItem ? Outcome::itemFailed : Outcome::itemMissing;
      } else if (picture && playing) {
        outcome = Outcome::restored;
      } else if (picture) {
        // Drift matters only when paused, since a playing camera moves on by itself. Expected at
        // 12.0 s, a camera standing at 12.2 is restored and one at 12.4 is off position.
        outcome = !std::isfinite(drift) || std::abs(drift) > kPositionToleranceSeconds ? Outcome::restoredOffPosition : Outcome::restored;
        playing = false;
      } else if (hostTimeSeconds() - probe->startedAt < context_.probeTimes.giveUp) {
        QTimer::singleShot(milliseconds(context_.probeTimes.interval), [this, alive = std::weak_ptr<bool>(alive_), probe] {
          if (!alive.expired()) lookAtRestore(probe);
        });
        // Leaves without reporting, so a probe that looks several times sends one verdict at most.
        return;
      } else {
        // Time is up without a picture: an item whose status is still unknown is pending, not a
        // failure to draw.
        outcome = statusUnknown ? Outcome::pending : Outcome::noPicture;
      }
      break;
  }

  // The file's state before the export is set beside its state now, which shows whether it
  // vanished or changed size in between. A size of -1 stands for a file that was not probed.
  const auto& quiesce = probe->snapshot.fileAtQuiesce;
  const auto verify = CameraPreviewRestore::probeFile(probe->snapshot.probeURL);
  TelemetryProperties properties;
  properties["camera_restore_probe_schema_version"] = 1;
  properties["camera_item_status_unknown"] = statusUnknown;
  properties["camera_file_probed"] = quiesce.has_value() || verify.has_value();
  properties["camera_file_exists_at_quiesce"] = quiesce && quiesce->exists;
  properties["camera_file_bytes_at_quiesce"] = quiesce ? quiesce->bytes : std::int64_t{-1};
  properties["camera_file_exists_at_verify"] = verify && verify->exists;
  properties["camera_file_bytes_at_verify"] = verify ? verify->bytes : std::int64_t{-1};
  properties["camera_restore_source"] = std::string(CameraPreviewRestore::toString(probe->snapshot.source));
  properties["camera_restore_outcome"] = std::string(CameraPreviewRestore::toString(outcome));
  properties["camera_restore_failed"] = !CameraPreviewRestore::isSuccess(outcome);
  properties["camera_item_gap_compensated"] = gapCompensated;
  properties["camera_has_picture"] = picture;
  // Rounded to hundredths, so 0.4167 is sent as 0.42; a drift that is not finite is sent as -1.
  properties["camera_position_drift_seconds"] = std::isfinite(drift) ? std::round(drift * 100) / 100 : -1.0;
  properties["camera_was_playing"] = playing;
  properties["export_succeeded"] = probe->exportSucceeded;
  properties["camera_item_error_domain"] = hasItem && look.errorDomain ? *look.errorDomain : std::string("none");
  // The code is sent only along with a domain, and is 0 otherwise.
  properties["camera_item_error_code"] = hasItem && look.errorDomain ? look.errorCode : 0;
  properties["camera_restore_kill_switch"] = isRestoreKilled();
  CameraPreviewRestore::verifyAfterExport(properties, outcome, context_.reporting);
}

}  // namespace qf

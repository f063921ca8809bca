#pragma once
// The camera overlay of the editor: the package's camera movie loaded beside the screen
// recording, swapped for its gap-compensated version when the movie starts late, released and
// restored around an export, and watched after the restore until one verdict about it can be
// reported.
//
// The editor session owns one and tells it about loads and exports; it asks the session only
// which load and which main preview item are current, so a late answer about a replaced load is
// dropped. Main thread; the gap analysis runs on a worker thread and answers on the main thread
// while this lives.
#include "capture/CameraPreviewRestore.h"
#include "editor/EditorSessionSeams.h"
#include "platform/system/Uuid.h"
#include "project/ProjectStore.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>

namespace qf {

class EditorCameraOverlay {
public:
  // When the restore probe looks: first after `firstLook`, then every `interval` until `giveUp`
  // seconds after it started.
  struct ProbeTimes {
    double firstLook = 1.5;
    double interval = 0.25;
    double giveUp = 5.0;
  };

  // What the overlay is restored from after an export, kept from the release.
  struct RestoreSnapshot {
    CameraPreviewRestore::Source source = CameraPreviewRestore::Source::noCamera;
    std::optional<std::filesystem::path> cameraURL;  // the plan's
    std::optional<std::filesystem::path> probeURL;
    std::optional<CameraPreviewRestore::FileProbe> fileAtQuiesce;
    double cameraSeconds = 0;
  };

  // The main preview a restore verdict is about: a newer load or item makes it moot.
  struct Subject {
    Uuid loadID;
    std::uint64_t mainItem = 0;
  };

  struct Context {
    // The camera player; none where the preview shows no camera.
    std::function<EditorCameraPlayer*()> player;
    // The load the editor shows now.
    std::function<Uuid()> currentLoadID;
    // Whether a verdict about `subject` still means something (the editor is open, the load and
    // the main item are those it was about).
    std::function<bool(const Subject& subject)> isCurrent;
    // The remote switch that turns the restore off; none: never off.
    std::function<bool()> isRestoreKilled;
    CameraPreviewRestore::Reporting reporting = CameraPreviewRestore::Reporting::shared();
    ProbeTimes probeTimes;
  };

  explicit EditorCameraOverlay(Context context);
  ~EditorCameraOverlay();
  EditorCameraOverlay(const EditorCameraOverlay&) = delete;
  EditorCameraOverlay& operator=(const EditorCameraOverlay&) = delete;

  // A load found (or did not find) its camera movie.
  void load(const std::optional<std::filesystem::path>& cameraURL, bool microphoneExists, const Uuid& loadID);
  // The overlay's decoder goes for an export; answers where it comes back from. `mainURL` is the
  // screen recording the main player played, `paths` the open package.
  RestoreSnapshot releaseForExport(const std::optional<std::filesystem::path>& mainURL, const std::optional<ProjectStore::Paths>& paths);
  void restoreAfterExport(const RestoreSnapshot& snapshot);
  // Watches the restored overlay and reports one verdict (at most `giveUp` seconds).
  void scheduleRestoreProbe(const RestoreSnapshot& snapshot, const Subject& subject, bool exportSucceeded);

private:
  struct Probe;
  EditorCameraPlayer* player() const;
  // Swaps the item just installed for its gap-compensated version when the movie starts late.
  // After an export a position near zero is taken from the snapshot (`snapshotSeconds`).
  void swapInGapFixedItem(const std::filesystem::path& cameraURL, const Uuid& loadID, std::uint64_t item, std::optional<double> snapshotSeconds);
  void lookAtRestore(std::shared_ptr<Probe> probe);
  bool isRestoreKilled() const;

  Context context_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

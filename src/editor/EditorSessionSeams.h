#pragma once
// The narrow edges of the editor session toward the parts that are put together elsewhere: the
// preview players (the player and preview layer), the export run (the export orchestration), the
// save panels (the editor's window), the measuring of a screen recording, and the opening of an
// exported file. The application connects them; each has a plain default where one exists.
#include "capture/CameraHeadGapCompensation.h"
#include "editor/PreviewAudioComposition.h"
#include "export/ExportSettings.h"
#include "export/GIFExporter.h"
#include "model/Geometry.h"
#include "model/VideoExportSettings.h"
#include "platform/system/MainThread.h"
#include "platform/system/Uuid.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace qf {

// What the editor remembers of its players when it releases them for an export.
struct ExportPlaybackSnapshot {
  std::optional<std::filesystem::path> screenURL;
  std::optional<std::filesystem::path> microphoneURL;
  double currentTimeSeconds = 0;
  bool wasPlaying = false;
  bool operator==(const ExportPlaybackSnapshot&) const = default;
};

// One look at the camera overlay's player.
struct CameraOverlayLook {
  std::uint64_t item = 0;  // the current item's identity; 0 without an item
  std::optional<std::filesystem::path> plainMovie;  // the file an item plays as it is (not gap-compensated)
  bool gapCompensated = false;
  bool failed = false;
  bool statusUnknown = false;
  bool hasPicture = false;  // its picture size is known
  double seconds = 0;
  double rate = 0;
  std::optional<std::string> errorDomain;
  int errorCode = 0;
};

// The camera overlay's player: the package's camera movie, muted, beside the main player. Main thread.
class EditorCameraPlayer {
public:
  virtual ~EditorCameraPlayer() = default;
  // Replaces the current item with one playing `asset`; answers the new item's identity. An
  // asset that cannot be opened still becomes the item, a failed one.
  virtual std::uint64_t install(const CameraAsset& asset) = 0;
  virtual void clear() = 0;
  virtual CameraOverlayLook look() const = 0;
  // `done(true)` on the main thread once the frame at `seconds` is decoded.
  virtual void seek(double seconds, std::function<void(bool finished)> done) = 0;
};

// The preview players of the editor. Main thread.
class EditorPreviewPlayers {
public:
  virtual ~EditorPreviewPlayers() = default;
  // Installs the first preview item of a load and asks for the frame at time zero.
  // `ready(true|false)` comes back on the main thread once the item is ready or failed.
  virtual void installPreviewItem(const std::filesystem::path& screenURL, const std::optional<std::filesystem::path>& microphoneURL,
                                  const Uuid& loadID, std::function<void(bool ready)> ready) = 0;
  // The load whose item is current, if any.
  virtual std::optional<Uuid> currentItemLoadID() const = 0;
  // Empties the players (a failed or discarded project).
  virtual void clearItems() = 0;
  virtual ExportPlaybackSnapshot releaseForExport() = 0;
  virtual void restoreAfterExport(const ExportPlaybackSnapshot& snapshot) = 0;

  // The item the session built, sound included. Players that play pictures only take the
  // screen file through `installPreviewItem`.
  virtual void installPreviewPlayerItem(const PreviewPlayerItem& item, const Uuid& loadID, std::function<void(bool ready)> ready) {
    installPreviewItem(item.screenURL, item.microphoneURL, loadID, std::move(ready));
  }
  // The item rebuilt after an export, opened where playback stood; `ready` as above.
  virtual void restorePreviewPlayerItem(const PreviewPlayerItem& item, const ExportPlaybackSnapshot& snapshot,
                                        std::function<void(bool ready)> ready) {
    (void)item;
    restoreAfterExport(snapshot);
    if (ready) ready(true);
  }
  // The volumes of the current item's audio tracks; ignored by players without sound.
  virtual void setAudioMix(const AudioMix& mix) { (void)mix; }
  // The camera overlay's player; none where the preview shows no camera.
  virtual EditorCameraPlayer* cameraPlayer() { return nullptr; }
};

// The facts of a screen recording the session needs: duration, oriented video size, size in bytes.
struct ScreenMediaFacts {
  std::optional<double> durationSeconds;  // none when it could not be loaded
  std::optional<Size> videoSize;
  std::optional<std::uintmax_t> fileBytes;
  std::optional<std::string> error;  // why the duration could not be loaded
};
// Measures off the main thread and answers on the main thread.
using ScreenMediaProbe = std::function<void(const std::filesystem::path& screenURL, std::function<void(ScreenMediaFacts)> answer)>;

// Where an export goes once the editor has checked and mapped it (the export orchestration).
struct EditorExportRequest {
  VideoExportSettings settings;
  std::filesystem::path destination;
  std::string editorSessionID;
  std::string requestID;  // lower-case UUID text
};
// A GIF export: an intermediate MPEG-4 of the styled project, then the GIF made from it.
struct EditorGIFExportRequest {
  ExportSettings sheet;
  GIFExporter::Settings gif;
  VideoExportSettings intermediate;
  std::filesystem::path destination;
  std::string editorSessionID;
};
class EditorExportStarter {
public:
  virtual ~EditorExportStarter() = default;
  virtual void startVideoExport(EditorExportRequest request) = 0;
  virtual void startGIFExport(const ExportSettings& settings, const std::filesystem::path& destination) = 0;
  // With the GIF's settings and the intermediate video's; the default hands on the sheet alone.
  virtual void startGIFExport(const EditorGIFExportRequest& request) { startGIFExport(request.sheet, request.destination); }
};

// Save panels: a location, or none when the user cancelled.
struct EditorSavePanels {
  std::function<std::optional<std::filesystem::path>(const std::string& suggestedName)> chooseProjectLocation;
  std::function<std::optional<std::filesystem::path>(const std::string& suggestedName, const ExportSettings& settings)> chooseExportLocation;
};

// Opens a local file with its default application; false when that failed.
using OpenLocalFile = std::function<bool(const std::filesystem::path& file)>;

}  // namespace qf

#pragma once
// The editor's preview players on our own movie player: the screen recording's item is opened,
// its first frame is asked for, and readiness comes back on the main thread. Releasing for an
// export drops the decoder (its frames are the largest memory the editor holds) and remembers
// where playback stood; restoring reopens the item there. The preview widget reads frames from
// `mainPlayer()`. An item the session built plays its audio tracks too, mixed with the session's
// audio mix, and the pictures follow the sound's clock.
#include "editor/EditorSessionSeams.h"
#include "platform/audio/MoviePlayerAudioOutput.h"
#include "platform/media/MoviePlayer.h"

#include <memory>

namespace qf {

// What a camera movie's player tells of its item: failed or not yet known, a picture once its first
// frame is decoded, where it stands, its rate and its error.
void describeCameraPlayer(const MoviePlayer& player, CameraOverlayLook& look);

// The camera overlay on our movie player: a plain or gap-compensated camera movie, muted.
class MovieCameraPlayer : public EditorCameraPlayer {
public:
  ~MovieCameraPlayer() override;
  std::uint64_t install(const CameraAsset& asset) override;
  void clear() override;
  CameraOverlayLook look() const override;
  void seek(double seconds, std::function<void(bool finished)> done) override;
  void setRate(double rate);
  // Frames for the preview; none without an item.
  MoviePlayer* player() const { return player_.get(); }

private:
  std::unique_ptr<MoviePlayer> player_;
  std::optional<CameraAsset> asset_;
  std::optional<MediaError> openError_;
  std::uint64_t item_ = 0;
  std::uint64_t nextItem_ = 0;
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

class MoviePreviewPlayers : public EditorPreviewPlayers {
public:
  MoviePreviewPlayers() = default;
  ~MoviePreviewPlayers() override;

  void installPreviewItem(const std::filesystem::path& screenURL, const std::optional<std::filesystem::path>& microphoneURL, const Uuid& loadID,
                          std::function<void(bool ready)> ready) override;
  std::optional<Uuid> currentItemLoadID() const override { return loadID_; }
  void clearItems() override;
  ExportPlaybackSnapshot releaseForExport() override;
  void restoreAfterExport(const ExportPlaybackSnapshot& snapshot) override;
  void installPreviewPlayerItem(const PreviewPlayerItem& item, const Uuid& loadID, std::function<void(bool ready)> ready) override;
  void restorePreviewPlayerItem(const PreviewPlayerItem& item, const ExportPlaybackSnapshot& snapshot, std::function<void(bool ready)> ready) override;
  void setAudioMix(const AudioMix& mix) override;
  EditorCameraPlayer* cameraPlayer() override { return &camera_; }

  // Plays (rate > 0) or pauses pictures and sound together. Main thread.
  void setRate(double rate);
  // The sound of the current item; none without audio tracks or without a sound server.
  MoviePlayerAudioOutput* sound() const { return sound_.get(); }

  // Main thread; none while no item is installed.
  MoviePlayer* mainPlayer() const { return player_.get(); }
  MovieCameraPlayer& camera() { return camera_; }

private:
  void open(const std::filesystem::path& screenURL, double startSeconds, std::function<void(bool ready)> ready);
  void openSound(const PreviewPlayerItem& item);

  MovieCameraPlayer camera_;
  std::unique_ptr<MoviePlayerAudioOutput> sound_;  // declared before the player: it outlives the clock that reads it
  std::unique_ptr<MoviePlayer> player_;
  std::optional<PreviewPlayerItem> item_;
  std::optional<AudioMix> mix_;
  std::optional<Uuid> loadID_;
  std::optional<std::filesystem::path> screenURL_;
  std::optional<std::filesystem::path> microphoneURL_;
  // Answers of a replaced item are dropped: each item gets its own token.
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

}  // namespace qf

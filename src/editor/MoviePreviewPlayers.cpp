/*
 * Runs the preview's picture player, its sound and the camera overlay's player. Installing or
 * restoring an item records what is on show, then open replaces the picture player and seeks it,
 * and openSound follows because it hangs its clock on that new player. Each replaced or dropped
 * item gets a new token_, and seek callbacks hold only a weak reference to it, which is how late
 * answers are recognised. Answers are queued to the Qt application object, so they never run
 * inside the call that asked for them.
 */
#include "editor/MoviePreviewPlayers.h"

#include "editor/EditorLog.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qf {

MovieCameraPlayer::~MovieCameraPlayer() { clear(); }

// The item number advances even when the source cannot be opened, so look can report a failed item
// rather than none. clear sets item_ to 0 but leaves nextItem_ alone, so a number is not reused.
std::uint64_t MovieCameraPlayer::install(const CameraAsset& asset) {
  clear();
  item_ = ++nextItem_;
  asset_ = asset;
  if (auto source = cameraAssetSource(asset)) player_ = std::make_unique<MoviePlayer>(std::move(*source));
  else openError_ = source.error();
  return item_;
}

void MovieCameraPlayer::clear() {
  // Expires the weak token held by pending seeks, which then report false.
  token_ = std::make_shared<int>(0);
  player_.reset();
  asset_.reset();
  openError_.reset();
  item_ = 0;
}

CameraOverlayLook MovieCameraPlayer::look() const {
  CameraOverlayLook look;
  look.item = item_;
  if (!item_) return look;
  look.gapCompensated = asset_ && asset_->isCompensated();
  if (asset_ && !asset_->isCompensated()) look.plainMovie = asset_->moviePath;
  // An item without a player is one whose source failed to open; install kept the error that is
  // filled in below.
  if (player_) describeCameraPlayer(*player_, look);
  else look.failed = true;
  if (openError_) {
    look.errorDomain = openError_->domain;
    look.errorCode = openError_->code;
  }
  return look;
}

void describeCameraPlayer(const MoviePlayer& player, CameraOverlayLook& look) {
  const auto status = player.status();
  look.failed = status == MoviePlayer::Status::failed;
  look.statusUnknown = status == MoviePlayer::Status::unknown;
  // The first frame is decoded once the item is ready: its size is known from then on.
  look.hasPicture = status == MoviePlayer::Status::readyToPlay;
  look.seconds = player.currentTime().seconds();
  look.rate = player.rate();
  if (const auto error = player.error()) {
    look.errorDomain = error->domain;
    look.errorCode = error->code;
  }
}

void MovieCameraPlayer::seek(double seconds, std::function<void(bool finished)> done) {
  if (!player_) {
    // The caller is answered here too, and queued as in the normal case, so it can rely on done
    // arriving later.
    if (done) QMetaObject::invokeMethod(QCoreApplication::instance(), [done] { done(false); }, Qt::QueuedConnection);
    return;
  }
  std::weak_ptr<int> token = token_;
  player_->seek(MediaTime::fromSeconds(seconds, 600000), [token, done](bool finished) {
    if (!done) return;
    // The token is tested when the queued call runs, not when the seek ends, because the item may
    // be replaced in between. A seek that finished for a replaced item is reported as false.
    QMetaObject::invokeMethod(QCoreApplication::instance(), [token, done, finished] { done(finished && !token.expired()); },
                              Qt::QueuedConnection);
  });
}

void MovieCameraPlayer::setRate(double rate) {
  if (player_) player_->setRate(rate);
}

MoviePreviewPlayers::~MoviePreviewPlayers() { clearItems(); }

void MoviePreviewPlayers::open(const std::filesystem::path& screenURL, double startSeconds, std::function<void(bool ready)> ready) {
  // The picture player goes before the sound, because its master clock reads the sound output
  // through a raw pointer.
  player_.reset();
  sound_.reset();
  token_ = std::make_shared<int>(0);
  auto reader = MovieReader::open(screenURL);
  if (!reader) {
    QMetaObject::invokeMethod(QCoreApplication::instance(), [ready] { if (ready) ready(false); }, Qt::QueuedConnection);
    return;
  }
  player_ = std::make_unique<MoviePlayer>(MoviePlayer::movieSource(std::move(*reader)));
  std::weak_ptr<int> token = token_;
  player_->seek(MediaTime::fromSeconds(startSeconds), [token, ready](bool finished) {
    QMetaObject::invokeMethod(
        QCoreApplication::instance(),
        [token, ready, finished] {
          // Unlike the camera's seek, an outdated answer is dropped here, not reported as false.
          if (!token.expired() && ready) ready(finished);
        },
        Qt::QueuedConnection);
  });
}

void MoviePreviewPlayers::installPreviewItem(const std::filesystem::path& screenURL, const std::optional<std::filesystem::path>& microphoneURL,
                                             const Uuid& loadID, std::function<void(bool ready)> ready) {
  loadID_ = loadID;
  screenURL_ = screenURL;
  microphoneURL_ = microphoneURL;
  open(screenURL, 0, std::move(ready));
}

void MoviePreviewPlayers::clearItems() {
  camera_.clear();
  token_ = std::make_shared<int>(0);
  player_.reset();
  sound_.reset();
  item_.reset();
  mix_.reset();
  loadID_.reset();
  screenURL_.reset();
  microphoneURL_.reset();
}

// Position and rate are read before the player is destroyed. The URLs, item_, mix_ and loadID_
// stay, so that a restore can reopen the same item with its sound.
ExportPlaybackSnapshot MoviePreviewPlayers::releaseForExport() {
  ExportPlaybackSnapshot snapshot;
  snapshot.screenURL = screenURL_;
  snapshot.microphoneURL = microphoneURL_;
  if (player_) {
    snapshot.currentTimeSeconds = player_->currentTime().seconds();
    snapshot.wasPlaying = player_->rate() != 0;
  }
  token_ = std::make_shared<int>(0);
  player_.reset();
  sound_.reset();
  return snapshot;
}

void MoviePreviewPlayers::restoreAfterExport(const ExportPlaybackSnapshot& snapshot) {
  if (!snapshot.screenURL) return;
  screenURL_ = snapshot.screenURL;
  microphoneURL_ = snapshot.microphoneURL;
  open(*snapshot.screenURL, snapshot.currentTimeSeconds, {});
  // The sound comes back only if the remembered item belongs to the movie being restored.
  if (item_ && item_->screenURL == *snapshot.screenURL) openSound(*item_);
}

void MoviePreviewPlayers::installPreviewPlayerItem(const PreviewPlayerItem& item, const Uuid& loadID, std::function<void(bool ready)> ready) {
  loadID_ = loadID;
  screenURL_ = item.screenURL;
  microphoneURL_ = item.microphoneURL;
  item_ = item;
  // A new item starts without the previous one's mix. restorePreviewPlayerItem keeps mix_ and
  // loadID_, since it reopens an item after an export.
  mix_.reset();
  open(item.screenURL, 0, std::move(ready));
  openSound(item);
}

void MoviePreviewPlayers::restorePreviewPlayerItem(const PreviewPlayerItem& item, const ExportPlaybackSnapshot& snapshot,
                                                   std::function<void(bool ready)> ready) {
  screenURL_ = item.screenURL;
  microphoneURL_ = item.microphoneURL;
  item_ = item;
  open(item.screenURL, snapshot.currentTimeSeconds, std::move(ready));
  openSound(item);
}

void MoviePreviewPlayers::openSound(const PreviewPlayerItem& item) {
  // The installed clock points into the old sound output, so it is detached before that output is
  // destroyed.
  if (sound_ && player_) player_->setMasterClock({});
  sound_.reset();
  if (!player_ || item.audioTracks.empty()) return;
  auto sound = MoviePlayerAudioOutput::open(item.audioTracks, {});
  if (!sound) {
    EditorLog::audio().error("[AUDIO_PREVIEW] The preview plays without sound: " + sound.error());
    return;
  }
  sound_ = std::move(*sound);
  // Applies a mix that was set while no sound output was open.
  sound_->setAudioMix(mix_);
  player_->setMasterClock([sound = sound_.get()] { return sound->heardItemSeconds(); });
}

void MoviePreviewPlayers::setAudioMix(const AudioMix& mix) {
  // Remembered even without sound, so the next openSound can pick it up.
  mix_ = mix;
  if (sound_) sound_->setAudioMix(mix);
}

void MoviePreviewPlayers::setRate(double rate) {
  camera_.setRate(rate);
  if (!player_) return;
  player_->setRate(rate);
  if (!sound_) return;
  // The sound starts from the picture player's current time, so both run from the same point.
  if (rate > 0) sound_->play(player_->currentTime().seconds(), rate);
  else sound_->stop();
}

}  // namespace qf

#include "editor/MoviePreviewPlayers.h"

#include <QCoreApplication>
#include <QMetaObject>

namespace qf {

MoviePreviewPlayers::~MoviePreviewPlayers() { clearItems(); }

void MoviePreviewPlayers::open(const std::filesystem::path& screenURL, double startSeconds, std::function<void(bool ready)> ready) {
  player_.reset();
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
  token_ = std::make_shared<int>(0);
  player_.reset();
  loadID_.reset();
  screenURL_.reset();
  microphoneURL_.reset();
}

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
  return snapshot;
}

void MoviePreviewPlayers::restoreAfterExport(const ExportPlaybackSnapshot& snapshot) {
  if (!snapshot.screenURL) return;
  screenURL_ = snapshot.screenURL;
  microphoneURL_ = snapshot.microphoneURL;
  open(*snapshot.screenURL, snapshot.currentTimeSeconds, {});
}

}  // namespace qf

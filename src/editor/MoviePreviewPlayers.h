#pragma once
// The editor's preview players on our own movie player: the screen recording's item is opened,
// its first frame is asked for, and readiness comes back on the main thread. Releasing for an
// export drops the decoder (its frames are the largest memory the editor holds) and remembers
// where playback stood; restoring reopens the item there. The preview widget reads frames from
// `mainPlayer()`.
#include "editor/EditorSessionSeams.h"
#include "platform/media/MoviePlayer.h"

#include <memory>

namespace qf {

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

  // Main thread; none while no item is installed.
  MoviePlayer* mainPlayer() const { return player_.get(); }

private:
  void open(const std::filesystem::path& screenURL, double startSeconds, std::function<void(bool ready)> ready);

  std::unique_ptr<MoviePlayer> player_;
  std::optional<Uuid> loadID_;
  std::optional<std::filesystem::path> screenURL_;
  std::optional<std::filesystem::path> microphoneURL_;
  // Answers of a replaced item are dropped: each item gets its own token.
  std::shared_ptr<int> token_ = std::make_shared<int>(0);
};

}  // namespace qf

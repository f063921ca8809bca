#pragma once
// The live preview's players as the timeline drives them: rates and seeks go through the preview
// (so its sound, frame driver and camera follow), boundary times to its screen player, whose
// callbacks come back on the main thread.
#include <QPointer>
#include <memory>

#include "editor/TimelinePlayers.h"
#include "render/VideoPreviewArea.h"

namespace qf {

class PreviewTimelinePlayers : public TimelinePlayers {
public:
  explicit PreviewTimelinePlayers(VideoPreviewArea& preview) : preview_(&preview) {}
  ~PreviewTimelinePlayers() override;

  double rate() const override;
  void setRate(double rate) override {
    if (preview_) preview_->setTimelineRate(rate);
  }
  double currentSourceTime() const override;
  double itemDuration() const override;
  void seek(double sourceTime, std::function<void()> completion) override {
    if (preview_) preview_->seekSource(sourceTime, std::move(completion));
  }
  std::uint64_t addBoundaryObserver(std::vector<double> times, std::function<void()> handler) override;
  void removeBoundaryObserver(std::uint64_t token) override;
  void setSegmentMappings(const std::vector<SegmentMapping>& mappings) override {
    if (preview_) preview_->setSegmentMappings(mappings);
  }

private:
  // The preview may go first (rebuilt for an edit, released for an export): then nothing plays.
  QPointer<VideoPreviewArea> preview_;
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
};

}  // namespace qf

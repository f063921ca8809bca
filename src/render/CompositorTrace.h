#pragma once
// The compositor's per-frame trace lines, written at debug level in the "CursorExport" category:
// what each frame request expected and found, the frame's start and end, the zoom state. Whether
// the log is verbose is read once, when the trace is made, so a quiet export builds none of their
// texts. One trace belongs to one stream of frames and is called in output order.
#include "editing/MotionCameraPlan.h"
#include "platform/media/PixelBuffer.h"

#include <cstdint>
#include <optional>
#include <string>

namespace qf {

class CompositorTrace {
public:
  // On when the log writes debug lines and `wanted` (the preview draws with the same recipe but
  // writes no export trace).
  explicit CompositorTrace(bool wanted = true);

  bool enabled() const { return enabled_; }

  void frameRequest(double outputTime, std::int32_t screenTrackID, std::optional<std::int32_t> cameraTrackID) const;
  void screenBuffer(const PixelBuffer& screen) const;
  void cameraBuffer(const PixelBuffer& camera, std::int32_t cameraTrackID) const;
  void newFrame(double outputTime) const;
  void finishedFrame() const;
  // Written when zooming starts or stops, else at most every half second.
  void zoomState(double outputTime, const MotionCameraPlan::Sample& motion);

  // "'BGRA' (0x42475241)".
  static std::string pixelFormatText(const PixelBuffer& buffer);

private:
  bool enabled_ = false;
  std::optional<bool> lastIsZooming_;
  double lastStateLogTime_ = 0;
};

}  // namespace qf

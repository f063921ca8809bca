/*
 * Formats the compositor's trace lines and hands them to the debug log. The constructor settles
 * whether tracing is on, and the methods that write test that flag before they build text. Only
 * `zoomState` keeps state between calls: it remembers the last line it wrote to hold back repeats.
 */
#include "render/CompositorTrace.h"

#include "platform/system/Log.h"

#include <fmt/format.h>

namespace qf {
namespace {
const Logger& exportLog() {
  static const Logger logger("com.quillframe", "CursorExport");
  return logger;
}
}  // namespace

CompositorTrace::CompositorTrace(bool wanted) : enabled_(wanted && LogSystem::configuration().verbose) {}

std::string CompositorTrace::pixelFormatText(const PixelBuffer& buffer) {
  const std::string_view code = fourCharCode(buffer.format());
  std::uint32_t value = 0;
  // The first character ends in the highest byte: B, G, R, A are 42, 47, 52, 41 in hex and give
  // 0x42475241. The cast to unsigned char keeps a byte above 0x7f from sign-extending over the
  // others.
  for (const char c : code) value = (value << 8) | static_cast<unsigned char>(c);
  return fmt::format("'{}' (0x{:x})", code, value);
}

void CompositorTrace::frameRequest(double outputTime, std::int32_t screenTrackID, std::optional<std::int32_t> cameraTrackID) const {
  if (!enabled_) return;
  exportLog().debug(fmt::format("[DIAGNOSTIC_COMPOSITOR] Frame Time: {:.3f}. Instruction expects ScreenID: {}, CameraID: {}", outputTime,
                                screenTrackID, cameraTrackID.value_or(0)));
}

void CompositorTrace::screenBuffer(const PixelBuffer& screen) const {
  // A missing screen buffer writes no line here, while `cameraBuffer` reports a missing camera.
  if (!enabled_ || !screen) return;
  exportLog().debug("[DIAGNOSTIC_COMPOSITOR] Screen Buffer OK. Pixel Format: " + pixelFormatText(screen));
}

void CompositorTrace::cameraBuffer(const PixelBuffer& camera, std::int32_t cameraTrackID) const {
  if (!enabled_) return;
  exportLog().debug(camera ? "[DIAGNOSTIC_COMPOSITOR] Camera Buffer OK. Pixel Format: " + pixelFormatText(camera)
                           : fmt::format("[DIAGNOSTIC_COMPOSITOR] Did not find camera buffer for expected TrackID: {}", cameraTrackID));
}

void CompositorTrace::newFrame(double outputTime) const {
  if (enabled_) exportLog().debug(fmt::format("[COMPOSITOR] --- New Frame Request @ {:.3f} ---", outputTime));
}

void CompositorTrace::finishedFrame() const {
  if (enabled_) exportLog().debug("[COMPOSITOR] \u2705 Successfully rendered and finished frame request.");
}

void CompositorTrace::zoomState(double outputTime, const MotionCameraPlan::Sample& motion) {
  if (!enabled_) return;
  const bool zooming = motion.scale > 1;
  // The empty optional equals neither true nor false, so the first call writes. After a line at
  // 2.0 s, the same state at 2.3 s is dropped and at 2.5 s written; a change at 2.3 s is written
  // at once. The time is kept for written lines alone, so dropped calls don't extend the wait.
  if (lastIsZooming_ == zooming && outputTime - lastStateLogTime_ < 0.5) return;
  exportLog().debug(fmt::format("[ZOOM_STATE] t={:.3f} zooming={} bgComposite=true zoom={:.2f} pan=({:.1f}, {:.1f})", outputTime, zooming,
                                motion.scale, motion.pan.dx, motion.pan.dy));
  lastStateLogTime_ = outputTime;
  lastIsZooming_ = zooming;
}

}  // namespace qf

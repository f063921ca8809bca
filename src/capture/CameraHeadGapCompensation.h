#pragma once
// A recorded camera movie can begin without a usable picture: an empty stretch at the head of its
// video track (the writer started before the first camera frame) and dark frames while the camera
// warms up. Played next to the screen recording the camera would show nothing or black there. This
// measures that head gap and, when it is longer than about a frame, builds a composition that holds
// the first good frame from time 0 until the gap ends and then plays the movie as recorded, so the
// timeline keeps its length and the camera stays in sync.
//
//   CameraAsset asset = makeGapCompensatedCameraAsset(package / "media" / "camera.mov");  // off the main thread
//
// Never fails: whatever cannot be read falls back to the plain movie.
#include "platform/media/MediaComposition.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MoviePlayer.h"
#include "platform/media/PixelBuffer.h"

#include <expected>
#include <filesystem>
#include <memory>
#include <optional>

namespace qf {

// The camera player's asset: the movie itself, or the compensating composition.
struct CameraAsset {
  std::filesystem::path moviePath;
  std::optional<MediaComposition> composition;
  MediaTime headGap = MediaTime::zero();
  bool isCompensated() const { return composition.has_value(); }
};

namespace CameraHeadGap {
inline constexpr double kMinimumGapSeconds = 0.02;
inline constexpr double kSearchWindowSeconds = 2.0;
inline constexpr double kGoodFrameLuma = 18.0;
inline constexpr int kLumaGridSteps = 32;
inline constexpr int kFallbackFrameRate = 30;
}  // namespace CameraHeadGap

// Mean luma (0–255) of a BGRA picture on a sparse grid of 32 steps a side; 0 when nothing can be read.
double meanLuma(const PixelBuffer& pixels);
// The time of the first frame at least 18 bright in the 2 s after `start`; `start` without one.
MediaTime firstGoodCameraFrameTime(const std::filesystem::path& movie, MediaTime start);
// From the movie's start to its first good frame (the empty head, then dark frames); 0 when unreadable.
MediaTime cameraHeadGap(const std::filesystem::path& movie);
CameraAsset makeGapCompensatedCameraAsset(const std::filesystem::path& movie);
// The pictures of `asset` for a player (BGRA): the movie as recorded, or, for a compensated asset,
// its first good frame shown from 0 until the gap ends and the movie from there.
std::expected<std::unique_ptr<MoviePlayer::VideoSource>, MediaError> cameraAssetSource(const CameraAsset& asset);

}  // namespace qf

/*
 * Turns one load of a movie's track list into a filled struct or an error. The latest track end
 * gives the duration, and the first video track gives the size, transform and frame rate. Failures
 * return before the struct is handed out, so the one field a successful result can leave unset is
 * the frame rate, which then stays 0.
 */
#include "export/ExportSourceVideoInfo.h"

#include "platform/media/MovieAsset.h"

#include <cmath>

namespace qf {

std::expected<ExportSourceVideoInfo, ExportError> loadExportSourceVideoInfo(const std::filesystem::path& movie) {
  const MovieAsset asset(movie);
  auto tracks = asset.loadTracks();
  if (!tracks) return std::unexpected(ExportError::fromMedia(tracks.error()));
  // The movie's duration as loadDuration gives it, without reading the file a second time.
  MediaTime duration;
  for (const auto& track : *tracks)
    if (track.endTime.isValid()) duration = duration.isValid() ? max(duration, track.endTime) : track.endTime;
  // Points into `tracks`, which must therefore outlive it. The first video track wins, whatever
  // its size.
  const MovieAsset::Track* video = nullptr;
  for (const auto& track : *tracks)
    if (track.mediaType == MediaType::video) {
      video = &track;
      break;
    }
  if (!video) return std::unexpected(ExportError{.domain = "ExportError", .code = 1});

  ExportSourceVideoInfo info;
  // Without this check a movie whose tracks have no valid end time would pass on an invalid
  // duration as a success.
  if (!duration.isValid()) return std::unexpected(ExportError::fromMedia(MediaError::make(MediaError::Code::noMediaData)));
  info.duration = duration;
  info.naturalSize = {static_cast<double>(video->width), static_cast<double>(video->height)};
  const auto& m = video->preferredTransform;
  info.preferredTransform = {m[0], m[1], m[2], m[3], m[4], m[5]};
  // The bounding box of the transformed rectangle; translation moves it without resizing it.
  const double w = info.naturalSize.width, h = info.naturalSize.height;
  // For a quarter turn m[0] and m[3] are 0 and m[1] and m[2] are ±1, so 1920x1080 becomes 0 + 1080
  // by 1920 + 0, that is 1080x1920. The absolute values keep mirrored or turned sides from coming
  // out negative.
  info.orientedSize = {std::abs(m[0] * w) + std::abs(m[2] * h), std::abs(m[1] * w) + std::abs(m[3] * h)};
  const double span = (video->endTime - video->startTime).seconds();
  // An average over the track's own span, not the movie's duration: 30 samples in 1 second give
  // 30. An empty track or a zero span skips the division and leaves 0.
  if (video->sampleCount > 0 && span > 0) info.nominalFrameRate = static_cast<float>(static_cast<double>(video->sampleCount) / span);
  return info;
}

}  // namespace qf

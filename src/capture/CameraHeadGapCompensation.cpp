#include "capture/CameraHeadGapCompensation.h"

#include "platform/media/MovieReader.h"
#include "capture/AudioLog.h"

#include <algorithm>
#include <cmath>

namespace qf {

double meanLuma(const PixelBuffer& pixels) {
  if (!pixels || pixels.format() != PixelFormat::bgra || !pixels.planeData(0)) return 0;
  const int width = pixels.width();
  const int height = pixels.height();
  if (width < 1 || height < 1) return 0;
  const int rowStep = height < CameraHeadGap::kLumaGridSteps ? 1 : height / CameraHeadGap::kLumaGridSteps;
  const int columnStep = width < CameraHeadGap::kLumaGridSteps ? 1 : width / CameraHeadGap::kLumaGridSteps;
  const std::uint8_t* data = pixels.planeData(0);
  const int stride = pixels.bytesPerRow(0);
  double sum = 0;
  std::int64_t count = 0;
  for (int y = 0; y < height; y += rowStep)
    for (int x = 0; x < width; x += columnStep) {
      const std::uint8_t* p = data + static_cast<std::ptrdiff_t>(y) * stride + x * 4;
      sum += 0.299 * p[2] + 0.587 * p[1] + 0.114 * p[0];
      ++count;
    }
  return count ? sum / static_cast<double>(count) : 0;
}

MediaTime firstGoodCameraFrameTime(const std::filesystem::path& movie, MediaTime start) {
  // Small pictures are plenty for a mean over a 32-step grid, and cheap to convert.
  auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  if (!reader) return start;
  if (start > MediaTime::zero() && !reader->seek(start)) return start;
  const MediaTime end = start + MediaTime::fromSeconds(CameraHeadGap::kSearchWindowSeconds, 600);
  for (;;) {
    auto frame = reader->nextVideoFrame();
    if (!frame || !*frame) break;
    if ((*frame)->presentationTime >= end) break;
    if ((*frame)->presentationTime < start) continue;
    if (meanLuma((*frame)->pixels) >= CameraHeadGap::kGoodFrameLuma) return (*frame)->presentationTime;
  }
  return start;
}

MediaTime cameraHeadGap(const std::filesystem::path& movie) {
  auto reader = MovieReader::open(movie, {.readsVideo = true});
  if (!reader || !reader->videoTrack()) return MediaTime::zero();
  // The track's first picture comes after its empty head.
  MediaTime start = max(reader->videoTrack()->startTime, MediaTime::zero());
  const MediaTime good = firstGoodCameraFrameTime(movie, start);
  return max(start, good);
}

CameraAsset makeGapCompensatedCameraAsset(const std::filesystem::path& movie) {
  CameraAsset asset{movie, std::nullopt, MediaTime::zero()};
  const MediaTime gap = cameraHeadGap(movie);
  if (gap.seconds() <= CameraHeadGap::kMinimumGapSeconds) return asset;
  auto reader = MovieReader::open(movie, {.readsVideo = true});
  if (!reader || !reader->videoTrack()) return asset;
  const MediaTime end = reader->videoTrack()->endTime;
  if (!(end > gap)) return asset;
  const double rate = reader->videoTrack()->nominalFrameRate;
  const int frameRate = rate > 1 ? static_cast<int>(rate) : CameraHeadGap::kFallbackFrameRate;
  const MediaTime frameDuration(1, frameRate);

  // A camera mounted turned keeps its turn in the composition.
  CompositionTrack track{.trackID = 1, .mediaType = MediaType::video,
                         .preferredTransform = reader->videoTrack()->preferredTransform};
  // The first good frame, stretched over the gap; then the movie as recorded.
  track.segments.push_back({.sourcePath = movie, .sourceTrackIndex = 0,
                            .sourceRange = {gap, frameDuration}, .targetRange = {MediaTime::zero(), gap}});
  track.segments.push_back({.sourcePath = movie, .sourceTrackIndex = 0,
                            .sourceRange = {gap, end - gap}, .targetRange = {gap, end - gap}});
  asset.composition = MediaComposition{{std::move(track)}};
  asset.headGap = gap;
  deviceLog().info("[CAMERA_GAP_FIX] Camera head gap detected; holding first good frame across it.",
             {{"gapSeconds", std::round(gap.seconds() * 1000) / 1000}, {"file", movie.filename().string()}});
  return asset;
}

namespace {

// Plays the compensating composition: the first frame at or after the gap is handed out twice,
// once from 0 across the gap and once at its own time; the dark frames before it never are.
class GapHoldingSource final : public MoviePlayer::VideoSource {
public:
  GapHoldingSource(MovieReader reader, MediaTime gap) : reader_(std::move(reader)), gap_(gap) {}
  MediaTime duration() const override {
    const auto& track = reader_.videoTrack();
    return track && track->endTime.isNumeric() ? track->endTime : MediaTime::zero();
  }
  std::expected<void, MediaError> seek(MediaTime time) override {
    pending_.reset();
    holding_ = time < gap_;
    return reader_.seek(holding_ ? gap_ : time);
  }
  std::expected<std::optional<MovieReader::VideoFrame>, MediaError> nextVideoFrame() override {
    if (pending_) {
      auto frame = std::move(*pending_);
      pending_.reset();
      return frame;
    }
    if (!holding_) return reader_.nextVideoFrame();
    holding_ = false;
    for (;;) {
      auto frame = reader_.nextVideoFrame();
      if (!frame || !*frame) return frame;
      if ((*frame)->presentationTime + (*frame)->duration <= gap_) continue;  // dark, before the good frame
      MovieReader::VideoFrame held{(*frame)->pixels, MediaTime::zero(), gap_};
      pending_ = std::move(**frame);
      return held;
    }
  }

private:
  MovieReader reader_;
  MediaTime gap_;
  bool holding_ = true;  // a fresh source starts at 0, inside the gap
  std::optional<MovieReader::VideoFrame> pending_;
};

}  // namespace

std::expected<std::unique_ptr<MoviePlayer::VideoSource>, MediaError> cameraAssetSource(const CameraAsset& asset) {
  auto reader = MovieReader::open(asset.moviePath, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  if (!reader) return std::unexpected(reader.error());
  if (!asset.isCompensated()) return MoviePlayer::movieSource(std::move(*reader));
  auto source = std::make_unique<GapHoldingSource>(std::move(*reader), asset.headGap);
  // The first read starts at the movie's head: put it at the gap, as a seek to 0 would.
  if (auto sought = source->seek(MediaTime::zero()); !sought) return std::unexpected(sought.error());
  return source;
}

}  // namespace qf

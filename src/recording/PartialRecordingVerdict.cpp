/*
 * Judges an unfinished movie in two stages: judge first asks worthReading, which looks only at the
 * frame count and the file's size, and opens the movie only if that passes. A verdict that stops
 * early keeps its defaults apart from the size.
 */
#include "recording/PartialRecordingVerdict.h"

#include "platform/media/MovieAsset.h"

#include <cmath>

namespace qf {

PartialRecordingVerdict::Size PartialRecordingVerdict::worthReading(const std::filesystem::path& movie,
                                                                    std::int64_t writtenFrames) {
  std::error_code error;
  const bool exists = std::filesystem::is_regular_file(movie, error);
  const std::uintmax_t size = exists ? std::filesystem::file_size(movie, error) : 0;
  // On failure file_size returns the largest uintmax_t, which would pass the minimum below, so an
  // error counts as 0 bytes.
  const std::uintmax_t fileSize = error ? 0 : size;
  return {fileSize, writtenFrames >= kMinimumFrames && exists && fileSize > kMinimumFileBytes};
}

PartialRecordingVerdict PartialRecordingVerdict::judge(const std::filesystem::path& movie, std::int64_t writtenFrames) {
  PartialRecordingVerdict verdict;
  const Size size = worthReading(movie, writtenFrames);
  verdict.fileSize = size.fileSize;
  if (!size.worthReading) return verdict;
  const MovieAsset asset(movie);
  verdict.playable = asset.loadIsPlayable().value_or(false);
  const auto duration = asset.loadDuration();
  verdict.durationSeconds = duration ? duration->seconds() : 0.0;
  verdict.keep = duration && verdict.playable && std::isfinite(verdict.durationSeconds) &&
                 verdict.durationSeconds > kMinimumSeconds;
  return verdict;
}

}  // namespace qf

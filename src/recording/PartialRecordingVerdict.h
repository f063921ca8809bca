#pragma once
// What a movie the writer could not finish is worth keeping: enough frames were written, the file
// is beyond the minimum size, and it opens as a movie that plays and runs longer than the minimum.
// A duration the index names proves nothing on its own: frames that do not decode make the movie
// unplayable and it is dropped.
//
//   if (PartialRecordingVerdict::worthReading(movie, frames).worthReading)   // cheap, any thread
//     verdict = PartialRecordingVerdict::judge(movie, frames);               // reads the file: off the main thread
#include "model/RecordingDiagnostics.h"

#include <cstdint>
#include <filesystem>

namespace qf {

struct PartialRecordingVerdict {
  // A recovered movie must hold more than a moment of real media: fewer frames, bytes or seconds
  // than these are a start that never really recorded.
  static constexpr std::int64_t kMinimumFrames = RecordingDiagnostics::kMinimumWrittenVideoFrames;
  static constexpr std::uintmax_t kMinimumFileBytes = 32768;
  static constexpr double kMinimumSeconds = 0.2;

  bool keep = false;
  bool playable = false;
  double durationSeconds = 0;
  std::uintmax_t fileSize = 0;

  struct Size {
    std::uintmax_t fileSize = 0;
    bool worthReading = false;
  };
  // The file's size, and whether its frames and size are enough to be worth reading as a movie.
  static Size worthReading(const std::filesystem::path& movie, std::int64_t writtenFrames);
  static PartialRecordingVerdict judge(const std::filesystem::path& movie, std::int64_t writtenFrames);
};

}  // namespace qf

/*
 * Inspects an export's edit list and describes its tracks in text. validateExportComposition()
 * walks the tracks and then the instructions, passes what it finds to the caller's validator and
 * goes on, so one run can report several problems. exportTrackFacts() opens source movies to
 * collect numbers, which the two summary functions turn into log lines. The text helpers at the
 * top keep whole numbers in a fixed form.
 */
#include "export/ExportCompositionChecks.h"

#include "platform/media/MovieAsset.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <fmt/format.h>
#include <numeric>
#include <system_error>

namespace qf {

std::string shortestDecimalText(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  std::string text(buffer, result.ptr);
  // A bare "2" becomes "2.0". Text with an exponent is left as it is, and the "n" in the search
  // set does the same for "inf" and "nan".
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string exportSizeText(double width, double height) {
  auto number = [](double value) {
    // The bound keeps the cast within the range of long long; infinity and NaN fail the condition
    // and go to the plain format. 1920 by 1080.5 gives "{1920, 1080.5}".
    return value == std::floor(value) && std::abs(value) < 1e15 ? fmt::format("{}", static_cast<long long>(value))
                                                                : fmt::format("{}", value);
  };
  return "{" + number(width) + ", " + number(height) + "}";
}

bool validateExportComposition(const MediaComposition& composition, const ExportVideoComposition& videoComposition,
                               ExportVideoCompositionValidator& validator) {
  // The validator may already hold findings from earlier checks, so the result is measured against
  // these two values.
  const auto before = validator.issues.size();
  const bool truncatedBefore = validator.didTruncate;
  for (const auto& track : composition.tracks) {
    const std::string name = "track" + std::to_string(track.trackID);
    if (track.segments.empty()) validator.invalidValue(name + ".segments");
    // Starting from zero means that a first segment which begins later is reported as a gap.
    MediaTime end = MediaTime::zero();
    for (const auto& segment : track.segments) {
      // An empty segment stands for time without media, so it needs a target range but no source
      // range.
      if (segment.targetRange.isEmpty() || (!segment.isEmpty() && segment.sourceRange.isEmpty())) {
        validator.emptyTimeRange(segment.targetRange.start.seconds(), segment.targetRange.duration.seconds());
        // Leaves `end` untouched, so the next segment is measured from the last usable one.
        continue;
      }
      if (segment.targetRange.start > end) validator.invalidValue(name + ".gap");
      else if (segment.targetRange.start < end) validator.invalidValue(name + ".overlap");
      // The maximum keeps a short overlapping segment from pulling the end back. With 0 to 10, 4
      // to 6 and 10 to 12 the second is an overlap and the third still fits.
      end = max(end, segment.targetRange.end());
      std::error_code failure;
      if (!segment.isEmpty() && !std::filesystem::is_regular_file(segment.sourcePath, failure))
        validator.invalidValue(name + ".sourcePath");
    }
  }
  // An invalid duration is not reported; a valid one must be numeric and above zero.
  if (videoComposition.frameDuration.isValid() &&
      (!videoComposition.frameDuration.isNumeric() || videoComposition.frameDuration <= MediaTime::zero()))
    validator.invalidValue("frameDuration");
  if (videoComposition.renderWidth < 1 || videoComposition.renderHeight < 1) validator.invalidValue("renderSize");
  MediaTime covered = MediaTime::zero();
  for (const auto& instruction : videoComposition.instructions) {
    if (instruction.timeRange.isEmpty()) {
      validator.emptyTimeRange(instruction.timeRange.start.seconds(), instruction.timeRange.duration.seconds());
      continue;
    }
    // Instructions must follow one another exactly from zero. After 0 to 5, one from 6 to 8 is
    // reported, and the next is then measured from 8, so a single gap gives a single finding.
    if (instruction.timeRange.start != covered) validator.invalidValue("instructions.timeRange");
    covered = instruction.timeRange.end();
    const CompositionTrack* screen = composition.track(instruction.screenTrackID);
    if (!screen || screen->mediaType != MediaType::video) validator.invalidValue("instruction.screenTrackID");
    if (instruction.cameraTrackID) {
      const CompositionTrack* camera = composition.track(*instruction.cameraTrackID);
      if (!camera || camera->mediaType != MediaType::video) validator.invalidValue("instruction.cameraTrackID");
    }
  }
  return validator.issues.size() == before && validator.didTruncate == truncatedBefore;
}

std::vector<ExportTrackFacts> exportTrackFacts(const MediaComposition& composition, MediaType type) {
  std::vector<ExportTrackFacts> facts;
  for (const auto& track : composition.tracks) {
    if (track.mediaType != type) continue;
    ExportTrackFacts fact{.trackID = track.trackID, .durationSeconds = track.duration().seconds()};
    if (!track.segments.empty()) fact.startSeconds = track.segments.front().targetRange.start.seconds();
    // The natural size and rate are those of the first source file.
    for (const auto& segment : track.segments) {
      if (segment.isEmpty()) continue;
      auto tracks = MovieAsset(segment.sourcePath).loadTracks();
      // An unreadable movie leaves size and rate at zero; the track is still listed.
      if (!tracks) break;
      int index = 0;
      for (const auto& source : *tracks) {
        if (source.mediaType != type) continue;
        // `index` counts tracks of the wanted type alone. Audio with sourceTrackIndex 1 skips the
        // first audio track and takes the second, while video takes the first video track whatever
        // the index says.
        if (index++ != segment.sourceTrackIndex && type == MediaType::audio) continue;
        fact.width = source.width;
        fact.height = source.height;
        const double seconds = (source.endTime - source.startTime).seconds();
        // The average over the track: 300 samples in 10 seconds give 30. The guard avoids dividing
        // by zero.
        if (type == MediaType::video && seconds > 0) fact.nominalFrameRate = static_cast<double>(source.sampleCount) / seconds;
        break;
      }
      break;
    }
    facts.push_back(fact);
  }
  return facts;
}

// A line reads like "id=1 start=0.000 dur=12.500 size={1920, 1080} fps=30.00".
std::vector<std::string> exportVideoTrackSummaries(const std::vector<ExportTrackFacts>& tracks) {
  std::vector<std::string> summaries;
  for (const auto& track : tracks)
    summaries.push_back(fmt::format("id={} start={:.3f} dur={:.3f} size={} fps={:.2f}", track.trackID,
                                    track.startSeconds, track.durationSeconds,
                                    exportSizeText(track.width, track.height), track.nominalFrameRate));
  return summaries;
}

std::vector<std::string> exportAudioTrackSummaries(const std::vector<ExportTrackFacts>& tracks) {
  std::vector<std::string> summaries;
  for (const auto& track : tracks)
    summaries.push_back(fmt::format("id={} start={:.3f} dur={:.3f}", track.trackID, track.startSeconds,
                                    track.durationSeconds));
  return summaries;
}

}  // namespace qf

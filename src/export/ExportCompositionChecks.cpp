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
  if (text.find_first_of(".eEn") == std::string::npos) text += ".0";
  return text;
}

std::string exportSizeText(double width, double height) {
  auto number = [](double value) {
    return value == std::floor(value) && std::abs(value) < 1e15 ? fmt::format("{}", static_cast<long long>(value))
                                                                : fmt::format("{}", value);
  };
  return "{" + number(width) + ", " + number(height) + "}";
}

void ExportVideoCompositionValidator::recordIssue(std::string issue) {
  if (static_cast<int>(issues_.size()) < maxIssues) issues_.push_back(std::move(issue));
  else didTruncate_ = true;
}

bool ExportVideoCompositionValidator::recordEmptyTimeRange(const MediaTimeRange& range) {
  recordIssue("emptyTimeRange start=" + shortestDecimalText(range.start.seconds()) +
              " dur=" + shortestDecimalText(range.duration.seconds()));
  return true;
}

bool ExportVideoCompositionValidator::recordInvalidValue(const std::string& key) {
  recordIssue("invalidValue key=" + key);
  return true;
}

std::string ExportVideoCompositionValidator::summary() const {
  return "issues=" + std::to_string(issues_.size()) + (didTruncate_ ? " (truncated)" : "");
}

bool validateExportComposition(const MediaComposition& composition, const ExportVideoComposition& videoComposition,
                               ExportVideoCompositionValidator& validator) {
  const auto before = validator.issues().size();
  const bool truncatedBefore = validator.didTruncate();
  for (const auto& track : composition.tracks) {
    const std::string name = "track" + std::to_string(track.trackID);
    if (track.segments.empty()) validator.recordInvalidValue(name + ".segments");
    MediaTime end = MediaTime::zero();
    for (const auto& segment : track.segments) {
      if (segment.targetRange.isEmpty() || (!segment.isEmpty() && segment.sourceRange.isEmpty())) {
        validator.recordEmptyTimeRange(segment.targetRange);
        continue;
      }
      if (segment.targetRange.start > end) validator.recordInvalidValue(name + ".gap");
      else if (segment.targetRange.start < end) validator.recordInvalidValue(name + ".overlap");
      end = max(end, segment.targetRange.end());
      std::error_code failure;
      if (!segment.isEmpty() && !std::filesystem::is_regular_file(segment.sourcePath, failure))
        validator.recordInvalidValue(name + ".sourcePath");
    }
  }
  if (videoComposition.frameDuration.isValid() &&
      (!videoComposition.frameDuration.isNumeric() || videoComposition.frameDuration <= MediaTime::zero()))
    validator.recordInvalidValue("frameDuration");
  if (videoComposition.renderWidth < 1 || videoComposition.renderHeight < 1) validator.recordInvalidValue("renderSize");
  MediaTime covered = MediaTime::zero();
  for (const auto& instruction : videoComposition.instructions) {
    if (instruction.timeRange.isEmpty()) {
      validator.recordEmptyTimeRange(instruction.timeRange);
      continue;
    }
    if (instruction.timeRange.start != covered) validator.recordInvalidValue("instructions.timeRange");
    covered = instruction.timeRange.end();
    const CompositionTrack* screen = composition.track(instruction.screenTrackID);
    if (!screen || screen->mediaType != MediaType::video) validator.recordInvalidValue("instruction.screenTrackID");
    if (instruction.cameraTrackID) {
      const CompositionTrack* camera = composition.track(*instruction.cameraTrackID);
      if (!camera || camera->mediaType != MediaType::video) validator.recordInvalidValue("instruction.cameraTrackID");
    }
  }
  return validator.issues().size() == before && validator.didTruncate() == truncatedBefore;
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
      if (!tracks) break;
      int index = 0;
      for (const auto& source : *tracks) {
        if (source.mediaType != type) continue;
        if (index++ != segment.sourceTrackIndex && type == MediaType::audio) continue;
        fact.width = source.width;
        fact.height = source.height;
        const double seconds = (source.endTime - source.startTime).seconds();
        if (type == MediaType::video && seconds > 0) fact.nominalFrameRate = static_cast<double>(source.sampleCount) / seconds;
        break;
      }
      break;
    }
    facts.push_back(fact);
  }
  return facts;
}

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

std::optional<std::int64_t> expectedCFRSlotCount(MediaTime duration, MediaTime frameDuration) {
  if (!duration.isNumeric() || !frameDuration.isNumeric() || duration.timescale() < 1 ||
      frameDuration.timescale() < 1 || duration.value() < 0 || frameDuration.value() < 1)
    return std::nullopt;
  if (duration.value() == 0) return 0;
  // (d.v × f.ts) ÷ (d.ts × f.v), with common factors cancelled first.
  std::int64_t a = duration.value(), b = frameDuration.timescale();
  std::int64_t c = duration.timescale(), d = frameDuration.value();
  std::int64_t g = std::gcd(a, c); a /= g; c /= g;
  g = std::gcd(a, d); a /= g; d /= g;
  g = std::gcd(b, c); b /= g; c /= g;
  g = std::gcd(b, d); b /= g; d /= g;
  std::int64_t top = 0, bottom = 0;
  if (__builtin_mul_overflow(a, b, &top) || __builtin_mul_overflow(c, d, &bottom)) return std::nullopt;
  return top / bottom + (top % bottom != 0 ? 1 : 0);
}

std::map<std::string, std::string> frameCadenceReceiptFacts(std::optional<std::int64_t> expectedSlots,
                                                            std::int64_t readerSamples, std::int64_t appendedSamples) {
  std::map<std::string, std::string> facts{
      {"reader_video_sample_count", std::to_string(readerSamples)},
      {"appended_video_sample_count", std::to_string(appendedSamples)},
      {"unaccepted_video_sample_count", std::to_string(std::max<std::int64_t>(readerSamples - appendedSamples, 0))},
  };
  if (expectedSlots) facts["expected_cfr_slot_count"] = std::to_string(*expectedSlots);
  return facts;
}

}  // namespace qf

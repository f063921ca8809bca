/*
 * Finds where the output shows the camera beyond the end of its recording and words the result for
 * the user. missingRanges cuts the mapped source stretches at section edges, resolves the
 * presentation of each piece, and converts the uncovered part to output time. message then lists
 * those ranges using formatTime and modeName.
 */
#include "layouts/LayoutCameraAvailability.h"

#include <algorithm>
#include <cmath>
#include <cstdio>

namespace qf::LayoutCameraAvailability {

std::string modeName(LayoutMode mode) {
  switch (mode) {
    case LayoutMode::screen: return "Screen";
    case LayoutMode::camera: return "Camera";
    case LayoutMode::floating: return "Screen with camera";
    case LayoutMode::split: return "Side by side / Stacked";
  }
  return {};
}

std::string formatTime(double seconds) {
  // The negated comparison also catches NaN, which would otherwise reach the integer cast. Tenths
  // are cut off, not rounded: 75.39 gives "1:15.3".
  if (!(seconds >= 0)) seconds = 0;
  const long long wholeSeconds = static_cast<long long>(seconds);
  const long long tenths = static_cast<long long>((seconds - static_cast<double>(wholeSeconds)) * 10);
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%lld:%02lld.%lld", wholeSeconds / 60, wholeSeconds % 60, tenths);
  return buffer;
}

std::vector<MissingRange> missingRanges(const SelectedVariantRenderInput& input, std::span<const SegmentMapping> given,
                                        std::optional<double> cameraDuration, double sourceDuration) {
  const auto sections = LayoutSection::sortedByStart(input.sections);
  std::vector<SegmentMapping> mappings;
  // With no mappings, the whole source counts as one stretch played at normal speed from output
  // time 0. A list whose entries are all filtered out below gives an empty result instead.
  if (given.empty()) {
    if (!(std::isfinite(sourceDuration) && sourceDuration > 0)) return {};
    mappings.push_back({0, 0, sourceDuration, sourceDuration, 1});
  } else {
    // The speed is a divisor further down, so it must be positive; NaN durations and speeds fail
    // these comparisons too.
    for (const auto& m : given)
      if (m.sourceDuration > 0 && m.outputDuration > 0 && m.playbackSpeed > 0 && std::isfinite(m.sourceStartTime) &&
          std::isfinite(m.outputStartTime))
        mappings.push_back(m);
    std::stable_sort(mappings.begin(), mappings.end(),
                     [](const SegmentMapping& a, const SegmentMapping& b) { return a.outputStartTime < b.outputStartTime; });
  }
  std::vector<MissingRange> result;
  for (const auto& m : mappings) {
    const double a = m.sourceStartTime, b = a + m.sourceDuration;
    std::vector<double> cuts{a, b};
    for (const auto& s : sections)
      for (double edge : {s.sourceStart, s.sourceEnd})
        if (a < edge && edge < b) cuts.push_back(edge);
    std::sort(cuts.begin(), cuts.end());
    cuts.erase(std::unique(cuts.begin(), cuts.end()), cuts.end());
    for (std::size_t i = 0; i + 1 < cuts.size(); ++i) {
      // The cuts include the section edges inside this stretch, so testing the middle is enough to
      // tell which section, if any, holds the whole piece.
      const double c0 = cuts[i], c1 = cuts[i + 1], middle = (c0 + c1) * 0.5;
      const LayoutSection* holder = nullptr;
      for (const auto& s : sections)
        if (s.sourceStart <= middle && middle < s.sourceEnd) {
          holder = &s;
          break;
        }
      PresentationSpec p = holder ? input.variant.resolvedPresentation(holder->id) : input.variant.basePresentation;
      if (p.isCameraHidden() || p.mode == LayoutMode::screen) continue;
      double missingStart = c0;
      // A camera duration that is not a finite number covers nothing: the export must not pass
      // because a damaged duration claimed an endless camera recording.
      if (cameraDuration && std::isfinite(*cameraDuration)) {
        if (c1 <= *cameraDuration) continue;
        missingStart = std::max(*cameraDuration, c0);
      }
      // Source 10 to 20 played at speed 2 from output 0, with a camera section at 12 to 16 and a
      // camera recording of 14 seconds, lacks source 14 to 16. That becomes output (14 - 10) / 2 =
      // 2 to (16 - 10) / 2 = 3.
      double start = m.outputStartTime + (missingStart - a) / m.playbackSpeed;
      double end = m.outputStartTime + (c1 - a) / m.playbackSpeed;
      std::optional<Uuid> id = holder ? std::optional(holder->id) : std::nullopt;
      // Joins pieces that continue the same section and mode across a mapping boundary, so the
      // message names one range instead of several touching ones.
      if (!result.empty() && result.back().sectionID == id && result.back().mode == p.mode &&
          std::abs(result.back().outputEnd - start) <= 1e-6)
        result.back().outputEnd = end;
      else
        result.push_back({id, p.mode, start, end});
    }
  }
  return result;
}

std::optional<std::string> message(std::span<const MissingRange> ranges, bool hasCameraRecording) {
  if (ranges.empty()) return std::nullopt;
  std::string list;
  // At most six ranges are spelled out; with eight, the text ends in "and 2 more".
  for (std::size_t i = 0; i < std::min<std::size_t>(ranges.size(), 6); ++i) {
    if (i > 0) list += ", ";
    list += formatTime(ranges[i].outputStart) + "\u2013" + formatTime(ranges[i].outputEnd) + " (" + modeName(ranges[i].mode) + ")";
  }
  if (ranges.size() >= 7) list += " and " + std::to_string(ranges.size() - 6) + " more";
  std::string opening = hasCameraRecording ? "The camera recording ends before these layout sections do:"
                                           : "This project has no camera recording, but these layout sections show the camera:";
  return opening + " " + list + ". Change those sections to Screen, or restore the camera recording to the project, then export again.";
}

}  // namespace qf::LayoutCameraAvailability

/*
 * Turns recorded pointer events, or bare click timestamps, into press and ripple lists in output
 * time. Segment mappings are first grouped into runs of unbroken source time; each event is then
 * projected through them, and a press may not outlast the run it began in. Pointer events are
 * paired down to up per button, while bare timestamps get a fixed short hold and no ripple. Both
 * lists end up sorted by down time, which the per-frame searches depend on. The prefix maxima and
 * the diagnostics are computed from the finished lists before these are moved into the timeline.
 */
#include "capture/CursorClickEffectTimeline.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <cstdio>
#include <map>

namespace qf {

namespace {

using Press = CursorClickEffectTimeline::ProjectedPress;
using Ripple = CursorClickEffectTimeline::ProjectedRipple;
using ProjectedTime = CursorClickEffectTimeline::ProjectedTime;
using Runs = CursorClickEffectTimeline::PresentationRuns;
using Style = CursorClickEffectTimeline::Style;

// Mappings further apart than this in source time have a deleted interval between them.
constexpr double kRunContinuityTolerance = 1e-6;

// The counters overlap: `inputDowns` includes downs that are dropped later, and a release in a
// removed interval raises both `inferredReleases` and `unmappedOrRemovedInterval`. All of them
// enter the fingerprint, so counting differently changes it even when the presses stay the same.
struct BuildStatistics {
  int64_t inputDowns = 0;
  int64_t outsideCapture = 0;
  int64_t unmappedOrRemovedInterval = 0;
  int64_t orphanRelease = 0;
  int64_t nonFinite = 0;
  int64_t inferredReleases = 0;
  int64_t fallbackReleases = 0;
};

struct TimelineBuild {
  std::vector<Press> presses;
  std::vector<Ripple> ripples;
  BuildStatistics statistics;
};

// A down still waiting for its release. The projection is kept so that the release can be compared
// with the run the press started in.
struct ActiveDown {
  RecordedPointerEvent event;
  ProjectedTime projected;
};

// Limits the release to the span from the down to the end of its run. For a down at 4.0 in a run
// ending at 5.0, a candidate of 6.0 becomes 5.0 and one of 3.5 becomes 4.0.
Press makePress(uint64_t sequence, const ProjectedTime& down, double candidate) {
  const double release = std::max(down.outputTime, std::min(down.presentationRunOutputEnd, candidate));
  return Press{sequence, down.outputTime, release, down.presentationRunOutputEnd};
}

// Needed because presses are appended when they end, not when they start: a button held from 1 to
// 3 comes after another one clicked at 2. The sequence breaks ties, so equal times give the same
// order, and fingerprint, on each build.
template <typename T>
void sortByDownTime(std::vector<T>& items) {
  std::stable_sort(items.begin(), items.end(), [](const T& a, const T& b) {
    if (a.outputDownTime != b.outputDownTime) return a.outputDownTime < b.outputDownTime;
    return a.sequence < b.sequence;
  });
}

// Walks the events in time order with at most one open down per button. A ripple is added at the
// down itself, a press only once its end is known: by a release, by another down of that button or
// by the end of the input.
TimelineBuild buildFromPointerEvents(const std::vector<RecordedPointerEvent>& input, const Runs& runs, const Style& style) {
  TimelineBuild build;
  auto& stats = build.statistics;
  std::vector<RecordedPointerEvent> events;
  events.reserve(input.size());
  for (const auto& event : input) {
    if (event.phase == RecordedPointerEventPhase::down) ++stats.inputDowns;
    // Dropped before sorting, because a NaN timestamp would break the strict ordering that the
    // sort requires.
    if (!std::isfinite(event.timestamp)) ++stats.nonFinite;
    else events.push_back(event);
  }
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
    return a.sequence < b.sequence;
  });

  // An ordered map, so downs left open at the end are closed in button order.
  std::map<int64_t, ActiveDown> active;
  for (const auto& event : events) {
    const auto projected = CursorClickEffectTimeline::projectToOutputTime(event.timestamp, runs);
    if (event.phase == RecordedPointerEventPhase::down) {
      if (auto previous = active.find(event.buttonNumber); previous != active.end()) {
        // A second down without an up between: the first press ends here.
        const ActiveDown old = previous->second;
        // `old` is a copy because erasing destroys the map's element. The earlier press is closed
        // here even if the new down is rejected below.
        active.erase(previous);
        ++stats.inferredReleases;
        double candidate;
        // In the same run the old press ends at the new down. If the new down lies in another run,
        // the old press lasts until its own run ends.
        if (projected && projected->presentationRunIndex) {
          if (old.projected.presentationRunIndex == projected->presentationRunIndex) candidate = projected->outputTime;
          else if (old.projected.presentationRunIndex) candidate = old.projected.presentationRunOutputEnd;
          else candidate = old.projected.outputTime + style.corruptHoldFallback;
        } else if (!old.projected.presentationRunIndex) {
          // No run index means there are no mappings, so output time equals source time and the
          // new down ends the old press directly.
          candidate = projected ? projected->outputTime : old.projected.outputTime + style.corruptHoldFallback;
        } else {
          // The new down fell into a removed interval and has no output time, so the old press is
          // held to the end of its run.
          candidate = old.projected.presentationRunOutputEnd;
        }
        build.presses.push_back(makePress(old.event.sequence, old.projected, candidate));
      }
      // The checks form a chain, so a rejected down is counted under one reason. It is not stored
      // in `active`, and its later release therefore counts as an orphan.
      if (!event.isInsideCaptureRegion) {
        ++stats.outsideCapture;
      } else if (!std::isfinite(event.locationInCapture.x) || !std::isfinite(event.locationInCapture.y)) {
        ++stats.nonFinite;
      } else if (!projected) {
        ++stats.unmappedOrRemovedInterval;
      } else {
        active[event.buttonNumber] = ActiveDown{event, *projected};
        build.ripples.push_back(
            Ripple{event.sequence, projected->outputTime, projected->presentationRunOutputEnd, event.locationInCapture});
      }
      continue;
    }
    // An up and a cancel both end the press of their button.
    auto held = active.find(event.buttonNumber);
    if (held == active.end()) {
      ++stats.orphanRelease;
      continue;
    }
    const ActiveDown down = held->second;
    active.erase(held);
    // Two absent run indexes also count as the same run: that is the case without mappings, where
    // nothing has been cut.
    const bool sameRun = projected && ((!projected->presentationRunIndex && !down.projected.presentationRunIndex) ||
                                       (projected->presentationRunIndex && down.projected.presentationRunIndex &&
                                        *projected->presentationRunIndex == *down.projected.presentationRunIndex));
    double candidate;
    if (sameRun) {
      candidate = projected->outputTime;
    } else {
      // The release was cut away or lies beyond a cut. The press then holds to the end of its own
      // run instead of reaching into footage from another moment.
      ++stats.inferredReleases;
      if (!projected) ++stats.unmappedOrRemovedInterval;
      candidate = down.projected.presentationRunIndex ? down.projected.presentationRunOutputEnd
                                                      : down.projected.outputTime + style.corruptHoldFallback;
    }
    build.presses.push_back(makePress(down.event.sequence, down.projected, candidate));
  }
  // Buttons never released. Without mappings the run end is the largest double, which would keep
  // the cursor pressed for good, so the fallback hold applies: a down at 10.0 ends at 12.0. With
  // mappings the run end serves as the release.
  for (const auto& [button, down] : active) {
    double candidate;
    if (!down.projected.presentationRunIndex) {
      ++stats.fallbackReleases;
      candidate = down.projected.outputTime + style.corruptHoldFallback;
    } else {
      ++stats.inferredReleases;
      candidate = down.projected.presentationRunOutputEnd;
    }
    build.presses.push_back(makePress(down.event.sequence, down.projected, candidate));
  }
  sortByDownTime(build.presses);
  sortByDownTime(build.ripples);
  return build;
}

// Timestamps carry no position and no release, so this yields no ripples and gives each press the
// minimum dwell: a click at 3.0 is released at 3.12, or at 3.05 if its run ends there. The
// sequence is the index in the input, so skipped entries leave gaps.
TimelineBuild buildFromClickTimestamps(std::span<const double> timestamps, const Runs& runs, const Style& style) {
  TimelineBuild build;
  build.statistics.inputDowns = static_cast<int64_t>(timestamps.size());
  for (size_t i = 0; i < timestamps.size(); ++i) {
    if (!std::isfinite(timestamps[i])) {
      ++build.statistics.nonFinite;
      continue;
    }
    const auto projected = CursorClickEffectTimeline::projectToOutputTime(timestamps[i], runs);
    if (!projected) {
      ++build.statistics.unmappedOrRemovedInterval;
      continue;
    }
    build.presses.push_back(Press{i, projected->outputTime,
                                  std::min(projected->presentationRunOutputEnd, projected->outputTime + style.minimumPressDwell),
                                  projected->presentationRunOutputEnd});
  }
  sortByDownTime(build.presses);
  return build;
}

std::vector<double> makePressPrefixMaximumEndTimes(const std::vector<Press>& presses, const Style& style) {
  std::vector<double> maxima;
  maxima.reserve(presses.size());
  double running = std::numeric_limits<double>::lowest();
  for (const auto& press : presses) {
    const double holdEnd = std::max(press.outputReleaseTime, press.outputDownTime + style.minimumPressDwell);
    const double visualEnd = std::min(press.outputPresentationEnd, holdEnd + style.pressRecoveryDuration);
    running = std::max(running, visualEnd);
    maxima.push_back(running);
  }
  return maxima;
}

// 64-bit FNV-1a over a series of fields. Numbers are hashed as decimal text, so the result does
// not depend on byte order.
class Fnv1a64 {
public:
  void field(std::string_view text) {
    for (unsigned char byte : text) mix(byte);
    // Closes the field, so that "1" followed by "2" differs from "12". The byte 0xFF does not
    // occur in ASCII or UTF-8 text.
    mix(0xFF);
  }
  void field(uint64_t number) { field(std::to_string(number)); }
  void field(int64_t number) { field(std::to_string(number)); }
  // Hashes the exact bit pattern: times that differ only in the last bit, or 0.0 and -0.0, give
  // different fingerprints.
  void time(double seconds) { field(std::bit_cast<uint64_t>(seconds)); }
  uint64_t value() const { return hash_; }

private:
  void mix(unsigned char byte) {
    hash_ ^= byte;
    hash_ *= 0x100000001b3ULL;
  }
  uint64_t hash_ = 0xcbf29ce484222325ULL;
};

// Copies the counters into the diagnostics and hashes them with the planned times. It reads the
// lists in `build`, so they must be sorted already and not yet moved out.
CursorClickPlanDiagnostics planSignature(CursorClickPlanDiagnostics::Source source, const CursorClickEffectsSettings& settings,
                                         bool isStyleSupported, int64_t mappingCount, const TimelineBuild& build) {
  const auto& s = build.statistics;
  CursorClickPlanDiagnostics d;
  d.source = source;
  d.styleVersion = isStyleSupported ? "signatureV1" : "unsupported";
  d.isStyleSupported = isStyleSupported;
  d.isPressEnabled = settings.isCursorPressEnabled;
  d.isRippleEnabled = settings.isClickRippleEnabled;
  d.inputDowns = s.inputDowns;
  d.plannedPresses = static_cast<int64_t>(build.presses.size());
  d.plannedRipples = static_cast<int64_t>(build.ripples.size());
  d.mappingCount = mappingCount;
  d.drops = {s.outsideCapture, s.unmappedOrRemovedInterval, s.orphanRelease, s.nonFinite};
  d.inferredReleases = s.inferredReleases;
  d.fallbackReleases = s.fallbackReleases;

  // The order of the fields and their literal texts are part of the result; changing either
  // changes every fingerprint.
  Fnv1a64 hash;
  hash.field("cursor-click-plan-v1");
  hash.field(toString(source));
  hash.field(d.styleVersion);
  hash.field(isStyleSupported ? "1" : "0");
  hash.field(settings.isCursorPressEnabled ? "1" : "0");
  hash.field(settings.isClickRippleEnabled ? "1" : "0");
  hash.field(mappingCount);
  for (int64_t counter : {s.inputDowns, s.outsideCapture, s.unmappedOrRemovedInterval, s.orphanRelease, s.nonFinite,
                          s.inferredReleases, s.fallbackReleases})
    hash.field(counter);
  for (const auto& press : build.presses) {
    hash.field("press");
    hash.field(press.sequence);
    hash.time(press.outputDownTime);
    hash.time(press.outputReleaseTime);
    hash.time(press.outputPresentationEnd);
  }
  for (const auto& ripple : build.ripples) {
    hash.field("ripple");
    hash.field(ripple.sequence);
    hash.time(ripple.outputDownTime);
    hash.time(ripple.outputPresentationEnd);
  }
  // The prefix takes 8 characters and the zero-padded number 16, so with the terminator 25 of the
  // 32 bytes are used.
  char text[32];
  std::snprintf(text, sizeof text, "fnv1a64:%016llx", static_cast<unsigned long long>(hash.value()));
  d.fingerprint = text;
  return d;
}

}  // namespace

// These texts are hashed into the fingerprint and are also what `clickPlanSourceFromString`
// matches, so renaming one affects both.
std::string_view toString(CursorClickPlanDiagnostics::Source source) {
  switch (source) {
    case CursorClickPlanDiagnostics::Source::exact: return "exact";
    case CursorClickPlanDiagnostics::Source::legacy: return "legacy";
    case CursorClickPlanDiagnostics::Source::none: return "none";
  }
  return "none";
}

// Compares with the output of `toString`, case included. Unknown text gives no value rather than
// `none`; a new enumerator must be added to this list to be recognised.
std::optional<CursorClickPlanDiagnostics::Source> clickPlanSourceFromString(std::string_view text) {
  for (auto source : {CursorClickPlanDiagnostics::Source::exact, CursorClickPlanDiagnostics::Source::legacy,
                      CursorClickPlanDiagnostics::Source::none})
    if (toString(source) == text) return source;
  return std::nullopt;
}

const CursorClickEffectTimeline::Style& CursorClickEffectTimeline::Style::signatureV1() {
  static const Style style{};
  return style;
}

// Numbers the runs and gives each mapping the output end of its whole run. Source spans 0-2, 2-5
// and 7-9 get run indexes 0, 0, 1; if their outputs end at 2, 5 and 7, the run ends are 5, 5, 7. A
// press can thus continue across a joined segment but not across a cut.
CursorClickEffectTimeline::PresentationRuns CursorClickEffectTimeline::presentationRuns(
    const std::optional<std::vector<SegmentMapping>>& mappings) {
  PresentationRuns runs;
  if (!mappings || mappings->empty()) return runs;
  runs.mappings = *mappings;
  const auto& m = runs.mappings;
  runs.runIndexes.resize(m.size());
  for (size_t i = 1; i < m.size(); ++i) {
    const double previousEnd = m[i - 1].sourceStartTime + m[i - 1].sourceDuration;
    // The absolute difference makes a jump back in source time start a new run as well.
    runs.runIndexes[i] = runs.runIndexes[i - 1] + (std::abs(m[i].sourceStartTime - previousEnd) > kRunContinuityTolerance ? 1 : 0);
  }
  runs.runOutputEnds.resize(m.size());
  // Goes backwards so that the last mapping of a run sets the end and the earlier ones copy it
  // from their successor.
  for (size_t i = m.size(); i-- > 0;) {
    const bool lastOfRun = i + 1 == m.size() || runs.runIndexes[i + 1] != runs.runIndexes[i];
    runs.runOutputEnds[i] = lastOfRun ? m[i].outputStartTime + m[i].outputDuration : runs.runOutputEnds[i + 1];
  }
  return runs;
}

// Finds the last mapping that starts at or before `t`, which requires mappings sorted by source
// start. Without mappings the time passes through unchanged and unbounded.
std::optional<CursorClickEffectTimeline::ProjectedTime> CursorClickEffectTimeline::projectToOutputTime(
    double t, const PresentationRuns& runs) {
  const auto& m = runs.mappings;
  if (m.empty()) return ProjectedTime{t, std::nullopt, std::numeric_limits<double>::max()};
  const auto after = std::upper_bound(m.begin(), m.end(), t,
                                      [](double time, const SegmentMapping& mapping) { return time < mapping.sourceStartTime; });
  const size_t k = static_cast<size_t>(after - m.begin());
  if (k == 0) return std::nullopt;
  const size_t index = k - 1;
  const SegmentMapping& mapping = m[index];
  const double end = mapping.sourceStartTime + mapping.sourceDuration;
  const bool isLast = index + 1 == m.size();
  // Spans exclude their end, so a time on a join belongs to the later mapping; only the last one
  // includes its end. With spans 0-2, 2-5 and 7-9, time 2 falls in the second, 5 and 6 in none,
  // and 9 in the third.
  if (!(t < end || (isLast && t <= end))) return std::nullopt;
  return ProjectedTime{mapping.outputTimeAt(t), runs.runIndexes[index],
                       runs.runOutputEnds[index]};
}

CursorClickEffectTimeline CursorClickEffectTimeline::build(PointerEventCapability capability,
                                                           const std::optional<std::vector<RecordedPointerEvent>>& pointerEvents,
                                                           std::span<const double> legacyClickTimestamps,
                                                           const std::optional<std::vector<SegmentMapping>>& segmentMappings,
                                                           const CursorClickEffectsSettings& settings) {
  CursorClickEffectTimeline timeline;
  timeline.style = Style::signatureV1();
  // An unsupported style does not stop the build: lists and diagnostics are still filled, and
  // `framePlan` returns the neutral plan instead.
  timeline.isStyleSupported = !settings.unsupportedStyleRawValue.has_value();
  const Runs runs = presentationRuns(segmentMappings);
  TimelineBuild build;
  CursorClickPlanDiagnostics::Source source = CursorClickPlanDiagnostics::Source::none;
  switch (capability) {
    case PointerEventCapability::exact:
      source = CursorClickPlanDiagnostics::Source::exact;
      // An absent event list is treated as an empty one; the source is still reported as `exact`.
      build = buildFromPointerEvents(pointerEvents ? *pointerEvents : std::vector<RecordedPointerEvent>{}, runs,
                                     timeline.style);
      break;
    case PointerEventCapability::timingOnly:
      source = CursorClickPlanDiagnostics::Source::legacy;
      build = buildFromClickTimestamps(legacyClickTimestamps, runs, timeline.style);
      break;
    case PointerEventCapability::unavailable:
      break;
  }
  timeline.pressPrefixMaximumEndTimes = makePressPrefixMaximumEndTimes(build.presses, timeline.style);
  const int64_t mappingCount = segmentMappings ? static_cast<int64_t>(segmentMappings->size()) : 0;
  // Must come before the moves below, which take the lists out of `build`.
  timeline.diagnostics = planSignature(source, settings, timeline.isStyleSupported, mappingCount, build);
  timeline.presses = std::move(build.presses);
  timeline.ripples = std::move(build.ripples);
  return timeline;
}

// Goes through `build`, so even the neutral timeline has diagnostics and a fingerprint that
// reflect the settings.
CursorClickEffectTimeline CursorClickEffectTimeline::empty(const CursorClickEffectsSettings& settings) {
  return build(PointerEventCapability::unavailable, std::nullopt, {}, std::nullopt, settings);
}

}  // namespace qf

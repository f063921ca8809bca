/*
 * Turns raw host-time observations into cursor samples and pointer events on the media timeline,
 * then fits the two together. Both normalisers sort by host time and convert through
 * `mediaTimeForHostTime`, but samples are nudged to keep their times rising, while events keep
 * their exact time. `anchorCursorSamplesToPointerEvents` works on the finished lists and puts a
 * sample at the exact place and time of each usable event.
 */
#include "model/CursorNormalization.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace qf {

double mediaTimeForHostTime(double hostTime, std::span<const CursorTimelinePauseSegment> pauses, double mediaOriginHostTimeSeconds) {
  double offset = 0;
  // Searched from the end for the latest resume at or before `hostTime`, so the pauses must be in
  // ascending order. The offsets are cumulative, so one is taken and none are added up.
  for (auto it = pauses.rbegin(); it != pauses.rend(); ++it) {
    if (it->effectiveHostTimeSeconds <= hostTime) {
      offset = it->cumulativePauseOffsetSeconds;
      break;
    }
  }
  // With origin 100 and a resume at 110 after 3 paused seconds, host time 105 gives 5 and 112
  // gives 9. Just before the resume 109 gives 9 but 110 gives 7, so media time can step back
  // there.
  return hostTime - mediaOriginHostTimeSeconds - offset;
}

std::vector<CursorDataPoint> normalizeCursorSamples(std::span<const RawCursorObservation> observations,
                                                    std::span<const CursorTimelinePauseSegment> pauses, double mediaOriginHostTimeSeconds) {
  std::vector<RawCursorObservation> sorted(observations.begin(), observations.end());
  // Stable, so observations with equal host times keep their arrival order.
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.hostTimestamp < b.hostTimestamp; });

  std::vector<CursorDataPoint> samples;
  samples.reserve(sorted.size());
  std::optional<double> previous;
  for (const auto& observation : sorted) {
    const double t = mediaTimeForHostTime(observation.hostTimestamp, pauses, mediaOriginHostTimeSeconds);
    double sampleTime;
    if (std::isfinite(t) && t >= 0) {
      // Times must rise strictly. A time level with or slightly behind the last sample moves one
      // step past it, and one further behind than the tolerance is dropped.
      if (!previous || t > *previous) sampleTime = t;
      else if (*previous - t > kLateObservationToleranceSeconds) continue;
      else sampleTime = *previous + kSampleStepSeconds;
    } else {
      // Nothing is emitted before the first usable time; after that, an observation without one
      // still keeps its position, one step after the last sample.
      if (!previous) continue;
      sampleTime = *previous + kSampleStepSeconds;
    }
    // This holds the emitted time and not the converted one, so nudges add up: three observations
    // at 1.0 become 1.0, then one and two steps later.
    previous = sampleTime;
    samples.emplace_back(sampleTime, observation.point.x, observation.point.y, observation.cursorType.value_or(InferredCursorType::unknown),
                         observation.isInsideCaptureRegion, observation.isCaptureExcluded);
  }
  return samples;
}

namespace {

bool bySequence(const RecordedPointerEvent& a, const RecordedPointerEvent& b) {
  // Time comes first; the sequence number only settles ties, so a press and release at the same
  // instant stay in order.
  if (a.timestamp != b.timestamp) return a.timestamp < b.timestamp;
  return a.sequence < b.sequence;
}

RecordedPointerEvent recorded(const RawRecordedPointerEvent& raw, double timestamp) {
  return {raw.sequence,       timestamp, raw.phase, raw.buttonNumber, raw.clickCount, raw.locationInCapture, raw.isInsideCaptureRegion,
          raw.isCaptureExcluded, raw.cancellationReason};
}

}  // namespace

std::vector<RecordedPointerEvent> normalizePointerEvents(std::span<const RawRecordedPointerEvent> events,
                                                         std::span<const CursorTimelinePauseSegment> pauses, double mediaOriginHostTimeSeconds) {
  std::vector<RawRecordedPointerEvent> sorted(events.begin(), events.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
    if (a.hostTimestamp != b.hostTimestamp) return a.hostTimestamp < b.hostTimestamp;
    return a.sequence < b.sequence;
  });

  // Holds at most one press per button; a later press before the first frame replaces the earlier
  // one.
  std::map<std::int64_t, RawRecordedPointerEvent> pendingPresses;
  std::vector<RecordedPointerEvent> result;
  result.reserve(sorted.size());
  for (const auto& event : sorted) {
    const double t = mediaTimeForHostTime(event.hostTimestamp, pauses, mediaOriginHostTimeSeconds);
    if (!std::isfinite(t)) continue;
    const bool isPress = event.phase == RecordedPointerEventPhase::down;
    if (t < 0) {
      // Before the first frame: remembered so that a release after it still has its press.
      if (isPress) pendingPresses.insert_or_assign(event.buttonNumber, event);
      else pendingPresses.erase(event.buttonNumber);
      continue;
    }
    // The first event of a button on the timeline settles its early press. A release or cancel
    // brings the press back at time 0: down at -0.4 and up at 0.3 give a press at 0 and a release
    // at 0.3. A new press discards the old one.
    if (auto pending = pendingPresses.find(event.buttonNumber); pending != pendingPresses.end()) {
      if (!isPress) {
        auto press = recorded(pending->second, 0);
        press.phase = RecordedPointerEventPhase::down;
        press.cancellationReason.reset();
        result.push_back(press);
      }
      pendingPresses.erase(pending);
    }
    result.push_back(recorded(event, t));
  }
  // A restored press is appended late but belongs at 0, possibly before events of other buttons
  // already in the list, so the result is sorted again.
  std::stable_sort(result.begin(), result.end(), bySequence);
  return result;
}

std::vector<CursorDataPoint> anchorCursorSamplesToPointerEvents(std::span<const RecordedPointerEvent> pointerEvents,
                                                                std::span<const CursorDataPoint> samples) {
  // Cancelled events, and those outside or excluded from the capture, give no anchor, as the
  // pointer should not be drawn there.
  std::vector<RecordedPointerEvent> anchors;
  for (const auto& event : pointerEvents)
    if (event.phase != RecordedPointerEventPhase::cancel && event.isInsideCaptureRegion && event.isCaptureExcluded != true)
      anchors.push_back(event);
  std::stable_sort(anchors.begin(), anchors.end(), bySequence);

  std::vector<CursorDataPoint> sorted(samples.begin(), samples.end());
  std::stable_sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });

  // Samples that coincide with an anchor give way to it.
  std::vector<CursorDataPoint> kept;
  kept.reserve(sorted.size());
  // Samples and anchors are both in time order, so this index only moves forward and each list is
  // walked once.
  std::size_t j = 0;
  for (const auto& sample : sorted) {
    if (j < anchors.size()) {
      while (j < anchors.size() && anchors[j].timestamp < sample.timestamp - kSampleStepSeconds) ++j;
      // Anything within one sample step on either side of the anchor counts as coinciding.
      if (j < anchors.size() && std::abs(anchors[j].timestamp - sample.timestamp) <= kSampleStepSeconds) continue;
    }
    kept.push_back(sample);
  }

  std::vector<CursorDataPoint> anchored;
  anchored.reserve(anchors.size());
  std::size_t m = 0;
  for (const auto& anchor : anchors) {
    std::string shape = "arrow";
    // The shape comes from the last sample at or before the anchor, or the first sample if all are
    // later. It is looked up in `sorted` and not `kept`, since the best match may just have been
    // removed.
    if (!sorted.empty()) {
      while (m + 1 < sorted.size() && sorted[m + 1].timestamp <= anchor.timestamp) ++m;
      shape = std::string(toString(sorted[m].cursorType()));
    }
    // The inside flag is true because only inside events became anchors.
    anchored.emplace_back(anchor.timestamp, anchor.locationInCapture.x, anchor.locationInCapture.y, std::move(shape), true, std::nullopt);
  }

  std::vector<CursorDataPoint> merged;
  merged.reserve(kept.size() + anchored.size());
  // Merging relies on both lists being sorted by the same comparison.
  std::merge(kept.begin(), kept.end(), anchored.begin(), anchored.end(), std::back_inserter(merged),
             [](const auto& a, const auto& b) { return a.timestamp < b.timestamp; });
  return merged;
}

}  // namespace qf

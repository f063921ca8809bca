/*
 * Turns the running evidence of one recording into a PointerHealthSnapshot and carries that
 * snapshot to JSON, back from it, and into telemetry. While capture runs, the accumulator just
 * tracks the tap and puts click timings into two bounded sample stores. makeSnapshot then sorts
 * and pairs the raw events, measures how far presses lie from cursor samples and reduces each
 * store to a Distribution. The keys written by to_json are those decode asks for, so the two have
 * to change together; an empty optional is left out of the JSON and comes back empty.
 */
#include "recording/PointerHealth.h"

#include "recording/StrictJsonReading.h"

#include <algorithm>
#include <cmath>

namespace qf {

// Fills the prefix first, then the ring, then overwrites the ring's oldest slot. With capacity 5
// and prefixCapacity 2, the values 1 to 7 leave prefix 1, 2 and suffix 6, 7, 5 with
// suffixWriteIndex 2; the values 3 and 4 are gone.
void BoundedMetricSamples::record(double value) {
  // Counted before any return, so that values which are not kept still show up in
  // droppedSampleCount.
  ++totalObservationCount;
  if (static_cast<std::int64_t>(prefix.size()) < prefixCapacity) {
    prefix.push_back(value);
    return;
  }
  const std::int64_t ring = capacity - prefixCapacity;
  // With no room beyond the prefix there is no ring; returning here also keeps the modulo below
  // from dividing by zero.
  if (ring < 1) return;
  if (static_cast<std::int64_t>(suffix.size()) < ring) {
    suffix.push_back(value);
    return;
  }
  suffix[static_cast<std::size_t>(suffixWriteIndex)] = value;
  // The index stays 0 while the ring fills, which is its oldest slot once it is full. From then on
  // it points at the oldest kept value after each write.
  suffixWriteIndex = (suffixWriteIndex + 1) % ring;
}

std::vector<double> BoundedMetricSamples::orderedSamples() const {
  std::vector<double> samples = prefix;
  const std::int64_t ring = capacity - prefixCapacity;
  // In a full ring with an index above 0 the oldest value sits at the index, so suffix 6, 7, 5
  // with index 2 is read as 5, 6, 7. At index 0 the ring is still filling or has just come round,
  // and its plain order is already the arrival order.
  if (static_cast<std::int64_t>(suffix.size()) == ring && suffixWriteIndex >= 1) {
    samples.insert(samples.end(), suffix.begin() + suffixWriteIndex, suffix.end());
    samples.insert(samples.end(), suffix.begin(), suffix.begin() + suffixWriteIndex);
  } else {
    samples.insert(samples.end(), suffix.begin(), suffix.end());
  }
  return samples;
}

PointerHealthSnapshot::Distribution PointerHealthSnapshot::Distribution::summarize(std::span<const double> samples,
                                                                                   std::int64_t totalObservationCount) {
  std::vector<double> kept;
  kept.reserve(samples.size());
  for (double value : samples)
    if (std::isfinite(value)) kept.push_back(std::max(value, 0.0));
  std::sort(kept.begin(), kept.end());
  const auto n = static_cast<std::int64_t>(kept.size());
  Distribution distribution;
  distribution.sampleCount = n;
  // Covers both the values the ring overwrote and the non-finite ones left out above: 7 observed
  // and 5 kept gives 2. The max keeps the result from going negative if the caller's total is
  // below the number kept.
  distribution.droppedSampleCount = std::max(totalObservationCount, n) - n;
  // With nothing kept the percentiles stay empty, so "no data" is not mistaken for a measured 0.
  if (n > 0) {
    auto percentile = [&](double p) {
      // For the five values 1, 2, 5, 6, 7, p50 has rank ceil(2.5) = 3 and gives 5, while p95 has
      // rank ceil(4.75) = 5 and gives 7. Ranks start at 1, hence the minus one, and the clamp
      // keeps the index inside the vector.
      const auto rank = static_cast<std::int64_t>(std::ceil(p * static_cast<double>(n)));
      return kept[static_cast<std::size_t>(std::clamp<std::int64_t>(rank - 1, 0, n - 1))];
    };
    distribution.p50 = percentile(0.5);
    distribution.p95 = percentile(0.95);
    distribution.max = kept.back();
  }
  return distribution;
}

PointerHealthSnapshot::Distribution PointerHealthSnapshot::Distribution::summarize(const BoundedMetricSamples& store) {
  const auto samples = store.orderedSamples();
  return summarize(samples, store.totalObservationCount);
}

std::string_view toString(PointerHealthSnapshot::TapStatus status) {
  switch (status) {
    case PointerHealthSnapshot::TapStatus::available: return "available";
    case PointerHealthSnapshot::TapStatus::unavailableAtStart: return "unavailable_at_start";
    case PointerHealthSnapshot::TapStatus::lostMidRecording: return "lost_mid_recording";
  }
  // Reached only by a value outside the three enumerators.
  return "unavailable_at_start";
}

// Searches through toString, so each spelling exists once. A new status has to be added to this
// list as well as to the switch, or it would be written but refused when read back.
std::optional<PointerHealthSnapshot::TapStatus> pointerTapStatusFromString(std::string_view text) {
  for (auto status : {PointerHealthSnapshot::TapStatus::available, PointerHealthSnapshot::TapStatus::unavailableAtStart,
                      PointerHealthSnapshot::TapStatus::lostMidRecording})
    if (toString(status) == text) return status;
  return std::nullopt;
}

void to_json(Json& json, const PointerHealthSnapshot::Distribution& distribution) {
  json = Json::object();
  json["sampleCount"] = distribution.sampleCount;
  json["droppedSampleCount"] = distribution.droppedSampleCount;
  if (distribution.p50) json["p50"] = *distribution.p50;
  if (distribution.p95) json["p95"] = *distribution.p95;
  if (distribution.max) json["max"] = *distribution.max;
}

void to_json(Json& json, const PointerHealthSnapshot& s) {
  json = Json::object();
  json["schemaVersion"] = s.schemaVersion;
  json["recordingSessionID"] = s.recordingSessionID;
  if (s.recordingDurationSeconds) json["recordingDurationSeconds"] = *s.recordingDurationSeconds;
  json["tapStatus"] = std::string(toString(s.tapStatus));
  json["tapDisableCount"] = s.tapDisableCount;
  json["recordedEventCount"] = s.recordedEventCount;
  json["discardedCapturedEventCount"] = s.discardedCapturedEventCount;
  json["downCount"] = s.downCount;
  json["upCount"] = s.upCount;
  json["cancelCount"] = s.cancelCount;
  json["matchedPairCount"] = s.matchedPairCount;
  json["cancelledPairCount"] = s.cancelledPairCount;
  json["unmatchedDownCount"] = s.unmatchedDownCount;
  json["unmatchedUpCount"] = s.unmatchedUpCount;
  // Created even when there are no reasons, because decode requires the key.
  json["cancellationReasonCounts"] = Json::object();
  for (const auto& [reason, count] : s.cancellationReasonCounts) json["cancellationReasonCounts"][reason] = count;
  json["suppressedControlBarEventCount"] = s.suppressedControlBarEventCount;
  // makeSnapshot always sets this count; a snapshot decoded from JSON without the key keeps it
  // empty, which differs from a count of 0.
  if (s.suppressedNotesEventCount) json["suppressedNotesEventCount"] = *s.suppressedNotesEventCount;
  json["insideDownCount"] = s.insideDownCount;
  json["outsideDownCount"] = s.outsideDownCount;
  json["leftDownCount"] = s.leftDownCount;
  json["rightDownCount"] = s.rightDownCount;
  json["otherDownCount"] = s.otherDownCount;
  json["maxClickCount"] = s.maxClickCount;
  json["timestampClampCount"] = s.timestampClampCount;
  json["timestampDropCount"] = s.timestampDropCount;
  json["handlerLagMilliseconds"] = s.handlerLagMilliseconds;
  json["eventRecordingDriftMilliseconds"] = s.eventRecordingDriftMilliseconds;
  json["clickToNearestSampleSpatialDeltaPoints"] = s.clickToNearestSampleSpatialDeltaPoints;
}

namespace {

using namespace strict_json;

// Accepts whole numbers too, since a value such as 12 may be stored in JSON without a fraction.
double asNumber(const Json& value) {
  if (!value.is_number()) throw Unreadable{};
  return value.get<double>();
}

// Only an absent value is forgiven: one that is found but is not a number still throws and fails
// the whole decode.
std::optional<double> optionalNumber(const Json& object, std::string_view key) {
  const Json* value = field(object, key);
  return value ? std::optional(asNumber(*value)) : std::nullopt;
}

PointerHealthSnapshot::Distribution decodeDistribution(const Json& json) {
  requireObject(json);
  PointerHealthSnapshot::Distribution d;
  d.sampleCount = asSigned(required(json, "sampleCount"));
  d.droppedSampleCount = asSigned(required(json, "droppedSampleCount"));
  d.p50 = optionalNumber(json, "p50");
  d.p95 = optionalNumber(json, "p95");
  d.max = optionalNumber(json, "max");
  return d;
}

}  // namespace

// The helpers throw at the first bad value and the catches below turn that into an error text, so
// a half-filled snapshot never reaches the caller.
std::expected<PointerHealthSnapshot, std::string> PointerHealthSnapshot::decode(const Json& json) {
  try {
    requireObject(json);
    PointerHealthSnapshot s;
    s.schemaVersion = asSigned(required(json, "schemaVersion"));
    s.recordingSessionID = asString(required(json, "recordingSessionID"));
    s.recordingDurationSeconds = optionalNumber(json, "recordingDurationSeconds");
    auto status = pointerTapStatusFromString(asString(required(json, "tapStatus")));
    if (!status) throw Unreadable{};
    s.tapStatus = *status;
    s.tapDisableCount = asSigned(required(json, "tapDisableCount"));
    s.recordedEventCount = asSigned(required(json, "recordedEventCount"));
    s.discardedCapturedEventCount = asSigned(required(json, "discardedCapturedEventCount"));
    s.downCount = asSigned(required(json, "downCount"));
    s.upCount = asSigned(required(json, "upCount"));
    s.cancelCount = asSigned(required(json, "cancelCount"));
    s.matchedPairCount = asSigned(required(json, "matchedPairCount"));
    s.cancelledPairCount = asSigned(required(json, "cancelledPairCount"));
    s.unmatchedDownCount = asSigned(required(json, "unmatchedDownCount"));
    s.unmatchedUpCount = asSigned(required(json, "unmatchedUpCount"));
    const Json& reasons = required(json, "cancellationReasonCounts");
    requireObject(reasons);
    // The reasons are free-form keys, but each count is checked, so a single bad one rejects the
    // snapshot.
    for (const auto& [reason, count] : reasons.items()) s.cancellationReasonCounts[reason] = asSigned(count);
    s.suppressedControlBarEventCount = asSigned(required(json, "suppressedControlBarEventCount"));
    if (const Json* notes = field(json, "suppressedNotesEventCount")) s.suppressedNotesEventCount = asSigned(*notes);
    s.insideDownCount = asSigned(required(json, "insideDownCount"));
    s.outsideDownCount = asSigned(required(json, "outsideDownCount"));
    s.leftDownCount = asSigned(required(json, "leftDownCount"));
    s.rightDownCount = asSigned(required(json, "rightDownCount"));
    s.otherDownCount = asSigned(required(json, "otherDownCount"));
    s.maxClickCount = asSigned(required(json, "maxClickCount"));
    s.timestampClampCount = asSigned(required(json, "timestampClampCount"));
    s.timestampDropCount = asSigned(required(json, "timestampDropCount"));
    s.handlerLagMilliseconds = decodeDistribution(required(json, "handlerLagMilliseconds"));
    s.eventRecordingDriftMilliseconds = decodeDistribution(required(json, "eventRecordingDriftMilliseconds"));
    s.clickToNearestSampleSpatialDeltaPoints = decodeDistribution(required(json, "clickToNearestSampleSpatialDeltaPoints"));
    return s;
  } catch (const Unreadable&) {
    return std::unexpected(std::string("pointer health snapshot unreadable"));
  } catch (const Json::exception& error) {
    // Errors raised by the JSON library itself keep their own message.
    return std::unexpected(std::string(error.what()));
  }
}

TelemetryProperties PointerHealthSnapshot::telemetryProperties() const {
  TelemetryProperties properties{
      {"pointer_health_schema", schemaVersion},
      {"pointer_tap_status", std::string(toString(tapStatus))},
      {"pointer_tap_disable_count", tapDisableCount},
      {"pointer_raw_event_count", recordedEventCount},
      {"pointer_discarded_event_count", discardedCapturedEventCount},
      {"pointer_click_inside_down_count", insideDownCount},
      {"pointer_click_outside_down_count", outsideDownCount},
      {"pointer_unmatched_down_count", unmatchedDownCount},
      {"pointer_unmatched_up_count", unmatchedUpCount},
      {"pointer_control_bar_suppressed_count", suppressedControlBarEventCount},
      {"pointer_timestamp_clamp_count", timestampClampCount},
      {"pointer_timestamp_drop_count", timestampDropCount},
  };
  // The thirteenth property, present only when at least one finite lag was kept. Leaving it out
  // keeps an unmeasured lag apart from a lag of 0.
  if (handlerLagMilliseconds.p95 && std::isfinite(*handlerLagMilliseconds.p95))
    properties.emplace("pointer_handler_lag_p95_ms", *handlerLagMilliseconds.p95);
  return properties;
}

void PointerHealthAccumulator::noteTapCreated(bool created) {
  // Without this return, a tap created again after a loss would read as available, and
  // makeSnapshot would then report no discarded events.
  if (tapStatus == PointerHealthSnapshot::TapStatus::lostMidRecording) return;
  tapStatus = created ? PointerHealthSnapshot::TapStatus::available : PointerHealthSnapshot::TapStatus::unavailableAtStart;
}

// Each call is counted, but the status moves only away from available, so later losses leave the
// first verdict in place. A loss before the recording starts gives unavailableAtStart, which a
// later noteTapCreated(true) can still turn back into available.
void PointerHealthAccumulator::noteTapDisabled(bool duringRecording) {
  ++tapDisableCount;
  if (tapStatus == PointerHealthSnapshot::TapStatus::available)
    tapStatus = duringRecording ? PointerHealthSnapshot::TapStatus::lostMidRecording : PointerHealthSnapshot::TapStatus::unavailableAtStart;
}

void PointerHealthAccumulator::recordTiming(double lagMilliseconds, double driftMilliseconds) {
  // Lag and drift are judged separately, so a non-finite lag does not cost the click its drift. A
  // value skipped here never reaches the store and is therefore not counted as dropped either.
  if (std::isfinite(lagMilliseconds)) handlerLagMilliseconds.record(std::max(lagMilliseconds, 0.0));
  if (std::isfinite(driftMilliseconds)) eventRecordingDriftMilliseconds.record(std::abs(driftMilliseconds));
}

// Works on sorted copies, so callers may pass events and observations in any order. The pairing
// pass comes first, then the distance pass over the same sorted events, and the distributions are
// summarized last.
PointerHealthSnapshot PointerHealthAccumulator::makeSnapshot(std::string recordingSessionID, std::optional<double> recordingDurationSeconds,
                                                             std::span<const RawRecordedPointerEvent> pointerEvents,
                                                             std::span<const RawCursorObservation> cursorObservations,
                                                             std::int64_t timestampClampCount, std::int64_t timestampDropCount) const {
  PointerHealthSnapshot s;
  s.recordingSessionID = std::move(recordingSessionID);
  s.recordingDurationSeconds = recordingDurationSeconds;
  s.tapStatus = tapStatus;
  s.tapDisableCount = std::max<std::int64_t>(tapDisableCount, 0);
  s.suppressedControlBarEventCount = std::max<std::int64_t>(suppressedControlBarEventCount, 0);
  s.suppressedNotesEventCount = std::max<std::int64_t>(suppressedNotesEventCount, 0);
  s.timestampClampCount = std::max<std::int64_t>(timestampClampCount, 0);
  s.timestampDropCount = std::max<std::int64_t>(timestampDropCount, 0);

  std::vector<RawRecordedPointerEvent> events(pointerEvents.begin(), pointerEvents.end());
  // Pairing depends on this order: a release placed before its own press would count as unmatched.
  // The sequence settles equal timestamps.
  std::stable_sort(events.begin(), events.end(), [](const auto& a, const auto& b) {
    if (a.hostTimestamp != b.hostTimestamp) return a.hostTimestamp < b.hostTimestamp;
    return a.sequence < b.sequence;
  });

  // Presses still waiting for a release or cancel, per button. A count is lowered only when it is
  // at least 1, so it never goes negative. On one button, down, down, up, up, up gives two matched
  // pairs and one unmatched up.
  std::map<std::int64_t, std::int64_t> open;
  for (const auto& event : events) {
    switch (event.phase) {
      case RecordedPointerEventPhase::down:
        ++s.downCount;
        ++open[event.buttonNumber];
        // Each press lands once in the inside/outside split and once in the left/right/other
        // split, so both add up to downCount.
        ++(event.isInsideCaptureRegion ? s.insideDownCount : s.outsideDownCount);
        ++(event.buttonNumber == 0 ? s.leftDownCount : event.buttonNumber == 1 ? s.rightDownCount : s.otherDownCount);
        s.maxClickCount = std::max(s.maxClickCount, event.clickCount);
        break;
      case RecordedPointerEventPhase::up:
        ++s.upCount;
        // Looking up a button that was never pressed adds an entry of 0, which does not affect the
        // sum after the loop.
        if (open[event.buttonNumber] >= 1) {
          ++s.matchedPairCount;
          --open[event.buttonNumber];
        } else {
          ++s.unmatchedUpCount;
        }
        break;
      case RecordedPointerEventPhase::cancel:
        ++s.cancelCount;
        ++s.cancellationReasonCounts[event.cancellationReason ? std::string(toString(*event.cancellationReason)) : std::string("unknown")];
        // A cancel closes one open press of its button. With none open it raises only cancelCount
        // and its reason; there is no unmatched count for cancels.
        if (open[event.buttonNumber] >= 1) {
          ++s.cancelledPairCount;
          --open[event.buttonNumber];
        }
        break;
    }
  }
  // What is still open was neither released nor cancelled, so matched, cancelled and unmatched
  // downs together equal downCount. Down, down, cancel leaves one cancelled pair and one unmatched
  // down.
  for (const auto& [button, count] : open) s.unmatchedDownCount += count;
  s.recordedEventCount = static_cast<std::int64_t>(events.size());
  // All or nothing: 50 events under a tap that was lost midway are reported as 50 recorded and 50
  // discarded.
  s.discardedCapturedEventCount = tapStatus == PointerHealthSnapshot::TapStatus::available ? 0 : s.recordedEventCount;

  std::vector<RawCursorObservation> observations;
  // Only samples inside the region are compared with presses inside it, and a non-finite
  // coordinate would give a useless distance.
  for (const auto& observation : cursorObservations)
    if (observation.isInsideCaptureRegion && std::isfinite(observation.point.x) && std::isfinite(observation.point.y))
      observations.push_back(observation);
  std::stable_sort(observations.begin(), observations.end(),
                   [](const auto& a, const auto& b) { return a.hostTimestamp < b.hostTimestamp; });
  BoundedMetricSamples spatial;
  // Index of the sample nearest in time, carried from press to press. With samples at 10, 12 and
  // 15 and a press at 13, it moves to 12 (1 away against 3) and stops there, since 15 is 2 away.
  // On a tie the earlier sample stays.
  std::size_t j = 0;
  for (const auto& event : events) {
    if (event.phase != RecordedPointerEventPhase::down || !event.isInsideCaptureRegion) continue;
    // Indexing below needs at least one sample. Without any, the store stays empty and its
    // percentiles are absent.
    if (observations.empty()) break;
    // Presses and observations are both in time order, so the search only moves forward.
    while (j + 1 < observations.size() && std::abs(observations[j + 1].hostTimestamp - event.hostTimestamp) <
                                              std::abs(observations[j].hostTimestamp - event.hostTimestamp))
      ++j;
    // The straight-line distance: a press at (13, 14) with its nearest sample at (10, 10) records
    // 5.
    spatial.record(std::hypot(event.locationInCapture.x - observations[j].point.x, event.locationInCapture.y - observations[j].point.y));
  }

  s.handlerLagMilliseconds = PointerHealthSnapshot::Distribution::summarize(handlerLagMilliseconds);
  s.eventRecordingDriftMilliseconds = PointerHealthSnapshot::Distribution::summarize(eventRecordingDriftMilliseconds);
  s.clickToNearestSampleSpatialDeltaPoints = PointerHealthSnapshot::Distribution::summarize(spatial);
  return s;
}

}  // namespace qf

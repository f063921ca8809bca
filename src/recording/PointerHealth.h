#pragma once
// The evidence of how well a recording's pointer capture worked, so that a bad recording can be
// explained later: whether the input tap was there and stayed, how presses and releases pair up,
// what the recorder withheld, how late clicks were handled and how far each click lies from the
// nearest cursor sample.
//
// The pointer capture owns one `PointerHealthAccumulator` per recording and feeds it on the main
// thread; when capture ends it builds the `PointerHealthSnapshot` once with `makeSnapshot` and
// hands that same value to the cursor data file ("pointerHealth"), the project manifest
// ("recordingPointerHealth") and the stop telemetry.
#include "model/CursorNormalization.h"
#include "platform/system/Json.h"
#include "telemetry/TelemetryValue.h"

#include <cstdint>
#include <expected>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qf {

// One series of values, bounded: the first `prefixCapacity` values stay, then a ring keeps the
// most recent ones; everything in between is only counted. A plain value.
struct BoundedMetricSamples {
  // Enough for percentiles of a long recording's clicks without growing with its length.
  static constexpr std::int64_t kDefaultCapacity = 4096;
  static constexpr std::int64_t kDefaultPrefixCapacity = 2048;

  std::int64_t capacity = kDefaultCapacity;
  std::int64_t prefixCapacity = kDefaultPrefixCapacity;
  std::vector<double> prefix;
  std::vector<double> suffix;
  std::int64_t suffixWriteIndex = 0;
  std::int64_t totalObservationCount = 0;

  void record(double value);
  // The kept values in arrival order.
  std::vector<double> orderedSamples() const;
  bool operator==(const BoundedMetricSamples&) const = default;
};

struct PointerHealthSnapshot {
  enum class TapStatus { available, unavailableAtStart, lostMidRecording };

  struct Distribution {
    std::int64_t sampleCount = 0;
    std::int64_t droppedSampleCount = 0;
    std::optional<double> p50;
    std::optional<double> p95;
    std::optional<double> max;

    // Non-finite values are left out, negative ones count as 0; nearest-rank percentiles.
    static Distribution summarize(std::span<const double> samples, std::int64_t totalObservationCount);
    static Distribution summarize(const BoundedMetricSamples& store);
    bool operator==(const Distribution&) const = default;
  };

  static constexpr std::int64_t kSchemaVersion = 1;

  std::int64_t schemaVersion = kSchemaVersion;
  std::string recordingSessionID = "unknown";
  std::optional<double> recordingDurationSeconds;
  TapStatus tapStatus = TapStatus::unavailableAtStart;
  std::int64_t tapDisableCount = 0;
  std::int64_t recordedEventCount = 0;
  std::int64_t discardedCapturedEventCount = 0;
  std::int64_t downCount = 0;
  std::int64_t upCount = 0;
  std::int64_t cancelCount = 0;
  std::int64_t matchedPairCount = 0;
  std::int64_t cancelledPairCount = 0;
  std::int64_t unmatchedDownCount = 0;
  std::int64_t unmatchedUpCount = 0;
  std::map<std::string, std::int64_t> cancellationReasonCounts;
  std::int64_t suppressedControlBarEventCount = 0;
  std::optional<std::int64_t> suppressedNotesEventCount;
  std::int64_t insideDownCount = 0;
  std::int64_t outsideDownCount = 0;
  std::int64_t leftDownCount = 0;
  std::int64_t rightDownCount = 0;
  std::int64_t otherDownCount = 0;
  std::int64_t maxClickCount = 0;
  std::int64_t timestampClampCount = 0;
  std::int64_t timestampDropCount = 0;
  Distribution handlerLagMilliseconds;
  Distribution eventRecordingDriftMilliseconds;
  Distribution clickToNearestSampleSpatialDeltaPoints;

  // The short form merged into the recording's pointer stop report.
  TelemetryProperties telemetryProperties() const;

  // A missing required key, a value of the wrong type or an unknown tap status makes the whole
  // snapshot unreadable.
  static std::expected<PointerHealthSnapshot, std::string> decode(const Json& json);
  bool operator==(const PointerHealthSnapshot&) const = default;
};

std::string_view toString(PointerHealthSnapshot::TapStatus status);  // "available", "unavailable_at_start", …
std::optional<PointerHealthSnapshot::TapStatus> pointerTapStatusFromString(std::string_view text);

void to_json(Json& json, const PointerHealthSnapshot::Distribution& distribution);
void to_json(Json& json, const PointerHealthSnapshot& snapshot);

// The running evidence of one recording. Main thread (it is part of the pointer capture).
struct PointerHealthAccumulator {
  PointerHealthSnapshot::TapStatus tapStatus = PointerHealthSnapshot::TapStatus::unavailableAtStart;
  std::int64_t tapDisableCount = 0;
  std::int64_t suppressedControlBarEventCount = 0;
  std::int64_t suppressedNotesEventCount = 0;
  BoundedMetricSamples handlerLagMilliseconds;
  BoundedMetricSamples eventRecordingDriftMilliseconds;

  // The tap was created (or failed to be); `lostMidRecording` is final for the recording.
  void noteTapCreated(bool created);
  // The desktop stopped delivering input; `duringRecording` once the recording has started.
  void noteTapDisabled(bool duringRecording);
  // One handled click: a finite lag is kept (negative as 0), a finite drift as its magnitude.
  void recordTiming(double handlerLagMilliseconds, double driftMilliseconds);

  // Does not change the accumulator.
  PointerHealthSnapshot makeSnapshot(std::string recordingSessionID, std::optional<double> recordingDurationSeconds,
                                     std::span<const RawRecordedPointerEvent> pointerEvents,
                                     std::span<const RawCursorObservation> cursorObservations, std::int64_t timestampClampCount,
                                     std::int64_t timestampDropCount) const;
};

}  // namespace qf

#pragma once
// Is a media file that a recording was writing when the process died there, and can it be
// played? Never fails and never takes longer than its timeout: a file slow to inspect answers
// "timed_out" and its inspection is told to stop. Blocks its caller (a background task) until
// the first of the inspection and the timeout; the inspection runs on a thread of its own.
#include "telemetry/TelemetryValue.h"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

struct RecordingMediaProbe {
  enum class State { notRecorded, missing, empty, unreadable, readable, timedOut };

  State state = State::notRecorded;
  std::optional<std::int64_t> byteCount;
  std::optional<double> durationSeconds;
  std::optional<std::int64_t> videoTrackCount;

  // Reads what the asset holds; it checks `cancelled` between its loads and gives up when set.
  using Inspector =
      std::function<RecordingMediaProbe(const std::filesystem::path& path, std::int64_t byteCount,
                                        const std::atomic<bool>& cancelled)>;

  static RecordingMediaProbe probe(const std::optional<std::string>& path, double timeoutSeconds,
                                   const Inspector& inspector = inspectAsset);
  // The movie's playability, duration and video tracks, read with the media layer.
  static RecordingMediaProbe inspectAsset(const std::filesystem::path& path, std::int64_t byteCount,
                                          const std::atomic<bool>& cancelled);

  // "<prefix>_state", and "<prefix>_size" / "<prefix>_duration" buckets when known.
  void addTelemetryProperties(TelemetryProperties& properties, std::string_view prefix) const;

  bool operator==(const RecordingMediaProbe&) const = default;

  // Holds the pending answer of one probe; the first resolution wins, later ones answer false.
  class ProbeResolver;
};

class RecordingMediaProbe::ProbeResolver {
public:
  std::future<RecordingMediaProbe> pending();
  bool resolve(const RecordingMediaProbe& result);

private:
  std::mutex lock_;
  std::optional<std::promise<RecordingMediaProbe>> promise_;
};

std::string_view toString(RecordingMediaProbe::State state);

}  // namespace qf

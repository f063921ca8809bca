/*
 * Finds out what became of a media file in two stages. The path, the file's existence and its size
 * are settled on the calling thread, and only a non-empty regular file goes on to an inspector on
 * a detached thread. The inspector and the caller's timeout then race to resolve one shared
 * promise, and the winner's result is what the caller gets. For telemetry, sizes and durations are
 * reduced to coarse buckets.
 */
#include "recording/RecordingMediaProbe.h"

#include "platform/media/MovieAsset.h"
#include "platform/system/DetachedThread.h"
#include "telemetry/TelemetryBuckets.h"

#include <chrono>
#include <cmath>
#include <memory>
#include <thread>

namespace qf {
namespace fs = std::filesystem;
namespace {

std::string_view sizeBucket(std::int64_t bytes) {
  if (bytes == 0) return "0";
  if (bytes < 1'000'000) return "lt_1mb";
  if (bytes < 50'000'000) return "1_to_50mb";
  if (bytes < 500'000'000) return "50_to_500mb";
  return "gte_500mb";
}

std::string_view durationBucket(double seconds) {
  // Negative infinity would pass the comparison alone; the finite check sends it to
  // recordingLengthBucket with the other non-finite values.
  if (std::isfinite(seconds) && seconds < 5) return "lt_5s";
  return recordingLengthBucket(seconds);
}

}  // namespace

std::string_view toString(RecordingMediaProbe::State state) {
  using S = RecordingMediaProbe::State;
  switch (state) {
    case S::notRecorded: return "not_recorded";
    case S::missing: return "missing";
    case S::empty: return "empty";
    case S::unreadable: return "unreadable";
    case S::readable: return "readable";
    case S::timedOut: return "timed_out";
  }
  return "missing";
}

std::future<RecordingMediaProbe> RecordingMediaProbe::ProbeResolver::pending() {
  std::lock_guard guard(lock_);
  // Must come before any resolve, which answers false while no promise is held.
  promise_.emplace();
  return promise_->get_future();
}

bool RecordingMediaProbe::ProbeResolver::resolve(const RecordingMediaProbe& result) {
  std::optional<std::promise<RecordingMediaProbe>> taken;
  {
    std::lock_guard guard(lock_);
    // Taking the promise out under the lock leaves nothing for a second caller, so set_value can't
    // run twice, which would throw. It runs after the lock is released.
    taken.swap(promise_);
  }
  if (!taken) return false;
  taken->set_value(result);
  return true;
}

RecordingMediaProbe RecordingMediaProbe::probe(const std::optional<std::string>& path, double timeoutSeconds,
                                               const Inspector& inspector) {
  if (!path) return {State::notRecorded};
  std::error_code error;
  auto status = fs::status(*path, error);
  if (error || !fs::exists(status)) return {State::missing};
  // Anything that exists but isn't a regular file, such as a directory, counts as size 0 and so as
  // empty.
  auto size = fs::is_regular_file(status) ? fs::file_size(*path, error) : 0;
  if (error || size < 1) return {State::empty, 0};
  auto byteCount = static_cast<std::int64_t>(size);

  // Shared with the inspection thread, which may outlive this call when it times out.
  struct Shared {
    ProbeResolver resolver;
    std::atomic<bool> cancelled{false};
  };
  auto shared = std::make_shared<Shared>();
  auto answer = shared->resolver.pending();
  // The path and the inspector are captured by copy because the caller's references may be gone
  // while the thread still runs.
  startDetachedThread("media probe", [shared, inspector, file = fs::path(*path), byteCount] {
    shared->resolver.resolve(inspector(file, byteCount, shared->cancelled));
  });
  auto timeout = std::chrono::duration<double>(std::max(0.0, timeoutSeconds));
  if (answer.wait_for(timeout) != std::future_status::ready) {
    // If the inspection resolves just after the wait expires, this resolve answers false: the real
    // result stands and the flag stays unset.
    if (shared->resolver.resolve({State::timedOut, byteCount})) shared->cancelled = true;
  }
  return answer.get();
}

RecordingMediaProbe RecordingMediaProbe::inspectAsset(const fs::path& path, std::int64_t byteCount,
                                                      const std::atomic<bool>& cancelled) {
  RecordingMediaProbe unreadable{State::unreadable, byteCount};
  MovieAsset asset(path);
  auto playable = asset.loadIsPlayable();
  // This tests whether the load succeeded; the loaded value itself is checked further down.
  if (!playable || cancelled) return unreadable;
  auto duration = asset.loadDuration();
  if (!duration || cancelled) return unreadable;
  auto tracks = asset.loadTracks();
  if (!tracks) return unreadable;
  std::int64_t videoTracks = 0;
  for (const auto& track : *tracks)
    if (track.mediaType == MediaType::video) ++videoTracks;
  // From here on an unreadable answer also carries its track count, even when that is 0.
  unreadable.videoTrackCount = videoTracks;
  double seconds = duration->seconds();
  if (!*playable || videoTracks < 1 || !std::isfinite(seconds) || seconds <= 0) return unreadable;
  return {State::readable, byteCount, seconds, videoTracks};
}

void RecordingMediaProbe::addTelemetryProperties(TelemetryProperties& properties, std::string_view prefix) const {
  std::string key(prefix);
  properties[key + "_state"] = toString(state);
  if (byteCount) properties[key + "_size"] = sizeBucket(*byteCount);
  if (durationSeconds) properties[key + "_duration"] = durationBucket(*durationSeconds);
}

}  // namespace qf

#include "recording/InterruptedRecordingRecovery.h"

#include "recording/PointerDiagnostics.h"
#include "platform/media/MovieAsset.h"

#include <algorithm>
#include <cmath>

namespace qf {

namespace {

// Drops the entries of `items` whose time is after `end`; returns how many went.
template <class Item, class Time>
std::int64_t dropAfter(std::vector<Item>& items, double end, Time time) {
  const auto before = items.size();
  std::erase_if(items, [&](const Item& item) { return !(time(item) <= end); });
  return static_cast<std::int64_t>(before - items.size());
}

}  // namespace

std::int64_t cutCursorDataToMovie(CursorDataPackage& package, double durationSeconds) {
  std::int64_t dropped = dropAfter(package.events, durationSeconds, [](const CursorDataPoint& p) { return p.timestamp; });
  for (auto* times : {&package.clickTimestamps, &package.insideClickTimestamps})
    if (*times) dropped += dropAfter(**times, durationSeconds, [](double t) { return t; });
  if (package.pointerEvents)
    dropped += dropAfter(*package.pointerEvents, durationSeconds, [](const RecordedPointerEvent& e) { return e.timestamp; });
  if (package.keyEvents)
    dropped += dropAfter(*package.keyEvents, durationSeconds, [](const KeyboardEvent& e) { return e.timestamp; });
  return dropped;
}

InterruptedRecordingRecovery recoverInterruptedRecording(const std::filesystem::path& movie,
                                                         const std::optional<std::filesystem::path>& cursorDataFile) {
  InterruptedRecordingRecovery recovery;
  // How many frames the writer took is not known after a crash (a fragmented movie's index does
  // not count them), and a short recording of a still screen is small: the movie is judged by
  // whether it plays and how long it is.
  const MovieAsset asset(movie);
  recovery.moviePlayable = asset.loadIsPlayable().value_or(false);
  const auto duration = asset.loadDuration();
  recovery.movieDurationSeconds = duration ? duration->seconds() : 0.0;
  recovery.movieKept = recovery.moviePlayable && std::isfinite(recovery.movieDurationSeconds) &&
                       recovery.movieDurationSeconds > kMinimumRecoveredMovieSeconds;

  PointerDiagnostics::ReadResult read = PointerDiagnostics::readCursorPackage(cursorDataFile);
  recovery.cursorDataOutcome = read.outcome;
  if (recovery.movieKept && read.package) {
    recovery.droppedBeyondMovie = cutCursorDataToMovie(*read.package, recovery.movieDurationSeconds);
    recovery.cursorData = std::move(read.package);
  }
  return recovery;
}

}  // namespace qf

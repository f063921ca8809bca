/*
 * Rescues a recording that was never stopped, in two layers. The inner one judges the movie by
 * playability and length, reads the pointer data beside it and cuts that data to the movie's
 * duration, all in memory. The outer one first proves from the manifest that the package belongs
 * to the session and has no project document yet, then runs the inner one and writes the cut data
 * back. Disk is written only after the movie has been accepted, and each exit of the outer layer
 * passes through one logging step.
 */
#include "recording/InterruptedRecordingRecovery.h"

#include "platform/media/MovieAsset.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"
#include "platform/system/Log.h"
#include "project/ProjectStore.h"
#include "recording/PointerDiagnostics.h"

#include <algorithm>
#include <cctype>
#include <cmath>

namespace qf {

namespace {

// Drops the entries of `items` whose time is after `end`; returns how many went.
template <class Item, class Time>
std::int64_t dropAfter(std::vector<Item>& items, double end, Time time) {
  const auto before = items.size();
  // The negated comparison also drops a NaN time, which `time > end` would keep. With an end of
  // 10, an entry at 10.0 stays and one at 10.02 goes.
  std::erase_if(items, [&](const Item& item) { return !(time(item) <= end); });
  return static_cast<std::int64_t>(before - items.size());
}

const Logger& recoveryLog() {
  static const Logger logger("com.quillframe.Quillframe", "ScreenRecorder");
  return logger;
}

std::string lowerCased(std::string text) {
  // Taking `unsigned char` matters: `std::tolower` is undefined for negative values other than
  // EOF, which a plain `char` can hold.
  std::transform(text.begin(), text.end(), text.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::int64_t cutCursorDataToMovie(CursorDataPackage& package, double durationSeconds) {
  std::int64_t dropped = dropAfter(package.events, durationSeconds, [](const CursorDataPoint& p) { return p.timestamp; });
  // These lists are optional; an absent one stays absent and adds nothing to the count.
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
  // A failed load counts as not playable, and a failed duration below as zero, so either one
  // rejects the movie.
  recovery.moviePlayable = asset.loadIsPlayable().value_or(false);
  const auto duration = asset.loadDuration();
  recovery.movieDurationSeconds = duration ? duration->seconds() : 0.0;
  // The limit is strict: a movie of exactly 0.2 seconds is not kept. The finite check also refuses
  // an infinite duration, which would pass the comparison.
  recovery.movieKept = recovery.moviePlayable && std::isfinite(recovery.movieDurationSeconds) &&
                       recovery.movieDurationSeconds > kMinimumRecoveredMovieSeconds;

  // Read even when the movie is rejected, so the outcome of the read is still reported.
  PointerDiagnostics::ReadResult read = PointerDiagnostics::readCursorPackage(cursorDataFile);
  recovery.cursorDataOutcome = read.outcome;
  if (recovery.movieKept && read.package) {
    // Cut before the move below, while `read.package` still owns the data.
    recovery.droppedBeyondMovie = cutCursorDataToMovie(*read.package, recovery.movieDurationSeconds);
    recovery.cursorData = std::move(read.package);
  }
  return recovery;
}

std::string_view toString(InterruptedPackageRecovery::Outcome outcome) {
  using enum InterruptedPackageRecovery::Outcome;
  switch (outcome) {
    case recovered: return "recovered";
    case notInPackage: return "not_in_package";
    case otherRecording: return "other_recording";
    case alreadyCompleted: return "already_completed";
    case movieNotKept: return "movie_not_kept";
  }
  return "unknown";
}

InterruptedPackageRecovery recoverInterruptedRecordingPackage(const std::string& sessionID,
                                                              const std::filesystem::path& screenMovie) {
  using Outcome = InterruptedPackageRecovery::Outcome;
  InterruptedPackageRecovery result;
  // Captures `result` by reference, so whatever was filled in before the call is both logged and
  // returned. An exit before the movie was examined logs the defaults: not playable, duration 0.
  auto finish = [&](Outcome outcome) {
    result.outcome = outcome;
    const bool recovered = outcome == Outcome::recovered;
    recoveryLog().log(recovered ? LogLevel::info : LogLevel::error, "[RECOVERY_ATTEMPT] Interrupted recording at launch",
                      {{"outcome", toString(outcome)},
                       {"playable", result.recovery.moviePlayable ? "YES" : "NO"},
                       {"duration", result.recovery.movieDurationSeconds},
                       {"cursorData", result.recovery.cursorDataOutcome},
                       {"droppedBeyondMovie", result.recovery.droppedBeyondMovie},
                       privateField("path", screenMovie.string())});
    return result;
  };
  result.packageURL = ProjectStore::enclosingPackageURL(screenMovie);
  if (!result.packageURL) return finish(Outcome::notInPackage);
  // Only the package made for this very recording is touched.
  const auto manifest = ProjectStore::readManifest(ProjectStore::Paths::make(*result.packageURL, "").manifestURL);
  // Session ids are compared without regard to case. A manifest that names no session is refused
  // like one that names another.
  if (!manifest || !manifest->recordingSessionID || lowerCased(*manifest->recordingSessionID) != lowerCased(sessionID))
    return finish(Outcome::otherRecording);
  // The project id is known only now that the manifest has been read.
  const auto paths = ProjectStore::Paths::make(*result.packageURL, manifest->projectId);
  // With an error code `exists` returns false on failure instead of throwing, so an unreadable
  // cursor path is treated as no cursor data.
  std::error_code error;
  if (std::filesystem::exists(paths.projectDocumentURL, error)) return finish(Outcome::alreadyCompleted);

  const bool hasCursorData = std::filesystem::exists(paths.cursorDataURL, error);
  result.recovery = recoverInterruptedRecording(screenMovie, hasCursorData ? std::optional(paths.cursorDataURL) : std::nullopt);
  if (!result.recovery.movieKept) return finish(Outcome::movieNotKept);
  if (result.recovery.cursorData && result.recovery.droppedBeyondMovie > 0) {
    // Read back from a file the engine wrote clean: nothing to clean before writing it again.
    std::string error;
    // The write is tried only when encoding succeeded; either failure leaves its text in `error`.
    if (auto text = toPrettyJson(Json(*result.recovery.cursorData)); !text) error = "encoding failed";
    else if (auto written = writeFileAtomically(paths.cursorDataURL, *text); !written) error = written.error().message();
    if (!error.empty()) recoveryLog().error("[RECOVERY_ATTEMPT] Kept the pointer checkpoint uncut", {{"error", error}});
  }
  // Reached after a failed rewrite too: the movie is good, so the package still counts as
  // recovered.
  ProjectStore::touchManifest(paths.manifestURL);
  return finish(Outcome::recovered);
}

}  // namespace qf

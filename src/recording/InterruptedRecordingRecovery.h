#pragma once
// What survives of a recording whose process ended without its stop (a crash, a kill, a power
// cut): the movie up to its last whole fragment ("screen-<base>.mov") and the pointer data the
// engine last checkpointed beside it ("screen-<base>.json"). The movie is kept only when it plays
// and is longer than `kMinimumRecoveredMovieSeconds`; the pointer data goes with it cut to the
// movie's span, so no sample, click or key points past the picture.
//
//   const auto recovered = recoverInterruptedRecording(movie, cursorFile);   // reads files: off the main thread
//   if (recovered.movieKept && recovered.cursorData) ... build the package with both ...
//
// Nothing on disk is changed: the caller decides what to keep, move or remove.
#include "model/CursorDataPackage.h"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace qf {

// Shorter than this, a recovered movie holds nothing worth editing (the stop's own limit).
inline constexpr double kMinimumRecoveredMovieSeconds = 0.2;

struct InterruptedRecordingRecovery {
  bool movieKept = false;
  bool moviePlayable = false;
  double movieDurationSeconds = 0;
  // "loaded", "no_url", "missing", "unreadable" or "decode_failed": as the cursor readers say.
  std::string cursorDataOutcome = "no_url";
  // The checkpointed pointer data within the movie's span; only with a kept movie.
  std::optional<CursorDataPackage> cursorData;
  // Samples, presses, pointer and key events that lay beyond the movie's end.
  std::int64_t droppedBeyondMovie = 0;
};

InterruptedRecordingRecovery recoverInterruptedRecording(const std::filesystem::path& movie,
                                                         const std::optional<std::filesystem::path>& cursorDataFile);

// What the launch did with the package of a recording the previous run left unfinished.
struct InterruptedPackageRecovery {
  enum class Outcome {
    recovered,         // the movie plays; the pointer data is cut to it; the package opens as a project
    notInPackage,      // the movie is not inside a project package
    otherRecording,    // the package's manifest is missing or names another recording
    alreadyCompleted,  // the package already has its project document: the stop got that far
    movieNotKept,      // the movie does not play or is too short; nothing was changed
  };
  Outcome outcome = Outcome::notInPackage;
  std::optional<std::filesystem::path> packageURL;
  InterruptedRecordingRecovery recovery;
};

std::string_view toString(InterruptedPackageRecovery::Outcome outcome);

// For the recording `sessionID` whose movie was `screenMovie`: when the movie lies in that
// recording's package and plays, the package's pointer data is cut to the movie (rewritten only
// when something lay beyond it; a failed rewrite keeps the checkpoint as it was) and the
// manifest's modified date is set, so the package opens as a project of its own. A movie that is not kept leaves every file as it is. Reads and writes
// files: off the main thread.
InterruptedPackageRecovery recoverInterruptedRecordingPackage(const std::string& sessionID,
                                                              const std::filesystem::path& screenMovie);

// The package without what lies after `durationSeconds` on the movie's timeline; returns how many
// entries were dropped.
std::int64_t cutCursorDataToMovie(CursorDataPackage& package, double durationSeconds);

}  // namespace qf

#pragma once
// Recording writers write fragmented movies, a fragment every 2 seconds, so a movie cut off by a
// crash stays readable up to its last fragment. Applied to the screen writer when a capture is
// configured and to the camera writer right after it is made, before any input or writing.
#include "platform/media/MediaTime.h"

namespace qf {

class MovieWriter;

// 2 s at timescale 600.
MediaTime recordingMovieFragmentInterval();
// 1 s at timescale 600: the first fragment's interval where the writer supports one.
MediaTime recordingInitialMovieFragmentInterval();

// Never fails; every refusal is a log line in "ScreenRecorder". `fragmentationKilled` is the
// remote kill switch `recordingMovieFragmentation`.
void applyRecordingMovieFragmentation(MovieWriter& writer, bool fragmentationKilled);

}  // namespace qf

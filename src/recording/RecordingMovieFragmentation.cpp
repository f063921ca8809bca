/*
 * Gives a movie writer its regular and its initial fragment interval, provided the kill switch is
 * off and the writer hasn't started; otherwise it logs the reason and leaves the writer as it was.
 */
#include "recording/RecordingMovieFragmentation.h"

#include "platform/media/MovieWriter.h"
#include "platform/system/Log.h"

namespace qf {

MediaTime recordingMovieFragmentInterval() {
  static const MediaTime interval(1200, 600);
  return interval;
}

MediaTime recordingInitialMovieFragmentInterval() {
  static const MediaTime interval(600, 600);
  return interval;
}

void applyRecordingMovieFragmentation(MovieWriter& writer, bool fragmentationKilled) {
  static const Logger log("com.quillframe", "ScreenRecorder");
  // Checked first, so a writer that has also started logs only the kill switch.
  if (fragmentationKilled) {
    log.error("[KILL_SWITCH] movie fragmentation is off");
    return;
  }
  if (auto status = writer.status(); status != MovieWriter::Status::unknown) {
    log.error("[FRAGMENTATION] skipped: writer already started", {{"status", static_cast<int>(status)}});
    return;
  }
  writer.setMovieFragmentInterval(recordingMovieFragmentInterval());
  writer.setInitialMovieFragmentInterval(recordingInitialMovieFragmentInterval());
}

}  // namespace qf

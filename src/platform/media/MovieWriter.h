#pragma once
// Writes a movie file from live samples: H.264 (or HEVC) video and AAC audio in a QuickTime
// movie, encoded on the writer's own thread. Its states are those the recording code is
// written against:
//
//   unknown ──startWriting──▶ writing ──finishWriting──▶ completed
//      │                        │  └── encoder or file error ──▶ failed
//      └──────cancelWriting─────┴──────────────────────────────▶ cancelled (file removed)
//
//   auto writer = MovieWriter::create(path);                  // refused when the file exists
//   writer->setMovieFragmentInterval(MediaTime(2, 1));        // a killed process leaves a playable file
//   writer->add(videoInput); writer->add(systemAudioInput);
//   PixelBufferAdaptor adaptor(videoInput, {...});
//   if (!writer->startWriting()) report(writer->error());
//   writer->startSession(firstFrameTime);                     // the movie's time zero
//   adaptor.append(frame, time); systemAudioInput->append(audio);
//   videoInput->markAsFinished(); systemAudioInput->markAsFinished();
//   writer->finishWriting([&] { /* writer queue: status() is completed or failed */ });
//
// Every method may be called from any thread. Errors of the caller's sequence (append before
// the session, finish twice) are returned and leave the writer as it was; encoder and file
// errors fail the writer, which then refuses everything with that error.
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string_view>
#include <vector>

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriterInput.h"

namespace qf {

class MovieWriter {
public:
  enum class Status { unknown = 0, writing = 1, completed = 2, failed = 3, cancelled = 4 };
  // The container: a QuickTime movie (recordings) or an MPEG-4 file (exports).
  enum class FileType { quickTimeMovie, mpeg4 };
  struct Core;

  // A writer for a new movie at `path` (its folder must exist); with the default file type a path
  // ending in ".m4a" gets an MPEG-4 audio file (AAC tracks only). Refused with fileAlreadyExists
  // when anything is at the path, so a writer never overwrites a recording.
  static std::expected<std::unique_ptr<MovieWriter>, MediaError> create(const std::filesystem::path& path,
                                                                         FileType fileType = FileType::quickTimeMovie);
  // Finishes nothing: pending samples are dropped and the file is closed as it stands (as after
  // a crash). Call finishWriting or cancelWriting first.
  ~MovieWriter();
  MovieWriter(const MovieWriter&) = delete;
  MovieWriter& operator=(const MovieWriter&) = delete;

  const std::filesystem::path& outputPath() const;
  Status status() const;
  std::optional<MediaError> error() const;

  // How much media a fragment holds; an invalid time (the default) writes one unfragmented
  // movie at the end. Before startWriting; false otherwise.
  bool setMovieFragmentInterval(MediaTime interval);
  MediaTime movieFragmentInterval() const;
  // How much media the first fragment holds when it differs from the others (a shorter one puts
  // the first part of a recording on disk sooner); invalid (the default): the same. Only with a
  // fragment interval; before startWriting; false otherwise.
  bool setInitialMovieFragmentInterval(MediaTime interval);
  MediaTime initialMovieFragmentInterval() const;
  // Puts the movie's index before its media data when the movie is closed (a second pass over
  // the file), so a player can start before the whole file has arrived. Unfragmented movies
  // only; before startWriting; false otherwise.
  bool setShouldOptimizeForNetworkUse(bool optimize);
  FileType fileType() const;

  // Inputs are added while the status is unknown, with supported settings, to one writer only;
  // one video input at most.
  bool canAdd(const MovieWriterInput& input) const;
  std::expected<void, MediaError> add(std::shared_ptr<MovieWriterInput> input);
  std::vector<std::shared_ptr<MovieWriterInput>> inputs() const;

  // Opens the encoders and the file and writes the movie's header: status writing. False with
  // the status failed and `error()` set when that fails; false without a change when the status
  // was not unknown.
  bool startWriting();
  // Sets the source time that becomes the movie's time zero. Once, while writing.
  std::expected<void, MediaError> startSession(MediaTime sourceTime);
  bool isSessionStarted() const;

  // Marks every input finished, lets the encoders drain and closes the movie; `completion` runs
  // once on the writer's thread when the status has become completed or failed (failed with
  // noMediaData when no session was started). Refused with invalidState when the status is not
  // writing or a finish is already under way; the completion is then not called.
  std::expected<void, MediaError> finishWriting(std::function<void()> completion);
  // Stops at once: pending samples are dropped, the file is removed and the status becomes
  // cancelled. Returns when that is done. Nothing happens once completed, failed or cancelled.
  void cancelWriting();

private:
  explicit MovieWriter(std::shared_ptr<Core> core);
  std::shared_ptr<Core> core_;
};

std::string_view toString(MovieWriter::Status status);  // "unknown", "writing", "completed", "failed", "cancelled"

}  // namespace qf

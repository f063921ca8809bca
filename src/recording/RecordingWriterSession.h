#pragma once
// The movie writer of one recording as the engine's stages use it: the writer, its inputs and the
// video input's pixel-buffer adaptor, made together at the start and released together, and the
// writer's session (the movie's time zero, set by the first frame written).
//
//   auto session = std::make_shared<RecordingWriterSession>(writer);       // main thread
//   session->setVideo(videoInput, adaptor); session->setSystemAudio(audioInput);
//   writer->startWriting();
//   slot.publish(session);                                                // the sample path sees it
//   ... video processing queue:
//   if (auto s = slot.current(); s && s->isWriting()) s->startSession(firstFrameTime, now);
//
// Threads. The objects are set on the main thread before the session is published and never
// change afterwards, so any thread may read them. The session starts once, on the video processing
// queue; whether and when it started may be read on any thread. The writer and its inputs are
// themselves thread-safe.
#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriter.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/media/PixelBufferAdaptor.h"
#include "recording/RecordingStopPayloads.h"

#include <atomic>
#include <expected>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>

namespace qf {

class RecordingWriterSession {
public:
  explicit RecordingWriterSession(std::shared_ptr<MovieWriter> writer);
  RecordingWriterSession(const RecordingWriterSession&) = delete;
  RecordingWriterSession& operator=(const RecordingWriterSession&) = delete;

  // Main thread, before the session is published.
  void setVideo(std::shared_ptr<MovieWriterInput> input, std::shared_ptr<PixelBufferAdaptor> adaptor);
  void setSystemAudio(std::shared_ptr<MovieWriterInput> input) { systemAudioInput_ = std::move(input); }
  void setMicrophone(std::shared_ptr<MovieWriterInput> input) { microphoneInput_ = std::move(input); }

  // Any thread.
  const std::shared_ptr<MovieWriter>& writer() const { return writer_; }
  const std::shared_ptr<MovieWriterInput>& videoInput() const { return videoInput_; }
  const std::shared_ptr<MovieWriterInput>& systemAudioInput() const { return systemAudioInput_; }
  const std::shared_ptr<MovieWriterInput>& microphoneInput() const { return microphoneInput_; }
  bool isWriting() const { return writer_ && writer_->status() == MovieWriter::Status::writing; }
  bool isVideoReady() const { return videoInput_ && videoInput_->isReadyForMoreMediaData(); }
  bool isStarted() const { return started_.load(std::memory_order_acquire); }
  // Host seconds when the session started; none before.
  std::optional<double> startedHostSeconds() const;
  // What a stop compares to tell whether a finalisation still owns this recording's writer.
  RecordingWriterObjects stopObjects(std::optional<std::filesystem::path> outputURL) const;

  // Video processing queue. Starts the writer's session at `sourceTime` (the movie's time zero),
  // once; a refusal leaves the session unstarted.
  std::expected<void, MediaError> startSession(MediaTime sourceTime, double hostSeconds);
  // Queues a frame through the adaptor; refused when there is no video input.
  std::expected<void, MediaError> appendVideo(const PixelBuffer& frame, MediaTime presentationTime);

private:
  std::shared_ptr<MovieWriter> writer_;
  std::shared_ptr<MovieWriterInput> videoInput_;
  std::shared_ptr<MovieWriterInput> systemAudioInput_;
  std::shared_ptr<MovieWriterInput> microphoneInput_;
  std::shared_ptr<PixelBufferAdaptor> pixelBufferAdaptor_;
  std::atomic<double> startedHostSeconds_{-1};
  std::atomic<bool> started_{false};
};

// Where the engine keeps the current session for the sample path: swapped whole, under a lock, so
// a sample works with one recording's writer from its first line to its last. Any thread.
class RecordingWriterSessionSlot {
public:
  void publish(std::shared_ptr<RecordingWriterSession> session);
  std::shared_ptr<RecordingWriterSession> current() const;

private:
  mutable std::mutex mutex_;
  std::shared_ptr<RecordingWriterSession> session_;
};

}  // namespace qf

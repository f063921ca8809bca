/*
 * Holds one recording's writer objects and lets its timeline start once. Frames pass from slot to
 * session to adaptor, while startSession leaves the host time in atomics for other threads. The
 * slot's mutex covers just the pointer swap or copy.
 */
#include "recording/RecordingWriterSession.h"

namespace qf {

RecordingWriterSession::RecordingWriterSession(std::shared_ptr<MovieWriter> writer) : writer_(std::move(writer)) {}

void RecordingWriterSession::setVideo(std::shared_ptr<MovieWriterInput> input, std::shared_ptr<PixelBufferAdaptor> adaptor) {
  videoInput_ = std::move(input);
  pixelBufferAdaptor_ = std::move(adaptor);
}

std::optional<double> RecordingWriterSession::startedHostSeconds() const {
  // The acquire load in isStarted pairs with the release store in startSession, so after true the
  // relaxed read yields the stored time, not the initial -1.
  if (!isStarted()) return std::nullopt;
  return startedHostSeconds_.load(std::memory_order_relaxed);
}

RecordingWriterObjects RecordingWriterSession::stopObjects(std::optional<std::filesystem::path> outputURL) const {
  return {writer_, videoInput_, systemAudioInput_, microphoneInput_, std::move(outputURL)};
}

std::expected<void, MediaError> RecordingWriterSession::startSession(MediaTime sourceTime, double hostSeconds) {
  if (!writer_) return std::unexpected(MediaError::make(MediaError::Code::invalidState));
  // A repeat call succeeds without effect: called with 12.0, then 12.5, it keeps 12.0.
  if (isStarted()) return {};
  if (auto started = writer_->startSession(sourceTime); !started) return started;
  startedHostSeconds_.store(hostSeconds, std::memory_order_relaxed);
  started_.store(true, std::memory_order_release);
  return {};
}

std::expected<void, MediaError> RecordingWriterSession::appendVideo(const PixelBuffer& frame, MediaTime presentationTime) {
  if (!pixelBufferAdaptor_) return std::unexpected(MediaError::make(MediaError::Code::invalidState));
  return pixelBufferAdaptor_->append(frame, presentationTime);
}

void RecordingWriterSessionSlot::publish(std::shared_ptr<RecordingWriterSession> session) {
  std::lock_guard lock(mutex_);
  session_ = std::move(session);
}

std::shared_ptr<RecordingWriterSession> RecordingWriterSessionSlot::current() const {
  std::lock_guard lock(mutex_);
  // The returned copy keeps the session alive if publish replaces it meanwhile.
  return session_;
}

}  // namespace qf

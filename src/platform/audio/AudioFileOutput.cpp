/*
 * Captures one audio source and feeds it through a `MovieWriter` into a file, with pause and
 * resume. `startRecording` sets up the writer first and the capture stream last; from then on the
 * stream's thread pushes buffers through `receive`, which measures them, moves them onto the
 * file's timeline and appends them. The caller, the stream's thread and the writer's thread share
 * `Impl` behind one mutex, and callbacks hold it weakly, so a late one does nothing once the
 * output is gone. Stopping marks the recording as finishing, ends the stream, then finishes the
 * writer, in that order.
 */
#include "platform/audio/AudioFileOutput.h"

#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioDevices.h"
#include "platform/media/MovieWriter.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <mutex>

namespace qf {

// Shared, so that a callback on another thread can keep it alive for the length of its run.
// `device` and `format` are filled in by `open` and not changed afterwards, which is why the
// accessors read them without the lock.
struct AudioFileOutput::Impl {
  AudioDevice device;
  AudioFormat format;

  mutable std::mutex mutex;  // guards everything below
  std::unique_ptr<AudioCaptureStream> stream;
  std::unique_ptr<MovieWriter> writer;
  // Set together with `writer`, so `receive` tests `writer` alone before using it.
  std::shared_ptr<MovieWriterInput> input;
  Delegate delegate;
  std::filesystem::path path;
  // Stays true while the file is being finished; the writer's completion or a failed finish clears
  // it.
  bool recording = false;
  // Set by `stopRecording` and not cleared again. From then on buffers, pauses and further stops
  // are ignored.
  bool finishing = false;
  bool pauseRequested = false;  // buffers are dropped from the request on
  bool paused = false;          // the server corked the stream
  // Set when the server confirms a resume, consumed by the next buffer accepted.
  bool snapAfterResume = false;
  bool sessionStarted = false;
  // Host time that maps to the file's time zero, moved on by each pause.
  MediaTime origin;
  MediaTime writtenEnd;  // host-clock end of the last buffer written, in file time
  // One entry per channel, covering what `receive` accepted since the start; paused audio does not
  // count.
  std::vector<double> sumSquares;
  std::vector<double> peaks;
  std::int64_t measuredFrames = 0;

  // Call with the mutex held. Plane 0 is read as interleaved floats: with two channels, frame 3 of
  // channel 1 is sample 3 * 2 + 1 = 7. The resizes add zeroed entries on the first buffer and
  // leave running totals alone after that.
  void measure(const AudioBuffer& buffer) {
    const auto* samples = reinterpret_cast<const float*>(buffer.planeData(0));
    const int channels = buffer.format().channelCount;
    sumSquares.resize(static_cast<std::size_t>(channels), 0.0);
    peaks.resize(static_cast<std::size_t>(channels), 0.0);
    for (std::int64_t frame = 0; frame < buffer.frameCount(); ++frame)
      for (int channel = 0; channel < channels; ++channel) {
        const double value = samples[frame * channels + channel];
        sumSquares[channel] += value * value;
        peaks[channel] = std::max(peaks[channel], std::abs(value));
      }
    measuredFrames += buffer.frameCount();
  }

  // On the stream's thread.
  void receive(const AudioBuffer& buffer) {
    std::lock_guard lock(mutex);
    // `pauseRequested` is tested rather than `paused`, so audio captured between the request and
    // the server's answer stays out of both the file and the levels.
    if (!recording || finishing || pauseRequested || !writer) return;
    measure(buffer);
    if (!sessionStarted) {
      // On failure `sessionStarted` stays false, so the next buffer tries again and becomes time
      // zero instead.
      if (!writer->startSession(MediaTime::zero())) return;
      sessionStarted = true;
      origin = buffer.presentationTime();
    } else if (snapAfterResume) {
      // The paused time is left out: the first buffer after a resume continues where the last
      // one before the pause ended.
      origin = buffer.presentationTime() - writtenEnd;
    }
    // Cleared on the first-buffer path too. After a pause and resume before any audio, the flag
    // would otherwise snap the second buffer and close a real hole.
    snapAfterResume = false;
    // Say the first buffer is stamped 100.0 s and lasts 0.05 s: it lands at 0 and `writtenEnd`
    // becomes 0.05. If the first one after a pause is stamped 130.0, `origin` becomes 129.95 and
    // the buffer lands at 0.05, right behind the earlier audio.
    const MediaTime at = buffer.presentationTime() - origin;
    // Moved on before the readiness test, so a dropped buffer still takes up its stretch of the
    // timeline.
    writtenEnd = at + buffer.duration();
    // A full encoder queue drops this buffer; the encoder fills the hole with silence when the
    // next one arrives, so the file keeps its timing.
    if (input->isReadyForMoreMediaData()) (void)input->append(buffer.withPresentationTime(at));
  }
};

AudioFileOutput::AudioFileOutput(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Looks up the source and fixes the format; the capture stream is created by `startRecording`. A
// reported channel count of 0 becomes 1, and 6 becomes 2.
std::expected<std::unique_ptr<AudioFileOutput>, AudioCaptureError> AudioFileOutput::open(const std::string& sourceID) {
  auto device = AudioDevices::source(sourceID);
  if (!device) return std::unexpected(device.error());
  auto impl = std::make_shared<Impl>();
  impl->device = *device;
  // AAC in an M4A carries mono or stereo; a source with more channels is mixed down to stereo.
  impl->format = {.sampleRate = device->nativeFormat.sampleRate,
                  .channelCount = std::clamp(device->nativeFormat.channelCount, 1, 2)};
  return std::unique_ptr<AudioFileOutput>(new AudioFileOutput(std::move(impl)));
}

AudioFileOutput::~AudioFileOutput() {
  std::unique_ptr<AudioCaptureStream> stream;
  {
    std::lock_guard lock(impl_->mutex);
    // Moved out under the lock but destroyed outside it, since a buffer being delivered may be
    // waiting for this mutex in `receive`.
    stream = std::move(impl_->stream);
  }
  stream.reset();  // no buffer arrives after this
  std::unique_ptr<MovieWriter> writer;
  {
    std::lock_guard lock(impl_->mutex);
    // A finish completion that gets the lock after this finds no writer and reports `cancelled`.
    writer = std::move(impl_->writer);
  }
  writer.reset();  // outside the lock: a finish still running takes it
}

// The lock is held throughout, so a buffer from the new stream waits in `receive` until the setup
// is complete or rolled back. Members are assigned once the writer has started, so an earlier
// failure leaves the output ready for another attempt. `writer` stays set after a stop, which is
// what limits an output to one recording.
std::expected<void, MediaError> AudioFileOutput::startRecording(const std::filesystem::path& path, Delegate delegate) {
  std::lock_guard lock(impl_->mutex);
  if (impl_->writer) return std::unexpected(MediaError::make(MediaError::Code::invalidState, "already recording"));
  auto writer = MovieWriter::create(path);
  if (!writer) return std::unexpected(writer.error());
  auto input = MovieWriterInput::makeAudio({.channelCount = impl_->format.channelCount,
                                            .sampleRate = impl_->format.sampleRate,
                                            .bitRate = 128000});
  input->setExpectsMediaDataInRealTime(true);
  if (auto added = (*writer)->add(input); !added) return std::unexpected(added.error());
  if (!(*writer)->startWriting()) return std::unexpected((*writer)->error().value_or(MediaError::make(MediaError::Code::muxerFailed)));
  impl_->writer = std::move(*writer);
  impl_->input = std::move(input);
  impl_->delegate = std::move(delegate);
  impl_->path = path;
  impl_->recording = true;
  // A strong reference here would be a cycle: `Impl` owns the stream, and the stream's callback
  // would own `Impl`.
  std::weak_ptr<Impl> weak = impl_;
  auto stream = AudioCaptureStream::start(
      {.sourceID = impl_->device.uniqueID, .sampleRate = impl_->format.sampleRate,
       .channelCount = impl_->format.channelCount, .bufferSeconds = 0.05, .label = "Quillframe microphone file"},
      [weak](AudioBuffer buffer) {
        if (auto impl = weak.lock()) impl->receive(buffer);
      });
  // Without a stream no audio would come, so the file is abandoned and `writer` cleared, which
  // lets `startRecording` be called again.
  if (!stream) {
    impl_->writer->cancelWriting();
    impl_->writer.reset();
    impl_->input.reset();
    impl_->recording = false;
    return std::unexpected(MediaError::make(MediaError::Code::invalidState, stream.error().message()));
  }
  impl_->stream = std::move(*stream);
  return {};
}

bool AudioFileOutput::isRecording() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recording;
}

bool AudioFileOutput::isRecordingPaused() const {
  std::lock_guard lock(impl_->mutex);
  return impl_->recording && impl_->paused;
}

// Works in two steps: `pauseRequested` drops buffers at once, while `paused` and `didPause` wait
// for the server's answer. A second call before the resume is confirmed does nothing.
void AudioFileOutput::pauseRecording() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->recording || impl_->finishing || impl_->pauseRequested || !impl_->stream) return;
  impl_->pauseRequested = true;
  std::weak_ptr<Impl> weak = impl_;
  impl_->stream->setCorked(true, [weak](bool) {
    auto impl = weak.lock();
    if (!impl) return;
    std::function<void()> didPause;
    {
      std::lock_guard lock(impl->mutex);
      // The lock was free while the server answered; if a stop came in between, `didPause` is not
      // sent.
      if (!impl->pauseRequested || impl->finishing) return;
      impl->paused = true;
      didPause = impl->delegate.didPause;
    }
    if (didPause) didPause();
  });
}

// `pauseRequested` holds until the uncork is confirmed, so buffers are still dropped meanwhile. It
// is cleared under the same lock that sets `snapAfterResume`, so the first buffer let through is
// the one that gets snapped.
void AudioFileOutput::resumeRecording() {
  std::lock_guard lock(impl_->mutex);
  if (!impl_->recording || impl_->finishing || !impl_->pauseRequested || !impl_->stream) return;
  std::weak_ptr<Impl> weak = impl_;
  impl_->stream->setCorked(false, [weak](bool) {
    auto impl = weak.lock();
    if (!impl) return;
    std::function<void()> didResume;
    {
      std::lock_guard lock(impl->mutex);
      if (impl->finishing) return;
      impl->pauseRequested = false;
      impl->paused = false;
      impl->snapAfterResume = true;
      didResume = impl->delegate.didResume;
    }
    if (didResume) didResume();
  });
}

void AudioFileOutput::stopRecording() {
  std::unique_ptr<AudioCaptureStream> stream;
  {
    std::lock_guard lock(impl_->mutex);
    if (!impl_->recording || impl_->finishing) return;
    // Set before the stream ends, so buffers delivered during its shutdown are dropped by
    // `receive`.
    impl_->finishing = true;
    stream = std::move(impl_->stream);
  }
  stream.reset();  // the last buffer has been handed over when this returns
  // Held across `finishWriting`; the completion on the writer's thread waits for it before
  // touching the state.
  std::unique_lock lock(impl_->mutex);
  std::weak_ptr<Impl> weak = impl_;
  auto finished = impl_->writer->finishWriting([weak] {
    auto impl = weak.lock();
    if (!impl) return;
    std::function<void(const std::filesystem::path&, const std::optional<MediaError>&)> didFinish;
    std::optional<MediaError> error;
    std::filesystem::path path;
    {
      std::lock_guard lock(impl->mutex);
      impl->recording = false;
      impl->paused = false;
      // Any status but completed counts as a failure, with `noMediaData` standing in when the
      // writer names no error.
      if (!impl->writer || impl->writer->status() != MovieWriter::Status::completed)
        error = impl->writer ? impl->writer->error().value_or(MediaError::make(MediaError::Code::noMediaData))
                             : MediaError::make(MediaError::Code::cancelled);
      didFinish = impl->delegate.didFinish;
      path = impl->path;
    }
    if (didFinish) didFinish(path, error);
  });
  if (!finished) {
    impl_->recording = false;
    auto didFinish = impl_->delegate.didFinish;
    auto path = impl_->path;
    auto error = finished.error();
    lock.unlock();  // the handler may ask the output about itself
    if (didFinish) didFinish(path, error);
  }
}

const AudioFormat& AudioFileOutput::format() const { return impl_->format; }
const std::string& AudioFileOutput::sourceDescription() const { return impl_->device.localizedName; }

// The average is the root of the mean square: 480 frames at a constant 0.5 sum to 120, 120 / 480 =
// 0.25, and its root 0.5 gives about −6 dB. Channels not measured yet keep the default of −160.
std::vector<AudioFileOutput::ChannelLevel> AudioFileOutput::channelLevels() const {
  std::lock_guard lock(impl_->mutex);
  std::vector<ChannelLevel> levels(static_cast<std::size_t>(impl_->format.channelCount));
  // The floor of 1e-8 equals −160 dB and keeps log10 away from zero.
  const auto toDB = [](double amplitude) { return std::max(-160.0, 20 * std::log10(std::max(amplitude, 1e-8))); };
  for (std::size_t channel = 0; channel < levels.size() && channel < impl_->peaks.size(); ++channel) {
    const double frames = static_cast<double>(std::max<std::int64_t>(impl_->measuredFrames, 1));
    levels[channel] = {toDB(std::sqrt(impl_->sumSquares[channel] / frames)), toDB(impl_->peaks[channel])};
  }
  return levels;
}

// Returns false at once when there is no stream, so before a start and after a stop. The lock is
// released for the wait because `receive` needs it to take buffers. The timeout is cut to whole
// milliseconds: 0.0015 s waits 1 ms.
bool AudioFileOutput::waitUntilDelivering(double timeoutSeconds) const {
  std::unique_lock lock(impl_->mutex);
  if (!impl_->stream) return false;
  auto* stream = impl_->stream.get();
  lock.unlock();
  return stream->waitUntilDelivering(std::chrono::milliseconds(static_cast<std::int64_t>(timeoutSeconds * 1000)));
}

}  // namespace qf

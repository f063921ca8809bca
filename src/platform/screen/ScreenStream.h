#pragma once
// A running capture of one content filter: a grab thread paces itself on the configuration's frame
// interval, reads each frame with MIT-SHM into a picture from a pool of `queueDepth`, and hands it
// to the screen output on that output's queue, stamped on the host clock with its frame status
// (complete when something changed since the last frame, idle otherwise). Every tick of the
// interval gives exactly one screen sample: a tick the thread reached too late to read, or whose
// picture could not be had because the consumer held every picture of the queue, comes as an idle
// sample (at the tick's time, or when the pool ran dry), so repeating the last picture on idle
// keeps a movie's pace. System audio and the
// microphone, when configured, come from PulseAudio and go to the audio and microphone outputs.
//
//   auto stream = ScreenStream::create(filter, configuration, delegate);
//   stream->addStreamOutput(recorder, StreamOutputType::screen, callbackQueue);
//   if (auto started = stream->startCapture(); !started) ...;   // started.error().code
//   ...
//   stream->stopCapture();
//
// A stream that ends by itself (the display went away, the window was destroyed, the X connection
// broke) tells its delegate once, on the grab thread, with an error of ScreenCaptureError's domain.
// A stream requested to stop tells nobody. Outputs and the delegate are held weakly: one that has
// gone is skipped.
#include "platform/screen/ContentFilter.h"
#include "platform/screen/ScreenCaptureError.h"
#include "platform/screen/StreamConfiguration.h"
#include "platform/screen/StreamSample.h"

#include <cstdint>
#include <expected>
#include <functional>
#include <optional>
#include <memory>
#include <string>

namespace qf {

class SerialQueue;

class ScreenStreamOutput {
public:
  virtual ~ScreenStreamOutput() = default;
  // On the queue given with the output, in the order the samples were made.
  virtual void streamDidOutputSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) = 0;
};

class ScreenStreamDelegate {
public:
  virtual ~ScreenStreamDelegate() = default;
  // On the stream's own thread, once, when the stream ended without being asked to.
  virtual void streamDidStopWithError(std::uint64_t streamID, const ScreenCaptureError& error) = 0;
};

class ScreenStream {
public:
  struct Statistics {
    std::int64_t completeFrames = 0;
    std::int64_t idleFrames = 0;                 // nothing changed since the last complete frame
    std::int64_t otherFrames = 0;                // blank or suspended
    std::int64_t framesDroppedForQueueDepth = 0; // every picture of the queue was still held: sent idle
    std::int64_t lateTicks = 0;                  // ticks passed before they could be read: sent idle
    std::int64_t audioBuffers = 0;
    std::int64_t microphoneBuffers = 0;
  };

  // Any thread. Nothing is opened until startCapture.
  static std::shared_ptr<ScreenStream> create(ContentFilter filter, StreamConfiguration configuration,
                                              std::weak_ptr<ScreenStreamDelegate> delegate, std::string displayName = {});
  // Stops the capture (bounded by the grab thread's current frame) and waits for its thread.
  ~ScreenStream();
  ScreenStream(const ScreenStream&) = delete;
  ScreenStream& operator=(const ScreenStream&) = delete;

  // Unique in the process; what outputs and the delegate are told.
  std::uint64_t id() const;
  const ContentFilter& filter() const;
  const StreamConfiguration& configuration() const;

  // One output per type; adding a second for a type fails with invalidParameter. Any thread.
  std::expected<void, ScreenCaptureError> addStreamOutput(std::weak_ptr<ScreenStreamOutput> output, StreamOutputType type,
                                                          std::shared_ptr<SerialQueue> sampleHandlerQueue);
  // outputNotFound when none was added for the type. Samples already queued are still handed on.
  std::expected<void, ScreenCaptureError> removeStreamOutput(StreamOutputType type);

  // Opens the display and the audio sources and starts the grab thread; returns once frames will
  // follow, or with the reason they cannot. Any thread.
  std::expected<void, ScreenCaptureError> startCapture();
  // Stops the grab thread and the audio; notRunning when the stream was not running (never
  // started, already stopped, or ended by itself). Any thread, the delegate's callback included.
  std::expected<void, ScreenCaptureError> stopCapture();
  bool isRunning() const;

  // Applies a changed configuration to the running stream. Only the microphone part takes effect
  // while running: switching it off closes the microphone's record stream, switching it on opens a
  // new one on `microphoneCaptureDeviceID` (a fresh connection to the sound server's source, which
  // is what brings back a source that stopped delivering to the old stream). `done` runs once, on a
  // worker thread, with the error when the sound server refused; any thread.
  void updateConfiguration(StreamConfiguration configuration, std::function<void(std::optional<ScreenCaptureError>)> done);

  Statistics statistics() const;

private:
  struct State;
  ScreenStream(ContentFilter filter, StreamConfiguration configuration, std::weak_ptr<ScreenStreamDelegate> delegate,
               std::string displayName);
  std::shared_ptr<State> state_;
};

}  // namespace qf

#pragma once
// Decides, for every sample a screen stream delivers, whether it belongs to the recording running
// now. Late samples of a stopped or replaced stream, and samples that arrive while the recording
// is paused or stopping, never reach the writer; stray ones are counted for the video-lane health.
//
// The engine owns one for the life of the recorder:
//   start attempt begins        admission.stopAccepting();
//   stream created              admission.activate(stream->id(), /*preservingSwappedOut=*/false);
//   stream swapped mid-record   admission.activate(newStream->id(), true); admission.setPaused(isPaused);
//   pause / resume              admission.setPaused(true, pauseTime) / setPaused(false);
//   the stop of a recording     admission.stopAccepting(stopTime);   // what was captured before it stays
//   other stop paths            admission.stopAccepting();
//   per sample, first of all    if (!admission.admit(streamID, type, sample.presentationTime).admitted) return;
//   after the stop              admission.inactiveStreamSamples(), admission.swappedOutStreamSamples()
// When `admit` reports the first inactive sample of a recording the caller logs it once, at error
// level, after the call ("[CAPTURE_GENERATION] Ignoring sample from an inactive screen stream …").
//
// Any thread: one short lock around a few word-sized fields, no allocation, no call made under it.
#include "platform/screen/StreamSample.h"

#include <cstdint>
#include <mutex>
#include <optional>

namespace qf {

class CaptureSampleAdmission {
public:
  struct Decision {
    bool admitted = false;
    // The sample came from an unknown stream and is the first such one since the last fresh
    // activation.
    bool firstInactiveSample = false;
    bool operator==(const Decision&) const = default;
  };

  // A fresh activation forgets the swapped-out stream and zeroes both counts; a preserving one
  // remembers the previous stream as swapped out and keeps counting. Either admits the new
  // stream's samples again (accepting, not paused).
  void activate(std::uint64_t streamID, bool preservingSwappedOut);
  // The current stream's samples are dropped (uncounted) until the next activation. A stop that
  // names the moment it came (`keepCapturedUpTo`, on the stream's clock) still admits samples
  // captured at or before it: under load they may wait for the processing queue well after they
  // were taken, and they belong to the recording. A later call while stopped changes nothing.
  void stopAccepting(MediaTime keepCapturedUpTo = MediaTime::invalid());
  // A pause that names the moment it came still admits samples captured at or before it, as a
  // stop does; resuming forgets the moment.
  void setPaused(bool paused, MediaTime keepCapturedUpTo = MediaTime::invalid());

  // `capturedAt` is the sample's time on the stream's clock; only a stop with a moment reads it.
  Decision admit(std::uint64_t streamID, StreamOutputType type, MediaTime capturedAt = MediaTime::invalid());

  std::int64_t inactiveStreamSamples() const;
  std::int64_t swappedOutStreamSamples() const;

private:
  struct State {
    std::optional<std::uint64_t> streamID;
    bool accepting = false;
    MediaTime keepCapturedUpTo;  // while not accepting: samples captured up to it still pass
    bool paused = false;
    MediaTime pausedAfter;  // while paused: samples captured up to it still pass
    std::int64_t inactiveStreamSamples = 0;
    std::optional<std::uint64_t> swappedOutStreamID;
    std::int64_t swappedOutStreamSamples = 0;
  };
  mutable std::mutex mutex_;
  State state_;
};

}  // namespace qf

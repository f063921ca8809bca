#pragma once
// Appends the silence that carries each audio track up to the last video frame when a recording
// stops, before the writer's inputs are finished. Each lane's continuity guard plans the tail
// (`fillTail` up to the last valid video time); the appender writes it with short, bounded waits
// for the writer input's readiness, honours a control that the stop flow may cancel or
// invalidate at any moment, and reports per lane what was planned and written.
//
// The engine's stop path, after the capture stream stopped and before `markAsFinished`:
//
//   auto control = std::make_shared<StopTailAudioAppender::Control>();   // kept with the stop token
//   MovieWriterTailInput mic(microphoneInput), system(systemAudioInput);
//   StopTailAudioAppender::StopRequest request{
//       .token = token, .lastValidVideoPresentationTime = lastValidVideoTime,
//       .microphone = {&microphoneGuard, microphoneInput ? &mic : nullptr, &diagnostics.microphoneAudio},
//       .systemAudio = {&systemAudioGuard, systemAudioInput ? &system : nullptr, &diagnostics.systemAudio},
//       .isFinalizationCurrent = [&](const auto& t) { return stopOwnership.isCurrent(t); },
//       .recordSubstage = [&](RecordingTerminationSubstageRecord r) { /* date it, append to the armed marker */ }};
//   auto outcome = StopTailAudioAppender::appendStopTailAudio(request, *control);
//   if (!outcome.isCompleted()) return passOn(outcome);
//
// Blocking: a buffer waits at most 40 × 5 ms for readiness, so call it on the stop path's own
// thread (the engine's finalisation queue), not where the writer's completion must run. The
// control may be set from any thread; the appender reads it between every two steps.
#include "model/RecordingDiagnostics.h"
#include "platform/media/AudioBuffer.h"
#include "platform/media/MovieWriterInput.h"
#include "recording/RecordingStopOwnership.h"
#include "recording/RecordingStopPayloads.h"
#include "recording/RecordingTerminationRecords.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <string_view>
#include <variant>
#include <vector>

namespace qf {

class AudioStreamContinuityGuard;

// What the appender needs of a writer input.
class StopTailWriterInput {
public:
  virtual ~StopTailWriterInput() = default;
  virtual bool isReadyForMoreMediaData() const = 0;
  virtual bool append(const AudioBuffer& buffer) = 0;
};

// A movie writer's audio input as a tail input.
class MovieWriterTailInput final : public StopTailWriterInput {
public:
  explicit MovieWriterTailInput(std::shared_ptr<MovieWriterInput> input) : input_(std::move(input)) {}
  bool isReadyForMoreMediaData() const override { return input_ && input_->isReadyForMoreMediaData(); }
  bool append(const AudioBuffer& buffer) override { return input_ && input_->append(buffer).has_value(); }

private:
  std::shared_ptr<MovieWriterInput> input_;
};

struct StopTailAudioAppender {
  // Shared by the stop flow and the appender: starts active, may become cancelled or invalidated,
  // never active again. Any thread.
  class Control {
  public:
    enum class State { active, cancelled, invalidated };
    State state() const { return state_.load(); }
    void cancel() { moveFromActive(State::cancelled); }
    // Also from cancelled: an invalidation is final.
    void invalidate() { state_.store(State::invalidated); }

  private:
    void moveFromActive(State next) {
      State expected = State::active;
      state_.compare_exchange_strong(expected, next);
    }
    std::atomic<State> state_{State::active};
  };

  enum class SourceID { microphone, systemAudio };
  using Outcome = StopTailAppendOutcome;

  struct Source {
    SourceID id = SourceID::microphone;
    std::vector<AudioBuffer> buffers;
    StopTailWriterInput* writerInput = nullptr;
  };

  struct AppendedSample {
    MediaTime presentationTime;
    MediaTime duration;
    std::int64_t sampleCount = 0;
    double seconds = 0;
    bool operator==(const AppendedSample&) const = default;
  };

  struct ReadinessCheck {
    bool ready;
    bool operator==(const ReadinessCheck&) const = default;
  };
  struct WaitRequested {
    std::uint64_t nanoseconds;
    bool operator==(const WaitRequested&) const = default;
  };
  struct AppendAttempt {
    MediaTime presentationTime;
    bool succeeded;
    bool operator==(const AppendAttempt&) const = default;
  };
  using TraceEvent = std::variant<ReadinessCheck, WaitRequested, AppendAttempt>;

  struct SourceResult {
    SourceID source = SourceID::microphone;
    std::int64_t plannedBufferCount = 0;
    std::int64_t appendedBufferCount = 0;
    std::int64_t appendFailureCount = 0;
    double appendedSeconds = 0;
    std::int64_t requestedReadinessWaitCount = 0;
    double elapsedSeconds = 0;
    std::vector<AppendedSample> appendedSamples;  // only when tracing
    std::vector<TraceEvent> trace;                // only when tracing
    Outcome outcome = Outcome::completed;
  };

  struct BatchResult {
    RecordingStopOwnership::Token operation;
    std::vector<SourceResult> sources;
  };

  // The engine's bounds: a buffer waits at most 40 × 5 ms for the input to become ready.
  static constexpr int kMaxReadinessWaitsPerBuffer = 40;
  static constexpr std::uint64_t kReadinessWaitNanoseconds = 5'000'000;

  using Sleep = std::function<void(std::uint64_t nanoseconds)>;

  // Appends one source's buffers in order until all are taken, the input stays unready
  // (backpressure), refuses one (appendFailed) or the control stops it.
  static SourceResult append(const Source& source, const Control& control, int maxReadinessWaitsPerBuffer,
                             std::uint64_t readinessWaitNanoseconds, bool recordsTrace, const Sleep& sleep = cooperativeSleep);
  // The sources in order with the engine's bounds; once one ends cancelled or invalidated the
  // later ones are reported with the same outcome and left untouched.
  static BatchResult appendBatch(const RecordingStopOwnership::Token& operation, const std::vector<Source>& sources,
                                 const Control& control, const Sleep& sleep = cooperativeSleep);
  // The wait between readiness checks: 0 only yields the thread.
  static void cooperativeSleep(std::uint64_t nanoseconds);

  // One audio lane of a stopping recording. A lane without writer input has no tail.
  struct Lane {
    AudioStreamContinuityGuard* guard = nullptr;
    StopTailWriterInput* writerInput = nullptr;
    AudioSourceCaptureDiagnostics* diagnostics = nullptr;  // the tail counts are added here
  };
  struct StopRequest {
    RecordingStopOwnership::Token token;
    // The end the tails are planned to; invalid when no frame was written (then nothing happens).
    MediaTime lastValidVideoPresentationTime;
    Lane microphone;
    Lane systemAudio;
    // Whether `token` still owns the finalisation.
    std::function<bool(const RecordingStopOwnership::Token&)> isFinalizationCurrent;
    // Takes each step's record for the active-recording marker; the callee dates it and appends it
    // only when the marker is armed for this recording.
    std::function<void(RecordingTerminationSubstageRecord)> recordSubstage;
    Sleep sleep = cooperativeSleep;
  };
  // The stop's tail step: microphone lane first, then system audio. Completed also when a lane
  // ended in backpressure or a refused append (the substage and the diagnostics say so);
  // invalidated, with the control invalidated, when the stop no longer owns the finalisation.
  static RecordingStopStepOutcome appendStopTailAudio(const StopRequest& request, Control& control);
};

std::string_view toString(StopTailAudioAppender::SourceID id);  // "microphone", "systemAudio"
std::string_view toString(StopTailAudioAppender::Outcome outcome);

}  // namespace qf

/*
 * Appends the audio buffers that fill each lane's tail up to the last valid video time while a
 * recording stops. appendStopTailAudio has the lanes' guards plan the buffers, then runs a batch
 * of one source per lane and reports the steps through the request's recordSubstage. The batch
 * calls append, which hands buffers one at a time to the writer input and waits a limited number
 * of times for it to be ready. The Control is shared by the whole chain: append re-reads it
 * between steps, so a stop takes effect at the next check, not inside a running call.
 */
#include "recording/StopTailAudioAppender.h"

#include "capture/AudioStreamContinuityGuard.h"
#include "platform/system/Clock.h"

#include <chrono>
#include <limits>
#include <thread>

namespace qf {

namespace {

using Appender = StopTailAudioAppender;

// The outcome a stopped control reports, or nothing while it is active.
std::optional<Appender::Outcome> stoppedOutcome(const Appender::Control& control) {
  switch (control.state()) {
    case Appender::Control::State::active: return std::nullopt;
    case Appender::Control::State::cancelled: return Appender::Outcome::cancelled;
    case Appender::Control::State::invalidated: return Appender::Outcome::invalidated;
  }
  // A state outside the three named ones counts as invalidated, so it never lets the work go on.
  return Appender::Outcome::invalidated;
}

double bufferSeconds(const AudioBuffer& buffer) {
  const double rate = buffer.isValid() ? buffer.format().sampleRate : 0;
  // An invalid buffer, or a rate that is zero, NaN or infinite, counts as 0 seconds, which keeps
  // the running sum finite. 4800 frames at 48000 give 0.1.
  return rate > 0 && std::isfinite(rate) ? double(buffer.frameCount()) / rate : 0;
}

RecordingTerminationAudioSource terminationSource(Appender::SourceID id) {
  return id == Appender::SourceID::microphone ? RecordingTerminationAudioSource::microphone
                                              : RecordingTerminationAudioSource::systemAudio;
}

StopTailAppendSourceResult recordFacts(const Appender::SourceResult& result) {
  // Values are matched by position, so their order has to follow the target's fields. Elapsed
  // time, trace and sample list are left out.
  return {terminationSource(result.source), result.outcome,        result.plannedBufferCount, result.appendedBufferCount,
          result.appendFailureCount,        result.requestedReadinessWaitCount, result.appendedSeconds};
}

}  // namespace

std::string_view toString(StopTailAudioAppender::SourceID id) {
  return id == StopTailAudioAppender::SourceID::microphone ? "microphone" : "systemAudio";
}

std::string_view toString(StopTailAudioAppender::Outcome outcome) {
  switch (outcome) {
    case StopTailAppendOutcome::completed: return "completed";
    case StopTailAppendOutcome::backpressure: return "backpressure";
    case StopTailAppendOutcome::appendFailed: return "appendFailed";
    case StopTailAppendOutcome::cancelled: return "cancelled";
    case StopTailAppendOutcome::invalidated: return "invalidated";
  }
  return "invalidated";
}

void StopTailAudioAppender::cooperativeSleep(std::uint64_t nanoseconds) {
  if (nanoseconds == 0) {
    std::this_thread::yield();
    return;
  }
  // Above the signed maximum the cast would turn negative, and a negative sleep returns at once.
  const auto capped = std::min<std::uint64_t>(nanoseconds, std::numeric_limits<std::int64_t>::max());
  std::this_thread::sleep_for(std::chrono::nanoseconds(static_cast<std::int64_t>(capped)));
}

StopTailAudioAppender::SourceResult StopTailAudioAppender::append(const Source& source, const Control& control,
                                                                  int maxReadinessWaitsPerBuffer,
                                                                  std::uint64_t readinessWaitNanoseconds,
                                                                  bool recordsTrace, const Sleep& sleep) {
  const double start = hostTimeSeconds();
  SourceResult result;
  result.source = source.id;
  result.plannedBufferCount = static_cast<std::int64_t>(source.buffers.size());
  // Every exit of append passes through here, so a source that ends early still reports the counts
  // reached so far.
  const auto finish = [&](Outcome outcome) {
    result.outcome = outcome;
    result.elapsedSeconds = hostTimeSeconds() - start;
    return result;
  };
  const auto readReadiness = [&] {
    // A missing writer input reads as not ready, which ends in backpressure before the append
    // below could dereference it.
    const bool ready = source.writerInput && source.writerInput->isReadyForMoreMediaData();
    if (recordsTrace) result.trace.emplace_back(ReadinessCheck{ready});
    return ready;
  };

  // Checked ahead of the loop so that a source without buffers also reports the stop instead of
  // completed.
  if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
  for (const AudioBuffer& buffer : source.buffers) {
    if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
    bool ready = readReadiness();
    // With a limit of 3, an input that never becomes ready is slept on 3 times and read 5 times:
    // once before the loop, once after each sleep and once below.
    for (int waits = 0; !ready && waits < maxReadinessWaitsPerBuffer; ++waits) {
      if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
      if (recordsTrace) result.trace.emplace_back(WaitRequested{readinessWaitNanoseconds});
      sleep(readinessWaitNanoseconds);
      ++result.requestedReadinessWaitCount;
      if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
      ready = readReadiness();
    }
    if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
    // Read afresh just before appending. An input that has turned busy again ends the source here
    // without more waits, and the buffer not offered counts as one failure.
    if (!readReadiness()) {
      result.appendFailureCount = 1;
      return finish(Outcome::backpressure);
    }
    if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
    const bool appended = source.writerInput->append(buffer);
    if (recordsTrace) result.trace.emplace_back(AppendAttempt{buffer.presentationTime(), appended});
    if (!appended) {
      result.appendFailureCount = 1;
      return finish(Outcome::appendFailed);
    }
    ++result.appendedBufferCount;
    const double seconds = bufferSeconds(buffer);
    result.appendedSeconds += seconds;
    if (recordsTrace)
      result.appendedSamples.push_back({buffer.presentationTime(), buffer.duration(), buffer.frameCount(), seconds});
    // A stop seen after the last buffer still decides the outcome, though that buffer is already
    // in the counts.
    if (auto stopped = stoppedOutcome(control)) return finish(*stopped);
  }
  return finish(Outcome::completed);
}

StopTailAudioAppender::BatchResult StopTailAudioAppender::appendBatch(const RecordingStopOwnership::Token& operation,
                                                                      const std::vector<Source>& sources,
                                                                      const Control& control, const Sleep& sleep) {
  BatchResult batch{operation, {}};
  std::optional<Outcome> stopped;
  for (const Source& source : sources) {
    // After a cancelled or invalidated source, the rest get the same outcome with nothing
    // appended. Backpressure or a failed append does not hold back the next source.
    if (stopped) {
      SourceResult untouched;
      untouched.source = source.id;
      untouched.plannedBufferCount = static_cast<std::int64_t>(source.buffers.size());
      untouched.outcome = *stopped;
      batch.sources.push_back(std::move(untouched));
      continue;
    }
    batch.sources.push_back(
        append(source, control, kMaxReadinessWaitsPerBuffer, kReadinessWaitNanoseconds, false, sleep));
    const Outcome outcome = batch.sources.back().outcome;
    if (outcome == Outcome::cancelled || outcome == Outcome::invalidated) stopped = outcome;
  }
  return batch;
}

RecordingStopStepOutcome StopTailAudioAppender::appendStopTailAudio(const StopRequest& request, Control& control) {
  const auto invalidated = [&](std::string_view stage) {
    // Stopping the shared control too makes later checks on it see the invalidation.
    control.invalidate();
    return RecordingStopStepOutcome::invalidated(
        request.token, recordingStopEvidence(stage).value_or(RecordingStopInvalidationEvidence{
                           std::string(stage), std::string(RecordingStopInvalidationEvidence::kFinalizationContextNotCurrent)}));
  };
  const auto record = [&](RecordingTerminationSubstageRecord substage) {
    if (request.recordSubstage) request.recordSubstage(std::move(substage));
  };

  const MediaTime end = request.lastValidVideoPresentationTime;
  // Without a numeric end time there is no tail to measure, so the step completes with no substage
  // recorded.
  if (!end.isNumeric()) return RecordingStopStepOutcome::completed({});

  struct Planned {
    SourceID id;
    const Lane* lane;
    std::vector<AudioBuffer> buffers;
  };
  std::vector<Planned> lanes;
  for (auto [id, lane] : {std::pair{SourceID::microphone, &request.microphone},
                          std::pair{SourceID::systemAudio, &request.systemAudio}}) {
    Planned planned{id, lane, {}};
    // Both tails are planned before either is appended. A lane lacking a writer input or guard
    // keeps an empty plan and is recorded below as not needed.
    if (lane->writerInput && lane->guard) planned.buffers = lane->guard->fillTail(end);
    lanes.push_back(std::move(planned));
  }

  for (const Planned& planned : lanes) {
    const auto source = terminationSource(planned.id);
    const auto plannedCount = static_cast<std::int64_t>(planned.buffers.size());
    if (!planned.lane->writerInput || planned.buffers.empty()) {
      record(tailAppendNotNeededRecord(source, plannedCount));
      continue;
    }
    RecordingTerminationSubstageRecord entered;
    entered.stage = RecordingTerminationSubstage::tailAppendEntered;
    entered.outcome = RecordingTerminationSubstageOutcome::entered;
    entered.source = source;
    entered.plannedSampleCount = plannedCount;
    record(entered);

    const BatchResult batch =
        appendBatch(request.token, {{planned.id, planned.buffers, planned.lane->writerInput}}, control, request.sleep);
    // Comes before the return record and the diagnostics, so a stop that is no longer current adds
    // to neither.
    if (!(batch.operation == request.token) ||
        (request.isFinalizationCurrent && !request.isFinalizationCurrent(request.token)))
      return invalidated("tail_append_return");
    if (batch.sources.size() != 1 || batch.sources[0].source != planned.id)
      return invalidated("tail_append_missing_result");
    const SourceResult& result = batch.sources[0];
    // A control stopped meanwhile, even by a cancel, is recorded as invalidated whatever append
    // reported. The counts stay in the record, but the diagnostics are not touched and later lanes
    // are not tried.
    if (control.state() != Control::State::active) {
      StopTailAppendSourceResult facts = recordFacts(result);
      facts.outcome = Outcome::invalidated;
      record(tailAppendReturnedRecord(facts));
      return invalidated("tail_append_control_return");
    }
    record(tailAppendReturnedRecord(recordFacts(result)));
    if (AudioSourceCaptureDiagnostics* diagnostics = planned.lane->diagnostics) {
      diagnostics->tailInfillBuffersPlanned += result.plannedBufferCount;
      diagnostics->tailInfillBuffersAppended += result.appendedBufferCount;
      diagnostics->tailInfillAppendFailureCount += result.appendFailureCount;
      diagnostics->tailInfillSecondsAppended += result.appendedSeconds;
    }
  }
  // Also reached after backpressure or a failed append: those show only in the records and
  // diagnostics, not in the step's outcome.
  return RecordingStopStepOutcome::completed({});
}

}  // namespace qf

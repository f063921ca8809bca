/*
 * Checks the tail step at three levels: one lane through append, several through appendBatch, and
 * the whole stop through appendStopTailAudio. Real movie writers are used where they can be
 * brought into the needed state, and scripted inputs where the moment of being busy or failing
 * must be exact. The injected sleep doubles as a hook: it runs between two readiness checks, so a
 * test can stop the control in mid-lane without a second thread. Full-stop tests first feed audio
 * through a lane's guard, because the tail is planned from where that audio ended, and then read
 * the substages and diagnostics collected in StopFixture.
 */
#include "recording/StopTailAudioAppender.h"

#include "capture/AudioStreamContinuityGuard.h"
#include "capture/testing/AudioTestBuffers.h"
#include "platform/media/MovieAsset.h"
#include "platform/media/MovieWriter.h"
#include "platform/system/Clock.h"

#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <future>

using namespace qf;
using namespace qf::test;
using Appender = StopTailAudioAppender;
using Outcome = StopTailAppendOutcome;
using Stage = RecordingTerminationSubstage;
using SubstageOutcome = RecordingTerminationSubstageOutcome;

namespace {

// The buffers lie end to end: number i starts at i × seconds. With the default 0.5 s each holds
// 48000 × 0.5 = 24000 frames, so three of them cover 0 to 1.5 s.
std::vector<AudioBuffer> silence(int count, double seconds = 0.5) {
  std::vector<AudioBuffer> buffers;
  for (int i = 0; i < count; ++i)
    buffers.push_back(AudioBuffer::create(floatFormat(), std::llround(48000 * seconds), MediaTime::fromSeconds(i * seconds)));
  return buffers;
}

// Stands in for a writer input whose readiness must follow a script the real writer cannot be
// made to follow (ready after a given number of checks, then busy again).
class ScriptedInput final : public StopTailWriterInput {
public:
  // The script needs at least one entry, because the last one is repeated through back() once the
  // script is used up.
  explicit ScriptedInput(std::vector<bool> readiness) : readiness_(std::move(readiness)) {}
  // Each call uses up one entry, so a script counts checks, not buffers. The appender checks twice
  // for a buffer that finds the input ready, once in the wait loop and once just before the
  // append. So {true, true, false} lets exactly one buffer through and is busy for the second.
  bool isReadyForMoreMediaData() const override {
    const bool ready = checks_ < readiness_.size() ? readiness_[checks_] : readiness_.back();
    ++checks_;
    return ready;
  }
  bool append(const AudioBuffer& buffer) override {
    appended.push_back(buffer);
    return true;
  }
  std::vector<AudioBuffer> appended;

private:
  std::vector<bool> readiness_;
  // Mutable because the interface declares the readiness check const, while the script has to
  // advance with it.
  mutable std::size_t checks_ = 0;
};

// A movie writer with a system-audio and a microphone input, writing from time zero.
struct TwoLaneMovie {
  std::filesystem::path path;
  std::unique_ptr<MovieWriter> writer;
  std::shared_ptr<MovieWriterInput> microphone = MovieWriterInput::makeAudio({.channelCount = 1});
  std::shared_ptr<MovieWriterInput> systemAudio = MovieWriterInput::makeAudio({.channelCount = 2});

  // With start false the inputs are attached but no session is opened, which gives a real input
  // that stays unready.
  explicit TwoLaneMovie(std::filesystem::path moviePath, bool start = true) : path(std::move(moviePath)) {
    writer = std::move(MovieWriter::create(path).value());
    microphone->setMetadata({MetadataItem::audioRole("microphone")});
    systemAudio->setMetadata({MetadataItem::audioRole("system")});
    EXPECT_TRUE(writer->add(systemAudio).has_value());
    EXPECT_TRUE(writer->add(microphone).has_value());
    if (!start) return;
    EXPECT_TRUE(writer->startWriting());
    // The session starts at zero so that buffer times and movie times are the same, which the
    // track end times checked later depend on.
    EXPECT_TRUE(writer->startSession(MediaTime::zero()).has_value());
  }
  // Finishing is asynchronous, so the promise blocks until the completion has run; only then is
  // the status final and the file ready to be read. If finishWriting is refused, the assertion
  // returns before the wait, which would otherwise never end. The local promise outlives the
  // callback because of that same wait.
  void finish() {
    std::promise<void> done;
    ASSERT_TRUE(writer->finishWriting([&] { done.set_value(); }).has_value());
    done.get_future().wait();
    ASSERT_EQ(writer->status(), MovieWriter::Status::completed);
  }
};

// Feeds `seconds` of tone through the guard into the input, 20 ms at a time.
void record(AudioStreamContinuityGuard& guard, MovieWriterInput& input, int channels, double seconds) {
  // The small margin absorbs the rounding error of adding 0.02 repeatedly; without it a sum just
  // under the limit would add one more buffer. For 1.0 s the loop runs 50 times, and 50 × 960
  // frames are 48000.
  for (double t = 0; t < seconds - 1e-9; t += 0.02)
    for (const AudioBuffer& out : guard.process(toneBuffer(floatFormat(48000, channels), 960, t))) {
      // A real input may be busy for a while, and appending then could be refused, so each buffer
      // waits for readiness. A failed assertion leaves only this helper, not the test that called
      // it.
      ASSERT_TRUE(input.waitUntilReadyForMoreMediaData(std::chrono::seconds(5)));
      ASSERT_TRUE(input.append(out).has_value());
    }
}

// What one stop needs, with fresh guards, diagnostics and an ownership that has just issued its
// token. The token is initialised from ownership, so ownership has to be declared before it.
struct StopFixture {
  RecordingStopOwnership ownership;
  RecordingStopOwnership::Token token = *ownership.begin(std::string("5E0C2D4B-6A8B-4C1F-9D47-0A1B2C3D4E5F"),
                                                         RecordingStopOwnership::Route::manual);
  AudioStreamContinuityGuard microphoneGuard{"mic", AudioStreamContinuityGuard::kEngineGapThresholdSeconds};
  AudioStreamContinuityGuard systemGuard{"system", AudioStreamContinuityGuard::kEngineGapThresholdSeconds};
  RecordingDiagnostics diagnostics;
  std::vector<RecordingTerminationSubstageRecord> substages;

  // The request points into this fixture and its callbacks capture this, so the fixture must
  // outlive the call and must not be moved. Pass nullptr for a lane without a writer input. Sleep
  // keeps its default, so an unready input really waits unless the test replaces it.
  Appender::StopRequest request(StopTailWriterInput* microphone, StopTailWriterInput* systemAudio, MediaTime end) {
    return {.token = token,
            .lastValidVideoPresentationTime = end,
            .microphone = {&microphoneGuard, microphone, &diagnostics.microphoneAudio},
            .systemAudio = {&systemGuard, systemAudio, &diagnostics.systemAudio},
            .isFinalizationCurrent = [this](const auto& t) { return ownership.isCurrent(t); },
            .recordSubstage = [this](RecordingTerminationSubstageRecord r) { substages.push_back(std::move(r)); }};
  }
};

}  // namespace

TEST(StopTailAudioAppender, AnInputThatNeverBecomesReadyEndsInBackpressureAfterTheBoundedWaits) {
  test::TempDir dir;
  TwoLaneMovie movie(dir / "never.mov", /*start=*/false);  // a writer that never started is never ready
  MovieWriterTailInput input(movie.systemAudio);
  Appender::Control control;
  const double start = hostTimeSeconds();
  const auto result = Appender::append({Appender::SourceID::systemAudio, silence(3), &input}, control,
                                       Appender::kMaxReadinessWaitsPerBuffer, Appender::kReadinessWaitNanoseconds, false);
  EXPECT_EQ(result.outcome, Outcome::backpressure);
  EXPECT_EQ(result.plannedBufferCount, 3);
  EXPECT_EQ(result.appendedBufferCount, 0);
  // Running out of waits counts as one append failure, although the input was never handed a
  // buffer.
  EXPECT_EQ(result.appendFailureCount, 1);
  EXPECT_EQ(result.requestedReadinessWaitCount, 40);
  // 40 waits of 5 ms really were slept, and no more buffers were tried.
  EXPECT_GE(hostTimeSeconds() - start, 0.2);
  EXPECT_GE(result.elapsedSeconds, 0.2);
}

TEST(StopTailAudioAppender, WaitsUntilTheInputIsReadyAndTracesEachStep) {
  // Three busy answers cost three waits. The fourth entry is then repeated for the remaining
  // checks, so the second buffer goes through without waiting.
  ScriptedInput input({false, false, false, true});
  Appender::Control control;
  std::vector<std::uint64_t> slept;
  const auto buffers = silence(2);
  // This sleep only notes the requested time and returns, so the test takes no real 15 ms and can
  // check the exact durations.
  const auto result = Appender::append({Appender::SourceID::microphone, buffers, &input}, control, 40, 5'000'000, true,
                                       [&](std::uint64_t ns) { slept.push_back(ns); });
  EXPECT_EQ(result.outcome, Outcome::completed);
  EXPECT_EQ(result.requestedReadinessWaitCount, 3);
  EXPECT_EQ(slept, (std::vector<std::uint64_t>{5'000'000, 5'000'000, 5'000'000}));
  EXPECT_EQ(result.appendedBufferCount, 2);
  EXPECT_DOUBLE_EQ(result.appendedSeconds, 1.0);
  ASSERT_EQ(input.appended.size(), 2u);
  // The buffer is passed on with its sample storage shared, not rebuilt.
  EXPECT_TRUE(input.appended[1].sharesSamplesWith(buffers[1]));
  using T = Appender::TraceEvent;
  // Each append is preceded by two ready checks: the one that ends the wait loop and a second one
  // directly before the append.
  const std::vector<T> expected = {
      Appender::ReadinessCheck{false}, Appender::WaitRequested{5'000'000}, Appender::ReadinessCheck{false},
      Appender::WaitRequested{5'000'000}, Appender::ReadinessCheck{false}, Appender::WaitRequested{5'000'000},
      Appender::ReadinessCheck{true},  Appender::ReadinessCheck{true},      Appender::AppendAttempt{buffers[0].presentationTime(), true},
      Appender::ReadinessCheck{true},  Appender::ReadinessCheck{true},      Appender::AppendAttempt{buffers[1].presentationTime(), true}};
  EXPECT_EQ(result.trace, expected);
  ASSERT_EQ(result.appendedSamples.size(), 2u);
  EXPECT_EQ(result.appendedSamples[1].sampleCount, 24000);
  EXPECT_EQ(result.appendedSamples[1].presentationTime, buffers[1].presentationTime());
}

// The third buffer is valid and starts at 0.2 s, but it must not be tried: a refusal ends the lane
// instead of leaving a hole and carrying on. Only the first buffer's 4800 frames count, 4800 /
// 48000 = 0.1 s.
TEST(StopTailAudioAppender, ARefusedAppendEndsTheLane) {
  test::TempDir dir;
  TwoLaneMovie movie(dir / "refused.mov");
  MovieWriterTailInput input(movie.microphone);
  Appender::Control control;
  // The second buffer has no time: a ready writer input refuses it.
  std::vector<AudioBuffer> buffers = {AudioBuffer::create(floatFormat(48000, 1), 4800, MediaTime::zero()),
                                      AudioBuffer::create(floatFormat(48000, 1), 4800, MediaTime::invalid()),
                                      AudioBuffer::create(floatFormat(48000, 1), 4800, MediaTime(2, 10))};
  const auto result = Appender::append({Appender::SourceID::microphone, buffers, &input}, control, 40, 5'000'000, false);
  EXPECT_EQ(result.outcome, Outcome::appendFailed);
  EXPECT_EQ(result.appendedBufferCount, 1);
  EXPECT_EQ(result.appendFailureCount, 1);
  EXPECT_NEAR(result.appendedSeconds, 0.1, 1e-9);
  movie.writer->cancelWriting();
}

TEST(StopTailAudioAppender, AStoppedControlEndsTheLaneAtTheNextCheck) {
  // Both ways of stopping run through the same steps, held as member function pointers, and differ
  // only in the outcome they must produce.
  for (auto [stop, expected] : {std::pair{&Appender::Control::cancel, Outcome::cancelled},
                                std::pair{&Appender::Control::invalidate, Outcome::invalidated}}) {
    ScriptedInput input({true, true, false});  // busy from the second buffer on
    Appender::Control control;
    // The first sleep happens while the second buffer waits, and it stops the control. The lane
    // has to notice this after the wait instead of using up its 40 tries.
    const auto result = Appender::append({Appender::SourceID::microphone, silence(3), &input}, control, 40, 5'000'000,
                                         false, [&](std::uint64_t) { (control.*stop)(); });
    EXPECT_EQ(result.outcome, expected);
    EXPECT_EQ(result.appendedBufferCount, 1);
    // A stop is not a failure: the buffer that was waiting is neither appended nor counted as
    // refused.
    EXPECT_EQ(result.appendFailureCount, 0);
    EXPECT_EQ(result.requestedReadinessWaitCount, 1);
  }
  // A control stopped before the call touches nothing.
  ScriptedInput input({true});
  Appender::Control control;
  control.cancel();
  // Invalidating overrides an earlier cancel, whereas cancel only takes effect from active. The
  // order of these calls matters for what the next checks prove.
  control.invalidate();
  EXPECT_EQ(control.state(), Appender::Control::State::invalidated);
  control.cancel();  // never back from invalidated
  EXPECT_EQ(control.state(), Appender::Control::State::invalidated);
  const auto result = Appender::append({Appender::SourceID::microphone, silence(2), &input}, control, 40, 5'000'000, true);
  EXPECT_EQ(result.outcome, Outcome::invalidated);
  // The control is read before the first readiness check, so not even that check is traced.
  EXPECT_TRUE(result.trace.empty());
  EXPECT_TRUE(input.appended.empty());
}

TEST(StopTailAudioAppender, ABatchReportsTheSourcesAfterAStoppedOneUntouched) {
  // The microphone takes one buffer, then is busy, and the sleep invalidates the control. The
  // system input is always ready, so only the control can keep its buffers out.
  ScriptedInput microphone({true, true, false}), systemAudio({true});
  Appender::Control control;
  RecordingStopOwnership ownership;
  const auto token = *ownership.begin(std::nullopt, RecordingStopOwnership::Route::manual);
  const auto batch = Appender::appendBatch(
      token, {{Appender::SourceID::microphone, silence(2), &microphone}, {Appender::SourceID::systemAudio, silence(4), &systemAudio}},
      control, [&](std::uint64_t) { control.invalidate(); });
  EXPECT_EQ(batch.operation, token);
  ASSERT_EQ(batch.sources.size(), 2u);
  EXPECT_EQ(batch.sources[0].outcome, Outcome::invalidated);
  EXPECT_EQ(batch.sources[0].appendedBufferCount, 1);
  EXPECT_EQ(batch.sources[1].source, Appender::SourceID::systemAudio);
  EXPECT_EQ(batch.sources[1].outcome, Outcome::invalidated);
  // An untouched source still reports its four planned buffers, so the result shows how much tail
  // was given up.
  EXPECT_EQ(batch.sources[1].plannedBufferCount, 4);
  EXPECT_EQ(batch.sources[1].appendedBufferCount, 0);
  EXPECT_TRUE(systemAudio.appended.empty());
}

// The lanes end at different times, microphone at 1.0 s and system audio at 2.5 s, so up to 3.0 s
// they need tails of 2.0 s and 0.5 s: four buffers and one.
TEST(StopTailAudioAppender, TheStopTailCarriesBothTracksOfARealMovieToTheLastVideoFrame) {
  test::TempDir dir;
  TwoLaneMovie movie(dir / "screen.mov");
  StopFixture stop;
  stop.microphoneGuard.reset();
  stop.systemGuard.reset();
  record(stop.microphoneGuard, *movie.microphone, 1, 1.0);
  record(stop.systemGuard, *movie.systemAudio, 2, 2.5);
  MovieWriterTailInput microphone(movie.microphone), systemAudio(movie.systemAudio);
  Appender::Control control;
  const auto outcome =
      Appender::appendStopTailAudio(stop.request(&microphone, &systemAudio, MediaTime::fromSeconds(3.0)), control);
  EXPECT_TRUE(outcome.isCompleted());
  // The tail has to be in the inputs before the writer finishes, since nothing can be appended
  // afterwards.
  movie.finish();

  // Both tracks now run to the last video time (AAC rounds to whole 1024-sample packets).
  const auto tracks = MovieAsset(movie.path).loadTracks().value();
  ASSERT_EQ(tracks.size(), 2u);
  // One AAC packet is 1024 / 48000, about 21 ms, so a tolerance of 50 ms covers the rounding at
  // the end of a track.
  for (const auto& track : tracks) EXPECT_NEAR(track.endTime.seconds(), 3.0, 0.05) << *track.description();

  using Source = RecordingTerminationAudioSource;
  // Each lane leaves an entered and a returned record, with the microphone's pair first.
  ASSERT_EQ(stop.substages.size(), 4u);
  EXPECT_EQ(stop.substages[0].stage, Stage::tailAppendEntered);
  EXPECT_EQ(stop.substages[0].source, Source::microphone);
  EXPECT_EQ(stop.substages[0].plannedSampleCount, 4);  // 2.0 s in 0.5 s buffers
  EXPECT_EQ(stop.substages[1].stage, Stage::tailAppendReturned);
  EXPECT_EQ(stop.substages[1].outcome, SubstageOutcome::completed);
  // The sample counts in these records count buffers, not audio frames.
  EXPECT_EQ(stop.substages[1].appendedSampleCount, 4);
  EXPECT_EQ(stop.substages[1].appendedMilliseconds, 2000u);
  EXPECT_EQ(stop.substages[1].failureReason, std::nullopt);
  EXPECT_EQ(stop.substages[2].source, Source::systemAudio);
  EXPECT_EQ(stop.substages[3].appendedSampleCount, 1);  // 0.5 s

  EXPECT_EQ(stop.diagnostics.microphoneAudio.tailInfillBuffersPlanned, 4);
  EXPECT_EQ(stop.diagnostics.microphoneAudio.tailInfillBuffersAppended, 4);
  EXPECT_EQ(stop.diagnostics.microphoneAudio.tailInfillAppendFailureCount, 0);
  EXPECT_DOUBLE_EQ(stop.diagnostics.microphoneAudio.tailInfillSecondsAppended, 2.0);
  EXPECT_DOUBLE_EQ(stop.diagnostics.systemAudio.tailInfillSecondsAppended, 0.5);
  EXPECT_NEAR(stop.microphoneGuard.snapshot().tailInfillSeconds, 2.0, 1e-9);
}

// A writer input that fails part-way through the tail: the lane's diagnostics count the buffers
// that reached the writer, not those planned, and the failure itself.
TEST(StopTailAudioAppender, TailBuffersAreCountedWhenAppendedNotWhenPlanned) {
  // Stands in for a writer that fails after a number of appends (a full disk mid-stop), which a
  // real writer cannot be made to do on cue.
  class FailingInput final : public StopTailWriterInput {
  public:
    explicit FailingInput(int accepted) : accepted_(accepted) {}
    bool isReadyForMoreMediaData() const override { return true; }
    // Refused calls raise the counter too, so once the limit is reached each later append fails as
    // well. With accepted_ at 2 the first two calls succeed and the third is refused.
    bool append(const AudioBuffer&) override { return appended_++ < accepted_; }

  private:
    int accepted_;
    int appended_ = 0;
  };
  StopFixture stop;
  stop.microphoneGuard.reset();
  // One second of microphone audio went through the guard; the stop carries it to 3 s.
  for (double t = 0; t < 1.0 - 1e-9; t += 0.02) stop.microphoneGuard.process(toneBuffer(floatFormat(48000, 1), 960, t));
  FailingInput microphone(2);
  Appender::Control control;
  const auto outcome = Appender::appendStopTailAudio(stop.request(&microphone, nullptr, MediaTime::fromSeconds(3.0)), control);
  // A refused append does not fail the stop step: a shorter tail is no reason to give up the
  // recording.
  EXPECT_TRUE(outcome.isCompleted());
  const AudioSourceCaptureDiagnostics& diagnostics = stop.diagnostics.microphoneAudio;
  EXPECT_EQ(diagnostics.tailInfillBuffersPlanned, 4);  // 2.0 s in 0.5 s buffers
  EXPECT_EQ(diagnostics.tailInfillBuffersAppended, 2);
  EXPECT_EQ(diagnostics.tailInfillAppendFailureCount, 1);
  // Two accepted buffers of 0.5 s make 1.0 s, half of the 2.0 s planned.
  EXPECT_DOUBLE_EQ(diagnostics.tailInfillSecondsAppended, 1.0);
  ASSERT_GE(stop.substages.size(), 2u);
  EXPECT_EQ(stop.substages[1].stage, Stage::tailAppendReturned);
  EXPECT_EQ(stop.substages[1].appendedSampleCount, 2);
  EXPECT_EQ(stop.substages[1].appendedMilliseconds, 1000u);
}

TEST(StopTailAudioAppender, NothingHappensWithoutAValidLastVideoTime) {
  StopFixture stop;
  // The guard has heard audio, so with a valid end time there would be a tail to plan; only the
  // missing video time prevents it.
  stop.microphoneGuard.process(toneBuffer(floatFormat(), 960, 0));
  ScriptedInput input({true});
  Appender::Control control;
  EXPECT_TRUE(Appender::appendStopTailAudio(stop.request(&input, nullptr, MediaTime::invalid()), control).isCompleted());
  EXPECT_TRUE(stop.substages.empty());
  EXPECT_TRUE(input.appended.empty());
  EXPECT_EQ(stop.diagnostics.microphoneAudio, AudioSourceCaptureDiagnostics{});
  // The guard was not asked for a tail either, so its own count stays at zero.
  EXPECT_EQ(stop.microphoneGuard.snapshot().tailInfillSeconds, 0);
}

// Two different reasons give the same record. The microphone's audio ends at 0.99 + 0.02 = 1.01 s,
// past the frame at 1 s, while system audio ends at 0.02 s but has no input to write to.
TEST(StopTailAudioAppender, LanesWithoutInputOrTailAreRecordedAsNotNeeded) {
  StopFixture stop;
  stop.microphoneGuard.process(toneBuffer(floatFormat(), 960, 0.99));  // already reaches past the frame
  stop.systemGuard.process(toneBuffer(floatFormat(), 960, 0));
  ScriptedInput microphone({true});
  Appender::Control control;
  EXPECT_TRUE(Appender::appendStopTailAudio(stop.request(&microphone, nullptr, MediaTime(1, 1)), control).isCompleted());
  ASSERT_EQ(stop.substages.size(), 2u);
  for (const auto& substage : stop.substages) {
    EXPECT_EQ(substage.stage, Stage::tailAppendReturned);
    EXPECT_EQ(substage.outcome, SubstageOutcome::notNeeded);
    EXPECT_EQ(substage.plannedSampleCount, 0);
    // The appended count is absent rather than zero, which sets a lane where no append was tried
    // apart from one that tried and wrote nothing.
    EXPECT_EQ(substage.appendedSampleCount, std::nullopt);
  }
  // The lane without an input planned nothing: its guard still has its tail to give.
  EXPECT_EQ(stop.systemGuard.snapshot().tailInfillSeconds, 0);
}

TEST(StopTailAudioAppender, AControlStoppedDuringTheMicrophoneLaneGivesUpTheFinalisation) {
  StopFixture stop;
  stop.microphoneGuard.process(toneBuffer(floatFormat(), 960, 0));
  stop.systemGuard.process(toneBuffer(floatFormat(), 960, 0));
  ScriptedInput microphone({true, true, false}), systemAudio({true});
  Appender::Control control;
  auto request = stop.request(&microphone, &systemAudio, MediaTime(2, 1));
  // Cancelling from inside the wait stops the microphone lane after its first buffer, before
  // system audio has begun.
  request.sleep = [&](std::uint64_t) { control.cancel(); };
  const auto outcome = Appender::appendStopTailAudio(request, control);
  ASSERT_FALSE(outcome.isCompleted());
  // This stage name marks a stop noticed through the control; a lost token is reported under a
  // different one.
  EXPECT_EQ(outcome.invalidation()->evidence.stage, "tail_append_control_return");
  EXPECT_EQ(outcome.invalidation()->evidence.reason, "finalization_context_not_current");
  EXPECT_EQ(outcome.invalidation()->token, stop.token);
  // Both records belong to the microphone. System audio gets none, because the step returns before
  // reaching it.
  ASSERT_EQ(stop.substages.size(), 2u);
  // The control was only cancelled, yet the substage says invalidated: for the stop path, either
  // state means that it gives up the finalisation.
  EXPECT_EQ(stop.substages[1].outcome, SubstageOutcome::invalidated);
  EXPECT_EQ(stop.substages[1].failureReason, RecordingTerminationFailureReason::ownershipInvalidated);
  EXPECT_EQ(stop.substages[1].appendedSampleCount, 1);
  EXPECT_TRUE(systemAudio.appended.empty());
  // One buffer did reach the input, but the diagnostics stay at their defaults: an abandoned stop
  // adds no tail counts, unlike a refused append.
  EXPECT_EQ(stop.diagnostics.microphoneAudio, AudioSourceCaptureDiagnostics{});
}

TEST(StopTailAudioAppender, AStopThatLostItsTokenInvalidatesTheControl) {
  StopFixture stop;
  stop.microphoneGuard.process(toneBuffer(floatFormat(), 960, 0));
  ScriptedInput microphone({true});
  Appender::Control control;
  auto request = stop.request(&microphone, nullptr, MediaTime(2, 1));
  // Replaces the ownership check with one that always denies. The fixture's token is in fact still
  // current, so the refusal comes from this callback alone.
  request.isFinalizationCurrent = [](const auto&) { return false; };
  const auto outcome = Appender::appendStopTailAudio(request, control);
  ASSERT_FALSE(outcome.isCompleted());
  EXPECT_EQ(outcome.invalidation()->evidence.stage, "tail_append_return");
  // The step passes the loss on to the shared control, so others holding it see the invalidation
  // too.
  EXPECT_EQ(control.state(), Appender::Control::State::invalidated);
  EXPECT_EQ(stop.substages.size(), 1u);  // entered, never returned
}

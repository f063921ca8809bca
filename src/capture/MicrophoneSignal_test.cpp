// The microphone's signal watched live while the sidecar records it, and analysed afterwards,
// against the test sound server: a silent input, and an input whose signal drops out.
#include "capture/AudioAssetSignalAnalysis.h"
#include "capture/AudioLiveSignalMonitor.h"
#include "capture/MicrophoneSessionManager.h"
#include "capture/testing/PulseTestDevices.h"
#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/TestTone.h"
#include "platform/system/Clock.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <mutex>

using namespace qf;
using namespace qf::test;

namespace {

// Records `name`'s monitor for `seconds` into a sidecar file while a live monitor watches the same
// input; `during` runs once a second with the seconds elapsed.
struct Recording {
  TelemetryProperties live;
  AudioSignalHealthReport analysis;
};

// Opens the same source twice, once as a stream feeding the live monitor and once through the
// manager for the file. A source, stream or session that fails to open is reported with EXPECT and
// an early return of what was gathered, because ASSERT works only in functions returning void.
Recording record(const std::string& sinkName, double seconds, const std::function<void(double)>& during) {
  Recording result;
  auto source = AudioDevices::source(sinkName + ".monitor");
  EXPECT_TRUE(source);
  if (!source) return result;
  TempDir dir;
  AudioLiveSignalMonitor monitor("mic");
  // Guards the monitor, which the stream's handler feeds and this function reads at the end.
  std::mutex mutex;
  const double start = hostTimeSeconds();
  monitor.setRecordingStartUptimeSeconds(start);
  auto stream = AudioCaptureStream::start({.sourceID = source->uniqueID}, [&](AudioBuffer buffer) {
    std::lock_guard lock(mutex);
    const double at = buffer.presentationTime().seconds();
    // Passes the time both relative to the start and on the host clock: a buffer at 105.5 with a
    // start of 105.0 goes in as 0.5 and 105.5.
    monitor.ingest(buffer, at - start, at);
  });
  EXPECT_TRUE(stream);
  MicrophoneSessionManager manager;
  bool finished = false;
  auto session = manager.startSession(
      {.uniqueID = source->uniqueID, .localizedName = source->localizedName, .activeAudioFormat = source->nativeFormat},
      {.didFinish = [&](FallbackMicrophoneTransport*, const std::filesystem::path&,
                        const std::optional<FallbackMicrophoneFinishError>&) { finished = true; }},
      dir / "media" / "microphone.m4a");
  EXPECT_TRUE(session);
  if (!stream || !session) return result;
  for (int second = 0; second < static_cast<int>(seconds); ++second) {
    // Runs before the wait, so it sees 0 as recording begins and 3 after about three seconds.
    during(second);
    spinFor(1.0);
  }
  manager.handleLifecycleCommand(FallbackMicrophoneTransportCommand::stop, session->recorder.get());
  (*stream)->stop();
  // The stop only begins finishing the file; the analysis below needs it complete, and didFinish
  // arrives through the main loop.
  EXPECT_TRUE(spinUntil([&] { return finished; }));
  {
    std::lock_guard lock(mutex);
    result.live = monitor.telemetryProperties("mic_live_");
  }
  // Has to happen before returning, while the temporary folder still exists.
  result.analysis = AudioSignalHealthAnalyzer::analyzeMicrophoneSidecar(session->outputURL);
  return result;
}

}  // namespace

TEST(MicrophoneSignal, ASilentInputNeverHadSignal) {
  PulseModule sink(nullSinkArguments("qf_silent_mic"));
  ASSERT_TRUE(sink.isLoaded());
  // Nothing is played into the sink, so its monitor delivers silence throughout.
  const auto recording = record("qf_silent_mic", 20, [](double) {});
  EXPECT_EQ(recording.live.at("mic_live_never_had_signal"), TelemetryValue(true));
  // AAC is lossy and need not give back exact zeros, so near silence is accepted as well.
  const auto verdict = recording.analysis.microphoneClassification();
  EXPECT_TRUE(verdict == AudioSignalClassification::allSampledDigitalZero ||
              verdict == AudioSignalClassification::allSampledNearSilent)
      << toString(verdict);
}

TEST(MicrophoneSignal, AToneThenSilenceIsADropout) {
  LogCapture log;
  PulseModule sink(nullSinkArguments("qf_dropout_mic"));
  ASSERT_TRUE(sink.isLoaded());
  std::unique_ptr<TonePlayer> tone;
  const auto recording = record("qf_dropout_mic", 24, [&](double second) {
    // The tone starts from inside the recording, when both captures are already open, so its onset
    // is part of what they see.
    if (second == 0) tone = std::make_unique<TonePlayer>(440, 0.25f, "qf_dropout_mic");
    if (second == 3) tone.reset();  // 3 s of tone, then 21 s of silence
  });
  // The early tone counts as signal for good, which is what separates a dropout from an input that
  // was silent all along.
  EXPECT_EQ(recording.live.at("mic_live_never_had_signal"), TelemetryValue(false));
  EXPECT_FALSE(log.linesWithTag("[AUDIO_LIVE][DROPOUT]").empty());
  EXPECT_EQ(recording.analysis.microphoneClassification(), AudioSignalClassification::signalDropoutObserved);
}

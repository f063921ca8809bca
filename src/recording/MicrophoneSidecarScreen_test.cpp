// The sidecar microphone file held against the screen movie of the same recording: the capture
// engine records the test display while the microphone session manager records a tone into its
// M4A beside it, both paused and resumed together, and the two files come out the same length.
#include "capture/MicrophoneSessionManager.h"
#include "capture/testing/PulseTestDevices.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/TestTone.h"
#include "platform/media/MovieAsset.h"
#include "platform/system/Json.h"
#include "recording/ScreenRecorderTestSupport.h"
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <cmath>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Ack = FallbackMicrophoneTransportAcknowledgement;
using Command = FallbackMicrophoneTransportCommand;

double probedDuration(const std::filesystem::path& file) {
  const auto probe = parseJson(test::runCommand("ffprobe -v error -show_entries format=duration:stream=codec_name -of json '" +
                                          file.string() + "'"));
  if (!probe || !(*probe)["format"].contains("duration")) return NAN;
  return std::stod((*probe)["format"]["duration"].get<std::string>());
}

TEST(MicrophoneSidecar, MatchesTheScreenMovieOfTheSameRecordingWithThePauseLeftOut) {
  // A tone played into an output of its own stands for the microphone.
  test::PulseModule sink(test::nullSinkArguments("qf_sidecar_screen"));
  ASSERT_TRUE(sink.isLoaded());
  test::TonePlayer tone(440, 0.25f, "qf_sidecar_screen");
  test::runEventsFor(1s);
  auto device = AudioDevices::source("qf_sidecar_screen.monitor");
  ASSERT_TRUE(device);
  const CaptureDeviceInfo microphone{.uniqueID = device->uniqueID, .localizedName = device->localizedName,
                                     .deviceType = "pulseaudio_source", .activeAudioFormat = device->nativeFormat};
  test::TempDir dir;
  test::RecorderDriver driver(test::settingsIn(dir / "engine", 15));
  MicrophoneSessionManager manager;
  std::optional<std::filesystem::path> sidecar;
  MicrophoneRecordingDelegate delegate{
      .didPause = [&](FallbackMicrophoneTransport* r) { manager.acknowledgeLifecycle(Ack::paused, r); },
      .didResume = [&](FallbackMicrophoneTransport* r) { manager.acknowledgeLifecycle(Ack::resumed, r); },
      .didFinish = [&](FallbackMicrophoneTransport* r, const std::filesystem::path& path,
                       const std::optional<FallbackMicrophoneFinishError>& error) {
        EXPECT_FALSE(error) << error->description;
        sidecar = path;
        manager.acknowledgeLifecycle(Ack::finished, r);
      }};

  // Each pair of steps is taken back to back; how far apart the two halves of a step landed is
  // measured and widens the bound, so a loaded machine does not fail the comparison.
  QElapsedTimer clock;
  clock.start();
  auto now = [&] { return clock.nsecsElapsed() / 1e9; };
  double skew = 0;

  auto started = driver.start({.target = test::displayTarget(test::testDisplay()), .baseFileName = "sidecar-screen"});
  ASSERT_TRUE(started && started->didStart);
  ASSERT_TRUE(driver.waitForFirstFrame());
  double mark = now();
  auto session = manager.startSession(microphone, delegate, dir / "package" / "media" / "microphone.m4a");
  ASSERT_TRUE(session) << session.error().localizedDescription();
  auto* recorder = session->recorder.get();
  skew += now() - mark;

  test::runEventsFor(1500ms);
  mark = now();
  driver.recorder->pauseRecording();
  manager.handleLifecycleCommand(Command::pause, recorder);
  ASSERT_TRUE(test::runEventsUntil([&] { return recorder->isRecordingPaused(); }, 10s));
  skew += now() - mark;
  test::runEventsFor(2s);
  mark = now();
  driver.recorder->resumeRecording();
  manager.handleLifecycleCommand(Command::resume, recorder);
  ASSERT_TRUE(test::runEventsUntil([&] { return !recorder->isRecordingPaused(); }, 10s));
  skew += now() - mark;
  test::runEventsFor(1500ms);

  mark = now();
  manager.handleLifecycleCommand(Command::stop, recorder);
  auto stopped = driver.stop();
  ASSERT_TRUE(stopped && stopped->isCompleted());
  skew += now() - mark;
  ASSERT_TRUE(test::runEventsUntil([&] { return sidecar.has_value(); }, 30s));

  const auto& screen = stopped->value()->finalURL;
  ASSERT_TRUE(screen);
  const auto screenDuration = MovieAsset(*screen).loadDuration();
  ASSERT_TRUE(screenDuration);
  const double sidecarDuration = probedDuration(*sidecar);
  EXPECT_NEAR(screenDuration->seconds(), 3.0, 1.0);  // the pause left out of the screen movie too
  EXPECT_NEAR(sidecarDuration, screenDuration->seconds(), 0.3 + skew)
      << "screen " << screenDuration->seconds() << " s, sidecar " << sidecarDuration << " s, steps apart " << skew << " s";
}

}  // namespace
}  // namespace qf

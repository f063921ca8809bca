/*
 * Tests the lifecycle at three levels: the intent as a plain value, the manager driving a recorder
 * double, and the manager recording a real PulseAudio source into a file that ffprobe then reads
 * back. Commands go in and return the action sent to the recorder; acknowledgements come back
 * separately and may return a follow-up action. The double does not acknowledge by itself, so its
 * test plays that part, while the recording test acknowledges from the delegate's handlers and has
 * to spin the main loop for them to arrive.
 */
#include "capture/MicrophoneSessionManager.h"

#include "capture/testing/PulseTestDevices.h"
#include "platform/audio/AudioDevices.h"
#include "platform/audio/TestTone.h"
#include "platform/system/Json.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

using namespace qf;
using namespace qf::test;
using State = FallbackMicrophoneTransportState;
using Command = FallbackMicrophoneTransportCommand;
using Ack = FallbackMicrophoneTransportAcknowledgement;
using Action = FallbackMicrophoneTransportAction;

namespace {

// A recorder that only reports the state it is put in and counts what it was told.
class RecorderDouble : public FallbackMicrophoneTransport {
public:
  // These flags change only when a test sets them, so a command leaves the observed state as it
  // was, like a recorder that has not yet carried it out.
  bool recording = true;
  bool paused = false;
  // Keeps the calls in order, so that a surplus call shows up as well as a missing one.
  std::vector<Action> received;
  bool isRecording() const override { return recording; }
  bool isRecordingPaused() const override { return paused; }
  void pauseRecording() override { received.push_back(Action::pauseRecording); }
  void resumeRecording() override { received.push_back(Action::resumeRecording); }
  void stopRecording() override { received.push_back(Action::stopRecording); }
};

}  // namespace

TEST(FallbackMicrophoneLifecycleIntent, CommandsAndAcknowledgementsReconcile) {
  // Pause, then resume before the pause is acknowledged: the resume follows the acknowledgement.
  FallbackMicrophoneLifecycleIntent intent{State::recording, Action::none};
  EXPECT_EQ(intent.apply(Command::pause, State::recording), Action::pauseRecording);
  // The first pause is still in flight, so repeating it sends nothing and the recorder is not told
  // twice.
  EXPECT_EQ(intent.apply(Command::pause, State::recording), Action::none);
  // The recorder still reports recording because the pause is unacknowledged; the command only
  // turns the desired state back to recording.
  EXPECT_EQ(intent.apply(Command::resume, State::recording), Action::none);
  // The acknowledged state, paused, differs from the desired one, recording, and that difference
  // yields the resume.
  EXPECT_EQ(intent.acknowledge(Ack::paused), Action::resumeRecording);
  EXPECT_EQ(intent.acknowledge(Ack::resumed), Action::none);
  // The round trip ends where it began, with nothing in flight that could hold back the next
  // command.
  EXPECT_EQ(intent, (FallbackMicrophoneLifecycleIntent{State::recording, Action::none}));

  // Resume, then pause before the resume is acknowledged.
  intent = {State::paused, Action::none};
  EXPECT_EQ(intent.apply(Command::resume, State::paused), Action::resumeRecording);
  EXPECT_EQ(intent.apply(Command::pause, State::paused), Action::none);
  // The mirror case: paused is desired while resumed is acknowledged, so the pause goes out now.
  EXPECT_EQ(intent.acknowledge(Ack::resumed), Action::pauseRecording);

  // Stop while paused; later acknowledgements and a second stop send nothing.
  intent = {State::paused, Action::none};
  EXPECT_EQ(intent.apply(Command::stop, State::paused), Action::stopRecording);
  // Once a stop is sent, a late paused or resumed must not restart or pause a recorder that is
  // finishing its file.
  EXPECT_EQ(intent.acknowledge(Ack::paused), Action::none);
  EXPECT_EQ(intent.acknowledge(Ack::resumed), Action::none);
  EXPECT_EQ(intent.apply(Command::stop, State::paused), Action::none);

  // A new intent adopts the observed state; an absent recorder means stopped.
  FallbackMicrophoneLifecycleIntent fresh;
  // The intent has no desired state yet, so it takes over the observed one, and a pause has
  // nothing to act on when stopped.
  EXPECT_EQ(fresh.apply(Command::pause, State::stopped), Action::none);
  EXPECT_EQ(fresh.desiredState, State::stopped);
  // The pause in flight has to be dropped too: without a recorder nothing will acknowledge it.
  FallbackMicrophoneLifecycleIntent absent{State::recording, Action::pauseRecording};
  EXPECT_EQ(absent.apply(Command::resume, State::absent), Action::none);
  EXPECT_EQ(absent, (FallbackMicrophoneLifecycleIntent{State::stopped, Action::none}));
}

TEST(MicrophoneSessionManager, DrivesOnlyItsBoundRecorder) {
  LogCapture log;
  MicrophoneSessionManager manager;
  auto recorder = std::make_shared<RecorderDouble>();
  RecorderDouble stranger;
  EXPECT_EQ(manager.handleLifecycleCommand(Command::pause, nullptr), Action::none);
  EXPECT_EQ(manager.handleLifecycleCommand(Command::pause, recorder.get()), Action::none);  // nothing bound
  // The manager keeps only a weak pointer, so the test's own shared pointer is what keeps the
  // double alive.
  manager.bind(recorder);
  EXPECT_EQ(manager.handleLifecycleCommand(Command::pause, &stranger), Action::none);
  EXPECT_TRUE(stranger.received.empty());
  // Three commands were refused but two lines are logged, one for the recorder before it was bound
  // and one for the stranger; the null recorder is refused without this line.
  EXPECT_EQ(log.linesWithTag("[MIC_MANAGER] Ignored lifecycle command for an unbound recorder").size(), 2u);

  EXPECT_EQ(manager.handleLifecycleCommand(Command::pause, recorder.get()), Action::pauseRecording);
  // The double does not follow the pause by itself; setting the flag makes the later stop see a
  // paused recorder.
  recorder->paused = true;
  EXPECT_EQ(manager.acknowledgeLifecycle(Ack::paused, &stranger), Action::none);  // not ours: ignored
  EXPECT_EQ(manager.acknowledgeLifecycle(Ack::paused, recorder.get()), Action::none);
  EXPECT_EQ(manager.handleLifecycleCommand(Command::stop, recorder.get()), Action::stopRecording);
  EXPECT_EQ(manager.acknowledgeLifecycle(Ack::finished, recorder.get()), Action::none);
  // The test still owns the recorder, so an empty result shows that the finish cleared the
  // binding, not that the weak pointer expired.
  EXPECT_FALSE(manager.activeTransport());
  EXPECT_EQ(manager.handleLifecycleCommand(Command::resume, recorder.get()), Action::none);
  // The refused commands, including the resume after the finish, never reached the recorder.
  EXPECT_EQ(recorder->received, (std::vector<Action>{Action::pauseRecording, Action::stopRecording}));
  // The logged state is the one observed before the action took effect, hence recording beside
  // pauseRecording.
  EXPECT_FALSE(log.linesWithTag("[MIC_MANAGER] lifecycle command=pause state=recording action=pauseRecording").empty());
}

TEST(MicrophoneSessionManager, TemporaryFileNamesCarryNoColon) {
  EXPECT_EQ(MicrophoneSessionManager::temporaryFileName("2026-12-17T06:50:01Z"), "microphone-2026-12-17T06-50-01Z.m4a");
  // The plus sign of the offset becomes Z_ and its colon a dash, so +01:00 ends up as Z_01-00.
  EXPECT_EQ(MicrophoneSessionManager::temporaryFileName("2026-12-17T06:50:01+01:00"),
            "microphone-2026-12-17T06-50-01Z_01-00.m4a");
}

TEST(MicrophoneSessionManager, RecordsTheSidecarAsAacInM4aLeavingOutThePause) {
  // A tone played into an output of its own stands for the microphone: its monitor delivers with
  // a short latency, so the file's length can be held against the wall clock.
  PulseModule sink(nullSinkArguments("qf_sidecar_mic"));
  ASSERT_TRUE(sink.isLoaded());
  TonePlayer tone(440, 0.25f, "qf_sidecar_mic");
  spinFor(1.0);  // the output plays before its monitor is recorded
  // PulseAudio offers what is played into a sink as a source whose name is the sink's plus
  // ".monitor".
  auto device = AudioDevices::source("qf_sidecar_mic.monitor");
  ASSERT_TRUE(device);
  TempDir dir;
  LogCapture log;
  MicrophoneSessionManager manager;
  std::vector<std::string> events;
  std::optional<std::filesystem::path> finishedPath;
  std::optional<FallbackMicrophoneFinishError> finishError;
  // Each handler hands its event back to the manager. Without that the pause would stay in flight,
  // and the later resume would return none instead of resumeRecording.
  MicrophoneRecordingDelegate delegate{
      .didPause = [&](FallbackMicrophoneTransport* r) { events.push_back("paused"); manager.acknowledgeLifecycle(Ack::paused, r); },
      .didResume = [&](FallbackMicrophoneTransport* r) { events.push_back("resumed"); manager.acknowledgeLifecycle(Ack::resumed, r); },
      .didFinish = [&](FallbackMicrophoneTransport* r, const std::filesystem::path& path,
                       const std::optional<FallbackMicrophoneFinishError>& error) {
        events.push_back("finished");
        finishedPath = path;
        finishError = error;
        manager.acknowledgeLifecycle(Ack::finished, r);
      }};
  const CaptureDeviceInfo microphone{.uniqueID = device->uniqueID, .localizedName = device->localizedName,
                                     .deviceType = "pulseaudio_source", .activeAudioFormat = device->nativeFormat};
  // The folder does not exist yet: the session creates it.
  auto session = manager.startSession(microphone, delegate, dir / "package" / "media" / "microphone.m4a");
  ASSERT_TRUE(session) << session.error().localizedDescription();
  // The raw pointer stays valid because session holds a shared pointer to the recorder until the
  // test ends.
  auto* recorder = session->recorder.get();
  EXPECT_EQ(manager.activeTransport().get(), recorder);
  EXPECT_FALSE(log.linesWithTag("[MIC_MANAGER] session.startRunning complete isRunning=YES").empty());
  EXPECT_FALSE(log.linesWithTag("[MIC_MANAGER] preparing session").empty());

  // 1.5 s recorded, 1.5 s paused, 1.5 s recorded: the file holds the 3 s recorded.
  QElapsedTimer clock;
  clock.start();
  spinFor(1.5);
  EXPECT_EQ(manager.handleLifecycleCommand(Command::pause, recorder), Action::pauseRecording);
  // The pause is timed from when the recorder reports it, so the delay between the command and its
  // effect counts as recorded time.
  ASSERT_TRUE(spinUntil([&] { return recorder->isRecordingPaused(); }));
  const double pausedAt = clock.elapsed() / 1000.0;
  spinFor(1.5);
  EXPECT_EQ(manager.handleLifecycleCommand(Command::resume, recorder), Action::resumeRecording);
  ASSERT_TRUE(spinUntil([&] { return !recorder->isRecordingPaused(); }));
  const double pausedSeconds = clock.elapsed() / 1000.0 - pausedAt;
  spinFor(1.5);
  EXPECT_EQ(manager.handleLifecycleCommand(Command::stop, recorder), Action::stopRecording);
  // Elapsed time less the pause, for example 4.5 - 1.5 = 3.0 s. It is read before waiting for the
  // finish, so the time taken to complete the file is not counted.
  const double recordedSeconds = clock.elapsed() / 1000.0 - pausedSeconds;
  ASSERT_TRUE(spinUntil([&] { return finishedPath.has_value(); }));
  EXPECT_FALSE(finishError) << finishError->description;
  EXPECT_EQ(events, (std::vector<std::string>{"paused", "resumed", "finished"}));
  EXPECT_FALSE(manager.activeTransport());

  // The file can be probed only after didFinish, since an M4A file is not readable until its index
  // has been written.
  const auto probe = parseJson(runCommand("ffprobe -v error -show_entries format=format_name,duration:stream=codec_name "
                                          "-of json '" + finishedPath->string() + "'"));
  ASSERT_TRUE(probe);
  EXPECT_EQ((*probe)["streams"][0]["codec_name"], "aac");
  // ffprobe gives a comma-separated list of related container names here, so the test looks for
  // m4a within it.
  EXPECT_NE((*probe)["format"]["format_name"].get<std::string>().find("m4a"), std::string::npos);
  const double duration = std::stod((*probe)["format"]["duration"].get<std::string>());
  // The tolerance is far below the 1.5 s pause: a file that had kept the pause would last about
  // 4.5 s against 3.0 s and fail.
  EXPECT_NEAR(duration, recordedSeconds, 0.3) << "paused " << pausedSeconds;
}

TEST(MicrophoneSessionManager, AMissingMicrophoneIsRefusedAsAnInputThatCannotBeAdded) {
  MicrophoneSessionManager manager;
  TempDir dir;
  auto session = manager.startSession({.uniqueID = "qf_no_such_microphone", .localizedName = "Gone"}, {},
                                      dir / "microphone.m4a");
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, MicrophoneSessionError::Code::cannotAddInput);
  EXPECT_EQ(session.error().localizedDescription(), "Cannot add microphone input to session.");
  // The refusal must leave nothing behind, neither a file nor a bound recorder.
  EXPECT_FALSE(std::filesystem::exists(dir / "microphone.m4a"));
  EXPECT_FALSE(manager.activeTransport());
}


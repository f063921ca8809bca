// A hole in live audio longer than the continuity guard fills must not pull later audio forward:
// AAC in a movie has no timestamps of its own, so a hole left in the stream would close up. The
// guard fills what it may and the writer fills the rest with silence, so later audio keeps its time.
#include "capture/AudioStreamContinuityGuard.h"
#include "capture/testing/AudioTestBuffers.h"
#include "platform/media/MovieWriter.h"
#include "support/Command.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <thread>

using namespace qf;
using namespace qf::test;

namespace {

double maxVolumeDB(const std::filesystem::path& file, double from, double seconds) {
  const auto out = runCommand("timeout 60 ffmpeg -nostdin -v info -ss " + std::to_string(from) + " -t " +
                              std::to_string(seconds) + " -i '" + file.string() + "' -af volumedetect -f null - 2>&1");
  const auto at = out.find("max_volume: ");
  return at == std::string::npos ? -200.0 : std::stod(out.substr(at + 12));
}

}  // namespace

TEST(AudioGapSync, AGapBeyondTheGuardsInfillKeepsLaterAudioAtItsTime) {
  TempDir dir;
  const auto format = floatFormat(16000, 1);
  AudioStreamContinuityGuard guard("mic", AudioStreamContinuityGuard::kEngineGapThresholdSeconds);
  auto writer = MovieWriter::create(dir / "gap.mov");
  ASSERT_TRUE(writer);
  auto input = MovieWriterInput::makeAudio({.channelCount = 1, .sampleRate = 16000, .bitRate = 32000});
  ASSERT_TRUE((*writer)->add(input));
  ASSERT_TRUE((*writer)->startWriting());
  ASSERT_TRUE((*writer)->startSession(MediaTime::zero()));
  const auto append = [&](const AudioBuffer& buffer) {
    for (const AudioBuffer& out : guard.process(buffer)) {
      while (!input->isReadyForMoreMediaData()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      ASSERT_TRUE(input->append(out));
    }
  };
  // 1 s of tone, then nothing until 700 s (a gap beyond the guard's 600 s), then 1 s of tone.
  for (int i = 0; i < 10; ++i) append(toneBuffer(format, 1600, i * 0.1, 0.5f));
  for (int i = 0; i < 10; ++i) append(toneBuffer(format, 1600, 700 + i * 0.1, 0.5f));
  EXPECT_NEAR(guard.snapshot().infillSecondsTotal, AudioStreamContinuityGuard::kMaxInfillSecondsPerGap, 0.5);
  bool finished = false;
  ASSERT_TRUE((*writer)->finishWriting([&] { finished = true; }));
  for (int i = 0; i < 6000 && !finished; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  ASSERT_TRUE(finished);
  ASSERT_EQ((*writer)->status(), MovieWriter::Status::completed);

  EXPECT_LT(maxVolumeDB(dir / "gap.mov", 699.0, 0.8), -60);  // the part beyond the guard is silent too
  EXPECT_GT(maxVolumeDB(dir / "gap.mov", 700.2, 0.6), -12);  // the later tone at its own time
}

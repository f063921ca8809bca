// A composition read back from real movie files (made here with ffmpeg): which source frame each
// output time shows, how sped-up and gapped audio lands on the output timeline, and how the audio
// mix's volumes and ramps shape the mixed sound.
#include "platform/media/CompositionReader.h"

#include "platform/media/PixelScaler.h"

#include "support/Command.h"
#include "support/TempDir.h"

#include <algorithm>
#include <cmath>

#include <gtest/gtest.h>

namespace qf {
namespace {

namespace fs = std::filesystem;

class CompositionReaderTest : public testing::Test {
protected:
  static void SetUpTestSuite() {
    folder_ = new test::TempDir();
    // 4 s of 30 fps video and a steady 440 Hz tone.
    const std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x240:rate=30:duration=4 -f lavfi -i "
                                "sine=frequency=440:sample_rate=48000:duration=4 -c:v libx264 -preset "
                                "ultrafast -pix_fmt yuv420p -c:a pcm_f32le -ac 2 '" +
                                (*folder_ / "source.mov").string() + "' 2>&1";
    ASSERT_EQ(test::runCommand(command), "");
  }
  static void TearDownTestSuite() {
    delete folder_;
    folder_ = nullptr;
  }
  static fs::path source() { return *folder_ / "source.mov"; }

  static CompositionSegment segment(double sourceStart, double sourceLength, double targetStart, double targetLength) {
    auto t = [](double seconds) { return MediaTime::fromSeconds(seconds, 600); };
    return {.sourcePath = source(), .sourceRange = {t(sourceStart), t(sourceLength)}, .targetRange = {t(targetStart), t(targetLength)}};
  }

  // The mixed audio of a composition, as one interleaved stereo run at 44.1 kHz.
  static std::vector<float> mixedAudio(MediaComposition composition, std::optional<AudioMix> mix = std::nullopt) {
    auto reader = CompositionReader::create(std::move(composition));
    EXPECT_TRUE(reader);
    EXPECT_TRUE((*reader)->setAudioOutput({.audioMix = std::move(mix)}));
    EXPECT_TRUE((*reader)->startReading());
    std::vector<float> samples;
    std::int64_t expectedFrame = 0;
    while (auto buffer = (*reader)->copyNextAudioBuffer()) {
      EXPECT_EQ(buffer->presentationTime(), MediaTime(expectedFrame, 44100));
      expectedFrame += buffer->frameCount();
      const auto* data = reinterpret_cast<const float*>(buffer->planeData(0));
      samples.insert(samples.end(), data, data + buffer->frameCount() * 2);
    }
    EXPECT_EQ((*reader)->status(), CompositionReader::Status::completed) << ((*reader)->error() ? (*reader)->error()->message : "");
    return samples;
  }

  // RMS of the left channel over [from, to) seconds.
  static double rms(const std::vector<float>& samples, double from, double to) {
    const auto first = static_cast<std::size_t>(from * 44100), last = static_cast<std::size_t>(to * 44100);
    double sum = 0;
    for (std::size_t frame = first; frame < last && frame * 2 < samples.size(); ++frame) sum += samples[frame * 2] * samples[frame * 2];
    return std::sqrt(sum / static_cast<double>(last - first));
  }

  // The level of the source tone as the reader delivers it at 1x and full volume.
  static double sourceLevel() {
    CompositionTrack plain{.trackID = 2, .mediaType = MediaType::audio, .segments = {segment(0, 2, 0, 2)}};
    return rms(mixedAudio({.tracks = {plain}}), 0.2, 1.8);
  }

  static inline test::TempDir* folder_ = nullptr;
};

TEST_F(CompositionReaderTest, FramesComeAtTheFrameDurationFromTheSpedUpSource) {
  // [0, 2) of the source at 2x fills the first second; [2, 3) at 1x the next.
  CompositionTrack video{.trackID = 1, .mediaType = MediaType::video,
                         .segments = {segment(0, 2, 0, 1), segment(2, 1, 1, 1)}};
  auto reader = CompositionReader::create({.tracks = {video}});
  ASSERT_TRUE(reader);
  std::vector<std::pair<MediaTime, MediaTime>> seen;  // output time, source time
  ASSERT_TRUE((*reader)->setVideoOutput(
      {.width = 160, .height = 120, .frameDuration = MediaTime(1, 30),
       .compositor = [&](MediaTime time, std::span<const CompositionReader::SourceFrame> sources)
           -> std::expected<PixelBuffer, MediaError> {
         EXPECT_EQ(sources.size(), 1u);
         if (!sources.empty()) seen.emplace_back(time, sources.front().sourceTime);
         return PixelBuffer::create(160, 120, PixelFormat::bgra);
       }}));
  ASSERT_TRUE((*reader)->startReading());
  int frames = 0;
  while (auto frame = (*reader)->copyNextVideoFrame()) {
    EXPECT_EQ(frame->presentationTime, MediaTime(frames, 30));
    EXPECT_EQ(frame->pixels.width(), 160);
    ++frames;
  }
  EXPECT_EQ(frames, 60);
  EXPECT_EQ((*reader)->status(), CompositionReader::Status::completed);
  ASSERT_EQ(seen.size(), 60u);
  // At 2x output frame k shows source frame 2k; after the cut the source runs on from 2 s.
  EXPECT_EQ(seen[10].second, MediaTime(20, 30));
  EXPECT_EQ(seen[29].second, MediaTime(58, 30));
  EXPECT_EQ(seen[30].second, MediaTime(60, 30));
  EXPECT_EQ(seen[59].second, MediaTime(89, 30));
}

// A compositor that reads NV12 gets NV12 for BT.709 video (in its own range) and BGRA for video of
// another matrix, whose colours it would otherwise read wrong. Red movies made here tell the colours.
TEST_F(CompositionReaderTest, SourceFramesComeInTheAskedFormatOnlyForBT709Video) {
  const struct {
    const char* name;
    const char* encoding;
    PixelFormat expected;
  } cases[] = {
      {"bt709", "-pix_fmt yuv420p -colorspace bt709 -color_primaries bt709 -color_trc bt709", PixelFormat::nv12},
      {"untagged", "-pix_fmt yuv420p", PixelFormat::nv12},
      {"full-range", "-pix_fmt yuvj420p -colorspace bt709", PixelFormat::nv12FullRange},
      {"bt601", "-pix_fmt yuv420p -colorspace smpte170m -color_primaries smpte170m -color_trc smpte170m", PixelFormat::bgra},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path movie = *folder_ / (std::string(c.name) + ".mp4");
    const std::string matrix = std::string(c.name) == "bt601" ? "bt601" : "bt709";
    ASSERT_EQ(test::runCommand("ffmpeg -v error -y -f lavfi -i color=c=red:s=64x48:r=30:d=0.5 -vf scale=out_color_matrix=" + matrix +
                               " -c:v libx264 -preset ultrafast " + c.encoding + " '" + movie.string() + "' 2>&1"),
              "");
    const MediaTimeRange half{MediaTime::zero(), MediaTime(1, 2)};
    CompositionTrack video{.trackID = 1, .mediaType = MediaType::video, .segments = {{.sourcePath = movie, .sourceRange = half, .targetRange = half}}};
    auto reader = CompositionReader::create({.tracks = {video}});
    ASSERT_TRUE(reader);
    std::vector<PixelFormat> formats;
    PixelBuffer last;
    ASSERT_TRUE((*reader)->setVideoOutput({.width = 64, .height = 48, .frameDuration = MediaTime(1, 30),
                                           .compositor = [&](MediaTime, std::span<const CompositionReader::SourceFrame> sources)
                                               -> std::expected<PixelBuffer, MediaError> {
                                             formats.push_back(sources.front().pixels.format());
                                             last = sources.front().pixels;
                                             return sources.front().pixels;
                                           },
                                           .sourcePixelFormat = PixelFormat::nv12}));
    ASSERT_TRUE((*reader)->startReading());
    int frames = 0;
    while (auto frame = (*reader)->copyNextVideoFrame()) ++frames;
    EXPECT_EQ(frames, 15);
    ASSERT_FALSE(formats.empty());
    EXPECT_TRUE(std::ranges::all_of(formats, [&](PixelFormat format) { return format == c.expected; }));
    // Read back as BGRA the way a compositor would, the picture is red whatever came.
    PixelScaler scaler;
    auto bgra = scaler.scale(last, 32, 24);
    ASSERT_TRUE(bgra);
    const std::uint8_t* pixel = bgra->planeData(0) + bgra->bytesPerRow(0) * 12 + 4 * 16;
    EXPECT_GT(pixel[2], 220);
    EXPECT_LT(pixel[1], 40);
    EXPECT_LT(pixel[0], 40);
  }
}

// Frames drawn on threads of their own still come out one by one in output order, each from its
// own source frame; a drawing that fails fails the reader at that frame and no later one is handed out.
TEST_F(CompositionReaderTest, FramesDrawnInParallelComeOutInOrderAndAFailedOneStopsTheReader) {
  for (const std::optional<int> failAt : {std::optional<int>(), std::optional<int>(7)}) {
    SCOPED_TRACE(failAt ? "a failing frame" : "all frames drawn");
    CompositionTrack video{.trackID = 1, .mediaType = MediaType::video, .segments = {segment(0, 1, 0, 1)}};
    auto reader = CompositionReader::create({.tracks = {video}});
    ASSERT_TRUE(reader);
    std::vector<MediaTime> prepared;
    ASSERT_TRUE((*reader)->setVideoOutput(
        {.width = 32, .height = 24, .frameDuration = MediaTime(1, 30),
         .compositor = [](MediaTime, std::span<const CompositionReader::SourceFrame>) -> std::expected<PixelBuffer, MediaError> {
           ADD_FAILURE() << "the one-at-a-time compositor is not used";
           return std::unexpected(MediaError::make(MediaError::Code::unknown));
         },
         .preparer = [&](MediaTime time, std::span<const CompositionReader::SourceFrame> sources)
             -> std::expected<CompositionReader::FrameJob, MediaError> {
           prepared.push_back(time);
           const PixelBuffer source = sources.empty() ? PixelBuffer() : sources.front().pixels;
           const MediaTime sourceTime = sources.empty() ? MediaTime::invalid() : sources.front().sourceTime;
           return [time, source, sourceTime, failAt]() -> std::expected<PixelBuffer, MediaError> {
             if (failAt && time == MediaTime(*failAt, 30)) return std::unexpected(MediaError::make(MediaError::Code::unknown, "drawing"));
             // The drawn frame carries the source frame's time in its first byte, as a frame number.
             PixelBuffer out = PixelBuffer::create(32, 24, PixelFormat::bgra);
             out.mutablePlaneData(0)[0] = static_cast<std::uint8_t>(sourceTime.convertScale(30).value());
             return out;
           };
         },
         .framesInFlight = 3}));
    ASSERT_TRUE((*reader)->startReading());
    int frames = 0;
    while (auto frame = (*reader)->copyNextVideoFrame()) {
      EXPECT_EQ(frame->presentationTime, MediaTime(frames, 30));
      EXPECT_EQ(frame->pixels.planeData(0)[0], frames);
      ++frames;
    }
    for (std::size_t i = 0; i < prepared.size(); ++i) EXPECT_EQ(prepared[i], MediaTime(static_cast<std::int64_t>(i), 30));
    if (failAt) {
      EXPECT_EQ(frames, *failAt);
      EXPECT_EQ((*reader)->status(), CompositionReader::Status::failed);
      ASSERT_TRUE((*reader)->error());
      EXPECT_NE((*reader)->error()->message.find("drawing"), std::string::npos) << (*reader)->error()->message;
    } else {
      EXPECT_EQ(frames, 30);
      EXPECT_EQ((*reader)->status(), CompositionReader::Status::completed);
    }
  }
}

TEST_F(CompositionReaderTest, SpedUpAudioAndGapsLandWhereTheTimelineSays) {
  // 2 s of source at 2x over [0, 1), a gap over [1, 1.5), then 1 s at 1x over [1.5, 2.5).
  CompositionTrack audio{.trackID = 2, .mediaType = MediaType::audio,
                         .segments = {segment(0, 2, 0, 1), segment(2, 1, 1.5, 1)}};
  const auto samples = mixedAudio({.tracks = {audio}});
  EXPECT_EQ(samples.size(), static_cast<std::size_t>(2.5 * 44100) * 2);
  const double tone = sourceLevel();
  ASSERT_GT(tone, 0.01);
  EXPECT_NEAR(rms(samples, 0.05, 0.95), tone, tone * 0.1);  // the tempo change keeps the level
  EXPECT_LT(rms(samples, 1.02, 1.48), 1e-6);
  EXPECT_NEAR(rms(samples, 1.55, 2.45), tone, tone * 0.05);
}

TEST_F(CompositionReaderTest, TheMixSetsEachTracksVolumeAndRampsItSmoothly) {
  CompositionTrack first{.trackID = 2, .mediaType = MediaType::audio, .segments = {segment(0, 2, 0, 2)}};
  CompositionTrack second{.trackID = 3, .mediaType = MediaType::audio, .segments = {segment(0, 2, 0, 2)}};
  AudioMix mix;
  // Track 2 is faded in over the first second, then stays at full volume; track 3 is muted.
  mix.inputParameters.push_back({.trackID = 2, .volume = 1,
                                 .volumeRamps = {{.timeRange = {MediaTime(0, 1), MediaTime(1, 1)}, .startVolume = 0, .endVolume = 1}}});
  mix.inputParameters.push_back({.trackID = 3, .volume = 0});
  const auto samples = mixedAudio({.tracks = {first, second}}, mix);
  const double tone = sourceLevel();
  ASSERT_GT(tone, 0.01);
  EXPECT_LT(rms(samples, 0.0, 0.05), tone * 0.06);
  EXPECT_NEAR(rms(samples, 0.45, 0.55), tone * 0.5, tone * 0.05);
  EXPECT_NEAR(rms(samples, 1.2, 1.9), tone, tone * 0.05);
  // Without a mix both tracks play at full volume and add up.
  const auto unmixed = mixedAudio({.tracks = {first, second}});
  EXPECT_NEAR(rms(unmixed, 1.2, 1.9), 2 * tone, tone * 0.1);
}

TEST_F(CompositionReaderTest, MissingSourceFailsTheReaderWithTheFileError) {
  CompositionTrack video{.trackID = 1, .mediaType = MediaType::video, .segments = {segment(0, 1, 0, 1)}};
  video.segments[0].sourcePath = folder_->path() / "gone.mov";
  auto reader = CompositionReader::create({.tracks = {video}});
  ASSERT_TRUE(reader);
  ASSERT_TRUE((*reader)->setVideoOutput({.width = 160, .height = 120, .compositor = [](MediaTime, auto) {
                                           return std::expected<PixelBuffer, MediaError>(PixelBuffer::create(160, 120, PixelFormat::bgra));
                                         }}));
  ASSERT_TRUE((*reader)->startReading());
  EXPECT_FALSE((*reader)->copyNextVideoFrame());
  EXPECT_EQ((*reader)->status(), CompositionReader::Status::failed);
  ASSERT_TRUE((*reader)->error());
  EXPECT_EQ((*reader)->error()->domain, MediaError::posixDomain);
  EXPECT_EQ((*reader)->error()->code, ENOENT);
  EXPECT_FALSE(CompositionReader::create({}));
}

}  // namespace
}  // namespace qf

/*
 * Checks the composition builders against small movies generated on the spot with ffmpeg, so the
 * tool must be installed for the tests that read media. The cases cover clamping, segment
 * placement and fades to the exact tick, missing tracks, the microphone sidecar, and volume
 * choices for tracks of unknown role. A last test covers which wallpaper files the export look
 * code agrees to open.
 */
#include "export/CompositionBuilding.h"
#include "export/ExportLookImages.h"

#include "support/Command.h"
#include "support/TempDir.h"

#include <QImage>

#include <gtest/gtest.h>

#include <sys/stat.h>

using namespace qf;
namespace fs = std::filesystem;

namespace {

// Builds an enabled segment with a fresh id, so two calls with equal times still give segments
// that differ.
VideoSegment segment(double start, double end, float speed = 1) {
  return VideoSegment{Uuid::random(), start, end, true, speed};
}

// A 4 s movie with a picture track and a stereo tone, made by the ffmpeg tool.
fs::path makeRecording(const fs::path& folder, bool withAudio = true) {
  // Separate names let a test keep both variants in the same folder.
  const fs::path path = folder / (withAudio ? "screen.mov" : "silent.mov");
  std::string command = "ffmpeg -v error -y -f lavfi -i testsrc2=size=320x180:rate=30";
  if (withAudio) command += " -f lavfi -i sine=frequency=440:sample_rate=48000 -ac 2 -c:a aac";
  // The generated picture and tone have no end of their own; -t 4 is what stops the output at four
  // seconds.
  command += " -t 4 -pix_fmt yuv420p -c:v libx264 -preset ultrafast '" + path.string() + "'";
  test::runCommand(command);
  return path;
}

}  // namespace

TEST(CompositionBuilding, ClampingKeepsIdentityAndDropsWhatLiesOutside) {
  // Speed 2 and the disabled flag differ from what the helper sets, so the checks below would
  // notice a clamped copy rebuilt from defaults.
  const VideoSegment wide{Uuid::random(), -1, 12, false, 2};
  const VideoSegment inside = segment(1, 2);
  // Four segments go in and two come out: the one from 10 to 11 starts where the media ends, and
  // the one with a NaN end fails the range comparison.
  const auto clamped = clampSegmentsToDuration({wide, inside, segment(10, 11), segment(3, std::nan(""))}, 10);
  ASSERT_EQ(clamped.size(), 2u);
  EXPECT_EQ(clamped[0].id, wide.id);
  EXPECT_EQ(clamped[0].sourceStartTime, 0);
  EXPECT_EQ(clamped[0].sourceEndTime, 10);
  EXPECT_EQ(clamped[0].playbackSpeed, 2);
  EXPECT_FALSE(clamped[0].isEnabled);
  // Compares the whole segment, since one already within bounds must pass through untouched.
  EXPECT_EQ(clamped[1], inside);
  EXPECT_TRUE(clampSegmentsToDuration({inside}, 0).empty());
  EXPECT_TRUE(clampSegmentsToDuration({inside}, std::numeric_limits<double>::infinity()).empty());
}

TEST(CompositionBuilding, ASpedUpSegmentAndANormalOneMakeThreeSecondsWithFadesAtTheCut) {
  test::TempDir dir;
  const fs::path recording = makeRecording(dir.path());
  // Two seconds at double speed last one, and two at normal speed last two, which gives three
  // seconds with the cut at 1 s.
  const std::vector<VideoSegment> kept{segment(0, 2, 2), segment(2, 4, 1)};
  MediaComposition composition;
  auto video = insertSegmentedVideoTrack(composition, recording, kept, 1);
  ASSERT_TRUE(video);
  auto audio = insertSegmentedAudioTrack(composition, recording, kept, 0);
  ASSERT_TRUE(audio);
  ASSERT_TRUE(*audio);
  EXPECT_EQ(*video, 1);
  EXPECT_EQ(**audio, 2);  // chosen by the composition

  // Picture and sound are held to the same ranges, because a difference of one tick between them
  // would pull them apart at the cut.
  for (std::int32_t id : {*video, **audio}) {
    const CompositionTrack* track = composition.track(id);
    ASSERT_TRUE(track);
    ASSERT_EQ(track->segments.size(), 2u);
    // At 600 ticks per second the first piece fills 600 ticks of output from 1200 ticks of source,
    // and the second therefore starts at 600.
    EXPECT_EQ(track->segments[0].targetRange, (MediaTimeRange{MediaTime(0, 600), MediaTime(600, 600)}));
    EXPECT_EQ(track->segments[0].sourceRange, (MediaTimeRange{MediaTime(0, 600), MediaTime(1200, 600)}));
    EXPECT_EQ(track->segments[1].targetRange, (MediaTimeRange{MediaTime(600, 600), MediaTime(1200, 600)}));
    EXPECT_EQ(track->segments[0].speed(), 2.0);
    EXPECT_EQ(track->duration(), MediaTime(3, 1));
  }
  EXPECT_EQ(composition.duration(), MediaTime(3, 1));

  const auto mix = makeSegmentAudioMix(kept, **audio);
  EXPECT_EQ(mix.trackID, **audio);
  ASSERT_EQ(mix.volumeRamps.size(), 2u);
  // The fade out must end exactly on the cut: 594 plus 6 is 600, where the fade in begins.
  EXPECT_EQ(mix.volumeRamps[0].timeRange, (MediaTimeRange{MediaTime(594, 600), MediaTime(6, 600)}));
  EXPECT_EQ(mix.volumeRamps[0].startVolume, 1);
  EXPECT_EQ(mix.volumeRamps[0].endVolume, 0);
  EXPECT_EQ(mix.volumeRamps[1].timeRange, (MediaTimeRange{MediaTime(600, 600), MediaTime(6, 600)}));
  EXPECT_EQ(mix.volumeRamps[1].startVolume, 0);
  // A lone segment has no cut and so needs no ramps.
  EXPECT_TRUE(makeSegmentAudioMix({segment(0, 4)}, 2).volumeRamps.empty());
}

TEST(CompositionBuilding, TracksOfTheMainMovieAndTheSidecar) {
  test::TempDir dir;
  const fs::path recording = makeRecording(dir.path());
  const fs::path silent = makeRecording(dir.path(), false);
  MediaComposition composition;
  ASSERT_TRUE(buildSegmentComposition(composition, recording, MediaTime(4, 1), 1));
  EXPECT_EQ(composition.track(1)->segments.front().targetRange.duration, MediaTime(4, 1));

  auto noAudio = insertSegmentedAudioTrack(composition, silent, {segment(0, 4)}, 0);
  // The first check says the call succeeded, the second that it added no track.
  ASSERT_TRUE(noAudio);
  EXPECT_FALSE(*noAudio);

  const fs::path sidecar = dir / "microphone.m4a";
  test::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=660:duration=3 -c:a aac '" + sidecar.string() + "'");
  auto records = insertSourceAudioTracks(composition, recording, sidecar);
  ASSERT_TRUE(records);
  // The stereo tone is one track with two channels, so the recording and the sidecar give one
  // record each.
  ASSERT_EQ(records->size(), 2u);
  EXPECT_EQ(records->back().role, AudioTrackRole::microphone);
  EXPECT_EQ(records->back().sourcePath, sidecar);
  EXPECT_NE(records->front().compositionTrackID, records->back().compositionTrackID);

  // An audio-only file can be opened and has a track, so the refusal comes from the missing video
  // and not from a read failure.
  const fs::path audioOnly = dir / "tone.m4a";
  test::runCommand("ffmpeg -v error -y -f lavfi -i sine=frequency=440:duration=1 -c:a aac '" + audioOnly.string() + "'");
  MediaComposition other;
  auto refused = insertSegmentedVideoTrack(other, audioOnly, {segment(0, 1)}, 1);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error(), (CompositionBuildError{"ExportError", 10, "No video track found in main asset."}));
  // A refused insert must not leave an empty track behind.
  EXPECT_TRUE(other.tracks.empty());
}

TEST(CompositionBuilding, TracksOfUnknownRoleFollowTheirSourcesSwitchAndGain) {
  // These files need not exist: the volume code compares the paths and does not open them.
  const fs::path main = "/recordings/screen.mov", sidecar = "/recordings/microphone.m4a";
  const std::vector<TrackRoleRecord> records{{1, main, 0, 2, AudioTrackRole::system},
                                             {2, main, 1, 3, AudioTrackRole::unknown},
                                             {3, sidecar, 0, 0, AudioTrackRole::unknown}};
  auto volumes = [&](SourceAudioLevels levels) {
    std::vector<float> result;
    for (const auto& input : sourceAudioTrackVolumes(records, levels, sidecar).inputParameters) result.push_back(input.volume);
    return result;
  };
  // System audio is off, which silences the unknown track from the main movie too; the unknown
  // sidecar track takes the microphone's 50 percent.
  EXPECT_EQ(volumes({.isSystemAudioEnabled = false, .isMicAudioEnabled = true, .systemGainPercent = 100, .micGainPercent = 50}),
            (std::vector<float>{0, 0, 0.5f}));
  // With the switches reversed, 150 percent gives 1.5 on both main movie tracks, so gain above 100
  // is not capped.
  EXPECT_EQ(volumes({.isSystemAudioEnabled = true, .isMicAudioEnabled = false, .systemGainPercent = 150, .micGainPercent = 100}),
            (std::vector<float>{1.5f, 1.5f, 0}));
}

TEST(ExportLookImages, OnlyLocalRegularFilesAreRead) {
  test::TempDir dir;
  QImage picture(8, 8, QImage::Format_RGB32);
  picture.fill(Qt::red);
  ASSERT_TRUE(picture.save(QString::fromStdString((dir / "wall.png").string())));
  fs::create_symlink(dir / "wall.png", dir / "link.png");
  ::mkfifo((dir / "pipe.png").c_str(), 0600);
  EXPECT_TRUE(isLocalRegularFile(dir / "wall.png"));
  EXPECT_TRUE(isLocalRegularFile(dir / "link.png"));  // resolved to the regular file it names
  EXPECT_FALSE(isLocalRegularFile(dir / "pipe.png"));
  EXPECT_FALSE(isLocalRegularFile(dir.path()));
  EXPECT_FALSE(isLocalRegularFile("/dev/zero"));
  EXPECT_FALSE(isLocalRegularFile("relative/wall.png"));

  // Stands in for the lookup of bundled wallpapers and knows a single name, so a result from the
  // fallback can only come through "Sunrise".
  auto bundled = [&](const std::string& name) -> std::optional<fs::path> {
    return name == "Sunrise" ? std::optional(dir / "wall.png") : std::nullopt;
  };
  EXPECT_EQ(loadWallpaperImage(std::nullopt, dir / "wall.png", bundled).size(), QSize(8, 8));
  // A named FIFO would block the reader for ever: it falls back to the bundled wallpaper.
  EXPECT_EQ(loadWallpaperImage("Sunrise", dir / "pipe.png", bundled).size(), QSize(8, 8));
  // With neither a readable file nor a bundled name there is nothing to fall back to, and the
  // result is a null image.
  EXPECT_TRUE(loadWallpaperImage(std::nullopt, dir / "missing.png", bundled).isNull());
}

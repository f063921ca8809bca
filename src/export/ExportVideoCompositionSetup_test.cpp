/*
 * Tests the export setup from its inputs to drawn pixels. Most tests start from `plainSettings`
 * and `inputsFor`, change one input, and check the rendering data, the composition, or both. The
 * last two decode a generated movie and draw a frame through the compositor, so they also cover
 * the path from the source frame to the output buffer. Files go into a temporary directory of each
 * test, and log lines are read through a capture that has to exist before the setup runs.
 */
#include "export/ExportVideoCompositionSetup.h"

#include "export/ExportFrameComposer.h"
#include "platform/media/MovieReader.h"
#include "platform/media/PixelConversion.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"
#include "support/TestMovies.h"

#include <QColor>
#include <QImage>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <limits>

namespace qf {
namespace {

namespace fs = std::filesystem;

// A plain look with a colour background, no crop, no layout and no zoom regions. Each test adds
// only the feature it checks, so a difference in the result can be traced to that feature.
VideoExportSettings plainSettings() {
  VideoExportSettings settings{};
  settings.exportFormat = ExportFileType::mpeg4;
  settings.outputCodec = VideoCodec::h264;
  settings.targetVideoBitrate = 8'000'000;
  settings.aspectRatioOption = AspectRatioOption::auto_;
  settings.backgroundType = VideoBackgroundType::color;
  settings.customCursorScale = 1;
  settings.enableCursor = true;
  settings.motionCursorLevel = MotionLevel::balanced;
  settings.cursorClickEffectsSettings = CursorClickEffectsSettings::defaults();
  return settings;
}

// The recording is 1920×1080 at 30 fps with no cursor data and no edit. Since there are no
// mappings to derive a duration from, it has to be set here.
ExportVideoCompositionInputs inputsFor(VideoExportSettings settings, double seconds = 4) {
  auto in = exportVideoCompositionInputs(settings, std::nullopt, {1920, 1080}, {1920, 1080}, 30, std::nullopt);
  in.duration = MediaTime::fromSeconds(seconds, 600);
  in.frameRate = 30;
  return in;
}

// A 64×48 recording in a card on a red background, two seconds at 30 fps.
ExportVideoCompositionInputs smallCardOnRedInputs() {
  auto settings = plainSettings();
  settings.solidBackgroundColor = Color{1, 0, 0, 1};
  // The padding leaves background visible around the card. The drawing tests read the top left
  // pixel and rely on it being red.
  settings.videoCardPaddingPercent = 10;
  auto in = exportVideoCompositionInputs(settings, std::nullopt, {64, 48}, {64, 48}, 30, std::nullopt);
  in.duration = MediaTime(2, 1);
  in.frameRate = 30;
  return in;
}

// Qt picks the file format from the extension. The image is one solid colour, so a single pixel is
// enough to tell which file was loaded. `EXPECT_TRUE` is used because gtest's `ASSERT` macros
// cannot stand in a function that returns a value.
fs::path writeImage(const fs::path& path, QColor colour) {
  QImage image(32, 18, QImage::Format_RGB32);
  image.fill(colour);
  EXPECT_TRUE(image.save(QString::fromStdString(path.string())));
  return path;
}

// The case 24.5 → 25 fixes the rounding of halves away from zero, as rounding to even would give
// 24. The rate 1e9 is finite and positive but lies above the limit of 1000, so it falls back to 60
// like zero, negative, infinite and NaN rates.
TEST(ExportVideoCompositionSetup, FrameDurationIsTheRoundedRateOrSixty) {
  const struct {
    float rate;
    std::int32_t expected;
  } cases[] = {{29.97f, 30}, {30, 30}, {24.5f, 25}, {59.94f, 60}, {0, 60}, {-12, 60}, {1e9f, 60},
               {std::numeric_limits<float>::infinity(), 60}, {std::numeric_limits<float>::quiet_NaN(), 60}};
  for (const auto& c : cases) {
    EXPECT_EQ(exportFrameDuration(c.rate), MediaTime(1, c.expected)) << c.rate;
    // The same rate is sent through the full setup too, to show that the composition takes its
    // duration from this function and that an odd rate does not make the setup fail.
    auto in = inputsFor(plainSettings());
    in.frameRate = c.rate;
    auto video = makeExportVideoComposition(in);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->frameDuration, MediaTime(1, c.expected)) << c.rate;
  }
}

// Runs once without a camera track and once with track 7. The IDs 3 and 7 differ from the
// defaults, so a setup that ignored the inputs would not pass.
TEST(ExportVideoCompositionSetup, OneInstructionOverTheOutputNamesScreenThenCamera) {
  for (const std::optional<std::int32_t> camera : {std::optional<std::int32_t>(), std::optional<std::int32_t>(7)}) {
    // Created anew on each pass, before the setup is called, so the count of two lines below
    // covers this pass alone.
    test::LogCapture log;
    auto in = inputsFor(plainSettings(), 5);
    in.screenTrackID = 3;
    in.cameraTrackID = camera;
    in.containsTweening = true;
    auto video = makeExportVideoComposition(in);
    ASSERT_TRUE(video);
    ASSERT_EQ(video->instructions.size(), 1u);
    const auto& instruction = video->instructions.front();
    EXPECT_EQ(instruction.timeRange.start, MediaTime::zero());
    EXPECT_EQ(instruction.timeRange.duration, in.duration);
    EXPECT_EQ(instruction.screenTrackID, 3);
    EXPECT_EQ(instruction.cameraTrackID, camera);
    EXPECT_TRUE(instruction.containsTweening);
    const std::vector<std::int32_t> required = camera ? std::vector<std::int32_t>{3, 7} : std::vector<std::int32_t>{3};
    EXPECT_EQ(instruction.requiredSourceTrackIDs, required);
    EXPECT_EQ(video->sourceTrackIDForFrameTiming, 0);
    EXPECT_EQ(video->renderWidth, 1920);
    EXPECT_EQ(video->renderHeight, 1080);
    ASSERT_TRUE(video->customCompositor);

    const auto lines = log.linesWithTag("[VIDEO_COMP_SETUP]");
    ASSERT_EQ(lines.size(), 2u);
    // The `{:g}` format prints the double 1920 without decimals, which is why the text has no
    // ".0".
    EXPECT_EQ(lines[0]["message"], "[VIDEO_COMP_SETUP] renderSize=(1920, 1080) bgType=Color aspect=auto segmentMappings=0");
    EXPECT_EQ(lines[1]["message"], fmt::format("[VIDEO_COMP_SETUP] screenTrackID=3 cameraTrackID={} sourceTrackIDForFrameTiming=0 "
                                               "frameDuration={}",
                                               camera.value_or(0), MediaTime(1, 30).description()));
  }
}

// Primaries and transfer function vary with the profile, and the matrix is BT.709 for all three.
// sRGB shares its primaries with Rec. 709 and its transfer function with Display P3, so each tag
// has to be checked by itself.
TEST(ExportVideoCompositionSetup, ColourTagsFollowTheOutputProfile) {
  const struct {
    ExportOutputColorProfile profile;
    std::string_view primaries, transfer;
  } cases[] = {{ExportOutputColorProfile::displayP3, ColorTag::primariesP3D65, ColorTag::transferSRGB},
               {ExportOutputColorProfile::rec709, ColorTag::primariesBT709, ColorTag::transferBT709},
               {ExportOutputColorProfile::sRGB, ColorTag::primariesBT709, ColorTag::transferSRGB}};
  for (const auto& c : cases) {
    auto in = inputsFor(plainSettings());
    in.outputColorProfile = c.profile;
    auto data = makeExportRenderingData(in);
    ASSERT_TRUE(data);
    EXPECT_EQ(data->outputColorProfile, c.profile);
    auto video = makeExportVideoComposition(in);
    ASSERT_TRUE(video);
    EXPECT_EQ(video->colorPrimaries, std::string(c.primaries));
    EXPECT_EQ(video->colorTransferFunction, std::string(c.transfer));
    EXPECT_EQ(video->colorYCbCrMatrix, std::string(ColorTag::matrixBT709));
  }
}

// The region starts at 1.0 s and lasts 1.5 s, so 1.75 s is its midpoint and 0.2 s lies before it.
TEST(ExportVideoCompositionSetup, ZoomPlansOnlyWhenOnAndSeesTheWholeOutputWithoutAnEdit) {
  auto settings = plainSettings();
  settings.zoomRegions = {
      ZoomRegion::make(1.0, 1.5, 2.0, ZoomType::custom, std::nullopt, FollowStyle::balanced, Rect{0.1, 0.1, 0.3, 0.3})};
  for (const bool zoomOn : {false, true}) {
    settings.enableZoom = zoomOn;
    auto data = makeExportRenderingData(inputsFor(settings));
    ASSERT_TRUE(data);
    // The stored regions travel either way; the camera only moves when zoom is on.
    EXPECT_EQ(data->zoomRegions, settings.zoomRegions);
    EXPECT_FALSE(data->segmentMappings);
    // Comparing against `zoomOn` checks both directions: segments and a scale above 1.2 with zoom
    // on, neither with it off.
    EXPECT_EQ(data->motionCameraPlan.segments.empty(), !zoomOn);
    EXPECT_EQ(data->motionCameraPlan.sample(1.75).scale > 1.2, zoomOn);
    EXPECT_NEAR(data->motionCameraPlan.sample(0.2).scale, 1.0, 1e-9);
  }
}

// Output time is source time minus 2. The zoom at source 3.0 to 4.0 s therefore shows at output
// 1.0 to 2.0 s, and output 0.2 s is source 2.2 s, before the zoom begins.
TEST(ExportVideoCompositionSetup, EditedTimelineMovesTheZoomAndTheCursorToOutputTime) {
  auto settings = plainSettings();
  settings.enableZoom = true;
  settings.zoomRegions = {
      ZoomRegion::make(3.0, 1.0, 2.0, ZoomType::custom, std::nullopt, FollowStyle::balanced, Rect{0.4, 0.4, 0.2, 0.2})};
  auto in = inputsFor(settings, 2);
  // Source [2, 4) is the whole output.
  in.segmentMappings = std::vector{SegmentMapping{2, 0, 2, 2, 1}};
  in.cursorEvents = {{0.0, 100, 100, "arrow", true}, {3.0, 900, 500, "arrow", true}, {4.0, 950, 520, "arrow", true}};
  auto data = makeExportRenderingData(in);
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->segmentMappings);
  EXPECT_GT(data->motionCameraPlan.sample(1.5).scale, 1.2);  // source 3.5 s
  EXPECT_NEAR(data->motionCameraPlan.sample(0.2).scale, 1.0, 1e-9);
  ASSERT_TRUE(data->cursorSmoothingTimeline.timeBasedTrajectory);
  // All three cursor events are kept, even the one at source 0.0 s, which lies outside the part of
  // the source the edit uses.
  EXPECT_EQ(data->cursorSmoothingTimeline.events.size(), in.cursorEvents.size());
  EXPECT_TRUE(data->cursorSmoothingTimeline.timeBasedTrajectory->sourceRuns);
}

// The cursor rests at the top left until 1.0 s and at (1800, 1000) from 2.0 s on. This is what
// gives the timing-only clicks further down a position on either side of the crop.
TEST(ExportVideoCompositionSetup, ExactPressesBecomeClickEffectsAndACropKeepsOnlyItsOwnClicks) {
  auto settings = plainSettings();
  auto in = inputsFor(settings);
  in.cursorEvents = {{0.0, 100, 100, "arrow", true}, {1.0, 100, 100, "arrow", true}, {2.0, 1800, 1000, "arrow", true},
                     {3.0, 1800, 1000, "arrow", true}};
  in.pointerEventCapability = PointerEventCapability::exact;
  in.pointerEvents = std::vector<RecordedPointerEvent>{
      {1, 1.0, RecordedPointerEventPhase::down, 0, 1, {100, 100}, true, std::nullopt, std::nullopt},
      {2, 1.1, RecordedPointerEventPhase::up, 0, 1, {100, 100}, true, std::nullopt, std::nullopt}};
  auto exact = makeExportRenderingData(in);
  ASSERT_TRUE(exact);
  EXPECT_EQ(exact->clickEffectTimeline.presses.size(), 1u);
  // 1.05 s lies between the press at 1.0 s and the release at 1.1 s, where the cursor is drawn
  // smaller than its normal size.
  EXPECT_LT(exact->clickEffectTimeline.pressScale(1.05), 1.0);

  // Timing-only clicks: under a crop of the lower right quarter, the click at the top left is gone.
  in.pointerEventCapability = PointerEventCapability::timingOnly;
  in.pointerEvents.reset();
  // No inside clicks are set, so these timestamps stand in for them. The cursor is at (100, 100)
  // at 1.0 s and at (1800, 1000) at 2.5 s.
  in.clickTimestamps = {1.0, 2.5};
  auto uncropped = makeExportRenderingData(in);
  ASSERT_TRUE(uncropped);
  EXPECT_FALSE(uncropped->clickEffectTimeline.presses.empty());
  // On a 1920×1080 capture this crop starts at (960, 540). The click at 1.0 s falls outside it and
  // the one at 2.5 s inside.
  in.settings.sourceCropSettings.setRect(NormalizedSourceCrop{0.5, 0.5, 0.5, 0.5});
  auto cropped = makeExportRenderingData(in);
  ASSERT_TRUE(cropped);
  EXPECT_LT(cropped->clickEffectTimeline.presses.size(), uncropped->clickEffectTimeline.presses.size());
  EXPECT_EQ(cropped->clickTimestamps, in.clickTimestamps);  // the data keeps the recorded clicks as they are
}

TEST(ExportVideoCompositionSetup, CropThatDoesNotPlaceFailsTheSetup) {
  auto settings = plainSettings();
  // The width runs past the right edge, as 0.8 + 0.5 = 1.3 is more than 1. The vertical extent,
  // 0.1 + 0.5 = 0.6, fits, so the horizontal side alone causes the failure.
  settings.sourceCropSettings.setRect(NormalizedSourceCrop{0.8, 0.1, 0.5, 0.5});
  auto video = makeExportVideoComposition(inputsFor(settings));
  ASSERT_FALSE(video);
  EXPECT_EQ(video.error().kind, SourceCropValidationError::Kind::outOfBounds);
}

TEST(ExportVideoCompositionSetup, WallpaperComesFromTheUserFileThenTheNamedOneAndOnlyForWallpaperBackgrounds) {
  test::TempDir dir;
  fs::create_directories(dir / "wallpapers");
  const fs::path user = writeImage(dir / "mine.png", Qt::red);
  writeImage(dir / "wallpapers" / "dunes.png", Qt::blue);
  // This path is never written, so a user file that points to it cannot load and the named
  // wallpaper has to take over.
  const fs::path gone = dir / "deleted.png";
  const std::vector<fs::path> folders{dir / "wallpapers"};
  auto finder = [folders](const std::string& name) { return findBundledWallpaper(name, folders); };

  // An empty `expected` means no image at all. The user file is red and the named one blue, so the
  // colour tells which source was used. The name "../wallpapers/dunes" leads to a file that
  // exists, which means only the rule on plain names can reject it. The gradient and colour rows
  // use files that would load, so the background type alone keeps the image out.
  const struct {
    VideoBackgroundType type;
    std::optional<fs::path> userFile;
    std::optional<std::string> name;
    std::optional<QRgb> expected;
  } cases[] = {
      {VideoBackgroundType::wallpaper, user, "dunes", qRgb(255, 0, 0)},
      {VideoBackgroundType::wallpaper, gone, "dunes", qRgb(0, 0, 255)},
      {VideoBackgroundType::wallpaper, std::nullopt, "dunes", qRgb(0, 0, 255)},
      {VideoBackgroundType::wallpaper, gone, "missing", std::nullopt},
      {VideoBackgroundType::wallpaper, std::nullopt, "../wallpapers/dunes", std::nullopt},
      {VideoBackgroundType::gradient, user, "dunes", std::nullopt},
      {VideoBackgroundType::color, user, "dunes", std::nullopt},
  };
  for (const auto& c : cases) {
    auto settings = plainSettings();
    settings.backgroundType = c.type;
    if (c.userFile) settings.userCustomWallpaperURL = FileUrl::fromPath(*c.userFile);
    settings.predefinedWallpaperNameInBundle = c.name;
    auto in = inputsFor(settings);
    in.bundledWallpaper = finder;
    auto data = makeExportRenderingData(in);
    ASSERT_TRUE(data);
    ASSERT_EQ(data->wallpaperImage.has_value(), c.expected.has_value()) << c.name.value_or("");
    if (c.expected) {
      // The mask drops the alpha byte and compares red, green and blue only.
      EXPECT_EQ(data->wallpaperImage->pixel(5, 5) & 0xffffff, *c.expected & 0xffffff);
    }
  }
}

TEST(ExportVideoCompositionSetup, BundledWallpaperNamesArePlainFileNames) {
  test::TempDir dir;
  writeImage(dir / "ocean.jpg", Qt::green);
  // Written so that the lookup of ".hidden" fails because of its leading dot and not because the
  // file is absent.
  writeImage(dir / ".hidden.png", Qt::green);
  const std::vector<fs::path> folders{dir.path()};
  EXPECT_EQ(findBundledWallpaper("ocean", folders), dir / "ocean.jpg");
  // The explicit length 6 keeps the zero byte and the letters after it in the string; built from
  // the literal alone it would end at "oc".
  for (const std::string& name : std::vector<std::string>{"", ".hidden", "../ocean", "sub/ocean", std::string("oc\0ean", 6), "absent"})
    EXPECT_FALSE(findBundledWallpaper(name, folders)) << name;
}

// The switch must reach both the instruction and the rendering data. With it on, the shadow comes
// from the video's own pixels, otherwise from the silhouette.
TEST(ExportVideoCompositionSetup, ShadowSourceFollowsTheRemoteSwitch) {
  for (const bool killed : {false, true}) {
    auto in = inputsFor(plainSettings());
    in.shadowSilhouetteKilled = killed;
    auto video = makeExportVideoComposition(in);
    ASSERT_TRUE(video);
    const auto expected = killed ? CardShadowSource::video : CardShadowSource::silhouette;
    EXPECT_EQ(video->instructions.front().cardShadowSource, expected);
    EXPECT_EQ(makeExportRenderingData(in)->cardShadowSource, expected);
  }
}

// One press and its release are enough for the timeline to hold events. It is checked for presence
// first, because the member has to be dereferenced to read them.
TEST(ExportVideoCompositionSetup, KeyEventsBecomeTheOverlayTimeline) {
  auto in = inputsFor(plainSettings());
  in.keyEvents = {{1.0, KeyboardEventType::down, 38, 0, "a", "a", false}, {1.2, KeyboardEventType::up, 38, 0, "a", "a", false}};
  auto data = makeExportRenderingData(in);
  ASSERT_TRUE(data);
  ASSERT_TRUE(data->keyboardTimeline);
  EXPECT_FALSE(data->keyboardTimeline->events().empty());
}

// A real movie's frame drawn through the composition: the card sits on the background with the
// padding the settings ask for.
TEST(ExportVideoCompositionSetup, CompositorDrawsTheLookAroundARealFrame) {
  test::TempDir dir;
  const fs::path movie = test::makeCountingMovie(dir.path());
  auto reader = MovieReader::open(movie, MovieReader::Options{.videoPixelFormat = PixelFormat::bgra});
  ASSERT_TRUE(reader);
  std::optional<PixelBuffer> frame;
  // Takes the first frame at or after 20/30 s. The loop ends after 30 reads, so a short or failing
  // movie leads to a failed assertion below and not to an endless loop.
  for (int i = 0; i < 30 && !frame; ++i)
    if (auto next = reader->nextVideoFrame(); next && *next && (*next)->presentationTime >= MediaTime(20, 30)) frame = (*next)->pixels;
  ASSERT_TRUE(frame);

  auto in = smallCardOnRedInputs();
  auto video = makeExportVideoComposition(in);
  ASSERT_TRUE(video);
  const int width = static_cast<int>(video->renderWidth), height = static_cast<int>(video->renderHeight);
  // The track ID has to equal the instruction's screen track, as that is how a source frame is
  // recognised as the screen's.
  const CompositionReader::SourceFrame sources[] = {{.trackID = in.screenTrackID, .pixels = *frame, .sourceTime = MediaTime(20, 30)}};
  auto composed = video->customCompositor->composeFrame(video->instructions.front(), sources, MediaTime(20, 30), width, height);
  ASSERT_TRUE(composed);
  const PixelBuffer& out = composed->pixels;
  ASSERT_EQ(out.width(), width);
  const std::uint8_t* corner = out.planeData(0);
  EXPECT_GT(corner[2], 200);  // red background (BGRA)
  EXPECT_LT(corner[1], 40);
  // The picture encodes its frame number, so reading it back shows that the card holds frame 20
  // and not just some image. The tolerance of one allows for the scaling into the card.
  EXPECT_NEAR(test::countingFrameIndexOf(out), 20, 1);  // the movie's own picture in the card
}

// The export draws in parallel and hands the writer NV12: the BGRA drawing in BT.709 video range,
// converted as the writer converts BGRA, so drawing threads doing it change no colour.
TEST(ExportVideoCompositionSetup, ParallelDrawingHandsBt709VideoRangeNv12) {
  test::TempDir dir;
  const fs::path movie = test::makeCountingMovie(dir.path());
  auto reader = MovieReader::open(movie, MovieReader::Options{.videoPixelFormat = PixelFormat::nv12});
  ASSERT_TRUE(reader);
  auto first = reader->nextVideoFrame();
  ASSERT_TRUE(first && *first);

  auto in = smallCardOnRedInputs();
  // Two compositions alike, so neither drawing sees what the other carried.
  auto serial = makeExportVideoComposition(in);
  auto parallel = makeExportVideoComposition(in);
  ASSERT_TRUE(serial && parallel);
  // A compositor that does not draw in parallel may return nothing from `prepareFrame`, as the
  // base class does, so this has to hold before the drawing is requested.
  ASSERT_TRUE(parallel->customCompositor->drawsInParallel());
  const int width = static_cast<int>(serial->renderWidth), height = static_cast<int>(serial->renderHeight);
  const CompositionReader::SourceFrame sources[] = {{.trackID = in.screenTrackID, .pixels = (*first)->pixels, .sourceTime = MediaTime::zero()}};
  auto bgra = serial->customCompositor->composeFrame(serial->instructions.front(), sources, MediaTime::zero(), width, height);
  auto work = parallel->customCompositor->prepareFrame(parallel->instructions.front(), sources, MediaTime::zero(), width, height);
  // `work` is an optional around an expected: the first test says a drawing was offered, the
  // second that preparing it succeeded. The drawing itself has not run yet; the call on the next
  // line runs it on this thread.
  ASSERT_TRUE(bgra && work && *work);
  auto nv12 = (**work)();
  ASSERT_TRUE(nv12);
  ASSERT_EQ(bgra->pixels.format(), PixelFormat::bgra);
  const PixelBuffer& out = nv12->pixels;
  ASSERT_EQ(out.format(), PixelFormat::nv12);
  ASSERT_EQ(out.width(), width);
  ASSERT_EQ(out.height(), height);

  // The red background of the corner, as BT.709 video range has it (Y 63, Cb 102, Cr 240).
  EXPECT_NEAR(out.planeData(0)[0], 63, 1);
  // Plane 1 interleaves the chroma, so byte 0 is Cb and byte 1 is Cr of the same 2×2 block. For
  // pure red, Y is 16 + 219 × 0.2126, about 63, and Cr is 128 + 112 = 240.
  EXPECT_NEAR(out.planeData(1)[0], 102, 1);
  EXPECT_NEAR(out.planeData(1)[1], 240, 1);
  // And every sample as the writer would have converted the BGRA drawing.
  PixelBuffer expected = PixelBuffer::create(width, height, PixelFormat::nv12);
  ASSERT_TRUE(convertBgraToNv12(bgra->pixels, expected));
  // Rows are compared one at a time and over `width` bytes only, because the two buffers may pad
  // their rows differently. The same length serves both planes for an even width: the chroma plane
  // has half as many samples per row, at two bytes each.
  for (int plane = 0; plane < 2; ++plane) {
    int differing = 0;
    for (int y = 0; y < expected.planeHeight(plane); ++y)
      differing += std::memcmp(out.planeData(plane) + y * out.bytesPerRow(plane), expected.planeData(plane) + y * expected.bytesPerRow(plane),
                               static_cast<std::size_t>(width)) != 0;
    EXPECT_EQ(differing, 0) << "rows of plane " << plane;
  }
}

}  // namespace
}  // namespace qf

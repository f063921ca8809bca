// Plays real movies in the live preview, in a real window on the test display: on OpenGL (Mesa's
// software renderer under Xvfb) and on the plain path. The movies tell their frame index by
// colour, so what the preview shows can be checked against the clock it shows it for.
#include "render/VideoPreviewArea.h"

#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QLabel>
#include <QScrollBar>

#include <cmath>
#include <cstdlib>
#include <mutex>
#include <regex>
#include <set>

#include "platform/audio/SinkRecorder.h"
#include "platform/audio/TestTone.h"
#include "platform/media/MovieReader.h"
#include "layouts/LayoutTestSupport.h"
#include "platform/system/UserDefaults.h"
#include "render/PreviewActualPixelsScroller.h"
#include "render/PreviewCanvas.h"
#include "render/RenderTestSupport.h"
#include "support/Command.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

namespace qf {
namespace {

constexpr double kFps = 30;
// A frequency no other test plays into the shared test sink.
constexpr double kTone = 520;

// A 320×180 movie at 30 fps of `seconds` whose frame N tells N in two greys (grey survives any
// colour matrix): the left half 8 + 16·(N mod 16), the right half 8 + 12·⌊N / 16⌋; its sound is a
// tone of `kTone`.
std::filesystem::path makeColourCodedMovie(const std::filesystem::path& folder, int seconds) {
  auto path = folder / "coded.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i \"color=black:s=320x180:r=30:d=" + std::to_string(seconds) +
                   ",format=gray,geq=lum='if(lt(X,W/2),8+16*mod(N,16),8+12*floor(N/16))'\" -f lavfi -i \"sine=frequency=520:sample_rate=48000:"
                   "duration=" + std::to_string(seconds) + "\" -c:v libx264 -pix_fmt yuv420p -g 30 -crf 1 -c:a aac -b:a 192k -ac 2 '" +
                   path.string() + "' 2>&1");
  return path;
}

// A 160×120 camera movie at 30 fps: one colour for its first 3 s, another after.
const QColor kCameraEarly(220, 40, 20), kCameraLate(30, 60, 220);
std::filesystem::path makeCameraMovie(const std::filesystem::path& folder, int seconds) {
  auto path = folder / "camera.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i \"color=c=0xDC2814:s=160x120:r=30:d=3\" -f lavfi -i \"color=c=0x1E3CDC:s=160x120:r=30:d=" +
                   std::to_string(seconds - 3) + "\" -filter_complex \"[0][1]concat=n=2:v=1:a=0,format=yuv420p\" -c:v libx264 -g 30 -crf 1 '" +
                   path.string() + "' 2>&1");
  return path;
}

// The camera card of `cameraData`: half the canvas's shorter side, bottom left, clear of the
// pixels `frameIndexOf` reads.
QPoint cameraCardCentre() { return {int(3.6 + 45), int(180 - 3.6 - 45)}; }
std::shared_ptr<CursorRenderingData> cameraData(bool enabled) {
  auto data = std::make_shared<CursorRenderingData>(testing::plainData(320, 180));
  data->cameraSettings = CameraSettings::defaults();
  data->cameraSettings.isEnabled = enabled;
  data->cameraSettings.sizePercent = 0.5;
  data->cameraSettings.alignment = AlignmentPosition::bottomLeft;
  return data;
}

// The frame at `time` of a movie, decoded as the export's reader does.
PixelBuffer decodedFrame(const std::filesystem::path& movie, double time) {
  auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  if (!reader || !reader->seek(MediaTime::fromSeconds(time, 600))) return {};
  auto decoded = reader->nextVideoFrame();
  return decoded && *decoded ? (*decoded)->pixels : PixelBuffer();
}

// The largest difference of any channel between two pictures of the same size.
int worstDifference(const QImage& preview, const PixelBuffer& exported) {
  int worst = 0;
  for (int y = 0; y < preview.height(); ++y)
    for (int x = 0; x < preview.width(); ++x) {
      const QColor a = preview.pixelColor(x, y), b = testing::pixelAt(exported, x, y);
      worst = std::max({worst, std::abs(a.red() - b.red()), std::abs(a.green() - b.green()), std::abs(a.blue() - b.blue())});
    }
  return worst;
}

// Read a little inside each half (the card of a styled frame is smaller than the canvas).
int frameIndexOf(const QImage& image) {
  const int y = image.height() * 3 / 4;
  const int low = static_cast<int>(std::lround((image.pixelColor(image.width() * 3 / 8, y).green() - 8) / 16.0));
  const int high = static_cast<int>(std::lround((image.pixelColor(image.width() * 5 / 8, y).green() - 8) / 12.0));
  return low + 16 * high;
}

class VideoPreviewAreaTest : public ::testing::Test {
protected:
  void SetUp() override {
    ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs the test display (scripts/test starts one)";
    PreviewRendererHardFailureMemory::shared()->resetForTesting();
  }

  std::unique_ptr<VideoPreviewArea> makeArea(std::vector<SegmentMapping> edit = {}, std::function<void(VideoPreviewArea::Options&)> tune = {},
                                             std::shared_ptr<CursorRenderingData> data = {}, std::filesystem::path camera = {}) {
    if (!data) data = std::make_shared<CursorRenderingData>(testing::plainData(320, 180));
    if (!edit.empty()) data->segmentMappings = edit;
    VideoPreviewArea::Options options{.screenMovie = movie, .cameraMovie = camera, .renderingData = data, .cursorArtworkFolder = folder.path()};
    options.playsSound = false;
    options.hardFailures = std::make_shared<PreviewRendererHardFailureMemory>();
    if (tune) tune(options);
    auto area = std::make_unique<VideoPreviewArea>(std::move(options));
    area->resize(320, 180);
    area->show();
    EXPECT_TRUE(test::spinUntil([&] { return area->shownFrame().has_value(); }, 30)) << "no first frame";
    return area;
  }

  // While playing for `seconds`: every shown frame is the project's frame at the time it was made
  // for, that time keeps up with the clock, and the picture changes.
  void expectPlaysTheRightFrames(VideoPreviewArea& area, double seconds, const std::function<double(double)>& sourceOf) {
    std::set<int> seen;
    int checked = 0, held = 0;
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < seconds * 1000 && area.isPlaying()) {
      test::spinFor(0.1);
      const auto& shown = area.shownFrame();
      ASSERT_TRUE(shown);
      if (shown->isHeld) {
        ++held;
        continue;
      }
      const int index = frameIndexOf(shown->image);
      const int expected = static_cast<int>(std::floor(sourceOf(shown->renderTime) * kFps + 1e-6));
      EXPECT_NEAR(index, expected, 1) << "at render time " << shown->renderTime;
      // Wide for a loaded machine (the frames themselves are checked exactly above): the shown
      // frame follows the clock rather than standing.
      EXPECT_LT(std::abs(area.currentTime() - shown->renderTime), 1.0) << "clock " << area.currentTime();
      seen.insert(index);
      ++checked;
    }
    EXPECT_GE(checked, 5);
    // A loaded machine holds some pictures (a frame not ready by its tick); most must be fresh.
    EXPECT_LE(held, checked) << "too many held pictures";
    EXPECT_GE(static_cast<double>(seen.size()), checked * 0.4) << "the picture froze";
    // What the canvas draws is that frame.
    EXPECT_NEAR(frameIndexOf(area.grabCanvas()), frameIndexOf(area.shownFrame()->image), 3);
  }

  test::TempDir folder;
  std::filesystem::path movie = makeColourCodedMovie(folder.path(), 10);
};

TEST_F(VideoPreviewAreaTest, PlayingATenSecondProjectOnOpenGLShowsItsFramesAndLogsPacingEverySecond) {
  test::LogCapture log;
  auto area = makeArea();
  ASSERT_TRUE(area->renderer().path().isRenderer()) << area->renderer().path().reasonLabel();
  EXPECT_TRUE(area->isShowingGLCanvas());
  EXPECT_EQ(log.linesWithTag("[PREVIEW_RENDERER] path=renderer reason=none").size(), 1u);
  area->play();
  expectPlaysTheRightFrames(*area, 4, [](double t) { return t; });
  ASSERT_TRUE(test::spinUntil([&] { return !area->isPlaying(); }, 30)) << "the project never ended";
  EXPECT_DOUBLE_EQ(area->currentTime(), 10.0);
  test::spinFor(0.2);
  area->frameDriver().pacingDiagnostics().drainAnalysis();
  const auto lines = log.linesWithTag("[PREVIEW_PACING]");
  EXPECT_GE(lines.size(), 8u);
  EXPECT_LE(lines.size(), 12u);
  const std::regex fit(R"(commits=(\d+) .*clockFit\[slope=([-0-9.]+))");
  int fitted = 0;
  for (const auto& line : lines) {
    const std::string text = line.value("message", std::string());
    std::smatch match;
    ASSERT_TRUE(std::regex_search(text, match, fit)) << text;
    if (std::stoi(match[1]) < 20) continue;  // the last, partial window
    ++fitted;
    EXPECT_NEAR(std::stod(match[2]), 1.0, 0.1) << text;
  }
  EXPECT_GE(fitted, 6);
  EXPECT_FALSE(log.linesWithTag("[PREVIEW_RENDERER] stats").empty());
}

TEST_F(VideoPreviewAreaTest, TheKillSwitchKeepsTheRendererOffAndThePlainPathPlays) {
  test::LogCapture log;
  UserDefaults defaults(folder.path() / "defaults.ini");
  defaults.setBool("QFKillSwitchOverride.preview-renderer", true);
  auto area = makeArea({}, [&](VideoPreviewArea::Options& options) {
    options.killSwitchProvider = [&] { return defaults.boolValue("QFKillSwitchOverride.preview-renderer").value_or(false); };
  });
  EXPECT_EQ(area->renderer().path(), PreviewRendererPath::layer(PreviewRendererFallbackReason::killSwitch));
  EXPECT_FALSE(area->isShowingGLCanvas());
  EXPECT_EQ(log.linesWithTag("[PREVIEW_RENDERER] kill switch on: renderer not used").size(), 1u);
  area->seek(2.0);
  area->play();
  expectPlaysTheRightFrames(*area, 2, [](double t) { return t; });
}

TEST_F(VideoPreviewAreaTest, AnOpenGLContextThatCannotBeMadeFallsBackAndKeepsPlaying) {
  test::LogCapture log;
  auto area = makeArea({}, [](VideoPreviewArea::Options& options) {
    options.glFormat = previewSurfaceFormat();
    options.glFormat.setVersion(9, 9);  // no driver makes this
  });
  EXPECT_EQ(area->renderer().path(), PreviewRendererPath::layer(PreviewRendererFallbackReason::gpuUnavailable));
  EXPECT_FALSE(log.linesWithTag("[PREVIEW_RENDERER] path=layer reason=gpuUnavailable").empty());
  area->play();
  expectPlaysTheRightFrames(*area, 2, [](double t) { return t; });
}

TEST_F(VideoPreviewAreaTest, SeekingShowsTheFrameOfTheTimeOnBothPaths) {
  for (bool killed : {false, true}) {
    auto area = makeArea({}, [&](VideoPreviewArea::Options& options) { options.killSwitchProvider = [killed] { return killed; }; });
    EXPECT_EQ(area->isShowingGLCanvas(), !killed);
    for (double target : {4.2, 7.5, 1.0}) {
      area->seek(target);
      ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame() && area->shownFrame()->renderTime == target; }, 10)) << target;
      ASSERT_TRUE(test::spinUntil([&] { return std::abs(frameIndexOf(area->shownFrame()->image) - target * kFps) <= 1; }, 5))
          << "killed=" << killed << " target " << target << " shows " << frameIndexOf(area->shownFrame()->image);
      test::spinFor(0.1);
      EXPECT_NEAR(frameIndexOf(area->grabCanvas()), target * kFps, 1);
    }
  }
}

TEST_F(VideoPreviewAreaTest, PlayingDrawsFromPooledSurfacesRenderedAheadOnBothPaths) {
  for (bool killed : {false, true}) {
    auto area = makeArea({}, [&](VideoPreviewArea::Options& options) { options.killSwitchProvider = [killed] { return killed; }; });
    EXPECT_EQ(area->isShowingGLCanvas(), !killed);
    area->play();
    test::spinFor(1.0);
    const std::uint64_t serial = area->shownFrame()->serial;
    const int hits = area->presenter().aheadHits(), misses = area->presenter().aheadMisses();
    test::spinFor(2.0);
    ASSERT_TRUE(area->isPlaying());
    const auto frames = area->shownFrame()->serial - serial;
    const int newHits = area->presenter().aheadHits() - hits, newMisses = area->presenter().aheadMisses() - misses;
    EXPECT_GE(frames, 20u) << "killed=" << killed;
    // Every frame went through a surface, and no more surfaces were ever made than the pool holds:
    // the frames reuse them.
    EXPECT_LE(area->surfacePool().surfacesMade(), PreviewVideoSurfacePool::kMaximumSurfaces)
        << "killed=" << killed << " after " << frames << " frames";
    EXPECT_LE(area->surfacePool().surfaceCount(), PreviewVideoSurfacePool::kMaximumSurfaces);
    // The paints took what the worker rendered ahead for the view's size.
    EXPECT_GE(newHits, 15) << "killed=" << killed;
    EXPECT_LE(newMisses, 2) << "killed=" << killed;
    EXPECT_NEAR(frameIndexOf(area->grabCanvas()), frameIndexOf(area->shownFrame()->image), 3) << "killed=" << killed;
    // A new size of the view: surfaces of the old size go, the paint renders at the new one.
    area->resize(240, 135);
    ASSERT_TRUE(test::spinUntil([&] { return area->presenter().aheadMisses() > misses + newMisses; }, 5)) << "killed=" << killed;
    ASSERT_TRUE(test::spinUntil([&] { return area->grabCanvas().size() == QSize(240, 135); }, 5));
    EXPECT_NEAR(frameIndexOf(area->grabCanvas()), frameIndexOf(area->shownFrame()->image), 3) << "killed=" << killed;
    area->pause();
  }
}

TEST_F(VideoPreviewAreaTest, ASeekGivesBackWhatWasRenderedAheadForTheOldTime) {
  for (bool killed : {false, true}) {
    auto area = makeArea({}, [&](VideoPreviewArea::Options& options) { options.killSwitchProvider = [killed] { return killed; }; });
    area->play();
    ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame()->renderTime > 1.0; }, 10));
    constexpr double kTarget = 7.0;
    const std::uint64_t shownAtSeek = area->shownFrame()->serial;
    area->seek(kTarget);
    EXPECT_FALSE(area->presenter().speculative()) << "killed=" << killed << ": a frame of the old time still waits to be shown";
    // Frames the worker still finishes for the old time never reach the screen.
    QElapsedTimer timer;
    timer.start();
    while (timer.elapsed() < 1500) {
      test::spinFor(0.005);
      // The picture of the seek's moment stays until a frame of the new time replaces it.
      if (area->shownFrame()->serial != shownAtSeek) {
        ASSERT_GE(area->shownFrame()->renderTime, kTarget - 1.0 / kFps) << "killed=" << killed << ": a frame rendered before the seek was shown";
      }
      if (const auto& waiting = area->presenter().speculative()) {
        EXPECT_GE(waiting->key.frameSerial, area->presenter().currentSerial()) << "killed=" << killed;
      }
    }
    EXPECT_TRUE(test::spinUntil([&] {
      return !area->shownFrame()->isHeld && std::abs(frameIndexOf(area->shownFrame()->image) - area->shownFrame()->renderTime * kFps) <= 2;
    }, 5)) << "killed=" << killed;
    area->pause();
    // Nothing stays reserved but what the canvas shows and the one waiting for it.
    EXPECT_TRUE(test::spinUntil([&] { return area->surfacePool().reservedCount() <= 2; }, 5))
        << "killed=" << killed << " reserved " << area->surfacePool().reservedCount();
  }
}

TEST_F(VideoPreviewAreaTest, SegmentsAtTwiceTheSpeedPlayTwiceAsFastAndCutsAreSkipped) {
  // Output 0–2 s is source 0–2 s; output 2–4 s is source 3–7 s at 2×; source 2–3 s is cut.
  const std::vector<SegmentMapping> edit = {{0, 0, 2, 2, 1}, {3, 2, 4, 2, 2}};
  auto area = makeArea(edit, [](VideoPreviewArea::Options& options) { options.playsSound = true; });
  EXPECT_DOUBLE_EQ(area->totalDuration(), 4.0);
  area->seek(1.0);
  area->play();
  QElapsedTimer wall;
  wall.start();
  const auto sourceOf = [&](double t) { return SegmentMapping::sourceTimeForOutputTime(edit, t); };
  expectPlaysTheRightFrames(*area, 1.4, sourceOf);
  // In the 2× segment the tone keeps its pitch (played faster without it, it would sit an octave up).
  ASSERT_TRUE(test::spinUntil([&] { return area->currentTime() >= 2.3; }, 5));
  test::SinkRecorder recorder;
  const double sourceBefore = area->player()->currentTime().seconds();
  wall.restart();
  expectPlaysTheRightFrames(*area, 1.0, sourceOf);
  // The source runs twice as fast as the wall clock here.
  EXPECT_NEAR((area->player()->currentTime().seconds() - sourceBefore) / (wall.elapsed() / 1000.0), 2.0, 0.4);
  const auto heard = recorder.stop();
  ASSERT_GT(heard.size(), 24000u);
  const double atTone = test::toneAmplitude(heard, 48000, kTone);
  EXPECT_GT(atTone, 0.03);
  EXPECT_LT(test::toneAmplitude(heard, 48000, 2 * kTone), atTone / 10);
  ASSERT_TRUE(test::spinUntil([&] { return !area->isPlaying(); }, 10));
  // It stops on the edit's last frame.
  EXPECT_TRUE(test::spinUntil([&] { return std::abs(frameIndexOf(area->shownFrame()->image) - 7 * kFps) <= 2; }, 3))
      << frameIndexOf(area->shownFrame()->image);
}

TEST_F(VideoPreviewAreaTest, ThePreviewPausesDuringAnExportAndResumesAfter) {
  auto area = makeArea();
  area->play();
  ASSERT_TRUE(test::spinUntil([&] { return area->currentTime() > 0.5; }, 10));
  area->setPreviewFrozen(true, area->shownFrame()->image);
  QLabel* paused = nullptr;
  for (auto* label : area->findChildren<QLabel*>())
    if (label->text() == "Preview paused during export") paused = label;
  ASSERT_NE(paused, nullptr);
  EXPECT_TRUE(paused->isVisible());
  EXPECT_FALSE(area->frameDriver().isRunning());
  EXPECT_EQ(area->renderer().path(), PreviewRendererPath::layer(PreviewRendererFallbackReason::frozen));
  const auto serial = area->shownFrame()->serial;
  test::spinFor(0.5);
  EXPECT_EQ(area->shownFrame()->serial, serial) << "frames went on while frozen";
  area->setPreviewFrozen(false);
  EXPECT_FALSE(paused->isVisible());
  EXPECT_TRUE(area->frameDriver().isRunning());
  ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame()->serial > serial + 5; }, 10)) << "it did not resume";
  EXPECT_TRUE(area->renderer().path().isRenderer());
}

// The preview draws with the export's own compositor, so a frame of the preview at full size is
// the export's frame of the same time: keycaps, the padded card and its shadow, the background.
TEST_F(VideoPreviewAreaTest, AFullSizePreviewFrameEqualsTheExportFrameOfTheSameTime) {
  struct Case {
    const char* name;
    std::function<void(CursorRenderingData&)> style;
  };
  const Case cases[] = {
      {"padded card with a strong shadow on a gradient",
       [](CursorRenderingData& data) {
         data.renderPlan.videoContentRect = {32, 18, 256, 144};
         data.renderPlan.cornerRadiusPixels = 12;
         data.shadowStyle = ShadowStyle::strong;
         data.backgroundType = VideoBackgroundType::gradient;
         data.gradientStartColor = {0.9, 0.3, 0.2, 1};
         data.gradientEndColor = {0.1, 0.2, 0.8, 1};
       }},
      {"keycaps of a shortcut",
       [](CursorRenderingData& data) {
         data.keyboardOverlaySettings.isVisible = true;
         data.keyboardOverlaySettings.style = KeyboardOverlayStyle::keycapsLight;
         data.keyboardOverlaySettings.position = KeyboardOverlayPosition::topLeft;
         data.keyboardTimeline = KeyboardOverlayTimeline::build(
             {{2.9, KeyboardEventType::down, 40, 0x100000, "k", "k", false}, {3.4, KeyboardEventType::up, 40, 0x100000, "k", "k", false}});
       }},
  };
  for (bool killed : {false, true}) {
    for (const auto& c : cases) {
      auto data = std::make_shared<CursorRenderingData>(testing::plainData(320, 180));
      c.style(*data);
      auto area = makeArea({}, [&](VideoPreviewArea::Options& options) { options.killSwitchProvider = [killed] { return killed; }; }, data);
      area->seek(3.0);
      ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame() && frameIndexOf(area->shownFrame()->image) == 90; }, 10)) << c.name;
      test::spinFor(0.1);
      const QImage preview = area->grabCanvas().convertToFormat(QImage::Format_ARGB32);

      auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
      ASSERT_TRUE(reader);
      ASSERT_TRUE(reader->seek(MediaTime(3, 1)));
      auto decoded = reader->nextVideoFrame();
      ASSERT_TRUE(decoded && *decoded);
      FrameComposer composer(folder.path());
      auto exported = composer.compose({.data = data, .screen = (*decoded)->pixels, .outputTime = 3.0});
      ASSERT_TRUE(exported);
      ASSERT_EQ(preview.size(), QSize(320, 180)) << c.name;
      EXPECT_LE(worstDifference(preview, exported->pixels), 2) << c.name << (killed ? " on the plain path" : " on OpenGL");
    }
  }
}

// The camera recording plays beside the screen: the card shows the camera's frame of the time
// shown, and the whole frame is the export's frame composed from the same two recordings.
TEST_F(VideoPreviewAreaTest, TheCameraCardShowsTheCameraFrameOfTheTimeAsTheExportDoes) {
  const auto camera = makeCameraMovie(folder.path(), 10);
  struct Case {
    const char* name;
    bool enabled;
    double time;
    std::optional<QColor> card;  // none: no camera card, the screen shows there
  };
  const Case cases[] = {
      {"early camera frame", true, 1.0, kCameraEarly},
      {"late camera frame", true, 5.0, kCameraLate},
      {"camera off in the settings", false, 5.0, std::nullopt},
  };
  for (bool killed : {false, true}) {
    for (const auto& c : cases) {
      const auto data = cameraData(c.enabled);
      auto area = makeArea({}, [&](VideoPreviewArea::Options& options) { options.killSwitchProvider = [killed] { return killed; }; }, data,
                           camera);
      ASSERT_NE(area->cameraPlayer(), nullptr);
      const std::string where = std::string(c.name) + (killed ? " on the plain path" : " on OpenGL");
      area->seek(c.time);
      const int index = static_cast<int>(std::lround(c.time * kFps));
      const auto cardColour = [&] { return area->shownFrame()->image.pixelColor(cameraCardCentre()); };
      ASSERT_TRUE(test::spinUntil([&] {
        return area->shownFrame() && !area->shownFrame()->isHeld && frameIndexOf(area->shownFrame()->image) == index &&
               (!c.card || testing::near(cardColour(), *c.card, 16));
      }, 10)) << where << " shows frame " << frameIndexOf(area->shownFrame()->image) << " card " << cardColour().name().toStdString();
      if (c.card) {
        EXPECT_EQ(area->observedCameraPresentationSize(), QSize(160, 120)) << where;
      }
      test::spinFor(0.1);
      const QImage preview = area->grabCanvas().convertToFormat(QImage::Format_ARGB32);
      ASSERT_EQ(preview.size(), QSize(320, 180)) << where;
      if (!c.card) {
        EXPECT_NEAR(preview.pixelColor(cameraCardCentre()).green(), 8 + 16 * (index % 16), 3) << where;
      }

      const PixelBuffer screenFrame = decodedFrame(movie, c.time);
      ASSERT_TRUE(screenFrame);
      // The export hands the compositor the camera only while the camera is on.
      const PixelBuffer cameraFrame = c.enabled ? decodedFrame(camera, c.time) : PixelBuffer();
      FrameComposer composer(folder.path());
      auto exported = composer.compose({.data = data, .screen = screenFrame, .camera = cameraFrame, .outputTime = c.time});
      ASSERT_TRUE(exported) << exported.error().message;
      EXPECT_LE(worstDifference(preview, exported->pixels), 2) << where;
    }
  }
}

// While it plays, each frame's camera card is the camera at that frame's own time.
TEST_F(VideoPreviewAreaTest, PlayingKeepsTheCameraCardInStepWithTheScreen) {
  const auto camera = makeCameraMovie(folder.path(), 10);
  auto area = makeArea({}, {}, cameraData(true), camera);
  area->seek(2.0);
  area->play();
  int early = 0, late = 0;
  QElapsedTimer timer;
  timer.start();
  while (timer.elapsed() < 3000 && area->isPlaying()) {
    test::spinFor(0.05);
    const auto& shown = area->shownFrame();
    ASSERT_TRUE(shown);
    if (shown->isHeld) continue;
    const double source = frameIndexOf(shown->image) / kFps;
    // A frame either side of the camera's change may show either colour.
    if (std::abs(source - 3.0) < 1.5 / kFps) continue;
    const QColor card = shown->image.pixelColor(cameraCardCentre());
    if (source < 3.0) {
      EXPECT_TRUE(testing::near(card, kCameraEarly, 16)) << "at " << source << " the card is " << card.name().toStdString();
      ++early;
    } else {
      EXPECT_TRUE(testing::near(card, kCameraLate, 16)) << "at " << source << " the card is " << card.name().toStdString();
      ++late;
    }
  }
  EXPECT_GE(early, 2);
  EXPECT_GE(late, 2);
}

// What a committed frame reports is what the compositor draws at its time: the zoom of the camera
// plan, the number of zoom regions and whether one is active.
TEST_F(VideoPreviewAreaTest, ACommittedFrameReportsTheZoomItDraws) {
  auto data = std::make_shared<CursorRenderingData>(testing::plainData(320, 180));
  MotionCameraPlan plan;
  plan.captureSize = {320, 180};
  plan.visibleRect = {0, 0, 320, 180};
  plan.segments = {{4.0, 6.0, {2, {0.5, 0.5}, 1, false}, {2, {0.5, 0.5}, 1, false}, false}};
  data->motionCameraPlan = plan;
  data->zoomRegions.push_back(ZoomRegion::make(4.0, 2.0, 2.0, ZoomType::auto_, std::nullopt, FollowStyle::balanced, std::nullopt));
  auto area = makeArea({}, {}, data);
  struct Case {
    double time;
    double zoom;
    bool active;
  };
  for (const Case c : {Case{1.0, 1.0, false}, Case{5.0, 2.0, true}}) {
    area->seek(c.time);
    ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame() && area->shownFrame()->renderTime == c.time; }, 10)) << c.time;
    ASSERT_TRUE(area->lastCommitResult());
    EXPECT_DOUBLE_EQ(area->lastCommitResult()->renderedZoom, data->motionCameraPlan.sample(c.time).scale) << c.time;
    EXPECT_DOUBLE_EQ(area->lastCommitResult()->renderedZoom, c.zoom) << c.time;
    EXPECT_EQ(area->lastCommitResult()->isZoomRegionActive, c.active) << c.time;
    EXPECT_EQ(area->lastCommitResult()->availableZoomRegionCount, 1);
  }
}

// A floating camera that keeps clear of the pointer needs the layout's smart-camera plan: the
// preview compiles it off the main thread and draws with it, as the export draws with the plan.
TEST_F(VideoPreviewAreaTest, ACommittedFrameReportsThePointerItDraws) {
  struct Case {
    const char* name;
    bool cursorOn;
    double time;
    bool visible;
    std::optional<std::string> type;
  };
  const Case cases[] = {
      {"an arrow early on", true, 1.0, true, "arrow"},
      {"a text cursor later", true, 4.0, true, "iBeam"},
      {"the pointer switched off", false, 1.0, false, std::nullopt},
  };
  for (const auto& c : cases) {
    auto data = std::make_shared<CursorRenderingData>(testing::plainData(320, 180));
    data->enableCursor = c.cursorOn;
    for (int i = 0; i <= 180; ++i)
      data->cursorEvents.emplace_back(i / 30.0, 40 + i, 90, i < 90 ? InferredCursorType::arrow : InferredCursorType::iBeam, true);
    const auto mappings = editMappings(data.get(), 10);
    data->cursorSmoothingTimeline = CursorSmoothingEngine::Timeline::withTrajectory(
        CursorTimeBasedTrajectory::build(data->cursorEvents, data->motionCursorLevel, false, {}, {}, true, mappings));
    auto area = makeArea({}, {}, data);
    area->seek(c.time);
    ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame() && area->shownFrame()->renderTime == c.time; }, 10)) << c.name;
    ASSERT_TRUE(area->lastCommitResult()) << c.name;
    EXPECT_EQ(area->lastCommitResult()->cursorVisible, c.visible) << c.name;
    EXPECT_EQ(area->lastCommitResult()->cursorType, c.type) << c.name;
    EXPECT_FALSE(area->lastCommitResult()->pressActive) << c.name << ": there are no clicks";
  }
}

TEST_F(VideoPreviewAreaTest, PreviewCommandsActAndAreReportedWithTheRendererState) {
  std::vector<std::pair<std::string, TelemetryProperties>> events;
  auto area = makeArea({}, [&](VideoPreviewArea::Options& options) {
    options.projectID = "project-7";
    options.captureEvent = [&](std::string_view name, const TelemetryProperties& p) { events.emplace_back(std::string(name), p); };
  });
  ASSERT_TRUE(area->renderer().path().isRenderer());
  const auto actions = [&] {
    std::vector<TelemetryProperties> found;
    for (const auto& [name, p] : events)
      if (name == "preview_view_action") found.push_back(p);
    return found;
  };
  area->performViewAction(PreviewViewAction::zoom100, PreviewViewActionTrigger::shortcut);
  EXPECT_EQ(area->previewScaleMode(), PreviewScaleMode::actualPixels);
  area->performViewAction(PreviewViewAction::playToggleKey, PreviewViewActionTrigger::shortcut);
  EXPECT_TRUE(area->isPlaying());
  area->performViewAction(PreviewViewAction::playToggleKey, PreviewViewActionTrigger::shortcut);
  EXPECT_FALSE(area->isPlaying());
  area->performViewAction(PreviewViewAction::zoomFit, PreviewViewActionTrigger::menu);
  EXPECT_EQ(area->previewScaleMode(), PreviewScaleMode::fit);
  const auto sent = actions();
  ASSERT_EQ(sent.size(), 4u);
  const auto text = [](const TelemetryProperties& p, const char* key) { return p.count(key) && p.at(key).string() ? *p.at(key).string() : "<absent>"; };
  EXPECT_EQ(text(sent[0], "action"), "zoom_100");
  EXPECT_EQ(text(sent[0], "trigger"), "shortcut");
  // Reported after the action: actual pixels took the plain path.
  EXPECT_EQ(text(sent[0], "effective_renderer"), "layer");
  EXPECT_EQ(text(sent[0], "fallback_reason"), "actualPixels");
  EXPECT_EQ(text(sent[0], "requested_mode"), "auto");
  EXPECT_EQ(text(sent[0], "project_id"), "project-7");
  EXPECT_EQ(text(sent[1], "action"), "play_toggle_key");
  EXPECT_EQ(text(sent[3], "action"), "zoom_fit");
  EXPECT_EQ(text(sent[3], "trigger"), "menu");
}

TEST_F(VideoPreviewAreaTest, AFloatingLayoutIsDrawnWithItsCompiledSmartCameraPlan) {
  const auto camera = makeCameraMovie(folder.path(), 10);
  auto data = cameraData(true);
  LayoutVariant floating = test::variant("Wide", LayoutMode::floating);
  floating.basePresentation.keepCursorClear = true;
  floating.basePresentation.cameraSettings = data->cameraSettings;
  data->selectedVariantInput = SelectedVariantRenderInput{};
  data->selectedVariantInput->variant = floating;
  auto area = makeArea({}, {}, data, camera);
  ASSERT_TRUE(test::spinUntil([&] { return area->smartCameraPlans().plan().has_value(); }, 20)) << "no plan was compiled";
  const auto plan = *area->smartCameraPlans().plan();
  ASSERT_FALSE(plan.spans.empty());
  EXPECT_EQ(plan.spans.front().start, 0);
  EXPECT_EQ(plan.spans.back().end, area->totalDuration());

  area->seek(5.0);
  ASSERT_TRUE(test::spinUntil([&] {
    return area->shownFrame() && !area->shownFrame()->isHeld && frameIndexOf(area->shownFrame()->image) == 150;
  }, 10));
  test::spinFor(0.1);
  const QImage preview = area->grabCanvas().convertToFormat(QImage::Format_ARGB32);
  auto planned = std::make_shared<CursorRenderingData>(*data);
  planned->compiledSmartCameraPlan = plan;
  FrameComposer composer(folder.path());
  auto exported = composer.compose({.data = planned, .screen = decodedFrame(movie, 5.0), .camera = decodedFrame(camera, 5.0), .outputTime = 5.0});
  ASSERT_TRUE(exported) << exported.error().message;
  EXPECT_LE(worstDifference(preview, exported->pixels), 2);
}

// At actual pixels the canvas keeps its own size: a larger one scrolls and opens centred, a smaller
// one sits centred; fitting again lays it out over the whole area as before.
TEST_F(VideoPreviewAreaTest, ActualPixelsShowTheCanvasOneToOneCentredAndScrollWhenLarger) {
  struct Case {
    const char* name;
    QSize canvas;
    bool scrolls;
  };
  const Case cases[] = {{"larger canvas", {640, 360}, true}, {"smaller canvas", {160, 90}, false}};
  for (const auto& c : cases) {
    auto data = std::make_shared<CursorRenderingData>(testing::plainData(320, 180));
    data->renderPlan.finalCanvasSize = {double(c.canvas.width()), double(c.canvas.height())};
    data->renderPlan.videoContentRect = {0, 0, double(c.canvas.width()), double(c.canvas.height())};
    auto area = makeArea({}, {}, data);
    ASSERT_TRUE(area->renderer().path().isRenderer());
    area->seek(3.0);
    ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame() && frameIndexOf(area->shownFrame()->image) == 90; }, 10)) << c.name;
    auto* scroller = area->scroller();
    QWidget* canvas = area->findChild<QWidget*>(PreviewActualPixelsScroller::kCanvasName);
    ASSERT_EQ(canvas, scroller->canvas());
    EXPECT_EQ(canvas->geometry(), scroller->viewport()->rect()) << c.name << ": fitted, the canvas covers the area";

    area->setPreviewScaleMode(PreviewScaleMode::actualPixels);
    EXPECT_TRUE(area->isActualPixelsCommitted());
    EXPECT_EQ(area->renderer().path(), PreviewRendererPath::layer(PreviewRendererFallbackReason::actualPixels));
    // Centred: the canvas's middle lies on the viewport's middle (scrolled there when larger; the
    // viewport narrows by the scroll bars).
    ASSERT_TRUE(test::spinUntil([&] {
      const QRect viewport = scroller->viewport()->rect();
      return canvas->size() == c.canvas && std::abs(canvas->geometry().center().x() - viewport.center().x()) <= 1 &&
             std::abs(canvas->geometry().center().y() - viewport.center().y()) <= 1;
    }, 5)) << c.name << " canvas at " << canvas->geometry().x() << "," << canvas->geometry().y() << " " << canvas->width() << "x" << canvas->height();
    EXPECT_EQ(scroller->horizontalScrollBar()->maximum() > 0, c.scrolls) << c.name;
    EXPECT_EQ(scroller->verticalScrollBar()->maximum() > 0, c.scrolls) << c.name;
    // One canvas pixel to one screen pixel: the frame's two halves meet at the canvas's middle.
    ASSERT_TRUE(test::spinUntil([&] { return area->shownFrame() && frameIndexOf(area->shownFrame()->image) == 90; }, 10)) << c.name;
    test::spinFor(0.1);
    const QImage shown = scroller->viewport()->grab().toImage();
    const QPoint middle = canvas->geometry().center();
    const QImage& frame = area->shownFrame()->image;
    // A row on screen (the frame's halves are plain from top to bottom).
    const int row = shown.height() / 2, y = row - canvas->y();
    EXPECT_NEAR(shown.pixelColor(middle.x() - 3, row).green(), frame.pixelColor(c.canvas.width() / 2 - 3, y).green(), 2) << c.name;
    EXPECT_NEAR(shown.pixelColor(middle.x() + 3, row).green(), frame.pixelColor(c.canvas.width() / 2 + 3, y).green(), 2) << c.name;

    if (c.scrolls) {
      // Resizing while active does not centre again.
      scroller->horizontalScrollBar()->setValue(0);
      area->resize(300, 170);
      test::spinFor(0.2);
      EXPECT_EQ(scroller->horizontalScrollBar()->value(), 0) << c.name;
      area->resize(320, 180);
    }

    area->setPreviewScaleMode(PreviewScaleMode::fit);
    test::spinFor(0.1);
    EXPECT_EQ(canvas->geometry(), scroller->viewport()->rect()) << c.name << ": fitted again";
    EXPECT_TRUE(test::spinUntil([&] { return area->renderer().path().isRenderer(); }, 5)) << c.name;
  }
}

}  // namespace
}  // namespace qf

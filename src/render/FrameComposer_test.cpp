#include "render/FrameComposer.h"

#include <gtest/gtest.h>

#include <QBuffer>
#include <QPainter>

#include <cmath>
#include <cstring>
#include <future>
#include <vector>

#include <libyuv/convert_argb.h>

#include "render/FrameLayers.h"
#include "render/KeyboardOverlayDrawing.h"
#include "layouts/LayoutTestSupport.h"
#include "platform/media/BgraScale.h"
#include "platform/media/PixelConversion.h"
#include "render/RenderTestSupport.h"
#include "platform/media/MovieReader.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace qf {
namespace {

using testing::bgraFrom;
using testing::near;
using testing::pixelAt;
using testing::plainData;
using testing::solidFrame;

class FrameComposerTest : public ::testing::Test {
protected:
  test::TempDir artwork;
  FrameComposer composer{artwork.path()};

  ComposedFrame compose(std::shared_ptr<const CursorRenderingData> data, PixelBuffer screen, double t, PixelBuffer camera = {}) {
    auto frame = composer.compose({.data = std::move(data), .screen = std::move(screen), .camera = std::move(camera), .outputTime = t});
    EXPECT_TRUE(frame.has_value()) << (frame ? "" : frame.error().message);
    return frame ? *frame : ComposedFrame{};
  }
};

QByteArray pngOf(const QImage& image) {
  QByteArray bytes;
  QBuffer buffer(&bytes);
  buffer.open(QIODevice::WriteOnly);
  image.save(&buffer, "PNG");
  return bytes;
}

TEST_F(FrameComposerTest, TheDefaultCameraCardSitsBottomLeftWithItsRoundedCorners) {
  auto data = plainData(1920, 1080);
  data.cameraSettings = CameraSettings::defaults();  // square, 0.25, padding 0.02, bottom left, roundness 0.22
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(0, 0, 200)), 0,
                             solidFrame(1280, 720, QColor(230, 0, 0)));
  // 0.25 × 1080 = 270 wide, 0.02 × 1080 = 21.6 from the left and bottom edges, radius 0.22 × 135.
  const double left = 21.6, top = 1080 - 21.6 - 270, radius = 0.22 * 135;
  EXPECT_NEAR(radius, 29.7, 1e-9);
  const QColor red(230, 0, 0), blue(0, 0, 200);
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 135), int(top + 135)), red, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 1.5), int(top + 135)), red, 8));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left - 1.5), int(top + 135)), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 135), int(top + 270 - 1.5)), red, 8));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 135), int(top + 270 + 1.5)), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 269), int(top + 135)), red, 8));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 272), int(top + 135)), blue, 2));
  // The corner is cut on its arc: inside the square but outside the circle of the radius.
  const double cut = radius * (1 - std::sqrt(0.5));  // where the arc crosses the diagonal
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + cut - 3), int(top + cut - 3)), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + cut + 3), int(top + cut + 3)), red, 8));
}

// A camera mounted turned says so in its movie; the card shows the presenter upright, mirrored when
// asked. The movie is a real H.264 file whose picture has red top left, green top right and blue
// below; the turn is ffmpeg's "rotate" tag, read back from the file's display matrix. A tag of 90
// turns the picture a quarter counter-clockwise for display (ffmpeg's own player shows it so). The
// frames come as BGRA and as NV12, which is scaled from its planes when upright.
TEST_F(FrameComposerTest, ATurnedCameraMovieIsDrawnUprightInItsCard) {
  test::TempDir dir;
  const auto upright = dir.path() / "camera.mov";
  test::runCommand("ffmpeg -v error -y -f lavfi -i \"color=c=blue:s=64x64:r=30:d=0.2,"
                   "drawbox=x=0:y=0:w=32:h=32:color=red:t=fill,drawbox=x=32:y=0:w=32:h=32:color=green:t=fill\" "
                   "-c:v libx264 -pix_fmt yuv444p -crf 0 '" + upright.string() + "' 2>&1");
  ASSERT_TRUE(std::filesystem::exists(upright));
  const QColor red(255, 0, 0), green(0, 128, 0), blue(0, 0, 255), behind(40, 40, 40);
  // Colours of the card's quarters: top left, top right, bottom left, bottom right.
  struct Case {
    int rotate;
    bool mirrored;
    QColor topLeft, topRight, bottomLeft, bottomRight;
  } cases[] = {{0, false, red, green, blue, blue},   {90, false, green, blue, red, blue}, {180, false, blue, blue, green, red},
               {270, false, blue, red, blue, green}, {0, true, green, red, blue, blue},   {90, true, blue, green, blue, red}};
  for (const PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12})
    for (const auto& c : cases) {
      SCOPED_TRACE(::testing::Message() << c.rotate << (c.mirrored ? " mirrored " : " ") << (format == PixelFormat::nv12 ? "NV12" : "BGRA"));
      const auto movie = dir.path() / ("camera-" + std::to_string(c.rotate) + ".mov");
      test::runCommand("ffmpeg -v error -y -i '" + upright.string() + "' -c copy -metadata:s:v:0 rotate=" + std::to_string(c.rotate) + " '" +
                       movie.string() + "' 2>&1");
      auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = format});
      ASSERT_TRUE(reader && reader->videoTrack());
      auto frame = reader->nextVideoFrame();
      ASSERT_TRUE(frame && *frame);
      const TrackTransform& turn = reader->videoTrack()->preferredTransform;
      EXPECT_EQ(turn.isIdentity(), c.rotate == 0);

      auto data = plainData(1920, 1080, QColor(0, 0, 0));
      data.cameraSettings = CameraSettings::defaults();  // square, 0.25, bottom left
      data.cameraSettings.isFlippedHorizontally = c.mirrored;
      data.cameraPreferredTransform = {turn.a, turn.b, turn.c, turn.d, turn.tx, turn.ty};
      const auto composed = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, behind), 0, (*frame)->pixels);
      // The 270 px card 21.6 px from the left and bottom edges; the middle of each quarter.
      const double left = 21.6, top = 1080 - 21.6 - 270;
      const int inner = 67, outer = 202;
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, int(left + inner), int(top + inner)), c.topLeft, 40));
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, int(left + outer), int(top + inner)), c.topRight, 40));
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, int(left + inner), int(top + outer)), c.bottomLeft, 40));
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, int(left + outer), int(top + outer)), c.bottomRight, 40));
      // The partly covered pixels of the card's left and right edges (columns 21 and 291, 0.4 and
      // 0.6 covered) blend their own side's colour with what is behind, never the far side's.
      const auto blend = [&](const QColor& colour, double cover) {
        return QColor::fromRgbF(static_cast<float>(colour.redF() * cover + behind.redF() * (1 - cover)),
                                static_cast<float>(colour.greenF() * cover + behind.greenF() * (1 - cover)),
                                static_cast<float>(colour.blueF() * cover + behind.blueF() * (1 - cover)));
      };
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, 21, int(top + inner)), blend(c.topLeft, 0.4), 30));
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, 291, int(top + inner)), blend(c.topRight, 0.6), 30));
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, 21, int(top + outer)), blend(c.bottomLeft, 0.4), 30));
      EXPECT_TRUE(testing::near(pixelAt(composed.pixels, 291, int(top + outer)), blend(c.bottomRight, 0.6), 30));
    }
}

TEST_F(FrameComposerTest, TheWatermarkIsScaledToTheCanvasAndPlacedByItsMargin) {
  auto data = plainData(1920, 1080);
  QImage mark(400, 100, QImage::Format_ARGB32_Premultiplied);
  mark.fill(QColor(0, 220, 0));
  data.isWatermarkEnabled = true;
  data.watermarkImageData = pngOf(mark);
  data.watermarkPosition = WatermarkPosition::bottomRight;
  data.watermarkScalePercent = 10;
  data.watermarkMarginPercent = 2;
  data.watermarkOpacityPercent = 100;
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(0, 0, 200)), 0);
  // Scale 0.1 × 1080 / 100 = 1.08: 432 × 108, its bottom-left corner 21.6 from the right edge's
  // margin: x = 1920 − 432 − 21.6 = 1466.4, bottom at 1080 − 21.6.
  const double x = 1466.4, bottom = 1080 - 21.6, top = bottom - 108;
  const QColor green(0, 220, 0), blue(0, 0, 200);
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 216), int(top + 54)), green, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 1), int(top + 54)), green, 40));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x - 1.5), int(top + 54)), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 431), int(top + 54)), green, 40));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 433), int(top + 54)), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 216), int(bottom - 1)), green, 40));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 216), int(bottom + 1.5)), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 216), int(top + 1)), green, 40));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(x + 216), int(top - 1.5)), blue, 2));
}

TEST_F(FrameComposerTest, AWatermarkOpacityBeyondTheRangeIsHeldToIt) {
  auto data = plainData(400, 200);
  QImage mark(100, 100, QImage::Format_ARGB32_Premultiplied);
  mark.fill(QColor(0, 220, 0, 128));  // half transparent green
  data.isWatermarkEnabled = true;
  data.watermarkImageData = pngOf(mark);
  data.watermarkPosition = WatermarkPosition::center;
  data.watermarkScalePercent = 50;
  struct Case {
    double opacityPercent;
    double expectedAlpha;  // of the watermark's own half alpha
  };
  for (const Case c : {Case{150, 1.0}, Case{-20, 0.0}, Case{50, 0.5}}) {
    data.watermarkOpacityPercent = c.opacityPercent;
    const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(400, 200, QColor(0, 0, 0)), 0);
    const QColor centre = pixelAt(frame.pixels, 200, 100);
    // Over black, green shows as its premultiplied value times the applied opacity.
    const QColor drawn = mark.pixelColor(50, 50);
    const double expectedGreen = drawn.greenF() * drawn.alphaF() * c.expectedAlpha * 255;
    EXPECT_NEAR(centre.green(), expectedGreen, 3) << c.opacityPercent;
  }
}

TEST_F(FrameComposerTest, TheGradientStartsAtTheBottomLeftCorner) {
  auto data = plainData(1920, 1080);
  data.renderPlan.videoContentRect = {192, 108, 1536, 864};
  data.backgroundType = VideoBackgroundType::gradient;
  data.gradientStartColor = {1, 0, 0, 1};
  data.gradientEndColor = {0, 0, 1, 1};
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(128, 128, 128)), 0);
  EXPECT_TRUE(near(pixelAt(frame.pixels, 0, 1079), QColor(255, 0, 0), 4));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 1919, 0), QColor(0, 0, 255), 4));
  const QColor middle = pixelAt(frame.pixels, 1860, 1079 - 1860 * 1080 / 1920);
  EXPECT_GT(middle.blue(), middle.red());
}

TEST_F(FrameComposerTest, TheWallpaperFillsTheCanvasCentred) {
  auto data = plainData(1920, 1080);
  data.renderPlan.videoContentRect = {480, 270, 960, 540};
  QImage wallpaper(100, 50, QImage::Format_RGB32);
  for (int x = 0; x < 100; ++x)
    for (int y = 0; y < 50; ++y) wallpaper.setPixelColor(x, y, x < 50 ? QColor(255, 0, 0) : QColor(0, 255, 0));
  data.backgroundType = VideoBackgroundType::wallpaper;
  data.wallpaperImage = wallpaper;
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(0, 0, 0)), 0);
  // Scaled by 21.6 (the height wins): 2160 wide, 120 overflowing each side, the split at the middle.
  EXPECT_TRUE(near(pixelAt(frame.pixels, 930, 10), QColor(255, 0, 0), 4));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 990, 10), QColor(0, 255, 0), 4));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 0, 1079), QColor(255, 0, 0), 4));
}

// A click ripple of radius 20 whose rings are 2 px (light) and 4 px (dark), on a grey card.
struct RippleCase {
  int width;
  int height;
  double factor;  // min side / 1080
};

class RippleRings : public FrameComposerTest, public ::testing::WithParamInterface<RippleCase> {};

TEST_P(RippleRings, ALightRingOverADarkOneDoubledOnTheLargerCanvas) {
  const auto c = GetParam();
  auto data = plainData(c.width, c.height, QColor(128, 128, 128));
  data.enableCursor = true;
  data.cursorClickEffectsSettings.isCursorPressEnabled = false;
  auto style = CursorClickEffectTimeline::Style::signatureV1();
  style.rippleStartRadius = style.rippleEndRadius = 20;
  style.rippleForegroundLineWidth = 2;
  style.rippleContrastLineWidth = 4;
  style.rippleStartOpacity = 1.0;
  data.clickEffectTimeline.style = style;
  data.clickEffectTimeline.ripples = {{1, 1.0, 1.3, Point{c.width / 2.0, c.height / 2.0}}};
  const double t = 1.05;
  const auto ripples = data.clickEffectTimeline.framePlan(t, false, true).ripples;
  ASSERT_EQ(ripples.size(), 1u);
  ASSERT_DOUBLE_EQ(ripples[0].radius, 20);
  const double opacity = ripples[0].opacity;
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(c.width, c.height, QColor(128, 128, 128)), t);
  EXPECT_EQ(frame.diagnostics.ripplesDrawn, 1);
  EXPECT_TRUE(frame.diagnostics.renderedRipple);
  const int cx = c.width / 2, cy = c.height / 2;
  const double r = 20 * c.factor;
  auto at = [&](double distance) { return pixelAt(frame.pixels, cx + int(std::floor(distance)), cy); };
  // On the radius: white over the dark ring.
  const double dark = 128 * (1 - opacity * 0.25);
  const double light = dark + (255 - dark) * opacity;
  EXPECT_NEAR(at(r - 0.5).red(), light, 12);
  // Just outside the light ring, inside the dark one.
  EXPECT_NEAR(at(r + 1.5 * c.factor).red(), dark, 6);
  EXPECT_LT(at(r + 1.5 * c.factor).red(), 126);
  // Beyond both rings, and well inside: the card untouched.
  EXPECT_NEAR(at(r + 3 * c.factor + 1).red(), 128, 2);
  EXPECT_NEAR(at(r - 3 * c.factor - 1).red(), 128, 2);
}

INSTANTIATE_TEST_SUITE_P(Canvases, RippleRings, ::testing::Values(RippleCase{1920, 1080, 1.0}, RippleCase{3840, 2160, 2.0}));

TEST_F(FrameComposerTest, ARippleOutsideTheCropIsCountedNotDrawn) {
  auto data = plainData(1920, 1080, QColor(128, 128, 128));
  data.enableCursor = true;
  data.sourceCropSettings.setRect(NormalizedSourceCrop{0, 0, 0.5, 0.5});
  data.clickEffectTimeline.ripples = {{1, 1.0, 1.3, Point{1500, 900}}};
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(128, 128, 128)), 1.1);
  EXPECT_EQ(frame.diagnostics.ripplesDrawn, 0);
  EXPECT_EQ(frame.diagnostics.rippleMappingFailures, 1);
}

// A source frame whose every 120 × 120 block has its own colour, to see which part lands where.
QColor blockColour(int x, int y) { return QColor(20 + 14 * (x / 120), 20 + 25 * (y / 120), 90); }
QImage blockPattern(int width, int height) {
  QImage image(width, height, QImage::Format_RGB32);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x) image.setPixelColor(x, y, blockColour(x, y));
  return image;
}

TEST_F(FrameComposerTest, AZoomMidRampShowsThePartOfTheFrameTheCameraPlanAsksFor) {
  auto data = plainData(1920, 1080);
  MotionCameraPlan plan;
  plan.captureSize = {1920, 1080};
  plan.visibleRect = {0, 0, 1920, 1080};
  plan.segments = {{0, 1, {1, {0.5, 0.5}, 0, false}, {2, {0.3, 0.35}, 1, false}, false}};
  data.motionCameraPlan = plan;
  const double t = 0.5;
  const auto sample = plan.sample(t);
  ASSERT_GT(sample.scale, 1.05);
  ASSERT_LT(sample.scale, 1.95);
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), bgraFrom(blockPattern(1920, 1080)), t);
  EXPECT_TRUE(frame.isZooming);
  // The card (the whole canvas here) scales by the zoom about the canvas centre and moves against
  // the pan, measured in capture points.
  const double z = sample.scale;
  auto canvasPoint = [&](double x, double y) {
    return QPointF(960 + z * (x - 960) - z * sample.pan.dx, 540 + z * (y - 540) - z * sample.pan.dy);
  };
  int checked = 0;
  for (int bx = 0; bx < 16; ++bx)
    for (int by = 0; by < 9; ++by) {
      const double x = bx * 120 + 60, y = by * 120 + 60;
      const QPointF q = canvasPoint(x, y);
      if (q.x() < 2 || q.y() < 2 || q.x() > 1917 || q.y() > 1077) continue;
      EXPECT_TRUE(near(pixelAt(frame.pixels, int(q.x()), int(q.y())), blockColour(int(x), int(y)), 3)) << x << "," << y;
      ++checked;
    }
  EXPECT_GT(checked, 8);
}

class CursorFrames : public FrameComposerTest {
protected:
  void SetUp() override {
    QImage arrow(32, 32, QImage::Format_ARGB32_Premultiplied);
    arrow.fill(QColor(250, 0, 250));
    ASSERT_TRUE(arrow.save(QString::fromStdString((artwork / "normal.png").string())));
  }
  // From `excludedFrom` on the pointer is over an excluded window: outside the capture for the
  // recording.
  CursorRenderingData dataWithPointer(int excludedFrom = 1000) {
    auto data = plainData(1920, 1080, QColor(0, 0, 120));
    data.enableCursor = true;
    data.cursorSmoothingDisabled = false;
    for (int i = 0; i <= 60; ++i) {
      const bool excluded = i >= excludedFrom;
      data.cursorEvents.emplace_back(i / 30.0, 500 + i, 300, "arrow", !excluded, excluded ? std::optional<bool>(true) : std::nullopt);
    }
    data.cursorSmoothingTimeline = CursorSmoothingEngine::Timeline::withTrajectory(
        CursorTimeBasedTrajectory::build(data.cursorEvents, data.motionCursorLevel, false, {}, {}, true, std::nullopt));
    return data;
  }
};

TEST_F(CursorFrames, ThePointerIsDrawnAtItsSmoothedPositionOnItsHotspot) {
  // The composer reads its artwork when it is made; this one sees the fixture's arrow.
  FrameComposer withArrow(artwork.path());
  const auto data = dataWithPointer();
  const double t = 1.0;
  const auto position = data.cursorSmoothingTimeline.timeBasedTrajectory->position(t);
  ASSERT_TRUE(position);
  auto frame = withArrow.compose({.data = std::make_shared<CursorRenderingData>(data), .screen = solidFrame(1920, 1080, QColor(0, 120, 0)),
                                  .outputTime = t});
  ASSERT_TRUE(frame);
  // The card shows the capture 1:1, so the 32 × 32 artwork is drawn 32 × 32 with its hotspot on
  // the smoothed point.
  const Point hotspot = hotspotUnitPoint(InferredCursorType::arrow);
  const double left = position->x - hotspot.x * 32, top = position->y - hotspot.y * 32;
  const QColor magenta(250, 0, 250), green(0, 120, 0);
  EXPECT_TRUE(near(pixelAt(frame->pixels, int(left + 16), int(top + 16)), magenta, 4));
  EXPECT_TRUE(near(pixelAt(frame->pixels, int(std::ceil(left + 1)), int(top + 16)), magenta, 40));
  EXPECT_TRUE(near(pixelAt(frame->pixels, int(std::floor(left - 1.5)), int(top + 16)), green, 4));
  EXPECT_TRUE(near(pixelAt(frame->pixels, int(left + 16), int(std::floor(top + 33))), green, 4));
  EXPECT_TRUE(near(pixelAt(frame->pixels, int(left + 16), int(std::floor(top - 1.5))), green, 4));
}

TEST_F(CursorFrames, AHiddenPointerOverAnExcludedPanelIsNotDrawn) {
  FrameComposer withArrow(artwork.path());
  const auto data = std::make_shared<CursorRenderingData>(dataWithPointer(15));
  auto magentaPixels = [&](double t) {
    auto frame = withArrow.compose({.data = data, .screen = solidFrame(1920, 1080, QColor(0, 120, 0)), .outputTime = t});
    EXPECT_TRUE(frame);
    int count = 0;
    for (int x = 400; x < 700; x += 2)
      for (int y = 250; y < 350; y += 2) count += frame && near(pixelAt(frame->pixels, x, y), QColor(250, 0, 250), 8);
    return count;
  };
  EXPECT_GT(magentaPixels(0.3), 100);  // before it reaches the panel
  EXPECT_EQ(magentaPixels(1.2), 0);    // over the panel, long after its exit faded
}

TEST_F(FrameComposerTest, TheKeyboardOverlayShowsAShortcutAtItsPlace) {
  auto data = plainData(1920, 1080, QColor(0, 0, 0));
  data.keyboardOverlaySettings.isVisible = true;
  data.keyboardOverlaySettings.style = KeyboardOverlayStyle::basicDark;
  data.keyboardOverlaySettings.position = KeyboardOverlayPosition::bottomRight;
  constexpr std::uint64_t control = 0x40000, shift = 0x20000;
  data.keyboardTimeline = KeyboardOverlayTimeline::build(
      {{1.0, KeyboardEventType::down, 40, control | shift, "\x0b", "k", false}, {1.2, KeyboardEventType::up, 40, control | shift, "\x0b", "k", false}});
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(255, 255, 255)), 1.1);
  const std::vector<std::string> tokens{"\u2303", "\u21E7", "K"};
  const Size size = basicOverlaySize(tokens, 1920);
  // 18 from the right and bottom edges; a black pill at 0.78 over the white screen.
  const double left = 1920 - size.width - 18, top = 1080 - size.height - 18;
  const int grey = int(std::lround(255 * (1 - 0.78)));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + 6), int(top + size.height / 2)), QColor(grey, grey, grey), 3));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left - 2), int(top + size.height / 2)), QColor(255, 255, 255), 1));
  EXPECT_TRUE(near(pixelAt(frame.pixels, int(left + size.width / 2), int(top + size.height + 2)), QColor(255, 255, 255), 1));
  // The text is drawn: some pixels of the pill are light.
  int light = 0;
  for (int x = int(left); x < int(left + size.width); ++x)
    for (int y = int(top); y < int(top + size.height); ++y) light += pixelAt(frame.pixels, x, y).red() > 200;
  EXPECT_GT(light, 50);
  // After the linger nothing is drawn there.
  const auto later = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(255, 255, 255)), 3.0);
  EXPECT_TRUE(near(pixelAt(later.pixels, int(left + 6), int(top + size.height / 2)), QColor(255, 255, 255), 1));
}

TEST_F(FrameComposerTest, TheCardIsRoundedAndCastsItsShadowOnThePaddedCanvas) {
  auto data = plainData(1920, 1080, QColor(255, 255, 255));
  data.renderPlan.videoContentRect = {192, 108, 1536, 864};
  data.renderPlan.cornerRadiusPixels = 40;
  data.shadowStyle = ShadowStyle::strong;
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(0, 0, 200)), 0);
  const QColor blue(0, 0, 200), white(255, 255, 255);
  EXPECT_TRUE(near(pixelAt(frame.pixels, 960, 540), blue, 2));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 194, 540), blue, 8));
  // The corner's arc: its diagonal point (40 · (1 − √½) ≈ 11.7 in) separates card from background.
  EXPECT_FALSE(near(pixelAt(frame.pixels, 192 + 6, 108 + 6), blue, 60));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 192 + 18, 108 + 18), blue, 8));
  // Below the card the shadow darkens the background; above it hardly, far away not at all.
  const int below = pixelAt(frame.pixels, 960, 108 + 864 + 4).red();
  const int above = pixelAt(frame.pixels, 960, 108 - 4).red();
  EXPECT_LT(below, 250);
  EXPECT_LT(below, above);
  EXPECT_TRUE(near(pixelAt(frame.pixels, 960, 1079), white, 1));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 20, 20), white, 1));
}

// The shadow's blur is the Gaussian of its alpha, taps past the edges left out: checked against a
// direct sum on pictures smaller than the kernel, odd sizes, and a hard edge.
TEST(ShadowBlur, EqualsTheDirectGaussianSumUpToTheEdges) {
  struct Case {
    int width, height;
    double sigma;
  };
  for (const Case c : {Case{1, 1, 0.7}, Case{5, 3, 4.0}, Case{37, 23, 2.3}, Case{64, 9, 6.5}}) {
    SCOPED_TRACE(::testing::Message() << c.width << "x" << c.height << " sigma " << c.sigma);
    QImage image(c.width, c.height, QImage::Format_ARGB32_Premultiplied);
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        const int a = x < c.width / 2 ? 255 : (x * 37 + y * 91) % 256;
        reinterpret_cast<QRgb*>(image.scanLine(y))[x] = qRgba(a, a, a, a);
      }
    const QImage original = image.copy();
    FrameLayers::blurAlpha(image, c.sigma);
    const int radius = static_cast<int>(std::ceil(3 * c.sigma));
    std::vector<double> kernel;
    double sum = 0;
    for (int i = -radius; i <= radius; ++i) sum += kernel.emplace_back(std::exp(-0.5 * i * i / (c.sigma * c.sigma)));
    int worst = 0;
    for (int y = 0; y < c.height; ++y)
      for (int x = 0; x < c.width; ++x) {
        double expected = 0;
        for (int dy = -radius; dy <= radius; ++dy)
          for (int dx = -radius; dx <= radius; ++dx) {
            const int xx = x + dx, yy = y + dy;
            if (xx >= 0 && xx < c.width && yy >= 0 && yy < c.height)
              expected += kernel[dx + radius] * kernel[dy + radius] / (sum * sum) * qAlpha(original.pixel(xx, yy));
          }
        const QRgb got = reinterpret_cast<const QRgb*>(image.constScanLine(y))[x];
        EXPECT_EQ(qRed(got) | qGreen(got) | qBlue(got), 0);
        worst = std::max(worst, std::abs(qAlpha(got) - static_cast<int>(std::lround(expected))));
      }
    EXPECT_LE(worst, 1);
  }
}

TEST_F(FrameComposerTest, AMorphBetweenUnjoinedLayoutsStillStandsOnTheBackground) {
  auto data = plainData(1920, 1080, QColor(250, 250, 0));
  data.renderPlan.videoContentRect = {192, 108, 1536, 864};
  SelectedVariantRenderInput input;
  input.variant = test::variant("v", LayoutMode::screen);
  input.sourceCanvasSize = {1920, 1080};
  data.selectedVariantInput = input;
  LayoutTransitionPlan transitions;
  transitions.morphs = {{0.0, 0.5, 1.0, test::presentation(LayoutMode::screen), test::presentation(LayoutMode::floating)}};
  data.layoutTransitionPlan = transitions;
  ASSERT_TRUE(LayoutTransitionPlan::morph(transitions.morphs, 0.5));
  const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1920, 1080, QColor(0, 0, 200)), 0.5);
  // Outside the card the background shows, not an empty (black) canvas.
  EXPECT_TRUE(near(pixelAt(frame.pixels, 20, 20), QColor(250, 250, 0), 1));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 1900, 1060), QColor(250, 250, 0), 1));
  EXPECT_TRUE(near(pixelAt(frame.pixels, 960, 540), QColor(0, 0, 200), 2));
}

TEST_F(FrameComposerTest, FailuresNameWhatIsMissing) {
  const auto data = std::make_shared<CursorRenderingData>(plainData(320, 180));
  EXPECT_EQ(composer.compose({.data = nullptr, .screen = solidFrame(320, 180, Qt::red)}).error(), CompositorError::invalidInstruction());
  EXPECT_EQ(composer.compose({.data = data, .screen = {}}).error(), CompositorError::missingScreenBuffer());
  auto bad = plainData(320, 180);
  bad.originalCaptureSize = {0, 0};
  const auto crop = composer.compose({.data = std::make_shared<CursorRenderingData>(bad), .screen = solidFrame(320, 180, Qt::red)});
  ASSERT_FALSE(crop);
  EXPECT_EQ(crop.error().domain, "Compositor.SourceCrop");
  EXPECT_TRUE(crop.error().message.starts_with("Invalid source crop: "));
}

TEST_F(FrameComposerTest, FourTwoZeroFramesShowTheirColoursThroughTheBt709Matrix) {
  const auto data = std::make_shared<CursorRenderingData>(plainData(320, 180));
  for (QColor colour : {QColor(200, 40, 40), QColor(30, 160, 220), QColor(128, 128, 128)}) {
    const PixelBuffer bgra = solidFrame(320, 180, colour);
    PixelBuffer nv12 = PixelBuffer::create(320, 180, PixelFormat::nv12);
    ASSERT_TRUE(convertBgraToNv12(bgra, nv12));
    const auto frame = compose(data, nv12, 0);
    // Two 8-bit video-range conversions round a few steps; the wrong matrix would be tens off.
    EXPECT_TRUE(near(pixelAt(frame.pixels, 160, 90), colour, 8)) << colour.name().toStdString() << " became "
                                                                 << pixelAt(frame.pixels, 160, 90).name().toStdString();
  }
}

// A real 1080p frame (ffmpeg's test pattern, H.264, decoded as NV12 the way an export reads it) and
// the look of a styled export: padded rounded card with its shadow, on a gradient, zooming in.
class StyledNv12Frames : public FrameComposerTest {
protected:
  void SetUp() override {
    const auto movie = dir.path() / "screen.mp4";
    test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1920x1080:rate=60:duration=0.1 -c:v libx264 -pix_fmt yuv420p '" +
                     movie.string() + "' 2>&1");
    auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::nv12});
    ASSERT_TRUE(reader);
    auto frame = reader->nextVideoFrame();
    ASSERT_TRUE(frame && *frame);
    nv12 = (*frame)->pixels;
    ASSERT_EQ(nv12.format(), PixelFormat::nv12);
    auto look = plainData(1920, 1080);
    look.backgroundType = VideoBackgroundType::gradient;
    look.gradientStartColor = {0.17, 0.23, 0.33, 1};
    look.gradientEndColor = {0.55, 0.32, 0.62, 1};
    look.renderPlan.videoContentRect = {154, 86, 1612, 907};
    look.renderPlan.cornerRadiusPixels = 31;
    look.shadowStyle = ShadowStyle::medium;
    MotionCameraPlan plan;
    plan.captureSize = {1920, 1080};
    plan.visibleRect = {0, 0, 1920, 1080};
    plan.segments = {{0, 1, {1, {0.5, 0.5}, 0, false}, {2, {0.37, 0.41}, 1, false}, false}};
    look.motionCameraPlan = plan;
    data = std::make_shared<CursorRenderingData>(look);
  }

  // The frame as BGRA converted whole (BT.709 video range), as the composer once converted every
  // NV12 frame before cutting and scaling the card's part from it.
  PixelBuffer wholeFrameBgra() const { return wholeFrameBgra(nv12); }
  static PixelBuffer wholeFrameBgra(const PixelBuffer& frame) {
    PixelBuffer bgra = PixelBuffer::create(frame.width(), frame.height(), PixelFormat::bgra);
    libyuv::NV12ToARGBMatrix(frame.planeData(0), frame.bytesPerRow(0), frame.planeData(1), frame.bytesPerRow(1), bgra.mutablePlaneData(0),
                             bgra.bytesPerRow(0), &libyuv::kYuvH709Constants, frame.width(), frame.height());
    return bgra;
  }

  // Drawn from an NV12 frame of smooth shades and from its whole-frame conversion, `look` gives the
  // same picture at every time in `times`: the card's pixels within a few levels (the NV12 card is
  // resampled before its conversion, the BGRA one after), while a card pixel missing, misplaced or
  // showing the background would differ by tens of levels.
  void expectNv12DrawsAsWholeFrame(const std::shared_ptr<const CursorRenderingData>& look, std::initializer_list<double> times) {
    const PixelBuffer smooth = smoothNv12();
    const PixelBuffer bgra = wholeFrameBgra(smooth);
    for (double t : times) {
      SCOPED_TRACE(t);
      const auto fromNv12 = compose(look, smooth, t);
      const auto fromBgra = compose(look, bgra, t);
      ASSERT_TRUE(fromNv12.pixels && fromBgra.pixels);
      EXPECT_LE(largestDifference(fromNv12.pixels, fromBgra.pixels), 8);
    }
  }

  // 1920 × 1080 NV12 of shades that change over tens of pixels, far from the background's colours,
  // all inside the RGB cube (so converting to BGRA and back clips nothing).
  static PixelBuffer smoothNv12() {
    PixelBuffer frame = PixelBuffer::create(1920, 1080, PixelFormat::nv12);
    for (int y = 0; y < 1080; ++y)
      for (int x = 0; x < 1920; ++x)
        frame.mutablePlaneData(0)[static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow(0) + x] =
            static_cast<std::uint8_t>(140 + 40 * std::sin(x / 45.0) * std::cos(y / 38.0));
    for (int y = 0; y < 540; ++y)
      for (int x = 0; x < 960; ++x) {
        std::uint8_t* pair = frame.mutablePlaneData(1) + static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow(1) + 2 * x;
        pair[0] = static_cast<std::uint8_t>(128 + 14 * std::sin(y / 31.0));
        pair[1] = static_cast<std::uint8_t>(128 + 14 * std::cos(x / 27.0));
      }
    return frame;
  }

  // The largest difference of a channel between `a` and `b` (BGRA).
  static int largestDifference(const PixelBuffer& a, const PixelBuffer& b) {
    int largest = 0;
    for (int y = 0; y < a.height(); ++y) {
      const std::uint8_t* p = a.planeData(0) + static_cast<std::ptrdiff_t>(y) * a.bytesPerRow(0);
      const std::uint8_t* q = b.planeData(0) + static_cast<std::ptrdiff_t>(y) * b.bytesPerRow(0);
      for (int i = 0; i < a.width() * 4; ++i) largest = std::max(largest, std::abs(p[i] - q[i]));
    }
    return largest;
  }

  // Rows of `a` and `b` (BGRA, alpha included) that differ.
  static int differingRows(const PixelBuffer& a, const PixelBuffer& b) {
    int differing = 0;
    for (int y = 0; y < a.height(); ++y)
      differing += std::memcmp(a.planeData(0) + static_cast<std::ptrdiff_t>(y) * a.bytesPerRow(0),
                               b.planeData(0) + static_cast<std::ptrdiff_t>(y) * b.bytesPerRow(0), static_cast<std::size_t>(a.width()) * 4) != 0;
    return differing;
  }

  test::TempDir dir;
  PixelBuffer nv12;
  std::shared_ptr<const CursorRenderingData> data;
};

// The card of an NV12 frame is scaled and converted only where it shows and copied inside its
// corners; the frame is what converting the whole frame and painting the card gives, unzoomed,
// mid-ramp (odd source offsets) and zoomed in.
TEST_F(StyledNv12Frames, TheCardDrawsThePictureOfTheWholeFrameConversion) {
  expectNv12DrawsAsWholeFrame(data, {0.0, 0.23, 0.5, 0.77, 1.0});
}

// Cards of every shape an NV12 frame is scaled into in place or not: square corners (a one-pixel
// rim), fractional edges, corners so round the inside is thin, a card on the canvas's edges and one
// reaching past them, and one reduced to a third (the area filter's). Each draws what converting the
// whole frame and painting the card gives.
TEST_F(StyledNv12Frames, EveryCardShapeDrawsThePictureOfTheWholeFrameConversion) {
  struct Case {
    Rect card;
    double radius;
  };
  const Case cases[] = {
      {{0, 0, 1920, 1080}, 0},          {{100.5, 60.25, 1719.3, 967.1}, 0},   {{200.7, 120.4, 1500.2, 843.9}, 12.5},
      {{300.2, 200.6, 640.5, 360.3}, 170}, {{-40.3, -20.8, 2000.6, 1125.4}, 31}, {{1.4, 0.6, 1917.7, 1078.9}, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::Message() << c.card.minX() << "," << c.card.minY() << " r" << c.radius);
    CursorRenderingData look = *data;
    look.renderPlan.videoContentRect = c.card;
    look.renderPlan.cornerRadiusPixels = c.radius;
    expectNv12DrawsAsWholeFrame(std::make_shared<CursorRenderingData>(look), {0.0, 0.31});
  }
}

// Straight into an NV12 output frame the card's inside never passes through BGRA; the frame is
// still what drawing it as BGRA and converting gives: around the card, on its rim, and under the
// pointer, a ripple, the camera card, the keyboard overlay and the watermark, unzoomed, starting to
// zoom and zoomed in.
TEST_F(StyledNv12Frames, ACardDrawnIntoAnNv12FrameLooksAsDrawnAsBgraAndConverted) {
  CursorRenderingData look = *data;
  look.renderPlan.videoContentRect = {153, 87, 1613.5, 906.6};  // odd card pixels: the chroma pairs straddle its edges
  look.enableCursor = true;
  for (int i = 0; i <= 60; ++i) look.cursorEvents.emplace_back(i / 60.0, 700 + 5 * i, 400 + 2 * i, "arrow", true);
  look.cursorSmoothingTimeline = CursorSmoothingEngine::Timeline::withTrajectory(
      CursorTimeBasedTrajectory::build(look.cursorEvents, look.motionCursorLevel, false, {}, {}, true, std::nullopt));
  look.clickEffectTimeline.ripples = {{1, 0.0, 5.0, Point{960, 540}}, {2, 0.95, 5.0, Point{1200, 700}}};
  look.cameraSettings = CameraSettings::defaults();
  look.keyboardOverlaySettings.isVisible = true;
  look.keyboardTimeline = KeyboardOverlayTimeline::build({{0.0, KeyboardEventType::down, 40, 0x140000, "k", "k", false}});
  QImage mark(300, 80, QImage::Format_ARGB32_Premultiplied);
  mark.fill(QColor(255, 255, 255, 180));
  look.isWatermarkEnabled = true;
  look.watermarkImageData = pngOf(mark);
  const auto withOverlays = std::make_shared<CursorRenderingData>(look);
  const PixelBuffer smooth = smoothNv12();
  const PixelBuffer camera = solidFrame(1280, 720, QColor(230, 40, 20));
  PixelBufferPool outputs({.width = 1920, .height = 1080, .format = PixelFormat::nv12});
  // Each time twice: the second frame of a card in the same place stands on the backdrop the first
  // one's place made. Then the card reaching past the canvas on every side, as a zoom makes it, and
  // a layout change's dip toward the background, which covers the whole frame.
  auto pastTheCanvas = std::make_shared<CursorRenderingData>(look);
  pastTheCanvas->renderPlan.videoContentRect = {-40.3, -20.8, 2000.6, 1125.4};
  auto dipping = std::make_shared<CursorRenderingData>(look);
  dipping->layoutTransitionPlan = LayoutTransitionPlan{.dips = {{.start = 0.0, .boundary = 0.05, .end = 0.1}}};
  ASSERT_GT(LayoutTransitionPlan::dipOpacity(dipping->layoutTransitionPlan->dips, 0.03), 0.0);
  ASSERT_LT(LayoutTransitionPlan::dipOpacity(dipping->layoutTransitionPlan->dips, 0.03), 1.0);
  for (const auto& [drawn, t] : {std::pair{withOverlays, 0.0}, std::pair{withOverlays, 0.0}, std::pair{withOverlays, 0.03},
                                 std::pair{withOverlays, 0.03}, std::pair{withOverlays, 1.0}, std::pair{withOverlays, 1.0},
                                 std::pair{pastTheCanvas, 0.03}, std::pair{pastTheCanvas, 0.03}, std::pair{dipping, 0.03}}) {
    SCOPED_TRACE(::testing::Message() << t << (drawn == pastTheCanvas ? " past the canvas" : drawn == dipping ? " dipping" : ""));
    PixelBuffer target = outputs.createPixelBuffer();
    ASSERT_TRUE(target);
    // Whatever the pool's picture held before shows nowhere.
    for (int plane = 0; plane < 2; ++plane)
      std::memset(target.mutablePlaneData(plane), 0x5a, static_cast<std::size_t>(target.bytesPerRow(plane)) * (plane == 0 ? 1080 : 540));
    auto direct = composer.compose({.data = drawn, .screen = smooth, .camera = camera, .outputTime = t, .nv12Destination = std::move(target)});
    ASSERT_TRUE(direct.has_value());
    const auto asBgra = compose(drawn, smooth, t, camera);
    PixelBuffer expected = PixelBuffer::create(1920, 1080, PixelFormat::nv12);
    ASSERT_TRUE(convertBgraToNv12(asBgra.pixels, expected));
    ASSERT_EQ(direct->pixels.format(), PixelFormat::nv12);
    EXPECT_FALSE(direct->unusedNv12);
    EXPECT_EQ(direct->diagnostics.ripplesDrawn, 1);
    int largest = 0;
    for (int plane = 0; plane < 2; ++plane)
      for (int y = 0; y < (plane == 0 ? 1080 : 540); ++y)
        for (int x = 0; x < 1920; ++x)
          largest = std::max(largest, std::abs(direct->pixels.planeData(plane)[static_cast<std::ptrdiff_t>(y) * direct->pixels.bytesPerRow(plane) + x] -
                                               expected.planeData(plane)[static_cast<std::ptrdiff_t>(y) * expected.bytesPerRow(plane) + x]));
    // Within rounding, and a few levels more on the card's antialiased edge rows, where the BGRA
    // card's brush wraps round to its far edge while the NV12 card has its own edge's pixels.
    EXPECT_LE(largest, 10);
  }
}

// The first frames of an export are drawn side by side while the background and shadow they share
// are still being made: each is the frame drawn alone.
TEST_F(StyledNv12Frames, FramesDrawnSideBySideOnAFreshComposerEqualAFrameDrawnAlone) {
  const ComposedFrame alone = compose(data, nv12, 0);
  ASSERT_TRUE(alone.pixels);
  FrameComposer fresh{artwork.path()};
  std::vector<std::future<std::expected<ComposedFrame, CompositorError>>> drawn;
  for (int i = 0; i < 8; ++i)
    drawn.push_back(std::async(std::launch::async, [&] { return fresh.compose({.data = data, .screen = nv12, .outputTime = 0}); }));
  for (auto& frame : drawn) {
    auto composed = frame.get();
    ASSERT_TRUE(composed.has_value());
    EXPECT_EQ(differingRows(composed->pixels, alone.pixels), 0);
  }
}

// A card zoomed past both sides of the canvas is scaled only across the canvas's columns, which
// relies on each column of a column-clipped scale being what the whole scale gives. Real pixels,
// scaled up and down, at odd sizes and offsets.
TEST_F(StyledNv12Frames, ScalingOnlyTheVisibleColumnsGivesTheWholeScalesColumns) {
  struct Case {
    QRect source;
    QSize target;
    int left, width;
  };
  const Case cases[] = {
      {{301, 197, 961, 541}, {2281, 1283}, 181, 1920},
      {{0, 0, 1920, 1080}, {3841, 2161}, 967, 1920},
      {{17, 9, 1903, 1071}, {1933, 1088}, 7, 1920},
      {{0, 0, 1920, 1080}, {1801, 1013}, 3, 1795},
  };
  const PixelBuffer bgra = wholeFrameBgra();
  for (const auto& c : cases) {
    SCOPED_TRACE(c.target.width());
    const std::uint8_t* from = bgra.planeData(0) + static_cast<std::ptrdiff_t>(c.source.y()) * bgra.bytesPerRow(0) + c.source.x() * 4;
    QImage whole(c.target, QImage::Format_RGB32), clipped(c.target, QImage::Format_RGB32);
    whole.fill(0);
    clipped.fill(0);
    scaleBgra(from, bgra.bytesPerRow(0), c.source.width(), c.source.height(), whole.bits(), static_cast<int>(whole.bytesPerLine()), c.target.width(),
              c.target.height());
    scaleBgra(from, bgra.bytesPerRow(0), c.source.width(), c.source.height(), clipped.bits() + static_cast<std::ptrdiff_t>(c.left) * 4,
              static_cast<int>(clipped.bytesPerLine()), c.target.width(), c.target.height(), c.left, c.width);
    // Outside the clip the clipped picture keeps its zeros; inside it matches the whole scale.
    for (int y = 0; y < whole.height(); ++y) {
      auto* row = reinterpret_cast<std::uint32_t*>(whole.scanLine(y));
      std::fill(row, row + c.left, 0u);
      std::fill(row + c.left + c.width, row + whole.width(), 0u);
    }
    EXPECT_TRUE(clipped == whole);
  }
}

// A flat screen colour stays exactly that colour in the card however the card is scaled: enlarged,
// reduced a little and a lot, zoomed past the canvas on both sides (only the visible columns scaled),
// from BGRA and from NV12 (whose flat planes convert to one colour at any size).
TEST_F(FrameComposerTest, AFlatGreyCardKeepsItsLevelAtEveryScale) {
  PixelBuffer nv12 = PixelBuffer::create(1280, 720, PixelFormat::nv12);
  ASSERT_TRUE(convertBgraToNv12(solidFrame(1280, 720, QColor(200, 200, 200)), nv12));
  auto unscaled = plainData(1280, 720);
  const QColor nv12Colour = pixelAt(compose(std::make_shared<CursorRenderingData>(unscaled), nv12, 0).pixels, 640, 360);
  struct Case {
    Rect card;
    int x, y;  // a canvas pixel well inside the card
  };
  const Case cases[] = {{{0, 0, 1920, 1080}, 960, 540},        {{100, 60, 1700, 956}, 900, 500}, {{480, 270, 960, 540}, 700, 400},
                        {{830, 480, 256, 144}, 900, 550},      {{-500, -280, 2920, 1642}, 1000, 600},
                        {{-300.4, -170.7, 2500.9, 1406.3}, 10, 10}};
  for (const Case& c : cases) {
    auto data = plainData(1920, 1080, QColor(20, 90, 160));
    data.originalCaptureSize = {1280, 720};
    data.renderPlan.videoContentRect = c.card;
    const auto frame = compose(std::make_shared<CursorRenderingData>(data), solidFrame(1280, 720, QColor(200, 200, 200)), 0);
    const QColor seen = pixelAt(frame.pixels, c.x, c.y);
    EXPECT_EQ(seen, QColor(200, 200, 200, 255)) << c.card.width() << " wide at " << c.card.minX() << ": " << seen.red() << "," << seen.alpha();
    const QColor fromNv12 = pixelAt(compose(std::make_shared<CursorRenderingData>(data), nv12, 0).pixels, c.x, c.y);
    EXPECT_EQ(fromNv12, nv12Colour) << c.card.width() << " wide at " << c.card.minX() << " from NV12: " << fromNv12.red() << "," << fromNv12.blue();
  }
}

// A 720p camera's NV12 frames (a real H.264 movie of ffmpeg's moving test pattern, each frame
// different) are scaled into their card once and shared by the output frames showing them, also
// drawn on several threads at once, a frame coming back after it was dropped from the kept ones.
// Every output frame is what a composer that never drew before gives for its camera frame.
TEST_F(StyledNv12Frames, CameraFramesScaledOnceDrawTheirOwnPixels) {
  const auto movie = dir.path() / "camera.mp4";
  test::runCommand("ffmpeg -v error -y -f lavfi -i testsrc2=size=1280x720:rate=30:duration=0.3 -c:v libx264 -pix_fmt yuv420p '" +
                   movie.string() + "' 2>&1");
  auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::nv12});
  ASSERT_TRUE(reader);
  std::vector<PixelBuffer> cameras;
  while (auto frame = reader->nextVideoFrame()) {
    if (!*frame) break;
    cameras.push_back((*frame)->pixels);
  }
  ASSERT_GE(cameras.size(), 8u);
  CursorRenderingData look = *data;
  look.cameraSettings = CameraSettings::defaults();
  const auto withCamera = std::make_shared<CursorRenderingData>(look);
  const double t = 0.2;
  std::vector<PixelBuffer> expected;
  for (const auto& camera : cameras) {
    FrameComposer fresh{artwork.path()};
    auto drawn = fresh.compose({.data = withCamera, .screen = nv12, .camera = camera, .outputTime = t});
    ASSERT_TRUE(drawn);
    expected.push_back(drawn->pixels);
  }
  ASSERT_NE(differingRows(expected[0], expected[1]), 0);

  // Repeats as a slower camera gives them, a frame coming back while still kept, then more frames
  // than are kept (their memory reused), and the first one again.
  const std::vector<std::size_t> order = {0, 0, 1, 1, 2, 0, 3, 4, 5, 6, 7, 7, 0, 2};
  auto drawAll = [&] {
    int wrong = 0;
    for (std::size_t i : order) {
      auto drawn = composer.compose({.data = withCamera, .screen = nv12, .camera = cameras[i], .outputTime = t});
      wrong += !drawn || differingRows(drawn->pixels, expected[i]) != 0;
    }
    return wrong;
  };
  EXPECT_EQ(drawAll(), 0);
  std::vector<std::future<int>> threads;
  for (int n = 0; n < 3; ++n) threads.push_back(std::async(std::launch::async, drawAll));
  for (auto& thread : threads) EXPECT_EQ(thread.get(), 0);
}

// Frames drawn one after another into one reused buffer (as the export's pool hands them out) while
// the zoom grows and shrinks the card: the background is left uncopied under the card, and nothing
// of an earlier frame or of the buffer's old contents shows anywhere.
TEST_F(StyledNv12Frames, AReusedBufferHoldsNothingOfEarlierFrames) {
  PixelBufferPool pool({.width = 1920, .height = 1080, .format = PixelFormat::bgra, .maximumBufferCount = 1});
  const std::uint8_t* pixels = nullptr;
  {
    PixelBuffer first = pool.createPixelBuffer();
    ASSERT_TRUE(first);
    std::memset(first.mutablePlaneData(0), 0x5a, static_cast<std::size_t>(first.bytesPerRow(0)) * first.height());
    pixels = first.planeData(0);
  }
  const QColor corner = pixelAt(compose(data, nv12, 0).pixels, 2, 2);
  for (double t : {1.0, 0.0, 0.4, 0.9, 0.1, 0.6, 0.0}) {
    SCOPED_TRACE(t);
    auto drawn = composer.compose({.data = data, .screen = nv12, .outputTime = t, .destination = pool.createPixelBuffer()});
    ASSERT_TRUE(drawn);
    ASSERT_EQ(drawn->pixels.planeData(0), pixels);
    const auto fresh = compose(data, nv12, t);
    EXPECT_EQ(differingRows(drawn->pixels, fresh.pixels), 0);
    // Unzoomed the gradient shows in the corner, untouched; zoomed in the card covers it.
    if (t == 0.0) {
      EXPECT_EQ(pixelAt(drawn->pixels, 2, 2), corner);
    }
  }
}

TEST_F(FrameComposerTest, ACanvasSmallerThanItsBufferIsBlackAround) {
  const auto data = std::make_shared<CursorRenderingData>(plainData(320, 180, QColor(200, 200, 200)));
  auto frame = composer.compose({.data = data, .screen = solidFrame(320, 180, QColor(200, 200, 200)),
                                 .destination = PixelBuffer::create(400, 200, PixelFormat::bgra)});
  ASSERT_TRUE(frame);
  EXPECT_TRUE(near(pixelAt(frame->pixels, 100, 100), QColor(200, 200, 200), 1));
  EXPECT_TRUE(near(pixelAt(frame->pixels, 350, 100), QColor(0, 0, 0), 0));
  EXPECT_TRUE(near(pixelAt(frame->pixels, 100, 190), QColor(0, 0, 0), 0));
}

// A buffer handed back by the pool still holds its last frame; when it is wider or taller than
// the canvas (one of the two is enough), what lies outside the canvas is black, not that frame.
TEST_F(FrameComposerTest, AReusedBufferLargerInOneDimensionShowsNothingOld) {
  const auto data = std::make_shared<CursorRenderingData>(plainData(320, 180, QColor(200, 200, 200)));
  struct Case {
    int width, height;
    int outsideX, outsideY;
  };
  for (const Case& c : {Case{400, 180, 350, 100}, Case{320, 200, 100, 190}}) {
    PixelBuffer reused = PixelBuffer::create(c.width, c.height, PixelFormat::bgra);
    std::memset(reused.mutablePlaneData(0), 0x5a, static_cast<std::size_t>(reused.bytesPerRow(0)) * reused.height());
    auto frame = composer.compose({.data = data, .screen = solidFrame(320, 180, QColor(200, 200, 200)), .destination = std::move(reused)});
    ASSERT_TRUE(frame) << c.width << "x" << c.height << ": " << frame.error().message;
    EXPECT_TRUE(near(pixelAt(frame->pixels, 100, 100), QColor(200, 200, 200), 1)) << c.width << "x" << c.height;
    EXPECT_TRUE(near(pixelAt(frame->pixels, c.outsideX, c.outsideY), QColor(0, 0, 0), 0)) << c.width << "x" << c.height;
  }
}

}  // namespace
}  // namespace qf

// Composes frames of real recordings: an xterm under the test display, typed into and recorded
// with FFmpeg's X11 grabber, read back with the movie reader.
#include "render/FrameComposer.h"

#include <gtest/gtest.h>

#include <QProcess>

#include <chrono>
#include <cstdlib>
#include <thread>

#include "platform/media/MovieReader.h"
#include "render/RenderTestSupport.h"
#include "support/Command.h"
#include "support/TempDir.h"

namespace qf {
namespace {

using testing::pixelAt;

class XtermRecording : public ::testing::Test {
protected:
  void SetUp() override { ASSERT_NE(std::getenv("DISPLAY"), nullptr) << "this test needs the test display (scripts/test starts one)"; }
  void TearDown() override {
    if (xterm.state() != QProcess::NotRunning) {
      xterm.kill();
      xterm.waitForFinished(5000);
    }
  }

  // Starts an xterm at the display's top-left corner, types `text` into it while FFmpeg records
  // the corner, and returns the movie.
  std::filesystem::path recordTyping(const std::string& text) {
    xterm.start("xterm", {"-geometry", "40x6+0+0", "-fa", "DejaVu Sans Mono", "-fs", "22", "-bg", "white", "-fg", "black", "-e", "sh"});
    EXPECT_TRUE(xterm.waitForStarted(10000));
    std::string window = test::runCommand("timeout 20 xdotool search --sync --onlyvisible --class xterm | head -1");
    while (!window.empty() && (window.back() == '\n' || window.back() == ' ')) window.pop_back();
    EXPECT_FALSE(window.empty()) << "no xterm window appeared";
    const auto movie = folder / "xterm.mov";
    QProcess ffmpeg;
    ffmpeg.start("ffmpeg", {"-loglevel", "error", "-y", "-f", "x11grab", "-video_size", "960x540", "-framerate", "10", "-i",
                            QString(std::getenv("DISPLAY")) + "+0,0", "-t", "4", "-c:v", "libx264", "-preset", "ultrafast", "-crf", "10",
                            "-pix_fmt", "yuv420p", QString::fromStdString(movie.string())});
    EXPECT_TRUE(ffmpeg.waitForStarted(10000));
    std::this_thread::sleep_for(std::chrono::milliseconds(800));
    test::runCommand("xdotool mousemove 100 60 windowfocus --sync " + window + " type --delay 40 '" + text + "' 2>&1");
    EXPECT_TRUE(ffmpeg.waitForFinished(30000));
    return movie;
  }

  test::TempDir folder;
  QProcess xterm;
};

TEST_F(XtermRecording, TypedTextStaysReadableInTheComposedFrame) {
  const std::string word = "LANTERNFISH";
  const auto movie = recordTyping("echo " + word);
  auto reader = MovieReader::open(movie, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra});
  ASSERT_TRUE(reader) << "the recording did not open";
  ASSERT_TRUE(reader->seek(MediaTime(35, 10)));
  auto decoded = reader->nextVideoFrame();
  ASSERT_TRUE(decoded && *decoded);
  const PixelBuffer screen = (*decoded)->pixels;
  ASSERT_EQ(screen.width(), 960);

  // The recording in a padded, rounded card with a shadow on a gradient, at zoom 1.0: shrunk to 0.9.
  auto data = testing::plainData(960, 540);
  data.renderPlan.videoContentRect = {48, 27, 864, 486};
  data.renderPlan.cornerRadiusPixels = 12;
  data.shadowStyle = ShadowStyle::medium;
  data.backgroundType = VideoBackgroundType::gradient;
  data.gradientStartColor = {0.2, 0.3, 0.6, 1};
  data.gradientEndColor = {0.6, 0.2, 0.5, 1};
  FrameComposer composer(folder.path());
  auto frame = composer.compose({.data = std::make_shared<CursorRenderingData>(data), .screen = screen, .outputTime = 3.5});
  ASSERT_TRUE(frame) << frame.error().message;

  QImage image(frame->pixels.planeData(0), 960, 540, frame->pixels.bytesPerRow(0), QImage::Format_ARGB32_Premultiplied);
  const auto png = folder / "composed.png";
  ASSERT_TRUE(image.save(QString::fromStdString(png.string())));
  const std::string text = test::runCommand("tesseract " + png.string() + " stdout 2>/dev/null");
  EXPECT_NE(text.find(word), std::string::npos) << "read: " << text;
  // It is the composed frame that was read: the corner shows the gradient, not the recording.
  EXPECT_NE(pixelAt(frame->pixels, 2, 537), pixelAt(screen, 2, 537));
}

}  // namespace
}  // namespace qf

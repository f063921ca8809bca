/*
 * Runs real captures against an X server and checks what a stream delivers: pixels, sizes, status,
 * timestamps, the calling queue and the error codes. Samples travel from the stream's threads
 * through a serial queue into a collector, which records them under a mutex and wakes the test
 * thread waiting on a condition. An optional hook looks at the picture before its record is
 * counted, so a test that has seen the record can rely on what the hook found. Tests that read
 * plain variables filled by the hook first stop the stream and then drain the queue, in that
 * order. Errors that end a stream by itself come through a separate delegate.
 */
#include "platform/screen/ScreenStream.h"

#include "platform/audio/TestTone.h"

#include "platform/screen/ShareableContent.h"
#include "platform/screen/TestWindows.h"
#include "platform/system/Clock.h"
#include "platform/system/SerialQueue.h"

#include <gtest/gtest.h>
#include <unistd.h>
#include <xcb/randr.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace qf {
namespace {

using namespace std::chrono_literals;
using Code = ScreenCaptureError::Code;

// Generous bounds: the test machine is shared and noisy; nothing here measures speed.
constexpr double kWaitSeconds = 10.0;

// Reads one pixel of a packed picture with four bytes per pixel, stored blue, green, red, and
// gives it as 0xRRGGBB with the fourth byte ignored. The bytes 20 5E 1B become 0x1B5E20, so
// results compare directly with the colours given to the test windows. Not usable on a planar
// format, and neither coordinate is checked.
std::uint32_t pixelAt(const PixelBuffer& picture, int x, int y) {
  // Rows are stepped by the picture's own stride, as a row can be longer in memory than width × 4
  // bytes.
  const std::uint8_t* p = picture.planeData(0) + static_cast<std::size_t>(y) * picture.bytesPerRow(0) + x * 4;
  return (std::uint32_t(p[2]) << 16) | (std::uint32_t(p[1]) << 8) | p[0];
}

// Scaling (301 → 302 pixels) filters; a uniform colour may move by a few steps per channel.
bool closeTo(std::uint32_t a, std::uint32_t b, int tolerance = 3) {
  // Each channel is compared separately, so a borrow from one cannot leak into the next. With the
  // default tolerance 0x01579B matches 0x04549E, where all three channels differ by 3, but not
  // 0x05579B, where red differs by 4.
  for (int shift : {0, 8, 16})
    if (std::abs(int((a >> shift) & 0xFF) - int((b >> shift) & 0xFF)) > tolerance) return false;
  return true;
}

// Gives a picture's pixels row by row without padding, so pixel (x, y) is at y * width + x
// whatever the stride was. The result owns its values and stays valid after the picture has gone
// back to its pool.
std::vector<std::uint32_t> copyPixels(const PixelBuffer& picture) {
  std::vector<std::uint32_t> pixels;
  pixels.reserve(static_cast<std::size_t>(picture.width()) * picture.height());
  for (int y = 0; y < picture.height(); ++y)
    for (int x = 0; x < picture.width(); ++x) pixels.push_back(pixelAt(picture, x, y));
  return pixels;
}

// What is kept of one sample, without its picture. A sample that came with no picture leaves width
// and height at 0 and the format at its default, so sizes are compared only on complete records.
struct Received {
  FrameStatus status = FrameStatus::complete;
  double presentationSeconds = 0;
  double receivedSeconds = 0;
  bool onGivenQueue = false;
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::bgra;
};

// The screen output used by the tests. Callbacks run on the queue while the test thread waits or
// reads, so the records and held pictures are touched only under the mutex. The hook and the hold
// flag have no lock of their own for writing: set them before the capture starts.
class Collector : public ScreenStreamOutput {
public:
  // The same queue must be passed to addStreamOutput, because each callback asks this one whether
  // it is the current queue.
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.stream.callbacks");
  // Runs on the queue for every complete frame, while the picture is held.
  std::function<void(const PixelBuffer&)> inspect;
  // When set, pictures are kept until the collector is destroyed, which is how tests run the
  // stream's pool dry.
  bool holdPictures = false;

  void streamDidOutputSample(std::uint64_t streamID, const StreamSample& sample, StreamOutputType type) override {
    EXPECT_EQ(type, StreamOutputType::screen);
    EXPECT_TRUE(sample.isValid());
    Received record;
    // A sample without frame information is filed as stopped, so it counts neither as complete nor
    // as idle in the waits.
    record.status = sample.frameInfo ? sample.frameInfo->status : FrameStatus::stopped;
    record.presentationSeconds = sample.presentationTime.seconds();
    record.receivedSeconds = hostTimeSeconds();
    record.onGivenQueue = queue->isCurrent();
    if (sample.pixelBuffer) {
      record.width = sample.pixelBuffer.width();
      record.height = sample.pixelBuffer.height();
      record.format = sample.pixelBuffer.format();
      // Called before the lock is taken and before the record is added. A test woken by that
      // record therefore finds the hook's results in place, and a slow hook does not block a
      // reader of the records.
      if (inspect) inspect(sample.pixelBuffer);
    }
    std::lock_guard lock(mutex_);
    lastStreamID = streamID;
    if (holdPictures && sample.pixelBuffer) held_.push_back(sample.pixelBuffer);
    records_.push_back(record);
    changed_.notify_all();
  }

  // Tests the condition at once, then again after each sample, and returns false when the time
  // runs out first. The condition runs on the calling thread with the mutex held, so it must use
  // the vector it is given: calling records() or heldCount() from it would lock the mutex twice.
  // It may look at atomics set by the hook instead, since each sample wakes the wait after the
  // hook has run.
  bool waitUntil(const std::function<bool(const std::vector<Received>&)>& done, double seconds = kWaitSeconds) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return done(records_); });
  }
  std::vector<Received> records() {
    std::lock_guard lock(mutex_);
    return records_;
  }
  std::size_t heldCount() {
    std::lock_guard lock(mutex_);
    return held_.size();
  }
  // Written under the mutex but open to direct reading, which is done only after the stream has
  // stopped and the queue has drained.
  std::uint64_t lastStreamID = 0;

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<Received> records_;
  std::vector<PixelBuffer> held_;
};

// Builds a condition for waitUntil that counts matching records over the whole history, not in a
// row. Both arguments are captured by value, because the returned function outlives this call.
std::function<bool(const std::vector<Received>&)> atLeast(std::size_t count, FrameStatus status) {
  return [=](const std::vector<Received>& records) {
    return std::size_t(std::count_if(records.begin(), records.end(), [&](auto& r) { return r.status == status; })) >= count;
  };
}

// Stands in for the stream's owner and remembers the last error, the stream it came from and how
// often it was told. The call count lets a test show that the end was reported once.
class StopWatcher : public ScreenStreamDelegate {
public:
  void streamDidStopWithError(std::uint64_t streamID, const ScreenCaptureError& error) override {
    std::lock_guard lock(mutex_);
    ++calls_;
    stoppedStreamID_ = streamID;
    error_ = error;
    changed_.notify_all();
  }
  // Returns an empty optional when no error came in time. The error is not consumed, so one that
  // arrived before the call is returned without waiting.
  std::optional<ScreenCaptureError> waitForError(double seconds = kWaitSeconds) {
    std::unique_lock lock(mutex_);
    changed_.wait_for(lock, std::chrono::duration<double>(seconds), [&] { return error_.has_value(); });
    return error_;
  }
  int calls() {
    std::lock_guard lock(mutex_);
    return calls_;
  }
  std::uint64_t stoppedStreamID() {
    std::lock_guard lock(mutex_);
    return stoppedStreamID_;
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::optional<ScreenCaptureError> error_;
  std::uint64_t stoppedStreamID_ = 0;
  int calls_ = 0;
};

class ScreenStreamTest : public ::testing::Test {
protected:
  // A fatal assertion here makes the framework skip the test body, so the tests can use the
  // connection and display without checking them again.
  void SetUp() override {
    auto opened = X11Connection::open();
    ASSERT_TRUE(opened) << opened.error().message();
    connection = std::move(*opened);
    auto loaded = ShareableContent::load({});
    ASSERT_TRUE(loaded) << loaded.error().message();
    content = *loaded;
    display = content.displays.front();
  }

  // The picture gets the display's own size, so a pixel's position in the picture is its position
  // on the screen and tests can derive coordinates from window geometry. The interval is 1/fps of
  // a second.
  StreamConfiguration displayConfiguration(int fps = 30) {
    StreamConfiguration configuration;
    configuration.width = display.width();
    configuration.height = display.height();
    configuration.minimumFrameInterval = MediaTime(1, fps);
    return configuration;
  }

  // A started stream of `window` whose consumer keeps every picture it is given.
  std::shared_ptr<ScreenStream> startHoldingEveryPicture(const test::TestWindow& window, const std::shared_ptr<Collector>& collector,
                                                         int queueDepth, int fps) {
    StreamConfiguration configuration;
    configuration.width = window.options().width;
    configuration.height = window.options().height;
    configuration.queueDepth = queueDepth;
    configuration.minimumFrameInterval = MediaTime(1, fps);
    // Set before the capture starts, so the very first picture is kept too and the count of held
    // pictures starts from a full pool.
    collector->holdPictures = true;
    auto stream = ScreenStream::create(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration, {});
    // The assertions here and in the other helpers that return a value are the non-fatal kind, as
    // the fatal ones can only be used in functions returning void.
    EXPECT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
    EXPECT_TRUE(stream->startCapture());
    // The caller has to keep the returned stream, since its destructor ends the capture.
    return stream;
  }

  // Loads the content afresh on each call, because the fixture's list was taken before the test
  // created its windows. The entry found points into that fresh list, so it is copied out before
  // the list goes. A window that is not listed marks the test failed and gives an empty
  // description.
  ShareableWindow windowInfo(const test::TestWindow& window) {
    auto loaded = ShareableContent::load({.onScreenWindowsOnly = false});
    EXPECT_TRUE(loaded);
    const ShareableWindow* found = loaded ? loaded->window(window.id()) : nullptr;
    EXPECT_TRUE(found);
    return found ? *found : ShareableWindow{};
  }

  // The first complete frame of a fresh stream, as plain pixels.
  std::vector<std::uint32_t> oneFrame(const ContentFilter& filter, const StreamConfiguration& configuration) {
    auto collector = std::make_shared<Collector>();
    std::vector<std::uint32_t> pixels;
    collector->inspect = [&](const PixelBuffer& picture) {
      // Only the first picture is copied; the frames that follow until the stop leave it alone.
      if (pixels.empty()) pixels = copyPixels(picture);
    };
    auto stream = ScreenStream::create(filter, configuration, {});
    EXPECT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
    EXPECT_TRUE(stream->startCapture());
    EXPECT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
    // Stopping first means no further samples are produced, and draining then lets the queued
    // callbacks finish. The hook refers to a local vector, so returning before both steps could
    // leave a callback writing to it.
    stream->stopCapture();
    collector->queue->drain();
    return pixels;
  }

  std::unique_ptr<X11Connection> connection;
  ShareableContent content;
  ShareableDisplay display;
};

TEST_F(ScreenStreamTest, DisplayFramesCarryTheScreenOnTheHostClockOnTheGivenQueue) {
  // The window spans 700 to 940 across and 400 to 560 down, so the pixel examined at (820, 480) is
  // its centre.
  test::TestWindow window(*connection, {.x = 700, .y = 400, .width = 240, .height = 160, .rgb = 0x1B5E20});
  auto collector = std::make_shared<Collector>();
  // Both values are shared between the callback queue and the test thread, hence atomic.
  std::atomic<int> matching{0};
  std::atomic<std::uint32_t> expected{0x1B5E20};
  collector->inspect = [&](const PixelBuffer& picture) {
    if (pixelAt(picture, 820, 480) == expected.load()) ++matching;
  };
  auto stream = ScreenStream::create(ContentFilter::display(display), displayConfiguration(), {});
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  // Taken before the start, so it is a lower bound for the stamp of each frame.
  const double started = hostTimeSeconds();
  ASSERT_TRUE(stream->startCapture());
  ASSERT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
  EXPECT_GE(matching.load(), 1);

  // The window changes: a later complete frame shows the new colour.
  matching = 0;
  expected = 0x4A148C;
  window.fill(0x4A148C);
  ASSERT_TRUE(collector->waitUntil([&](auto&) { return matching.load() > 0; }));
  // Gathers at least eight samples, idle ones included, so that the check of rising timestamps
  // below has a sequence to work on.
  ASSERT_TRUE(collector->waitUntil([](auto& records) { return records.size() >= 8; }));
  ASSERT_TRUE(stream->stopCapture());
  collector->queue->drain();

  auto records = collector->records();
  EXPECT_EQ(records.front().status, FrameStatus::complete) << "the first frame is never idle";
  EXPECT_EQ(collector->lastStreamID, stream->id());
  for (std::size_t i = 0; i < records.size(); ++i) {
    EXPECT_TRUE(records[i].onGivenQueue);
    // Stamped when read, on the host clock: after the capture started and before it arrived.
    EXPECT_GE(records[i].presentationSeconds, started);
    EXPECT_LE(records[i].presentationSeconds, records[i].receivedSeconds);
    // Strictly greater: two samples with the same stamp would fail as well as two out of order.
    if (i > 0) EXPECT_GT(records[i].presentationSeconds, records[i - 1].presentationSeconds);
    if (records[i].status == FrameStatus::complete) {
      EXPECT_EQ(records[i].width, 1920);
      EXPECT_EQ(records[i].height, 1080);
    }
  }
  EXPECT_FALSE(stream->stopCapture()) << "a second stop is refused";
  EXPECT_EQ(stream->stopCapture().error().code, Code::notRunning);
}

TEST_F(ScreenStreamTest, AWindowStreamIsIdleWhileTheWindowIsStillAndCompleteWhenItChanges) {
  test::TestWindow window(*connection, {.x = 50, .y = 60, .width = 320, .height = 240, .rgb = 0x0D47A1});
  // Another window covers part of it: the window's own pixels are still what is captured.
  test::TestWindow cover(*connection, {.x = 100, .y = 100, .width = 100, .height = 100, .rgb = 0xFF6F00});
  StreamConfiguration configuration;
  configuration.width = 320;
  configuration.height = 240;
  configuration.minimumFrameInterval = MediaTime(1, 30);
  auto collector = std::make_shared<Collector>();
  std::atomic<int> coverSeen{0};
  std::atomic<std::uint32_t> centre{0};
  collector->inspect = [&](const PixelBuffer& picture) {
    // In window coordinates (100, 90) is (150, 150) on the screen, the middle of the covering
    // window, which spans 100 to 200 both ways. A capture taken from the screen instead of the
    // window would show the cover's colour here.
    if (pixelAt(picture, 100, 90) == 0xFF6F00) ++coverSeen;
    centre = pixelAt(picture, 100, 90);
  };
  auto stream = ScreenStream::create(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration, {});
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  ASSERT_TRUE(stream->startCapture());
  ASSERT_TRUE(collector->waitUntil(atLeast(3, FrameStatus::idle))) << "an unchanged window gives idle frames";
  EXPECT_EQ(centre.load(), 0x0D47A1u);
  // A snapshot from before the repaints, so complete frames from the start of the stream are not
  // credited to them.
  const auto early = collector->records();
  auto completeBefore = std::count_if(early.begin(), early.end(), [](auto& r) { return r.status == FrameStatus::complete; });
  for (std::uint32_t colour : {0x00796Bu, 0x5D4037u, 0xC62828u}) {
    window.fillRect(0, 0, 320, 240, colour);
    // Waits for each colour before painting the next. Two fills within one frame interval would be
    // read as a single change, and the three additional complete frames expected below would not
    // be assured.
    ASSERT_TRUE(collector->waitUntil([&](auto&) { return centre.load() == colour; })) << std::hex << colour;
  }
  stream->stopCapture();
  collector->queue->drain();
  auto records = collector->records();
  auto completeAfter = std::count_if(records.begin(), records.end(), [](auto& r) { return r.status == FrameStatus::complete; });
  EXPECT_GE(completeAfter - completeBefore, 3);
  EXPECT_EQ(coverSeen.load(), 0) << "the covering window never shows in a window capture";
  for (auto& r : records)
    if (r.status == FrameStatus::complete) EXPECT_EQ(std::pair(r.width, r.height), std::pair(320, 240));
}

TEST_F(ScreenStreamTest, AWindowIsScaledToFitThePictureKeepingItsAspect) {
  test::TestWindow window(*connection, {.x = 30, .y = 330, .width = 200, .height = 100, .rgb = 0x01579B});
  StreamConfiguration configuration;
  configuration.width = 100;
  configuration.height = 100;
  configuration.scalesToFit = true;
  auto collector = std::make_shared<Collector>();
  std::vector<std::uint32_t> pixels;
  collector->inspect = [&](const PixelBuffer& picture) {
    // Written on the queue without a lock and read by the test only after the stop and the drain.
    if (pixels.empty()) pixels = copyPixels(picture);
  };
  auto stream = ScreenStream::create(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration, {});
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  ASSERT_TRUE(stream->startCapture());
  ASSERT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
  stream->stopCapture();
  collector->queue->drain();
  ASSERT_EQ(pixels.size(), 100u * 100u);
  // 200 × 100 into 100 × 100: the window fills the top half, the rest is black.
  EXPECT_TRUE(closeTo(pixels[25 * 100 + 50], 0x01579B));
  // Row 75 is the middle of the lower half, which the window does not reach, so black is expected
  // exactly.
  EXPECT_EQ(pixels[75 * 100 + 50], 0u);
}

TEST_F(ScreenStreamTest, AResizedWindowKeepsThePicturesSize) {
  test::TestWindow window(*connection, {.x = 600, .y = 900, .width = 64, .height = 48, .rgb = 0x4E342E});
  StreamConfiguration configuration;
  configuration.width = 64;
  configuration.height = 48;
  auto collector = std::make_shared<Collector>();
  std::atomic<std::uint32_t> corner{0};
  // Watches a pixel four short of the right and bottom edges of the 64 × 48 picture, so the new
  // colour has to reach that far before the wait below ends.
  collector->inspect = [&](const PixelBuffer& picture) { corner = pixelAt(picture, 60, 44); };
  auto stream = ScreenStream::create(ContentFilter::desktopIndependentWindow(windowInfo(window)), configuration, {});
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  ASSERT_TRUE(stream->startCapture());
  ASSERT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
  // Doubles the window both ways while the stream runs; the configured picture size is not
  // touched.
  window.moveResize(600, 900, 128, 96);
  window.fill(0x1A237E);
  ASSERT_TRUE(collector->waitUntil([&](auto&) { return corner.load() == 0x1A237Eu; }));
  stream->stopCapture();
  collector->queue->drain();
  for (auto& r : collector->records())
    if (r.status == FrameStatus::complete) EXPECT_EQ(std::pair(r.width, r.height), std::pair(64, 48));
}

TEST_F(ScreenStreamTest, AnAreaStreamHasTheAreasEvenSizeAndContent) {
  // An area of 301 × 201 points at (1101, 51) on the display becomes a 302 × 202 stream.
  test::TestWindow window(*connection, {.x = 1090, .y = 40, .width = 330, .height = 230, .rgb = 0x880E4F});
  // The window spans 1090 to 1420 across and 40 to 270 down, and the area 1101 to 1402 and 51 to
  // 252, so the area lies wholly inside it. Raised to the top, the window should supply each pixel
  // of the picture.
  window.raise();
  for (PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12}) {
    SCOPED_TRACE(std::string(fourCharCode(format)));
    StreamConfiguration configuration;
    configuration.sourceRect = QRectF(1101, 51, 301, 201);
    configuration.width = 302;
    configuration.height = 202;
    configuration.pixelFormat = format;
    auto collector = std::make_shared<Collector>();
    std::atomic<int> uniform{0};
    collector->inspect = [&](const PixelBuffer& picture) {
      // Plane 0 of this format holds one luma byte per pixel, so pixelAt does not apply. The
      // colour has red 136, green 14 and blue 79; weighted by 0.2126, 0.7152 and 0.0722 that gives
      // about 44.6, and 16 + 44.6 * 219 / 255 is about 54. The matrix tag is checked as well,
      // since a reader needs it to turn the luma back into the same colour.
      if (picture.format() == PixelFormat::nv12) {
        // BT.709 video-range luma of the window's colour, and the tag that says so.
        if (std::abs(int(picture.planeData(0)[100 * picture.bytesPerRow(0) + 150]) - 54) <= 3 &&
            picture.colorAttachments().yCbCrMatrix == std::string(ColorTag::matrixBT709))
          ++uniform;
        return;
      }
      bool all = true;
      // Samples a grid with a step of 7, which on 302 × 202 is 44 × 29 points, enough to catch a
      // black edge at the left or top or a shifted area.
      for (int y = 0; y < picture.height(); y += 7)
        for (int x = 0; x < picture.width(); x += 7) all = all && closeTo(pixelAt(picture, x, y), 0x880E4F);
      if (all) ++uniform;
    };
    auto stream = ScreenStream::create(ContentFilter::display(display), configuration, {});
    ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
    ASSERT_TRUE(stream->startCapture());
    ASSERT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
    stream->stopCapture();
    collector->queue->drain();
    for (auto& r : collector->records()) {
      if (r.status != FrameStatus::complete) continue;
      EXPECT_EQ(r.width, 302);
      EXPECT_EQ(r.height, 202);
      EXPECT_EQ(r.format, format);
    }
    EXPECT_GE(uniform.load(), 1) << "the area shows the window that fills it";
  }

  StreamConfiguration odd;
  odd.width = 301;
  odd.height = 201;
  odd.pixelFormat = PixelFormat::nv12;
  // Creating the stream does not fail on the odd size; the refusal comes from the start. This
  // format halves its chroma both ways, so 301 × 201 has no whole chroma plane.
  auto refused = ScreenStream::create(ContentFilter::display(display), odd, {})->startCapture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::invalidParameter);
}

struct ExclusionCase {
  const char* name;
  // Chooses how the test's window is left out: through its owning application when true, through
  // the window itself when false.
  bool byApplication;
  int y;  // cases run in parallel on one display, each in its own band and colour
  // The test scans the whole display for this colour, so it must differ from that of the other
  // case, whose window can be on the screen at the same time.
  std::uint32_t ownColour;
};

class ScreenStreamExclusionTest : public ScreenStreamTest, public ::testing::WithParamInterface<ExclusionCase> {};

TEST_P(ScreenStreamExclusionTest, ExcludedWindowPixelsNeverAppearAndWhatIsBeneathShows) {
  // Beneath: a foreign window (no pid, so not ours) and bare background.
  const int top = GetParam().y;
  test::TestWindow foreign(*connection, {.x = 1300, .y = top, .width = 300, .height = 200, .rgb = 0x2E7D32, .setPid = false});
  foreign.raise();
  // Taken before the window to be excluded exists, so it records what that window will later
  // cover. The foreign window must already be in place and raised.
  const auto reference = oneFrame(ContentFilter::display(display), displayConfiguration());
  ASSERT_FALSE(reference.empty());

  const std::uint32_t ownColour = GetParam().ownColour;
  // Inverts only the green channel, so 0xE0115F gives 0xE0EE5F: a second colour that is easily
  // told from the first and is searched for in the same way.
  const std::uint32_t ownMarkColour = ownColour ^ 0x00FF00;
  // Over the foreign window's corner and over bare background; raised above everything.
  test::TestWindow own(*connection, {.x = 1500, .y = top + 100, .width = 250, .height = 180, .rgb = ownColour});
  own.raise();
  ContentFilter filter = GetParam().byApplication
                             ? ContentFilter::display(display, {*windowInfo(own).owningApplication}, {})
                             : ContentFilter::display(display, {windowInfo(own)});
  // Makes sure the filter really excludes something; otherwise the rest would be testing a plain
  // display capture.
  ASSERT_TRUE(filter.leavesWindowsOut());

  auto collector = std::make_shared<Collector>();
  std::atomic<int> framesChecked{0}, ownPixels{0}, wrongBeneath{0};
  collector->inspect = [&](const PixelBuffer& picture) {
    // Looks at each of the 1920 × 1080 pixels, not a sample, as even one pixel of the excluded
    // window is a failure.
    for (int y = 0; y < picture.height(); ++y)
      for (int x = 0; x < picture.width(); ++x)
        if (const std::uint32_t p = pixelAt(picture, x, y); p == ownColour || p == ownMarkColour) ++ownPixels;
    // Under the own window: the foreign window where it lies, else what the screen showed before.
    for (int y = top + 100; y < top + 280; y += 5)
      for (int x = 1500; x < 1750; x += 5) {
        // The foreign window ends at x 1600 and at top + 200, while the excluded one begins at
        // (1500, top + 100). They share a 100 × 100 corner: a point at (1500, top + 100) must show
        // the foreign window, and one at (1600, top + 100) the background from the reference.
        const bool overForeign = x < 1600 && y < top + 200;
        const std::uint32_t seen = pixelAt(picture, x, y);
        // The foreign window switches between two colours while frames are in flight.
        const bool right = overForeign ? (seen == 0x2E7D32 || seen == 0x33691E) : seen == reference[std::size_t(y) * 1920 + x];
        if (!right) ++wrongBeneath;
      }
    // Raised last, so a test that sees the count grow knows that this frame's findings have been
    // added.
    ++framesChecked;
  };
  auto stream = ScreenStream::create(filter, displayConfiguration(), {});
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  ASSERT_TRUE(stream->startCapture());
  // Both windows animate while the stream runs.
  for (std::uint32_t step : {0u, 1u, 2u, 3u}) {
    const int before = framesChecked.load();
    own.fill(ownColour);
    // The mark moves to x 0, 20, 40 and 60 inside the window, so the excluded window's content
    // changes at each step.
    own.fillRect(20 * int(step), 10, 40, 40, ownMarkColour);
    // The window was created in 0x2E7D32, so beginning with 0x33691E on step 0 makes each step a
    // real change of colour.
    foreign.fill(step % 2 ? 0x2E7D32 : 0x33691E);
    ASSERT_TRUE(collector->waitUntil([&](auto&) { return framesChecked.load() > before; }));
    const std::size_t seen = collector->records().size();
    // Lets three more samples of either status arrive before the next repaint, so that captures
    // are spread over the painted states.
    ASSERT_TRUE(collector->waitUntil([&](auto& records) { return records.size() >= seen + 3; }));
  }
  stream->stopCapture();
  collector->queue->drain();
  EXPECT_EQ(ownPixels.load(), 0);
  EXPECT_EQ(wrongBeneath.load(), 0) << "what lies beneath is painted exactly";
}

// With y at 700 the two windows cover rows 700 to 980, and with y at 380 rows 380 to 660, so the
// cases do not touch. A new case needs a free band and colours of its own, and a unique name,
// because the name becomes part of the test's name.
INSTANTIATE_TEST_SUITE_P(Exclusion, ScreenStreamExclusionTest,
                         ::testing::Values(ExclusionCase{"byWindow", false, 700, 0xE0115F},
                                           ExclusionCase{"byApplication", true, 380, 0xD81B60}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ScreenStreamTest, ShowsOnlyTheIncludedWindowsOverBlack) {
  test::TestWindow kept(*connection, {.x = 200, .y = 700, .width = 120, .height = 90, .rgb = 0x006064});
  test::TestWindow other(*connection, {.x = 260, .y = 740, .width = 120, .height = 90, .rgb = 0xBF360C});
  other.raise();
  StreamConfiguration configuration = displayConfiguration();
  auto pixels = oneFrame(ContentFilter::displayIncludingWindows(display, {windowInfo(kept)}), configuration);
  // Fatal, because the indexes below assume rows of 1920 pixels and would run past the end of a
  // smaller or empty result.
  ASSERT_EQ(pixels.size(), std::size_t(1920 * 1080));
  // The kept window spans 200 to 320 by 700 to 790 and the other 260 to 380 by 740 to 830. So
  // (210, 750) lies in the kept one alone, (300, 780) in both, and (360, 800) in the other alone.
  EXPECT_EQ(pixels[750 * 1920 + 210], 0x006064u);
  EXPECT_EQ(pixels[780 * 1920 + 300], 0x006064u) << "the kept window's part under the other one";
  EXPECT_EQ(pixels[800 * 1920 + 360], 0u) << "the other window is not shown";
  EXPECT_EQ(std::count(pixels.begin(), pixels.end(), 0xBF360Cu), 0);
}

TEST_F(ScreenStreamTest, DestroyingTheCapturedWindowStopsTheStreamWithWindowDestroyed) {
  auto window = std::make_unique<test::TestWindow>(*connection, test::TestWindow::Options{.x = 10, .y = 10, .width = 64, .height = 48});
  StreamConfiguration configuration;
  configuration.width = 64;
  configuration.height = 48;
  auto watcher = std::make_shared<StopWatcher>();
  auto collector = std::make_shared<Collector>();
  auto stream = ScreenStream::create(ContentFilter::desktopIndependentWindow(windowInfo(*window)), configuration, watcher);
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  ASSERT_TRUE(stream->startCapture());
  // Waits for a picture first, so the window is destroyed under a stream that is already
  // delivering and not during its start.
  ASSERT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
  window->destroy();
  auto error = watcher->waitForError();
  ASSERT_TRUE(error);
  EXPECT_EQ(error->code, Code::windowDestroyed);
  EXPECT_EQ(watcher->stoppedStreamID(), stream->id());
  EXPECT_FALSE(stream->isRunning());
  EXPECT_EQ(stream->stopCapture().error().code, Code::notRunning) << "a stop after the end confirms it";
  // Counted after the refused stop, so a second notice caused by that stop would show here.
  EXPECT_EQ(watcher->calls(), 1);

  // A window that no longer exists cannot be captured at all.
  auto again = ScreenStream::create(stream->filter(), configuration, watcher)->startCapture();
  ASSERT_FALSE(again);
  EXPECT_EQ(again.error().code, Code::noCaptureSource);
}

TEST_F(ScreenStreamTest, AConsumerHoldingEveryPictureGetsNoMoreThanTheQueueDepth) {
  test::TestWindow window(*connection, {.x = 400, .y = 20, .width = 96, .height = 64, .rgb = 0x37474F});
  auto collector = std::make_shared<Collector>();
  auto stream = startHoldingEveryPicture(window, collector, 3, 60);
  std::uint32_t colour = 0x100000;
  // Goes on until five pictures have been refused for lack of a free one, which can happen only
  // after the collector has taken all three.
  while (stream->statistics().framesDroppedForQueueDepth < 5) {
    window.fill(colour += 0x010203);  // keeps the window changing, so every tick wants a new picture
    // The condition is constantly false, so the wait serves as a pause of 10 ms between repaints.
    // The limit of 2000 samples ends the loop if pictures are not being refused, and the last
    // check then fails instead of the test hanging.
    if (!collector->waitUntil([](auto&) { return false; }, 0.01) && collector->records().size() > 2000) break;
  }
  stream->stopCapture();
  collector->queue->drain();
  EXPECT_EQ(collector->heldCount(), 3u);
  EXPECT_GE(stream->statistics().framesDroppedForQueueDepth, 5);
}

// Every tick of the frame interval gives one sample, also when no picture can be read for it (the
// consumer holds them all): the missing ones come as idle samples at their tick, so a consumer
// that repeats its last picture on idle keeps the movie's pace. Sample k lies within tick k, and
// the first sample within the first tick.
TEST_F(ScreenStreamTest, EveryTickGivesOneSampleAndTicksWithoutAPictureAreIdle) {
  test::TestWindow window(*connection, {.x = 400, .y = 20, .width = 96, .height = 64, .rgb = 0x37474F});
  auto collector = std::make_shared<Collector>();
  auto stream = startHoldingEveryPicture(window, collector, 2, 30);
  std::uint32_t colour = 0x100000;
  // The condition also repaints the window, once at the start and again when a sample wakes it, so
  // the content keeps pace with the stream. The 45 samples take about 1.5 seconds at 30 per
  // second.
  ASSERT_TRUE(collector->waitUntil([&](auto& records) {
    window.fill(colour += 0x010203);  // every tick wants a new picture
    return records.size() >= 45;
  }, kWaitSeconds));
  stream->stopCapture();
  collector->queue->drain();
  const auto records = collector->records();
  const auto statistics = stream->statistics();
  EXPECT_EQ(collector->heldCount(), 2u);
  EXPECT_GT(statistics.framesDroppedForQueueDepth, 0);
  const double interval = 1.0 / 30;
  const double start = records.front().presentationSeconds;
  // The first sample may lie anywhere in its tick and so may sample k, so their distance is k
  // intervals give or take less than one. For k = 3 that is between 66.7 and 133.3 ms. A skipped
  // or doubled tick would shift the later samples until they left this window.
  for (std::size_t k = 0; k < records.size(); ++k) {
    EXPECT_TRUE(records[k].status == FrameStatus::complete || records[k].status == FrameStatus::idle);
    EXPECT_GT(records[k].presentationSeconds, start + (double(k) - 1) * interval) << k;
    EXPECT_LT(records[k].presentationSeconds, start + double(k + 1) * interval) << k;
  }
  const auto complete = std::count_if(records.begin(), records.end(), [](auto& r) { return r.status == FrameStatus::complete; });
  EXPECT_EQ(complete, 2) << "only as many pictures as the queue holds";
}

TEST_F(ScreenStreamTest, WithoutAScreenOutputNoFrameIsReadAndOneAddedLaterStartsThem) {
  auto stream = ScreenStream::create(ContentFilter::display(display), displayConfiguration(), {});
  ASSERT_TRUE(stream->startCapture());
  // About nine frame intervals at 30 per second, time enough for frames to be counted if the
  // stream were reading them.
  std::this_thread::sleep_for(300ms);
  auto idle = stream->statistics();
  EXPECT_EQ(idle.completeFrames + idle.idleFrames + idle.otherFrames + idle.framesDroppedForQueueDepth, 0);
  auto collector = std::make_shared<Collector>();
  ASSERT_TRUE(stream->addStreamOutput(collector, StreamOutputType::screen, collector->queue));
  EXPECT_TRUE(collector->waitUntil(atLeast(1, FrameStatus::complete)));
  stream->stopCapture();
}

// Collects one audio source: the type of each buffer, the total number of frames and the samples
// of channel 0, which is enough to measure a tone. The test reads these fields under the same
// mutex while buffers are still arriving.
class AudioCollector : public ScreenStreamOutput {
public:
  std::shared_ptr<SerialQueue> queue = std::make_shared<SerialQueue>("test.stream.audio");
  void streamDidOutputSample(std::uint64_t, const StreamSample& sample, StreamOutputType type) override {
    std::lock_guard lock(mutex);
    types.push_back(type);
    EXPECT_TRUE(sample.isValid());
    EXPECT_EQ(sample.presentationTime, sample.audioBuffer.presentationTime());
    // Allows a stamp up to 0.1 seconds ahead of the clock.
    EXPECT_LE(sample.presentationTime.seconds(), hostTimeSeconds() + 0.1) << "host clock";
    frames += sample.audioBuffer.frameCount();
    format = sample.audioBuffer.format();
    for (std::int64_t i = 0; i < sample.audioBuffer.frameCount(); ++i) left.push_back(sample.audioBuffer.sampleAt(i, 0));
    // Once false it stays false, so a single buffer delivered off the queue is still visible at
    // the end.
    onQueue = onQueue && queue->isCurrent();
  }
  std::mutex mutex;
  std::vector<StreamOutputType> types;
  std::int64_t frames = 0;
  AudioFormat format;
  std::vector<float> left;
  bool onQueue = true;
};

TEST_F(ScreenStreamTest, SystemAudioAndTheMicrophoneArriveInTheirOwnOutputsAtTheTonesLevel) {
  // Its own frequency: other tests may play into the same sink at the same time.
  constexpr double frequency = 1499;
  constexpr float amplitude = 0.3f;
  test::TonePlayer tone(frequency, amplitude);
  ASSERT_TRUE(tone.playing());
  std::this_thread::sleep_for(1s);  // playback settles before recording starts
  StreamConfiguration configuration = displayConfiguration(10);
  configuration.capturesAudio = true;
  configuration.captureMicrophone = true;
  // Named, not the default input: other tests move the sound server's default while this one runs.
  configuration.microphoneCaptureDeviceID = "qf_test_sink.monitor";
  auto screen = std::make_shared<Collector>();
  auto system = std::make_shared<AudioCollector>();
  auto microphone = std::make_shared<AudioCollector>();
  auto stream = ScreenStream::create(ContentFilter::display(display), configuration, {});
  ASSERT_TRUE(stream->addStreamOutput(screen, StreamOutputType::screen, screen->queue));
  ASSERT_TRUE(stream->addStreamOutput(system, StreamOutputType::audio, system->queue));
  ASSERT_TRUE(stream->addStreamOutput(microphone, StreamOutputType::microphone, microphone->queue));
  // The type is already taken, and passing the same output again makes no difference.
  EXPECT_EQ(stream->addStreamOutput(system, StreamOutputType::audio, system->queue).error().code, Code::invalidParameter);
  ASSERT_TRUE(stream->startCapture());
  // Wait for enough audio by its length, not by buffer count: the server picks fragment sizes.
  auto collected = [](AudioCollector& collector) {
    std::lock_guard lock(collector.mutex);
    return double(collector.frames);
  };
  // Waits until both sources have 1.2 * 48000 = 57,600 frames, at most 1000 pauses of 10 ms.
  // Running out of time is not a failure here: the length checks below decide, and they accept 0.8
  // seconds, or 38,400 frames at 48 kHz.
  for (int i = 0; i < 1000 && (collected(*system) < 1.2 * 48000 || collected(*microphone) < 1.2 * 48000); ++i)
    std::this_thread::sleep_for(10ms);
  // Removed while the stream runs, so the second removal finds nothing for the type.
  ASSERT_TRUE(stream->removeStreamOutput(StreamOutputType::microphone));
  EXPECT_EQ(stream->removeStreamOutput(StreamOutputType::microphone).error().code, Code::outputNotFound);
  stream->stopCapture();
  system->queue->drain();
  // Drained although its output was removed, because samples queued before the removal are still
  // delivered.
  microphone->queue->drain();
  for (auto* collector : {system.get(), microphone.get()}) {
    std::lock_guard lock(collector->mutex);
    EXPECT_GE(double(collector->frames), collector->format.sampleRate * 0.8) << "about a second of audio";
    EXPECT_TRUE(collector->onQueue);
    // Comes before the next line, which skips 9,600 samples and needs at least that many to exist.
    ASSERT_GT(collector->left.size(), std::size_t(24000));
    // Leaves out the first 0.2 seconds at 48 kHz, so that the start of the recording does not
    // weigh on the measured level.
    const std::vector<float> steady(collector->left.begin() + 9600, collector->left.end());
    const double rate = collector->format.sampleRate;
    // Compares the levels in decibels: within 1 dB of amplitude 0.3 means between about 0.267 and
    // 0.337.
    EXPECT_NEAR(20 * std::log10(test::toneAmplitude(steady, rate, frequency) / amplitude), 0.0, 1.0);
  }
  EXPECT_TRUE(std::all_of(system->types.begin(), system->types.end(), [](auto t) { return t == StreamOutputType::audio; }));
  EXPECT_TRUE(std::all_of(microphone->types.begin(), microphone->types.end(),
                          [](auto t) { return t == StreamOutputType::microphone; }));
  EXPECT_EQ(system->format.sampleRate, 48000);
  EXPECT_EQ(system->format.channelCount, 2);

  StreamConfiguration missing = configuration;
  // Only the device differs from the configuration that worked, and the whole start is refused,
  // not just the microphone part.
  missing.microphoneCaptureDeviceID = "no_such_microphone";
  auto refused = ScreenStream::create(ContentFilter::display(display), missing, {})->startCapture();
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, Code::microphoneCaptureFailed);
}

TEST(ScreenStreamServers, ExclusionWithoutCompositeIsReportedUnavailable) {
  // A private server is needed because the extension has to be absent from its start; the shared
  // display is left as it is.
  test::PrivateXServer server({"-extension", "Composite"});
  ASSERT_TRUE(server.isRunning());
  auto content = ShareableContent::load({}, server.displayName());
  ASSERT_TRUE(content) << content.error().message();
  ShareableWindow someone;
  // The test opens no window with this ID. It is there to make the exclusion list non-empty.
  someone.windowID = 12345;
  StreamConfiguration configuration;
  configuration.width = 640;
  configuration.height = 480;
  auto excluded = ScreenStream::create(ContentFilter::display(content->displays.front(), {someone}), configuration, {},
                                       server.displayName())
                      ->startCapture();
  ASSERT_FALSE(excluded);
  EXPECT_EQ(excluded.error().code, Code::exclusionUnavailable);
  // Without windows to leave out the same display records.
  auto plain = ScreenStream::create(ContentFilter::display(content->displays.front()), configuration, {}, server.displayName());
  EXPECT_TRUE(plain->startCapture());
}

TEST(ScreenStreamServers, TheStreamStopsWithConnectionLostWhenTheServerDies) {
  test::PrivateXServer server({}, "640x480x24");
  ASSERT_TRUE(server.isRunning());
  auto content = ShareableContent::load({}, server.displayName());
  ASSERT_TRUE(content);
  StreamConfiguration configuration;
  configuration.width = 640;
  configuration.height = 480;
  auto watcher = std::make_shared<StopWatcher>();
  // No output is added, so the loss has to be noticed even though nobody receives frames. The
  // display name must be passed, or the stream would not be on the server that is about to be
  // killed.
  auto stream = ScreenStream::create(ContentFilter::display(content->displays.front()), configuration, watcher,
                                     server.displayName());
  ASSERT_TRUE(stream->startCapture());
  server.kill();
  auto lost = watcher->waitForError();
  // Fatal, since reading the code of an error that never came would be undefined.
  ASSERT_TRUE(lost);
  EXPECT_EQ(lost->code, Code::connectionLost);
  EXPECT_FALSE(stream->isRunning());
}

}  // namespace
}  // namespace qf

/*
 * Drives the compositor through its public interface with requests whose source frames, times and
 * output buffers the tests control. Each request stores its result in a promise, so a test can
 * wait for the outcome or check that none has arrived. The pipeline tests cover parallel
 * composition, back pressure, the limits for bridging missing screen and camera frames, tracing
 * and rejected instructions; a separate test checks the plane copy. Solid colours make it possible
 * to tell from one pixel which source frame ended up in the output.
 */
#include "render/CursorVideoCompositor.h"

#include <gtest/gtest.h>

#include <chrono>
#include <future>
#include <map>
#include <thread>

#include "layouts/LayoutTestSupport.h"
#include "render/RenderTestSupport.h"
#include "support/LogCapture.h"
#include "support/TempDir.h"

namespace qf {
namespace {

using testing::near;
using testing::pixelAt;
using testing::plainData;
using testing::solidFrame;

// The verbose trace test expects these numbers literally, as "ScreenID: 1, CameraID: 2", so
// changing them means changing its texts too.
constexpr std::int32_t kScreenTrack = 1;
constexpr std::int32_t kCameraTrack = 2;

// A request as the export engine makes one: its source frames, an output buffer from a pool the
// test can hold shut (a consumer that stopped taking frames), and the outcome it was finished with.
class TestRequest : public CompositionRequest {
public:
  using Outcome = std::variant<PixelBuffer, CompositorError>;

  TestRequest(double t, std::shared_ptr<const CursorVideoCompositionInstruction> instruction, std::map<std::int32_t, PixelBuffer> frames,
              std::shared_future<void> consumerReady = {})
      : t_(t), instruction_(std::move(instruction)), frames_(std::move(frames)), consumerReady_(std::move(consumerReady)) {}

  double compositionTimeSeconds() const override { return t_; }
  const CursorVideoCompositionInstruction* instruction() const override { return instruction_.get(); }
  // Leaving a track out of the map is how the tests simulate a missing frame: the lookup then
  // returns an empty buffer.
  PixelBuffer sourceFrame(std::int32_t trackID) override {
    auto found = frames_.find(trackID);
    return found == frames_.end() ? PixelBuffer{} : found->second;
  }
  PixelBuffer newOutputBuffer() override {
    // A default-constructed future is not valid, so requests made without one get their buffer at
    // once. With one, the calling worker blocks here and keeps its slot until the promise is
    // fulfilled.
    if (consumerReady_.valid()) consumerReady_.wait();
    // Needs cursor data in the instruction. A request without it is refused in prepare, before any
    // worker asks for a buffer.
    const auto& size = instruction_->cursorRenderingData->renderPlan.finalCanvasSize;
    return PixelBuffer::create(int(size.width), int(size.height), PixelFormat::bgra);
  }
  // A promise takes one value only, so finishing the same request twice throws instead of quietly
  // replacing the first outcome.
  void finish(PixelBuffer frame) override { outcome_.set_value(std::move(frame)); }
  void finish(const CompositorError& error) override { outcome_.set_value(error); }

  // The future is shared, so the outcome can be read more than once; the call blocks until the
  // request is finished.
  Outcome outcome() { return future_.get(); }
  // A wait of zero seconds only polls, which lets a test assert that a request is still pending.
  bool isFinished() const { return future_.wait_for(std::chrono::seconds(0)) == std::future_status::ready; }

private:
  double t_;
  std::shared_ptr<const CursorVideoCompositionInstruction> instruction_;
  std::map<std::int32_t, PixelBuffer> frames_;
  std::shared_future<void> consumerReady_;
  std::promise<Outcome> outcome_;
  // Has to stay below outcome_: members are initialised in declaration order and this initializer
  // uses the promise.
  std::shared_future<Outcome> future_ = outcome_.get_future().share();
};

// Without the flag the camera track stays unset, so the compositor never looks for a camera frame
// and no camera gap can begin.
std::shared_ptr<const CursorVideoCompositionInstruction> instructionFor(CursorRenderingData data, bool withCamera = false) {
  auto instruction = std::make_shared<CursorVideoCompositionInstruction>();
  instruction->cursorRenderingData = std::make_shared<CursorRenderingData>(std::move(data));
  instruction->screenTrackID = kScreenTrack;
  if (withCamera) instruction->cameraTrackID = kCameraTrack;
  return instruction;
}

class CompositorPipeline : public ::testing::Test {
protected:
  test::TempDir artwork;

  // Timeouts and gap limits keep their defaults of 30 s for a slot, 1 s for the screen and 0.5 s
  // for the camera, which the tests below rely on.
  CursorVideoCompositor::Options options(int workers = 2, int inFlight = 2) {
    CursorVideoCompositor::Options o;
    o.cursorArtworkFolder = artwork.path();
    o.workerThreadCount = workers;
    o.maximumRequestsInFlight = inFlight;
    return o;
  }
};

TEST_F(CompositorPipeline, FramesComposedInParallelEachFinishWithTheirOwnPicture) {
  CursorVideoCompositor compositor(options(4, 4));
  const auto instruction = instructionFor(plainData(320, 180));
  std::vector<std::shared_ptr<TestRequest>> requests;
  // Twelve requests against four slots: from the fifth on, startRequest may have to wait for a
  // worker. Red rises by 20 per request, from 0 to 220, far beyond the tolerance of 1, so two
  // swapped pictures would be noticed.
  for (int i = 0; i < 12; ++i) {
    requests.push_back(std::make_shared<TestRequest>(i / 30.0, instruction,
                                                     std::map<std::int32_t, PixelBuffer>{{kScreenTrack, solidFrame(320, 180, QColor(20 * i, 0, 100))}}));
    compositor.startRequest(requests.back());
  }
  for (int i = 0; i < 12; ++i) {
    auto outcome = requests[i]->outcome();
    ASSERT_TRUE(std::holds_alternative<PixelBuffer>(outcome)) << i;
    EXPECT_TRUE(near(pixelAt(std::get<PixelBuffer>(outcome), 160, 90), QColor(20 * i, 0, 100), 1)) << i;
  }
  EXPECT_EQ(compositor.frameCount(), 12);
}

TEST_F(CompositorPipeline, AStuckConsumerEndsAWaitingRequestWithAnErrorInsteadOfHanging) {
  auto o = options(2, 2);
  // Short enough to keep the test quick, since the third request has to wait the whole time before
  // it is refused.
  o.slotWaitTimeoutSeconds = 0.3;
  CursorVideoCompositor compositor(o);
  const auto instruction = instructionFor(plainData(320, 180));
  // Declared after the compositor so that it is destroyed first. If an assertion returns early,
  // the abandoned promise wakes the blocked workers and the compositor's destructor can join them.
  std::promise<void> consumer;
  const auto ready = consumer.get_future().share();
  auto frames = std::map<std::int32_t, PixelBuffer>{{kScreenTrack, solidFrame(320, 180, Qt::red)}};
  auto first = std::make_shared<TestRequest>(0.0, instruction, frames, ready);
  auto second = std::make_shared<TestRequest>(1 / 30.0, instruction, frames, ready);
  compositor.startRequest(first);
  compositor.startRequest(second);
  // Both slots are taken by frames whose consumer takes nothing: the third caller gives up.
  auto third = std::make_shared<TestRequest>(2 / 30.0, instruction, frames);
  compositor.startRequest(third);
  // The refusal happens on the calling thread, so the outcome must be there as soon as
  // startRequest returns.
  ASSERT_TRUE(third->isFinished());
  auto outcome = third->outcome();
  ASSERT_TRUE(std::holds_alternative<CompositorError>(outcome));
  EXPECT_EQ(std::get<CompositorError>(outcome), CompositorError::noFreeRequestSlot());
  // Giving up on the third request must leave the admitted ones alone; they are still waiting for
  // their output buffers.
  EXPECT_FALSE(first->isFinished());
  // Once the consumer takes frames again the admitted ones finish normally.
  consumer.set_value();
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(first->outcome()));
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(second->outcome()));
}

TEST_F(CompositorPipeline, AThirdRequestWaitsUntilASlotFrees) {
  CursorVideoCompositor compositor(options(2, 2));
  const auto instruction = instructionFor(plainData(320, 180));
  std::promise<void> consumer;
  const auto ready = consumer.get_future().share();
  auto frames = std::map<std::int32_t, PixelBuffer>{{kScreenTrack, solidFrame(320, 180, Qt::red)}};
  compositor.startRequest(std::make_shared<TestRequest>(0.0, instruction, frames, ready));
  compositor.startRequest(std::make_shared<TestRequest>(0.1, instruction, frames, ready));
  auto third = std::make_shared<TestRequest>(0.2, instruction, frames);
  std::atomic<bool> admitted = false;
  // startRequest is expected to block, so it runs on its own thread while the test thread keeps
  // control of the consumer.
  std::thread caller([&] {
    compositor.startRequest(third);
    admitted = true;
  });
  // The pause can only hide a fault, not cause a false failure: both slots stay taken until the
  // promise is set, however late the caller thread starts.
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_FALSE(admitted.load());
  consumer.set_value();
  caller.join();
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(third->outcome()));
}

TEST_F(CompositorPipeline, AMissingScreenFrameRepeatsTheLastOneForASecondAtMost) {
  CursorVideoCompositor compositor(options());
  const auto instruction = instructionFor(plainData(320, 180));
  // Waits for each outcome before returning, so requests reach the one compositor strictly in turn
  // and its carried state follows the times given.
  auto run = [&](double t, std::optional<QColor> screen) {
    std::map<std::int32_t, PixelBuffer> frames;
    if (screen) frames[kScreenTrack] = solidFrame(320, 180, *screen);
    auto request = std::make_shared<TestRequest>(t, instruction, frames);
    compositor.startRequest(request);
    return request->outcome();
  };
  // Nothing to repeat yet.
  auto none = run(0.0, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CompositorError>(none));
  EXPECT_EQ(std::get<CompositorError>(none), CompositorError::missingScreenBuffer());

  ASSERT_TRUE(std::holds_alternative<PixelBuffer>(run(0.1, QColor(0, 200, 0))));
  // The last real frame was at 0.1, so the gaps are 0.4 s and 1.0 s. The limit is exceeded only by
  // more than 1 s, so the second still repeats; 1.2 gives 1.1 s and fails.
  for (double t : {0.5, 1.1}) {
    auto repeated = run(t, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<PixelBuffer>(repeated)) << t;
    EXPECT_TRUE(near(pixelAt(std::get<PixelBuffer>(repeated), 160, 90), QColor(0, 200, 0), 1)) << t;
  }
  // More than a second after the last real frame the export fails instead of freezing.
  auto frozen = run(1.2, std::nullopt);
  ASSERT_TRUE(std::holds_alternative<CompositorError>(frozen));
  EXPECT_EQ(std::get<CompositorError>(frozen), CompositorError::missingScreenBuffer());
  // A real frame again ends the gap.
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(run(1.3, QColor(0, 0, 200))));
  // The two failed requests count as well: 0.0, 0.1, 0.5, 1.1, 1.2 and 1.3 make six.
  EXPECT_EQ(compositor.frameCount(), 6);
}

// Takes the plain data and selects a variant with the given layout mode, with a source canvas
// matching the 320 by 180 frames.
CursorRenderingData layoutData(LayoutMode mode) {
  auto data = plainData(320, 180);
  SelectedVariantRenderInput input;
  input.variant = test::variant("v", mode);
  input.sourceCanvasSize = {320, 180};
  data.selectedVariantInput = input;
  return data;
}

TEST_F(CompositorPipeline, ACameraLayoutBridgesHalfASecondWithoutCameraThenNamesTheTime) {
  CursorVideoCompositor compositor(options());
  const auto instruction = instructionFor(layoutData(LayoutMode::camera), true);
  auto run = [&](double t, bool withCamera) {
    std::map<std::int32_t, PixelBuffer> frames{{kScreenTrack, solidFrame(320, 180, Qt::blue)}};
    if (withCamera) frames[kCameraTrack] = solidFrame(160, 90, Qt::green);
    auto request = std::make_shared<TestRequest>(t, instruction, frames);
    compositor.startRequest(request);
    return request->outcome();
  };
  ASSERT_TRUE(std::holds_alternative<PixelBuffer>(run(0.0, true)));
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(run(0.1, false)));  // the gap starts
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(run(0.6, false)));  // exactly half a second
  // The gap began at 0.1, the first time without a camera frame, so this is 0.52 s into it and
  // just over the limit.
  auto failed = run(0.62, false);
  ASSERT_TRUE(std::holds_alternative<CompositorError>(failed));
  const auto error = std::get<CompositorError>(failed);
  EXPECT_EQ(error, CompositorError::cameraMissing(0.62));
  EXPECT_EQ(error.code, 103);
  // The message rounds the time to one decimal, so 0.62 reads as 0.6, while the error compared
  // above was built from the full value.
  EXPECT_NE(error.message.find("missing at 0.6 s"), std::string::npos) << error.message;
  // A frame composed on its own (as the preview does) says the same for the same moment.
  const auto alone = compositor.composer().compose({.data = instruction->cursorRenderingData, .screen = solidFrame(320, 180, Qt::blue),
                                                    .outputTime = 0.62});
  ASSERT_FALSE(alone);
  EXPECT_EQ(alone.error(), error);
  // The camera coming back ends the gap.
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(run(0.7, true)));
  // Shows that the frame at 0.7 reset the gap: counted from the old start at 0.1 this would be 0.7
  // s and would fail.
  EXPECT_TRUE(std::holds_alternative<PixelBuffer>(run(0.8, false)));
}

// The per-frame trace is written only while the log is verbose, with each frame's request, the
// buffers found, the frame's start and end, the background and what was drawn over it.
TEST_F(CompositorPipeline, AVerboseLogTracesEachFrameAndAQuietOneNone) {
  for (const bool verbose : {true, false}) {
    SCOPED_TRACE(verbose);
    test::LogCapture log;
    LogConfiguration configuration = LogSystem::configuration();
    configuration.verbose = verbose;
    LogSystem::configure(configuration);
    {
      // The inner scope matters: the compositor's destructor joins the workers, and the last trace
      // line of a frame is written after its outcome is already available. Counting the lines
      // earlier could miss it.
      CursorVideoCompositor compositor(options());
      auto data = plainData(320, 180);
      data.cameraSettings = CameraSettings::defaults();
      const auto instruction = instructionFor(data, true);
      for (double t : {0.0, 0.2}) {
        std::map<std::int32_t, PixelBuffer> frames{{kScreenTrack, solidFrame(320, 180, Qt::blue)}};
        // Only the first frame has a camera picture, so one run yields both the found and the
        // not-found camera lines.
        if (t == 0.0) frames[kCameraTrack] = solidFrame(160, 90, Qt::green);
        auto request = std::make_shared<TestRequest>(t, instruction, frames);
        compositor.startRequest(request);
        ASSERT_TRUE(std::holds_alternative<PixelBuffer>(request->outcome()));
      }
    }
    // Lines expected for both frames use the first count, lines tied to one frame the second; with
    // a quiet log both are zero.
    const std::size_t each = verbose ? 2 : 0, once = verbose ? 1 : 0;
    struct Expected {
      const char* text;
      std::size_t count;
    } expected[] = {
        {"[DIAGNOSTIC_COMPOSITOR] Frame Time: 0.000. Instruction expects ScreenID: 1, CameraID: 2", once},
        {"[DIAGNOSTIC_COMPOSITOR] Frame Time: 0.200. Instruction expects ScreenID: 1, CameraID: 2", once},
        {"[DIAGNOSTIC_COMPOSITOR] Screen Buffer OK. Pixel Format: 'BGRA' (0x42475241)", each},
        {"[DIAGNOSTIC_COMPOSITOR] Camera Buffer OK. Pixel Format: 'BGRA' (0x42475241)", once},
        {"[DIAGNOSTIC_COMPOSITOR] Did not find camera buffer for expected TrackID: 2", once},
        {"[COMPOSITOR] --- New Frame Request @ 0.000 ---", once},
        {"[COMPOSITOR] --- New Frame Request @ 0.200 ---", once},
        {"[COMPOSITOR] \u2705 Successfully rendered and finished frame request.", each},
        // The zoom state is written again only when it changes or half a second has passed.
        {"[ZOOM_STATE] t=0.000 zooming=false bgComposite=true zoom=1.00 pan=(0.0, 0.0)", once},
        {"[ZOOM_STATE] t=0.200", 0},
        {"[BG_VERIFY] t=0.000 isZooming=false canvas=(0.0, 0.0, 320.0, 180.0) videoRect=(0.0, 0.0, 320.0, 180.0) "
         "srcExtent=(0.0, 0.0, 320.0, 180.0) willCompositeBackground=true", once},
        {"[BG_VERIFY] composeSummary: bgUsed=true overlays: camera=true cursor=false watermark=false", once},
        {"[BG_VERIFY] composeSummary: bgUsed=true overlays: camera=false cursor=false watermark=false", once},
    };
    for (const auto& e : expected) EXPECT_EQ(log.linesWithTag(e.text).size(), e.count) << e.text;
  }
}

TEST_F(CompositorPipeline, AScreenLayoutNeverFailsForAMissingCamera) {
  for (LayoutMode mode : {LayoutMode::screen, LayoutMode::floating}) {
    CursorVideoCompositor compositor(options());
    const auto instruction = instructionFor(layoutData(mode), true);
    // No camera frame is ever supplied, so there is nothing to repeat, and the times run well past
    // the 0.5 s limit. A camera or split layout would already fail at 0.0.
    for (double t : {0.0, 1.0, 2.0, 3.0}) {
      auto request = std::make_shared<TestRequest>(t, instruction, std::map<std::int32_t, PixelBuffer>{{kScreenTrack, solidFrame(320, 180, Qt::blue)}});
      compositor.startRequest(request);
      EXPECT_TRUE(std::holds_alternative<PixelBuffer>(request->outcome())) << toString(mode) << " " << t;
    }
  }
}

TEST_F(CompositorPipeline, AnInstructionOfAnotherKindFinishesWithItsErrorAndIsCounted) {
  std::vector<ExportCompositorFrameDiagnostics> recorded;
  // The recorder and its mutex outlive the compositor in the inner scope, whose callback refers to
  // them.
  std::mutex mutex;
  auto o = options();
  o.recordFrame = [&](const ExportCompositorFrameDiagnostics& d) {
    std::lock_guard lock(mutex);
    recorded.push_back(d);
  };
  {
    CursorVideoCompositor compositor(o);
    // The instruction exists but has no cursor data, which prepare treats the same as having no
    // instruction.
    auto request = std::make_shared<TestRequest>(0.0, std::make_shared<CursorVideoCompositionInstruction>(), std::map<std::int32_t, PixelBuffer>{});
    compositor.startRequest(request);
    auto outcome = request->outcome();
    ASSERT_TRUE(std::holds_alternative<CompositorError>(outcome));
    EXPECT_EQ(std::get<CompositorError>(outcome), CompositorError::invalidInstruction());
    EXPECT_EQ(compositor.frameCount(), 1);
  }
  std::lock_guard lock(mutex);
  // Refused requests are reported too, and exactly once.
  EXPECT_EQ(recorded.size(), 1u);
}

TEST(CopyPixelBuffer, CopiesEveryPlaneAndTagIntoItsOwnPixels) {
  for (PixelFormat format : {PixelFormat::bgra, PixelFormat::nv12, PixelFormat::i420}) {
    PixelBuffer source = PixelBuffer::create(64, 32, format);
    // Each row gets its own value, 17 * (plane + 1) + row, so plane 0 starts at 17 and plane 1 at
    // 34. A shifted row or a mixed-up plane therefore changes the byte compared below.
    for (int plane = 0; plane < source.planeCount(); ++plane)
      for (int row = 0; row < source.planeHeight(plane); ++row)
        std::memset(source.mutablePlaneData(plane) + row * source.bytesPerRow(plane), 17 * (plane + 1) + row, source.bytesPerRow(plane));
    source.setColorAttachments(exportColorAttachments(ExportOutputColorProfile::rec709));
    const PixelBuffer copy = CursorVideoCompositor::copyPixelBuffer(source);
    ASSERT_TRUE(copy);
    // The copy has to own its pixels; otherwise holding it would also hold the source buffer.
    EXPECT_FALSE(copy.sharesPixelsWith(source));
    EXPECT_EQ(copy.colorAttachments(), source.colorAttachments());
    for (int plane = 0; plane < source.planeCount(); ++plane)
      for (int row = 0; row < source.planeHeight(plane); ++row)
        EXPECT_EQ(copy.planeData(plane)[row * copy.bytesPerRow(plane) + 1], source.planeData(plane)[row * source.bytesPerRow(plane) + 1]);
  }
  // An empty source gives an empty copy, the same result as any failed copy, so callers need a
  // single check.
  EXPECT_FALSE(CursorVideoCompositor::copyPixelBuffer({}));
}

}  // namespace
}  // namespace qf

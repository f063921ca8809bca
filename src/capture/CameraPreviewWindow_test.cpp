/*
 * Drives the preview window and its controller against a fake application side that writes down
 * what it is asked to do, so that a test can compare whole call sequences. In the full-path test,
 * frames start on the camera's thread, get a stamp from the generation gate, cross to the main
 * thread by a queued call and are checked against the gate again before the renderer takes them.
 * What the window shows is judged by the pixels of a grab, not by its state. The camera controller
 * is tested here too, partly with real hardware where the machine has some.
 */
#include "capture/CameraPreviewWindow.h"

#include "capture/CameraController.h"
#include "platform/camera/CameraDevices.h"
#include "platform/camera/V4L2CameraSource.h"
#include "platform/camera/testing/CameraStandIn.h"
#include "support/LogCapture.h"
#include "support/MainLoopWait.h"
#include "support/TempDir.h"

#include <gtest/gtest.h>

#include <QGuiApplication>
#include <QScreen>

using namespace qf;
using namespace qf::test;

namespace {

// Used both for the device list and for the calls to show(), so the camera a test selects is one
// that the device manager lists.
const CaptureDeviceInfo kStandInCamera{.uniqueID = "usb-camera-stand-in", .localizedName = "Camera stand-in",
                                       .hasVideo = true, .deviceType = "camera_stand_in", .bus = "usb"};

// The application's side of the preview, with a device manager that lists the camera stand-in.
struct Host : CameraPreviewHost {
  // The order of these members matters: they are constructed from top to bottom and destroyed in
  // reverse. The preferences need the directory, and the device manager is built from the
  // preferences and the notification center.
  TempDir dir;
  UserDefaults preferences{dir / "defaults.ini"};
  CaptureDeviceNotificationCenter center;
  DeviceManager devices{preferences, [] { return std::optional<std::string>(); }, true,
                        DeviceManager::Discovery{.cameras = [] { return std::vector{kStandInCamera}; }, .microphones = {}},
                        center};
  CameraPreviewDisplayLayer layer;
  // Kept apart from the layer itself so that a test can put a renderer's layer here before the
  // controller creates its window.
  CameraPreviewDisplayLayer* layerShown = &layer;
  bool controllerExists = true;
  bool recording = false;
  // With false, resolving reports failure, which leads the controller to show the window without a
  // camera.
  bool resolves = false;
  std::optional<CameraPermission> permission = CameraPermission::granted;
  // One list for selecting, resolving, releasing and opening settings: comparing it as a whole
  // proves the order and also that none of the other three happened. Breadcrumbs go to their own
  // list and do not disturb that comparison.
  std::vector<std::string> calls;

  DeviceManager* deviceManager() override { return &devices; }
  bool hasRecordingController() override { return controllerExists; }
  bool isRecording() override { return recording; }
  void selectCamera(const std::optional<CaptureDeviceInfo>& camera) override {
    calls.push_back("select:" + (camera ? camera->uniqueID : "none"));
    // The call is also passed on to the real device manager, so a test can check the resulting
    // selection and not just the request.
    devices.selectCamera(camera);
  }
  bool resolveSelectedCamera() override {
    calls.push_back("resolve");
    return resolves;
  }
  void releaseCameraResources(CameraPreferencePolicy::ReleaseReason reason) override {
    calls.push_back("release:" + std::string(CameraPreferencePolicy::toString(reason)));
  }
  std::optional<CameraPermission> cameraPermission() override { return permission; }
  void openSystemSettings(std::string_view pane) override { calls.push_back("settings:" + std::string(pane)); }
  CameraPreviewDisplayLayer* previewLayer() override { return layerShown; }
  std::vector<std::string> breadcrumbs;
  // Drops the category and appends the transport class when the data has one: "show" with the
  // class "external" becomes "show:external", while a message without that key stays as it is.
  void addBreadcrumb(std::string_view, std::string_view message, const std::optional<TelemetryProperties>& data) override {
    std::string text(message);
    if (data)
      if (auto found = data->find("camera_transport_class"); found != data->end()) text += ":" + *found->second.string();
    breadcrumbs.push_back(text);
  }
};

}  // namespace

TEST(CameraController, TheCameraMovieIsTaggedBt709WithTheSrgbTransfer) {
  const auto tags = CameraController::cameraWriterColorProperties();
  EXPECT_EQ(tags.colorPrimaries, "BT.709");
  EXPECT_EQ(tags.transferFunction, "sRGB");
  EXPECT_EQ(tags.yCbCrMatrix, "BT.709");
}

TEST(CameraController, ANodeThatIsNoCameraCannotBeAddedAsInput) {
  TempDir dir;
  CameraController cameras;
  // The path lies in a fresh temporary directory where nothing was created, so opening it must
  // fail on any machine.
  auto session = cameras.configureSession({.uniqueID = "x", .hasVideo = true, .devicePath = dir / "video9"});
  ASSERT_FALSE(session);
  EXPECT_EQ(session.error().code, CameraError::Code::cannotAddInput);
  EXPECT_EQ(session.error().localizedDescription(), "Cannot add camera input to session");
  EXPECT_FALSE(cameras.configureSession({.uniqueID = "mic"}));  // a microphone is no camera
}

TEST(CameraController, ARealV4L2CameraDeliversBgraFrames) {
  const auto cameras = CameraDevices::list();
  if (cameras.empty()) GTEST_SKIP() << "no V4L2 video capture node on this machine (/dev/video*)";
  auto source = V4L2CameraSource::open(cameras.front().devicePath);
  ASSERT_TRUE(source) << source.error().detail;
  // Atomic, because the callback may count on another thread while this one polls.
  std::atomic<int> frames{0};
  ASSERT_TRUE((*source)->start([&](CameraFrame frame) {
    // A frame in another format or width is not counted, so wrong output shows up as the wait
    // below running out.
    if (frame.pixels.format() == PixelFormat::bgra && frame.pixels.width() == (*source)->width()) ++frames;
  }));
  EXPECT_TRUE(spinUntil([&] { return frames > 3; }, 10));
  (*source)->stop();
}

TEST(CameraPreview, TheStandInsFramesReachThePreviewWindowThroughTheGate) {
  Host host;
  auto gate = std::make_shared<CameraCaptureGenerationGate>();
  CameraPreviewRenderer renderer(gate, 24);
  host.layerShown = &renderer.displayLayer();
  std::atomic<int> stale{0};
  QObject context;
  CameraController cameras([](const CaptureDeviceInfo&) -> std::expected<std::unique_ptr<CameraFrameSource>, CameraError> {
    return std::make_unique<CameraStandIn>(160, 120, 30, [](std::int64_t) { return 200; });
  });
  auto session = cameras.configureSession(kStandInCamera);
  ASSERT_TRUE(session);
  // Activated before the session starts, so that the first frames already find their output
  // current; a frame that gets no stamp is dropped in the callback.
  gate->activate(session->outputID());
  const void* output = session->outputID();
  ASSERT_TRUE(session->start([&, output](CameraFrame frame) {
    // The stamp records under which activation the frame arrived. The second check, on the main
    // thread, catches an invalidation that happened while the frame was waiting in the queue.
    auto stamp = gate->stamp(output);  // on the camera's thread
    if (!stamp) return;
    // The context object belongs to the main thread, so the queued call runs there. Frame and
    // stamp are captured by value because the camera's callback has returned by then.
    QMetaObject::invokeMethod(&context, [&, frame, stamp] {
      // The comma with void() gives this return the type void, matching the path that runs off the
      // end of the lambda.
      if (!gate->isCurrent(*stamp)) return ++stale, void();
      // The renderer shows what the window paints.
      renderer.enqueue(frame.pixels, *stamp);
    }, Qt::QueuedConnection);
  }));
  // Waits for a picture before the window exists, so the window opens on a layer that already
  // holds one.
  ASSERT_TRUE(spinUntil([&] { return renderer.displayLayer().currentFrame().has_value(); }));

  CameraPreviewController preview(host);
  preview.show(kStandInCamera);
  auto* window = preview.window();
  ASSERT_TRUE(window);
  ASSERT_TRUE(spinUntil([&] { return window->isVisible(); }));
  EXPECT_EQ(window->size(), QSize(200, 200));
  const auto flags = window->windowFlags();
  EXPECT_TRUE(flags & Qt::FramelessWindowHint);
  EXPECT_TRUE(flags & Qt::WindowStaysOnTopHint);
  EXPECT_EQ(flags & Qt::WindowType_Mask, Qt::Tool);
  const QRect area = QGuiApplication::primaryScreen()->availableGeometry();
  // QRect::bottom() is top + height - 1, hence the + 1. For a work area of height 1040 starting at
  // 0, bottom() is 1039 and the window's top is 1039 + 1 - 20 - 200 = 820; it ends at 1020, 20
  // above the edge.
  EXPECT_EQ(window->pos(), QPoint(area.left() + 20, area.bottom() + 1 - 20 - 200));
  EXPECT_EQ(host.calls, (std::vector<std::string>{"select:usb-camera-stand-in"}));
  EXPECT_EQ(host.breadcrumbs, (std::vector<std::string>{"show:external"}));
  EXPECT_EQ(host.devices.selectedCamera()->uniqueID, "usb-camera-stand-in");

  // The window paints the camera's picture.
  spinFor(0.2);
  const QImage shown = window->grab().toImage();
  // A point on the middle column and well away from the rounded corners. The tolerance of 3 leaves
  // room for rounding on the way to the screen.
  const QColor centre = shown.pixelColor(100, 150);
  EXPECT_NEAR(centre.red(), 200, 3);

  // Releasing the camera: no frame of the old session is shown after the invalidation. Frames stamped
  // before it and delivered after it are the gate's to drop (counted as stale), never enqueued.
  const auto acceptedBeforeInvalidation = renderer.previewEnqueuedAccepted;
  // The session is stopped last, so the camera may still deliver while the gate is already
  // invalid, which is the case under test. The wait afterwards lets calls that were already queued
  // run and meet the gate's check.
  gate->invalidate();
  renderer.displayLayer().flush();
  renderer.resetRateLimit();
  session->stop();
  spinFor(0.2);
  EXPECT_FALSE(renderer.displayLayer().currentFrame());
  // Without at least one accepted frame the comparison below would also hold as 0 == 0 and prove
  // nothing.
  EXPECT_GE(renderer.previewEnqueuedAccepted, 1);
  EXPECT_EQ(renderer.previewEnqueuedAccepted, acceptedBeforeInvalidation);
}

// What the window shows besides the picture: the camera's state as a text, the rounded corners,
// and the whole content mirrored on request.
TEST(CameraPreview, TheWindowShowsTheCamerasStateAndMirrorsWhatItShows) {
  CameraPreviewDisplayLayer layer;
  CameraPreviewWindow window(&layer);
  window.show();
  ASSERT_TRUE(spinUntil([&] { return window.isVisible(); }));
  // A frame bright on its left half only.
  PixelBuffer frame = PixelBuffer::create(160, 120, PixelFormat::bgra);
  for (int y = 0; y < 120; ++y) {
    // Steps by bytesPerRow rather than 160 * 4, since rows may be padded.
    std::uint8_t* row = frame.mutablePlaneData(0) + static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow(0);
    for (int x = 0; x < 160; ++x) {
      const std::uint8_t level = x < 80 ? 230 : 20;
      row[x * 4] = row[x * 4 + 1] = row[x * 4 + 2] = level;
      row[x * 4 + 3] = 255;
    }
  }
  layer.enqueue(frame);
  ASSERT_TRUE(spinUntil([&] { return layer.currentFrame().has_value(); }));
  // Each call grabs the window anew, which renders it in its present state, so no waiting is
  // needed after a change.
  auto level = [&](int x, int y) { return window.grab().toImage().pixelColor(x, y).red(); };
  EXPECT_GT(level(50, 100), 200);
  EXPECT_LT(level(150, 100), 50);
  EXPECT_EQ(window.grab().toImage().pixelColor(1, 1).alpha(), 0);  // cut off by the rounded corner

  window.setMirrored(true);
  // The same two points are read again: the left one has gone from the bright half (230) to the
  // dark half (20), the right one the other way.
  EXPECT_LT(level(50, 100), 50);
  EXPECT_GT(level(150, 100), 200);

  // A status replaces the picture: black with the text, never the last frame.
  window.setStatus(CameraPreviewStatus{CameraPreviewStatus::Symbol::cameraOff, QStringLiteral("No Camera Selected"), {}});
  EXPECT_EQ(window.accessibleDescription(), QStringLiteral("No Camera Selected"));
  // Mirroring is still on, so the old frame would be bright at x = 150. This is the telling
  // sample; at x = 50 the frame's own level of 20 would pass as well.
  EXPECT_LT(level(150, 60), 30);
  EXPECT_LT(level(50, 60), 30);
  // Counts bright pixels in a band of 160 × 30 where the title belongs. Asking for more than 20
  // shows that something is drawn there without depending on the font.
  int bright = 0;
  const QImage shown = window.grab().toImage();
  for (int y = 95; y < 125; ++y)
    for (int x = 20; x < 180; ++x) bright += shown.pixelColor(x, y).red() > 128;
  EXPECT_GT(bright, 20) << "no text drawn under the symbol";
}

TEST(CameraPreview, OpensOnceTogglesAndRespectsPermissionAndRecording) {
  Host host;
  LogCapture log;
  CameraPreviewController preview(host);
  host.controllerExists = false;
  preview.openCameraPreviewWindow();
  EXPECT_FALSE(preview.window());  // not without a recording controller; a later call tries again
  host.controllerExists = true;
  preview.openCameraPreviewWindow();
  auto* window = preview.window();
  ASSERT_TRUE(window);
  preview.openCameraPreviewWindow();
  EXPECT_EQ(preview.window(), window);  // one window
  EXPECT_EQ(log.linesWithTag("Camera preview window created and shown (controller).").size(), 1u);

  // Toggling while recording hides the window and keeps the camera.
  host.recording = true;
  // The window is visible since the calls above, so this toggle takes the hiding branch.
  preview.toggle();
  EXPECT_FALSE(window->isVisible());
  EXPECT_TRUE(host.calls.empty());
  // Toggling again shows it, resolving the preferred camera (none here: window only).
  preview.toggle();
  EXPECT_TRUE(window->isVisible());
  // Resolving fails here, yet the window is shown: the lack of a camera does not keep it closed.
  EXPECT_EQ(host.calls, (std::vector<std::string>{"resolve"}));
  EXPECT_EQ(host.breadcrumbs.back(), "show(window-only)");
  // Idle: toggling off also releases the camera.
  host.recording = false;
  preview.toggle();
  EXPECT_FALSE(window->isVisible());
  EXPECT_EQ(host.calls.back(), "release:previewEnded");

  // Without permission: the settings open and nothing is selected or brought forward.
  host.permission = CameraPreviewHost::CameraPermission::denied;
  // Emptied so that the exact comparison below covers this one show() and nothing before it.
  host.calls.clear();
  preview.show(kStandInCamera);
  EXPECT_EQ(host.calls, (std::vector<std::string>{"settings:Camera"}));
}

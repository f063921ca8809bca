/*
 * Checks the highlight from outside and from within. The first test starts a private Xvfb split
 * into two monitors, runs a separate probe program on it, and compares the JSON the probe prints
 * with what the X server reports about the same windows. The second runs the highlight in this
 * process with verbose logging and examines the log text and the lists handed to the sink.
 */
#include "app/RecordingHighlight.h"

#include "app/AppLogTestSupport.h"

#include "platform/screen/X11Connection.h"
#include "platform/system/Clock.h"

#include <QProcess>
#include <gtest/gtest.h>
#include <xcb/randr.h>
#include <xcb/shape.h>
#include <xcb/xcbext.h>

#include <sys/uio.h>

#include <filesystem>
#include <thread>

namespace qf {
namespace {

// A display of this test's own with two monitors side by side, so that changing the monitor layout
// never disturbs the other tests on the shared display.
class TwoMonitorDisplay {
public:
  TwoMonitorDisplay() {
    for (int n = 300; n < 400 && name_.empty(); ++n) {
      // A lock file or a socket marks the display number as taken, so the next one is tried.
      if (std::filesystem::exists("/tmp/.X" + std::to_string(n) + "-lock") ||
          std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)))
        continue;
      server_.start("Xvfb", {QString(":%1").arg(n), "-screen", "0", "1920x1080x24", "-nolisten", "tcp", "+extension",
                             "RANDR", "+extension", "Composite"});
      if (!server_.waitForStarted()) return;
      const double start = hostTimeSeconds();
      // A started process does not accept clients yet; the socket file shows that it listens. It
      // is looked for every 20 ms, for at most 10 s.
      while (!std::filesystem::exists("/tmp/.X11-unix/X" + std::to_string(n)) && hostTimeSeconds() - start < 10 &&
             server_.state() == QProcess::Running)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
      if (server_.state() == QProcess::Running) name_ = ":" + std::to_string(n);
    }
    if (name_.empty()) return;
    auto opened = X11Connection::open(name_);
    if (!opened) return;
    connection_ = std::move(*opened);
    xcb_connection_t* c = connection_->get();
    // The output joins the left monitor, so it forms no monitor of its own.
    XcbReply<xcb_randr_get_screen_resources_current_reply_t> resources(xcb_randr_get_screen_resources_current_reply(
        c, xcb_randr_get_screen_resources_current(c, connection_->root()), nullptr));
    if (!resources || xcb_randr_get_screen_resources_current_outputs_length(resources.get()) < 1) return;
    const xcb_randr_output_t output = xcb_randr_get_screen_resources_current_outputs(resources.get())[0];
    // The two monitors split the 1920-wide screen into columns 0 to 959 and 960 to 1919.
    addMonitor("LEFT", 0, {output});
    addMonitor("RIGHT", 960, {});
    // Setting a monitor has no reply. Waiting for this unrelated one sends the queued requests and
    // proves the server has handled them, so both monitors exist before a client asks for the
    // layout.
    XcbReply<xcb_get_input_focus_reply_t>(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  }
  ~TwoMonitorDisplay() {
    // The connection is closed while its server still runs; only then is the server ended.
    connection_.reset();
    server_.terminate();
    server_.waitForFinished(5000);
  }
  const std::string& name() const { return name_; }
  X11Connection* connection() const { return connection_.get(); }

private:
  void addMonitor(const char* monitorName, std::int16_t x, std::vector<xcb_randr_output_t> outputs) {
    // The outputs follow the fixed part directly, as the request carries them: 24 bytes plus 4 per
    // output, so 28 for the left monitor and 24 for the right. Both are multiples of four and need
    // no padding.
    std::vector<std::uint8_t> buffer(sizeof(xcb_randr_monitor_info_t) + outputs.size() * sizeof(xcb_randr_output_t));
    auto* info = reinterpret_cast<xcb_randr_monitor_info_t*>(buffer.data());
    info->name = connection_->atom(monitorName);
    info->primary = x == 0;
    info->automatic = 0;
    info->nOutput = static_cast<std::uint16_t>(outputs.size());
    info->x = x;
    info->y = 0;
    info->width = 960;
    info->height = 1080;
    info->width_in_millimeters = 254;
    info->height_in_millimeters = 286;
    std::copy(outputs.begin(), outputs.end(), reinterpret_cast<xcb_randr_output_t*>(info + 1));
    // libxcb's own xcb_randr_set_monitor miscounts the request's length (it asserts); the request
    // is sent by hand: the fixed part, then the monitor with its outputs.
    xcb_randr_set_monitor_request_t request{};
    request.minor_opcode = XCB_RANDR_SET_MONITOR;
    request.window = connection_->root();
    // xcb_send_request may use the two entries before the pointer it is given, so the request's
    // own parts start at index 2 and the first two stay free.
    iovec parts[4] = {};
    parts[2] = {&request, sizeof request};
    parts[3] = {buffer.data(), buffer.size()};
    // Two parts, the RandR extension, the minor opcode, and 1 for a request without a reply. xcb
    // fills in the major opcode and the length from these.
    xcb_protocol_request_t protocol = {2, &xcb_randr_id, XCB_RANDR_SET_MONITOR, 1};
    xcb_send_request(connection_->get(), 0, parts + 2, &protocol);
  }

  QProcess server_;
  std::string name_;
  std::unique_ptr<X11Connection> connection_;
};

// What the server says about one window. The defaults, unmapped with empty rectangles, remain when
// a query fails.
struct WindowState {
  Rect frame;
  bool mapped = false;
  Rect shapeExtents;
};

WindowState windowState(X11Connection& connection, std::uint32_t window) {
  xcb_connection_t* c = connection.get();
  WindowState state;
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window), nullptr));
  // The geometry reply gives a position relative to the parent window, so the window's origin is
  // translated to the root to get screen coordinates.
  XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window, connection.root(), 0, 0), nullptr));
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window), nullptr));
  if (!geometry || !origin || !attributes) return state;
  state.frame = Rect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  // Viewable means that the window and all its ancestors are mapped.
  state.mapped = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  XcbReply<xcb_shape_get_rectangles_reply_t> shape(
      xcb_shape_get_rectangles_reply(c, xcb_shape_get_rectangles(c, window, XCB_SHAPE_SK_BOUNDING), nullptr));
  if (shape) {
    // Joins the shape's rectangles into one bounding box. The start values are reversed extremes,
    // so the first rectangle replaces all four; with no rectangles maxX stays below minX and the
    // extents stay empty.
    int minX = 1 << 30, minY = 1 << 30, maxX = -(1 << 30), maxY = -(1 << 30);
    const auto* rectangles = xcb_shape_get_rectangles_rectangles(shape.get());
    for (int i = 0; i < xcb_shape_get_rectangles_rectangles_length(shape.get()); ++i) {
      minX = std::min<int>(minX, rectangles[i].x);
      minY = std::min<int>(minY, rectangles[i].y);
      maxX = std::max<int>(maxX, rectangles[i].x + rectangles[i].width);
      maxY = std::max<int>(maxY, rectangles[i].y + rectangles[i].height);
    }
    if (maxX > minX) state.shapeExtents = Rect(minX, minY, maxX - minX, maxY - minY);
  }
  return state;
}

TEST(RecordingHighlightTest, HighlightFramesTheTargetOnItsMonitor) {
  TwoMonitorDisplay display;
  ASSERT_FALSE(display.name().empty()) << "could not start a private Xvfb";
  QProcess probe;
  auto environment = QProcessEnvironment::systemEnvironment();
  environment.insert("DISPLAY", QString::fromStdString(display.name()));
  // An inherited platform choice could keep the probe off the private X display.
  environment.remove("QT_QPA_PLATFORM");
  probe.setProcessEnvironment(environment);
  // A window of 400 × 300 at (1200, 200): on the right monitor, 240 px from its left edge.
  probe.start(QF_HIGHLIGHT_PROBE, {"1200", "200", "400", "300"});
  ASSERT_TRUE(probe.waitForStarted());
  ASSERT_TRUE(probe.waitForReadyRead(30000)) << probe.readAllStandardError().toStdString();
  const Json shown = Json::parse(probe.readLine().toStdString());

  ASSERT_EQ(shown["screens"].size(), 2u) << shown.dump();
  ASSERT_EQ(shown["windows"].size(), 2u);
  std::vector<std::uint32_t> ids;
  for (const auto& window : shown["windows"]) ids.push_back(window["id"].get<std::uint32_t>());
  // The sink must have received every window's number in window order, including that of the
  // unmapped one on the left.
  EXPECT_EQ(shown["reported"].get<std::vector<std::uint32_t>>(), ids);

  // Counts the screens that reach the frame checks; without it, a layout with no screen at 960
  // would skip them unnoticed.
  int framed = 0;
  for (std::size_t i = 0; i < 2; ++i) {
    const auto& screenFrame = shown["screens"][i]["frame"];
    const Rect expectedFrame(screenFrame[0], screenFrame[1], screenFrame[2], screenFrame[3]);
    const WindowState state = windowState(*display.connection(), ids[i]);
    EXPECT_EQ(state.frame, expectedFrame) << "window " << i;
    const bool onRight = expectedFrame.minX() == 960;
    EXPECT_EQ(state.mapped, onRight) << "window " << i;
    if (!onRight) {
      EXPECT_TRUE(shown["windows"][i]["cutout"].is_null());
      continue;
    }
    ++framed;
    // Relative to the right monitor: 1200 - 960 = 240 across, and 200 down because the monitor
    // starts at 0.
    EXPECT_EQ(shown["windows"][i]["cutout"], (Json{240, 200, 400, 300}));
    // The window is shaped to a frame just around the target.
    const int w = RecordingHighlightOverlayView::kFrameWidth;
    // With a width of 4 this is (236, 196, 408, 308). A ring drawn inside the target would give
    // the target's own rectangle instead.
    EXPECT_EQ(state.shapeExtents, Rect(240 - w, 200 - w, 400 + 2 * w, 300 + 2 * w));
  }
  EXPECT_EQ(framed, 1);
  // The window list's display of the target is the right monitor.
  for (const auto& screen : shown["screens"])
    if (screen["frame"][0] == 960) {
      EXPECT_EQ(shown["targetDisplayID"], screen["displayID"]);
    }

  // The end of its input is the probe's cue to go on: a second line is then expected, where
  // "windows" is a count and no longer a list.
  probe.closeWriteChannel();
  ASSERT_TRUE(probe.waitForFinished(15000));
  const Json hidden = Json::parse(probe.readLine().toStdString());
  EXPECT_TRUE(hidden["reported"].empty());
  EXPECT_EQ(hidden["windows"], 0);
  EXPECT_EQ(probe.exitCode(), 0);
}

}  // namespace
}  // namespace qf

namespace qf {
namespace {

TEST(RecordingHighlightLogTest, TitlesAndScreenNamesStayOutOfTheLogFile) {
  // Debug lines are written only when verbose; turn that on for this test alone.
  const LogConfiguration saved = LogSystem::configuration();
  LogConfiguration verbose = saved;
  verbose.verbose = true;
  LogSystem::configure(verbose);

  WindowInfo info;
  info.id = 42;
  info.appName = "Mailer";
  info.windowName = "Secret merger plans";
  info.frame = Rect(100, 100, 300, 200);
  std::vector<std::vector<std::uint32_t>> reported;
  // Earlier tests may have logged too, so only the text added from here on is examined.
  const auto before = test::logText().size();
  {
    // The inner scope ends the highlight while verbose logging is still on, so a line or report
    // from its destructor would be caught as well.
    RecordingHighlight highlight([&](const std::vector<std::uint32_t>& ids) { reported.push_back(ids); });
    const auto geometry = ScreenGeometry::current();
    ASSERT_FALSE(geometry.screens().empty());
    highlight.showRecordingHighlight(AppStateTarget::window(info), geometry);
    EXPECT_EQ(highlight.recordingHighlightWindows().size(), geometry.screens().size());
    highlight.hideRecordingHighlight();
    highlight.hideRecordingHighlight();  // nothing shown: no line, no report
  }
  const std::string log = test::logText().substr(before);
  // Restored ahead of the assertions that follow, since a failing ASSERT leaves the test at once.
  LogSystem::configure(saved);

  // One list from showing and one empty list from the first hide. The hide at the start of
  // showing, the second hide and the destructor find no windows and add nothing.
  ASSERT_EQ(reported.size(), 2u);
  EXPECT_FALSE(reported[0].empty());
  EXPECT_TRUE(reported[1].empty());
  // Finding these lines with their masked fields proves that debug output was written, so the
  // missing title below is not due to an empty log.
  EXPECT_NE(log.find("[RECORD_HIGHLIGHT] Showing highlight overlays target=<private>"), std::string::npos) << log;
  EXPECT_NE(log.find("[RECORD_HIGHLIGHT] Overlay added screen=<private>"), std::string::npos) << log;
  EXPECT_EQ(log.find("Secret merger plans"), std::string::npos) << log;
  const auto hiding = log.find("[RECORD_HIGHLIGHT] Hiding recording highlight overlays.");
  ASSERT_NE(hiding, std::string::npos);
  EXPECT_EQ(log.find("[RECORD_HIGHLIGHT] Hiding", hiding + 1), std::string::npos);
}

}  // namespace
}  // namespace qf

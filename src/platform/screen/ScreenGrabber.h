#pragma once
// The X side of one screen stream, used only on the stream's grab thread: it opens its own
// connection, watches for changes (DAMAGE), for the display going away (RandR) and for the
// captured window being destroyed, and reads frames with MIT-SHM:
//   - a display or an area: one grab of the root window;
//   - a display leaving windows out: the root grab, then each left-out window's rectangle painted
//     again from the background and the windows beneath it, read from their Composite pixmaps
//     (all top-levels are redirected while the stream runs, so their pixels exist even where
//     covered);
//   - a display showing only some windows: those windows' pixmaps over black;
//   - one window: its Composite pixmap, wherever it is and whatever covers it.
#include "platform/media/PixelBuffer.h"
#include "platform/screen/ContentFilter.h"
#include "platform/screen/ScreenCaptureError.h"
#include "platform/screen/ShmImagePool.h"
#include "platform/screen/StreamConfiguration.h"
#include "platform/screen/StreamSample.h"
#include "platform/screen/X11Connection.h"

#include <QRect>

#include <expected>
#include <map>
#include <memory>
#include <string>
#include <vector>

namespace qf {

class ScreenGrabber {
public:
  struct Frame {
    FrameStatus status = FrameStatus::complete;
    PixelBuffer pixels;       // complete frames only
    FrameInfo info;
    bool droppedForQueueDepth = false;  // every picture of the queue was still held
  };

  static std::expected<std::unique_ptr<ScreenGrabber>, ScreenCaptureError> create(const ContentFilter& filter,
                                                                               const StreamConfiguration& configuration,
                                                                               const std::string& displayName);
  ~ScreenGrabber();

  // Handles what the server reported since the last call; an error ends the stream.
  std::expected<void, ScreenCaptureError> processEvents(double nowSeconds);
  // Reads the next frame: idle when nothing changed since the last complete one.
  std::expected<Frame, ScreenCaptureError> grab(double nowSeconds);

  int connectionFileDescriptor() const { return xcb_get_file_descriptor(connection_->get()); }

private:
  struct TopLevel {
    xcb_window_t id = 0;
    QRect rect;  // outer rectangle, border included, on the root
    int borderWidth = 0;
    bool viewable = false;
  };
  struct Identity {
    std::int64_t processID = 0;
    std::vector<xcb_window_t> windows;  // the top-level and, under a window manager, its clients
  };

  ScreenGrabber(std::unique_ptr<X11Connection> connection, ContentFilter filter, StreamConfiguration configuration);
  std::expected<void, ScreenCaptureError> setUp();
  std::expected<void, ScreenCaptureError> setUpDisplay();
  std::expected<void, ScreenCaptureError> setUpWindow();
  void createBackgroundReader();
  std::expected<void, ScreenCaptureError> checkDisplay();

  std::expected<Frame, ScreenCaptureError> grabDisplay(double nowSeconds);
  std::expected<Frame, ScreenCaptureError> grabWindow(double nowSeconds);

  // MIT-SHM read of `rect` of `drawable` into `segment`; the X error code when it fails.
  std::expected<void, std::uint8_t> shmGet(xcb_drawable_t drawable, QRect rect, ShmSegment& segment);
  std::vector<TopLevel> queryTopLevels();
  const Identity& identityOf(xcb_window_t topLevel);
  bool isLeftOut(const TopLevel& window);
  bool isKept(const TopLevel& window);
  // Paints `region` (root coordinates) of the picture at `image` (whose top-left is `origin` on
  // the root) from the background and the windows `keep` accepts, bottom to top.
  template <typename Keep>
  void paintRegion(std::uint8_t* image, int bytesPerRow, QPoint origin, QRect region, const std::vector<TopLevel>& stack,
                   bool withBackground, Keep keep);
  // Copies or scales a BGRA source into a picture of the output size at `destination`, then
  // converts to the output format.
  PixelBuffer deliverConverted(const std::uint8_t* source, int sourceBytesPerRow, QSize sourceSize, QRect destination);

  std::unique_ptr<X11Connection> connection_;
  ContentFilter filter_;
  StreamConfiguration configuration_;
  QSize outputSize_;
  QRect sourceRect_;  // display kinds: the root rectangle read

  std::uint32_t damage_ = 0;
  bool changed_ = true;   // nothing delivered yet counts as changed
  bool everDelivered_ = false;
  double lastDisplayCheckSeconds_ = 0;
  bool displayCheckDue_ = false;

  // Window filter.
  xcb_window_t window_ = 0;
  QRect windowRect_;  // inside area on the root
  int windowBorder_ = 0;
  bool windowViewable_ = true;

  // Composition.
  xcb_window_t background_ = 0;
  xcb_pixmap_t backgroundPixmap_ = 0;
  std::map<xcb_window_t, Identity> identities_;

  std::shared_ptr<ShmImagePool> directPool_;  // output-sized, wrapped and delivered as is
  std::unique_ptr<ShmSegment> scratch_;       // source-sized, converted from
  std::unique_ptr<ShmSegment> patch_;         // window pieces while composing
  std::unique_ptr<PixelBufferPool> outputPool_;
  std::vector<std::uint8_t> intermediate_;    // scaled BGRA before a 4:2:0 conversion
};

}  // namespace qf

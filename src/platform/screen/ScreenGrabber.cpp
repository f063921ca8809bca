/*
 * Reads a display or a single window from an X server through shared memory and delivers pictures
 * of one fixed size and pixel format. `create` checks the settings, opens the connection and runs
 * `setUp`, which asks the server for change reports and allocates the buffers. After that the
 * caller alternates `processEvents`, which turns X events into flags such as `changed_` and
 * `windowViewable_`, with `grab`, which uses those flags to choose between an idle frame and a new
 * read. BGRA pictures that already have the output size skip conversion; the rest go through
 * `deliverConverted`.
 */
#include "platform/screen/ScreenGrabber.h"

#include "platform/media/BgraScale.h"
#include "platform/media/PixelConversion.h"

#include <libyuv/convert_from_argb.h>
#include <xcb/composite.h>
#include <xcb/damage.h>
#include <xcb/randr.h>
#include <xcb/shape.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>

namespace qf {

namespace {

using Code = ScreenCaptureError::Code;

// RandR monitors are re-read at this interval as well as on its events: a monitor removed with
// RRDeleteMonitor raises no event on some servers.
constexpr double kDisplayCheckIntervalSeconds = 0.5;

ScreenCaptureError fail(Code code, std::string detail) { return ScreenCaptureError{code, std::move(detail)}; }

// Rounds outwards to whole pixels, so no partly covered pixel is lost: x from 0.5 to 10.5 becomes
// 0 to 11.
QRect toRect(const QRectF& rect) { return rect.toAlignedRect(); }

// Black in every format the stream delivers.
void paintBlack(std::uint8_t* image, int bytesPerRow, QRect area) {
  // `bottom()` is the last row inside the rectangle, hence `<=`. An empty area has its bottom
  // above its top and paints nothing.
  for (int y = area.top(); y <= area.bottom(); ++y)
    std::memset(image + static_cast<std::size_t>(y) * bytesPerRow + static_cast<std::size_t>(area.left()) * 4, 0,
                static_cast<std::size_t>(area.width()) * 4);
}

}  // namespace

// `outputSize_` is computed from the member `configuration_`, since the parameter has been moved
// from by then. Members are initialised in declaration order, so `configuration_` must stay
// declared before `outputSize_`.
ScreenGrabber::ScreenGrabber(std::unique_ptr<X11Connection> connection, ContentFilter filter, StreamConfiguration configuration)
    : connection_(std::move(connection)), filter_(std::move(filter)), configuration_(std::move(configuration)),
      outputSize_(configuration_.width, configuration_.height) {}

ScreenGrabber::~ScreenGrabber() {
  // The destructor's body runs before the members are destroyed, so the pool is closed while the
  // connection still exists.
  if (directPool_) directPool_->close();
  // The server undoes redirection, damage and the helper window when the connection closes.
}

// Construction is split in two because a constructor cannot return an error: the object is built
// first, then `setUp` does everything that may fail. If it fails, the half-built grabber is
// destroyed here, and its connection with it. The checks on the settings come first, so bad
// settings never open a connection.
std::expected<std::unique_ptr<ScreenGrabber>, ScreenCaptureError> ScreenGrabber::create(
    const ContentFilter& filter, const StreamConfiguration& configuration, const std::string& displayName) {
  // At the upper limit a BGRA picture takes 16384 * 16384 * 4 = 1,073,741,824 bytes, which still
  // fits a 32-bit int.
  if (configuration.width <= 0 || configuration.height <= 0 || configuration.width > 16384 || configuration.height > 16384)
    return std::unexpected(fail(Code::invalidParameter, "picture size must be positive"));
  // These formats keep one colour sample for each block of 2 by 2 pixels, so an odd width or
  // height would leave half a block.
  if (isFourTwoZero(configuration.pixelFormat) && (configuration.width % 2 || configuration.height % 2))
    return std::unexpected(fail(Code::invalidParameter, "4:2:0 pictures need an even size"));
  if (configuration.queueDepth < StreamConfiguration::kMinimumQueueDepth ||
      configuration.queueDepth > StreamConfiguration::kMaximumQueueDepth)
    return std::unexpected(fail(Code::invalidParameter, "queue depth out of range"));
  auto connection = X11Connection::open(displayName);
  if (!connection) return std::unexpected(fail(Code::cannotConnect, connection.error().message()));
  std::unique_ptr<ScreenGrabber> grabber(new ScreenGrabber(std::move(*connection), filter, configuration));
  if (auto ready = grabber->setUp(); !ready) return std::unexpected(ready.error());
  return grabber;
}

std::expected<void, ScreenCaptureError> ScreenGrabber::setUp() {
  const auto& extensions = connection_->extensions();
  if (!extensions.shm.present) return std::unexpected(fail(Code::extensionMissing, "MIT-SHM is not offered"));
  // Every read assumes 4 bytes per pixel, which depth 24 and 32 have on every server we run on.
  bool fourBytes = false;
  // The server lists its pixel layouts by depth, and only the entry for the root's depth counts.
  // If none matches, `fourBytes` stays false and set-up fails.
  for (auto it = xcb_setup_pixmap_formats_iterator(xcb_get_setup(connection_->get())); it.rem; xcb_format_next(&it))
    if (it.data->depth == connection_->screen().root_depth) fourBytes = it.data->bits_per_pixel == 32;
  if (!fourBytes || connection_->screen().root_depth < 24)
    return std::unexpected(fail(Code::invalidParameter, "the display's depth is not 24 or 32 bits"));

  // Has to run before the sizes are compared below, because it fills in `windowRect_` or
  // `sourceRect_`.
  auto ready = filter_.kind() == ContentFilter::Kind::window ? setUpWindow() : setUpDisplay();
  if (!ready) return ready;

  const QSize source = filter_.kind() == ContentFilter::Kind::window ? windowRect_.size() : sourceRect_.size();
  // In the direct case the server writes straight into the memory that is delivered, with no copy
  // or conversion. Both grab functions test `directPool_` and read into `scratch_` when it is
  // null.
  const bool direct = source == outputSize_ && configuration_.pixelFormat == PixelFormat::bgra;
  if (direct)
    directPool_ = ShmImagePool::create(*connection_, outputSize_.width(), outputSize_.height(), configuration_.queueDepth);
  // Also beside a direct pool: a window resized away from the picture's size is converted from then on.
  outputPool_ = std::make_unique<PixelBufferPool>(PixelBufferPool::Attributes{
      outputSize_.width(), outputSize_.height(), configuration_.pixelFormat, configuration_.queueDepth});
  const bool composing = filter_.leavesWindowsOut() || filter_.kind() == ContentFilter::Kind::displayIncludingWindows;
  if (composing) {
    const xcb_screen_t& screen = connection_->screen();
    // Holds one window's part of the picture at a time while `paintRegion` composes. Those parts
    // are cut to the source rectangle, which lies within the screen, so a buffer for the whole
    // screen is enough: 1920 by 1080 takes 8,294,400 bytes plus 64.
    patch_ = ShmSegment::create(*connection_, static_cast<std::size_t>(screen.width_in_pixels) * screen.height_in_pixels * 4 + 64);
    if (!patch_) return std::unexpected(fail(Code::extensionMissing, "shared memory segment refused"));
  }
  // Several set-up requests have no reply and may still sit in the client's buffer. Flushing sends
  // them, and a connection found broken is reported now instead of at the first grab.
  xcb_flush(connection_->get());
  if (!connection_->isAlive()) return std::unexpected(fail(Code::connectionLost, "connection broke during set-up"));
  return {};
}

std::expected<void, ScreenCaptureError> ScreenGrabber::setUpDisplay() {
  xcb_connection_t* c = connection_->get();
  const xcb_window_t root = connection_->root();
  const auto& extensions = connection_->extensions();
  // Runs first because it sets `sourceRect_`, from which `scratch_` is sized. At this stage each
  // of its failures means there is nothing to record, so only the detail is kept and the code
  // becomes `noCaptureSource`.
  if (auto present = checkDisplay(); !present) return std::unexpected(fail(Code::noCaptureSource, present.error().detail));

  if (filter_.leavesWindowsOut() && !extensions.composite.present)
    return std::unexpected(fail(Code::exclusionUnavailable, "Composite is not offered; windows cannot be left out"));
  if (filter_.kind() == ContentFilter::Kind::displayIncludingWindows && !extensions.composite.present)
    return std::unexpected(fail(Code::extensionMissing, "Composite is needed to show only some windows"));
  if (filter_.leavesWindowsOut() || filter_.kind() == ContentFilter::Kind::displayIncludingWindows) {
    // Before anything else: windows mapped from now on get their own pixmap from the start.
    xcb_composite_redirect_subwindows(c, root, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
    // Comes after the redirection of the root's children and is needed only when windows are left
    // out, since only then must the background behind them be painted again.
    if (filter_.leavesWindowsOut()) createBackgroundReader();
  }
  // `processEvents` answers these events with a fresh `checkDisplay`.
  if (extensions.randr.present)
    xcb_randr_select_input(c, root,
                           XCB_RANDR_NOTIFY_MASK_SCREEN_CHANGE | XCB_RANDR_NOTIFY_MASK_CRTC_CHANGE |
                               XCB_RANDR_NOTIFY_MASK_OUTPUT_CHANGE);
  if (extensions.damage.present) {
    damage_ = xcb_generate_id(c);
    // At this level the server sends one event when the damaged region stops being empty, and then
    // no more until the region is emptied. The subtract request in the grab functions is what
    // makes the next event possible.
    xcb_damage_create(c, damage_, root, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }
  scratch_ = ShmSegment::create(*connection_, static_cast<std::size_t>(sourceRect_.width()) * sourceRect_.height() * 4 + 64);
  if (!scratch_) return std::unexpected(fail(Code::extensionMissing, "shared memory segment refused"));
  return {};
}

// Finds the display again and works out which part of the root to read. The first call, from
// set-up, fixes the size of `sourceRect_`; later calls accept a new position but not a new size.
// On failure `sourceRect_` keeps its old value.
std::expected<void, ScreenCaptureError> ScreenGrabber::checkDisplay() {
  const ShareableDisplay& target = filter_.targetDisplay();
  auto displays = loadDisplays(*connection_);
  auto found = std::find_if(displays.begin(), displays.end(),
                            [&](const ShareableDisplay& d) { return d.displayID == target.displayID; });
  if (found == displays.end()) return std::unexpected(fail(Code::displayDisconnected, "display " + target.name + " is gone"));
  QRect display = toRect(found->frame);
  QRect source = display;
  // The configured rectangle is relative to the display, while reads use root coordinates. For a
  // 1280 by 1024 display at (1920, 0), a rectangle of 800 by 600 at (100, 50) becomes one at
  // (2020, 50). What sticks out of the display is cut off.
  if (!configuration_.sourceRect.isEmpty()) source = toRect(configuration_.sourceRect.translated(found->frame.topLeft())) & display;
  const xcb_screen_t& screen = connection_->screen();
  // Reading a window's image beyond the screen's edge is an X error, so the rectangle is cut to
  // the root as well.
  source &= QRect(0, 0, screen.width_in_pixels, screen.height_in_pixels);
  if (source.isEmpty()) return std::unexpected(fail(Code::invalidParameter, "the source rectangle lies outside the display"));
  // The buffers and the row length of a direct picture were fixed at set-up, so a different size
  // cannot be followed and ends the capture. On the first call `sourceRect_` is still empty and
  // the test is skipped.
  if (!sourceRect_.isEmpty() && source.size() != sourceRect_.size())
    return std::unexpected(fail(Code::displayDisconnected, "display " + target.name + " changed size"));
  sourceRect_ = source;
  return {};
}

// Leaves `backgroundPixmap_` unset when the Shape extension is missing, and `paintRegion` then
// paints black in place of the background. The order of the requests matters: mark, input shape,
// redirection and stacking are in place before the window is mapped, so it never shows or catches
// a click, and its pixmap can be named only once it is mapped.
void ScreenGrabber::createBackgroundReader() {
  // The root's background is not kept anywhere once windows cover it. A full-screen child with a
  // ParentRelative background, redirected by hand and so never shown, holds it in its pixmap. It
  // lies lowest, takes no input (empty input shape) and is marked so it is never listed as content.
  if (!connection_->extensions().shape.present) return;  // without it the helper would eat clicks
  xcb_connection_t* c = connection_->get();
  const xcb_screen_t& screen = connection_->screen();
  background_ = xcb_generate_id(c);
  // The values must follow the order of their mask bits, back pixmap before override-redirect.
  // Override-redirect keeps a window manager from framing or moving the helper.
  std::uint32_t values[] = {XCB_BACK_PIXMAP_PARENT_RELATIVE, 1};
  xcb_create_window(c, XCB_COPY_FROM_PARENT, background_, screen.root, 0, 0, screen.width_in_pixels, screen.height_in_pixels,
                    0, XCB_WINDOW_CLASS_INPUT_OUTPUT, XCB_COPY_FROM_PARENT, XCB_CW_BACK_PIXMAP | XCB_CW_OVERRIDE_REDIRECT,
                    values);
  std::uint32_t mark = 1;
  xcb_change_property(c, XCB_PROP_MODE_REPLACE, background_, connection_->atom(kCaptureHelperWindowProperty),
                      XCB_ATOM_CARDINAL, 32, 1, &mark);
  // Setting the shape to a list of zero rectangles makes the input region empty, so clicks pass to
  // whatever lies beneath.
  xcb_shape_rectangles(c, XCB_SHAPE_SO_SET, XCB_SHAPE_SK_INPUT, XCB_CLIP_ORDERING_UNSORTED, background_, 0, 0, 0, nullptr);
  xcb_composite_redirect_window(c, background_, XCB_COMPOSITE_REDIRECT_MANUAL);
  // With no sibling named, this mode puts the window at the very bottom of the stack.
  std::uint32_t below = XCB_STACK_MODE_BELOW;
  xcb_configure_window(c, background_, XCB_CONFIG_WINDOW_STACK_MODE, &below);
  xcb_map_window(c, background_);
  backgroundPixmap_ = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, background_, backgroundPixmap_);
}

std::expected<void, ScreenCaptureError> ScreenGrabber::setUpWindow() {
  xcb_connection_t* c = connection_->get();
  const auto& extensions = connection_->extensions();
  if (!extensions.composite.present)
    return std::unexpected(fail(Code::extensionMissing, "Composite is needed to read a window"));
  window_ = filter_.targetWindow().windowID;
  // Asks for the destroy, unmap, map and configure events that `processEvents` handles. It is
  // requested before the size and map state are read, so a change after those reads arrives as an
  // event and is not missed.
  std::uint32_t mask = XCB_EVENT_MASK_STRUCTURE_NOTIFY;
  // The checked form waits for the server's answer, so a window that does not exist is found here
  // and not later as a stray error event.
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(c, xcb_change_window_attributes_checked(c, window_, XCB_CW_EVENT_MASK, &mask)));
  if (error) return std::unexpected(fail(Code::noCaptureSource, "window " + std::to_string(window_) + " does not exist"));
  XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, xcb_get_geometry(c, window_), nullptr));
  XcbReply<xcb_get_window_attributes_reply_t> attributes(
      xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, window_), nullptr));
  // The geometry's own x and y are relative to the parent, which may be a window manager's frame.
  // Translating the window's (0, 0) gives its place on the root.
  XcbReply<xcb_translate_coordinates_reply_t> origin(
      xcb_translate_coordinates_reply(c, xcb_translate_coordinates(c, window_, connection_->root(), 0, 0), nullptr));
  if (!geometry || !attributes || !origin) return std::unexpected(fail(Code::noCaptureSource, "window vanished"));
  // Input-only windows have no picture at all, and other depths would break the assumption of 4
  // bytes per pixel.
  if (attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT || (geometry->depth != 24 && geometry->depth != 32))
    return std::unexpected(fail(Code::invalidParameter, "the window has no 24 or 32 bit pixels"));
  windowRect_ = QRect(origin->dst_x, origin->dst_y, geometry->width, geometry->height);
  // `windowRect_` excludes the border but the window's pixmap includes it, so `grabWindow` needs
  // the width to skip it.
  windowBorder_ = geometry->border_width;
  windowViewable_ = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
  // Gives the window a pixmap of its own, which can be read in full even where other windows cover
  // it. Automatic redirection leaves it to the server to keep the window visible on the screen.
  xcb_composite_redirect_window(c, window_, XCB_COMPOSITE_REDIRECT_AUTOMATIC);
  if (extensions.damage.present) {
    damage_ = xcb_generate_id(c);
    xcb_damage_create(c, damage_, window_, XCB_DAMAGE_REPORT_LEVEL_NON_EMPTY);
  }
  // Sized for the largest window the screen holds, so a resize needs no new segment.
  const xcb_screen_t& screen = connection_->screen();
  // A window may already be larger than the screen, so the larger value is taken for each side. On
  // a 1920 by 1080 screen, a window of 2000 by 900 with a border of 2 needs 2004 * 1080 * 4 =
  // 8,657,280 bytes. The cast makes the product a `size_t`.
  const std::size_t largest = static_cast<std::size_t>(std::max<int>(screen.width_in_pixels, windowRect_.width() + 2 * windowBorder_)) *
                              std::max<int>(screen.height_in_pixels, windowRect_.height() + 2 * windowBorder_) * 4;
  scratch_ = ShmSegment::create(*connection_, largest + 64);
  if (!scratch_) return std::unexpected(fail(Code::extensionMissing, "shared memory segment refused"));
  return {};
}

// Takes every waiting event without blocking and records what it means for the next grab; it reads
// no pixels itself. An error returned here says that the source or the connection is gone.
std::expected<void, ScreenCaptureError> ScreenGrabber::processEvents(double nowSeconds) {
  xcb_connection_t* c = connection_->get();
  const auto& extensions = connection_->extensions();
  while (XcbReply<xcb_generic_event_t> event{xcb_poll_for_event(c)}) {
    // The top bit only marks events sent by another client, so it is masked off before the type is
    // compared. Type 0 is an error report.
    const std::uint8_t type = event->response_type & 0x7f;
    if (type == 0) {
      auto* error = reinterpret_cast<xcb_generic_error_t*>(event.get());
      // The captured window may go between our requests; its destroy event follows or preceded.
      if (window_ && (error->error_code == XCB_WINDOW || error->error_code == XCB_DRAWABLE) && error->resource_id == window_)
        return std::unexpected(fail(Code::windowDestroyed, "window is gone"));
      // Other errors are expected: requests such as naming a pixmap are sent unchecked and fail
      // when their window disappears in the meantime.
      continue;
    }
    // The server assigns each extension the start of its event numbers at run time, so the type is
    // compared with that start plus the event's own number.
    if (extensions.damage.present && type == extensions.damage.firstEvent + XCB_DAMAGE_NOTIFY) {
      changed_ = true;
    } else if (extensions.randr.present && (type == extensions.randr.firstEvent + XCB_RANDR_SCREEN_CHANGE_NOTIFY ||
                                            type == extensions.randr.firstEvent + XCB_RANDR_NOTIFY)) {
      displayCheckDue_ = true;
    } else if (type == XCB_DESTROY_NOTIFY) {
      auto* destroy = reinterpret_cast<xcb_destroy_notify_event_t*>(event.get());
      if (window_ && destroy->window == window_) return std::unexpected(fail(Code::windowDestroyed, "window destroyed"));
    } else if (type == XCB_UNMAP_NOTIFY) {
      if (window_ && reinterpret_cast<xcb_unmap_notify_event_t*>(event.get())->window == window_) windowViewable_ = false;
    } else if (type == XCB_MAP_NOTIFY) {
      // Mapping gives the window a new pixmap, so the picture counts as changed even before any
      // damage is reported.
      if (window_ && reinterpret_cast<xcb_map_notify_event_t*>(event.get())->window == window_) windowViewable_ = changed_ = true;
    } else if (type == XCB_CONFIGURE_NOTIFY) {
      auto* configure = reinterpret_cast<xcb_configure_notify_event_t*>(event.get());
      if (window_ && configure->window == window_) {
        // A move of a reparented window reports parent coordinates; only the size matters here.
        windowRect_.setSize(QSize(configure->width, configure->height));
        windowBorder_ = configure->border_width;
        changed_ = true;
      }
    }
  }
  // `xcb_poll_for_event` returns null both for an empty queue and for a broken connection, so the
  // end of the loop alone does not tell which it was.
  if (!connection_->isAlive())
    return std::unexpected(fail(Code::connectionLost, "X connection error " + std::to_string(connection_->connectionError())));
  // A RandR event triggers the check at once, otherwise it runs when half a second has passed. A
  // captured window has its own events and needs no display check.
  if (filter_.kind() != ContentFilter::Kind::window &&
      (displayCheckDue_ || nowSeconds - lastDisplayCheckSeconds_ >= kDisplayCheckIntervalSeconds)) {
    displayCheckDue_ = false;
    lastDisplayCheckSeconds_ = nowSeconds;
    if (auto present = checkDisplay(); !present) {
      // A connection that broke during the check can look like a missing display, so it is tested
      // first to report the right cause.
      if (!connection_->isAlive()) return std::unexpected(fail(Code::connectionLost, "X connection lost"));
      return std::unexpected(fail(Code::displayDisconnected, present.error().detail));
    }
  }
  return {};
}

// Copies `rect`, given in the drawable's own coordinates, to the start of the segment and waits
// until the server is done. Rows are packed at width * 4 bytes, so the segment must hold width *
// height * 4. Failure gives the X error code, or 0 when there was neither a reply nor an error, as
// on a lost connection.
std::expected<void, std::uint8_t> ScreenGrabber::shmGet(xcb_drawable_t drawable, QRect rect, ShmSegment& segment) {
  xcb_connection_t* c = connection_->get();
  xcb_generic_error_t* rawError = nullptr;
  XcbReply<xcb_shm_get_image_reply_t> reply(xcb_shm_get_image_reply(
      c,
      xcb_shm_get_image(c, drawable, static_cast<std::int16_t>(rect.x()), static_cast<std::int16_t>(rect.y()),
                        static_cast<std::uint16_t>(rect.width()), static_cast<std::uint16_t>(rect.height()), ~0u,
                        XCB_IMAGE_FORMAT_Z_PIXMAP, segment.seg, 0),
      &rawError));
  // xcb allocates the error and leaves it to the caller, so it is wrapped at once to be freed on
  // each path.
  XcbReply<xcb_generic_error_t> error(rawError);
  if (!reply) return std::unexpected(error ? error->error_code : std::uint8_t{0});
  return {};
}

// Relies on `processEvents` having run just before, because `changed_` is set from events and this
// function does not fetch them.
std::expected<ScreenGrabber::Frame, ScreenCaptureError> ScreenGrabber::grab(double nowSeconds) {
  Frame frame;
  frame.info.displayTimeSeconds = nowSeconds;
  // Idle needs three things: a picture was delivered before, nothing has changed since, and the
  // server reports damage. Without the Damage extension `damage_` stays zero and every call reads
  // the source again.
  if (everDelivered_ && !changed_ && damage_) {
    frame.status = FrameStatus::idle;
    frame.info.status = FrameStatus::idle;
    return frame;
  }
  return filter_.kind() == ContentFilter::Kind::window ? grabWindow(nowSeconds) : grabDisplay(nowSeconds);
}

// Lists the root's children from bottom to top, the order in which `paintRegion` must draw them.
// If the server does not answer, the list is empty.
std::vector<ScreenGrabber::TopLevel> ScreenGrabber::queryTopLevels() {
  xcb_connection_t* c = connection_->get();
  std::vector<TopLevel> stack;
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, connection_->root()), nullptr));
  if (!tree) return stack;
  const xcb_window_t* children = xcb_query_tree_children(tree.get());
  const int count = xcb_query_tree_children_length(tree.get());
  std::vector<xcb_get_window_attributes_cookie_t> attributeCookies(static_cast<std::size_t>(count));
  std::vector<xcb_get_geometry_cookie_t> geometryCookies(static_cast<std::size_t>(count));
  // All requests go out before the first reply is awaited, so the whole list costs about one round
  // trip instead of two for each window.
  for (int i = 0; i < count; ++i) {
    attributeCookies[i] = xcb_get_window_attributes(c, children[i]);
    geometryCookies[i] = xcb_get_geometry(c, children[i]);
  }
  std::set<xcb_window_t> present;
  for (int i = 0; i < count; ++i) {
    XcbReply<xcb_get_window_attributes_reply_t> attributes(xcb_get_window_attributes_reply(c, attributeCookies[i], nullptr));
    XcbReply<xcb_get_geometry_reply_t> geometry(xcb_get_geometry_reply(c, geometryCookies[i], nullptr));
    // A window destroyed since the tree was read has no reply and is skipped. Both replies are
    // collected before the test, so neither stays queued in the connection.
    if (!attributes || !geometry || attributes->_class != XCB_WINDOW_CLASS_INPUT_OUTPUT) continue;
    present.insert(children[i]);
    TopLevel window;
    window.id = children[i];
    window.borderWidth = geometry->border_width;
    // The geometry's position is the outer corner of the border, but its size leaves the border
    // out. A window of 800 by 600 at (100, 50) with a border of 2 covers 804 by 604 from (100,
    // 50), which matches its pixmap.
    window.rect = QRect(geometry->x, geometry->y, geometry->width + 2 * geometry->border_width,
                        geometry->height + 2 * geometry->border_width);
    window.viewable = attributes->map_state == XCB_MAP_STATE_VIEWABLE;
    stack.push_back(window);
  }
  // X window ids can be used again, so what was remembered about a vanished window must not be
  // applied to a later one.
  std::erase_if(identities_, [&](const auto& entry) { return !present.contains(entry.first); });
  return stack;
}

// Collects the ids and the process that a top-level stands for, so filters naming a client window
// also match the frame around it. The result is cached because each lookup costs several round
// trips; `queryTopLevels` drops the entry when the window is gone.
const ScreenGrabber::Identity& ScreenGrabber::identityOf(xcb_window_t topLevel) {
  if (auto it = identities_.find(topLevel); it != identities_.end()) return it->second;
  xcb_connection_t* c = connection_->get();
  const xcb_atom_t pidAtom = connection_->atom("_NET_WM_PID");
  Identity identity;
  identity.windows.push_back(topLevel);
  auto readPid = [&](xcb_window_t window) -> std::int64_t {
    XcbReply<xcb_get_property_reply_t> reply(
        xcb_get_property_reply(c, xcb_get_property(c, 0, window, pidAtom, XCB_ATOM_CARDINAL, 0, 1), nullptr));
    // Any client can write this property in any form, so its format and length are checked before
    // the value is read as 32 bits. A missing or unsuitable property counts as process 0, meaning
    // unknown.
    if (!reply || reply->format != 32 || xcb_get_property_value_length(reply.get()) < 4) return 0;
    return *static_cast<const std::uint32_t*>(xcb_get_property_value(reply.get()));
  };
  identity.processID = readPid(topLevel);
  // Under a reparenting window manager the top-level is its frame; the client inside names the owner.
  XcbReply<xcb_query_tree_reply_t> tree(xcb_query_tree_reply(c, xcb_query_tree(c, topLevel), nullptr));
  if (tree) {
    const xcb_window_t* children = xcb_query_tree_children(tree.get());
    for (int i = 0; i < xcb_query_tree_children_length(tree.get()); ++i) {
      identity.windows.push_back(children[i]);
      // The top-level's own value wins, then the first child that has one. The loop still runs to
      // its end because every child's id is wanted.
      if (!identity.processID) identity.processID = readPid(children[i]);
    }
  }
  return identities_.emplace(topLevel, std::move(identity)).first->second;
}

// An excluded id is decisive, even for a window that is also excepted. An exception only protects
// against the rule on processes: if process 4242 is excluded and one of its two windows is
// excepted, the other is left out and the excepted one stays.
bool ScreenGrabber::isLeftOut(const TopLevel& window) {
  if (window.id == background_) return false;
  const Identity& identity = identityOf(window.id);
  bool excepted = false;
  for (xcb_window_t id : identity.windows) {
    if (filter_.excludedWindowIDs().contains(id)) return true;
    // No early return here, because a later id of the same top-level may still be an excluded one.
    excepted = excepted || filter_.exceptedWindowIDs().contains(id);
  }
  // Process 0 means unknown and must not match the list.
  return !excepted && identity.processID && filter_.excludedProcessIDs().contains(identity.processID);
}

// Looks only at window ids; the process plays no part when a display is limited to chosen windows.
bool ScreenGrabber::isKept(const TopLevel& window) {
  if (window.id == background_) return false;
  const Identity& identity = identityOf(window.id);
  return std::any_of(identity.windows.begin(), identity.windows.end(),
                     [&](xcb_window_t id) { return filter_.includedWindowIDs().contains(id); });
}

// Rebuilds `region` of the picture from the background and the windows that `keep` accepts,
// drawing each over those below it. `region` is in root coordinates and `origin` is the root
// position of the image's first pixel, so the region must lie inside the image and fit in
// `patch_`.
template <typename Keep>
void ScreenGrabber::paintRegion(std::uint8_t* image, int bytesPerRow, QPoint origin, QRect region,
                                const std::vector<TopLevel>& stack, bool withBackground, Keep keep) {
  xcb_connection_t* c = connection_->get();
  // Rows in the patch are packed at the area's width, while the image has its own row length. With
  // the origin at (1920, 0), an area at (2000, 10) starts 10 rows down and 80 * 4 = 320 bytes in.
  auto copyPatch = [&](QRect area) {
    const int patchRow = area.width() * 4;
    for (int y = 0; y < area.height(); ++y)
      std::memcpy(image + static_cast<std::size_t>(area.y() - origin.y() + y) * bytesPerRow +
                      static_cast<std::size_t>(area.x() - origin.x()) * 4,
                  patch_->data + static_cast<std::size_t>(y) * patchRow, static_cast<std::size_t>(patchRow));
  };
  // The helper window sits at (0, 0) with the size of the root, so root coordinates serve for its
  // pixmap unchanged. If it is absent or the read fails, the region starts out black.
  if (withBackground && backgroundPixmap_ && shmGet(backgroundPixmap_, region, *patch_)) copyPatch(region);
  else paintBlack(image, bytesPerRow, region.translated(-origin));
  for (const TopLevel& window : stack) {
    if (!window.viewable || window.id == background_ || !keep(window)) continue;
    const QRect area = window.rect & region;
    if (area.isEmpty()) continue;
    // Named per frame: a resize or remap gives the window a new pixmap, and an old name would keep
    // showing the old one.
    xcb_pixmap_t pixmap = xcb_generate_id(c);
    // Sent unchecked: if the window has just gone, the name is never made, the read below fails,
    // and the window is left out of this picture.
    xcb_composite_name_window_pixmap(c, window.id, pixmap);
    // Alpha of 32-bit windows is copied along but never used: what the server shows is RGB.
    if (shmGet(pixmap, area.translated(-window.rect.topLeft()), *patch_)) copyPatch(area);
    // Without this each frame would leave one more pixmap name on the server for every window
    // drawn.
    xcb_free_pixmap(c, pixmap);
  }
}

std::expected<ScreenGrabber::Frame, ScreenCaptureError> ScreenGrabber::grabDisplay(double) {
  xcb_connection_t* c = connection_->get();
  Frame frame;
  ShmSegment* target = nullptr;
  if (directPool_) {
    target = directPool_->acquire();
    if (!target) {
      // Returns before the damage is cleared and before `changed_` is reset, so the change stays
      // pending and the next grab tries again.
      frame.droppedForQueueDepth = true;
      return frame;
    }
  } else {
    target = scratch_.get();
  }
  // Cleared before reading, so drawing that lands during the read raises damage again.
  if (damage_) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  changed_ = false;
  // The server packs rows at the width it reads. A direct pool exists only when that equals the
  // output width, so the value suits both targets.
  const int bytesPerRow = sourceRect_.width() * 4;
  if (filter_.kind() == ContentFilter::Kind::displayIncludingWindows) {
    auto stack = queryTopLevels();
    paintRegion(target->data, bytesPerRow, sourceRect_.topLeft(), sourceRect_, stack, false,
                [&](const TopLevel& window) { return isKept(window); });
  } else {
    // The whole source is read as the screen shows it, and only the rectangles of left-out windows
    // are repaired afterwards.
    if (auto read = shmGet(connection_->root(), sourceRect_, *target); !read) {
      // On this path no frame takes the image over, so it has to go back to the pool or one place
      // in the queue would be lost.
      if (directPool_) directPool_->giveBack(target);
      if (!connection_->isAlive()) return std::unexpected(fail(Code::connectionLost, "X connection lost"));
      // The display shrank under us; the next event round decides whether it is gone.
      displayCheckDue_ = changed_ = true;
      frame.status = frame.info.status = FrameStatus::blank;
      return frame;
    }
    if (filter_.leavesWindowsOut()) {
      auto stack = queryTopLevels();
      // Each left-out window's rectangle is painted again from everything else, bottom to top.
      for (const TopLevel& window : stack) {
        // Hidden windows cover nothing, so nothing has to be repaired where they are.
        if (!window.viewable || !isLeftOut(window)) continue;
        const QRect area = window.rect & sourceRect_;
        if (area.isEmpty()) continue;
        paintRegion(target->data, bytesPerRow, sourceRect_.topLeft(), area, stack, true,
                    [&](const TopLevel& other) { return !isLeftOut(other); });
      }
    }
  }
  frame.status = frame.info.status = FrameStatus::complete;
  frame.info.contentRect = QRectF(0, 0, sourceRect_.width(), sourceRect_.height());
  // The smaller of the two ratios: 1920 by 1080 delivered as 1280 by 720 gives 0.667 for both.
  frame.info.contentScale = std::min(double(outputSize_.width()) / sourceRect_.width(),
                                     double(outputSize_.height()) / sourceRect_.height());
  if (directPool_) {
    frame.pixels = directPool_->wrap(target);
    frame.info.boundingRect = QRectF(0, 0, outputSize_.width(), outputSize_.height());
  } else {
    const QRect destination(QPoint(0, 0), outputSize_);
    frame.pixels = deliverConverted(target->data, bytesPerRow, sourceRect_.size(), destination);
    if (!frame.pixels) {
      // The damage was already cleared above, so without this the next grab would report idle and
      // the dropped change would not be shown.
      changed_ = true;
      frame.droppedForQueueDepth = true;
      return frame;
    }
    frame.info.boundingRect = QRectF(destination);
  }
  everDelivered_ = true;
  return frame;
}

std::expected<ScreenGrabber::Frame, ScreenCaptureError> ScreenGrabber::grabWindow(double) {
  xcb_connection_t* c = connection_->get();
  Frame frame;
  if (!windowViewable_) {
    // Minimised or hidden: nothing to read until it is mapped again.
    frame.status = frame.info.status = FrameStatus::suspended;
    return frame;
  }
  const QSize size = windowRect_.size();
  // Decided for each frame, since a resize can move the window to or away from the output's size
  // at any time.
  const bool direct = directPool_ && size == outputSize_;
  ShmSegment* target = direct ? directPool_->acquire() : scratch_.get();
  // Only the direct pool can run out here, as set-up fails without `scratch_`. The pending change
  // is kept, as in `grabDisplay`.
  if (!target) {
    frame.droppedForQueueDepth = true;
    return frame;
  }
  if (damage_) xcb_damage_subtract(c, damage_, XCB_NONE, XCB_NONE);
  changed_ = false;
  xcb_pixmap_t pixmap = xcb_generate_id(c);
  xcb_composite_name_window_pixmap(c, window_, pixmap);
  // The pixmap begins at the outer edge of the border, so with a border of 2 the content starts at
  // (2, 2).
  auto read = shmGet(pixmap, QRect(QPoint(windowBorder_, windowBorder_), size), *target);
  // The pixels are already in shared memory, so the name can go whether or not the read succeeded.
  xcb_free_pixmap(c, pixmap);
  if (!read) {
    if (direct) directPool_->giveBack(target);
    if (!connection_->isAlive()) return std::unexpected(fail(Code::connectionLost, "X connection lost"));
    // Keeps the change pending, because its damage has been cleared but no picture came of it.
    changed_ = true;
    // Unmapped between events, or destroyed: the event that follows tells which.
    frame.status = frame.info.status = FrameStatus::blank;
    return frame;
  }
  frame.status = frame.info.status = FrameStatus::complete;
  frame.info.contentRect = QRectF(0, 0, size.width(), size.height());
  if (direct) {
    frame.pixels = directPool_->wrap(target);
    frame.info.boundingRect = QRectF(0, 0, size.width(), size.height());
  } else {
    QRect destination;
    if (configuration_.scalesToFit) {
      // The smaller ratio keeps the shape and fits both sides. A window of 800 by 600 in a 1920 by
      // 1080 output gives min(2.4, 1.8) = 1.8, so it covers 1440 by 1080 at the left and the
      // remaining 480 columns are black.
      const double scale = std::min(double(outputSize_.width()) / size.width(), double(outputSize_.height()) / size.height());
      // A very thin window could round to nothing: 4000 by 2 in 200 by 200 has scale 0.05 and a
      // height of 0.1, which is raised to 1.
      destination = QRect(0, 0, std::max(1, int(std::lround(size.width() * scale))),
                          std::max(1, int(std::lround(size.height() * scale))));
      frame.info.contentScale = scale;
    } else {
      // A window of 2000 by 500 in a 1280 by 720 output gives 1280 by 500: the columns beyond 1280
      // are cut off and the lowest 220 rows stay black.
      destination = QRect(QPoint(0, 0), size.boundedTo(outputSize_));
    }
    // Scaled from the whole window, or its top-left part copied 1:1.
    const QSize sourceSize = configuration_.scalesToFit ? size : destination.size();
    // The row length is that of the whole window even when only part is copied, since that is how
    // the rows lie in `scratch_`.
    frame.pixels = deliverConverted(target->data, size.width() * 4, sourceSize, destination);
    if (!frame.pixels) {
      changed_ = true;
      frame.droppedForQueueDepth = true;
      return frame;
    }
    frame.info.boundingRect = QRectF(destination);
  }
  everDelivered_ = true;
  return frame;
}

// Places the source at `destination` in a picture of the output size, paints the rest black and
// converts the format where needed. An empty result means that the pool had no buffer to give,
// which both callers report as a dropped frame.
PixelBuffer ScreenGrabber::deliverConverted(const std::uint8_t* source, int sourceBytesPerRow, QSize sourceSize,
                                            QRect destination) {
  // Taken first, so a full queue costs no scaling or conversion.
  PixelBuffer picture = outputPool_->createPixelBuffer();
  if (!picture) return {};
  const int width = outputSize_.width();
  const int height = outputSize_.height();
  const bool fills = destination == QRect(0, 0, width, height);

  // First a BGRA picture of the output size: the picture itself, or the intermediate.
  std::uint8_t* bgra = nullptr;
  int bgraRow = 0;
  if (configuration_.pixelFormat == PixelFormat::bgra) {
    bgra = picture.mutablePlaneData(0);
    bgraRow = picture.bytesPerRow(0);
  } else if (fills && sourceSize == destination.size()) {
    bgra = nullptr;  // converted straight from the source below
  } else {
    // The buffer is a member and its size never changes, so only the first use allocates.
    intermediate_.resize(static_cast<std::size_t>(width) * height * 4 + 64);
    bgra = intermediate_.data();
    bgraRow = width * 4;
  }
  const std::uint8_t* converted = source;
  int convertedRow = sourceBytesPerRow;
  if (bgra) {
    // Needed for every such picture, because a reused buffer still holds older pixels where the
    // source does not reach.
    if (!fills) paintBlack(bgra, bgraRow, QRect(0, 0, width, height));
    std::uint8_t* at = bgra + static_cast<std::size_t>(destination.y()) * bgraRow + static_cast<std::size_t>(destination.x()) * 4;
    if (sourceSize == destination.size())
      libyuv::ARGBCopy(source, sourceBytesPerRow, at, bgraRow, destination.width(), destination.height());
    else
      scaleBgra(source, sourceBytesPerRow, sourceSize.width(), sourceSize.height(), at, bgraRow, destination.width(), destination.height());
    converted = bgra;
    convertedRow = bgraRow;
  }
  ColorAttachments tags;
  switch (configuration_.pixelFormat) {
    case PixelFormat::bgra: break;
    case PixelFormat::nv12:
    case PixelFormat::nv12FullRange: {
      // The view borrows memory that belongs to someone else, so its release function does nothing
      // and it must not outlive this call. The cast only satisfies the plane's type; the view is
      // const and serves as the input of the conversion.
      PixelBuffer::ExternalPlane plane{const_cast<std::uint8_t*>(converted), convertedRow};
      const PixelBuffer view = PixelBuffer::wrap(width, height, PixelFormat::bgra, std::span(&plane, 1), [] {});
      convertBgraToNv12(view, picture);
      tags.yCbCrMatrix = std::string(ColorTag::matrixBT709);
      break;
    }
    case PixelFormat::i420:
      // libyuv names ARGB after a little-endian word, so its bytes in memory are B, G, R, A, the
      // order the source already has.
      libyuv::ARGBToI420(converted, convertedRow, picture.mutablePlaneData(0), picture.bytesPerRow(0),
                         picture.mutablePlaneData(1), picture.bytesPerRow(1), picture.mutablePlaneData(2),
                         picture.bytesPerRow(2), width, height);
      tags.yCbCrMatrix = std::string(ColorTag::matrixBT601);
      break;
  }
  // The converter's matrix, so whoever writes the frame records how to read it back.
  if (!tags.isEmpty()) picture.setColorAttachments(tags);
  return picture;
}

}  // namespace qf

/*
 * Streams pictures from a V4L2 node through buffers shared with the driver. Opening settles the
 * format, prepares a decoder if the format needs one and maps the buffers; starting queues them
 * all, turns the stream on and launches the capture thread. That thread repeatedly takes a filled
 * buffer, converts it into a frame of its own, gives the buffer back and calls the handler.
 * Stopping joins the thread before turning the stream off. The two sides share only atomic flags
 * and a counter while the thread runs; the descriptor, buffers and conversion state are left to
 * the thread.
 */
#include "platform/camera/V4L2CameraSource.h"

#include "platform/system/Clock.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libswscale/swscale.h>
}

#include "platform/camera/V4L2Ioctl.h"

#include <fcntl.h>
#include <linux/videodev2.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

namespace qf {

using v4l2::xioctl;

std::string CameraError::localizedDescription() const {
  switch (code) {
    case Code::cannotAddInput: return "Cannot add camera input to session";
    case Code::cannotAddOutput: return "Cannot add video output to session";
    case Code::streamFailed: return "The camera stopped delivering pictures";
  }
  return "Camera error";
}

namespace {

// Reads errno at once, so it must be called before anything else, such as closing the descriptor,
// can overwrite it.
std::string errnoText(const char* what) { return std::string(what) + ": " + std::strerror(errno); }

constexpr int kBufferCount = 4;

}  // namespace

// Owns every resource of an opened camera. It lives on the heap at a fixed address, which lets the
// capture thread hold a plain pointer to it.
struct V4L2CameraSource::Impl {
  int descriptor = -1;
  // The size the driver agreed to, which may differ from the one requested; delivered frames have
  // exactly this size.
  int width = 0;
  int height = 0;
  std::uint32_t pixelFormat = 0;
  struct Mapped {
    // mmap reports failure with MAP_FAILED rather than null, so that value marks an entry with
    // nothing to unmap.
    void* data = MAP_FAILED;
    std::size_t length = 0;
  };
  std::vector<Mapped> buffers;
  std::thread thread;
  // Cleared by the capture thread when it ends, so it turns false after a stream failure even if
  // nobody has called stop().
  std::atomic<bool> running{false};
  std::atomic<bool> stopRequested{false};
  std::atomic<std::int64_t> dropped{0};
  SwsContext* scaler = nullptr;
  AVCodecContext* decoder = nullptr;
  AVFrame* decoded = nullptr;
  AVPacket* packet = nullptr;

  // Also cleans up a half-finished open: the FFmpeg free functions accept null, and the descriptor
  // is closed only if it was opened. The capture thread must have been joined by now, since it
  // uses all of this.
  ~Impl() {
    sws_freeContext(scaler);
    avcodec_free_context(&decoder);
    av_frame_free(&decoded);
    av_packet_free(&packet);
    for (auto& buffer : buffers)
      if (buffer.data != MAP_FAILED) munmap(buffer.data, buffer.length);
    if (descriptor >= 0) ::close(descriptor);
  }

  // One picture to BGRA; empty when it cannot be converted (a damaged MJPEG picture).
  PixelBuffer convert(const std::uint8_t* data, std::size_t bytes) {
    const std::uint8_t* sourcePlanes[4] = {data, nullptr, nullptr, nullptr};
    // YUYV packs two bytes per pixel into a single plane, so a 640-pixel row takes 1280 bytes.
    int sourceStrides[4] = {width * 2, 0, 0, 0};
    AVPixelFormat sourceFormat = AV_PIX_FMT_YUYV422;
    int sourceWidth = width, sourceHeight = height;
    if (pixelFormat == V4L2_PIX_FMT_MJPEG) {
      // The packet only borrows the mapped buffer, without a copy, so the buffer must stay out of
      // the driver's hands until decoding is over.
      packet->data = const_cast<std::uint8_t*>(data);
      packet->size = static_cast<int>(bytes);
      if (avcodec_send_packet(decoder, packet) < 0 || avcodec_receive_frame(decoder, decoded) < 0) return {};
      for (int i = 0; i < 4; ++i) {
        sourcePlanes[i] = decoded->data[i];
        sourceStrides[i] = decoded->linesize[i];
      }
      // The decoded picture's own format and size are used, as they depend on the JPEG data; the
      // scaler brings any difference back to the agreed size.
      sourceFormat = static_cast<AVPixelFormat>(decoded->format);
      sourceWidth = decoded->width;
      sourceHeight = decoded->height;
    }
    // Returns the existing context while the parameters stay the same and replaces it when they
    // change, so the setup cost is not paid for each frame.
    scaler = sws_getCachedContext(scaler, sourceWidth, sourceHeight, sourceFormat, width, height, AV_PIX_FMT_BGRA,
                                  SWS_BILINEAR, nullptr, nullptr, nullptr);
    if (!scaler) return {};
    PixelBuffer frame = PixelBuffer::create(width, height, PixelFormat::bgra);
    std::uint8_t* destination[4] = {frame.mutablePlaneData(0), nullptr, nullptr, nullptr};
    int destinationStrides[4] = {frame.bytesPerRow(0), 0, 0, 0};
    sws_scale(scaler, sourcePlanes, sourceStrides, 0, sourceHeight, destination, destinationStrides);
    frame.setColorAttachments({std::string(ColorTag::primariesBT709), std::string(ColorTag::transferSRGB),
                               std::string(ColorTag::matrixBT709), std::string(ColorTag::colorSpaceSRGB)});
    return frame;
  }

  void capture(const FrameHandler& onFrame, const ErrorHandler& onError) {
    // Local to one run, so the gap between a stop and the next start is not counted as dropped
    // frames.
    std::optional<std::uint32_t> lastSequence;
    while (!stopRequested) {
      pollfd poller{descriptor, POLLIN, 0};
      // The 100 ms timeout bounds how long an idle camera can keep the loop from noticing a stop
      // request.
      const int ready = poll(&poller, 1, 100);
      if (ready < 0 && errno != EINTR) break;
      if (ready <= 0) continue;
      v4l2_buffer buffer{};
      buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
      buffer.memory = V4L2_MEMORY_MMAP;
      if (xioctl(descriptor, VIDIOC_DQBUF, &buffer) < 0) {
        // The descriptor is non-blocking, so a wake-up with no filled buffer ends here and simply
        // waits again.
        if (errno == EAGAIN) continue;
        if (onError && !stopRequested) onError({CameraError::Code::streamFailed, errnoText("VIDIOC_DQBUF")});
        break;
      }
      // Stamped before conversion, so decoding and scaling time does not shift the frame's time.
      const double now = hostTimeSeconds();
      // The driver numbers its frames, so a jump shows how many were lost: after 7, receiving 10
      // adds 2 (frames 8 and 9).
      if (lastSequence && buffer.sequence > *lastSequence + 1) dropped += buffer.sequence - *lastSequence - 1;
      lastSequence = buffer.sequence;
      PixelBuffer pixels;
      // A buffer the driver flags as damaged is not converted, but it still goes back to the queue
      // below.
      if (!(buffer.flags & V4L2_BUF_FLAG_ERROR) && buffer.index < buffers.size())
        pixels = convert(static_cast<const std::uint8_t*>(buffers[buffer.index].data), buffer.bytesused);
      // Requeued only after conversion, because the driver may overwrite it from here on, and
      // before the handler runs, so a slow handler does not hold a buffer.
      xioctl(descriptor, VIDIOC_QBUF, &buffer);
      if (pixels && onFrame) onFrame({std::move(pixels), now});
    }
    running = false;
  }
};

V4L2CameraSource::V4L2CameraSource(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Joins the thread before the state it points to is destroyed.
V4L2CameraSource::~V4L2CameraSource() { stop(); }

std::expected<std::unique_ptr<V4L2CameraSource>, CameraError> V4L2CameraSource::open(const std::filesystem::path& node,
                                                                                   Request request) {
  // Each early return below destroys this object, which releases whatever had been acquired so
  // far.
  auto impl = std::make_unique<Impl>();
  impl->descriptor = ::open(node.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
  if (impl->descriptor < 0) return std::unexpected(CameraError{CameraError::Code::cannotAddInput, errnoText("open")});
  v4l2_capability capability{};
  if (xioctl(impl->descriptor, VIDIOC_QUERYCAP, &capability) < 0)
    return std::unexpected(CameraError{CameraError::Code::cannotAddInput, errnoText("VIDIOC_QUERYCAP")});
  const std::uint32_t caps =
      (capability.capabilities & V4L2_CAP_DEVICE_CAPS) ? capability.device_caps : capability.capabilities;
  if (!(caps & V4L2_CAP_VIDEO_CAPTURE) || !(caps & V4L2_CAP_STREAMING))
    return std::unexpected(CameraError{CameraError::Code::cannotAddInput, "not a streaming video capture node"});

  // YUYV converts directly; MJPEG (most USB cameras above VGA) is decoded first.
  bool agreed = false;
  // The first format accepted wins, so MJPEG and its decoding cost are taken only when YUYV is
  // refused.
  for (std::uint32_t wanted : {V4L2_PIX_FMT_YUYV, V4L2_PIX_FMT_MJPEG}) {
    v4l2_format format{};
    format.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    format.fmt.pix.width = static_cast<std::uint32_t>(request.width);
    format.fmt.pix.height = static_cast<std::uint32_t>(request.height);
    format.fmt.pix.pixelformat = wanted;
    format.fmt.pix.field = V4L2_FIELD_NONE;
    // A driver may succeed yet substitute another pixel format or size. The format must therefore
    // be compared, and the size is read back from the reply.
    if (xioctl(impl->descriptor, VIDIOC_S_FMT, &format) == 0 && format.fmt.pix.pixelformat == wanted) {
      impl->width = static_cast<int>(format.fmt.pix.width);
      impl->height = static_cast<int>(format.fmt.pix.height);
      impl->pixelFormat = wanted;
      agreed = impl->width > 0 && impl->height > 0;
      break;
    }
  }
  if (!agreed) return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, "no YUYV or MJPEG format"});
  if (impl->pixelFormat == V4L2_PIX_FMT_MJPEG) {
    const AVCodec* codec = avcodec_find_decoder(AV_CODEC_ID_MJPEG);
    impl->decoder = codec ? avcodec_alloc_context3(codec) : nullptr;
    impl->decoded = av_frame_alloc();
    impl->packet = av_packet_alloc();
    if (!impl->decoder || !impl->decoded || !impl->packet || avcodec_open2(impl->decoder, codec, nullptr) < 0)
      return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, "no MJPEG decoder"});
  }
  v4l2_streamparm parameters{};
  parameters.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  // The interval is a fraction of a second: 30 frames per second becomes 1/30. Rates below 1 are
  // raised to 1, which keeps the denominator from being zero, and fractions are cut, so 29.97
  // becomes 1/29.
  parameters.parm.capture.timeperframe = {1, static_cast<std::uint32_t>(std::max(1.0, request.frameRate))};
  xioctl(impl->descriptor, VIDIOC_S_PARM, &parameters);  // a camera with a fixed rate keeps its own

  // Comes after the format is set, since the buffer size depends on it. The driver may grant a
  // different count, so the loop below follows its reply; fewer than two is refused.
  v4l2_requestbuffers requested{};
  requested.count = kBufferCount;
  requested.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  requested.memory = V4L2_MEMORY_MMAP;
  if (xioctl(impl->descriptor, VIDIOC_REQBUFS, &requested) < 0 || requested.count < 2)
    return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, errnoText("VIDIOC_REQBUFS")});
  for (std::uint32_t index = 0; index < requested.count; ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (xioctl(impl->descriptor, VIDIOC_QUERYBUF, &buffer) < 0)
      return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, errnoText("VIDIOC_QUERYBUF")});
    Impl::Mapped mapped;
    mapped.length = buffer.length;
    // The offset from the query is a token identifying this buffer to mmap, not a position in a
    // file.
    mapped.data = mmap(nullptr, buffer.length, PROT_READ | PROT_WRITE, MAP_SHARED, impl->descriptor, buffer.m.offset);
    if (mapped.data == MAP_FAILED) return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, errnoText("mmap")});
    impl->buffers.push_back(mapped);
  }
  return std::unique_ptr<V4L2CameraSource>(new V4L2CameraSource(std::move(impl)));
}

std::expected<void, CameraError> V4L2CameraSource::start(FrameHandler onFrame, ErrorHandler onError) {
  // Starting a running source succeeds without effect, and the new handlers are discarded.
  if (impl_->running) return {};
  // The driver can fill only buffers that are queued, so all are handed over before streaming
  // begins.
  for (std::uint32_t index = 0; index < impl_->buffers.size(); ++index) {
    v4l2_buffer buffer{};
    buffer.type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
    buffer.memory = V4L2_MEMORY_MMAP;
    buffer.index = index;
    if (xioctl(impl_->descriptor, VIDIOC_QBUF, &buffer) < 0)
      return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, errnoText("VIDIOC_QBUF")});
  }
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  if (xioctl(impl_->descriptor, VIDIOC_STREAMON, &type) < 0)
    return std::unexpected(CameraError{CameraError::Code::cannotAddOutput, errnoText("VIDIOC_STREAMON")});
  // Both flags are set before the thread exists: a stop request left from an earlier run would end
  // the loop at once, and setting running later could overwrite the false of a thread that had
  // already finished.
  impl_->stopRequested = false;
  impl_->running = true;
  impl_->thread = std::thread([impl = impl_.get(), onFrame = std::move(onFrame), onError = std::move(onError)] {
    impl->capture(onFrame, onError);
  });
  return {};
}

void V4L2CameraSource::stop() {
  // Tests the thread rather than the running flag, so a thread that ended by itself after a
  // failure is still joined. A second call finds nothing to join and returns.
  if (!impl_ || !impl_->thread.joinable()) return;
  impl_->stopRequested = true;
  // Waits for a handler in progress, so calling this from the handler would make the thread wait
  // for itself.
  impl_->thread.join();
  v4l2_buf_type type = V4L2_BUF_TYPE_VIDEO_CAPTURE;
  xioctl(impl_->descriptor, VIDIOC_STREAMOFF, &type);  // also takes every buffer back from the driver
  impl_->running = false;
}

bool V4L2CameraSource::isRunning() const { return impl_->running; }
int V4L2CameraSource::width() const { return impl_->width; }
int V4L2CameraSource::height() const { return impl_->height; }
std::int64_t V4L2CameraSource::droppedFrameCount() const { return impl_->dropped; }

}  // namespace qf

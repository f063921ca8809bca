#pragma once
// A reference-counted picture: BGRA, or 4:2:0 YUV as NV12 (two planes) or I420 (three planes).
// Copies of a `PixelBuffer` share the pixels; a frame crosses threads as such a handle and is
// never copied on the way to the encoder. The pixels are written only by whoever holds the one
// reference (the grabber filling a buffer fresh from a pool); once a buffer has been handed on it
// is read-only, which `mutablePlaneData` enforces by returning null while it is shared.
// The colour tags travel with the buffer and may be set by any holder (under a lock), because
// the capture path tags frames just before they are written.
//
//   PixelBufferPool pool({.width = 1920, .height = 1080, .format = PixelFormat::nv12, .maximumBufferCount = 8});
//   PixelBuffer buffer = pool.createPixelBuffer();      // empty when all 8 are in use: drop the frame
//   std::uint8_t* luma = buffer.mutablePlaneData(0);    // fill, then hand `buffer` on
//   adaptor.append(buffer, presentationTime);           // the writer keeps a reference until encoded
//
// Rows are 64-byte aligned and every plane is followed by at least 64 spare bytes, so SIMD
// converters and the encoder may read past a row's end.
#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace qf {

enum class PixelFormat {
  bgra,           // "BGRA": one plane, 4 bytes per pixel, B G R A in memory
  nv12,           // "420v": Y plane + interleaved CbCr plane, video range
  nv12FullRange,  // "420f": the same, full range
  i420,           // "y420": Y, Cb and Cr planes, video range
};

// The four-character code the capture and log lines use ("BGRA", "420v", "420f", "y420").
std::string_view fourCharCode(PixelFormat format);
int planeCount(PixelFormat format);
bool isFourTwoZero(PixelFormat format);  // true for the YUV formats

// Colour tags of a buffer. Each is absent until someone tags it; the writer records what the
// buffers carry. The texts are the constants below; other texts are kept but not understood.
struct ColorAttachments {
  std::optional<std::string> colorPrimaries;
  std::optional<std::string> transferFunction;
  std::optional<std::string> yCbCrMatrix;
  std::optional<std::string> colorSpaceName;

  bool isEmpty() const { return !colorPrimaries && !transferFunction && !yCbCrMatrix && !colorSpaceName; }
  bool operator==(const ColorAttachments&) const = default;
};

namespace ColorTag {
inline constexpr std::string_view primariesP3D65 = "P3-D65";
inline constexpr std::string_view primariesBT709 = "BT.709";
inline constexpr std::string_view primariesBT2020 = "BT.2020";
inline constexpr std::string_view transferSRGB = "sRGB";
inline constexpr std::string_view transferBT709 = "BT.709";
inline constexpr std::string_view transferHLG = "HLG";
inline constexpr std::string_view transferPQ = "PQ";
inline constexpr std::string_view matrixBT709 = "BT.709";
inline constexpr std::string_view matrixBT601 = "BT.601";
inline constexpr std::string_view matrixBT2020 = "BT.2020";
inline constexpr std::string_view colorSpaceDisplayP3 = "Display P3";
inline constexpr std::string_view colorSpaceSRGB = "sRGB";
}  // namespace ColorTag

class PixelBuffer {
public:
  struct Plane {
    std::uint8_t* data = nullptr;
    int bytesPerRow = 0;
    int width = 0;   // in samples of this plane (pixels for BGRA and Y, chroma pairs for NV12's CbCr)
    int height = 0;
  };
  struct Storage;

  // An empty handle (no picture).
  PixelBuffer() = default;

  // A new black buffer, not pooled. Empty when the size is not positive, or odd for a 4:2:0
  // format. Any thread.
  static PixelBuffer create(int width, int height, PixelFormat format);
  // A buffer over memory someone else owns (a shared-memory segment); `release` runs once, on
  // whichever thread drops the last reference. The planes must stay valid until then.
  struct ExternalPlane {
    std::uint8_t* data = nullptr;
    int bytesPerRow = 0;
  };
  // A read-only buffer never hands out its planes for writing (a decoder may still predict from them).
  enum class Access { readWrite, readOnly };
  static PixelBuffer wrap(int width, int height, PixelFormat format, std::span<const ExternalPlane> planes,
                          std::function<void()> release, Access access = Access::readWrite);

  explicit operator bool() const { return storage_ != nullptr; }
  int width() const;
  int height() const;
  PixelFormat format() const;
  int planeCount() const;
  const std::uint8_t* planeData(int plane) const;
  int bytesPerRow(int plane) const;
  int planeWidth(int plane) const;
  int planeHeight(int plane) const;

  // Writable pixels of a plane, or null when any other reference to this buffer exists.
  std::uint8_t* mutablePlaneData(int plane);
  bool isUniquelyReferenced() const { return storage_ && storage_.use_count() == 1; }
  // Whether both handles show the same pixels (a repeated frame shares them).
  bool sharesPixelsWith(const PixelBuffer& other) const { return storage_ && storage_ == other.storage_; }
  // Paints the whole picture black (video-range black for the YUV formats). Only while unique;
  // false otherwise.
  bool fillBlack();

  // Any thread.
  ColorAttachments colorAttachments() const;
  void setColorAttachments(const ColorAttachments& attachments);

private:
  friend class PixelBufferPool;
  explicit PixelBuffer(std::shared_ptr<Storage> storage) : storage_(std::move(storage)) {}
  std::shared_ptr<Storage> storage_;
};

// Hands out buffers of one size and format, reusing released ones so a capture running at a
// steady rate allocates nothing after its first frames. Any thread. Buffers still out when the
// pool is destroyed stay valid and are freed when their last reference goes.
class PixelBufferPool {
public:
  struct Attributes {
    int width = 0;
    int height = 0;
    PixelFormat format = PixelFormat::bgra;
    // Buffers in existence at once (out plus idle); 0 means no limit. A bound is what turns a
    // stalled consumer into counted drops instead of unbounded memory.
    int maximumBufferCount = 0;
    bool operator==(const Attributes&) const = default;
  };

  explicit PixelBufferPool(Attributes attributes);
  ~PixelBufferPool();
  PixelBufferPool(const PixelBufferPool&) = delete;
  PixelBufferPool& operator=(const PixelBufferPool&) = delete;

  const Attributes& attributes() const { return attributes_; }

  // A released buffer when one is idle, else a new one while the limit allows; an empty handle
  // when every allowed buffer is in use or the attributes are not a valid picture. A reused
  // buffer keeps its old pixels and has no colour tags.
  PixelBuffer createPixelBuffer();

  int allocatedBufferCount() const;  // buffers in existence that came from this pool
  int idleBufferCount() const;       // of those, the ones waiting for reuse
  // Frees the idle buffers (after a size change, or to give memory back).
  void flush();

private:
  struct State;
  Attributes attributes_;
  std::shared_ptr<State> state_;
};

}  // namespace qf

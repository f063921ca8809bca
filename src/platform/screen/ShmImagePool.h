#pragma once
// Shared-memory segments attached to one X connection, into which MIT-SHM grabs write directly.
// Segments are handed out while fewer than `maximumCount` are in use and come back when the
// picture wrapped around them is released, on any thread, so a frame reaches the encoder without
// a copy. Segments still out when the stream stops stay valid until their last holder lets go;
// the server drops its side of them when the connection closes.
#include "platform/media/PixelBuffer.h"
#include "platform/screen/X11Connection.h"

#include <xcb/shm.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <vector>

namespace qf {

struct ShmSegment {
  int shmid = -1;
  std::uint8_t* data = nullptr;
  std::size_t size = 0;
  xcb_shm_seg_t seg = 0;

  ShmSegment() = default;
  ShmSegment(const ShmSegment&) = delete;
  ShmSegment& operator=(const ShmSegment&) = delete;
  ~ShmSegment();
  // Creates and attaches a segment of `size` bytes; null when the system or the server refuses.
  static std::unique_ptr<ShmSegment> create(X11Connection& connection, std::size_t size);
};

class ShmImagePool : public std::enable_shared_from_this<ShmImagePool> {
public:
  // Spare bytes after each picture, so SIMD readers may run past the last row.
  static constexpr std::size_t kSpareBytes = 64;

  static std::shared_ptr<ShmImagePool> create(X11Connection& connection, int width, int height, int maximumCount);

  int width() const { return width_; }
  int height() const { return height_; }
  int bytesPerRow() const { return width_ * 4; }

  // A free segment, or null when `maximumCount` are out. Grab thread only (it may attach).
  ShmSegment* acquire();
  // Returns a segment that was never wrapped.
  void giveBack(ShmSegment* segment);
  // A BGRA picture over the segment that returns it to the pool when released.
  PixelBuffer wrap(ShmSegment* segment);
  // Stops attaching; segments out come back and are freed. Grab thread.
  void close();

  int segmentsInUse() const;

private:
  ShmImagePool(X11Connection& connection, int width, int height, int maximumCount)
      : connection_(&connection), width_(width), height_(height), maximumCount_(maximumCount) {}

  X11Connection* connection_;
  int width_;
  int height_;
  int maximumCount_;
  mutable std::mutex mutex_;
  std::vector<std::unique_ptr<ShmSegment>> idle_;
  std::vector<std::unique_ptr<ShmSegment>> out_;
  bool closed_ = false;
};

}  // namespace qf

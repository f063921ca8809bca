/*
 * Holds planar picture memory behind shared handles and recycles it through a bounded pool. Sizes
 * and plane layouts are worked out first, then a storage block is allocated or wrapped around the
 * caller's planes, and a handle takes shared ownership of it. Access to writable pixels depends on
 * the reference count, while colour tags have their own lock. A pooled storage carries a custom
 * deleter that puts it back on the idle list when its last handle goes, so dropping a handle is
 * also what feeds the next request.
 */
#include "platform/media/PixelBuffer.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <vector>

namespace qf {
namespace {

// Row and plane alignment, and the spare bytes after each plane: what SIMD converters and the
// encoder's input checks want.
constexpr int kAlignment = 64;

// Rounds up to the next multiple of 64 and leaves exact multiples alone: 100 gives 163 / 64 * 64 =
// 128, and 1920 stays 1920.
int alignUp(int value) { return (value + kAlignment - 1) / kAlignment * kAlignment; }

// The upper bound also keeps the row arithmetic within int: 16384 BGRA pixels take 65536 bytes.
// 4:2:0 needs even sides because its chroma planes halve both.
bool isValidPicture(int width, int height, PixelFormat format) {
  if (width <= 0 || height <= 0 || width > 16384 || height > 16384) return false;
  return !isFourTwoZero(format) || (width % 2 == 0 && height % 2 == 0);
}

// Width, height and bytes per sample of each plane.
struct PlaneShape {
  int width;
  int height;
  int bytesPerSample;
};

// Fills the leading entries of shapes and returns how many are in use; the rest are untouched. An
// NV12 chroma sample is a CbCr pair of 2 bytes, so a 1920-pixel picture has 960 pairs, again 1920
// bytes per row. A value outside the enumeration yields 0 planes.
int planeShapes(int width, int height, PixelFormat format, std::array<PlaneShape, 3>& shapes) {
  switch (format) {
    case PixelFormat::bgra: shapes[0] = {width, height, 4}; return 1;
    case PixelFormat::nv12:
    case PixelFormat::nv12FullRange:
      shapes[0] = {width, height, 1};
      shapes[1] = {width / 2, height / 2, 2};
      return 2;
    case PixelFormat::i420:
      shapes[0] = {width, height, 1};
      shapes[1] = {width / 2, height / 2, 1};
      shapes[2] = {width / 2, height / 2, 1};
      return 3;
  }
  return 0;
}

}  // namespace

std::string_view fourCharCode(PixelFormat format) {
  switch (format) {
    case PixelFormat::bgra: return "BGRA";
    case PixelFormat::nv12: return "420v";
    case PixelFormat::nv12FullRange: return "420f";
    case PixelFormat::i420: return "y420";
  }
  return "????";
}

// The count depends on the format alone, so any size would do; 2 x 2 is the smallest that halves
// evenly.
int planeCount(PixelFormat format) {
  std::array<PlaneShape, 3> shapes{};
  return planeShapes(2, 2, format, shapes);
}

bool isFourTwoZero(PixelFormat format) { return format != PixelFormat::bgra; }

// The shared state behind the handles. Size, format and plane layout are set before a handle
// exists and stay fixed afterwards; the attachments may change while shared, so they have a mutex.
struct PixelBuffer::Storage {
  int width = 0;
  int height = 0;
  PixelFormat format = PixelFormat::bgra;
  int planeCount = 0;
  std::array<Plane, 3> planes{};
  // The single block that all planes point into, owned here. It stays null for wrapped planes,
  // which makes the free in the destructor a no-op.
  void* memory = nullptr;
  std::function<void()> release;
  bool readOnly = false;

  std::mutex attachmentsLock;
  ColorAttachments attachments;

  Storage() = default;
  Storage(const Storage&) = delete;
  Storage& operator=(const Storage&) = delete;
  ~Storage() {
    std::free(memory);
    if (release) release();
  }

  // Allocates the planes of a picture in one block; null when the memory is not there.
  static std::unique_ptr<Storage> allocate(int width, int height, PixelFormat format) {
    if (!isValidPicture(width, height, format)) return nullptr;
    auto storage = std::make_unique<Storage>();
    storage->width = width;
    storage->height = height;
    storage->format = format;
    std::array<PlaneShape, 3> shapes{};
    storage->planeCount = planeShapes(width, height, format, shapes);
    std::array<std::size_t, 3> offsets{};
    std::size_t total = 0;
    for (int i = 0; i < storage->planeCount; ++i) {
      int bytesPerRow = alignUp(shapes[i].width * shapes[i].bytesPerSample);
      storage->planes[i] = {nullptr, bytesPerRow, shapes[i].width, shapes[i].height};
      offsets[i] = total;
      // Each term is a multiple of 64, so every plane starts aligned and the total meets
      // aligned_alloc's size rule. For 1920 x 1080 NV12, luma takes 1920 * 1080 + 64 = 2073664
      // bytes, which is the chroma offset, and the total is 3110528.
      total += static_cast<std::size_t>(bytesPerRow) * shapes[i].height + kAlignment;
    }
    storage->memory = std::aligned_alloc(kAlignment, total);
    if (!storage->memory) return nullptr;
    for (int i = 0; i < storage->planeCount; ++i)
      storage->planes[i].data = static_cast<std::uint8_t*>(storage->memory) + offsets[i];
    return storage;
  }

  // Writes without checking for other references, so callers must hold the storage exclusively.
  void paintBlack() {
    if (format == PixelFormat::bgra) {
      const std::uint32_t opaqueBlack = 0xFF000000u;  // B G R A = 0 0 0 255 in memory
      for (int y = 0; y < height; ++y) {
        auto* row = planes[0].data + static_cast<std::size_t>(y) * planes[0].bytesPerRow;
        // Copied bytewise because a wrapped plane need not be aligned for 32-bit writes.
        for (int x = 0; x < width; ++x) std::memcpy(row + 4 * x, &opaqueBlack, 4);
      }
      return;
    }
    // Black luma is 0 in full range and 16 in video range. Chroma is neutral at 128 in both, and
    // as Cb and Cr share that value one memset serves interleaved and separate planes alike.
    std::uint8_t luma = format == PixelFormat::nv12FullRange ? 0 : 16;
    for (int i = 0; i < planeCount; ++i) {
      const Plane& plane = planes[i];
      std::memset(plane.data, i == 0 ? luma : 128, static_cast<std::size_t>(plane.bytesPerRow) * plane.height);
    }
  }
};

PixelBuffer PixelBuffer::create(int width, int height, PixelFormat format) {
  std::shared_ptr<Storage> storage = Storage::allocate(width, height, format);
  if (!storage) return {};
  storage->paintBlack();
  return PixelBuffer(std::move(storage));
}

PixelBuffer PixelBuffer::wrap(int width, int height, PixelFormat format, std::span<const ExternalPlane> planes,
                              std::function<void()> release, Access access) {
  std::array<PlaneShape, 3> shapes{};
  int count = planeShapes(width, height, format, shapes);
  bool usable = isValidPicture(width, height, format) && static_cast<int>(planes.size()) == count;
  // Stops at the first bad plane. The stride must cover the visible samples: 1280 BGRA pixels need
  // at least 5120 bytes. The size check comes first, so this product is never computed for an
  // oversized picture.
  for (int i = 0; usable && i < count; ++i)
    usable = planes[i].data && planes[i].bytesPerRow >= shapes[i].width * shapes[i].bytesPerSample;
  if (!usable) {
    // The callback is run on rejection too, so the caller gives up the memory whether or not a
    // buffer comes back.
    if (release) release();
    return {};
  }
  auto storage = std::make_shared<Storage>();
  storage->width = width;
  storage->height = height;
  storage->format = format;
  storage->planeCount = count;
  for (int i = 0; i < count; ++i)
    storage->planes[i] = {planes[i].data, planes[i].bytesPerRow, shapes[i].width, shapes[i].height};
  storage->release = std::move(release);
  storage->readOnly = access == Access::readOnly;
  return PixelBuffer(std::move(storage));
}

int PixelBuffer::width() const { return storage_ ? storage_->width : 0; }
int PixelBuffer::height() const { return storage_ ? storage_->height : 0; }
PixelFormat PixelBuffer::format() const { return storage_ ? storage_->format : PixelFormat::bgra; }
int PixelBuffer::planeCount() const { return storage_ ? storage_->planeCount : 0; }

// An empty handle or an index outside the plane count gives null here and 0 in the accessors
// below, so the fixed array of three never exposes unused entries.
const std::uint8_t* PixelBuffer::planeData(int plane) const {
  return storage_ && plane >= 0 && plane < storage_->planeCount ? storage_->planes[plane].data : nullptr;
}
int PixelBuffer::bytesPerRow(int plane) const {
  return storage_ && plane >= 0 && plane < storage_->planeCount ? storage_->planes[plane].bytesPerRow : 0;
}
int PixelBuffer::planeWidth(int plane) const {
  return storage_ && plane >= 0 && plane < storage_->planeCount ? storage_->planes[plane].width : 0;
}
int PixelBuffer::planeHeight(int plane) const {
  return storage_ && plane >= 0 && plane < storage_->planeCount ? storage_->planes[plane].height : 0;
}

std::uint8_t* PixelBuffer::mutablePlaneData(int plane) {
  // The uniqueness test is false for an empty handle, so it must come before storage_ is
  // dereferenced.
  if (!isUniquelyReferenced() || storage_->readOnly) return nullptr;
  return const_cast<std::uint8_t*>(planeData(plane));
}

bool PixelBuffer::fillBlack() {
  if (!isUniquelyReferenced() || storage_->readOnly) return false;
  storage_->paintBlack();
  return true;
}

// Returns a copy taken under the lock, so later tagging by another holder does not alter it.
ColorAttachments PixelBuffer::colorAttachments() const {
  if (!storage_) return {};
  std::lock_guard lock(storage_->attachmentsLock);
  return storage_->attachments;
}

void PixelBuffer::setColorAttachments(const ColorAttachments& attachments) {
  if (!storage_) return;
  std::lock_guard lock(storage_->attachmentsLock);
  storage_->attachments = attachments;
}

// Held by shared_ptr so that buffers still out can keep a weak reference and find out whether the
// pool is gone.
struct PixelBufferPool::State {
  std::mutex lock;
  std::vector<std::unique_ptr<PixelBuffer::Storage>> idle;
  // Counts idle buffers and those handed out. Returning a buffer leaves it unchanged; a flush or a
  // failed allocation lowers it.
  int allocated = 0;
};

PixelBufferPool::PixelBufferPool(Attributes attributes)
    : attributes_(attributes), state_(std::make_shared<State>()) {}

PixelBufferPool::~PixelBufferPool() = default;

PixelBuffer PixelBufferPool::createPixelBuffer() {
  std::unique_ptr<PixelBuffer::Storage> storage;
  {
    std::lock_guard lock(state_->lock);
    if (!state_->idle.empty()) {
      // Takes the most recently returned buffer. With a limit of 8, a request is refused when 8
      // are allocated and none is idle.
      storage = std::move(state_->idle.back());
      state_->idle.pop_back();
    } else if (attributes_.maximumBufferCount > 0 && state_->allocated >= attributes_.maximumBufferCount) {
      return {};
    } else {
      // Counted before the allocation so two threads cannot both pass the limit.
      ++state_->allocated;
    }
  }
  if (!storage) {
    storage = PixelBuffer::Storage::allocate(attributes_.width, attributes_.height, attributes_.format);
    if (!storage) {
      std::lock_guard lock(state_->lock);
      // Gives back the slot reserved above; otherwise each failure would permanently shrink the
      // pool's capacity. Invalid attributes end up here as well.
      --state_->allocated;
      return {};
    }
    storage->paintBlack();
  }
  // The last reference hands the storage back while the pool lives, and frees it after.
  std::weak_ptr<State> weakState = state_;
  std::shared_ptr<PixelBuffer::Storage> shared(storage.release(), [weakState](PixelBuffer::Storage* released) {
    // Takes ownership first, so the storage is freed on leaving the deleter if the pool's state no
    // longer exists.
    std::unique_ptr<PixelBuffer::Storage> owned(released);
    if (auto state = weakState.lock()) {
      // Needs no attachments lock, since the last handle is gone and the storage is not yet on the
      // idle list.
      owned->attachments = {};
      std::lock_guard lock(state->lock);
      state->idle.push_back(std::move(owned));
    }
  });
  return PixelBuffer(std::move(shared));
}

int PixelBufferPool::allocatedBufferCount() const {
  std::lock_guard lock(state_->lock);
  return state_->allocated;
}

int PixelBufferPool::idleBufferCount() const {
  std::lock_guard lock(state_->lock);
  return static_cast<int>(state_->idle.size());
}

void PixelBufferPool::flush() {
  // Declared before the lock guard so it is destroyed after it: the memory is freed once the mutex
  // is released, and other threads don't wait for it.
  std::vector<std::unique_ptr<PixelBuffer::Storage>> freed;
  std::lock_guard lock(state_->lock);
  // Must be read before the swap empties the list. With 8 allocated and 3 idle, 5 remain counted;
  // those are still out and join the idle list when released.
  state_->allocated -= static_cast<int>(state_->idle.size());
  freed.swap(state_->idle);
}

}  // namespace qf

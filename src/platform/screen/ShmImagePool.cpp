/*
 * Lends shared-memory images to a grabber and takes them back when their pictures are released. A
 * segment moves from idle_ to out_ in acquire(), is wrapped as a picture, and returns through
 * giveBack(), which the picture's release callback calls. The mutex covers both lists and the
 * closed flag, because that callback may run on another thread.
 */
#include "platform/screen/ShmImagePool.h"

#include <sys/ipc.h>
#include <sys/shm.h>

#include <algorithm>

namespace qf {

// Undoes only this process's mapping and sends no X request, so it needs no connection.
ShmSegment::~ShmSegment() {
  if (data) shmdt(data);
}

std::unique_ptr<ShmSegment> ShmSegment::create(X11Connection& connection, std::size_t size) {
  auto segment = std::make_unique<ShmSegment>();
  segment->size = size;
  segment->shmid = shmget(IPC_PRIVATE, size, IPC_CREAT | 0600);
  if (segment->shmid < 0) return nullptr;
  void* address = shmat(segment->shmid, nullptr, 0);
  if (address == reinterpret_cast<void*>(-1)) {
    shmctl(segment->shmid, IPC_RMID, nullptr);
    return nullptr;
  }
  segment->data = static_cast<std::uint8_t*>(address);
  segment->seg = xcb_generate_id(connection.get());
  // Waits for the server's answer, so the server has attached, or refused, before the segment is
  // marked for removal.
  XcbReply<xcb_generic_error_t> error(
      xcb_request_check(connection.get(), xcb_shm_attach_checked(connection.get(), segment->seg, static_cast<std::uint32_t>(segment->shmid), 0)));
  // Marked for removal at once: the memory goes when the last of us and the server detach, also
  // when the process dies.
  shmctl(segment->shmid, IPC_RMID, nullptr);
  if (error) return nullptr;
  return segment;
}

std::shared_ptr<ShmImagePool> ShmImagePool::create(X11Connection& connection, int width, int height, int maximumCount) {
  return std::shared_ptr<ShmImagePool>(new ShmImagePool(connection, width, height, std::max(1, maximumCount)));
}

ShmSegment* ShmImagePool::acquire() {
  std::lock_guard lock(mutex_);
  if (closed_) return nullptr;
  if (!idle_.empty()) {
    out_.push_back(std::move(idle_.back()));
    idle_.pop_back();
    return out_.back().get();
  }
  // Reached only with idle_ empty, so idle and lent segments together never exceed the maximum.
  if (static_cast<int>(out_.size()) >= maximumCount_) return nullptr;
  // The cast widens before multiplying: 1920 by 1080 gives 7680 * 1080 + 64 = 8294464 bytes.
  auto segment = ShmSegment::create(*connection_, static_cast<std::size_t>(bytesPerRow()) * height_ + kSpareBytes);
  if (!segment) return nullptr;
  out_.push_back(std::move(segment));
  return out_.back().get();
}

// A pointer that is not out is ignored, so a second return does nothing. After close() the segment
// is not kept, and erasing its entry frees it.
void ShmImagePool::giveBack(ShmSegment* segment) {
  std::lock_guard lock(mutex_);
  auto it = std::find_if(out_.begin(), out_.end(), [&](const auto& s) { return s.get() == segment; });
  if (it == out_.end()) return;
  if (!closed_) idle_.push_back(std::move(*it));
  out_.erase(it);
}

PixelBuffer ShmImagePool::wrap(ShmSegment* segment) {
  PixelBuffer::ExternalPlane plane{segment->data, bytesPerRow()};
  // The picture keeps the pool (and so its segment) alive until it is released.
  std::shared_ptr<ShmImagePool> pool = shared_from_this();
  return PixelBuffer::wrap(width_, height_, PixelFormat::bgra, std::span(&plane, 1),
                           [pool, segment] { pool->giveBack(segment); });
}

void ShmImagePool::close() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  idle_.clear();
}

int ShmImagePool::segmentsInUse() const {
  std::lock_guard lock(mutex_);
  return static_cast<int>(out_.size());
}

}  // namespace qf

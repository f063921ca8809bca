/*
 * Checks what PixelBuffer and PixelBufferPool promise: plane geometry, black initial contents,
 * when pixels may be written, when wrapped memory is given back and how a pool recycles. Most of
 * it turns on ownership: copying a handle shares the pixels, and assigning an empty PixelBuffer
 * drops a handle, which brings back write access, runs the release callback or returns the buffer
 * to its pool. Each test builds its own buffers, so no state passes between them.
 */
#include "platform/media/PixelBuffer.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

using namespace qf;

TEST(PixelBuffer, PlanesHaveTheFormatsLayout) {
  struct Case {
    PixelFormat format;
    int planes;
    int widths[3];
    int heights[3];
    int minimumBytesPerRow[3];
  } cases[] = {
      {PixelFormat::bgra, 1, {1918, 0, 0}, {1080, 0, 0}, {1918 * 4, 0, 0}},
      {PixelFormat::nv12, 2, {1918, 959, 0}, {1080, 540, 0}, {1918, 1918, 0}},
      {PixelFormat::nv12FullRange, 2, {1918, 959, 0}, {1080, 540, 0}, {1918, 1918, 0}},
      {PixelFormat::i420, 3, {1918, 959, 959}, {1080, 540, 540}, {1918, 959, 959}},
  };
  for (const Case& c : cases) {
    PixelBuffer buffer = PixelBuffer::create(1918, 1080, c.format);
    ASSERT_TRUE(buffer) << fourCharCode(c.format);
    EXPECT_EQ(buffer.planeCount(), c.planes);
    EXPECT_EQ(planeCount(c.format), c.planes);
    for (int i = 0; i < c.planes; ++i) {
      EXPECT_EQ(buffer.planeWidth(i), c.widths[i]);
      EXPECT_EQ(buffer.planeHeight(i), c.heights[i]);
      EXPECT_GE(buffer.bytesPerRow(i), c.minimumBytesPerRow[i]);
      // None of the minimum row lengths is a multiple of 64, so a passing stride has to contain
      // padding: 1918 bytes need at least 1920, and 7672 at least 7680.
      EXPECT_EQ(buffer.bytesPerRow(i) % 64, 0);
      EXPECT_EQ(reinterpret_cast<std::uintptr_t>(buffer.planeData(i)) % 64, 0u);
    }
    // One past the last plane gives null, not a pointer beyond the planes.
    EXPECT_EQ(buffer.planeData(c.planes), nullptr);
  }
  EXPECT_FALSE(PixelBuffer::create(0, 10, PixelFormat::bgra));
  EXPECT_FALSE(PixelBuffer::create(101, 100, PixelFormat::nv12));  // 4:2:0 needs even sizes
  EXPECT_TRUE(PixelBuffer::create(101, 99, PixelFormat::bgra));
}

TEST(PixelBuffer, NewBuffersAreBlack) {
  PixelBuffer bgra = PixelBuffer::create(8, 2, PixelFormat::bgra);
  // Starts at the second row, so bytes 28 to 31 are its last pixel: 28 is blue, 31 is alpha.
  const std::uint8_t* row = bgra.planeData(0) + bgra.bytesPerRow(0);
  EXPECT_EQ(row[28], 0);
  EXPECT_EQ(row[31], 255);  // opaque
  PixelBuffer video = PixelBuffer::create(8, 2, PixelFormat::nv12);
  EXPECT_EQ(video.planeData(0)[7], 16);
  // The 8×2 picture has a single chroma row of four Cb, Cr pairs; byte 7 is the last Cr, and 128
  // is neutral.
  EXPECT_EQ(video.planeData(1)[7], 128);
  PixelBuffer full = PixelBuffer::create(8, 2, PixelFormat::nv12FullRange);
  EXPECT_EQ(full.planeData(0)[7], 0);
}

TEST(PixelBuffer, SharedBuffersAreReadOnly) {
  PixelBuffer buffer = PixelBuffer::create(16, 16, PixelFormat::bgra);
  ASSERT_NE(buffer.mutablePlaneData(0), nullptr);
  buffer.mutablePlaneData(0)[0] = 42;
  PixelBuffer handle = buffer;
  EXPECT_TRUE(handle.sharesPixelsWith(buffer));
  EXPECT_EQ(handle.planeData(0)[0], 42);
  // While `handle` exists even the original gets no writable pointer; dropping it below makes
  // `buffer` the sole holder again.
  EXPECT_EQ(buffer.mutablePlaneData(0), nullptr);
  EXPECT_FALSE(buffer.fillBlack());
  handle = PixelBuffer();
  EXPECT_NE(buffer.mutablePlaneData(0), nullptr);
  // Colour tags are visible through every handle.
  PixelBuffer other = buffer;
  other.setColorAttachments({.colorPrimaries = std::string(ColorTag::primariesP3D65)});
  EXPECT_EQ(buffer.colorAttachments().colorPrimaries, std::string(ColorTag::primariesP3D65));
}

TEST(PixelBuffer, WrappedMemoryIsReleasedOnceByTheLastHolder) {
  std::vector<std::uint8_t> memory(64 * 4 * 4);
  int releases = 0;
  PixelBuffer::ExternalPlane plane{memory.data(), 64 * 4};
  {
    PixelBuffer buffer = PixelBuffer::wrap(64, 4, PixelFormat::bgra, {&plane, 1}, [&] { ++releases; });
    ASSERT_TRUE(buffer);
    EXPECT_EQ(buffer.planeData(0), memory.data());
    PixelBuffer copy = buffer;
    // `copy` now holds the memory alone, so the callback has to wait until the scope ends.
    buffer = PixelBuffer();
    EXPECT_EQ(releases, 0);
  }
  EXPECT_EQ(releases, 1);
  // A wrap that cannot be used still gives the memory back.
  PixelBuffer::ExternalPlane narrow{memory.data(), 16};
  // 64 BGRA pixels need 256 bytes per row, so a stride of 16 is refused.
  EXPECT_FALSE(PixelBuffer::wrap(64, 4, PixelFormat::bgra, {&narrow, 1}, [&] { ++releases; }));
  EXPECT_EQ(releases, 2);
}

TEST(PixelBufferPool, ReusesReleasedBuffersAndStopsAtItsLimit) {
  PixelBufferPool pool({.width = 64, .height = 32, .format = PixelFormat::nv12, .maximumBufferCount = 2});
  PixelBuffer a = pool.createPixelBuffer();
  PixelBuffer b = pool.createPixelBuffer();
  ASSERT_TRUE(a && b);
  EXPECT_FALSE(pool.createPixelBuffer());  // exhausted: the caller drops the frame
  // Kept to prove that `c` gets the same storage back instead of a new allocation.
  const std::uint8_t* memoryOfA = a.planeData(0);
  a.setColorAttachments({.yCbCrMatrix = std::string(ColorTag::matrixBT709)});
  a = PixelBuffer();
  EXPECT_EQ(pool.idleBufferCount(), 1);
  PixelBuffer c = pool.createPixelBuffer();
  EXPECT_EQ(c.planeData(0), memoryOfA);
  // Tags set on `a` must not leak into the next picture that uses its memory.
  EXPECT_TRUE(c.colorAttachments().isEmpty());
  EXPECT_EQ(pool.allocatedBufferCount(), 2);
  c = PixelBuffer();
  pool.flush();
  // Flushing frees only the idle buffer; `b` is still held and stays counted.
  EXPECT_EQ(pool.allocatedBufferCount(), 1);
  EXPECT_EQ(pool.idleBufferCount(), 0);
}

TEST(PixelBufferPool, BuffersOutliveTheirPoolAndCrossThreads) {
  PixelBuffer survivor;
  {
    PixelBufferPool pool({.width = 32, .height = 32, .format = PixelFormat::bgra, .maximumBufferCount = 4});
    survivor = pool.createPixelBuffer();
    // Four producers and four consumers churn through a pool of four buffers.
    std::atomic<int> made{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
      threads.emplace_back([&] {
        for (int i = 0; i < 2000; ++i) {
          PixelBuffer buffer = pool.createPixelBuffer();
          // `survivor` keeps one of the four buffers throughout, leaving three for four producers,
          // so an empty result is expected here and skipped.
          if (!buffer) continue;
          buffer.mutablePlaneData(0)[0] = static_cast<std::uint8_t>(i);
          std::thread consumer([held = std::move(buffer)] { (void)held.planeData(0)[0]; });
          consumer.join();
          // Counted only after join(), so a producer has at most one buffer in flight.
          made.fetch_add(1);
        }
      });
    for (auto& thread : threads) thread.join();
    EXPECT_GT(made.load(), 0);
    EXPECT_LE(pool.allocatedBufferCount(), 4);
  }
  ASSERT_TRUE(survivor);
  // Alpha of the first pixel, read after the pool is gone.
  EXPECT_EQ(survivor.planeData(0)[3], 255);
}

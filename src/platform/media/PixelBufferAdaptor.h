#pragma once
// Appends pixel buffers to a video input of a movie writer, each at its presentation time, and
// offers a pool of buffers shaped as the writer wants them. The buffer is not copied: the
// writer holds a reference until the encoder has taken the picture, so a pooled buffer returns
// to its pool by itself.
//
//   auto video = MovieWriterInput::makeVideo({.width = 1920, .height = 1080, .frameRate = 60});
//   writer->add(video);
//   PixelBufferAdaptor adaptor(video, {.width = 1920, .height = 1080, .format = PixelFormat::nv12});
//   writer->startWriting();
//   writer->startSession(firstFrameTime);
//   if (video->isReadyForMoreMediaData()) adaptor.append(frame, firstFrameTime);
#include <expected>
#include <memory>

#include "platform/media/MediaError.h"
#include "platform/media/MediaTime.h"
#include "platform/media/MovieWriterInput.h"
#include "platform/media/PixelBuffer.h"

namespace qf {

class PixelBufferAdaptor {
public:
  // `sourceAttributes` describe the buffers that will be appended: buffers of this format and of
  // the input's size go to the encoder without conversion (NV12 and I420; BGRA is converted).
  PixelBufferAdaptor(std::shared_ptr<MovieWriterInput> input, PixelBufferPool::Attributes sourceAttributes);

  const std::shared_ptr<MovieWriterInput>& assetWriterInput() const { return input_; }
  const PixelBufferPool::Attributes& sourcePixelBufferAttributes() const { return attributes_; }
  PixelBufferPool& pixelBufferPool() { return pool_; }

  // Queues the frame. Refused as `MovieWriterInput::append` is, and with invalidTimestamp when
  // the time is invalid or not after the previous frame's, invalidBuffer for an empty buffer or
  // a non-video input. Any thread; one appending thread at a time.
  std::expected<void, MediaError> append(const PixelBuffer& buffer, MediaTime presentationTime);

private:
  std::shared_ptr<MovieWriterInput> input_;
  PixelBufferPool::Attributes attributes_;
  PixelBufferPool pool_;
};

}  // namespace qf

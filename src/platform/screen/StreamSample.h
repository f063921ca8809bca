#pragma once
// One delivery of a screen stream: a screen frame with its frame information, or a run of system
// audio or microphone samples. Times are on the host clock (MediaTime of hostTimeSeconds()).
#include "platform/media/AudioBuffer.h"
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QRectF>

#include <optional>
#include <string_view>

namespace qf {

enum class StreamOutputType { screen = 0, audio = 1, microphone = 2 };

// What the frame says about the screen since the previous one. Only complete frames carry
// pixels; an idle frame means nothing changed (repeat the last one).
enum class FrameStatus { complete = 0, idle = 1, blank = 2, suspended = 3, started = 4, stopped = 5 };
std::string_view toString(FrameStatus status);  // "complete", "idle", …

struct FrameInfo {
  FrameStatus status = FrameStatus::complete;
  double displayTimeSeconds = 0;  // host time the pixels were read
  QRectF contentRect;             // where the content lies in the picture, in points of the source
  double contentScale = 1.0;      // picture pixels per content point
  double scaleFactor = 1.0;       // the display's pixels per point
  QRectF boundingRect;            // the captured content (the window, or the source) in picture pixels
};

struct StreamSample {
  StreamOutputType type = StreamOutputType::screen;
  MediaTime presentationTime;
  MediaTime duration;
  std::optional<FrameInfo> frameInfo;  // screen samples only
  PixelBuffer pixelBuffer;             // complete screen frames only
  AudioBuffer audioBuffer;             // audio and microphone samples

  bool isValid() const {
    if (!presentationTime.isNumeric()) return false;
    if (type == StreamOutputType::screen)
      return frameInfo && (frameInfo->status != FrameStatus::complete || static_cast<bool>(pixelBuffer));
    return audioBuffer.isValid();
  }
};

}  // namespace qf

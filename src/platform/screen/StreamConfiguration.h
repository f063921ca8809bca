#pragma once
// How a screen stream delivers: picture size and format, which part of the display, how often,
// how many frames may be in flight, and which audio travels with it.
#include "platform/media/MediaTime.h"
#include "platform/media/PixelBuffer.h"

#include <QRectF>

#include <optional>
#include <string>

namespace qf {

struct StreamConfiguration {
  // Size of the delivered pictures in pixels; even for the 4:2:0 formats.
  int width = 1920;
  int height = 1080;
  // Part of the display to capture, in points from the display's top-left corner; empty means
  // the whole display. Ignored for a window filter.
  QRectF sourceRect;
  // A window filter: scale the window into the picture keeping its aspect (true), or copy it 1:1
  // from the top-left corner, cropping what does not fit (false).
  bool scalesToFit = false;
  // The shortest time between two frames; the stream paces itself on it.
  MediaTime minimumFrameInterval = MediaTime(1, 60);
  // Frames the consumer may hold at once; when all are held, new frames are dropped (counted)
  // until one comes back.
  int queueDepth = 8;
  // BGRA (alpha not meaningful: X gives opaque pixels without an alpha value), or 4:2:0.
  PixelFormat pixelFormat = PixelFormat::bgra;

  bool capturesAudio = false;      // system audio: the monitor of the default output
  bool captureMicrophone = false;  // the microphone travels in the stream too
  std::optional<std::string> microphoneCaptureDeviceID;  // a source name; the default source when absent
  int sampleRate = 48000;          // of the system audio
  int channelCount = 2;

  static constexpr int kMinimumQueueDepth = 1;
  static constexpr int kMaximumQueueDepth = 16;
};

}  // namespace qf

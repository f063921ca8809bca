// What the video processing queue does to a frame before it is written: its geometry is logged
// and the visible content rectangle of a single window latched, and its colour tags are completed.
#include "recording/ScreenRecorder.h"

#include "recording/MainThread.h"
#include "recording/ScreenRecorderInternal.h"
#include "recording/ScreenRecorderPointerCapture.h"

namespace qf {

using namespace screen_recorder;

namespace {

int dispositionRank(ScreenCaptureColorDisposition disposition) {
  using D = ScreenCaptureColorDisposition;
  switch (disposition) {
    case D::matchesRequestedSRGB: return 0;
    case D::filledMissingRequestedMetadata: return 1;
    case D::correctedComponentsFromColorSpace: return 2;
    case D::assumedRequestedSRGB: return 3;
    case D::preservedUnexpectedSDRMetadata: return 4;
    case D::preservedUnknownMetadata: return 5;
    case D::preservedUnsupportedHDRMetadata: return 6;
  }
  return 0;
}

}  // namespace

void ScreenRecorder::observeFrameGeometry(const StreamSample& sample) {
  ScreenRecorderFrameGeometry::Frame frame;
  frame.info = sample.frameInfo;
  frame.presentationSeconds = sample.presentationTime.isNumeric() ? sample.presentationTime.seconds() : -1;
  frame.pixelWidth = sample.pixelBuffer.width();
  frame.pixelHeight = sample.pixelBuffer.height();
  frame.receivedCompleteVideoFrames = videoLane_.statistics().receivedCompleteVideoFrames;
  frameGeometry_.recordFrameGeometry(frame);
  const std::optional<QRectF> latched = frameGeometry_.latchVisibleContentRect(frame);
  if (!latched) return;
  captureGeometryReporter_.report(captureGeometryInput("visible_rect_latched", QSizeF(frame.pixelWidth, frame.pixelHeight),
                                                       WindowCaptureKind::single));
  // The cursor data of this recording carries it; the save runs after a drain, so this arrives first.
  postToMainThread([weak = weak_from_this(), rect = Rect(latched->x(), latched->y(), latched->width(), latched->height())] {
    if (auto self = weak.lock()) self->pointerCapture_->setVisibleContentRectInCapture(rect);
  });
}

void ScreenRecorder::fillCaptureColorMetadata(PixelBuffer& frame) {
  const ScreenCaptureColorDiagnostic observation =
      ScreenCaptureColorDiagnostic::observeFrame(frame, attempt_.captureColorTagsFramesAsRequested);
  // The strongest observation of the recording stays; the first one is always kept.
  if (captureColorDiagnostic_ && dispositionRank(observation.disposition) <= dispositionRank(captureColorDiagnostic_->disposition))
    return;
  captureColorDiagnostic_ = observation;
  const bool writerConverts = !observation.recordedAsWritten();
  engineLog().notice("[CAPTURE_COLOR]", {{"requested", observation.requestedOutput},
                                         {"observed", std::string(toString(observation.observedColorSpace))},
                                         {"metadata", std::string(toString(observation.metadataState))},
                                         {"disposition", std::string(toString(observation.disposition))},
                                         {"hdrSupported", yesNo(observation.hdrCaptureSupported)},
                                         {"sck", observation.sourceColorSpace + "/" + observation.sourcePrimaries + "/" +
                                                     observation.sourceTransferFunction + "/" + observation.sourceYCbCrMatrix},
                                         {"recorded", observation.recordedPrimaries + "/" + observation.recordedTransferFunction},
                                         {"writerConverts", yesNo(writerConverts)}});
}

}  // namespace qf

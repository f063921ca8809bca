#pragma once
// The frame compositor: one exported frame from the render data, the source frames and the output
// time. Background, the cropped screen in its rounded card with its shadow, zoom and pan, click
// ripples, the pointer, the camera card, the keyboard overlay, the layout transition's dip and the
// watermark, drawn in that order into a BGRA picture of the output canvas.
//
// `compose` is a pure function of its inputs (its caches only remember pictures that depend on
// nothing else: backgrounds, card shadows, the decoded watermark, cursor artwork), safe to call
// from several threads at once, so an export composes several frames in parallel and the preview
// can draw with the same recipe:
//
//   FrameComposer composer(cursorArtworkFolder);
//   auto frame = composer.compose({.data = instruction.cursorRenderingData, .screen = screenFrame,
//                                  .camera = cameraFrame, .outputTime = 12.5});
//   if (!frame) fail(frame.error().message);     // e.g. "Missing screen buffer"
//   encode(frame->pixels);
//
// What carries from frame to frame (the pointer's smoothing, the keyboard overlay's keys, the last
// good source frames) is kept by the request pipeline (CursorVideoCompositor), which hands each
// frame its share; a frame given none works it out alone.
#include "model/KeyboardOverlayTimeline.h"
#include "platform/media/PixelBuffer.h"
#include "render/CursorRenderingData.h"
#include "render/ExportCursorLayer.h"

#include <QImage>

#include <expected>
#include <filesystem>
#include <functional>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <tuple>
#include <vector>

namespace qf {

struct CompositorError {
  std::string domain;  // "CursorCompositorError", "Compositor", "Compositor.SourceCrop"
  int code = 0;
  std::string message;
  bool operator==(const CompositorError&) const = default;

  static CompositorError invalidInstruction();
  static CompositorError missingScreenBuffer();
  static CompositorError missingDestinationBuffer();
  static CompositorError invalidSourceCrop(const std::string& description);
  // Names the output time, so the user can find the section that shows the camera.
  static CompositorError cameraMissing(double outputTime);
  static CompositorError invalidContentGeometry();
  static CompositorError baseLayerFailed();
  static CompositorError noFreeRequestSlot();
};


struct FrameCompositionInput {
  std::shared_ptr<const CursorRenderingData> data;  // none: the instruction was not ours
  PixelBuffer screen;                               // BGRA, NV12 or I420
  PixelBuffer camera;                               // empty without a camera frame
  double outputTime = 0;
  // Carried state; absent, the frame resolves it alone.
  std::optional<KeyboardOverlayRenderState> keyboard;
  std::optional<CursorFrameDecision> cursor;
  double frameIntervalSeconds = 1.0 / 60;
  // Where to draw (BGRA, at least the canvas size); a new buffer when empty.
  PixelBuffer destination;
  // An NV12 output frame of the canvas size, which an opaque card of an NV12 screen frame of the
  // same range is drawn into straight (`destination` then holds only what lies around the card and
  // under the overlays); handed back unused otherwise.
  PixelBuffer nv12Destination;
};

struct ComposedFrame {
  PixelBuffer pixels;      // BGRA, or the NV12 destination when drawn there; colour tags of the output profile
  PixelBuffer unusedNv12;  // the NV12 destination when the frame was drawn as BGRA
  ExportCompositorFrameDiagnostics diagnostics;
  bool isZooming = false;
};

class FrameComposer {
public:
  // `cursorArtworkFolder` holds the system style's cursor files ("normal.png", "text.png", …); none
  // draws the application's own artwork.
  // `tracesFrames`: an export's composer writes the per-frame trace lines when the log is verbose.
  explicit FrameComposer(std::filesystem::path cursorArtworkFolder, bool tracesFrames = false);
  ~FrameComposer();

  // Any thread, any number at once. A given destination is drawn into only while no one else
  // holds it.
  std::expected<ComposedFrame, CompositorError> compose(FrameCompositionInput input) const;

  // The layout mode in force at an output time (none without a layout): the camera and split
  // modes cannot show a frame without a camera picture.
  static std::optional<LayoutMode> effectiveLayoutMode(const CursorRenderingData& data, double outputTime);

  ExportCursorImages& cursorImages() const { return *cursorImages_; }

private:
  QImage background(const CursorRenderingData& data, int width, int height) const;
  FrameLayers::ShadowPicture shadow(Size cardSize, double radius, ShadowStyle style, double scale) const;
  std::optional<QImage> watermark(const CursorRenderingData& data) const;
  // What a card drawn into NV12 stands on while it keeps its place: background and shadow.
  struct Backdrop {
    PixelBuffer bgra;
    PixelBuffer nv12;
  };
  // The backdrop of `key` (the look and the card's place), made by `make` once the same key is asked
  // for twice running; none before.
  std::shared_ptr<const Backdrop> backdrop(const std::string& key, const std::function<Backdrop()>& make) const;
  QImage cameraPicture(const PixelBuffer& frame, const AffineTransform& transform) const;
  // The camera's media as `placement` shows it: scaled to the card's pixels (from `frame`'s planes
  // when `picture` is null, else from `picture`, the frame upright), mirrored when the card is, with
  // its edge pixels repeated once all round; `origin` is where its top-left pixel goes.
  struct CameraCardPicture {
    QImage image;
    QPoint origin;
  };
  CameraCardPicture cameraCard(const PixelBuffer& frame, const AffineTransform& transform, const QImage& picture,
                               const FrameLayers::CameraCardPlacement& placement) const;

  std::unique_ptr<ExportCursorImages> cursorImages_;
  bool traces_ = false;
  mutable std::mutex cacheMutex_;
  // Each picture is made once: a thread asking for one being made waits for it instead of making
  // it again (the first frames of an export, drawn side by side, all ask for the same ones).
  mutable std::map<std::string, std::shared_future<QImage>> backgrounds_;
  mutable std::map<std::tuple<double, double, double, int, double>, std::shared_future<FrameLayers::ShadowPicture>> shadows_;
  mutable std::map<QByteArray, std::shared_future<std::optional<QImage>>> watermarks_;
  mutable std::map<std::string, std::shared_future<std::shared_ptr<const Backdrop>>> backdrops_;
  mutable std::string lastBackdropKey_;
  // The latest turned NV12 camera frames converted, oldest first: a camera slower than the output shows
  // each of its frames on several output frames, drawn on different threads.
  struct CameraPicture {
    PixelBuffer frame;
    AffineTransform transform;
    QImage picture;
  };
  mutable std::vector<CameraPicture> cameraPictures_;
  // The latest camera card pictures, oldest first, by frame and the part and size they show.
  struct CameraCard {
    PixelBuffer frame;
    AffineTransform transform;
    QRectF part;
    QSize size;
    bool mirrored = false;
    QImage image;
  };
  mutable std::vector<CameraCard> cameraCards_;
};

// Colour tags an exported frame carries for its output profile.
ColorAttachments exportColorAttachments(ExportOutputColorProfile profile);

}  // namespace qf

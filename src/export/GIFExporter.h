#pragma once
// Turns a rendered intermediate movie into an animated GIF: frame i is taken at exactly i ÷ fps
// seconds, scaled to the GIF's width, converted to 8-bit sRGB and reduced to at most the chosen
// number of colours (libimagequant, one palette for each run of a few frames, dithered as the
// settings say), then written in order with delays in whole centiseconds whose running sum stays
// exact; each frame after the first stores only what changes what the viewer sees. One thread
// decodes the movie once, in order; a pool of threads converts and quantises the runs of frames;
// the collection state appends them in order under one lock.
//
//   GIFExporter exporter;
//   auto done = exporter.exportGIF(intermediate, GIFStagingDestination{staging}, {.fps = 12, .width = 640});
//   if (!done) show(done.error().description());
//
// `exportGIF` blocks its caller until the GIF is written, failed or cancelled: run it off the main
// thread. `cancel` and `progress` may be used from any thread.
#include "export/ExportDestinationProtection.h"
#include "export/ExportSettings.h"
#include "export/GIFFrameFailureDiagnostics.h"

#include <atomic>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

namespace qf {

class GIFExporter {
public:
  struct Settings {
    std::int64_t fps = 12;
    int width = 640;
    int loopCount = 0;  // 0 repeats forever
    bool dithering = true;
    int maximumColors = 256;
    int threadCount = 0;  // 0: one per core, at most 8
    // From the user's GIF choices (size aside, which the caller maps to a width).
    static Settings from(const ExportSettings& settings, int width);
  };

  struct ExportError {
    enum class Kind { frameExtractionFailed, assetLoadFailed, noVideoTrack, gifCreationFailed, cancelled, fileSystem };
    Kind kind = Kind::assetLoadFailed;
    std::string message;  // frameExtractionFailed and fileSystem
    std::string description() const;
    bool operator==(const ExportError&) const = default;
  };

  GIFExporter() = default;
  GIFExporter(const GIFExporter&) = delete;
  GIFExporter& operator=(const GIFExporter&) = delete;

  std::expected<void, ExportError> exportGIF(const std::filesystem::path& source, const GIFStagingDestination& staging,
                                             const Settings& settings);
  // Stops the running conversion; one that arrives while none runs stops the next conversion as it
  // starts, so a cancel racing the start is not lost.
  void cancel();
  // Drops a cancel that arrived while no conversion ran (a caller starting fresh work).
  void discardPendingCancel();

  float progress() const { return progress_.load(); }
  bool isCancelled() const { return isCancelled_.load(); }
  // Called with each new progress value, on a worker thread; calls never overlap and values only rise.
  void setProgressHandler(std::function<void(float)> handler) { progressHandler_ = std::move(handler); }
  std::optional<GIFFrameFailureDiagnostics> lastFrameFailureDiagnostics() const;

  // A sample-accurate sRGB copy of a decoded BGRA frame as RGBA; none for an empty frame.
  static std::optional<std::vector<std::uint8_t>> convertFrameToSRGB(const class PixelBuffer& frame);

  // The per-conversion bookkeeping between the frame generator threads and the file.
  struct Coordinator;

private:
  void raiseProgress(float value);

  std::atomic<float> progress_{0};
  std::atomic<bool> isCancelled_{false};
  std::function<void(float)> progressHandler_;
  std::mutex progressHandlerMutex_;
  float progressDelivered_ = 0;
  mutable std::mutex mutex_;
  std::optional<GIFFrameFailureDiagnostics> lastFrameFailureDiagnostics_;
  std::shared_ptr<Coordinator> activeCoordinator_;
  bool cancelPending_ = false;  // under mutex_
};

// The GIF export's way to the user's file: the destination is checked, the GIF is written to a
// hidden staging file beside it and renamed over it only when complete. On failure or cancel the
// staging file is removed and the destination keeps its bytes.
std::expected<void, GIFExporter::ExportError> exportGIFToDestination(GIFExporter& exporter, const std::filesystem::path& source,
                                                                     const std::filesystem::path& destination,
                                                                     const ExportDestinationProtection& protection,
                                                                     const GIFExporter::Settings& settings);

}  // namespace qf

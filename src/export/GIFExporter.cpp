/*
 * Turns a movie into a GIF by sampling it at the GIF's frame rate, reducing the colours on several
 * threads and writing the frames to a staging file. `exportGIF` checks the movie, sets up the
 * request plan and the file writer, then blocks until the coordinator holds a result. One decoder
 * thread feeds short runs of frames to quantiser threads, whose answers meet under the
 * coordinator's lock. A cancel from another thread goes to the active coordinator, or is kept for
 * the next conversion when there is none. `exportGIFToDestination` adds the destination check and
 * the final rename.
 */
#include "export/GIFExporter.h"

#include "export/ExportLogs.h"

#include "platform/media/MovieAsset.h"
#include "platform/media/MovieReader.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <deque>
#include <cstdio>
#include <limits>
#include <thread>
#include <utility>

namespace qf {

namespace fs = std::filesystem;

// Only `frameExtractionFailed` and `fileSystem` put `message` into the text; with the other kinds
// a detail stored there doesn't show.
std::string GIFExporter::ExportError::description() const {
  switch (kind) {
    case Kind::frameExtractionFailed: return "Frame extraction failed: " + message;
    case Kind::assetLoadFailed: return "Failed to load video asset";
    case Kind::noVideoTrack: return "Video has no video track";
    case Kind::gifCreationFailed: return "Failed to create GIF file";
    case Kind::cancelled: return "Export was cancelled";
    case Kind::fileSystem: return message;
  }
  return {};
}

// A `loopCount` of 0 repeats for ever, so looping maps to 0 and not to a large number.
// `threadCount` is not part of the export settings and keeps its default.
GIFExporter::Settings GIFExporter::Settings::from(const ExportSettings& settings, int width) {
  return {.fps = settings.gifFPS, .width = width, .loopCount = settings.gifLoop ? 0 : 1,
          .dithering = settings.gifDithering, .maximumColors = settings.gifColors};
}

// Reorders the channels and does no colour arithmetic: the bytes 10, 20, 30 of a BGRA pixel become
// 30, 20, 10, 255. Alpha is always opaque, whatever the source holds. An empty frame or another
// pixel format gives none, which the quantiser passes on as a failed conversion.
std::optional<std::vector<std::uint8_t>> GIFExporter::convertFrameToSRGB(const PixelBuffer& frame) {
  if (!frame || frame.width() < 1 || frame.height() < 1 || frame.format() != PixelFormat::bgra) return std::nullopt;
  const int width = frame.width(), height = frame.height();
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(width) * height * 4);
  for (int y = 0; y < height; ++y) {
    // Source rows may be padded, so they are stepped by `bytesPerRow`, while the output is packed:
    // at width 160, row 2 starts at byte 1280. The casts widen before multiplying, so large frames
    // don't overflow `int`.
    const std::uint8_t* in = frame.planeData(0) + static_cast<std::ptrdiff_t>(y) * frame.bytesPerRow(0);
    std::uint8_t* out = rgba.data() + static_cast<std::size_t>(y) * width * 4;
    for (int x = 0; x < width; ++x, in += 4, out += 4) {
      out[0] = in[2];
      out[1] = in[1];
      out[2] = in[0];
      out[3] = 255;
    }
  }
  return rgba;
}

namespace {

// Says whether a frame was decoded for a request. `succeeded` doesn't cover the colour conversion,
// which can still fail afterwards.
enum class GeneratorResult { succeeded, failed, cancelled };

// `diagnostics` is filled only for a failed terminal; completed and cancelled runs leave it empty.
struct ExtractionResult {
  GIFFrameCollectionTerminal terminal;
  std::optional<GIFFrameFailureDiagnostics> diagnostics;
};

}  // namespace

// Collects the answers of all frame threads and produces exactly one result. Whoever first turns
// `didComplete` to true under `lock`, an answer or a cancel, supplies that result; later answers
// are dropped. `requestPlan` doesn't change after construction and is read without the lock.
struct GIFExporter::Coordinator {
  std::mutex lock;
  GIFFrameRequestPlan requestPlan;
  // Borrowed from the writer in `exportGIF`. It is used only by `handleFrame`, whose threads are
  // joined before that writer is finished or destroyed.
  GIFFileWriter* destination = nullptr;
  std::int64_t framesPerSecond = 0;
  std::function<void(std::int64_t)> progress;
  GIFFrameCancellationSignal cancellationSignal;
  GIFFrameCollectionState state;
  bool didComplete = false;
  std::optional<ExtractionResult> result;
  std::condition_variable resumed;
  // Set by a failure as well as by a cancel. The threads then skip decoding and conversion but
  // still answer their remaining requests as cancelled.
  std::atomic<bool> generatorStopped{false};

  // `state` is built from the member `requestPlan`, since the parameter has been moved from by
  // then. This relies on `requestPlan` being declared before `state`.
  Coordinator(GIFFrameRequestPlan plan, GIFFileWriter* destination, std::int64_t fps, std::function<void(std::int64_t)> progress)
      : requestPlan(std::move(plan)), destination(destination), framesPerSecond(fps), progress(std::move(progress)),
        state(requestPlan, fps) {}

  void resume(ExtractionResult value) {
    {
      std::lock_guard guard(lock);
      result = std::move(value);
    }
    resumed.notify_all();
  }

  // The predicate handles a result stored before the wait starts, as when a cancel arrives before
  // the first frame, and wake-ups without a result.
  ExtractionResult wait() {
    std::unique_lock guard(lock);
    resumed.wait(guard, [&] { return result.has_value(); });
    return *result;
  }

  // One answer of the generator: `frame` is already converted (none when conversion failed).
  void handleFrame(MediaTime requestedTime, std::optional<GIFFrame> frame, bool imagePresent, MediaTime actualTime,
                   GeneratorResult generatorResult, const std::optional<MediaError>& error) {
    using Reason = GIFFrameFailureDiagnostics::Reason;
    const double requestedSeconds = requestedTime.seconds();
    const auto requestIndex = requestPlan.requestIndex(requestedTime);
    const bool signalled = cancellationSignal.isSet();
    GIFFrameDelivery delivery;
    // Stays in force when the frame itself was fine, or its time unknown, and the collector ends
    // the run with a failure.
    Reason reason = Reason::collectorRejected;
    const std::optional<std::int64_t> index =
        requestIndex ? std::optional<std::int64_t>(static_cast<std::int64_t>(*requestIndex)) : std::nullopt;
    // The order of the tests matters. A cancel outranks everything, so a frame that fails while
    // the user cancels isn't reported as a failure. The unknown time comes before the generator's
    // result because the success branch dereferences `requestIndex`.
    if (signalled) {
      delivery.value = GIFFrameDelivery::Cancelled{};
    } else if (!requestIndex) {
      delivery.value = GIFFrameDelivery::UnknownRequest{requestedSeconds};
    } else if (generatorResult == GeneratorResult::cancelled) {
      delivery.value = GIFFrameDelivery::Cancelled{};
    } else if (generatorResult == GeneratorResult::failed) {
      delivery.value = GIFFrameDelivery::Failed{index, error ? error->message : "unknown"};
      reason = Reason::generatorFailed;
    } else if (!imagePresent) {
      // Same text as for a failed conversion; the two cases are told apart by `reason`.
      delivery.value = GIFFrameDelivery::Failed{index, "Could not convert the GIF frame to sRGB"};
      reason = Reason::missingImage;
    } else if (!frame) {
      delivery.value = GIFFrameDelivery::Failed{index, "Could not convert the GIF frame to sRGB"};
      reason = Reason::colorConversionFailed;
    } else {
      delivery.value = GIFFrameDelivery::Succeeded{*requestIndex, requestedSeconds, actualTime.seconds(), std::move(frame)};
    }

    std::optional<ExtractionResult> built;
    std::int64_t count = 0;
    {
      std::lock_guard guard(lock);
      if (!didComplete) {
        // Runs under the lock because it changes the collection and appends to the file, so two
        // quantisers can't write at the same time. `requestIndex` tells the collector where a
        // frame belongs, as answers from different runs can arrive out of order.
        const auto update = state.apply(std::move(delivery), cancellationSignal, framesPerSecond, *destination);
        count = update.callbacksReceived;
        if (update.terminal) {
          didComplete = true;
          // Looks at the signal again because it may have been set since the delivery was chosen.
          // `cancel` sets it before taking the lock, so a cancel that loses the race for
          // `didComplete` can still turn this result into a cancelled one.
          if (cancellationSignal.isSet()) {
            built = ExtractionResult{{GIFFrameCollectionTerminal::Kind::cancelled, std::nullopt}, std::nullopt};
          } else if (update.terminal->kind == GIFFrameCollectionTerminal::Kind::failed) {
            std::vector<GIFFrameFailureDiagnostics::ReportedError> chain;
            if (error) chain.push_back({error->domain, error->code});
            built = ExtractionResult{*update.terminal,
                                     GIFFrameFailureDiagnostics::make(
                                         reason, update.terminal->failure, index, requestedTime, actualTime, framesPerSecond,
                                         static_cast<std::int64_t>(requestPlan.frameCount()), update.callbacksReceived,
                                         update.framesAppended, imagePresent, chain)};
          } else {
            built = ExtractionResult{*update.terminal, std::nullopt};
          }
        }
      }
    }
    // Called after the lock is released: the handler is the caller's code, and if it cancelled
    // from here, `cancel` would wait for a lock its own thread holds. A dropped late answer
    // reports 0, which `raiseProgress` ignores.
    if (progress) progress(count);
    if (built) {
      // `resume` takes the same lock, so it too has to stand outside the block above.
      if (built->terminal.kind != GIFFrameCollectionTerminal::Kind::completed) generatorStopped = true;
      resume(std::move(*built));
    }
  }

  // Sets both flags before taking the lock, so threads busy with a frame notice them early. If a
  // result already exists it stands, and a second cancel changes nothing.
  void cancel() {
    cancellationSignal.set();
    generatorStopped = true;
    bool resumeNow = false;
    {
      std::lock_guard guard(lock);
      if (!didComplete) {
        didComplete = true;
        state.terminal = GIFFrameCollectionTerminal{GIFFrameCollectionTerminal::Kind::cancelled, std::nullopt};
        resumeNow = true;
      }
    }
    if (resumeNow) resume({{GIFFrameCollectionTerminal::Kind::cancelled, std::nullopt}, std::nullopt});
  }
};

namespace {

// The frame generator: one thread decodes the movie once, in order, and hands the frames showing
// at the requested times, a few consecutive ones at a time, to a pool of threads. Each of those
// makes one palette for its run of frames, maps them to it and answers their requests in order. The
// hand-over queue is short, so frames never pile up ahead of the quantisers.
class FrameGenerator {
public:
  // Starts the threads in the body, when all members they use are initialised: one decoder and
  // `workers` quantisers.
  FrameGenerator(fs::path source, int width, int height, GIFFrame::Options quantizer, std::size_t workers,
                 GIFExporter::Coordinator& coordinator)
      : source_(std::move(source)), width_(width), height_(height), quantizer_(quantizer), coordinator_(coordinator) {
    threads_.emplace_back([this] { decode(); });
    for (std::size_t k = 0; k < workers; ++k) threads_.emplace_back([this] { quantize(); });
  }
  // Blocks until every thread has ended. That is certain to come because `decode` closes the queue
  // on each of its paths and a quantiser leaves once the queue is closed and empty.
  ~FrameGenerator() {
    for (auto& thread : threads_) thread.join();
  }

private:
  // Holds either a frame or an error, never both; `quantize` relies on a missing frame meaning
  // failure.
  struct Request {
    MediaTime requestedTime;
    std::optional<MovieReader::VideoFrame> frame;
    std::optional<MediaError> error;
  };
  using Run = std::vector<Request>;
  // Frames of one palette: enough to keep it steady where the picture is, few enough to follow
  // what changes. A run covers a fraction of a second at GIF rates.
  static constexpr std::size_t kRunLength = 3;
  // Bounds the memory: with 8 quantisers, at most 2 × 3 frames wait in the queue, 8 × 3 are being
  // worked on and 3 are being gathered, 33 in all besides the decoder's own two.
  static constexpr std::size_t kQueuedRuns = 2;

  // Called by the decoder thread alone, so `run_` needs no lock. Ten requests leave as runs of 3,
  // 3, 3 and 1, the last one pushed out by `close`.
  void add(Request request) {
    run_.push_back(std::move(request));
    if (run_.size() >= kRunLength) flush();
  }
  void flush() {
    if (run_.empty()) return;
    std::unique_lock guard(mutex_);
    // This is what holds the decoder back when the quantisers are slower.
    spaceAvailable_.wait(guard, [&] { return runs_.size() < kQueuedRuns; });
    runs_.push_back(std::move(run_));
    run_.clear();
    runAvailable_.notify_one();
  }
  // The flush comes first because it takes the mutex itself. All waiting quantisers are woken,
  // since each has to see `closed_` in order to leave.
  void close() {
    flush();
    std::lock_guard guard(mutex_);
    closed_ = true;
    runAvailable_.notify_all();
  }

  // Answers each requested time once, through the queue or directly. `i` is shared with
  // `failRest`, so an error in mid-movie fails only the requests not yet handed on.
  void decode() {
    const auto& times = coordinator_.requestPlan.requestedTimes;
    std::size_t i = 0;
    auto failRest = [&](const MediaError& error) {
      for (; i < times.size(); ++i) add({times[i], std::nullopt, error});
    };
    // The reader is asked for frames already in the GIF's size; `quantize` refuses frames of
    // another size.
    auto reader = MovieReader::open(source_, {.readsVideo = true, .videoPixelFormat = PixelFormat::bgra,
                                              .videoWidth = width_, .videoHeight = height_});
    std::optional<MovieReader::VideoFrame> current, next;
    bool ended = false;
    // Fetches the frame after `current`. At the end of the movie `next` stays empty and `ended`
    // stops further reads.
    auto read = [&]() -> std::expected<void, MediaError> {
      auto frame = reader->nextVideoFrame();
      if (!frame) return std::unexpected(frame.error());
      if (!*frame) ended = true;
      next = std::move(*frame);
      return {};
    };
    if (!reader) {
      failRest(reader.error());
    } else if (auto sought = times.empty() ? std::expected<void, MediaError>() : reader->seek(times.front()); !sought) {
      failRest(sought.error());
    } else if (auto opened = read(); !opened) {
      failRest(opened.error());
    } else {
      for (; i < times.size(); ++i) {
        // The requests not yet handed on are answered here without the queue; those already
        // gathered go out through `close`.
        if (coordinator_.generatorStopped) {
          for (; i < times.size(); ++i)
            coordinator_.handleFrame(times[i], std::nullopt, false, MediaTime::invalid(), GeneratorResult::cancelled, std::nullopt);
          break;
        }
        // Moves on while the next frame is already due, so `current` is the last one shown at the
        // requested time. With frames at 0, 0.1 and 0.2, a request for 0.15 takes the one at 0.1.
        // The first frame is accepted even if it starts late, and the last one serves all
        // remaining times.
        while (next && (!current || next->presentationTime <= times[i])) {
          current = std::move(next);
          next.reset();
          if (!ended) {
            if (auto more = read(); !more) {
              failRest(more.error());
              break;
            }
          }
        }
        // After a read error `failRest` has moved `i` to the end, and going on would index past
        // the requested times.
        if (i >= times.size()) break;
        if (!current) {
          add({times[i], std::nullopt, MediaError::make(MediaError::Code::noMediaData, "no frame at the requested time")});
        } else {
          add({times[i], current, std::nullopt});  // the pixels are shared, not copied
        }
      }
    }
    // Needed after failures too: without it the quantisers would wait for ever and the destructor
    // with them.
    close();
  }

  void quantize() {
    while (true) {
      Run run;
      {
        std::unique_lock guard(mutex_);
        runAvailable_.wait(guard, [&] { return closed_ || !runs_.empty(); });
        // An empty queue after the wait means it is closed. A closed queue that still holds runs
        // is worked off first.
        if (runs_.empty()) return;
        run = std::move(runs_.front());
        runs_.pop_front();
        spaceAvailable_.notify_one();
      }
      // The run's frames in sRGB; one palette for those that converted.
      std::vector<std::optional<std::vector<std::uint8_t>>> rgba(run.size());
      std::vector<const std::uint8_t*> sources;
      std::optional<GIFPalette> palette;
      if (!coordinator_.generatorStopped) {
        for (std::size_t k = 0; k < run.size(); ++k) {
          // A frame of the wrong size keeps an empty entry in `rgba` and is reported below as a
          // failed conversion, while the rest of its run goes on.
          if (!run[k].frame || run[k].frame->pixels.width() != width_ || run[k].frame->pixels.height() != height_) continue;
          rgba[k] = GIFExporter::convertFrameToSRGB(run[k].frame->pixels);
          // The pointers lead into the buffers held by `rgba`, so those may be moved from only
          // after the palette is made.
          if (rgba[k]) sources.push_back(rgba[k]->data());
        }
        if (!sources.empty()) {
          if (auto made = GIFPalette::make(sources, width_, height_, quantizer_.maximumColors, quantizer_.speed))
            palette = std::move(*made);
        }
      }
      for (std::size_t k = 0; k < run.size(); ++k) {
        Request& request = run[k];
        // Checked again for each frame, because a cancel or a failure elsewhere can come while
        // this run is being mapped.
        if (coordinator_.generatorStopped) {
          coordinator_.handleFrame(request.requestedTime, std::nullopt, false, MediaTime::invalid(), GeneratorResult::cancelled,
                                   std::nullopt);
        } else if (!request.frame) {
          coordinator_.handleFrame(request.requestedTime, std::nullopt, false, MediaTime::invalid(), GeneratorResult::failed,
                                   request.error);
        } else {
          // Stays empty when the frame didn't convert or the run got no palette; passing
          // `imagePresent` as true lets the coordinator name the conversion as the reason.
          std::optional<GIFFrame> converted;
          if (rgba[k] && palette) converted = GIFFrame::map(std::move(*rgba[k]), width_, height_, *palette, quantizer_);
          coordinator_.handleFrame(request.requestedTime, std::move(converted), true, request.frame->presentationTime,
                                   GeneratorResult::succeeded, std::nullopt);
        }
      }
    }
  }

  fs::path source_;
  int width_, height_;
  GIFFrame::Options quantizer_;
  GIFExporter::Coordinator& coordinator_;
  Run run_;  // the decoder's run being gathered
  std::mutex mutex_;
  // `runAvailable_` wakes quantisers, `spaceAvailable_` the decoder. Both go with `mutex_`, which
  // also guards `runs_` and `closed_`.
  std::condition_variable runAvailable_, spaceAvailable_;
  std::deque<Run> runs_;
  bool closed_ = false;
  std::vector<std::thread> threads_;
};

}  // namespace

// Stores `value` only if it is higher than what is there; a failed exchange reloads `current`, so
// the loop ends once another thread has gone further. If 12 of 30 is stored before 11 of 30, the
// smaller value is dropped without a call.
void GIFExporter::raiseProgress(float value) {
  float current = progress_.load();
  while (value > current && !progress_.compare_exchange_weak(current, value)) {
  }
  if (value <= current || !progressHandler_) return;
  // Several frame threads raise progress at once: one call at a time, and none with a value already passed.
  std::lock_guard guard(progressHandlerMutex_);
  if (value <= progressDelivered_) return;
  progressDelivered_ = value;
  progressHandler_(value);
}

// The coordinator is copied under the lock and cancelled outside it; the copy keeps it alive if
// the conversion lets go of it meanwhile. With no coordinator, the pending flag makes the next
// `exportGIF` end at once as cancelled.
void GIFExporter::cancel() {
  std::shared_ptr<Coordinator> coordinator;
  {
    std::lock_guard guard(mutex_);
    isCancelled_ = true;
    coordinator = activeCoordinator_;
    if (!coordinator) cancelPending_ = true;
  }
  if (coordinator) coordinator->cancel();
}

void GIFExporter::discardPendingCancel() {
  std::lock_guard guard(mutex_);
  cancelPending_ = false;
}

// Holds a value only after a conversion that ended in a frame failure; each new conversion empties
// it at the start.
std::optional<GIFFrameFailureDiagnostics> GIFExporter::lastFrameFailureDiagnostics() const {
  std::lock_guard guard(mutex_);
  return lastFrameFailureDiagnostics_;
}

// Blocks the calling thread until all frame threads have ended. On failure it doesn't remove the
// staging file; that is left to the caller.
std::expected<void, GIFExporter::ExportError> GIFExporter::exportGIF(const fs::path& source, const GIFStagingDestination& staging,
                                                                     const Settings& settings) {
  using Kind = ExportError::Kind;
  const auto& log = exportlog::ux();
  bool cancelledFirst = false;
  {
    std::lock_guard guard(mutex_);
    lastFrameFailureDiagnostics_.reset();
    // Takes over a cancel that came before the start and clears the flag in one step.
    // `isCancelled_` is overwritten, so a cancel of the previous conversion has no effect on this
    // one.
    cancelledFirst = std::exchange(cancelPending_, false);
    isCancelled_ = cancelledFirst;
  }
  // A cancel during this conversion is answered by it, never left for the next one.
  struct PendingCancelDrop {
    GIFExporter& exporter;
    // Runs on every return. A cancel arriving while no coordinator is registered sets the pending
    // flag although this conversion also sees it through `isCancelled_`; without the drop it would
    // end the next one as well.
    ~PendingCancelDrop() { exporter.discardPendingCancel(); }
  } dropPendingCancel{*this};
  log.info("[GIF] Starting GIF export", {{"source", source.filename().string()}, {"fps", settings.fps}, {"width", settings.width}});
  progress_ = 0;
  if (cancelledFirst) return std::unexpected(ExportError{Kind::cancelled, {}});
  if (settings.fps < 1 || settings.fps > std::numeric_limits<std::int32_t>::max())
    return std::unexpected(ExportError{Kind::frameExtractionFailed, "Unsupported GIF frame rate"});

  MovieAsset asset(source);
  auto duration = asset.loadDuration();
  auto tracks = asset.loadTracks();
  if (!duration || !tracks) return std::unexpected(ExportError{Kind::assetLoadFailed, {}});
  auto video = std::find_if(tracks->begin(), tracks->end(), [](const auto& t) { return t.mediaType == MediaType::video; });
  if (video == tracks->end()) return std::unexpected(ExportError{Kind::noVideoTrack, {}});
  const double seconds = duration->seconds();
  // Written as a negated comparison so that NaN is refused too.
  if (!(seconds > 0) || !std::isfinite(seconds)) return std::unexpected(ExportError{Kind::assetLoadFailed, {}});
  if (video->width < 1 || video->height < 1 || settings.width < 1) return std::unexpected(ExportError{Kind::assetLoadFailed, {}});
  // Keeps the proportions and rounds down: 320 by 180 at width 160 gives 90. A very flat movie can
  // come out below one line and is refused, as is a size above 65535, since GIF stores its
  // dimensions in 16 bits.
  const double targetHeightValue = std::trunc(static_cast<double>(video->height) / video->width * settings.width);
  if (!(targetHeightValue >= 1) || targetHeightValue > 65535 || settings.width > 65535)
    return std::unexpected(ExportError{Kind::assetLoadFailed, {}});
  const int targetWidth = settings.width, targetHeight = static_cast<int>(targetHeightValue);
  log.info("[GIF] Video loaded", {{"duration", seconds}, {"naturalSize", std::to_string(video->width) + "x" + std::to_string(video->height)},
                                  {"target", std::to_string(targetWidth) + "x" + std::to_string(targetHeight)}});

  // A part of a frame at the end is dropped: 3.05 seconds at 10 fps give 30 frames, and 0.05
  // seconds give none, which counts as too short. The upper bound is tested before the cast,
  // because converting a double too large for the integer type is undefined.
  const double frames = std::trunc(seconds * static_cast<double>(settings.fps));
  if (!(frames < 9.0e15)) return std::unexpected(ExportError{Kind::assetLoadFailed, {}});
  const auto frameCount = static_cast<std::int64_t>(frames);
  if (frameCount < 1) return std::unexpected(ExportError{Kind::frameExtractionFailed, "Video too short for GIF export"});
  GIFFrameRequestPlan plan(frameCount, settings.fps);
  log.info("[GIF] Extracting frames", {{"count", frameCount}});

  auto writer = GIFFileWriter::create(staging.url, targetWidth, targetHeight, settings.loopCount);
  if (!writer) return std::unexpected(ExportError{Kind::gifCreationFailed, {}});

  // The callback may capture `this` because the threads that call it are joined before this method
  // returns.
  auto coordinator = std::make_shared<Coordinator>(std::move(plan), writer->get(), settings.fps, [this, frameCount](std::int64_t count) {
    raiseProgress(static_cast<float>(count) / static_cast<float>(frameCount));
  });
  {
    std::lock_guard guard(mutex_);
    activeCoordinator_ = coordinator;
  }
  // A cancel that came before the coordinator was registered found nothing to stop, so it is
  // passed on here. One that comes later reaches the coordinator itself, and getting both does no
  // harm.
  if (isCancelled_) coordinator->cancel();

  const unsigned cores = std::max(1u, std::thread::hardware_concurrency());
  // The core count may be reported as 0, hence the minimum of 1. Without a setting at most 8
  // quantisers run, and never more than there are frames: 3 frames on 16 cores use 3.
  const std::size_t threads = std::clamp<std::size_t>(settings.threadCount > 0 ? settings.threadCount : std::min(cores, 8u), 1,
                                                      static_cast<std::size_t>(frameCount));
  const GIFFrame::Options quantizer{.dithering = settings.dithering, .maximumColors = settings.maximumColors};
  std::optional<ExtractionResult> waited;
  {
    // The inner scope joins the threads before `finish` is called, so no late answer can touch the
    // writer. The wait may return earlier, as soon as a result exists.
    FrameGenerator generator(source, targetWidth, targetHeight, quantizer, threads, *coordinator);
    waited = coordinator->wait();
  }  // the generator's threads have answered or dropped every request
  const ExtractionResult result = *waited;
  {
    std::lock_guard guard(mutex_);
    activeCoordinator_.reset();
  }

  // The flag is tested besides the result because a cancel after the last frame finds a completed
  // coordinator and can't change it.
  if (isCancelled_ || result.terminal.kind == GIFFrameCollectionTerminal::Kind::cancelled)
    return std::unexpected(ExportError{Kind::cancelled, {}});
  if (result.terminal.kind == GIFFrameCollectionTerminal::Kind::failed) {
    {
      std::lock_guard guard(mutex_);
      lastFrameFailureDiagnostics_ = result.diagnostics;
    }
    if (result.diagnostics)
      log.error("[GIF_FRAME_FAILURE]", {{"diagnostics", toJson(gifFrameFailureProperties(*result.diagnostics)).dump()}});
    return std::unexpected(ExportError{Kind::frameExtractionFailed,
                                       result.terminal.failure ? result.terminal.failure->description() : std::string()});
  }
  log.info("[GIF] Extraction complete", {{"processed", frameCount}, {"added", frameCount}, {"failed", 0}, {"total", frameCount}});
  const bool finished = (*writer)->finish();
  if (!finished) return std::unexpected(ExportError{Kind::gifCreationFailed, {}});
  // Catches a cancel that came while the file was being finished, before full progress is
  // reported.
  if (isCancelled_) return std::unexpected(ExportError{Kind::cancelled, {}});
  raiseProgress(1);
  std::error_code error;
  // The size only feeds the log line, yet it also shows that the file is there: if it can't be
  // read, the export fails.
  const auto bytes = fs::file_size(staging.url, error);
  if (error) return std::unexpected(ExportError{Kind::fileSystem, error.message()});
  char size[32];
  std::snprintf(size, sizeof size, "%.2f", static_cast<double>(bytes) / 1'048'576.0);
  log.info("[GIF] Export complete", {{"sizeMB", size}, {"frames", frameCount}, {"fps", settings.fps}});
  return {};
}

// Converts beside the destination and replaces it only at the end, so a refused, failed or
// cancelled conversion leaves the existing file as it was.
std::expected<void, GIFExporter::ExportError> exportGIFToDestination(GIFExporter& exporter, const fs::path& source,
                                                                     const fs::path& destination,
                                                                     const ExportDestinationProtection& protection,
                                                                     const GIFExporter::Settings& settings) {
  using Kind = GIFExporter::ExportError::Kind;
  // Comes first, so a refused destination costs no conversion and no staging file.
  if (auto refused = protection.validate(destination))
    return std::unexpected(GIFExporter::ExportError{Kind::fileSystem, std::string(description(*refused))});
  const GIFStagingDestination staging{makeExportTempURL(destination)};
  auto converted = exporter.exportGIF(source, staging, settings);
  if (!converted) {
    removeExportTemporaryFiles({staging.url}, {});
    return converted;
  }
  std::error_code error;
  // Source and target lie in the same folder, so this is a plain rename that replaces an existing
  // file without copying data. If it fails, the finished GIF is removed and the error's text is
  // returned.
  fs::rename(staging.url, destination, error);
  if (error) {
    removeExportTemporaryFiles({staging.url}, {});
    return std::unexpected(GIFExporter::ExportError{Kind::fileSystem, error.message()});
  }
  return {};
}

}  // namespace qf

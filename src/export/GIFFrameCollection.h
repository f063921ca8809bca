#pragma once
// The bookkeeping between the frame generator's answers and the GIF file: the plan of requested
// frame times, one answer (`GIFFrameDelivery`), and the collection state that checks every answer
// against the plan, holds early frames back and appends frames strictly in order with their
// delays. No threads here: the exporter's coordinator serialises every call.
#include "export/GIFFileWriter.h"

#include "platform/media/MediaTime.h"

#include <atomic>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

namespace qf {

struct GIFFrameRequestPlan {
  std::vector<MediaTime> requestedTimes;  // frame i at i / rate, exactly
  std::vector<double> requestedSeconds;

  GIFFrameRequestPlan() = default;
  // Empty unless the count is at least 1 and the rate lies in 1 … 2,147,483,647.
  GIFFrameRequestPlan(std::int64_t frameCount, std::int64_t frameRate);
  std::size_t frameCount() const { return requestedTimes.size(); }
  // Only an exact time match has an index.
  std::optional<std::size_t> requestIndex(MediaTime time) const;
};

// Set from any thread; read between appends.
class GIFFrameCancellationSignal {
public:
  bool isSet() const { return storage_.load(std::memory_order_acquire); }
  void set() { storage_.store(true, std::memory_order_release); }

private:
  std::atomic<bool> storage_{false};
};

struct GIFFrameDelivery {
  struct Succeeded {
    std::size_t requestIndex = 0;
    double requestedTime = 0;
    double actualTime = 0;
    std::optional<GIFFrame> frame;
  };
  struct Failed {
    std::optional<std::int64_t> requestIndex;
    std::string message;
  };
  struct UnknownResult {
    std::optional<std::int64_t> requestIndex;
  };
  struct UnknownRequest {
    double requestedTime = 0;
  };
  struct Cancelled {};
  std::variant<Cancelled, Succeeded, Failed, UnknownResult, UnknownRequest> value;
};

struct GIFFrameCollectionFailure {
  enum class Kind {
    callbackCountExceeded, duplicateFrame, extractionFailed, invalidActualTime, missingFrameImage,
    missingFrames, requestedTimeMismatch, actualTimeDrift, unknownRequest, unknownResult
  };
  Kind kind = Kind::extractionFailed;
  std::optional<std::int64_t> index;  // the frame, where the kind names one
  std::int64_t expectedCount = 0;     // callbackCountExceeded
  std::string message;                // extractionFailed
  std::vector<std::int64_t> indices;  // missingFrames
  double expected = 0, actual = 0, maximumDrift = 0, requestedTime = 0;

  // The failure's text ("Frame 1 was delivered more than once", …).
  std::string description() const;
  bool operator==(const GIFFrameCollectionFailure&) const = default;
};

struct GIFFrameCollectionTerminal {
  enum class Kind { failed, completed, cancelled };
  Kind kind = Kind::completed;
  std::optional<GIFFrameCollectionFailure> failure;  // failed only
  bool operator==(const GIFFrameCollectionTerminal&) const = default;
};

struct GIFFrameCollectionUpdate {
  std::int64_t callbacksReceived = 0;
  std::int64_t framesAppended = 0;
  std::optional<GIFFrameCollectionTerminal> terminal;
  bool operator==(const GIFFrameCollectionUpdate&) const = default;
};

// The delay of frame `index` in seconds (whole centiseconds): the running schedule is rounded so
// the first n delays add up to round(n × 100 ÷ rate) centiseconds.
double gifFrameDelay(std::int64_t index, std::int64_t frameRate);
int gifFrameDelayCentiseconds(std::int64_t index, std::int64_t frameRate);

// Appends the frame with its delay.
void appendGIFFrame(std::int64_t index, const GIFFrame& frame, std::int64_t frameRate, GIFFileWriter& destination);

struct GIFFrameCollectionState {
  std::vector<double> requestedSeconds;
  double maximumActualTimeDrift = 0;
  std::vector<bool> received;
  std::map<std::size_t, GIFFrame> pending;
  std::size_t nextIndexToAppend = 0;
  std::int64_t callbacksReceived = 0;
  std::int64_t framesAppended = 0;
  std::optional<GIFFrameCollectionTerminal> terminal;

  GIFFrameCollectionState(const GIFFrameRequestPlan& plan, std::int64_t frameRate);

  GIFFrameCollectionUpdate apply(GIFFrameDelivery delivery, const GIFFrameCancellationSignal& cancellation,
                                 std::int64_t frameRate, GIFFileWriter& destination);
  GIFFrameCollectionTerminal completionTerminal() const;

private:
  GIFFrameCollectionUpdate update() const { return {callbacksReceived, framesAppended, terminal}; }
  GIFFrameCollectionUpdate fail(GIFFrameCollectionFailure failure);
};

}  // namespace qf

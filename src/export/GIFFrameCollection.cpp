/*
 * Plans the times at which GIF frames are requested, then takes deliveries in any order and hands
 * the frames to a GIFFileWriter in index order. Each delivery goes through
 * GIFFrameCollectionState::apply, which checks it against the plan, holds early frames in pending
 * and writes as soon as the next index is there. The outcome is kept in terminal as completed,
 * failed or cancelled, and a failure can describe itself in text. Finishing the file is left to
 * the caller.
 */
#include "export/GIFFrameCollection.h"

#include <cmath>
#include <cstdio>
#include <limits>

namespace qf {

// Out-of-range input leaves both lists empty. The upper limit on the rate keeps the narrowing to
// 32 bits below from changing its value. The two lists share their index.
GIFFrameRequestPlan::GIFFrameRequestPlan(std::int64_t frameCount, std::int64_t frameRate) {
  if (frameCount < 1 || frameRate < 1 || frameRate > std::numeric_limits<std::int32_t>::max()) return;
  requestedTimes.reserve(static_cast<std::size_t>(frameCount));
  requestedSeconds.reserve(static_cast<std::size_t>(frameCount));
  for (std::int64_t i = 0; i < frameCount; ++i) {
    requestedTimes.emplace_back(i, static_cast<std::int32_t>(frameRate));
    requestedSeconds.push_back(requestedTimes.back().seconds());
  }
}

// Binary search for an exact match, which relies on requestedTimes rising with the index; a time
// between two requests gives nullopt.
std::optional<std::size_t> GIFFrameRequestPlan::requestIndex(MediaTime time) const {
  const double seconds = time.seconds();
  if (!std::isfinite(seconds) || seconds < 0) return std::nullopt;
  std::size_t low = 0, high = requestedTimes.size();
  while (low < high) {
    const std::size_t middle = low + (high - low - 1) / 2;
    const auto order = requestedTimes[middle] <=> time;
    if (order < 0) low = middle + 1;
    else if (order == 0) return middle;
    else high = middle;
  }
  return std::nullopt;
}

namespace {

std::string sixDecimals(double value) {
  char buffer[64];
  std::snprintf(buffer, sizeof buffer, "%.6f", value);
  return buffer;
}

}  // namespace

std::string GIFFrameCollectionFailure::description() const {
  const std::string i = index ? std::to_string(*index) : std::string();
  switch (kind) {
    case Kind::callbackCountExceeded:
      return "Received more than the expected " + std::to_string(expectedCount) + " frame callbacks";
    case Kind::duplicateFrame: return "Frame " + i + " was delivered more than once";
    case Kind::extractionFailed:
      return "Extraction failed for " + (index ? "frame " + i : std::string("an unknown frame")) + ": " + message;
    case Kind::invalidActualTime: return "Frame " + i + " returned an invalid actual time";
    case Kind::missingFrameImage: return "Frame " + i + " succeeded without an image";
    case Kind::missingFrames: {
      std::string text = "Missing " + std::to_string(indices.size()) + " requested frame(s): ";
      // Lists at most eight indices: ten missing frames give the count 10, the first eight indices
      // and an ellipsis.
      for (std::size_t n = 0; n < indices.size() && n < 8; ++n) text += (n ? ", " : "") + std::to_string(indices[n]);
      if (indices.size() > 8) text += ", ...";
      return text;
    }
    case Kind::requestedTimeMismatch:
      return "Frame " + i + " callback requested time " + sixDecimals(actual) + " did not match " + sixDecimals(expected);
    case Kind::actualTimeDrift:
      return "Frame " + i + " actual time " + sixDecimals(actual) + " drifted from " + sixDecimals(expected) +
             " by more than " + sixDecimals(maximumDrift) + " seconds";
    case Kind::unknownRequest: return "Received a callback for unknown requested time " + sixDecimals(requestedTime);
    case Kind::unknownResult:
      return index ? "Frame " + i + " returned an unknown extraction result"
                   : std::string("An unknown frame returned an unknown extraction result");
  }
  return {};
}

// Rounds the start and end of the frame instead of its length, so rounding errors do not add up.
// At 30 frames a second the ends fall at 3, 7 and 10, giving delays of 3, 4 and 3, where a rounded
// length would give 3 each time.
int gifFrameDelayCentiseconds(std::int64_t index, std::int64_t frameRate) {
  if (index < 0 || frameRate < 1) return 0;
  const double rate = static_cast<double>(frameRate);
  const double start = std::round(static_cast<double>(index) * 100.0 / rate);
  const double end = std::round(static_cast<double>(index + 1) * 100.0 / rate);
  // Above 100 frames a second some differences round to 0 and are raised to 1, so the GIF plays
  // slower than its source: at 200, the first two frames take 2 centiseconds instead of 1.
  return static_cast<int>(std::max(end - start, 1.0));
}

double gifFrameDelay(std::int64_t index, std::int64_t frameRate) {
  return gifFrameDelayCentiseconds(index, frameRate) / 100.0;
}

void appendGIFFrame(std::int64_t index, const GIFFrame& frame, std::int64_t frameRate, GIFFileWriter& destination) {
  destination.addFrame(frame, gifFrameDelayCentiseconds(index, frameRate));
}

// The allowed drift is half a frame interval, 0.02 seconds at a rate of 25.
GIFFrameCollectionState::GIFFrameCollectionState(const GIFFrameRequestPlan& plan, std::int64_t frameRate)
    : requestedSeconds(plan.requestedSeconds),
      maximumActualTimeDrift(0.5 / static_cast<double>(frameRate)),
      received(plan.requestedSeconds.size(), false) {}

GIFFrameCollectionUpdate GIFFrameCollectionState::fail(GIFFrameCollectionFailure failure) {
  terminal = GIFFrameCollectionTerminal{GIFFrameCollectionTerminal::Kind::failed, std::move(failure)};
  return update();
}

// Takes one delivery through a chain of checks, and the first that fails sets the terminal. A
// frame enters pending only after its index, times and image have passed, so the writing loop at
// the end need not check them again.
GIFFrameCollectionUpdate GIFFrameCollectionState::apply(GIFFrameDelivery delivery, const GIFFrameCancellationSignal& cancellation,
                                                        std::int64_t frameRate, GIFFileWriter& destination) {
  using Failure = GIFFrameCollectionFailure;
  using Kind = Failure::Kind;
  // Checked before the stored terminal, so a cancellation also replaces an outcome reached
  // earlier.
  if (cancellation.isSet()) {
    terminal = GIFFrameCollectionTerminal{GIFFrameCollectionTerminal::Kind::cancelled, std::nullopt};
    return update();
  }
  if (terminal) return update();
  const auto frameCount = static_cast<std::int64_t>(requestedSeconds.size());
  if (++callbacksReceived > frameCount) return fail({.kind = Kind::callbackCountExceeded, .expectedCount = frameCount});

  if (auto* failed = std::get_if<GIFFrameDelivery::Failed>(&delivery.value))
    return fail({.kind = Kind::extractionFailed, .index = failed->requestIndex, .message = failed->message});
  if (auto* unknown = std::get_if<GIFFrameDelivery::UnknownResult>(&delivery.value))
    return fail({.kind = Kind::unknownResult, .index = unknown->requestIndex});
  if (auto* request = std::get_if<GIFFrameDelivery::UnknownRequest>(&delivery.value))
    return fail({.kind = Kind::unknownRequest, .requestedTime = request->requestedTime});
  if (std::holds_alternative<GIFFrameDelivery::Cancelled>(delivery.value)) {
    terminal = GIFFrameCollectionTerminal{GIFFrameCollectionTerminal::Kind::cancelled, std::nullopt};
    return update();
  }
  auto& frame = std::get<GIFFrameDelivery::Succeeded>(delivery.value);
  const auto index = static_cast<std::int64_t>(frame.requestIndex);
  // Must come before the index is used to select entries in requestedSeconds and received.
  if (frame.requestIndex >= requestedSeconds.size())
    return fail({.kind = Kind::unknownRequest, .requestedTime = frame.requestedTime});
  const double expected = requestedSeconds[frame.requestIndex];
  // Written as a negated <= so that NaN, for which the comparison is false, is refused as well.
  if (!(std::abs(frame.requestedTime - expected) <= 0.000001))
    return fail({.kind = Kind::requestedTimeMismatch, .index = index, .expected = expected, .actual = frame.requestedTime});
  if (!std::isfinite(frame.actualTime)) return fail({.kind = Kind::invalidActualTime, .index = index});
  // At a rate of 25, a frame expected at 0.04 seconds may come from as late as 0.06, plus a
  // microsecond for rounding.
  if (!(std::abs(frame.actualTime - expected) <= maximumActualTimeDrift + 0.000001))
    return fail({.kind = Kind::actualTimeDrift, .index = index, .expected = expected, .actual = frame.actualTime,
                 .maximumDrift = maximumActualTimeDrift});
  if (!frame.frame) return fail({.kind = Kind::missingFrameImage, .index = index});
  // Looks in received, not pending, because a frame already written has left pending.
  if (received[frame.requestIndex]) return fail({.kind = Kind::duplicateFrame, .index = index});
  received[frame.requestIndex] = true;
  pending.emplace(frame.requestIndex, std::move(*frame.frame));

  // Writes the whole run that is now unbroken. If frames arrive as 2, 0, 1, then 2 waits, 0 is
  // written at once, and 1 releases itself and 2.
  for (auto next = pending.find(nextIndexToAppend); next != pending.end(); next = pending.find(nextIndexToAppend)) {
    GIFFrame ready = std::move(next->second);
    pending.erase(next);
    // Asked again before each frame, since one delivery can release many and each has to be
    // compressed and written.
    if (cancellation.isSet()) {
      terminal = GIFFrameCollectionTerminal{GIFFrameCollectionTerminal::Kind::cancelled, std::nullopt};
      return update();
    }
    // addFrame returns no result, so a write error does not stop the collection; it shows at the
    // writer's finish.
    appendGIFFrame(static_cast<std::int64_t>(nextIndexToAppend), ready, frameRate, destination);
    ++framesAppended;
    ++nextIndexToAppend;
  }
  if (callbacksReceived == frameCount) terminal = completionTerminal();
  return update();
}

// Gathers the indices not received. Completion also needs the delivery count, the written count
// and the next index to agree and pending to be empty, so a frame still waiting rules it out.
GIFFrameCollectionTerminal GIFFrameCollectionState::completionTerminal() const {
  std::vector<std::int64_t> missing;
  for (std::size_t i = 0; i < received.size(); ++i)
    if (!received[i]) missing.push_back(static_cast<std::int64_t>(i));
  const auto count = static_cast<std::int64_t>(requestedSeconds.size());
  if (missing.empty() && callbacksReceived == count && framesAppended == callbacksReceived && pending.empty() &&
      static_cast<std::int64_t>(nextIndexToAppend) == callbacksReceived)
    return {GIFFrameCollectionTerminal::Kind::completed, std::nullopt};
  return {GIFFrameCollectionTerminal::Kind::failed,
          GIFFrameCollectionFailure{.kind = GIFFrameCollectionFailure::Kind::missingFrames, .indices = missing}};
}

}  // namespace qf

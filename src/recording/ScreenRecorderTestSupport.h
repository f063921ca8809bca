#pragma once
// Test-only: drives a ScreenRecorder the way the recording controller does (start, pause, stop,
// release), spinning the Qt event loop while the engine works, and reads movies back with FFmpeg's
// own tools.
#include "recording/ScreenRecorder.h"
#include "support/Command.h"
#include "support/MainLoopWait.h"

#include "platform/screen/ShareableContent.h"
#include "platform/system/Files.h"
#include "platform/system/Json.h"

#include <QCoreApplication>
#include <QEventLoop>

#include <gtest/gtest.h>

#include <array>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace qf::test {

using namespace std::chrono_literals;

// Runs the main thread's events until `done` holds or `timeout` passes; the last `done()`.
template <class Predicate>
bool runEventsUntil(Predicate done, std::chrono::milliseconds timeout) {
  return spinUntil(done, std::chrono::duration<double>(timeout).count()) || done();
}

inline void runEventsFor(std::chrono::milliseconds duration) {
  runEventsUntil([] { return false; }, duration);
}


// ffprobe's view of a movie's streams: codec, size, frame count, duration and handler name.
inline Json probeStreams(const std::filesystem::path& path) {
  auto parsed = parseJson(runCommand("ffprobe -v error -count_frames -show_entries "
                                     "stream=codec_type,codec_name,width,height,nb_read_frames,duration,r_frame_rate"
                                     ":stream_tags=handler_name -of json '" + path.string() + "'"));
  return parsed ? (*parsed)["streams"] : Json::array();
}

// The colour of one pixel of the movie's frame at `seconds`, as red, green, blue.
inline std::array<int, 3> pixelAt(const std::filesystem::path& movie, double seconds, int x, int y) {
  const std::string text = runCommand("ffmpeg -v error -ss " + std::to_string(seconds) + " -i '" + movie.string() +
                                      "' -vf crop=1:1:" + std::to_string(x) + ":" + std::to_string(y) +
                                      ",format=rgb24 -frames:v 1 -f rawvideo - | od -An -tu1");
  std::istringstream in(text);
  std::array<int, 3> rgb{-1, -1, -1};
  in >> rgb[0] >> rgb[1] >> rgb[2];
  return rgb;
}

// The engine's analytics events, in order, from any thread.
class EventLog {
public:
  ScreenRecorderReportHooks hooks() {
    ScreenRecorderReportHooks result;
    result.captureAnalyticsEvent = [this](std::string_view name, const TelemetryProperties& properties) {
      std::lock_guard lock(mutex_);
      events_.emplace_back(std::string(name), properties);
    };
    return result;
  }
  std::vector<std::string> names() const {
    std::lock_guard lock(mutex_);
    std::vector<std::string> result;
    for (const auto& event : events_) result.push_back(event.first);
    return result;
  }
  std::vector<TelemetryProperties> named(std::string_view name) const {
    std::lock_guard lock(mutex_);
    std::vector<TelemetryProperties> result;
    for (const auto& [eventName, properties] : events_)
      if (eventName == name) result.push_back(properties);
    return result;
  }

private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, TelemetryProperties>> events_;
};

// The controller's side: what the engine told it, in order.
class RecordingDelegate : public ScreenRecorderDelegate {
public:
  void screenWriterDidStart(MediaTime startTime) override {
    ++writerStarts;
    writerStartTime = startTime;
  }
  void noScreenFrames(const std::string& sessionID) override { noScreenFrameSessions.push_back(sessionID); }
  void streamStoppedUnexpectedly(const RecordingStopOwnership::Token& token) override {
    ++unexpectedStops;
    unexpectedStopToken = token;
  }
  void interruptedRecordingFinalized(const RecordingStopEnginePayload& payload) override {
    ++interruptedFinalizations;
    interruptedPayload = payload;
  }

  int writerStarts = 0;
  MediaTime writerStartTime;  // the movie's time zero on the stream's clock, of the latest start
  std::vector<std::string> noScreenFrameSessions;
  int unexpectedStops = 0;
  int interruptedFinalizations = 0;
  std::optional<RecordingStopOwnership::Token> unexpectedStopToken;
  std::optional<RecordingStopEnginePayload> interruptedPayload;
};

class RecorderDriver {
public:
  explicit RecorderDriver(ScreenRecorder::Settings settings)
      : recorder(ScreenRecorder::create(std::move(settings))), delegate(std::make_shared<RecordingDelegate>()) {
    recorder->setDelegate(delegate);
  }

  std::optional<RecordingStartOutcome> start(ScreenRecorder::StartRequest request) {
    std::optional<RecordingStartOutcome> outcome;
    writerStartsBeforeStart_ = delegate->writerStarts;
    recorder->startRecording(std::move(request), [&](RecordingStartOutcome answer) { outcome = answer; });
    runEventsUntil([&] { return outcome.has_value(); }, 30s);
    return outcome;
  }

  // Waits until the first frame has been written, so recording times count from real pictures.
  bool waitForFirstFrame() {
    return runEventsUntil([&] { return delegate->writerStarts > writerStartsBeforeStart_; }, 15s);
  }

  // Claims a token, stops under it and releases it, as the controller's Stop does.
  std::optional<ScreenRecorder::StopOutcome> stop() {
    auto token = recorder->acquireStopToken(RecordingStopOwnership::Route::manual);
    if (!token) return std::nullopt;
    std::optional<ScreenRecorder::StopOutcome> outcome;
    recorder->stopRecording(*token, [&](ScreenRecorder::StopOutcome answer) { outcome = std::move(answer); });
    runEventsUntil([&] { return outcome.has_value(); }, 60s);
    std::optional<bool> released;
    recorder->releaseStopToken(*token, [&](bool answer) { released = answer; });
    runEventsUntil([&] { return released.has_value(); }, 30s);
    return outcome;
  }

  std::shared_ptr<ScreenRecorder> recorder;
  std::shared_ptr<RecordingDelegate> delegate;

private:
  int writerStartsBeforeStart_ = 0;
};

// Recording settings of a test: its own folder for the files, a rate a sanitizer build keeps up with.
inline ScreenRecorder::Settings settingsIn(const std::filesystem::path& folder, int frameRate) {
  ScreenRecorder::Settings settings;
  settings.frameRateCap = frameRate;
  settings.temporaryFolder = folder;
  return settings;
}

// The test display, as the capture lists it, and as a whole-display target.
inline ShareableDisplay testDisplay() {
  auto content = ShareableContent::load({});
  EXPECT_TRUE(content) << content.error().message();
  return content ? content->displays.front() : ShareableDisplay{};
}

inline AppStateTarget displayTarget(const ShareableDisplay& display) {
  return AppStateTarget::fullDisplay({display.displayID, display.name, Rect(display.frame.x(), display.frame.y(),
                                                                            display.frame.width(), display.frame.height())});
}

// The cursor data file a stop handed over, parsed; null when there is none.
inline Json cursorDataOf(const RecordingStopEnginePayload& payload) {
  if (!payload.cursorDataURL) return {};
  auto text = readFile(*payload.cursorDataURL);
  if (!text) return {};
  auto parsed = parseJson(*text);
  return parsed ? *parsed : Json();
}

}  // namespace qf::test

/*
 * Runs a screen stream: a grab thread paces frames on a time grid, PulseAudio callbacks bring in
 * system audio and microphone, and both hand their samples to State::deliver, which posts them to
 * the serial queue of the output registered for that type. The shared State outlives the
 * ScreenStream while a grab or reconfigure thread still holds it. Its mutex guards the output
 * slots, run flags, thread handle, counters and audio streams, and is released before threads are
 * joined, audio streams closed or the delegate called. Either stopCapture or a grab failure ends a
 * run; only the failure is reported to the delegate.
 */
#include "platform/screen/ScreenStream.h"

#include "platform/audio/AudioCaptureStream.h"
#include "platform/audio/AudioDevices.h"
#include "platform/screen/ScreenGrabber.h"
#include "platform/system/Clock.h"
#include "platform/system/DetachedThread.h"
#include "platform/system/Log.h"
#include "platform/system/SerialQueue.h"

#include <array>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <optional>
#include <thread>

namespace qf {

namespace {

using Code = ScreenCaptureError::Code;
// Starts at 1, which leaves 0 free for the log entry of an audio error that arrives after its
// stream's state is gone.
std::atomic<std::uint64_t> nextStreamID{1};

const Logger& log() {
  static const Logger logger("com.quillframe.recorder", "ScreenCapture");
  return logger;
}

}  // namespace

std::string_view toString(FrameStatus status) {
  switch (status) {
    case FrameStatus::complete: return "complete";
    case FrameStatus::idle: return "idle";
    case FrameStatus::blank: return "blank";
    case FrameStatus::suspended: return "suspended";
    case FrameStatus::started: return "started";
    case FrameStatus::stopped: return "stopped";
  }
  // Reached only by a value outside the enumerators; with no default case above, the compiler can
  // warn when a new status is left out.
  return "unknown";
}

// Held strongly by the ScreenStream, the grab thread and any running reconfigure thread. The audio
// callbacks hold it weakly, because the state owns the audio streams and a strong reference back
// would form a cycle that keeps both alive.
struct ScreenStream::State : std::enable_shared_from_this<ScreenStream::State> {
  struct Output {
    // Weak, so being registered does not keep a consumer alive; it is locked again for each
    // sample.
    std::weak_ptr<ScreenStreamOutput> output;
    std::shared_ptr<SerialQueue> queue;
  };

  std::uint64_t id = nextStreamID.fetch_add(1);
  ContentFilter filter;
  StreamConfiguration configuration;
  std::weak_ptr<ScreenStreamDelegate> delegate;
  std::string displayName;

  mutable std::mutex mutex;
  std::condition_variable wake;
  // Indexed by the numeric value of StreamOutputType, so a type with a value above 2 needs a
  // larger array.
  std::array<std::optional<Output>, 3> outputs;
  bool running = false;
  // Tells a requested stop from a failure: the grab thread leaves its loop on it, and skips the
  // delegate if a failure happens at the same time.
  bool stopRequested = false;
  // Moved out under the mutex before it is joined. After a failure the finished thread's handle
  // stays here until the next startCapture or the destructor collects it.
  std::thread thread;
  Statistics statistics;
  std::unique_ptr<AudioCaptureStream> systemAudio;
  std::unique_ptr<AudioCaptureStream> microphone;

  // Copies the slot under the lock and posts without it. The posted task carries its own weak
  // pointer, so a sample already queued still reaches an output that has been removed since, as
  // long as the object lives. With no output registered the sample is dropped.
  void deliver(StreamOutputType type, StreamSample sample) {
    std::optional<Output> output;
    {
      std::lock_guard lock(mutex);
      output = outputs[static_cast<std::size_t>(type)];
    }
    if (!output) return;
    output->queue->async([target = output->output, streamID = id, sample = std::move(sample), type] {
      if (auto strong = target.lock()) strong->streamDidOutputSample(streamID, sample, type);
    });
  }

  // One of the stream's PulseAudio record streams, delivering to its output.
  std::expected<std::unique_ptr<AudioCaptureStream>, ScreenCaptureError> openAudio(StreamOutputType type) {
    // The callbacks below may outlast the state, so each one locks this pointer first and a late
    // buffer is simply discarded.
    std::weak_ptr<State> weakState = weak_from_this();
    const bool system = type == StreamOutputType::audio;
    AudioCaptureStream::Options options;
    if (system) {
      auto monitor = AudioDevices::defaultSinkMonitorID();
      if (!monitor) return std::unexpected(ScreenCaptureError{Code::audioCaptureFailed, monitor.error().message()});
      options.sourceID = *monitor;
      options.sampleRate = configuration.sampleRate;
      options.channelCount = configuration.channelCount;
      options.label = "Quillframe system audio";
    } else {
      options.sourceID = configuration.microphoneCaptureDeviceID.value_or("");
      options.label = "Quillframe microphone";
    }
    auto stream = AudioCaptureStream::start(
        options,
        [weakState, type](AudioBuffer buffer) {
          auto state = weakState.lock();
          if (!state) return;
          {
            std::lock_guard lock(state->mutex);
            // Counted before delivery, so buffers that find no registered output are included.
            ++(type == StreamOutputType::audio ? state->statistics.audioBuffers : state->statistics.microphoneBuffers);
          }
          StreamSample sample;
          sample.type = type;
          sample.presentationTime = buffer.presentationTime();
          sample.duration = buffer.duration();
          sample.audioBuffer = std::move(buffer);
          state->deliver(type, std::move(sample));
        },
        [weakState, type](const AudioCaptureError& error) {
          // The screen goes on without this source; the recording's audio checks notice the silence.
          auto state = weakState.lock();
          log().error("[SCREEN_STREAM] audio source stopped",
                      {{"stream", state ? state->id : 0}, {"output", static_cast<int>(type)}, {"detail", error.message()}});
        });
    if (!stream)
      return std::unexpected(ScreenCaptureError{system ? Code::audioCaptureFailed : Code::microphoneCaptureFailed,
                                                stream.error().message() + " " + stream.error().detail});
    return std::move(*stream);
  }

  // Takes the audio streams out under the lock and stops them outside it.
  void stopAudio() {
    // The buffer callback takes the same mutex, so a stream that waits for its callback while
    // closing would deadlock if it were closed under the lock. A second call finds null pointers
    // and does nothing, which lets a failure and stopCapture both come here.
    std::unique_ptr<AudioCaptureStream> system, mic;
    {
      std::lock_guard lock(mutex);
      system = std::move(systemAudio);
      mic = std::move(microphone);
    }
    system.reset();
    mic.reset();
  }

  void count(const ScreenGrabber::Frame& frame) {
    std::lock_guard lock(mutex);
    // Tested first because a Frame's status defaults to complete, and a dropped frame must not
    // count as delivered. The idle sample sent in its place is not added to idleFrames either, nor
    // are those sent for late ticks.
    if (frame.droppedForQueueDepth) ++statistics.framesDroppedForQueueDepth;
    else if (frame.status == FrameStatus::complete) ++statistics.completeFrames;
    else if (frame.status == FrameStatus::idle) ++statistics.idleFrames;
    else ++statistics.otherFrames;
  }

  // An idle sample at `seconds`: the consumer repeats its last picture there.
  void deliverIdle(double seconds) {
    StreamSample sample;
    sample.type = StreamOutputType::screen;
    sample.presentationTime = MediaTime::fromSeconds(seconds);
    sample.duration = configuration.minimumFrameInterval;
    sample.frameInfo = FrameInfo{.status = FrameStatus::idle, .displayTimeSeconds = seconds};
    deliver(StreamOutputType::screen, std::move(sample));
  }

  // The grab thread keeps one sample per tick of a fixed grid (absolute deadlines, so the rate
  // does not drift). A tick whose time has passed before its frame could be read, or whose frame
  // found every picture of the queue still held, is delivered idle at its time: the consumer
  // repeats its last picture there and the movie keeps its pace instead of losing the time.
  void run(std::unique_ptr<ScreenGrabber> grabber) {
    using Clock = std::chrono::steady_clock;  // the host clock: both are CLOCK_MONOTONIC
    // The floor of 1/240 s also keeps the catch-up loop below finite: with an interval of zero,
    // tick would never pass now. At 15 frames per second the interval is about 0.067 s and the
    // floor has no effect.
    const double interval = std::max(configuration.minimumFrameInterval.seconds(), 1.0 / 240);
    const MediaTime frameDuration = configuration.minimumFrameInterval;
    double tick = hostTimeSeconds();
    bool first = true;
    std::optional<ScreenCaptureError> failure;
    for (;;) {
      {
        const auto deadline = Clock::time_point(
            std::chrono::duration_cast<Clock::duration>(std::chrono::duration<double>(tick)));
        std::unique_lock lock(mutex);
        // The predicate is checked before sleeping and again on waking, so a stop requested
        // earlier is seen at once, even when the deadline has already passed.
        wake.wait_until(lock, deadline, [&] { return stopRequested; });
        if (stopRequested) break;
      }
      double now = hostTimeSeconds();
      if (first) tick = now;  // the grid starts with the first frame, however late the thread began
      first = false;
      bool taken;
      {
        // Nobody takes frames (the screen output was withheld or removed): read nothing.
        std::lock_guard lock(mutex);
        taken = outputs[static_cast<std::size_t>(StreamOutputType::screen)].has_value();
      }
      std::int64_t missed = 0;
      // Skips the ticks whose whole interval is over. With an interval of 0.1, tick 10.0 and now
      // 10.25, idle samples go out at 10.0 and 10.1, missed becomes 2, and the frame read next
      // stands for tick 10.2. The grid advances even when nobody takes frames, so an output added
      // later does not get a burst of old ticks.
      for (; tick + interval <= now; tick += interval, ++missed)
        if (taken) deliverIdle(tick);
      if (missed) {
        std::lock_guard lock(mutex);
        statistics.lateTicks += missed;
      }
      // Runs on ticks without a screen output too, so a failure reported here ends the stream even
      // while no frames are read.
      if (auto events = grabber->processEvents(now); !events) {
        failure = events.error();
        break;
      }
      // Advanced before any of the continue statements below; otherwise the next wait would return
      // at once for the same tick.
      tick += interval;
      if (!taken) continue;
      auto frame = grabber->grab(now);
      if (!frame) {
        failure = frame.error();
        break;
      }
      count(*frame);
      if (frame->droppedForQueueDepth) {
        deliverIdle(now);
        continue;
      }
      StreamSample sample;
      sample.type = StreamOutputType::screen;
      // Stamped with the time of reading, not the grid time. The catch-up loop leaves now before
      // the next tick, so idle samples sent for later ticks still get later times.
      sample.presentationTime = MediaTime::fromSeconds(now);
      sample.duration = frameDuration;
      sample.frameInfo = frame->info;
      sample.pixelBuffer = std::move(frame->pixels);
      deliver(StreamOutputType::screen, std::move(sample));
    }
    // Destroys the grabber here, on the grab thread, before the delegate hears of the failure and
    // possibly starts the stream again.
    grabber.reset();
    if (!failure) return;
    {
      std::lock_guard lock(mutex);
      if (stopRequested) return;  // a requested stop crossed the failure: the caller owns the end
      // Cleared under the same lock as the check above, so exactly one side ends the run: a
      // stopCapture that comes later gets notRunning.
      running = false;
    }
    stopAudio();
    log().error("[SCREEN_STREAM] stopped", {{"stream", id},
                                            {"code", failure->codeValue()},
                                            {"reason", toString(failure->code)},
                                            {"detail", failure->detail}});
    // Called without the mutex, so the delegate may call back into the stream. It runs on the grab
    // thread, which is why startCapture and the destructor detach instead of joining when they
    // find themselves on that thread.
    if (auto strong = delegate.lock()) strong->streamDidStopWithError(id, *failure);
  }
};

// Only stores its arguments. The display and the audio devices are first opened by startCapture,
// which is where their errors appear.
std::shared_ptr<ScreenStream> ScreenStream::create(ContentFilter filter, StreamConfiguration configuration,
                                                   std::weak_ptr<ScreenStreamDelegate> delegate, std::string displayName) {
  return std::shared_ptr<ScreenStream>(
      new ScreenStream(std::move(filter), std::move(configuration), std::move(delegate), std::move(displayName)));
}

ScreenStream::ScreenStream(ContentFilter filter, StreamConfiguration configuration,
                           std::weak_ptr<ScreenStreamDelegate> delegate, std::string displayName)
    : state_(std::make_shared<State>()) {
  // No lock is needed: no other thread can see the state yet.
  state_->filter = std::move(filter);
  state_->configuration = std::move(configuration);
  state_->delegate = std::move(delegate);
  state_->displayName = std::move(displayName);
}

// After a failure stopCapture returns notRunning and leaves the thread handle in the state, so it
// is collected here; destroying a std::thread that is still joinable would terminate the process.
// After a normal stop the handle is already gone.
ScreenStream::~ScreenStream() {
  (void)stopCapture();
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    thread = std::move(state_->thread);
  }
  if (!thread.joinable()) return;
  // Destroyed from its own delegate callback: the thread ends right after; the state outlives it.
  if (thread.get_id() == std::this_thread::get_id()) thread.detach();
  else thread.join();
}

std::uint64_t ScreenStream::id() const { return state_->id; }
const ContentFilter& ScreenStream::filter() const { return state_->filter; }
const StreamConfiguration& ScreenStream::configuration() const { return state_->configuration; }

// Takes one output per type, before or during capture; a running grab thread notices a new screen
// output at its next tick. The slot stays taken after its object is destroyed, until
// removeStreamOutput clears it.
std::expected<void, ScreenCaptureError> ScreenStream::addStreamOutput(std::weak_ptr<ScreenStreamOutput> output,
                                                                      StreamOutputType type,
                                                                      std::shared_ptr<SerialQueue> sampleHandlerQueue) {
  if (!sampleHandlerQueue || output.expired())
    return std::unexpected(ScreenCaptureError{Code::invalidParameter, "an output needs an object and a queue"});
  std::lock_guard lock(state_->mutex);
  auto& slot = state_->outputs[static_cast<std::size_t>(type)];
  if (slot) return std::unexpected(ScreenCaptureError{Code::invalidParameter, "an output of this type exists"});
  slot = State::Output{std::move(output), std::move(sampleHandlerQueue)};
  return {};
}

// Leaves the stream running, so an output of the same type can be added again later.
std::expected<void, ScreenCaptureError> ScreenStream::removeStreamOutput(StreamOutputType type) {
  std::lock_guard lock(state_->mutex);
  auto& slot = state_->outputs[static_cast<std::size_t>(type)];
  if (!slot) return std::unexpected(ScreenCaptureError{Code::outputNotFound, "no output of this type"});
  slot.reset();
  return {};
}

// Opens everything into local variables and stores it in the state only at the end. If the
// microphone is refused, for example, the grabber and the system audio already opened are closed
// on return and the stream stays not running.
std::expected<void, ScreenCaptureError> ScreenStream::startCapture() {
  std::thread previous;
  {
    std::lock_guard lock(state_->mutex);
    if (state_->running) return std::unexpected(ScreenCaptureError{Code::alreadyRunning, "startCapture twice"});
    // A run that ended by failure leaves its handle behind, and assigning a new thread over a
    // joinable one would terminate the process. It is joined outside the lock because that thread
    // may still need the mutex in stopAudio.
    previous = std::move(state_->thread);
  }
  if (previous.joinable()) {
    if (previous.get_id() == std::this_thread::get_id()) previous.detach();
    else previous.join();
  }
  const double began = hostTimeSeconds();
  auto grabber = ScreenGrabber::create(state_->filter, state_->configuration, state_->displayName);
  if (!grabber) {
    log().error("[SCREEN_STREAM] start failed", {{"stream", state_->id},
                                                 {"code", grabber.error().codeValue()},
                                                 {"detail", grabber.error().detail}});
    return std::unexpected(grabber.error());
  }

  // Audio is opened before the first frame, so a refused device fails the start as a whole.
  auto openAudio = [&](StreamOutputType type) { return state_->openAudio(type); };
  std::unique_ptr<AudioCaptureStream> systemAudio, microphone;
  if (state_->configuration.capturesAudio) {
    auto opened = openAudio(StreamOutputType::audio);
    if (!opened) return std::unexpected(opened.error());
    systemAudio = std::move(*opened);
  }
  if (state_->configuration.captureMicrophone) {
    auto opened = openAudio(StreamOutputType::microphone);
    if (!opened) return std::unexpected(opened.error());
    microphone = std::move(*opened);
  }

  // Frames begin at once: the sound server's first buffers come when they come, and each audio
  // output joins the recording from its first buffer (the movie's audio starts with silence up to
  // it), so waiting for them would only delay the first frame.

  std::lock_guard lock(state_->mutex);
  // The lock is held until the thread handle is stored, so the new thread, which takes the mutex
  // before its first tick, sees all of these fields set.
  state_->running = true;
  // Still true after an earlier stopCapture; left so, the new thread would quit at its first wait.
  state_->stopRequested = false;
  state_->systemAudio = std::move(systemAudio);
  state_->microphone = std::move(microphone);
  // The lambda is mutable so that it can move the grabber on into run, and its copy of the state
  // pointer keeps the state alive if the thread is detached.
  state_->thread = std::thread([state = state_, grabber = std::move(*grabber)]() mutable { state->run(std::move(grabber)); });
  log().info("[SCREEN_STREAM] started", {{"stream", state_->id},
                                         {"width", state_->configuration.width},
                                         {"height", state_->configuration.height},
                                         {"format", fourCharCode(state_->configuration.pixelFormat)},
                                         {"queueDepth", state_->configuration.queueDepth},
                                         {"frameInterval", state_->configuration.minimumFrameInterval.description()},
                                         {"setupMs", (hostTimeSeconds() - began) * 1000}});
  return {};
}

// Waits for the grab thread, so a frame being read is finished first and no screen sample is
// posted after the return. Samples posted before may still be waiting on the output's queue, which
// the consumer drains itself if it needs them.
std::expected<void, ScreenCaptureError> ScreenStream::stopCapture() {
  std::thread thread;
  {
    std::lock_guard lock(state_->mutex);
    if (!state_->running) return std::unexpected(ScreenCaptureError{Code::notRunning, "the stream was not running"});
    state_->running = false;
    // Set under the mutex the grab thread waits with, so the change cannot slip in between its
    // check and its sleep and leave it waiting for the full tick.
    state_->stopRequested = true;
    thread = std::move(state_->thread);
  }
  state_->wake.notify_all();
  state_->stopAudio();
  if (thread.joinable()) {
    if (thread.get_id() == std::this_thread::get_id()) thread.detach();
    else thread.join();
  }
  return {};
}

// Applies only the microphone switch and device; other fields of the new configuration are
// ignored. The callback, if given, runs on the detached thread with no lock held, and receives an
// empty optional on success.
void ScreenStream::updateConfiguration(StreamConfiguration configuration,
                                       std::function<void(std::optional<ScreenCaptureError>)> done) {
  // Opening and closing a record stream waits for the sound server: never on the caller's thread.
  // A reconfiguration the server holds up must not hold its caller, so nobody joins it; the
  // stream's state lives as long as it runs.
  startDetachedThread("screen.microphone-reconfigure", [state = state_, configuration = std::move(configuration), done = std::move(done)] {
    std::optional<ScreenCaptureError> failure;
    std::unique_ptr<AudioCaptureStream> old;
    {
      std::lock_guard lock(state->mutex);
      // Stored even when the stream is not running: the caller then gets notRunning, but the next
      // startCapture uses the new choice.
      state->configuration.microphoneCaptureDeviceID = configuration.microphoneCaptureDeviceID;
      if (!state->running) failure = ScreenCaptureError{Code::notRunning, "the stream was not running"};
      else if (!configuration.captureMicrophone) old = std::move(state->microphone);
      state->configuration.captureMicrophone = configuration.captureMicrophone;
    }
    old.reset();
    if (!failure && configuration.captureMicrophone) {
      // The new microphone is opened while the old one still delivers, and if opening fails the
      // old one stays in place.
      auto opened = state->openAudio(StreamOutputType::microphone);
      if (!opened) {
        failure = opened.error();
      } else {
        std::lock_guard lock(state->mutex);
        // Checked again because the stream may have been stopped while the device was being opened
        // without the lock. The new microphone is then closed below instead of being left open in
        // a stopped stream.
        if (state->running) {
          old = std::move(state->microphone);
          state->microphone = std::move(*opened);
        } else {
          old = std::move(*opened);
        }
      }
      old.reset();
    }
    log().info("[SCREEN_STREAM] microphone reconfigured", {{"stream", state->id},
                                                           {"captureMicrophone", configuration.captureMicrophone},
                                                           {"failed", failure.has_value()}});
    if (done) done(failure);
  });
}

// Already false by the time the delegate is told of a failure.
bool ScreenStream::isRunning() const {
  std::lock_guard lock(state_->mutex);
  return state_->running;
}

// Returns a copy taken under the lock, so the counters belong to one moment. startCapture does not
// reset them: they add up over all runs of the stream.
ScreenStream::Statistics ScreenStream::statistics() const {
  std::lock_guard lock(state_->mutex);
  return state_->statistics;
}

}  // namespace qf

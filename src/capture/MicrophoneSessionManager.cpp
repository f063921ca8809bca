/*
 * Records a microphone into its own file and keeps pause, resume and stop requests consistent with
 * a recorder that confirms them later. `startSession` opens the device, starts the file output and
 * binds the recorder; from then on commands and acknowledgements pass through one lifecycle
 * intent, which decides what, if anything, is sent to the recorder. The intent holds the wanted
 * state and the action still in flight, so a request that arrives too early is made up for when
 * the acknowledgement comes. The manager holds the bound recorder only weakly, and the returned
 * session owns it.
 */
#include "capture/MicrophoneSessionManager.h"

#include "capture/AudioLog.h"
#include "platform/audio/AudioFileOutput.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QMetaObject>

#include <cmath>
#include <cstdio>

namespace qf {

using State = FallbackMicrophoneTransportState;
using Command = FallbackMicrophoneTransportCommand;
using Acknowledgement = FallbackMicrophoneTransportAcknowledgement;
using Action = FallbackMicrophoneTransportAction;

std::string_view toString(State value) {
  switch (value) {
    case State::absent: return "absent";
    case State::stopped: return "stopped";
    case State::recording: return "recording";
    case State::paused: return "paused";
  }
  return "absent";
}

std::string_view toString(Command value) {
  switch (value) {
    case Command::pause: return "pause";
    case Command::resume: return "resume";
    case Command::stop: return "stop";
  }
  return "stop";
}

std::string_view toString(Acknowledgement value) {
  switch (value) {
    case Acknowledgement::paused: return "paused";
    case Acknowledgement::resumed: return "resumed";
    case Acknowledgement::finished: return "finished";
  }
  return "finished";
}

std::string_view toString(Action value) {
  switch (value) {
    case Action::none: return "none";
    case Action::pauseRecording: return "pauseRecording";
    case Action::resumeRecording: return "resumeRecording";
    case Action::stopRecording: return "stopRecording";
  }
  return "none";
}

// Records what the caller wants and returns the action to send now, if one is due. Example: a
// pause while recording returns `pauseRecording`; a resume before its acknowledgement finds the
// recorder still recording, so it only sets the wanted state and returns none. The `paused`
// acknowledgement then yields `resumeRecording`.
Action FallbackMicrophoneLifecycleIntent::apply(Command command, State observed) {
  // Without a wanted state yet, the observed one is the starting point, with nothing in flight.
  if (!desiredState) {
    desiredState = observed;
    inFlightAction = Action::none;
  }
  // With no recorder there is nothing to send. Storing `stopped` makes later commands return none
  // as well.
  if (observed == State::absent) {
    desiredState = State::stopped;
    inFlightAction = Action::none;
    return Action::none;
  }
  switch (command) {
    case Command::pause:
      // Repeats are judged by the wanted state, not the observed one, which lags until the
      // recorder has acted. After a stop, neither pause nor resume gets through.
      if (desiredState == State::stopped || desiredState == State::paused) return Action::none;
      desiredState = State::paused;
      // In the sequence pause, resume, pause with no acknowledgement yet, the first pause is still
      // in flight and serves the third command too, so it isn't sent twice.
      if (observed != State::paused && inFlightAction != Action::pauseRecording) {
        inFlightAction = Action::pauseRecording;
        return Action::pauseRecording;
      }
      return Action::none;
    case Command::resume:
      if (desiredState == State::stopped || desiredState == State::recording) return Action::none;
      desiredState = State::recording;
      // A resume goes out only to a recorder that is seen paused. Otherwise the pause is still on
      // its way, and `acknowledge` sends the resume once it is confirmed.
      if (observed == State::paused && inFlightAction != Action::resumeRecording) {
        inFlightAction = Action::resumeRecording;
        return Action::resumeRecording;
      }
      return Action::none;
    case Command::stop:
      // A second stop sends nothing. The first one goes out whatever is in flight and takes its
      // place, so a late pause or resume acknowledgement triggers no further action.
      if (desiredState == State::stopped) return Action::none;
      desiredState = State::stopped;
      inFlightAction = Action::stopRecording;
      return Action::stopRecording;
  }
  return Action::none;
}

// Clears the confirmed action and returns a follow-up when the wanted state changed in the
// meantime. The caller has to send what is returned, because it is already noted as in flight.
Action FallbackMicrophoneLifecycleIntent::acknowledge(Acknowledgement acknowledgement) {
  switch (acknowledgement) {
    case Acknowledgement::paused:
      // Only the matching action is cleared: a late `paused` after a stop must leave
      // `stopRecording` in flight.
      if (inFlightAction == Action::pauseRecording) inFlightAction = Action::none;
      if (inFlightAction != Action::resumeRecording && desiredState == State::recording) {
        inFlightAction = Action::resumeRecording;
        return Action::resumeRecording;
      }
      return Action::none;
    case Acknowledgement::resumed:
      if (inFlightAction == Action::resumeRecording) inFlightAction = Action::none;
      if (inFlightAction != Action::pauseRecording && desiredState == State::paused) {
        inFlightAction = Action::pauseRecording;
        return Action::pauseRecording;
      }
      return Action::none;
    // The recording can also end without a stop command; from here on commands count as arriving
    // after a stop.
    case Acknowledgement::finished:
      desiredState = State::stopped;
      inFlightAction = Action::none;
      return Action::none;
  }
  return Action::none;
}

// Gives a fixed sentence for each code; the underlying error text stored when the error is made is
// not part of it.
std::string MicrophoneSessionError::localizedDescription() const {
  switch (code) {
    case Code::cannotAddInput: return "Cannot add microphone input to session.";
    case Code::cannotAddOutput: return "Cannot add microphone output to session.";
    case Code::cannotCreateDirectory: return "Cannot create the microphone file's folder.";
    case Code::cannotStartRecording: return "Cannot start recording the microphone.";
  }
  return "Cannot record the microphone.";
}

MicrophoneSidecarRecorder::MicrophoneSidecarRecorder(std::unique_ptr<AudioFileOutput> output)
    : output_(std::move(output)) {}

// Defined here, where `AudioFileOutput` is included, because destroying a `unique_ptr` needs the
// complete type.
MicrophoneSidecarRecorder::~MicrophoneSidecarRecorder() = default;

bool MicrophoneSidecarRecorder::isRecording() const { return output_->isRecording(); }
bool MicrophoneSidecarRecorder::isRecordingPaused() const { return output_->isRecordingPaused(); }
void MicrophoneSidecarRecorder::pauseRecording() { output_->pauseRecording(); }
void MicrophoneSidecarRecorder::resumeRecording() { output_->resumeRecording(); }
void MicrophoneSidecarRecorder::stopRecording() { output_->stopRecording(); }

// Replaces the colons, which some file systems reject, and turns a plus sign into "Z_":
// "10:20:30+02:00" becomes "microphone-10-20-30Z_02-00.m4a".
std::string MicrophoneSessionManager::temporaryFileName(std::string_view iso8601Time) {
  std::string name = "microphone-";
  for (char c : iso8601Time) {
    if (c == ':') name += '-';
    else if (c == '+') name += "Z_";
    else name += c;
  }
  return name + ".m4a";
}

namespace {

// Joins one number per channel with commas; an empty list gives an empty string. `volume` wins
// over `peak` and writes a constant 1.0, so two channels with "%.2f" read "1.00,1.00". The format
// must take exactly one double.
std::string joined(const std::vector<AudioFileOutput::ChannelLevel>& levels, const char* format, bool peak, bool volume) {
  std::string text;
  char number[32];
  for (const auto& level : levels) {
    if (!text.empty()) text += ',';
    std::snprintf(number, sizeof number, format, volume ? 1.0 : (peak ? level.peakHoldDBFS : level.averagePowerDBFS));
    text += number;
  }
  return text;
}

// Runs `work` on the main thread with the recorder, while it still exists.
void onMainThread(const std::weak_ptr<MicrophoneSidecarRecorder>& weak, std::function<void(MicrophoneSidecarRecorder*)> work) {
  // Queued even when called on the main thread, so a handler never runs inside the recorder call
  // that caused it. The weak pointer is locked only when the work runs, and the lock keeps the
  // recorder alive until the work returns.
  QMetaObject::invokeMethod(
      QCoreApplication::instance(),
      [weak, work = std::move(work)] {
        if (auto recorder = weak.lock()) work(recorder.get());
      },
      Qt::QueuedConnection);
}

}  // namespace

// Opens the device, prepares the folder, starts the output and only then binds the recorder, so a
// failure on the way returns an error and leaves an earlier binding as it was.
std::expected<MicrophoneSessionManager::Session, MicrophoneSessionError> MicrophoneSessionManager::startSession(
    const CaptureDeviceInfo& microphone, MicrophoneRecordingDelegate delegate,
    std::optional<std::filesystem::path> outputURL) {
  const auto& format = microphone.activeAudioFormat;
  audioLog().info("[MIC_MANAGER] preparing session",
                  {{"device", microphone.localizedName},
                   {"sampleRate", format ? static_cast<long long>(std::llround(format->sampleRate)) : 0LL},
                   {"channels", format ? format->channelCount : 0},
                   {"format", format ? AudioFormat::formatId : std::string_view("nil")}});
  auto output = AudioFileOutput::open(microphone.uniqueID);
  if (!output)
    return std::unexpected(MicrophoneSessionError{MicrophoneSessionError::Code::cannotAddInput, output.error().message()});

  std::filesystem::path location;
  if (outputURL) {
    location = *outputURL;
  } else {
    const auto now = QDateTime::currentDateTimeUtc().toString(Qt::ISODate).toStdString();
    location = std::filesystem::temp_directory_path() / temporaryFileName(now);
  }
  std::error_code error;
  // The error code is tested rather than the return value, which is false also when the folder
  // already exists.
  std::filesystem::create_directories(location.parent_path(), error);
  if (error)
    return std::unexpected(MicrophoneSessionError{MicrophoneSessionError::Code::cannotCreateDirectory, error.message()});

  auto recorder = std::shared_ptr<MicrophoneSidecarRecorder>(new MicrophoneSidecarRecorder(std::move(*output)));
  // The recorder owns the output that receives these callbacks. A strong pointer captured in them
  // could keep the two alive through each other.
  std::weak_ptr<MicrophoneSidecarRecorder> weak = recorder;
  AudioFileOutput::Delegate outputDelegate{
      .didPause = [weak, handler = delegate.didPause] {
        if (handler) onMainThread(weak, [handler](MicrophoneSidecarRecorder* r) { handler(r); });
      },
      .didResume = [weak, handler = delegate.didResume] {
        if (handler) onMainThread(weak, [handler](MicrophoneSidecarRecorder* r) { handler(r); });
      },
      .didFinish = [weak, handler = delegate.didFinish](const std::filesystem::path& path, const std::optional<MediaError>& failure) {
        if (!handler) return;
        // The failure and the path arrive by reference and the handler runs later, so both are
        // copied before the hop to the main thread.
        std::optional<FallbackMicrophoneFinishError> finishError;
        if (failure) finishError = FallbackMicrophoneFinishError{failure->message, failure->domain, failure->code};
        onMainThread(weak, [handler, path, finishError](MicrophoneSidecarRecorder* r) { handler(r, path, finishError); });
      }};
  if (auto started = recorder->output().startRecording(location, std::move(outputDelegate)); !started)
    return std::unexpected(MicrophoneSessionError{MicrophoneSessionError::Code::cannotAddOutput, started.error().message});
  // Like a capture session's start, this returns when audio flows.
  const bool running = recorder->output().waitUntilDelivering(2.0);
  audioLog().info("[MIC_MANAGER] session.startRunning complete",
                  {{"isRunning", running ? "YES" : "NO"}, {"inputCount", 1}, {"outputCount", 1}});
  const auto levels = recorder->output().channelLevels();
  audioLog().info("[MIC_MANAGER] audio channels after session start",
                  {{"connections", 1}, {"channels", levels.size()}, {"volumes", joined(levels, "%.2f", false, true)},
                   {"avgPower", joined(levels, "%.1f", false, false)}, {"peakHold", joined(levels, "%.1f", true, false)}});

  // Commands are ignored until this point. When this runs on the main thread, the queued callbacks
  // can't be handled before the binding either.
  bind(recorder);
  audioLog().info("[MIC_MANAGER] recorder.startRecording called",
                  {{"isRecording", recorder->isRecording() ? "YES" : "NO"}, privateField("output", location.string())});
  // The caller receives the strong pointer and must keep it: once the recorder is gone, the
  // manager ignores further commands.
  return Session{std::move(recorder), location};
}

// Replaces an earlier binding, whose recorder then counts as unbound. The intent starts as
// recording with nothing in flight, so leftovers of the previous session can't affect this one.
void MicrophoneSessionManager::bind(const std::shared_ptr<FallbackMicrophoneTransport>& recorder) {
  activeTransport_ = recorder;
  lifecycleIntent_ = {State::recording, Action::none};
}

namespace {

void send(Action action, FallbackMicrophoneTransport& recorder) {
  switch (action) {
    case Action::pauseRecording: recorder.pauseRecording(); break;
    case Action::resumeRecording: recorder.resumeRecording(); break;
    case Action::stopRecording: recorder.stopRecording(); break;
    case Action::none: break;
  }
}

}  // namespace

Action MicrophoneSessionManager::handleLifecycleCommand(Command command, FallbackMicrophoneTransport* recorder) {
  if (!recorder) return Action::none;
  // The locked pointer also keeps the recorder alive until this method returns.
  const auto bound = activeTransport_.lock();
  if (!bound || bound.get() != recorder) {
    audioLog().error("[MIC_MANAGER] Ignored lifecycle command for an unbound recorder", {{"command", toString(command)}});
    return Action::none;
  }
  // `isRecording` is asked first, so a recorder that no longer records counts as stopped whatever
  // its paused flag says.
  const State observed = !recorder->isRecording() ? State::stopped
                         : recorder->isRecordingPaused() ? State::paused
                                                         : State::recording;
  // The intent is updated before the recorder is called, so an acknowledgement arriving during
  // `send` would already find the action in flight.
  const Action action = lifecycleIntent_.apply(command, observed);
  send(action, *recorder);
  audioLog().info("[MIC_MANAGER] lifecycle",
                  {{"command", toString(command)}, {"state", toString(observed)}, {"action", toString(action)}});
  return action;
}

// Acknowledgements from a recorder that isn't bound are dropped, so a late one from an earlier
// session can't change the current intent.
Action MicrophoneSessionManager::acknowledgeLifecycle(Acknowledgement acknowledgement, FallbackMicrophoneTransport* recorder) {
  const auto bound = activeTransport_.lock();
  if (!recorder || !bound || bound.get() != recorder) return Action::none;
  const Action action = lifecycleIntent_.acknowledge(acknowledgement);
  // Sends the follow-up for a command that had to wait, for example the resume requested while the
  // pause was still under way.
  send(action, *recorder);
  // After the end the recorder is unbound, so later commands for it are logged and ignored.
  // `bound` still holds it until the return.
  if (acknowledgement == Acknowledgement::finished) activeTransport_.reset();
  audioLog().info("[MIC_MANAGER] lifecycle", {{"acknowledgement", toString(acknowledgement)}, {"action", toString(action)}});
  return action;
}

}  // namespace qf

/*
 * Watches whether the main thread still answers during a recording and keeps a JSON record of it
 * on disk. start installs a session, then a timer thread queues ticks; a tick pings the main
 * thread, notices a stall when the last answer is too old, and writes the record at limited
 * intervals. Ending a session takes it out of the shared state at once and leaves stopping the
 * timer and removing or finalizing the file to the queue. stateLock_ guards the session and the
 * capture stamps, while logging and file writes happen outside it on copies.
 */
#include "recording/RecordingLivenessMonitor.h"

#include "platform/system/Files.h"
#include "platform/system/Log.h"
#include "recording/MainThread.h"
#include "recording/NativeExceptionObserver.h"
#include "recording/RecordingTerminationMarkerStore.h"

#include <QList>
#include <QString>

#include <algorithm>
#include <ctime>
#include <fstream>

namespace qf {
namespace fs = std::filesystem;
namespace {

const Logger& livenessLog() {
  static const Logger logger("com.quillframe.Quillframe", "ScreenRecorder");
  return logger;
}

// The monotonic clock doesn't jump when the wall clock is set, so ages and stall lengths stay
// true. Dates shown in the record come from the environment's now instead.
std::uint64_t monotonicNanoseconds() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<std::uint64_t>(now.tv_sec) * 1'000'000'000ull + static_cast<std::uint64_t>(now.tv_nsec);
}

// Times are read before the lock is taken, so another thread may have stored a later stamp than t.
// With t = 5 and earlier = 7 this gives 0, where plain unsigned subtraction would wrap to an
// enormous age.
std::uint64_t since(std::uint64_t t, std::uint64_t earlier) { return t >= earlier ? t - earlier : 0; }

// Marks are kept along with letters so that an accent stored as a separate combining character
// isn't stripped from its letter.
bool keptLabelCharacter(char32_t scalar) {
  if (scalar == U' ' || scalar == U':' || scalar == U'.' || scalar == U'_' || scalar == U'-' || scalar == U'+')
    return true;
  return QChar::isLetterOrNumber(scalar) || QChar::isMark(scalar);
}

// Known labels stay at the front and new ones go behind them, so the cut to the maximum drops the
// latest.
void addLabels(std::vector<std::string>& list, const std::vector<std::string>& labels) {
  for (const auto& label : labels)
    if (std::find(list.begin(), list.end(), label) == list.end()) list.push_back(label);
  if (list.size() > RecordingLivenessRecord::kMaximumThreadLabels) list.resize(RecordingLivenessRecord::kMaximumThreadLabels);
}

}  // namespace

RecordingLivenessMonitor::Environment RecordingLivenessMonitor::Environment::live() {
  Environment environment;
  environment.uptimeNanoseconds = monotonicNanoseconds;
  environment.now = currentDate;
  environment.scheduleOnMain = [](std::function<void()> work) { postToMainThread(std::move(work)); };
  environment.exceptions = [] { return NativeExceptionObserver::shared().snapshot(); };
  // The folder is created first because it may not exist yet; an existing one is no error. Both
  // failure paths report an errno-style code under the same domain.
  environment.write = [](std::string_view data, const fs::path& url) -> std::expected<void, WriteError> {
    std::error_code error;
    fs::create_directories(url.parent_path(), error);
    if (error) return std::unexpected(WriteError{"posix", error.value()});
    auto written = writeFileAtomically(url, data);
    if (!written) return std::unexpected(WriteError{"posix", written.error().errnoValue});
    return {};
  };
  // With this off, start launches no timer thread and ticks happen only when tick is called
  // directly.
  environment.runsTimer = true;
  environment.threadNames = currentThreadNames;
  return environment;
}

RecordingLivenessMonitor::RecordingLivenessMonitor(fs::path fileURL, Environment environment)
    : fileURL_(std::move(fileURL)), environment_(std::move(environment)) {}

RecordingLivenessMonitor::~RecordingLivenessMonitor() {
  // The queue stops before the timer is cancelled, so no queued startTimer can put a new thread
  // into timer_ afterwards. The join is needed because destroying a std::thread that is still
  // joinable ends the process.
  queue_.shutdown();
  cancelTimer();
}

// The monitor has to be owned by a shared_ptr: without one weak_from_this is empty, the pings find
// no monitor and the main thread would look stalled.
std::shared_ptr<RecordingLivenessMonitor> RecordingLivenessMonitor::make(fs::path fileURL, Environment environment) {
  return std::make_shared<RecordingLivenessMonitor>(std::move(fileURL), std::move(environment));
}

RecordingLivenessMonitor& RecordingLivenessMonitor::shared() {
  // Lives for the whole process: capture threads may stamp it until the very end.
  static auto* monitor = new std::shared_ptr<RecordingLivenessMonitor>(make(defaultFileURL(), Environment::live()));
  return **monitor;
}

fs::path RecordingLivenessMonitor::defaultFileURL() {
  return RecordingTerminationMarkerStore::defaultDiagnosticsFolder() / "recording-liveness.json";
}

void RecordingLivenessMonitor::setKillSwitch(std::function<bool()> isKilled) {
  std::lock_guard guard(killSwitchLock_);
  isKilled_ = std::move(isKilled);
}

RecordingLivenessMonitor::State RecordingLivenessMonitor::stateSnapshot() const {
  std::lock_guard guard(stateLock_);
  return state_;
}

void RecordingLivenessMonitor::schedule(std::function<void(RecordingLivenessMonitor&)> work) {
  // The destructor shuts the queue down before any member goes, so `this` outlives every task.
  queue_.async([this, work = std::move(work)] { work(*this); });
}

void RecordingLivenessMonitor::drain() { queue_.drain(); }

void RecordingLivenessMonitor::start(const std::string& recordingSessionID,
                                     const std::optional<fs::path>& screenMediaURL,
                                     const std::optional<fs::path>& cameraMediaURL) {
  {
    std::lock_guard guard(killSwitchLock_);
    // Asked only here, with killSwitchLock_ held. A switch thrown later doesn't end a running
    // session.
    if (isKilled_ && isKilled_()) return;
  }
  auto uptime = environment_.uptimeNanoseconds();
  // The observer counts for the whole process, so its total now is the zero point for this
  // recording.
  auto baseline = environment_.exceptions().totalCount;
  {
    std::lock_guard guard(stateLock_);
    Session session;
    session.id = recordingSessionID;
    session.startedAt = environment_.now();
    session.startedUptime = uptime;
    // The start counts as an answer from the main thread, so no stall can be reported before a
    // full threshold has passed.
    session.lastMainBeat = uptime;
    session.exceptionBaseline = baseline;
    if (screenMediaURL) session.screenMediaPath = screenMediaURL->string();
    if (cameraMediaURL) session.cameraMediaPath = cameraMediaURL->string();
    // A session still running is replaced without a final record. The callback count and stamps
    // live beside the session, not in it, and must be reset with it or the new recording would
    // inherit the old ages.
    state_.session = std::move(session);
    state_.callbackCount = 0;
    state_.lastCallback.reset();
    state_.lastProcessing.reset();
  }
  // Goes through the queue because timer_ has no lock of its own: it is touched by queued work and
  // by the destructor.
  if (environment_.runsTimer) schedule([](RecordingLivenessMonitor& monitor) { monitor.startTimer(); });
}

void RecordingLivenessMonitor::startTimer() {
  // A restart must join the previous thread first, or two threads would queue ticks.
  cancelTimer();
  auto timer = std::make_shared<Timer>();
  // The thread holds its own reference to the Timer, so the lock and condition stay valid for it
  // after timer_ has been moved away.
  timer->thread = std::thread([this, timer] {
    std::unique_lock lock(timer->lock);
    while (!timer->cancelled) {
      // The first tick is queued at once, not after an interval. The lock is released meanwhile so
      // that cancelTimer can set its flag without waiting for the queue call.
      lock.unlock();
      schedule([](RecordingLivenessMonitor& monitor) { monitor.tick(); });
      lock.lock();
      // The predicate ignores spurious wake-ups and ends the wait as soon as the timer is
      // cancelled.
      timer->wake.wait_for(lock, kTimerInterval, [&] { return timer->cancelled; });
    }
  });
  timer_ = std::move(timer);
}

void RecordingLivenessMonitor::cancelTimer() {
  // Moving the pointer out leaves timer_ empty, so a second call does nothing.
  auto timer = std::move(timer_);
  if (!timer) return;
  {
    std::lock_guard guard(timer->lock);
    // Set under the lock: otherwise the thread could check the flag, miss the notification and
    // sleep for a whole interval while the join waits.
    timer->cancelled = true;
  }
  timer->wake.notify_all();
  if (timer->thread.joinable()) timer->thread.join();
}

// Does the part of a tick that needs stateLock_ and returns what is left to do without it. Without
// a session the outcome is empty, so a tick still queued after a stop does nothing.
RecordingLivenessMonitor::TickOutcome RecordingLivenessMonitor::advanceSession(std::uint64_t t) {
  std::lock_guard guard(stateLock_);
  TickOutcome outcome;
  if (!state_.session) return outcome;
  auto& session = *state_.session;
  auto age = since(t, session.lastMainBeat);
  if (age >= kStallThresholdNanoseconds && !session.stallStartedAt) {
    // The stall is dated back to the last answer. If that came at 10 s and a tick crosses the
    // threshold at 13 s, an answer at 15 s ends a stall of 5 s, not 2 s.
    session.stallStartedAt = session.lastMainBeat;
    session.stallCount += 1;
    session.callbacksAtStallStart = state_.callbackCount;
    outcome.stallStarted = true;
  }
  // Raised on each tick of a stall, so a record written in the middle of one already holds its
  // length so far.
  if (session.stallStartedAt) session.longestStall = std::max(session.longestStall, age);
  // One ping is outstanding at a time. A blocked main thread would otherwise collect a ping for
  // each tick and run them all when it wakes.
  outcome.pingNeeded = !session.mainPingPending;
  session.mainPingPending = true;
  // Limits the writes, not the checks: the stall and ping results are returned either way. The
  // first tick of a session has no earlier write and passes.
  if (session.lastWrite && since(t, *session.lastWrite) < kMinimumWriteGapNanoseconds) return outcome;
  session.lastWrite = t;
  outcome.snapshot = std::make_pair(session, state_);
  return outcome;
}

std::optional<RecordingLivenessMonitor::Record> RecordingLivenessMonitor::tick() {
  auto t = environment_.uptimeNanoseconds();
  auto outcome = advanceSession(t);
  if (outcome.pingNeeded) mainThreadBeat();
  if (outcome.stallStarted)
    livenessLog().fault("[RECORDING_LIVENESS] main_thread_stall_started",
                        {{"threshold_ms", kStallThresholdNanoseconds / 1'000'000}});
  // No snapshot means no session or a write too soon after the last one.
  if (!outcome.snapshot) return std::nullopt;
  auto& [session, state] = *outcome.snapshot;
  // Thread names are looked up only during a stall and only on ticks that write, which keeps the
  // scan of the process's threads rare.
  if (session.stallStartedAt) {
    auto labels = swallowedExceptionThreadLabels(environment_.threadNames());
    std::erase_if(labels, [&](const std::string& label) {
      return std::find(session.swallowedExceptionThreads.begin(), session.swallowedExceptionThreads.end(), label) !=
             session.swallowedExceptionThreads.end();
    });
    if (!labels.empty()) {
      // The snapshot is a copy, so new labels must go into the live session too, or the next tick
      // would find them new again.
      auto merged = mergeSwallowedExceptionThreads(session.id, labels);
      // The snapshot's list is still the one from before the merge; empty there means these are
      // the session's first labels, and the log gets one line for them.
      if (session.swallowedExceptionThreads.empty() && !merged.empty())
        livenessLog().fault("[RECORDING_LIVENESS] swallowed_exception_thread_during_stall", {{"name", merged.front()}});
      // Brings the copy up to date so that the record written below includes the labels just
      // found.
      session.swallowedExceptionThreads = merged;
    }
  }
  auto record = makeRecord(session, state, t);
  if (auto text = toCompactJson(record.toJson())) {
    if (auto written = environment_.write(*text, fileURL_); !written) logWriteFailure(written.error(), session.id);
  }
  return record;
}

void RecordingLivenessMonitor::mainThreadBeat() {
  // A weak reference keeps a ping waiting on a blocked main thread from prolonging the monitor's
  // life.
  auto weak = weak_from_this();
  environment_.scheduleOnMain([weak] {
    if (auto monitor = weak.lock()) monitor->endMainThreadStall();
  });
}

// Runs on the main thread, and that it runs at all is the sign of life. A ping posted for an
// earlier session counts for the current one as well, since it proves the same thing.
void RecordingLivenessMonitor::endMainThreadStall() {
  auto t = environment_.uptimeNanoseconds();
  std::optional<std::uint64_t> ended;
  {
    std::lock_guard guard(stateLock_);
    if (!state_.session) return;
    auto& session = *state_.session;
    // Lets the next tick send a new ping.
    session.mainPingPending = false;
    session.lastMainBeat = t;
    if (session.stallStartedAt) {
      auto duration = since(t, *session.stallStartedAt);
      session.longestStall = std::max(session.longestStall, duration);
      session.stallStartedAt.reset();
      ended = duration;
    }
  }
  // Logged after the lock is released, so capture threads stamping the state don't wait for the
  // logger.
  if (ended)
    livenessLog().fault("[RECORDING_LIVENESS] main_thread_stall_ended", {{"duration_ms", *ended / 1'000'000}});
}

// Works on copies and takes no lock itself, so it can be called from the queue or from a caller's
// thread. The time t is passed in to measure all ages from one moment.
RecordingLivenessMonitor::Record RecordingLivenessMonitor::makeRecord(const Session& session, const State& state,
                                                                      std::uint64_t t) const {
  auto exceptions = environment_.exceptions();
  Record record;
  record.recordingSessionID = session.id;
  record.startedAt = session.startedAt;
  record.writtenAt = environment_.now();
  // Integer division drops the fraction: 1,999,999 ns become 1 ms.
  record.elapsedMilliseconds = since(t, session.startedUptime) / 1'000'000;
  record.mainThreadBeatAgeMilliseconds = since(t, session.lastMainBeat) / 1'000'000;
  record.longestMainThreadStallMilliseconds = session.longestStall / 1'000'000;
  record.mainThreadStallInProgress = session.stallStartedAt.has_value();
  record.mainThreadStallCount = session.stallCount;
  // Left unset when nothing has arrived since the start, which differs from an age of 0.
  if (state.lastCallback) record.captureCallbackAgeMilliseconds = since(t, *state.lastCallback) / 1'000'000;
  if (state.lastProcessing) record.captureProcessingAgeMilliseconds = since(t, *state.lastProcessing) / 1'000'000;
  // Counted from the tick that noticed the stall: 120 callbacks then and 150 now give 30, meaning
  // capture went on while the main thread was stuck.
  record.captureCallbacksDuringCurrentStall =
      session.stallStartedAt ? std::max<std::int64_t>(0, state.callbackCount - session.callbacksAtStallStart) : 0;
  record.exceptionCountSinceStart = std::max<std::int64_t>(0, exceptions.totalCount - session.exceptionBaseline);
  std::vector<NativeExceptionThrow> recent;
  // Relies on sequence numbers running with the total count: with a baseline of 4, throws 5 and 6
  // belong to this recording.
  for (const auto& item : exceptions.detailed)
    if (item.sequence > session.exceptionBaseline) recent.push_back(item);
  // The observer keeps no more than its newest few; hold to the same bound.
  if (recent.size() > Record::kMaximumExceptions)
    recent.erase(recent.begin(), recent.end() - static_cast<std::ptrdiff_t>(Record::kMaximumExceptions));
  // Starts at 1, so the first throw that remains keeps its call stack and the later ones are
  // stored without theirs, which keeps the record small.
  for (std::size_t index = 1; index < recent.size(); ++index) recent[index].callStackSymbols.clear();
  record.exceptions = std::move(recent);
  record.screenMediaPath = session.screenMediaPath;
  record.cameraMediaPath = session.cameraMediaPath;
  // The label list and the failure count stay unset when there is nothing to tell.
  if (!session.swallowedExceptionThreads.empty()) record.swallowedExceptionThreads = session.swallowedExceptionThreads;
  if (session.writeFailureCount != 0) record.writeFailureCount = session.writeFailureCount;
  return record;
}

void RecordingLivenessMonitor::logWriteFailure(const WriteError& error, const std::string& sessionID) {
  std::int64_t count = 0;
  {
    std::lock_guard guard(stateLock_);
    // The write ran without the lock, so the session may have ended or been replaced; its failure
    // must not be charged to another recording.
    if (!state_.session || state_.session->id != sessionID) return;
    count = ++state_.session->writeFailureCount;
  }
  // A disk that stays full would otherwise log on every write. stop reports the total.
  if (count == 1)
    livenessLog().error("[RECORDING_LIVENESS] write_failed", {{"domain", error.domain}, {"code", error.code}});
}

// Called from capture threads, so it does no more than stamp and count under the lock. It needs no
// session: start resets what was stamped before.
void RecordingLivenessMonitor::noteCaptureCallback() {
  auto t = environment_.uptimeNanoseconds();
  std::lock_guard guard(stateLock_);
  state_.callbackCount += 1;
  state_.lastCallback = t;
}

void RecordingLivenessMonitor::noteCaptureProcessing() {
  auto t = environment_.uptimeNanoseconds();
  std::lock_guard guard(stateLock_);
  state_.lastProcessing = t;
}

// Appends without looking for duplicates, as tick has already removed the labels its snapshot
// knows. An empty result means the session is gone or is another one.
std::vector<std::string> RecordingLivenessMonitor::mergeSwallowedExceptionThreads(
    const std::string& sessionID, const std::vector<std::string>& labels) {
  std::lock_guard guard(stateLock_);
  if (!state_.session || state_.session->id != sessionID) return {};
  auto& list = state_.session->swallowedExceptionThreads;
  list.insert(list.end(), labels.begin(), labels.end());
  if (list.size() > Record::kMaximumThreadLabels) list.resize(Record::kMaximumThreadLabels);
  return list;
}

TelemetryProperties RecordingLivenessMonitor::currentRecord() {
  auto t = environment_.uptimeNanoseconds();
  {
    std::lock_guard guard(stateLock_);
    // Checked before the thread names are read, to skip that work without a session, and again
    // afterwards, because the names are read without the lock and the session can end meanwhile.
    if (!state_.session) return {};
  }
  auto labels = swallowedExceptionThreadLabels(environment_.threadNames());
  std::optional<std::pair<Session, State>> snapshot;
  {
    std::lock_guard guard(stateLock_);
    if (!state_.session) return {};
    // Stored in the live session as well, so labels found here also show up in later records.
    addLabels(state_.session->swallowedExceptionThreads, labels);
    snapshot = std::make_pair(*state_.session, state_);
  }
  return makeRecord(snapshot->first, snapshot->second, t).summaryProperties();
}

// Copying and clearing under one lock lets a single caller win: a second stop finds no session and
// returns. An absent id matches whichever session is running.
std::optional<std::pair<RecordingLivenessMonitor::Session, RecordingLivenessMonitor::State>>
RecordingLivenessMonitor::takeSession(const std::optional<std::string>& id) {
  std::lock_guard guard(stateLock_);
  if (!state_.session || (id && *id != state_.session->id)) return std::nullopt;
  auto taken = std::make_pair(*state_.session, state_);
  state_.session.reset();
  return taken;
}

void RecordingLivenessMonitor::stop(const std::optional<std::string>& recordingSessionID, bool keepRecord,
                                    const std::string& reason) {
  // Taken here rather than in the queued work, so waiting in the queue doesn't lengthen the
  // recorded ages.
  auto t = environment_.uptimeNanoseconds();
  auto taken = takeSession(recordingSessionID);
  if (!taken) return;
  // The work carries its own copies because the live session is already cleared and a new
  // recording may start before it runs.
  schedule([session = taken->first, state = taken->second, t, keepRecord, reason](RecordingLivenessMonitor& monitor) {
    monitor.finishStop(session, state, t, keepRecord, reason);
  });
  livenessLog().info("[RECORDING_LIVENESS] stopped", {{"reason", reason}, {"record_kept", keepRecord ? "YES" : "NO"}});
  // A write still in progress when the session was taken is not in this count, since
  // logWriteFailure no longer finds the session.
  if (taken->first.writeFailureCount >= 1)
    livenessLog().error("[RECORDING_LIVENESS] write_failed_total", {{"count", taken->first.writeFailureCount}});
}

void RecordingLivenessMonitor::finishStop(const Session& session, const State& state, std::uint64_t t,
                                          bool keepRecord, const std::string& reason) {
  // Cancelled first, so the timer thread adds no ticks while the last record is written or
  // removed.
  cancelTimer();
  if (keepRecord) {
    auto record = makeRecord(session, state, t);
    record.livenessStoppedReason = reason;
    // The result is dropped on purpose: the session that would count the failure has already been
    // taken.
    if (auto text = toCompactJson(record.toJson())) (void)environment_.write(*text, fileURL_);
    return;
  }
  std::error_code error;
  // With an error code a file that was never written is simply not removed, and nothing is thrown.
  fs::remove(fileURL_, error);
}

std::optional<RecordingLivenessMonitor::Record> RecordingLivenessMonitor::closeCurrentSession() {
  auto t = environment_.uptimeNanoseconds();
  auto taken = takeSession(std::nullopt);
  if (!taken) return std::nullopt;
  // Built on the caller's thread and returned directly, so the caller doesn't depend on the file
  // that the queued work removes.
  auto record = makeRecord(taken->first, taken->second, t);
  schedule([](RecordingLivenessMonitor& monitor) { monitor.cancelTimerAndRemoveFile(); });
  return record;
}

void RecordingLivenessMonitor::discardSession(const std::optional<std::string>& recordingSessionID) {
  {
    std::lock_guard guard(stateLock_);
    // A different id leaves the running session alone. With no session at all the call goes on, so
    // a record left on disk is removed too.
    if (state_.session && recordingSessionID && *recordingSessionID != state_.session->id) return;
    state_.session.reset();
  }
  schedule([](RecordingLivenessMonitor& monitor) { monitor.cancelTimerAndRemoveFile(); });
}

void RecordingLivenessMonitor::cancelTimerAndRemoveFile() {
  cancelTimer();
  std::error_code error;
  fs::remove(fileURL_, error);
}

// Reduces thread names to short labels fit for the record: the prefix selects them, then
// characters outside the kept set are dropped.
std::vector<std::string> RecordingLivenessMonitor::swallowedExceptionThreadLabels(const std::vector<std::string>& names) {
  std::vector<std::string> labels;
  for (const auto& name : names) {
    if (!name.starts_with(kSwallowedExceptionThreadPrefix)) continue;
    QString cleaned;
    int kept = 0;
    // Walks whole code points, so the length limit can't cut a character in half and one outside
    // the basic plane counts once.
    for (char32_t scalar : QString::fromStdString(name).toUcs4()) {
      if (!keptLabelCharacter(scalar)) continue;
      if (kept == static_cast<int>(Record::kMaximumThreadLabelLength)) break;
      cleaned.append(QString::fromUcs4(&scalar, 1));
      ++kept;
    }
    auto label = cleaned.toStdString();
    // Compared after cleaning, because names that differ only in dropped characters end up as the
    // same label.
    if (std::find(labels.begin(), labels.end(), label) == labels.end()) labels.push_back(std::move(label));
    if (labels.size() == Record::kMaximumThreadLabels) break;
  }
  return labels;
}

std::vector<std::string> RecordingLivenessMonitor::currentThreadNames() {
  std::vector<std::string> names;
  std::error_code error;
  // Linux lists each thread of the process as a folder here, with its name in comm. An error while
  // listing ends the loop, and the names read so far are returned.
  for (fs::directory_iterator it("/proc/self/task", error), end; !error && it != end; it.increment(error)) {
    std::ifstream in(it->path() / "comm");
    std::string name;
    // A thread can exit between the listing and the open; its file then fails to read and it is
    // skipped. The trip through QString replaces invalid bytes, so the result is valid UTF-8 even
    // if the kernel's length limit cut a character.
    if (in && std::getline(in, name) && !name.empty()) names.push_back(QString::fromUtf8(name).toStdString());
  }
  return names;
}

}  // namespace qf

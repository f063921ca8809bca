/*
 * Records C++ exceptions that reach std::terminate and passes them to the log, to analytics and to
 * crash breadcrumbs. install sets the terminate handler, which hands the exception to recordThrow;
 * that limits the rate, redacts and shortens the text and stores the entry. symbolicateThrow then
 * replaces the raw addresses with readable frames, and routeThrowReport decides which reports this
 * exception still has a claim to. The stored throws and the two sets of report keys each have
 * their own lock, and the environment's functions are called with none of these held.
 */
#include "recording/NativeExceptionObserver.h"

#include "platform/system/Log.h"
#include "telemetry/CrashReporting.h"
#include "telemetry/PrivacyFilters.h"
#include "telemetry/ProductAnalytics.h"
#include "telemetry/RecentJourneyFailure.h"
#include "telemetry/TelemetryBuckets.h"
#include "telemetry/TelemetryEnvironment.h"
#include "platform/system/AppLog.h"

#include <QCoreApplication>
#include <QString>
#include <QTextBoundaryFinder>
#include <QThread>

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>
#include <link.h>
#include <pthread.h>

#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <typeinfo>

namespace qf {

namespace {

// Pads to sixteen digits, so 0x401156 becomes 0x0000000000401156. That is eighteen characters and
// a terminator, which fit the buffer.
std::string hexAddress(std::uint64_t address) {
  char text[24];
  std::snprintf(text, sizeof text, "0x%016" PRIx64, address);
  return text;
}

std::mutex installedLock;
bool installed = false;
std::terminate_handler previousExceptionPreprocessor = nullptr;

void terminateHandler() { NativeExceptionObserver::nativeExceptionPreprocessor(std::current_exception()); }

// Without an application object there is no thread to compare with, and the answer is false even
// on the main thread.
bool onMainThread() {
  const auto* app = QCoreApplication::instance();
  return app && QThread::currentThread() == app->thread();
}

// The Linux stand-in of a queue label: the calling thread's name.
std::string currentThreadLabel() {
  char name[64] = {};
  if (pthread_getname_np(pthread_self(), name, sizeof name) != 0) return {};
  return name;
}

// __cxa_demangle returns memory from malloc, hence the deleter calling free. If demangling fails,
// the mangled name is used.
std::string demangledName(const std::type_info& type) {
  int status = 0;
  std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(type.name(), nullptr, nullptr, &status), &std::free);
  return status == 0 && demangled ? std::string(demangled.get()) : std::string(type.name());
}

}  // namespace

// Counts grapheme clusters, not bytes, so a cut does not split a UTF-8 sequence or separate a
// letter from its combining accent. A text with fewer clusters than count is returned unchanged.
std::string firstCharacters(std::string_view text, std::size_t count) {
  const QString string = QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, string);
  std::size_t seen = 0;
  while (finder.toNextBoundary() != -1) {
    if (++seen == count) {
      // The limit can fall exactly on the end, as with abc and a count of 3. Nothing needs cutting
      // then, and the original bytes are returned without a trip through QString.
      if (finder.position() >= string.size()) break;
      return string.left(finder.position()).toStdString();
    }
  }
  return std::string(text);
}

NativeExceptionObserver::Environment NativeExceptionObserver::Environment::live() {
  Environment environment;
  // The liveness monitor's monotonic clock, so both speak of the same uptimes.
  environment.uptimeNanoseconds = RecordingLivenessMonitor::Environment::live().uptimeNanoseconds;
  environment.symbolicate = symbolicateAddresses;
  // Both kinds of work run at once on the calling thread. The terminate path ends in abort, so
  // work put off until later might never run.
  environment.scheduleSymbolication = [](Work work) { work(); };
  environment.scheduleReport = [](Work work) { work(); };
  environment.outsideTestHost = isOutsideTestHost(processEnvironment());
  environment.recordingSessionID = []() -> std::optional<std::string> {
    const auto state = RecordingLivenessMonitor::shared().stateSnapshot();
    if (!state.session) return std::nullopt;
    return state.session->id;
  };
  environment.captureAnalytics = [](std::string_view name, const TelemetryProperties& properties) {
    ProductAnalytics::shared().capture(name, properties);
  };
  environment.addBreadcrumb = [](std::string_view category, std::string_view message, const TelemetryProperties& data) {
    CrashReporting::shared().addBreadcrumb(category, message, data);
  };
  return environment;
}

NativeExceptionObserver::NativeExceptionObserver(Environment environment) : environment_(std::move(environment)) {}

// The observer is allocated and never deleted, so it still exists if an exception ends the process
// while static objects are being destroyed.
NativeExceptionObserver& NativeExceptionObserver::shared() {
  static auto* observer = new NativeExceptionObserver(Environment::live());
  return *observer;
}

void NativeExceptionObserver::install(bool killed) {
  if (killed) return;
  auto& observer = shared();
  {
    std::lock_guard lock(installedLock);
    // The exchange lets one caller through. A second installation would save terminateHandler as
    // its own predecessor, and the handler would then call itself without end.
    if (std::exchange(installed, true)) return;
  }
  // Everything the terminate path touches is made now, not inside a dying process.
  (void)redactSensitiveTextStrict("/home/warmup/file.txt");
  (void)RecordingLivenessMonitor::shared().stateSnapshot();
  { std::lock_guard lock(observer.recordingKeysLock_); }
  { std::lock_guard lock(observer.breadcrumbKeysLock_); }
  (void)currentThreadLabel();
  (void)appDelegateLog();
  previousExceptionPreprocessor = std::set_terminate(terminateHandler);
}

// Runs as the terminate handler and does not return. A null pointer means terminate was called
// without an active exception; nothing is recorded then, but the previous handler still runs.
void NativeExceptionObserver::nativeExceptionPreprocessor(std::exception_ptr exception) {
  if (exception) {
    // Only exceptions with a name and a reason count; anything else thrown is only handed on.
    const std::type_info* type = abi::__cxa_current_exception_type();
    // Rethrowing is how the object behind an exception_ptr is reached, here to read what().
    try {
      std::rethrow_exception(exception);
    } catch (const std::exception& error) {
      // The runtime type gives the thrown class, such as std::runtime_error, where the catch
      // clause knows only std::exception.
      const std::string name = type ? demangledName(*type) : std::string("std::exception");
      shared().recordThrow(name, std::string_view(error.what() ? error.what() : ""), onMainThread(), currentThreadLabel(),
                           currentCallStackReturnAddresses);
      // The process is about to abort, so log lines still held in memory would be lost without
      // this flush.
      LogSystem::flush();
    } catch (...) {
    }
  }
  // The handler found at installation gets its turn after the recording. If it returns, abort ends
  // the process, because a terminate handler must not return.
  if (previousExceptionPreprocessor) previousExceptionPreprocessor();
  std::abort();
}

void NativeExceptionObserver::recordThrow(std::string_view name, std::optional<std::string_view> reason, bool isMainThread,
                                          std::string_view queueLabel, const AddressSource& callStackReturnAddresses) {
  const std::uint64_t now = environment_.uptimeNanoseconds();
  std::int64_t sequence = 0;
  {
    std::lock_guard lock(stateLock_);
    sequence = ++state_.totalCount;
    // A window opens with the first throw after the last one expired, not at fixed times. The
    // sequence number is raised before this check, so throws over the limit still count: with a
    // limit of two, throws 1 and 2 are kept, 3 is dropped, and the first in the next window is 4.
    if (!state_.windowStart || now - *state_.windowStart >= kRateWindowNanoseconds) {
      state_.windowStart = now;
      state_.windowCaptures = 0;
    } else if (state_.windowCaptures >= kThrowsPerWindow) {
      return;
    }
    ++state_.windowCaptures;
  }
  // The stack is read after the rate check and outside the lock, so a dropped throw does not pay
  // for it and other threads do not wait for it.
  auto addresses = callStackReturnAddresses ? callStackReturnAddresses() : std::vector<std::uint64_t>{};
  if (addresses.size() > kKeptAddresses) addresses.resize(kKeptAddresses);

  Throw recorded;
  recorded.sequence = sequence;
  // Redaction comes before shortening, since a cut made first could leave part of a sensitive
  // string that the filter no longer recognises.
  recorded.name = firstCharacters(redactSensitiveText(name), kNameLength);
  recorded.reason = firstCharacters(redactSensitiveTextStrict(reason.value_or("")), kReasonLength);
  recorded.isMainThread = isMainThread;
  recorded.queueLabel = firstCharacters(queueLabel, kNameLength);
  recorded.uptimeMilliseconds = now / 1'000'000;
  // Plain addresses fill the frames until symbolication finishes, so a snapshot taken in between
  // still shows the stack.
  for (const auto address : addresses) recorded.callStackSymbols.push_back(hexAddress(address));
  {
    std::lock_guard lock(stateLock_);
    state_.detailed.push_back(recorded);
    // Two threads can draw their numbers in one order and reach this lock in the other. Sorting
    // restores the order, so the erase below removes the oldest throws.
    std::sort(state_.detailed.begin(), state_.detailed.end(),
              [](const Throw& a, const Throw& b) { return a.sequence < b.sequence; });
    if (state_.detailed.size() > kKeptThrows)
      state_.detailed.erase(state_.detailed.begin(), state_.detailed.end() - static_cast<std::ptrdiff_t>(kKeptThrows));
  }
  appDelegateLog().error("[NATIVE_EXCEPTION] throw", {{"seq", sequence},
                                                      {"name", recorded.name},
                                                      {"main", isMainThread ? "YES" : "NO"},
                                                      {"queue", recorded.queueLabel},
                                                      {"reason", recorded.reason}});
  // The work holds its own copies of the addresses and the entry, so a scheduler may run it after
  // this call has returned.
  environment_.scheduleSymbolication([this, addresses, recorded] { symbolicateThrow(addresses, recorded); });
}

void NativeExceptionObserver::symbolicateThrow(const std::vector<std::uint64_t>& addresses, Throw recorded) {
  auto texts = environment_.symbolicate ? environment_.symbolicate(addresses) : std::vector<std::string>{};
  for (auto& text : texts) text = firstCharacters(text, kFrameLength);
  recorded.callStackSymbols = std::move(texts);
  {
    std::lock_guard lock(stateLock_);
    // The entry is looked up by sequence number because newer throws may have moved it or pushed
    // it out. If it is gone, the report still goes ahead with the local copy.
    for (auto& item : state_.detailed)
      if (item.sequence == recorded.sequence) item = recorded;
  }
  routeThrowReport(recorded);
}

void NativeExceptionObserver::routeThrowReport(const Throw& recorded) {
  if (!environment_.outsideTestHost) return;
  // Only the start of the reason enters the key, so messages that differ further along count as
  // the same exception.
  const std::string key = recorded.name + "|" + firstCharacters(recorded.reason, kKeyReasonLength);
  const bool duringRecording = environment_.recordingSessionID && environment_.recordingSessionID().has_value();
  // The recording key is claimed only while a recording runs, because && skips the call otherwise.
  // A throw before the recording thus does not use up the analytics event, while the breadcrumb
  // key is claimed in either case.
  const bool sendAnalytics = duringRecording && claimRecordingEventKey(key);
  const bool addBreadcrumb = claimBreadcrumbKey(key);
  if (!sendAnalytics && !addBreadcrumb) return;
  environment_.scheduleReport([this, recorded, duringRecording, sendAnalytics, addBreadcrumb] {
    reportRecordingThrow(recorded, duringRecording, sendAnalytics, addBreadcrumb);
  });
}

void NativeExceptionObserver::reportRecordingThrow(const Throw& recorded, bool duringRecording, bool sendAnalytics,
                                                   bool addBreadcrumb) {
  auto properties = crashReportContext(recorded, duringRecording);
  if (sendAnalytics && environment_.captureAnalytics)
    environment_.captureAnalytics("recording_native_exception_thrown", properties);
  if (addBreadcrumb && environment_.addBreadcrumb) {
    std::string frames;
    for (std::size_t i = 0; i < recorded.callStackSymbols.size() && i < kBreadcrumbFrames; ++i) {
      if (i) frames += '\n';
      frames += recorded.callStackSymbols[i];
    }
    // Added after analytics has received its properties, so the stack frames go to the breadcrumb
    // alone.
    properties["throw_frames"] = frames;
    environment_.addBreadcrumb("native_exception",
                               duringRecording ? "C++ exception thrown during recording" : "C++ exception thrown",
                               properties);
  }
}

TelemetryProperties NativeExceptionObserver::crashReportContext(const Throw& recorded, bool duringRecording) const {
  // The session is read again when the report is built, while duringRecording was settled at
  // routing. An identifier that is absent or does not normalise becomes unknown.
  const auto session = environment_.recordingSessionID ? environment_.recordingSessionID() : std::nullopt;
  return {{"exception_name", recorded.name},
          {"exception_reason", recorded.reason},
          {"exception_on_main_thread", recorded.isMainThread},
          {"exception_queue", recorded.queueLabel},
          {"exception_sequence", std::string(countMagnitudeBucket(recorded.sequence))},
          {"exception_during_recording", duringRecording},
          {"recording_session_id", normalizedTelemetryID(session).value_or("unknown")}};
}

// Checking and inserting under one lock means that two threads with the same key cannot both win
// it. A full set refuses new keys, which bounds the number of events.
bool NativeExceptionObserver::claimRecordingEventKey(const std::string& key) {
  std::lock_guard lock(recordingKeysLock_);
  if (recordingEventKeys_.size() >= kRecordingEventKeys || recordingEventKeys_.contains(key)) return false;
  return recordingEventKeys_.insert(key).second;
}

// This set is separate from the recording keys, so one exception can claim a breadcrumb and an
// analytics event independently.
bool NativeExceptionObserver::claimBreadcrumbKey(const std::string& key) {
  std::lock_guard lock(breadcrumbKeysLock_);
  if (breadcrumbKeys_.size() >= kBreadcrumbKeys || breadcrumbKeys_.contains(key)) return false;
  return breadcrumbKeys_.insert(key).second;
}

// The total and the list are copied under one lock and so belong together. The total can exceed
// the list's size, since it also counts throws that were rate-limited or pushed out.
NativeExceptionObserver::Snapshot NativeExceptionObserver::snapshot() const {
  std::lock_guard lock(stateLock_);
  return Snapshot{state_.totalCount, state_.detailed};
}

// Takes at most 64 frames, beginning with this function's own; recordThrow may shorten the list
// further.
std::vector<std::uint64_t> currentCallStackReturnAddresses() {
  void* frames[64];
  const int count = backtrace(frames, 64);
  std::vector<std::uint64_t> addresses;
  for (int i = 0; i < count; ++i) addresses.push_back(reinterpret_cast<std::uintptr_t>(frames[i]));
  return addresses;
}

std::vector<std::string> symbolicateAddresses(const std::vector<std::uint64_t>& addresses) {
  // The cache lives for one stack, whose frames often share an image, so each image found is
  // searched for once.
  std::map<std::string, std::uint64_t> cache;
  std::vector<std::string> texts;
  for (std::size_t i = 0; i < addresses.size(); ++i) texts.push_back(describeFrame(static_cast<int>(i), addresses[i], cache));
  return texts;
}

std::string describeFrame(int index, std::uint64_t address, std::map<std::string, std::uint64_t>& imageCache) {
  const std::string hex = hexAddress(address);
  Dl_info info{};
  if (address != 0 && dladdr(reinterpret_cast<void*>(static_cast<std::uintptr_t>(address)), &info) && info.dli_fname) {
    const std::string path = info.dli_fname;
    const std::string image = std::filesystem::path(path).filename().string();
    std::string symbol = "???";
    if (info.dli_sname) {
      int status = 0;
      std::unique_ptr<char, decltype(&std::free)> demangled(abi::__cxa_demangle(info.dli_sname, nullptr, nullptr, &status), &std::free);
      symbol = status == 0 && demangled ? demangled.get() : info.dli_sname;
    }
    // dladdr can find the image but no symbol. The start is then null and the offset is given as
    // 0, not as the whole address.
    const std::uint64_t start = info.dli_saddr ? reinterpret_cast<std::uintptr_t>(info.dli_saddr) : 0;
    const std::uint64_t offset = start ? address - start : 0;
    std::string text = std::to_string(index) + " " + image + " " + hex + " " + symbol + " + " + std::to_string(offset);
    // The distance from the load base does not depend on where the image was loaded, so it can be
    // compared between runs. It is left off when no base is found.
    if (const auto base = imageBaseAddress(path, imageCache)) {
      char tail[64];
      std::snprintf(tail, sizeof tail, " + 0x%" PRIx64 ")", address - *base);
      text += " (" + image + tail;
    }
    return text;
  }
  return std::to_string(index) + " ??? " + hex;
}

std::optional<std::uint64_t> imageBaseAddress(const std::string& imagePath, std::map<std::string, std::uint64_t>& imageCache) {
  if (auto found = imageCache.find(imagePath); found != imageCache.end()) return found->second;
  struct Search {
    const std::string* path;
    std::optional<std::uint64_t> base;
  } search{&imagePath, std::nullopt};
  // The C callback cannot capture, so the path and the result travel through the data pointer.
  // Returning 1 ends the walk at the first exact name match; 0 moves on to the next image.
  dl_iterate_phdr(
      [](dl_phdr_info* info, std::size_t, void* data) {
        auto* search = static_cast<Search*>(data);
        if (!info->dlpi_name || *search->path != info->dlpi_name) return 0;
        search->base = info->dlpi_addr;
        return 1;
      },
      &search);
  // Only a base that was found is cached, so a path without one is searched for again at its next
  // frame.
  if (search.base) imageCache[imagePath] = *search.base;
  return search.base;
}

}  // namespace qf

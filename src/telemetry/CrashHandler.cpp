/*
 * Writes a JSON record when a fatal signal arrives, and reads such records back at a later start.
 * Normal code calls install once and then keeps publishing rendered JSON into static slots; the
 * signal handler only copies those slots, because it may not allocate or take locks. Each slot
 * carries a sequence number that tells the handler whether its bytes are whole. The first thread
 * to fault claims the handler, writes the record and raises the signal again with its default
 * action. readRecord runs in ordinary code and treats the file as untrusted input.
 */
#include "telemetry/CrashHandler.h"

#include "platform/system/Files.h"

#include <atomic>
#include <cerrno>
#include <charconv>
#include <csignal>
#include <cstring>
#include <ctime>
#include <execinfo.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace qf {

namespace {

// install takes over each of these; a signal added here also needs a case in signalName, or its
// record says "UNKNOWN".
constexpr int kSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr int kMaxFrames = 64;
// Room for the handler itself, the record writer's buffer and the backtrace walker.
constexpr std::size_t kAlternateStackBytes = 128 * 1024;

// A fixed buffer guarded by a sequence lock: the reader never waits, so a signal that interrupts
// the writer cannot deadlock on it.
template <std::size_t N>
struct Slot {
  std::atomic<std::uint32_t> sequence{0};  // odd while being written, 0 when never written
  std::size_t length = 0;
  char text[N];
};

// Takes the sequence from even to odd and back to even, 0 to 1 to 2 on the first write. Calls must
// not overlap, since the sequence is read and stored in separate steps. Text beyond N bytes is
// cut, which would break JSON, so both publish functions check the size first.
template <std::size_t N>
void writeSlot(Slot<N>& slot, std::string_view text) {
  const auto sequence = slot.sequence.load(std::memory_order_relaxed);
  slot.sequence.store(sequence + 1, std::memory_order_relaxed);
  // Keeps the odd number ahead of the new bytes: a reader that sees any of them must also see that
  // the sequence has moved.
  std::atomic_thread_fence(std::memory_order_release);
  const std::size_t length = std::min(text.size(), N);
  std::memcpy(slot.text, text.data(), length);
  slot.length = length;
  slot.sequence.store(sequence + 2, std::memory_order_release);
}

// Copies a slot that was whole for the whole copy; false for an empty or torn slot.
template <std::size_t N>
bool readSlot(const Slot<N>& slot, char* out, std::size_t& length) {
  const auto before = slot.sequence.load(std::memory_order_acquire);
  if (before == 0 || (before & 1u) != 0) return false;
  length = slot.length;
  // Bounds the copy below in case the length was read while a writer was changing it.
  if (length > N) return false;
  std::memcpy(out, slot.text, length);
  std::atomic_thread_fence(std::memory_order_acquire);
  // An unchanged sequence means no write began during the copy. On false, the bytes in `out` must
  // not be used.
  return slot.sequence.load(std::memory_order_relaxed) == before;
}

// Filled by install before any handler is registered and only read afterwards, so the handler
// needs no lock for it.
char gFolder[4096];
std::size_t gFolderLength = 0;
std::atomic<bool> gInstalled{false};
// Kernel id of the thread that owns the handler, 0 while there is none. It is never reset, as the
// process is about to end.
std::atomic<long> gHandlingThread{0};

// Two copies, so that one stays whole while the other is being rewritten.
Slot<CrashHandler::kScopeBytes> gScopes[2];
std::atomic<int> gActiveScope{-1};
Slot<CrashHandler::kBreadcrumbBytes> gBreadcrumbs[CrashHandler::kBreadcrumbSlots];
// Total ever published, not a slot number; the slot is this count modulo kBreadcrumbSlots.
std::atomic<std::uint64_t> gBreadcrumbCount{0};
// Static to keep 32 KiB off the alternate stack. Only the thread that owns the handler uses it,
// and it is large enough for a scope or a breadcrumb.
char gScratch[CrashHandler::kScopeBytes];

const char* signalName(int signal) {
  switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
    default: return "UNKNOWN";
  }
}

// A small buffered writer made of write(2) only.
class RecordWriter {
public:
  explicit RecordWriter(int fd) : fd_(fd) {}
  // Flushes only when the buffer is full and more text waits, so the last bytes need a flush by
  // the caller.
  void put(const char* text, std::size_t length) {
    while (length > 0) {
      if (used_ == sizeof buffer_) flush();
      std::size_t chunk = std::min(length, sizeof buffer_ - used_);
      std::memcpy(buffer_ + used_, text, chunk);
      used_ += chunk;
      text += chunk;
      length -= chunk;
    }
  }
  void put(const char* text) { put(text, std::strlen(text)); }
  void putDecimal(long long value) {
    char digits[24];
    int count = 0;
    // Negating as unsigned also works for the smallest long long, whose positive value does not
    // fit the signed type.
    unsigned long long magnitude = value < 0 ? 0ull - static_cast<unsigned long long>(value) : value;
    do {
      digits[count++] = static_cast<char>('0' + magnitude % 10);
      magnitude /= 10;
    } while (magnitude != 0);
    if (value < 0) put("-", 1);
    while (count > 0) put(&digits[--count], 1);
  }
  // Writes the address as a quoted JSON string, 16 as "0x10" and 0 as "0x0", the form hexAddress
  // reads back.
  void putHex(std::uint64_t value) {
    char digits[16];
    int count = 0;
    do {
      digits[count++] = "0123456789abcdef"[value & 0xf];
      value >>= 4;
    } while (value != 0);
    put("\"0x", 3);
    while (count > 0) put(&digits[--count], 1);
    put("\"", 1);
  }
  void flush() {
    std::size_t offset = 0;
    while (offset < used_) {
      ssize_t written = ::write(fd_, buffer_ + offset, used_ - offset);
      if (written < 0 && errno == EINTR) continue;
      // Any error but an interrupted call drops the rest of the buffer. Clearing used_ below even
      // then lets put go on instead of looping on a full buffer.
      if (written <= 0) break;
      offset += static_cast<std::size_t>(written);
    }
    used_ = 0;
  }

private:
  int fd_;
  char buffer_[4096];
  std::size_t used_ = 0;
};

// "<folder>/crash-<pid>-<seconds><suffix>" without any allocation.
void recordPath(char* out, std::size_t capacity, long long pid, long long seconds, const char* suffix) {
  std::size_t used = 0;
  auto append = [&](const char* text, std::size_t length) {
    // Stops one byte short of the capacity to leave room for the final null.
    for (std::size_t i = 0; i < length && used + 1 < capacity; ++i) out[used++] = text[i];
  };
  auto appendNumber = [&](long long value) {
    char digits[24];
    int count = 0;
    do {
      digits[count++] = static_cast<char>('0' + value % 10);
      value /= 10;
    } while (value > 0);
    while (count > 0) append(&digits[--count], 1);
  };
  append(gFolder, gFolderLength);
  append("/crash-", 7);
  appendNumber(pid);
  append("-", 1);
  appendNumber(seconds);
  append(suffix, std::strlen(suffix));
  out[used] = '\0';
}

void writeRecord(int signal, const siginfo_t* info) {
  timespec now{};
  ::clock_gettime(CLOCK_REALTIME, &now);
  const long long pid = ::getpid();
  // The folder takes at most 4095 bytes, which leaves over 100 for the name, more than the longest
  // one needs.
  char partialPath[4200];
  char finalPath[4200];
  recordPath(partialPath, sizeof partialPath, pid, now.tv_sec, ".partial");
  recordPath(finalPath, sizeof finalPath, pid, now.tv_sec, ".json");
  // O_EXCL refuses an existing file, so an earlier record is never overwritten; mode 0600 keeps
  // the record private to the user.
  int fd = ::open(partialPath, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
  if (fd < 0) return;

  RecordWriter out(fd);
  out.put("{\"schema\":1,\"signal\":");
  out.putDecimal(signal);
  out.put(",\"signalName\":\"");
  out.put(signalName(signal));
  out.put("\",\"code\":");
  out.putDecimal(info ? info->si_code : 0);
  // abort() sends its signal without a faulting access, so there is no address to report.
  if (info && signal != SIGABRT) {
    out.put(",\"faultAddress\":");
    out.putHex(reinterpret_cast<std::uintptr_t>(info->si_addr));
  }
  out.put(",\"crashedAt\":");
  out.putDecimal(now.tv_sec);
  out.put(",\"processId\":");
  out.putDecimal(pid);

  void* frames[kMaxFrames];
  int frameCount = ::backtrace(frames, kMaxFrames);
  out.put(",\"backtrace\":[");
  for (int i = 0; i < frameCount; ++i) {
    if (i > 0) out.put(",", 1);
    out.putHex(reinterpret_cast<std::uintptr_t>(frames[i]));
  }
  out.put("]");

  out.put(",\"scope\":");
  std::size_t length = 0;
  const int active = gActiveScope.load(std::memory_order_acquire);
  // The active copy can be torn if publishScope is reusing it; the other copy is then tried. The
  // text is pasted in unquoted, so it must be valid JSON or the whole record will not parse.
  if (active >= 0 && (readSlot(gScopes[active], gScratch, length) || readSlot(gScopes[1 - active], gScratch, length)))
    out.put(gScratch, length);
  else
    out.put("null");

  out.put(",\"breadcrumbs\":[");
  const std::uint64_t count = gBreadcrumbCount.load(std::memory_order_acquire);
  // With 40 published and 32 slots, first is 8: indexes 8 to 39 are read from slots 8 to 31 and
  // then 0 to 7, oldest first.
  const std::uint64_t first = count > CrashHandler::kBreadcrumbSlots ? count - CrashHandler::kBreadcrumbSlots : 0;
  bool any = false;
  for (std::uint64_t index = first; index < count; ++index) {
    if (!readSlot(gBreadcrumbs[index % CrashHandler::kBreadcrumbSlots], gScratch, length)) continue;
    // The comma depends on what was written, not on the index, because a torn slot may have been
    // skipped.
    if (any) out.put(",", 1);
    out.put(gScratch, length);
    any = true;
  }
  out.put("]}\n");
  // The rename comes after the flush and fsync, so a process that dies midway leaves only the
  // .partial name.
  out.flush();
  ::fsync(fd);
  ::close(fd);
  ::rename(partialPath, finalPath);
}

// The signal is blocked while its handler runs, so raise leaves it pending and the default action
// ends the process once the handler returns.
void resetAndRaise(int signal) {
  struct sigaction action {};
  action.sa_handler = SIG_DFL;
  sigemptyset(&action.sa_mask);
  ::sigaction(signal, &action, nullptr);
  ::raise(signal);
}

void handleFatalSignal(int signal, siginfo_t* info, void*) {
  const int savedErrno = errno;
  const long thread = ::syscall(SYS_gettid);
  long expected = 0;
  // On failure `expected` receives the owner's id, which tells a second thread from a fault in the
  // handler itself.
  if (!gHandlingThread.compare_exchange_strong(expected, thread)) {
    // Another thread is writing the record: let it finish, it ends the process. A fault inside the
    // handler itself ends the process at once.
    if (expected != thread) {
      // Waits up to 100 times 0.1 s, ten seconds in all, and then ends the process even if the
      // owner is stuck.
      for (int i = 0; i < 100; ++i) {
        timespec pause{0, 100'000'000};
        ::nanosleep(&pause, nullptr);
      }
    }
    resetAndRaise(signal);
    return;
  }
  writeRecord(signal, info);
  errno = savedErrno;
  resetAndRaise(signal);
}

// Looks at the last extension only, so "crash-1-1.json.reading" is not a record.
bool hasExtension(const std::filesystem::path& file, std::string_view extension) {
  const std::string name = file.filename().string();
  return name.starts_with("crash-") && file.extension() == extension;
}

}  // namespace

bool CrashHandler::install(const std::filesystem::path& folder) {
  // A later call keeps the first folder, even when it names another one.
  if (gInstalled.load()) return true;
  const std::string text = folder.string();
  if (text.empty() || text.size() >= sizeof gFolder) return false;
  std::memcpy(gFolder, text.data(), text.size());
  gFolder[text.size()] = '\0';
  gFolderLength = text.size();

  // The first backtrace loads the unwinder, which allocates; it must not happen in the handler.
  void* warmUp[4];
  (void)::backtrace(warmUp, 4);

  const long pageSize = ::sysconf(_SC_PAGESIZE);
  // Stacks grow downwards, so the extra page at the low end is the guard and the usable stack
  // starts one page above it.
  void* memory = ::mmap(nullptr, kAlternateStackBytes + pageSize, PROT_READ | PROT_WRITE,
                        MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (memory == MAP_FAILED) return false;
  // A guard page below the stack turns an overflow of the handler into a clean second fault.
  ::mprotect(memory, pageSize, PROT_NONE);
  stack_t stack{};
  stack.ss_sp = static_cast<char*>(memory) + pageSize;
  stack.ss_size = kAlternateStackBytes;
  if (::sigaltstack(&stack, nullptr) != 0) return false;

  struct sigaction action {};
  action.sa_sigaction = &handleFatalSignal;
  // SA_ONSTACK uses the alternate stack of the faulting thread. sigaltstack set one for the
  // calling thread only; a thread without one runs the handler on its normal stack.
  action.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&action.sa_mask);
  for (int signal : kSignals) {
    if (::sigaction(signal, &action, nullptr) != 0) return false;
  }
  gInstalled.store(true);
  return true;
}

bool CrashHandler::isInstalled() { return gInstalled.load(); }

// Writes the copy that is not active and then switches: -1 gives 0, 0 gives 1, 1 gives 0. A crash
// during the write still finds the previous scope. A scope that is too large is published as null,
// since cut JSON would spoil the record.
void CrashHandler::publishScope(std::string_view json) {
  const int next = gActiveScope.load(std::memory_order_relaxed) == 0 ? 1 : 0;
  writeSlot(gScopes[next], json.size() <= kScopeBytes ? json : std::string_view("null"));
  gActiveScope.store(next, std::memory_order_release);
}

// Drops an oversized breadcrumb whole. The count rises only after the write, so the handler never
// looks for an entry not yet written; the 33rd, index 32, replaces slot 0.
void CrashHandler::publishBreadcrumb(std::string_view json) {
  if (json.size() > kBreadcrumbBytes) return;
  const std::uint64_t index = gBreadcrumbCount.load(std::memory_order_relaxed);
  writeSlot(gBreadcrumbs[index % kBreadcrumbSlots], json);
  gBreadcrumbCount.store(index + 1, std::memory_order_release);
}

bool CrashHandler::isRecordFile(const std::filesystem::path& file) { return hasExtension(file, ".json"); }

bool CrashHandler::isPartialRecordFile(const std::filesystem::path& file) { return hasExtension(file, ".partial"); }

namespace {

// A hexadecimal address as the handler writes it ("0x10"); nothing for any other text.
std::optional<std::uint64_t> hexAddress(const Json& value) {
  if (!value.is_string()) return std::nullopt;
  std::string_view text = value.get_ref<const std::string&>();
  if (text.starts_with("0x") || text.starts_with("0X")) text.remove_prefix(2);
  std::uint64_t address = 0;
  auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), address, 16);
  // from_chars takes no prefix, hence its removal above. A bare "0x", trailing text as in "0x10z"
  // and values over 64 bits all give nothing.
  if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return address;
}

// An optional integer key: absent gives `fallback`, present but not a fitting integer gives nothing.
template <class I>
std::optional<I> integerOr(const Json& object, std::string_view key, I fallback) {
  auto it = object.find(key);
  if (it == object.end()) return fallback;
  return jsonInteger<I>(*it);
}

bool isShallow(const Json& value) { return jsonDepth(value) <= kMaxRawRecordDepth; }

}  // namespace

// Refuses the file when it is unreadable or not an object, or when a required key is missing or
// wrong. Damage in the address, backtrace, scope or breadcrumbs only loses that part.
std::optional<CrashRecord> CrashHandler::readRecord(const std::filesystem::path& file) {
  auto text = readFile(file, 4 * 1024 * 1024, ReadOptions::noFinalSymlink);
  if (!text) return std::nullopt;
  auto json = parseJson(*text);
  if (!json || !json->is_object()) return std::nullopt;
  const Json& object = *json;
  // Every number is checked against its type before it is converted: the file is outside input.
  auto signal = object.contains("signal") ? jsonInteger<int>(object["signal"]) : std::nullopt;
  // A missing code or processId reads as 0, but one that is present and does not fit refuses the
  // record.
  auto code = integerOr<int>(object, "code", 0);
  auto processId = integerOr<std::int64_t>(object, "processId", 0);
  auto crashedAt = object.contains("crashedAt") ? jsonInteger<std::int64_t>(object["crashedAt"]) : std::nullopt;
  auto signalName = object.find("signalName");
  if (!signal || !code || !processId || !crashedAt || signalName == object.end() || !signalName->is_string()) return std::nullopt;

  CrashRecord record;
  record.signal = *signal;
  record.signalName = signalName->get<std::string>();
  record.code = *code;
  if (auto address = object.find("faultAddress"); address != object.end()) record.faultAddress = hexAddress(*address);
  record.crashedAt = Date(std::chrono::seconds(*crashedAt));
  record.processId = *processId;
  if (auto frames = object.find("backtrace"); frames != object.end() && frames->is_array())
    for (const auto& frame : *frames)
      if (auto address = hexAddress(frame)) record.backtrace.push_back(*address);
  // The scope and breadcrumbs are kept as raw JSON, so only shallow ones are kept at all.
  if (auto scope = object.find("scope"); scope != object.end() && isShallow(*scope)) record.scope = *scope;
  if (auto breadcrumbs = object.find("breadcrumbs"); breadcrumbs != object.end() && breadcrumbs->is_array())
    for (const auto& breadcrumb : *breadcrumbs)
      if (breadcrumb.is_object() && isShallow(breadcrumb)) record.breadcrumbs.push_back(breadcrumb);
  return record;
}

}  // namespace qf

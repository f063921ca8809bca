/*
 * Reads facts about the machine from Qt, uname and sysconf anew on each call. Where uname or
 * sysconf fails, the answer is zeros or "unknown" rather than an error. Only mainScreen() keeps
 * state between calls: a mutex-guarded copy of its last main-thread reading.
 */
#include "telemetry/SystemFacts.h"

#include <QGuiApplication>
#include <QLocale>
#include <QScreen>
#include <QSysInfo>
#include <QThread>
#include <QTimeZone>

#include <charconv>
#include <mutex>
#include <sys/utsname.h>
#include <unistd.h>

namespace qf {

std::string OperatingSystemVersion::text() const {
  return std::to_string(major) + "." + std::to_string(minor) + "." + std::to_string(patch);
}

std::string SystemFacts::operatingSystemName() { return QSysInfo::prettyProductName().toStdString(); }

OperatingSystemVersion SystemFacts::operatingSystemVersion() {
  OperatingSystemVersion version;
  utsname name{};
  if (::uname(&name) != 0) return version;
  const char* cursor = name.release;
  const char* end = cursor + std::char_traits<char>::length(cursor);
  // Stops at the first piece that is not a number followed by a dot, leaving later fields 0:
  // "6.8-rc1" gives 6, 8, 0.
  for (int* field : {&version.major, &version.minor, &version.patch}) {
    auto [next, error] = std::from_chars(cursor, end, *field);
    if (error != std::errc()) break;
    cursor = next;
    if (cursor == end || *cursor != '.') break;
    ++cursor;
  }
  return version;
}

std::string SystemFacts::machineHardwareName() {
  utsname name{};
  return ::uname(&name) == 0 ? std::string(name.machine) : std::string("unknown");
}

std::uint64_t SystemFacts::physicalMemoryBytes() {
  long pages = ::sysconf(_SC_PHYS_PAGES);
  long pageSize = ::sysconf(_SC_PAGESIZE);
  // sysconf answers -1 when it cannot tell; cast to unsigned, that would become a huge size.
  if (pages <= 0 || pageSize <= 0) return 0;
  // Both factors are widened before the multiplication, so a 32-bit long cannot overflow.
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(pageSize);
}

std::string SystemFacts::localeIdentifier() { return QLocale::system().name().toStdString(); }

std::string SystemFacts::timeZoneIdentifier() { return QTimeZone::systemTimeZoneId().toStdString(); }

std::optional<std::pair<double, std::string>> SystemFacts::mainScreen() {
  static std::mutex mutex;
  static std::optional<std::pair<double, std::string>> lastRead;
  auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
  // The screen is read only on the application's own thread. Other threads get the cached copy,
  // which is empty until a first call there.
  if (application && QThread::currentThread() == application->thread()) {
    std::optional<std::pair<double, std::string>> facts;
    if (QScreen* screen = QGuiApplication::primaryScreen()) {
      QRect frame = screen->geometry();
      facts = std::pair{screen->devicePixelRatio(), std::to_string(frame.width()) + "x" + std::to_string(frame.height())};
    }
    std::lock_guard lock(mutex);
    // Stored even when empty, so a lost screen also clears the cached value.
    lastRead = facts;
    return facts;
  }
  std::lock_guard lock(mutex);
  return lastRead;
}

}  // namespace qf

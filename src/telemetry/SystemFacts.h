#pragma once
// Facts about the running system that telemetry reports with every event or crash.
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace qf {

struct OperatingSystemVersion {
  int major = 0;
  int minor = 0;
  int patch = 0;
  std::string text() const;  // "6.1.0"
};

class SystemFacts {
public:
  // "Debian GNU/Linux 12 (bookworm)".
  static std::string operatingSystemName();
  // The kernel release's first three numbers.
  static OperatingSystemVersion operatingSystemVersion();
  // uname's machine name ("x86_64", "aarch64").
  static std::string machineHardwareName();
  static std::uint64_t physicalMemoryBytes();
  // "en_US", "Europe/Berlin".
  static std::string localeIdentifier();
  static std::string timeZoneIdentifier();
  // The primary screen's scale and "WxH" in points; nothing without a screen. Main thread only
  // (elsewhere: the value last read on the main thread).
  static std::optional<std::pair<double, std::string>> mainScreen();
};

}  // namespace qf

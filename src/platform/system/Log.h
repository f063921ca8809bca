#pragma once
// The application's log: one logger per (subsystem, category), lines of the form
// "[TAG] key=value …", written as JSON lines to a size-bounded rotating file in the log folder
// (and to stderr when verbose). Values marked private never reach the file. The diagnostics
// export reads these files back.
#include <cstdint>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

namespace spdlog {
class logger;
}

namespace qf {

// "default" is the level between info and error that most state changes use.
enum class LogLevel { debug, info, notice, error, fault };
std::string_view toString(LogLevel level);  // "debug", "info", "default", "error", "fault"

struct LogField {
  LogField(std::string_view key, std::string_view value) : key(key), value(value) {}
  LogField(std::string_view key, const char* value) : key(key), value(value ? value : "(null)") {}
  LogField(std::string_view key, const std::string& value) : key(key), value(value) {}
  LogField(std::string_view key, bool value) : key(key), value(value ? "true" : "false") {}
  template <typename T>
    requires(std::is_arithmetic_v<T> && !std::is_same_v<T, bool>)
  LogField(std::string_view key, T value) : key(key), value(formatNumber(value)) {}

  std::string key;
  std::string value;
  bool isPrivate = false;

private:
  static std::string formatNumber(double value);
  static std::string formatNumber(long long value);
  static std::string formatNumber(unsigned long long value);
  template <typename T>
  static std::string formatNumber(T value) {
    if constexpr (std::is_floating_point_v<T>) return formatNumber(static_cast<double>(value));
    else if constexpr (std::is_signed_v<T>) return formatNumber(static_cast<long long>(value));
    else return formatNumber(static_cast<unsigned long long>(value));
  }
};

// A value that is written as "<private>" (paths, names, titles of the user's windows).
LogField privateField(std::string_view key, std::string_view value);

// "[TAG] key=value …"; values with spaces, quotes or '=' are quoted.
std::string formatLogLine(std::string_view tag, std::initializer_list<LogField> fields);
std::string formatLogLine(std::string_view tag, const std::vector<LogField>& fields);

class Logger {
public:
  Logger(std::string_view subsystem, std::string_view category);

  void log(LogLevel level, std::string_view tag, std::initializer_list<LogField> fields = {}) const;
  void log(LogLevel level, std::string_view tag, const std::vector<LogField>& fields) const;
  void debug(std::string_view tag, std::initializer_list<LogField> fields = {}) const { log(LogLevel::debug, tag, fields); }
  void info(std::string_view tag, std::initializer_list<LogField> fields = {}) const { log(LogLevel::info, tag, fields); }
  void notice(std::string_view tag, std::initializer_list<LogField> fields = {}) const { log(LogLevel::notice, tag, fields); }
  void error(std::string_view tag, std::initializer_list<LogField> fields = {}) const { log(LogLevel::error, tag, fields); }
  void fault(std::string_view tag, std::initializer_list<LogField> fields = {}) const { log(LogLevel::fault, tag, fields); }

  const std::string& subsystem() const { return subsystem_; }
  const std::string& category() const { return category_; }

private:
  std::string subsystem_;
  std::string category_;
  std::shared_ptr<spdlog::logger> logger_;
};

struct LogConfiguration {
  std::filesystem::path folder;
  // Five files of 4 MiB keep days of ordinary use and bound the disk the log can take.
  std::size_t maxFileBytes = 4 * 1024 * 1024;
  std::size_t maxRotatedFiles = 4;
  bool verbose = false;  // debug lines, and a copy of every line on stderr
};

class LogSystem {
public:
  // Points every logger, existing and future, at `configuration`. Any thread.
  static void configure(const LogConfiguration& configuration);
  static LogConfiguration configuration();
  static void flush();
  // The current file and its rotated predecessors, newest first.
  static std::vector<std::filesystem::path> logFiles();
  static constexpr std::string_view kFileName = "quillframe.jsonl";
};

}  // namespace qf

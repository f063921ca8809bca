/*
 * Turns tagged fields into one line of text and sends it through spdlog to a rotating JSON lines
 * file, to stderr, or to both. A process-wide registry holds one distributing sink that its spdlog
 * loggers share, so a new configuration swaps the outputs behind loggers that callers already
 * hold. The first Logger, or the first question about the configuration, sets up defaults unless
 * configure has run before. The registry's mutex guards the logger map and the configuration,
 * while writing a line relies on the sinks' own locks.
 */
#include "platform/system/Log.h"

#include "platform/system/AppLog.h"
#include "platform/system/Folders.h"

#include <nlohmann/json.hpp>
#include <spdlog/sinks/dist_sink.h>
#include <spdlog/sinks/rotating_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <charconv>
#include <chrono>
#include <cstdlib>
#include <map>
#include <mutex>
#include <unistd.h>

namespace qf {

namespace {

// notice travels as spdlog's warn, and levelName turns warn back into "default". The two functions
// must change together or the names in the file shift.
spdlog::level::level_enum toSpdlog(LogLevel level) {
  switch (level) {
    case LogLevel::debug: return spdlog::level::debug;
    case LogLevel::info: return spdlog::level::info;
    case LogLevel::notice: return spdlog::level::warn;
    case LogLevel::error: return spdlog::level::err;
    case LogLevel::fault: return spdlog::level::critical;
  }
  // Reached when a value outside the enumerators was cast to LogLevel.
  return spdlog::level::info;
}

std::string_view levelName(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace:
    case spdlog::level::debug: return "debug";
    case spdlog::level::info: return "info";
    case spdlog::level::warn: return "default";
    case spdlog::level::err: return "error";
    default: return "fault";
  }
}

// A longer message is cut at a character boundary and marked. The diagnostics export refuses a
// log whose line it cannot redact safely (16 KiB), so one runaway message must not cost its
// reader a whole window of the log.
constexpr std::size_t kMaxMessageBytes = 8192;

std::string cappedMessage(std::string_view payload) {
  if (payload.size() <= kMaxMessageBytes) return std::string(payload);
  // payload[cut] is the first byte to be dropped. While it is a UTF-8 continuation byte its
  // character began earlier, so the cut moves back to that start: a two-byte character at 8191
  // gives a cut of 8191. The marker comes on top of the limit.
  std::size_t cut = kMaxMessageBytes;
  while (cut > 0 && (static_cast<unsigned char>(payload[cut]) & 0xC0) == 0x80) --cut;
  return std::string(payload.substr(0, cut)) + " [truncated " + std::to_string(payload.size() - cut) + " bytes]";
}

// Each JSON line carries the time, level, subsystem and category beside the message, so the
// diagnostics export can filter without parsing the text.
class JsonLineFormatter final : public spdlog::formatter {
public:
  void format(const spdlog::details::log_msg& msg, spdlog::memory_buf_t& dest) override {
    using namespace std::chrono;
    // Seconds and milliseconds come from one count, so they cannot disagree: 1500 ms gives second
    // 1 and ".500".
    const auto millis = duration_cast<milliseconds>(msg.time.time_since_epoch()).count();
    const std::time_t seconds = static_cast<std::time_t>(millis / 1000);
    std::tm utc{};
    gmtime_r(&seconds, &utc);
    char time[64];
    std::snprintf(time, sizeof time, "%04d-%02d-%02dT%02d:%02d:%02d.%03dZ", utc.tm_year + 1900, utc.tm_mon + 1,
                  utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, static_cast<int>(millis % 1000));
    std::string_view name(msg.logger_name.data(), msg.logger_name.size());
    // Logger joins its two names with '/', and the first slash splits them again. A name without
    // one becomes the subsystem with an empty category.
    const auto slash = name.find('/');
    nlohmann::json line = {
        {"time", time},
        {"level", levelName(msg.level)},
        {"subsystem", std::string(name.substr(0, slash))},
        {"category", slash == std::string_view::npos ? std::string() : std::string(name.substr(slash + 1))},
        {"message", cappedMessage(std::string_view(msg.payload.data(), msg.payload.size()))},
        {"pid", static_cast<long>(getpid())},
        {"thread", static_cast<unsigned long long>(msg.thread_id)},
    };
    // Invalid UTF-8 in a message is replaced, where the default handler would throw. Without
    // indentation, and with newlines escaped by JSON, one record stays on one line.
    const std::string text = line.dump(-1, ' ', false, nlohmann::json::error_handler_t::replace);
    dest.append(text.data(), text.data() + text.size());
    dest.push_back('\n');
  }
  std::unique_ptr<spdlog::formatter> clone() const override { return std::make_unique<JsonLineFormatter>(); }
};

// sink is created once and keeps its identity: loggers hold this pointer, and reconfiguring
// changes what lies behind it. Hold mutex for the other members.
struct Registry {
  std::mutex mutex;
  std::shared_ptr<spdlog::sinks::dist_sink_mt> sink = std::make_shared<spdlog::sinks::dist_sink_mt>();
  std::map<std::string, std::shared_ptr<spdlog::logger>> loggers;
  LogConfiguration configuration;
  bool configured = false;
};

Registry& registry() {
  static Registry* instance = new Registry;  // never destroyed: loggers are used from exit paths
  return *instance;
}

// The caller holds r.mutex. A failure to create the folder is not reported here; it shows when the
// file sink cannot open its file.
void applyLocked(Registry& r, const LogConfiguration& configuration) {
  std::vector<std::shared_ptr<spdlog::sinks::sink>> sinks;
  std::error_code ec;
  std::filesystem::create_directories(configuration.folder, ec);
  try {
    auto file = std::make_shared<spdlog::sinks::rotating_file_sink_mt>(
        (configuration.folder / std::string(LogSystem::kFileName)).string(), configuration.maxFileBytes,
        configuration.maxRotatedFiles);
    file->set_formatter(std::make_unique<JsonLineFormatter>());
    // Reached only when the file opened, so an empty list below means there is no file and stderr
    // has to take over.
    sinks.push_back(file);
  } catch (const spdlog::spdlog_ex&) {
    // An unwritable log folder must not stop the application; stderr still works.
  }
  if (configuration.verbose || sinks.empty()) {
    auto err = std::make_shared<spdlog::sinks::stderr_sink_mt>();
    err->set_pattern("%H:%M:%S.%e %n %l %v");
    sinks.push_back(err);
  }
  // Replaces the whole list at once under the sink's own lock, so a line logged meanwhile goes to
  // either the old or the new outputs.
  r.sink->set_sinks(std::move(sinks));
  const auto level = configuration.verbose ? spdlog::level::debug : spdlog::level::info;
  // Levels live in each logger, not in the sink, so existing ones are updated here; later ones
  // read r.configuration when they are created.
  for (auto& [name, logger] : r.loggers) logger->set_level(level);
  r.configuration = configuration;
  r.configured = true;
}

void ensureConfiguredLocked(Registry& r) {
  if (r.configured) return;
  LogConfiguration configuration;
  configuration.folder = Folders::logs();
  const char* verbose = std::getenv("QF_LOG_VERBOSE");
  // Unset, empty and "0" mean off. Any other text turns it on, "false" included.
  configuration.verbose = verbose && *verbose && std::string_view(verbose) != "0";
  applyLocked(r, configuration);
}

bool needsQuoting(std::string_view value) {
  // An empty value is written as "" so that "key=" is not taken for a cut line.
  if (value.empty()) return true;
  for (char c : value) {
    if (c == ' ' || c == '"' || c == '=' || c == '\n' || c == '\t' || c == '\\') return true;
  }
  return false;
}

// Inside quotes the backslash is escaped as well, otherwise a value ending in one would swallow
// the closing quote. The value a "b" comes out as "a \"b\"".
void appendValue(std::string& out, std::string_view value) {
  if (!needsQuoting(value)) {
    out += value;
    return;
  }
  out += '"';
  for (char c : value) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default: out += c;
    }
  }
  out += '"';
}

template <typename Range>
std::string formatLine(std::string_view tag, const Range& fields) {
  std::string out(tag);
  for (const LogField& field : fields) {
    out += ' ';
    out += field.key;
    out += '=';
    // The flag is tested before the value is touched, so private text never enters the line handed
    // to spdlog.
    if (field.isPrivate) out += "<private>";
    else appendValue(out, field.value);
  }
  return out;
}

}  // namespace

std::string_view toString(LogLevel level) { return levelName(toSpdlog(level)); }

// to_chars gives the shortest text that reads back to the same double and ignores the locale, so
// 0.5 never becomes "0,5". The buffer has room for any double in that form.
std::string LogField::formatNumber(double value) {
  char buffer[64];
  auto result = std::to_chars(buffer, buffer + sizeof buffer, value);
  return std::string(buffer, result.ptr);
}
std::string LogField::formatNumber(long long value) { return std::to_string(value); }
std::string LogField::formatNumber(unsigned long long value) { return std::to_string(value); }

LogField privateField(std::string_view key, std::string_view value) {
  LogField field(key, value);
  field.isPrivate = true;
  return field;
}

std::string formatLogLine(std::string_view tag, std::initializer_list<LogField> fields) { return formatLine(tag, fields); }
std::string formatLogLine(std::string_view tag, const std::vector<LogField>& fields) { return formatLine(tag, fields); }

Logger::Logger(std::string_view subsystem, std::string_view category) : subsystem_(subsystem), category_(category) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  ensureConfiguredLocked(r);
  const std::string name = subsystem_ + "/" + category_;
  // Logger objects with equal names share one spdlog logger; an empty slot means this name is new.
  auto& slot = r.loggers[name];
  if (!slot) {
    slot = std::make_shared<spdlog::logger>(name, r.sink);
    slot->set_level(r.configuration.verbose ? spdlog::level::debug : spdlog::level::info);
    // Errors and faults are flushed at once, so they are out of the buffer if the process dies
    // next. Lower levels may wait there.
    slot->flush_on(spdlog::level::err);
  }
  logger_ = slot;
}

void Logger::log(LogLevel level, std::string_view tag, std::initializer_list<LogField> fields) const {
  const auto spdLevel = toSpdlog(level);
  // Checked before formatLine, so a suppressed line costs no formatting beyond the fields the
  // caller already built.
  if (!logger_->should_log(spdLevel)) return;
  // The line is passed as an argument and not as the format string, since braces in a value would
  // otherwise be read as placeholders.
  logger_->log(spdLevel, "{}", formatLine(tag, fields));
}

void Logger::log(LogLevel level, std::string_view tag, const std::vector<LogField>& fields) const {
  const auto spdLevel = toSpdlog(level);
  if (!logger_->should_log(spdLevel)) return;
  logger_->log(spdLevel, "{}", formatLine(tag, fields));
}

void LogSystem::configure(const LogConfiguration& configuration) {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  // Lines still buffered belong to the old outputs and are pushed out before those are replaced.
  r.sink->flush();
  applyLocked(r, configuration);
}

LogConfiguration LogSystem::configuration() {
  auto& r = registry();
  std::lock_guard lock(r.mutex);
  ensureConfiguredLocked(r);
  return r.configuration;
}

// Takes no registry lock and triggers no configuration; before the first one the sink has no
// outputs and this does nothing.
void LogSystem::flush() { registry().sink->flush(); }

std::vector<std::filesystem::path> LogSystem::logFiles() {
  const auto configuration = LogSystem::configuration();
  std::vector<std::filesystem::path> files;
  const auto base = configuration.folder / std::string(kFileName);
  std::error_code ec;
  if (std::filesystem::exists(base, ec)) files.push_back(base);
  // spdlog names rotated files quillframe.1.jsonl, quillframe.2.jsonl, … (1 is the newest).
  for (std::size_t i = 1; i <= configuration.maxRotatedFiles; ++i) {
    // These names repeat the stem and extension of kFileName and must change with it. Gaps are
    // skipped, and an error while looking counts as no file.
    auto rotated = configuration.folder / ("quillframe." + std::to_string(i) + ".jsonl");
    if (std::filesystem::exists(rotated, ec)) files.push_back(rotated);
  }
  return files;
}

const Logger& appDelegateLog() {
  // Built on the first call, so it does not depend on the order in which other static objects are
  // initialized.
  static const Logger logger("com.quillframe", "AppDelegate");
  return logger;
}

}  // namespace qf

#pragma once
// A file read and worked over on a thread of its own, ahead of the code that needs the result.
// That code still reads the file itself when its turn comes and takes the result only when the
// bytes are the same, so what it does, reports and logs is what it would be without the
// read-ahead. The work must be pure: no logging, no state outside the result.
#include "platform/system/Files.h"

#include <filesystem>
#include <functional>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

namespace qf {

template <class T>
class ReadAhead {
public:
  // Nothing from `work` (or a file that does not read) leaves nothing to take. `work` may end
  // early once `stop` is asked for.
  using Work = std::function<std::optional<T>(std::string_view bytes, std::stop_token stop)>;

  ReadAhead(std::filesystem::path file, Work work)
      : thread_([this, file = std::move(file), work = std::move(work)](std::stop_token stop) {
          try {
            auto bytes = readFile(file);
            if (!bytes) return;
            auto result = work(*bytes, stop);
            if (!result || stop.stop_requested()) return;
            result_ = std::move(result);
            bytes_ = std::move(*bytes);
          } catch (...) {
            // Whatever failed here fails again, and is reported, where the file is read for real.
            result_.reset();
            bytes_.reset();
          }
        }) {}
  // Asks the work to stop and waits for it.
  ~ReadAhead() {
    thread_.request_stop();
    if (thread_.joinable()) thread_.join();
  }
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // The result when `bytes` are the bytes it was made from; nothing otherwise. Waits for the
  // work; hands the result over once.
  std::optional<T> take(std::string_view bytes) {
    if (thread_.joinable()) thread_.join();
    if (!bytes_ || *bytes_ != bytes) return std::nullopt;
    bytes_.reset();
    return std::exchange(result_, std::nullopt);
  }

private:
  std::optional<std::string> bytes_;
  std::optional<T> result_;
  std::jthread thread_;  // last, so it starts after the members it fills
};

}  // namespace qf

#pragma once
// Points the log at a temporary folder for one test and reads back the lines written since.
#include "platform/system/Json.h"
#include "platform/system/Log.h"
#include "support/TempDir.h"

#include <fstream>
#include <string>
#include <string_view>
#include <vector>

namespace qf::test {

class LogCapture {
public:
  LogCapture() : previous_(LogSystem::configuration()) {
    LogConfiguration configuration = previous_;
    configuration.folder = dir_.path();
    LogSystem::configure(configuration);
  }
  ~LogCapture() { LogSystem::configure(previous_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  // The JSON lines whose message begins with `tag`.
  std::vector<Json> linesWithTag(std::string_view tag) const {
    LogSystem::flush();
    std::vector<Json> result;
    std::ifstream in(dir_.path() / std::string(LogSystem::kFileName));
    for (std::string line; std::getline(in, line);) {
      auto json = parseJson(line);
      if (json && json->value("message", std::string()).starts_with(tag)) result.push_back(*json);
    }
    return result;
  }

private:
  TempDir dir_;
  LogConfiguration previous_;
};

}  // namespace qf::test

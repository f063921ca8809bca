#pragma once
// Reads back what the process has logged so far, for tests that assert a log line.
#include "platform/system/Json.h"
#include "platform/system/Log.h"

#include <fstream>
#include <sstream>
#include <string>

namespace qf::test {

// The text of every message in the current log file, one per line, oldest first.
inline std::string logText() {
  LogSystem::flush();
  std::string all;
  const auto files = LogSystem::logFiles();
  if (files.empty()) return all;
  std::ifstream in(files.front());
  std::string line;
  while (std::getline(in, line)) {
    const auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object() && parsed.contains("message")) all += parsed["message"].get<std::string>() + "\n";
  }
  return all;
}

}  // namespace qf::test

#pragma once
// Runs a shell command for a test (ffprobe, ffmpeg, pactl …) and returns what it wrote to standard output.
#include <cstdio>
#include <string>

namespace qf::test {

inline std::string runCommand(const std::string& command) {
  std::string output;
  FILE* pipe = popen(command.c_str(), "r");
  if (!pipe) return output;
  char chunk[4096];
  while (std::size_t read = std::fread(chunk, 1, sizeof chunk, pipe)) output.append(chunk, read);
  pclose(pipe);
  return output;
}

}  // namespace qf::test

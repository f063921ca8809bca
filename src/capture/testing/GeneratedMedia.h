#pragma once
// Test-only: media files made with the ffmpeg command-line tool for one test.
#include "support/Command.h"

#include <cstdlib>
#include <filesystem>
#include <string>

namespace qf::test {

// Runs ffmpeg quietly with `arguments` then writes `output`; true when the file exists afterwards.
inline bool generateMedia(const std::string& arguments, const std::filesystem::path& output) {
  const std::string command = "timeout 120 ffmpeg -nostdin -v error -y " + arguments + " '" + output.string() + "' 2>&1";
  runCommand(command);
  return std::filesystem::exists(output);
}

// A mono AAC track of `seconds` with a 300 Hz tone of amplitude 0.5 where `loudWhen` (an ffmpeg
// expression of t) holds and a quiet 0.002 elsewhere.
inline std::string toneTrackArguments(double seconds, const std::string& loudWhen) {
  return "-f lavfi -i \"sine=frequency=300:sample_rate=48000:duration=" + std::to_string(seconds) + ",volume='if(" +
         loudWhen + ",0.5,0.002)':eval=frame\" -ac 1 -c:a aac";
}

}  // namespace qf::test

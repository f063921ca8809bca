#pragma once
// Reads how a movie is laid out for tests: its top-level boxes (fragments, their order) without a
// demuxer in between, and its video packets as FFmpeg's own prober lists them.
#include "support/Command.h"

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

namespace qf::test {

// Offsets of the top-level boxes of a type ("moof", "mdat" …) in a movie file.
inline std::vector<std::int64_t> topLevelBoxes(const std::filesystem::path& path, std::string_view type) {
  std::vector<std::int64_t> offsets;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  if (!file) return offsets;
  std::int64_t at = 0;
  unsigned char header[16];
  while (std::fseek(file, static_cast<long>(at), SEEK_SET) == 0 && std::fread(header, 1, 8, file) == 8) {
    std::int64_t size = (std::int64_t(header[0]) << 24) | (header[1] << 16) | (header[2] << 8) | header[3];
    if (size == 1 && std::fread(header + 8, 1, 8, file) == 8) {
      size = 0;
      for (int i = 8; i < 16; ++i) size = (size << 8) | header[i];
    }
    if (std::string_view(reinterpret_cast<char*>(header) + 4, 4) == type) offsets.push_back(at);
    if (size < 8) break;
    at += size;
  }
  std::fclose(file);
  return offsets;
}

struct VideoPacket {
  std::int64_t position;  // byte offset in the file
  double seconds;         // presentation time
  bool key;
};

// The first video track's packets in file order.
inline std::vector<VideoPacket> videoPackets(const std::filesystem::path& path) {
  std::vector<VideoPacket> packets;
  std::istringstream rows(runCommand("ffprobe -v error -select_streams v:0 -show_entries packet=pts_time,pos,flags "
                                     "-of csv=p=0 '" + path.string() + "'"));
  for (std::string row; std::getline(rows, row);) {
    double seconds = 0;
    long long position = 0;
    char key = 0;
    if (std::sscanf(row.c_str(), "%lf,%lld,%c", &seconds, &position, &key) == 3) packets.push_back({position, seconds, key == 'K'});
  }
  return packets;
}

}  // namespace qf::test

#pragma once
// Turns locations (recent projects and the recordings folder's entries) into a bounded list of
// project packages, most recently modified first, each package counted once however often it is
// listed. Reads one file date per package and nothing else.
#include <cstdint>
#include <filesystem>
#include <vector>

namespace qf {

class DiagnosticsRecordingPackageScanner {
public:
  struct Result {
    std::vector<std::filesystem::path> packages;
    std::int64_t discoveredCount = 0;
  };

  // Packages are locations whose extension, lower-cased, is ".quillframe". Equal dates: the smaller
  // path first; an unreadable date sorts after every readable one.
  static Result scan(const std::vector<std::filesystem::path>& locations, std::int64_t limit);
};

}  // namespace qf

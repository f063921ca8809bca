#pragma once
// Archives a finished bundle folder into a ZIP whose one top-level entry is that folder. The
// archive is written to a temporary file beside the destination, opened again with consistency
// checks and every entry read through (so each entry's CRC is verified), and only then renamed over
// the destination: an older file of that name stays untouched when anything fails.
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>

namespace qf {

class DiagnosticsZipArchive {
public:
  // Codes of the archive steps, as the export's failures report them.
  enum class Step { createArchive = 11, verifyArchive = 12, moveIntoPlace = 13, measureArchive = 14 };

  struct Failure {
    Step step = Step::createArchive;
    std::string message;
  };

  // The archive's size in bytes.
  static std::expected<std::int64_t, Failure> write(const std::filesystem::path& bundleFolder, const std::filesystem::path& destination);
};

}  // namespace qf

/*
 * Keeps one temporary folder per process and writes fuzz inputs into it. writeScratchFile asks
 * scratchFolder for the folder, so the first write also creates it.
 */
#include "FuzzSupport.h"

#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace qf::fuzz {

namespace {

struct Scratch {
  std::filesystem::path path;
  Scratch() {
    std::string pattern = (std::filesystem::temp_directory_path() / "qf-fuzz-XXXXXX").string();
    // mkdtemp replaces the six X characters inside pattern itself, so path may be taken from it
    // only after this call succeeds.
    if (!::mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
    path = pattern;
  }
  ~Scratch() {
    std::error_code ignored;
    std::filesystem::remove_all(path, ignored);
  }
};

}  // namespace

const std::filesystem::path& scratchFolder() {
  static const Scratch scratch;
  return scratch.path;
}

std::filesystem::path writeScratchFile(std::string_view name, const std::uint8_t* data, std::size_t size) {
  const auto path = scratchFolder() / name;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
  return path;
}

}  // namespace qf::fuzz

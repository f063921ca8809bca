#pragma once
// What the fuzz targets share: a private scratch folder for decoders that read files, and the
// bytes of one input as text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string_view>

namespace qf::fuzz {

// A folder of this process's own, made on first use and removed at exit.
const std::filesystem::path& scratchFolder();

// Writes the input to `name` in the scratch folder (replacing what was there) and returns its path.
std::filesystem::path writeScratchFile(std::string_view name, const std::uint8_t* data, std::size_t size);

inline std::string_view text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

}  // namespace qf::fuzz

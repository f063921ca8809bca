#pragma once
// SHA-256 digests of bytes and of files, for content identity and integrity checks.
#include "platform/system/Files.h"

#include <array>
#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>

namespace qf {

using Sha256Digest = std::array<std::uint8_t, 32>;

Sha256Digest sha256(std::string_view bytes);
// Streams the file; never holds it whole in memory.
std::expected<Sha256Digest, FileError> sha256OfFile(const std::filesystem::path& path);
// Lower-case hexadecimal, 64 characters.
std::string toHex(const Sha256Digest& digest);

}  // namespace qf

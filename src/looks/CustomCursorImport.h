#pragma once
// The checks every custom cursor image passes when it is imported (a single-image PNG of at most
// 2 MiB and 1024 × 1024 pixels with its pointing tip inside), and the decoded image drawn for it.
#include "looks/CursorImage.h"
#include "model/CursorStyle.h"

#include <expected>
#include <string>
#include <vector>

namespace qf {

struct CustomCursorImportError {
  enum class Case { tooLarge, invalidPNG, invalidHotspot };
  Case kind = Case::invalidPNG;
  std::string errorDescription() const;
  bool operator==(const CustomCursorImportError&) const = default;
};

struct PreparedCustomCursor {
  CustomCursorAsset asset;
  PreparedCursorImage preparedImage;
};

namespace CustomCursorImport {
inline constexpr std::size_t maximumBytes = 2'097'152;
inline constexpr int maximumSidePixels = 1024;
inline constexpr std::size_t maximumNameCharacters = 120;

std::expected<PreparedCustomCursor, CustomCursorImportError> make(std::vector<unsigned char> pngData, const std::string& name,
                                                                  double hotspotX, double hotspotY);
// Checks a stored asset again (a document edited by hand must not bring an image the checks refuse).
std::expected<PreparedCustomCursor, CustomCursorImportError> validate(const CustomCursorAsset& asset);
// The prepared image of a stored asset, decoded once per distinct image and kept; none when the
// asset no longer passes the checks.
std::optional<PreparedCursorImage> preparedImage(const CustomCursorAsset& asset);
}  // namespace CustomCursorImport

}  // namespace qf

/*
 * Turns PNG bytes, a name and a pointing tip into a custom cursor, or says why they are refused.
 * make runs the cheap checks first (byte count, hotspot, then the dimensions and frame count that
 * readPngFacts takes from the chunks) and decodes the pixels only after they pass. validate sends
 * a stored asset through the same path, and preparedImage puts a mutex-guarded cache in front of
 * it, keyed by the image bytes.
 */
#include "looks/CustomCursorImport.h"

#include "looks/BoundedImage.h"
#include "platform/system/Sha256.h"

#include <QString>
#include <QTextBoundaryFinder>

#include <cmath>
#include <cstring>
#include <map>
#include <mutex>

namespace qf {
namespace {

using Case = CustomCursorImportError::Case;

constexpr unsigned char pngSignature[8] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};

std::uint32_t bigEndian(const unsigned char* p) {
  // Each byte is widened before the shift, because an unsigned char would otherwise be promoted to
  // a signed int and a high first byte could turn negative. The bytes 0, 0, 4, 1 give 1025.
  return (std::uint32_t(p[0]) << 24) | (std::uint32_t(p[1]) << 16) | (std::uint32_t(p[2]) << 8) | std::uint32_t(p[3]);
}

struct PngFacts {
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  // Stays 1 when there is no animation control chunk, so a plain PNG counts as a single image.
  std::uint32_t frameCount = 1;
};

// Walks the chunks: a PNG signature, a header first, and an animation control chunk that declares
// more than one frame makes it an animated (multi-image) file.
std::optional<PngFacts> readPngFacts(const std::vector<unsigned char>& data) {
  // The smallest input worth walking: the 8-byte signature plus a header chunk of 25 bytes (length
  // 4, type 4, body 13, CRC 4).
  if (data.size() < 8 + 25 || std::memcmp(data.data(), pngSignature, 8) != 0) return std::nullopt;
  PngFacts facts;
  std::size_t at = 8;
  bool sawHeader = false;
  while (at + 12 <= data.size()) {
    std::uint32_t length = bigEndian(&data[at]);
    std::string type(reinterpret_cast<const char*>(&data[at + 4]), 4);
    // The loop condition guarantees that 12 bytes remain, so the subtraction cannot wrap, and a
    // huge length cannot overflow a sum. In a 33-byte file with `at` at 8, 13 bytes are left for
    // the body: 13 passes, 14 is refused.
    if (length > data.size() - at - 12) return std::nullopt;
    const unsigned char* body = &data[at + 8];
    if (!sawHeader) {
      if (type != "IHDR" || length < 8) return std::nullopt;
      facts.width = bigEndian(body);
      facts.height = bigEndian(body + 4);
      sawHeader = true;
    } else if (type == "acTL" && length >= 4) {
      facts.frameCount = bigEndian(body);
    } else if (type == "IEND") {
      // Stops at the end chunk, so bytes after it are not parsed.
      return facts;
    }
    // Steps over length, type, body and CRC; the 12 is everything but the body. After a 13-byte
    // header body, `at` goes from 8 to 33.
    at += 12 + length;
  }
  return sawHeader ? std::optional(facts) : std::nullopt;
}

// Counts grapheme clusters, so a letter with combining marks is not cut in half; the result can
// therefore be longer in bytes than `count`. A name that does not reach `count` comes back
// unchanged.
std::string firstCharacters(const std::string& name, std::size_t count) {
  QString text = QString::fromStdString(name);
  QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
  std::size_t seen = 0;
  while (finder.toNextBoundary() != -1) {
    if (++seen == count) return text.left(finder.position()).toStdString();
  }
  return name;
}

}  // namespace

std::string CustomCursorImportError::errorDescription() const {
  switch (kind) {
    case Case::tooLarge: return "Choose a PNG under 2 MB and no larger than 1024 \u00d7 1024 pixels.";
    case Case::invalidPNG: return "This file is not a valid single-image PNG.";
    case Case::invalidHotspot: return "The pointing tip must be inside the image.";
  }
  return {};
}

namespace CustomCursorImport {

std::expected<PreparedCustomCursor, CustomCursorImportError> make(std::vector<unsigned char> pngData, const std::string& name,
                                                                  double hotspotX, double hotspotY) {
  auto refuse = [](Case kind) { return std::unexpected(CustomCursorImportError{kind}); };
  if (pngData.size() > maximumBytes) return refuse(Case::tooLarge);
  for (double h : {hotspotX, hotspotY})
    if (!std::isfinite(h) || h < 0 || h > 1) return refuse(Case::invalidHotspot);
  auto facts = readPngFacts(pngData);
  if (!facts || facts->frameCount != 1) return refuse(Case::invalidPNG);
  if (facts->width < 1 || facts->height < 1) return refuse(Case::invalidPNG);
  // Uses the declared size, so an oversized image is refused before memory is spent on decoding
  // it.
  if (facts->width > maximumSidePixels || facts->height > maximumSidePixels) return refuse(Case::tooLarge);
  auto image = BoundedImage::decode(std::string_view(reinterpret_cast<const char*>(pngData.data()), pngData.size()));
  if (!image) return refuse(Case::invalidPNG);
  double longer = std::max(image->width(), image->height());
  // Scales the longer side to 36 and keeps the proportions, enlarging small images too: 100 by 50
  // becomes 36 by 18, and 10 by 10 becomes 36 by 36.
  Size size{36.0 / longer * image->width(), 36.0 / longer * image->height()};
  // The bytes are moved out only here, after the decoder has read them through a view.
  return PreparedCustomCursor{CustomCursorAsset{std::move(pngData), firstCharacters(name, maximumNameCharacters), hotspotX, hotspotY},
                              PreparedCursorImage{*image, size, false}};
}

std::expected<PreparedCustomCursor, CustomCursorImportError> validate(const CustomCursorAsset& asset) {
  return make(asset.pngData, asset.name, asset.hotspotX, asset.hotspotY);
}

std::optional<PreparedCursorImage> preparedImage(const CustomCursorAsset& asset) {
  static std::mutex lock;
  static std::map<std::string, std::optional<PreparedCursorImage>> cache;
  // Hashed before the lock is taken, so other callers do not wait for it.
  const std::string key = toHex(sha256(std::string_view(reinterpret_cast<const char*>(asset.pngData.data()), asset.pngData.size())));
  std::lock_guard guard(lock);
  if (auto found = cache.find(key); found != cache.end()) return found->second;
  // Runs with the lock held, so threads asking for the same new image decode it once. Entries are
  // not removed, so the cache grows with each distinct image.
  auto made = validate(asset);
  std::optional<PreparedCursorImage> image = made ? std::optional(made->preparedImage) : std::nullopt;
  cache.emplace(key, image);
  return image;
}

}  // namespace CustomCursorImport

}  // namespace qf

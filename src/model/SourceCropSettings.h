#pragma once
// The rectangle a project cuts out of its recorded source before any styling. It is stored
// normalised to the visible source rectangle (fractions from its minimum corner) so that it
// survives a change of capture scale, and resolved per recording into points and pixels.
#include "model/EnumText.h"
#include "model/Geometry.h"

#include <cstdint>
#include <expected>
#include <optional>
#include <string>

namespace qf {

struct SourceCropValidationError {
  enum class Kind { unsupportedVersion, nonFinite, nonPositiveExtent, outOfBounds };
  Kind kind = Kind::outOfBounds;
  std::int64_t version = 0;  // only for `unsupportedVersion`

  static SourceCropValidationError unsupportedVersion(std::int64_t version) { return {Kind::unsupportedVersion, version}; }
  std::string description() const;  // "unsupportedVersion(2)", "nonFinite", …
  bool operator==(const SourceCropValidationError& other) const {
    return kind == other.kind && (kind != Kind::unsupportedVersion || version == other.version);
  }
};

struct NormalizedSourceCrop {
  double x = 0;
  double y = 0;
  double width = 1;
  double height = 1;

  static Decoded<NormalizedSourceCrop> decode(const Json& json);
  bool operator==(const NormalizedSourceCrop&) const = default;
};

void to_json(Json& json, const NormalizedSourceCrop& crop);

enum class CropAspectLock { free, original, wide16x9, portrait9x16, square, classic4x3, portrait4x5 };

template <>
struct EnumText<CropAspectLock> {
  using E = CropAspectLock;
  static constexpr std::array cases{std::pair{E::free, std::string_view("free")},         std::pair{E::original, std::string_view("original")},
                                    std::pair{E::wide16x9, std::string_view("wide16x9")}, std::pair{E::portrait9x16, std::string_view("portrait9x16")},
                                    std::pair{E::square, std::string_view("square")},     std::pair{E::classic4x3, std::string_view("classic4x3")},
                                    std::pair{E::portrait4x5, std::string_view("portrait4x5")}};
};

// None for `free` and `original` (the crop editor uses the visible source's pixel aspect).
std::optional<double> ratio(CropAspectLock lock);
std::string_view label(CropAspectLock lock);

class SourceCropSettings {
public:
  static constexpr std::int64_t kVersion = 1;
  // Every check of a normalised rectangle allows this much overshoot.
  static constexpr double kTolerance = 1e-9;

  SourceCropSettings() = default;
  // Fails unless `version` is 1 or when a present rectangle does not validate; the unit square is
  // stored as no rectangle.
  static std::expected<SourceCropSettings, SourceCropValidationError> make(std::int64_t version, std::optional<NormalizedSourceCrop> rect,
                                                                           CropAspectLock aspectLock);
  static SourceCropSettings defaults() { return {}; }

  static std::expected<void, SourceCropValidationError> validate(double x, double y, double width, double height, double tolerance);

  std::int64_t version() const { return version_; }
  const std::optional<NormalizedSourceCrop>& rect() const { return rect_; }
  CropAspectLock aspectLock() const { return aspectLock_; }
  // Not validated here (the editor sets rectangles as the user drags); an invalid one makes
  // encoding fail. The unit square is stored as no rectangle.
  void setRect(std::optional<NormalizedSourceCrop> rect);
  void setAspectLock(CropAspectLock lock) { aspectLock_ = lock; }

  bool hasCrop() const { return rect_.has_value() || aspectLock_ != CropAspectLock::free; }

  // A version other than 1 fails with `unsupportedVersion` before the other keys are read; a
  // rectangle that does not validate fails with its validation error.
  static Decoded<SourceCropSettings> decode(const Json& json);
  std::expected<Json, SourceCropValidationError> encode() const;

  bool operator==(const SourceCropSettings&) const = default;

private:
  std::int64_t version_ = kVersion;
  std::optional<NormalizedSourceCrop> rect_;
  CropAspectLock aspectLock_ = CropAspectLock::free;
};

// The crop resolved for one recording; nothing is rounded.
struct SourceCropGeometry {
  Size originalCaptureSize;  // points
  Rect visibleSourceRect;    // capture points
  Rect cropRect;             // capture points
  Size sourcePixelSize;      // of the video, which covers the whole capture
  Size cropPixelSize;        // may be fractional

  static std::expected<SourceCropGeometry, SourceCropValidationError> resolve(const std::optional<Rect>& visibleContentRect,
                                                                             const std::optional<NormalizedSourceCrop>& crop, Size captureSize,
                                                                             Size sourcePixelSize);
  bool operator==(const SourceCropGeometry&) const = default;
};

}  // namespace qf

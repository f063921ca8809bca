/*
 * Validates, stores and applies a crop given as fractions of the visible part of a capture. One
 * check, SourceCropSettings::validate, serves construction, decoding, encoding and geometry, so
 * they agree on what a legal crop is. Settings keep a full-frame crop as no crop at all.
 * SourceCropGeometry::resolve then turns the fractions into a rectangle in capture units and a
 * size in source pixels.
 */
#include "model/SourceCropSettings.h"

#include <cmath>

namespace qf {

using Kind = SourceCropValidationError::Kind;

std::string SourceCropValidationError::description() const {
  switch (kind) {
    case Kind::unsupportedVersion: return "unsupportedVersion(" + std::to_string(version) + ")";
    case Kind::nonFinite: return "nonFinite";
    case Kind::nonPositiveExtent: return "nonPositiveExtent";
    case Kind::outOfBounds: return "outOfBounds";
  }
  return {};
}

Decoded<NormalizedSourceCrop> NormalizedSourceCrop::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    return NormalizedSourceCrop{reader.required<double>("x"), reader.required<double>("y"), reader.required<double>("width"),
                                reader.required<double>("height")};
  });
}

void to_json(Json& json, const NormalizedSourceCrop& crop) {
  json = Json{{"x", crop.x}, {"y", crop.y}, {"width", crop.width}, {"height", crop.height}};
}

// Width over height. Both free and original give nothing, so a caller that must tell them apart
// has to look at the lock itself.
std::optional<double> ratio(CropAspectLock lock) {
  switch (lock) {
    case CropAspectLock::free:
    case CropAspectLock::original: return std::nullopt;
    case CropAspectLock::wide16x9: return 16.0 / 9.0;
    case CropAspectLock::portrait9x16: return 0.5625;
    case CropAspectLock::square: return 1.0;
    case CropAspectLock::classic4x3: return 4.0 / 3.0;
    case CropAspectLock::portrait4x5: return 0.8;
  }
  return std::nullopt;
}

std::string_view label(CropAspectLock lock) {
  switch (lock) {
    case CropAspectLock::free: return "Free";
    case CropAspectLock::original: return "Original";
    case CropAspectLock::wide16x9: return "16:9";
    case CropAspectLock::portrait9x16: return "9:16";
    case CropAspectLock::square: return "1:1";
    case CropAspectLock::classic4x3: return "4:3";
    case CropAspectLock::portrait4x5: return "4:5";
  }
  return {};
}

namespace {

// Uses the same tolerance as validation, so a crop that misses the full frame by rounding alone
// still counts as full.
bool isUnitSquare(const NormalizedSourceCrop& rect) {
  constexpr double t = SourceCropSettings::kTolerance;
  return std::abs(rect.x) <= t && std::abs(rect.y) <= t && std::abs(rect.width - 1) <= t && std::abs(rect.height - 1) <= t;
}

std::expected<void, SourceCropValidationError> validateCrop(const NormalizedSourceCrop& rect) {
  return SourceCropSettings::validate(rect.x, rect.y, rect.width, rect.height, SourceCropSettings::kTolerance);
}

}  // namespace

// The finite check comes first because NaN fails every comparison and would slip through the
// bounds tests below. The tolerance loosens only the edges; width and height must be strictly
// above zero.
std::expected<void, SourceCropValidationError> SourceCropSettings::validate(double x, double y, double width, double height, double tolerance) {
  if (!std::isfinite(x) || !std::isfinite(y) || !std::isfinite(width) || !std::isfinite(height)) return std::unexpected(SourceCropValidationError{Kind::nonFinite});
  if (!(width > 0) || !(height > 0)) return std::unexpected(SourceCropValidationError{Kind::nonPositiveExtent});
  if (x < -tolerance || y < -tolerance) return std::unexpected(SourceCropValidationError{Kind::outOfBounds});
  if (x + width > 1 + tolerance || y + height > 1 + tolerance) return std::unexpected(SourceCropValidationError{Kind::outOfBounds});
  return {};
}

std::expected<SourceCropSettings, SourceCropValidationError> SourceCropSettings::make(std::int64_t version, std::optional<NormalizedSourceCrop> rect,
                                                                                      CropAspectLock aspectLock) {
  if (version != kVersion) return std::unexpected(SourceCropValidationError::unsupportedVersion(version));
  if (rect) {
    if (auto valid = validateCrop(*rect); !valid) return std::unexpected(valid.error());
  }
  SourceCropSettings settings;
  // Goes through setRect so that a full-frame rectangle is dropped here as well.
  settings.setRect(rect);
  settings.aspectLock_ = aspectLock;
  return settings;
}

// Doesn't validate: make checks before calling it, and encode checks again before writing.
void SourceCropSettings::setRect(std::optional<NormalizedSourceCrop> rect) {
  if (rect && isUnitSquare(*rect)) rect.reset();
  rect_ = rect;
}

Decoded<SourceCropSettings> SourceCropSettings::decode(const Json& json) {
  return decodeObject(json, [](const JsonObjectReader& reader) {
    // Code after a call to this counts on reader.fail not returning, as `*settings` is read below
    // with no further test. The short description is also kept as the underlying error, apart from
    // the full sentence.
    auto validationFailure = [&](std::string_view key, const SourceCropValidationError& error) {
      auto decodingError = DecodingError::dataCorrupted("The source crop is not valid: " + error.description() + ".");
      decodingError.underlyingError = error.description();
      reader.fail(key, std::move(decodingError));
    };
    const auto version = reader.required<std::int64_t>("version");
    // Checked before the other keys are read, so data of another version is reported as such and
    // not as a missing or malformed key.
    if (version != kVersion) validationFailure("version", SourceCropValidationError::unsupportedVersion(version));
    const auto rect = reader.optional<NormalizedSourceCrop>("rect");
    const auto lock = reader.required<CropAspectLock>("aspectLock");
    auto settings = make(version, rect, lock);
    // The version has already passed, so an error from make can only concern the rectangle and is
    // filed under that key.
    if (!settings) validationFailure("rect", settings.error());
    return *settings;
  });
}

// Repeats the checks because setRect can have stored an invalid rectangle; the caller then gets an
// error in place of JSON that decode would refuse.
std::expected<Json, SourceCropValidationError> SourceCropSettings::encode() const {
  if (version_ != kVersion) return std::unexpected(SourceCropValidationError::unsupportedVersion(version_));
  if (rect_) {
    if (auto valid = validateCrop(*rect_); !valid) return std::unexpected(valid.error());
  }
  Json json{{"version", version_}, {"aspectLock", toString(aspectLock_)}};
  // Without a crop the key is absent, which decode reads back as no rectangle.
  if (rect_) json["rect"] = *rect_;
  return json;
}

// With a 1000 × 500 capture, no visible rectangle and crop (0.1, 0.2, 0.5, 0.5), the crop is (100,
// 100, 500, 250) in capture units. A 2000 × 1000 source has two pixels to a unit, so the crop
// covers 1000 × 500 pixels.
std::expected<SourceCropGeometry, SourceCropValidationError> SourceCropGeometry::resolve(const std::optional<Rect>& visibleContentRect,
                                                                                        const std::optional<NormalizedSourceCrop>& crop, Size captureSize,
                                                                                        Size sourcePixelSize) {
  constexpr double t = SourceCropSettings::kTolerance;
  auto positiveFinite = [](double value) { return std::isfinite(value) && value > 0; };
  const double w = captureSize.width, h = captureSize.height;
  // Runs first because both capture sides are divisors further down.
  if (!positiveFinite(w) || !positiveFinite(h) || !positiveFinite(sourcePixelSize.width) || !positiveFinite(sourcePixelSize.height))
    return std::unexpected(SourceCropValidationError{Kind::nonPositiveExtent});

  const Rect visible = visibleContentRect.value_or(Rect{0, 0, w, h});
  auto finiteRect = [&](const Rect& r) {
    return std::isfinite(r.origin.x) && std::isfinite(r.origin.y) && std::isfinite(r.size.width) && std::isfinite(r.size.height) && r.width() > 0 &&
           r.height() > 0;
  };
  if (!finiteRect(visible)) return std::unexpected(SourceCropValidationError{Kind::outOfBounds});
  // Here the tolerance is in capture units, while validateCrop applies the same number to
  // fractions.
  if (visible.minX() < -t || visible.minY() < -t || visible.maxX() > w + t || visible.maxY() > h + t)
    return std::unexpected(SourceCropValidationError{Kind::outOfBounds});

  const NormalizedSourceCrop normalized = crop.value_or(NormalizedSourceCrop{});
  if (auto valid = validateCrop(normalized); !valid) return std::unexpected(valid.error());

  // Fractions are of the visible rectangle, so its origin has to be added to land in capture
  // coordinates.
  const Rect cropRect{visible.minX() + normalized.x * visible.width(), visible.minY() + normalized.y * visible.height(),
                      normalized.width * visible.width(), normalized.height * visible.height()};
  // Valid inputs can still multiply to an unusable result, such as a tiny fraction whose width
  // underflows to zero.
  if (!finiteRect(cropRect)) return std::unexpected(SourceCropValidationError{Kind::outOfBounds});
  // Stricter than validateCrop on large captures: a fraction overshooting by the tolerance is
  // scaled by the visible size, so at 1000 units wide it lands 1000 tolerances outside and is
  // refused.
  if (cropRect.minX() < visible.minX() - t || cropRect.minY() < visible.minY() - t || cropRect.maxX() > visible.maxX() + t ||
      cropRect.maxY() > visible.maxY() + t)
    return std::unexpected(SourceCropValidationError{Kind::outOfBounds});

  // Each axis has its own scale, so the source pixels needn't share the capture's proportions. The
  // result is not rounded to whole pixels.
  const Size cropPixels{sourcePixelSize.width / w * cropRect.width(), sourcePixelSize.height / h * cropRect.height()};
  if (!positiveFinite(cropPixels.width) || !positiveFinite(cropPixels.height)) return std::unexpected(SourceCropValidationError{Kind::nonPositiveExtent});
  return SourceCropGeometry{captureSize, visible, cropRect, sourcePixelSize, cropPixels};
}

}  // namespace qf

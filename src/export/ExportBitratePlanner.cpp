/*
 * Computes the figures for a video export without keeping any state. The bitrate path goes from
 * pixel area to bucket, to a table rate, then through frame rate and codec factors to a clamped
 * target. Independently, the alignment policy decides whether a render size is kept or rounded up,
 * and the slot count divides duration by frame duration in exact integer arithmetic. The count can
 * then be passed to the sample-count facts, which also exist in string form.
 */
#include "export/ExportBitratePlanner.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace qf {

ExportBitratePlanner::Bucket ExportBitratePlanner::bucket(double width, double height) {
  // Area rather than height decides, so portrait and landscape share a bucket: 1080x1920 and
  // 1920x1080 both give 2,073,600 pixels and p1080. Both limits are inclusive.
  const double pixels = width * height;
  if (pixels <= 1'140'000) return Bucket::p720;
  if (pixels <= 3'490'000) return Bucket::p1080;
  return Bucket::p4k;
}

std::string_view ExportBitratePlanner::name(Bucket bucket) {
  switch (bucket) {
    case Bucket::p720: return "p720";
    case Bucket::p1080: return "p1080";
    case Bucket::p4k: return "p4k";
  }
  return "p720";
}

double ExportBitratePlanner::baseMbps(Bucket bucket, int qualityLevel) {
  // Rows are indexed by the numeric value of Bucket, so the enumerators and the rows must keep the
  // same order. Level 9 clamps to 5 and reads column 4.
  static constexpr double table[3][5] = {{1.5, 3, 5, 8, 12}, {2.5, 5, 10, 16, 22}, {6, 12, 20, 32, 45}};
  return table[static_cast<int>(bucket)][std::clamp(qualityLevel, 1, 5) - 1];
}

double ExportBitratePlanner::frameRateFactor(double frameRate) { return std::max(frameRate / 30.0, 0.5); }

double ExportBitratePlanner::targetVideoBitrate(double width, double height, int qualityLevel, double frameRate, bool hevc) {
  const double fpsFactor = frameRateFactor(frameRate);
  // For 1920x1080 at level 5, 60 fps and HEVC this is 0.7 × (2 × 22) × 1,000,000 = 30.8 Mb/s.
  const double uncapped = (hevc ? 0.7 : 1.0) * (fpsFactor * baseMbps(bucket(width, height), qualityLevel)) * 1'000'000;
  return std::max(std::min(uncapped, kMaximumVideoBitrate), kMinimumVideoBitrate);
}

std::string_view toString(ExportRenderSizeAlignmentPolicy::PreservationReason reason) {
  using R = ExportRenderSizeAlignmentPolicy::PreservationReason;
  switch (reason) {
    case R::fullFrameOriginal: return "skipped_full_frame_original";
    case R::exactTargetResolution: return "skipped_exact_target_resolution";
    case R::explicitAspectOriginalCanvas: return "skipped_explicit_aspect_original_canvas";
  }
  return {};
}

std::string ExportRenderSizeAlignmentPolicy::Decision::telemetryValue() const {
  switch (kind) {
    case Kind::align: return "aligned_to_mod_32";
    case Kind::alreadyAligned: return "already_mod_32";
    // The reason counts only for preserve; in the other kinds it holds a default that carries no
    // meaning.
    case Kind::preserve: return std::string(toString(reason));
  }
  return {};
}

ExportRenderSizeAlignmentPolicy::Decision ExportRenderSizeAlignmentPolicy::decide(bool aspectIsExplicit,
                                                                                  std::optional<Size> requested,
                                                                                  int alignment, Size render) {
  // A difference below one pixel on each side counts as a match, so fractional render sizes still
  // meet a whole-number request.
  const bool matches = requested && std::abs(render.width - requested->width) < 1 && std::abs(render.height - requested->height) < 1;
  // These three exits leave only a render size that differs from an existing request to be
  // rounded.
  if (!aspectIsExplicit && (!requested || matches)) return {Decision::Kind::preserve, PreservationReason::fullFrameOriginal, {}};
  if (aspectIsExplicit && !requested) return {Decision::Kind::preserve, PreservationReason::explicitAspectOriginalCanvas, {}};
  if (aspectIsExplicit && matches) return {Decision::Kind::preserve, PreservationReason::exactTargetResolution, {}};
  // The floor of 1 prevents division by zero. With 32, a height of 1080 gives 33.75, rounded up to
  // 34, hence 1088; sizes never shrink.
  const double a = std::max(alignment, 1);
  const Size aligned{std::ceil(render.width / a) * a, std::ceil(render.height / a) * a};
  if (aligned == render) return {Decision::Kind::alreadyAligned, {}, {}};
  return {Decision::Kind::align, {}, aligned};
}

std::optional<std::int64_t> expectedConstantFrameRateSlotCount(MediaTime duration, MediaTime frameDuration) {
  if (!duration.isNumeric() || !frameDuration.isNumeric()) return std::nullopt;
  std::int64_t dv = duration.value(), fv = frameDuration.value();
  std::int64_t dts = duration.timescale(), fts = frameDuration.timescale();
  if (dts < 1 || fts < 1 || dv < 0 || fv < 1) return std::nullopt;
  if (dv == 0) return 0;
  // The count is (dv × fts) / (dts × fv). Cancelling common factors across all four pairs first
  // brings the fraction to lowest terms, so the products overflow only when the reduced fraction
  // itself does not fit. The earlier checks leave every value positive, so gcd is at least 1.
  auto reduce = [](std::int64_t& a, std::int64_t& b) {
    const std::int64_t g = std::gcd(a, b);
    if (g > 1) a /= g, b /= g;
  };
  reduce(dv, dts);
  reduce(dv, fv);
  reduce(fts, dts);
  reduce(fts, fv);
  std::int64_t numerator = 0, denominator = 0;
  if (__builtin_mul_overflow(dv, fts, &numerator) || __builtin_mul_overflow(dts, fv, &denominator)) return std::nullopt;
  // Rounds up, because a partly filled last slot still needs a frame. Testing the remainder avoids
  // adding to the numerator, which could overflow.
  return numerator / denominator + (numerator % denominator != 0 ? 1 : 0);
}

std::map<std::string, std::int64_t> exportVideoSampleCountFacts(std::optional<std::int64_t> expectedSlots,
                                                                std::int64_t readerSamples, std::int64_t appendedSamples) {
  std::map<std::string, std::int64_t> facts{{"reader_video_sample_count", readerSamples},
                                            {"appended_video_sample_count", appendedSamples},
                                            {"unaccepted_video_sample_count", std::max<std::int64_t>(readerSamples - appendedSamples, 0)}};
  // The key is left out when the count is unknown, which keeps that distinct from a real count of
  // zero.
  if (expectedSlots) facts["expected_cfr_slot_count"] = *expectedSlots;
  return facts;
}

std::map<std::string, std::string> exportVideoSampleCountFactStrings(std::optional<std::int64_t> expectedSlots,
                                                                     std::int64_t readerSamples, std::int64_t appendedSamples) {
  std::map<std::string, std::string> strings;
  for (const auto& [key, value] : exportVideoSampleCountFacts(expectedSlots, readerSamples, appendedSamples))
    strings[key] = std::to_string(value);
  return strings;
}

}  // namespace qf

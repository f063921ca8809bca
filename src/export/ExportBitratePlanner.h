#pragma once
// The numbers every video export fixes: the base bitrate of an output size and quality level, the
// target bitrate formed from it, whether a render size is rounded up to a multiple of 32, and the
// frame-slot counts a receipt records.
#include "platform/media/MediaTime.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace qf {

struct ExportBitratePlanner {
  enum class Bucket { p720, p1080, p4k };
  static constexpr double kMaximumVideoBitrate = 50'000'000;
  static constexpr double kMinimumVideoBitrate = 1'000'000;

  static Bucket bucket(double width, double height);
  static std::string_view name(Bucket bucket);  // "p720", "p1080", "p4k"
  // Megabits per second; the level is clamped to 1 … 5.
  static double baseMbps(Bucket bucket, int qualityLevel);
  // The base rates are set for 30 fps; this scales them with the frame rate (fps ÷ 30), but never
  // below half, so a slow frame rate keeps enough bits for each of its frames.
  static double frameRateFactor(double frameRate);
  // Bits per second: base × frameRateFactor × (0.7 for HEVC), at most 50 Mb/s and at least 1 Mb/s.
  static double targetVideoBitrate(double width, double height, int qualityLevel, double frameRate, bool hevc);
};

struct ExportRenderSizeAlignmentPolicy {
  enum class PreservationReason { fullFrameOriginal, exactTargetResolution, explicitAspectOriginalCanvas };
  struct Size {
    double width = 0;
    double height = 0;
    bool operator==(const Size&) const = default;
  };
  struct Decision {
    enum class Kind { preserve, align, alreadyAligned };
    Kind kind = Kind::alreadyAligned;
    PreservationReason reason = PreservationReason::fullFrameOriginal;  // preserve
    Size size;                                                           // align
    // "aligned_to_mod_32", "already_mod_32" or the reason's raw text.
    std::string telemetryValue() const;
    bool operator==(const Decision&) const = default;
  };

  // `alignment` below 1 counts as 1.
  static Decision decide(bool aspectIsExplicit, std::optional<Size> requestedResolution, int alignment, Size renderSize);
};

std::string_view toString(ExportRenderSizeAlignmentPolicy::PreservationReason reason);

// The slots a constant-rate output of `duration` has at `frameDuration`; none when either is not a
// plain non-negative time (or the frame duration is zero) or the count overflows.
std::optional<std::int64_t> expectedConstantFrameRateSlotCount(MediaTime duration, MediaTime frameDuration);
std::map<std::string, std::int64_t> exportVideoSampleCountFacts(std::optional<std::int64_t> expectedSlots,
                                                                std::int64_t readerSamples, std::int64_t appendedSamples);
std::map<std::string, std::string> exportVideoSampleCountFactStrings(std::optional<std::int64_t> expectedSlots,
                                                                     std::int64_t readerSamples, std::int64_t appendedSamples);

}  // namespace qf

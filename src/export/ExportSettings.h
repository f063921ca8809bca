#pragma once
// The export sheet's choices, as remembered between exports: mode, file format, size, frame rate,
// quality, audio, codec, colour, and the GIF choices. Stored as JSON inside the export presets;
// decoding fails on a missing required key or an unknown value.
#include "platform/system/Json.h"

#include <optional>
#include <string>

namespace qf {

struct ExportSettings {
  enum class Mode { video, gif };
  enum class ResolutionPreset { original, p720, p1080, p4k };
  enum class Codec { h264, hevc, proresPlaceholder };
  enum class ColorMode { automatic, standard, displayP3 };

  Mode mode = Mode::video;
  std::string formatString = "public.mpeg-4";
  ResolutionPreset resolutionPreset = ResolutionPreset::original;
  int frameRatePreset = 30;  // 24, 30 or 60
  int qualityLevel = 3;      // 1 … 5
  bool includeAudio = true;
  int audioBitrate = 192;  // kilobits per second: 128, 192 or 256
  Codec codec = Codec::h264;
  ColorMode colorMode = ColorMode::automatic;
  ResolutionPreset gifSize = ResolutionPreset::p720;
  int gifFPS = 12;
  bool gifLoop = true;
  bool gifDithering = true;
  int gifColors = 256;

  bool operator==(const ExportSettings&) const = default;

  nlohmann::ordered_json toJson() const;
  static std::optional<ExportSettings> fromJson(const Json& json);
};

}  // namespace qf
